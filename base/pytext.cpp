// The writers: json.dumps, repr/ascii, float repr, and the str helpers.
//
// Everything here reads text as generalised UTF-8 (see the header). The JSON
// writer is on the path of every event and record, so it writes through a raw
// cursor into one string and moves plain ASCII eight bytes at a time; ICU is
// asked only by repr, for non-ASCII characters whose printability it needs.

#include "base/utf8.hpp"
#include "base/pytext.hpp"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace base::pytext {

namespace {

// ---------------------------------------------------------------------------
// Generalised UTF-8

// Decodes the code point at s[i] and advances i. Surrogate code points encoded
// in three bytes are accepted. A byte that starts no valid sequence stands for
// U+DC00 + byte (the 'surrogateescape' reading) and advances by one.
inline char32_t next_cp(std::string_view s, std::size_t& i) {
  // The caller must ensure i < s.size(), because the first byte is read unchecked. Bytes are
  // viewed as unsigned so that the range tests below work where char is signed.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const unsigned char b0 = p[i];
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // The bound is tested before the byte is read, so a sequence cut off by the end of the text
  // fails here and falls through to the single-byte reading.
  auto cont = [&](std::size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could start nothing but overlong forms of ASCII. C3 A9
  // gives (3 << 6) | 0x29 = U+00E9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (cont(1)) {
      char32_t cp = (char32_t(b0 & 0x1F) << 6) | (p[i + 1] & 0x3F);
      i += 2;
      return cp;
    }
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    // After E0 the second byte must be at least A0, which rejects overlong forms. ED has no such
    // extra test, and that is what lets surrogates through: ED A0 80 decodes to U+D800.
    if (cont(1) && cont(2) && (b0 != 0xE0 || p[i + 1] >= 0xA0)) {
      char32_t cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
      i += 3;
      return cp;
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    // The limit after F0 rejects overlong forms, and the one after F4 keeps the result at or below
    // U+10FFFF.
    if (cont(1) && cont(2) && cont(3) && (b0 != 0xF0 || p[i + 1] >= 0x90) &&
        (b0 != 0xF4 || p[i + 1] <= 0x8F)) {
      char32_t cp = (char32_t(b0 & 0x07) << 18) | (char32_t(p[i + 1] & 0x3F) << 12) |
                    (char32_t(p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
      i += 4;
      return cp;
    }
  }
  // A broken sequence gives up just its first byte; the bytes after it are decoded afresh by the
  // next call. Here b0 is at least 0x80, so the result lies in U+DC80..U+DCFF, which callers can
  // recognise as a surrogate.
  ++i;
  return 0xDC00 + b0;
}

std::u32string decode_all(std::string_view s) {
  std::u32string cps;
  // One byte yields at most one code point, so this reservation is enough for the whole loop.
  cps.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) cps.push_back(next_cp(s, i));
  return cps;
}

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly four hex digits, so v must not exceed 0xFFFF; higher bits would be dropped
// silently. Larger code points need a surrogate pair or the eight-digit form.
inline void append_u4(std::string& out, unsigned v) {
  char buf[6] = {'\\', 'u', kHex[(v >> 12) & 15], kHex[(v >> 8) & 15], kHex[(v >> 4) & 15], kHex[v & 15]};
  out.append(buf, 6);
}

// ---------------------------------------------------------------------------
// Unicode database differences
//
// ICU here carries a newer Unicode version than CPython 3.11 (14.0). The only
// disagreement is characters that the newer version assigns and 14.0 leaves
// unassigned; Python treats those as Cn (not printable, no case, no digit).
struct CpRange {
  // Both ends are inclusive.
  char32_t first, last;
};
// The ranges must stay sorted and must not overlap, since the lookup below is a binary search on
// the first member.
constexpr CpRange kUnassignedInPython[] = {
    {0xCF3, 0xCF3},       {0xECE, 0xECE},       {0x10EFD, 0x10EFF},   {0x1123F, 0x11241},
    {0x11B00, 0x11B09},   {0x11F00, 0x11F10},   {0x11F12, 0x11F3A},   {0x11F3E, 0x11F59},
    {0x1342F, 0x1342F},   {0x13439, 0x13455},   {0x1B132, 0x1B132},   {0x1B155, 0x1B155},
    {0x1D2C0, 0x1D2D3},   {0x1DF25, 0x1DF2A},   {0x1E030, 0x1E06D},   {0x1E08F, 0x1E08F},
    {0x1E4D0, 0x1E4F9},   {0x1F6DC, 0x1F6DC},   {0x1F774, 0x1F776},   {0x1F77B, 0x1F77F},
    {0x1F7D9, 0x1F7D9},   {0x1FA75, 0x1FA77},   {0x1FA87, 0x1FA88},   {0x1FAAD, 0x1FAAF},
    {0x1FABB, 0x1FABD},   {0x1FABF, 0x1FABF},   {0x1FACE, 0x1FACF},   {0x1FADA, 0x1FADB},
    {0x1FAE8, 0x1FAE8},   {0x1FAF7, 0x1FAF8},   {0x2B739, 0x2B739},   {0x31350, 0x323AF},
};

bool unassigned_in_python(char32_t cp) {
  // Nothing in the table lies below this value, so common text skips the search. The constant has
  // to follow the table's first entry if that changes.
  if (cp < 0xCF3) return false;
  const auto* end = std::end(kUnassignedInPython);
  // Finds the first range that starts after cp; the range just before it is then the one
  // candidate. For 0x11F11 that is 0x11F00..0x11F10, whose end is too low, so the answer is false.
  const auto* it = std::upper_bound(std::begin(kUnassignedInPython), end, cp,
                                    [](char32_t c, const CpRange& r) { return c < r.first; });
  return it != std::begin(kUnassignedInPython) && cp <= (it - 1)->last;
}

// repr(bytes): b'...' with the quote chosen as for str; printable ASCII as
// is, \\t \\n \\r, and \\xNN for every other byte.
void write_bytes_repr(std::string& out, const std::vector<std::uint8_t>& b) {
  const bool has_single = std::find(b.begin(), b.end(), '\'') != b.end();
  const bool has_double = std::find(b.begin(), b.end(), '"') != b.end();
  // Double quotes are chosen when the data holds a single quote and no double one. With both
  // present, single quotes are used and the inner ones are escaped.
  const char quote = (has_single && !has_double) ? '"' : '\'';
  out.push_back('b');
  out.push_back(quote);
  for (const std::uint8_t c : b) {
    if (c == quote || c == '\\') {
      out.push_back('\\');
      out.push_back(char(c));
    } else if (c == '\t') {
      out.append("\\t", 2);
    } else if (c == '\n') {
      out.append("\\n", 2);
    } else if (c == '\r') {
      out.append("\\r", 2);
    } else if (c < 0x20 || c >= 0x7F) {
      // The array has no terminating null, so the length must be passed along. Byte 0xFF comes out
      // as \xff.
      const char esc[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
      out.append(esc, 4);
    } else {
      out.push_back(char(c));
    }
  }
  out.push_back(quote);
}

// ---------------------------------------------------------------------------
// Output buffer
//
// The writer fills the caller's std::string through a raw cursor: each token
// reserves its worst-case size once and is then written without further
// checks. The string is grown geometrically and cut to length at the end.
class Sink {
 public:
  // Both positions begin at the string's current length, so output is appended and what the caller
  // already had stays untouched.
  explicit Sink(std::string& s) : s_(s), start_(s.size()), pos_(s.size()) {}
  // Until this runs, the string may carry padding after the written text, so it must not be read
  // through its own name while a sink is alive.
  ~Sink() { s_.resize(pos_); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // A cursor with room for n more bytes; hand it back to commit().
  char* room(std::size_t n) {
    // A later call may reallocate the string, so a returned cursor is valid just until the next
    // room() or put(). The subtraction cannot wrap because pos_ never exceeds the string's size.
    if (s_.size() - pos_ < n) grow(n);
    return s_.data() + pos_;
  }
  // The pointer must derive from the latest room() call; what lies beyond it counts as unused and
  // may be overwritten.
  void commit(char* end) { pos_ = std::size_t(end - s_.data()); }
  void put(char c) { *room(1) = c; ++pos_; }
  void put(const char* d, std::size_t n) {
    std::memcpy(room(n), d, n);
    pos_ += n;
  }
  // Separators and other short tokens: a plain loop beats a memcpy call.
  void put(std::string_view v) {
    if (v.size() > 16) {
      put(v.data(), v.size());
      return;
    }
    char* p = room(v.size());
    for (char c : v) *p++ = c;
    pos_ += v.size();
  }
  // Drops what this sink wrote (the value could not be serialised).
  void abandon() { pos_ = start_; }

 private:
  // Doubling keeps the total copying linear, while the second term guarantees that the request
  // fits even when the string is short: an empty string asked for one byte grows to 257.
  void grow(std::size_t n) { s_.resize(std::max(s_.size() * 2, pos_ + n + 256)); }

  std::string& s_;
  // Length before this sink wrote anything, the point to which abandon() goes back.
  std::size_t start_;
  // End of the finished output, kept as an offset so that it survives a reallocation.
  std::size_t pos_;
};

// ---------------------------------------------------------------------------
// float repr

// Writes repr(v) at p (at most 32 bytes) and returns the end.
char* float_repr_chars(char* p, double v) {
  // NaN is handled before any sign is looked at, so a NaN with its sign bit set also prints as
  // nan.
  if (std::isnan(v)) return std::copy_n("nan", 3, p);
  if (std::isinf(v)) return v < 0 ? std::copy_n("-inf", 4, p) : std::copy_n("inf", 3, p);
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX[X].
  char buf[40];
  // Without a precision argument the result is the shortest text that reads back to the same
  // double. It has at most 17 significant digits, which bounds both local buffers, and it is not
  // null-terminated.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* q = buf;
  if (*q == '-') {
    *p++ = '-';
    ++q;
  }
  char digits[20];
  int nd = 0;
  const char* e = q;
  // Scientific form always contains an e, so the loop needs no length check. It gathers the digits
  // without the point: 1.25e+02 leaves "125".
  while (*e != 'e') {
    if (*e != '.') digits[nd++] = *e;
    ++e;
  }
  int exp10 = 0;
  // from_chars does not accept a leading plus, so that sign is stepped over, while a minus is left
  // for it to read.
  std::from_chars(e + 1 + (e[1] == '+'), r.ptr, exp10);
  // Python switches to exponent form outside this range: 0.0001 and 1000000000000000.0 are written
  // out in full, whereas 0.00001 becomes 1e-05 and ten times the larger one becomes 1e+16.
  if (exp10 < -4 || exp10 >= 16) {
    *p++ = digits[0];
    if (nd > 1) {
      *p++ = '.';
      p = std::copy_n(digits + 1, nd - 1, p);
    }
    *p++ = 'e';
    *p++ = exp10 < 0 ? '-' : '+';
    const int a = exp10 < 0 ? -exp10 : exp10;
    // The exponent has at least two digits, so 5 is written as 05; three-digit exponents need no
    // padding.
    if (a < 10) *p++ = '0';
    return std::to_chars(p, p + 4, a).ptr;
  }
  const int decpt = exp10 + 1;  // digits before the point
  if (decpt <= 0) {
    *p++ = '0';
    *p++ = '.';
    // For 0.00012 the digits are "12" and decpt is -3, so "0." is followed by three zeros and then
    // the digits.
    p = std::fill_n(p, -decpt, '0');
    return std::copy_n(digits, nd, p);
  }
  // The point falls inside the digits: "12345" with decpt 3 gives 123.45.
  if (decpt < nd) {
    p = std::copy_n(digits, decpt, p);
    *p++ = '.';
    return std::copy_n(digits + decpt, nd - decpt, p);
  }
  // The number is whole, so zeros fill up to the point and ".0" marks it as a float: "12" with
  // decpt 4 gives 1200.0. Zero takes this path too, as 0.0 or, with its sign kept, -0.0.
  p = std::copy_n(digits, nd, p);
  p = std::fill_n(p, decpt - nd, '0');
  *p++ = '.';
  *p++ = '0';
  return p;
}

void write_float_repr(std::string& out, double v) {
  char buf[40];
  // The two pointers act as an iterator range; the writer adds no terminator.
  out.append(buf, float_repr_chars(buf, v));
}

// ---------------------------------------------------------------------------
// JSON writer

// Per byte: 0 = copy as is, 1 = needs attention (escape or non-ASCII).
struct EscapeTables {
  std::array<unsigned char, 256> ascii{};  // ensure_ascii=True
  std::array<unsigned char, 256> utf8{};   // ensure_ascii=False
  constexpr EscapeTables() {
    for (int c = 0; c < 256; ++c) {
      bool special = c < 0x20 || c == '"' || c == '\\';
      ascii[c] = (special || c >= 0x7F) ? 1 : 0;
      utf8[c] = (special || c >= 0x80) ? 1 : 0;
    }
  }
};
// Built at compile time, so there is no initialisation order to worry about.
constexpr EscapeTables kEscape;

// The cursor version of append_u4. The caller must have reserved six bytes, and v must fit in 16
// bits.
inline char* put_u4(char* p, unsigned v) {
  p[0] = '\\';
  p[1] = 'u';
  p[2] = kHex[(v >> 12) & 15];
  p[3] = kHex[(v >> 8) & 15];
  p[4] = kHex[(v >> 4) & 15];
  p[5] = kHex[v & 15];
  return p + 6;
}

inline char* put_ascii_escape(char* p, unsigned char c) {
  char short_form = 0;
  switch (c) {
    case '"': short_form = '"'; break;
    case '\\': short_form = '\\'; break;
    case '\b': short_form = 'b'; break;
    case '\f': short_form = 'f'; break;
    case '\n': short_form = 'n'; break;
    case '\r': short_form = 'r'; break;
    case '\t': short_form = 't'; break;
    default: return put_u4(p, c);
  }
  p[0] = '\\';
  p[1] = short_form;
  return p + 2;
}

// True when one of the 8 bytes in w needs attention under ensure_ascii:
// below 0x20, '"', '\\', or 0x7F and above.
inline bool word_needs_escape(std::uint64_t w) {
  // Subtracting one borrows into the high bit of a zero byte, and ~x discards bytes whose high bit
  // was already set. The result is nonzero exactly when some byte is zero, but it does not
  // reliably tell which one.
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto has_zero = [&](std::uint64_t x) { return ((x - ones) & ~x & highs) != 0; };
  // XOR with a repeated character turns each match into a zero byte, and subtracting 0x20 from
  // each byte exposes the control characters. Without ensure_ascii the 0x7F test is merely too
  // strict: such a word goes to the byte loop, whose table lets it through.
  return (w & highs) != 0 || ((w - ones * 0x20) & ~w & highs) != 0 || has_zero(w ^ (ones * '"')) ||
         has_zero(w ^ (ones * '\\')) || has_zero(w ^ (ones * 0x7F));
}

void write_string(Sink& sink, std::string_view s, bool ensure_ascii) {
  // The table decides what gets escaped; the word test further down is just a shortcut that must
  // not miss a byte flagged here.
  const auto& table = ensure_ascii ? kEscape.ascii : kEscape.utf8;
  const auto* in = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  sink.put('"');
  // Long texts go in slices, so that the room reserved for the worst case
  // (six bytes out per byte in: a control character, or a byte that stands
  // for a surrogate) stays small.
  constexpr std::size_t kSlice = 4096;
  std::size_t i = 0;
  while (i < n) {
    const std::size_t limit = std::min(n, i + kSlice);
    // The four extra units cover a sequence that starts inside the slice and ends up to three
    // bytes past it. A full slice reserves (4096 + 4) * 6 = 24600 bytes, so nothing below checks
    // for space.
    char* p = sink.room((limit - i + 4) * 6);
    while (i < limit) {
      // Plain text moves eight bytes at a time, then byte by byte.
      while (i + 8 <= limit) {
        std::uint64_t w;
        // memcpy permits an unaligned load. The test asks about any byte of the word, so byte
        // order does not matter.
        std::memcpy(&w, in + i, 8);
        if (word_needs_escape(w)) break;
        std::memcpy(p, &w, 8);
        p += 8;
        i += 8;
      }
      while (i < limit && !table[in[i]]) *p++ = char(in[i++]);
      // The byte loop may have stopped at the limit, which can be the end of the text, where in[i]
      // must not be read.
      if (i == limit) break;
      const unsigned char c = in[i];
      if (c < 0x80) {  // 0x7F lands here only with ensure_ascii
        p = put_ascii_escape(p, c);
        ++i;
        continue;
      }
      // The start is kept because the distance travelled tells a real sequence, two to four bytes
      // long, from an undecodable single byte.
      const std::size_t start = i;
      const char32_t cp = next_cp(s, i);  // may end up to three bytes past limit
      if (ensure_ascii) {
        if (cp >= 0x10000) {
          const char32_t v = cp - 0x10000;
          p = put_u4(p, 0xD800 + (v >> 10));
          p = put_u4(p, 0xDC00 + (v & 0x3FF));
        } else {
          p = put_u4(p, cp);
        }
      } else if (i - start == 1) {
        // An undecodable byte: write the surrogate it stands for.
        p[0] = char(0xE0 | (cp >> 12));
        p[1] = char(0x80 | ((cp >> 6) & 0x3F));
        p[2] = char(0x80 | (cp & 0x3F));
        // One byte in has become three bytes out: 0xFF, read as U+DCFF, is now ED B3 BF.
        p += 3;
      } else {
        // A well-formed sequence needs no re-encoding, and this includes a surrogate that was
        // already stored in three bytes.
        std::memcpy(p, in + start, i - start);
        p += i - start;
      }
    }
    // Committed once per slice. If the last sequence crossed the limit, i is already past it and
    // the next slice starts at the right byte.
    sink.commit(p);
  }
  sink.put('"');
}

// Declared early because the writer below sorts keys with it, while its definition needs the
// validity check that follows the class.
bool key_less(const std::string& a, const std::string& b);

// Walks a value recursively: value() dispatches on the type, array() and object() write the
// brackets and call back into value() one level deeper. The sink and the options are held by
// reference, so both must outlive the writer.
class JsonWriter {
 public:
  JsonWriter(Sink& sink, const DumpOptions& o) : sink_(sink), o_(o) {
    // The mere presence of an indent turns on line breaks. An indent of zero, or a negative one,
    // which is raised to zero, still puts each item on its own line.
    pretty_ = o.indent.has_value();
    indent_ = pretty_ ? std::max(0, *o.indent) : 0;
    // In pretty mode a line break follows the separator, so the default drops the space that would
    // otherwise trail at the end of the line.
    item_sep_ = o.item_separator ? *o.item_separator : (pretty_ ? "," : ", ");
    key_sep_ = o.key_separator ? *o.key_separator : ": ";
  }

  // depth is the number of containers around v, zero at the top. It drives both the indentation
  // and the nesting limit.
  void value(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::null: sink_.put(std::string_view("null", 4)); return;
      case Json::value_t::boolean:
        if (*v.get_ptr<const Json::boolean_t*>()) sink_.put(std::string_view("true", 4));
        else sink_.put(std::string_view("false", 5));
        return;
      case Json::value_t::number_integer: {
        // The longest 64-bit integer, signed or unsigned, takes 20 characters, so to_chars cannot
        // run out of room here.
        char* p = sink_.room(24);
        sink_.commit(std::to_chars(p, p + 24, *v.get_ptr<const Json::number_integer_t*>()).ptr);
        return;
      }
      case Json::value_t::number_unsigned: {
        char* p = sink_.room(24);
        sink_.commit(std::to_chars(p, p + 24, *v.get_ptr<const Json::number_unsigned_t*>()).ptr);
        return;
      }
      case Json::value_t::number_float: number(*v.get_ptr<const Json::number_float_t*>()); return;
      case Json::value_t::string:
        write_string(sink_, *v.get_ptr<const Json::string_t*>(), o_.ensure_ascii);
        return;
      case Json::value_t::array: array(*v.get_ptr<const Json::array_t*>(), depth); return;
      case Json::value_t::object: object(*v.get_ptr<const Json::object_t*>(), depth); return;
      case Json::value_t::binary:
        // Bytes have no JSON form. With this option their Python repr is written as a JSON string,
        // and its backslashes are escaped a second time: the single byte 0 becomes "b'\\x00'".
        if (o_.default_str) {
          std::string text;
          write_bytes_repr(text, v.get_binary());
          write_string(sink_, text, o_.ensure_ascii);
          return;
        }
        throw std::invalid_argument("Object of type bytes is not JSON serializable");
      case Json::value_t::discarded:
        break;
    }
    throw std::invalid_argument("Object of this kind is not JSON serializable");
  }

 private:
  void number(double d) {
    if (std::isfinite(d)) {
      // 32 bytes is the upper bound that float_repr_chars promises.
      char* p = sink_.room(32);
      sink_.commit(float_repr_chars(p, d));
      return;
    }
    // Strict mode refuses NaN and both infinities, since JSON has no syntax for them; otherwise
    // the names that Python writes are used.
    if (!o_.allow_nan) throw std::invalid_argument("Out of range float values are not JSON compliant");
    if (std::isnan(d)) sink_.put("NaN", 3);
    else if (d > 0) sink_.put("Infinity", 8);
    else sink_.put("-Infinity", 9);
  }

  void newline(int depth) {
    // An indent of 2 at depth 3 gives a line break and six spaces; with an indent of 0 the line
    // break stands alone.
    const std::size_t n = std::size_t(indent_) * std::size_t(depth);
    char* p = sink_.room(n + 1);
    *p++ = '\n';
    std::memset(p, ' ', n);
    sink_.commit(p + n);
  }

  void enter(int depth) {
    // Turns runaway nesting into an exception before the recursion can exhaust the stack. Empty
    // containers return before this call, so they do not count towards the limit.
    if (depth >= kMaxDepth) throw std::invalid_argument("maximum nesting depth exceeded while encoding JSON");
  }

  void array(const Json::array_t& a, int depth) {
    // An empty list stays on one line, even in pretty mode.
    if (a.empty()) {
      sink_.put("[]", 2);
      return;
    }
    enter(depth);
    sink_.put('[');
    bool first = true;
    for (const auto& e : a) {
      if (!first) sink_.put(item_sep_);
      first = false;
      if (pretty_) newline(depth + 1);
      value(e, depth + 1);
    }
    // The closing bracket goes back to the list's own depth, one step left of its items.
    if (pretty_) newline(depth);
    sink_.put(']');
  }

  // Writes one key and its value. The caller passes first, because the separator goes in front of
  // each member except the first, which avoids a trailing one.
  void member(const std::string& key, const Json& v, int depth, bool first) {
    if (!first) sink_.put(item_sep_);
    if (pretty_) newline(depth + 1);
    write_string(sink_, key, o_.ensure_ascii);
    sink_.put(key_sep_);
    value(v, depth + 1);
  }

  void object(const Json::object_t& obj, int depth) {
    if (obj.empty()) {
      sink_.put("{}", 2);
      return;
    }
    enter(depth);
    sink_.put('{');
    if (o_.sort_keys) {
      // Sorting pointers leaves the object itself untouched and copies no keys or values.
      std::vector<const Json::object_t::value_type*> items;
      items.reserve(obj.size());
      for (const auto& kv : obj) items.push_back(&kv);
      // Two different keys can compare equal: byte FF and the sequence ED B3 BF both read as
      // U+DCFF. A stable sort keeps such keys in their stored order.
      std::stable_sort(items.begin(), items.end(),
                       [](auto* a, auto* b) { return key_less(a->first, b->first); });
      bool first = true;
      for (auto* kv : items) {
        member(kv->first, kv->second, depth, first);
        first = false;
      }
    } else {
      // Without sorting, members come out in the order in which the object stores them, which for
      // this JSON type is insertion order.
      bool first = true;
      for (const auto& kv : obj) {
        member(kv.first, kv.second, depth, first);
        first = false;
      }
    }
    if (pretty_) newline(depth);
    sink_.put('}');
  }

  static constexpr int kMaxDepth = 10000;
  Sink& sink_;
  const DumpOptions& o_;
  bool pretty_ = false;
  int indent_ = 0;
  std::string item_sep_;
  std::string key_sep_;
};

bool valid_generalised_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // ASCII must be dealt with first, because it also advances by one byte and would be mistaken
    // for a failure by the test below.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    next_cp(s, i);
    if (i - start == 1) return false;
  }
  return true;
}

// Code-point order. For well-formed text byte order is code-point order; an
// undecodable byte stands for U+DC80..U+DCFF, which byte order would misplace.
bool key_less(const std::string& a, const std::string& b) {
  // Validity is checked on both sides before bytes are compared. Byte FF stands for U+DCFF and
  // must sort before U+E000, which is stored as EE 80 80, yet a plain byte comparison would put it
  // after.
  if (valid_generalised_utf8(a) && valid_generalised_utf8(b)) return a < b;
  return decode_all(a) < decode_all(b);
}

// ---------------------------------------------------------------------------
// repr

enum class Escape { Repr, Ascii };

// The mode matters just for non-ASCII characters: Repr keeps those that are printable, Ascii
// escapes all of them.
void write_py_str(std::string& out, std::string_view s, Escape mode) {
  const bool has_single = s.find('\'') != std::string_view::npos;
  const bool has_double = s.find('"') != std::string_view::npos;
  // The text it's is written in double quotes. If it also holds a double quote, single quotes are
  // used and the apostrophe is escaped.
  const char quote = (has_single && !has_double) ? '"' : '\'';
  out.push_back(quote);
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    std::size_t run = i;
    while (run < n && p[run] >= 0x20 && p[run] < 0x7F && p[run] != '\\' && p[run] != char(quote)) ++run;
    // A run of plain characters is appended in one go. The quote mark that was not chosen counts
    // as plain and needs no escape.
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == n) break;
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      if (c == quote || c == '\\') {
        out.push_back('\\');
        out.push_back(char(c));
      } else if (c == '\t') {
        out.append("\\t", 2);
      } else if (c == '\n') {
        out.append("\\n", 2);
      } else if (c == '\r') {
        out.append("\\r", 2);
      } else {
        // What is left at this point are the other control characters and 0x7F, which becomes
        // \x7f.
        const char esc[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, 4);
      }
      continue;
    }
    const std::size_t start = i;
    const char32_t cp = next_cp(s, i);
    if (mode == Escape::Repr && is_printable(cp)) {
      out.append(s.data() + start, i - start);
    } else if (cp <= 0xFF) {
      // Python uses the two-digit form up to U+00FF: a no-break space is shown as \xa0 in either
      // mode.
      const char esc[4] = {'\\', 'x', kHex[cp >> 4], kHex[cp & 15]};
      out.append(esc, 4);
    } else if (cp <= 0xFFFF) {
      append_u4(out, unsigned(cp));
    } else {
      // Eight digits, the highest first: the shift runs from 28 down to 0, so U+1F600 becomes
      // \U0001f600.
      char esc[10] = {'\\', 'U'};
      for (int k = 0; k < 8; ++k) esc[2 + k] = kHex[(cp >> (28 - 4 * k)) & 15];
      out.append(esc, 10);
    }
  }
  out.push_back(quote);
}

void write_repr(std::string& out, const Json& v, int depth) {
  // The test runs for each value, scalars included, and bounds the recursion below it.
  if (depth >= 10000) throw std::invalid_argument("maximum nesting depth exceeded in repr");
  switch (v.type()) {
    case Json::value_t::null: out.append(kNone); return;
    case Json::value_t::boolean: out.append(bool_repr(v.get<bool>())); return;
    case Json::value_t::number_integer: out.append(std::to_string(v.get<std::int64_t>())); return;
    case Json::value_t::number_unsigned: out.append(std::to_string(v.get<std::uint64_t>())); return;
    // Infinity and NaN appear as inf and nan here, unlike the names used in the JSON output.
    case Json::value_t::number_float: write_float_repr(out, v.get<double>()); return;
    case Json::value_t::string: write_py_str(out, *v.get_ptr<const Json::string_t*>(), Escape::Repr); return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : *v.get_ptr<const Json::array_t*>()) {
        if (!first) out.append(", ", 2);
        first = false;
        write_repr(out, e, depth + 1);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      // Members keep their stored order; repr has no option to sort them.
      for (const auto& kv : *v.get_ptr<const Json::object_t*>()) {
        if (!first) out.append(", ", 2);
        first = false;
        // Keys are written like string values, with the quote mark chosen for each key separately.
        write_py_str(out, kv.first, Escape::Repr);
        out.append(": ", 2);
        write_repr(out, kv.second, depth + 1);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::binary: write_bytes_repr(out, v.get_binary()); return;
    case Json::value_t::discarded:
      break;
  }
  throw std::invalid_argument("value has no Python form");
}

// ---------------------------------------------------------------------------
// Case mapping

using IcuCase = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Maps one run of code points that holds no surrogate and nothing Python
// leaves unassigned. The whole run goes to ICU at once so that context rules
// (the final sigma) see their neighbours.
void map_run(std::string& out, const std::u32string& cps, std::size_t from, std::size_t to, IcuCase fn) {
  // Empty runs are normal: the caller also flushes when two excluded characters are adjacent or
  // when one stands at either end of the text.
  if (from == to) return;
  std::u16string src;
  // ICU works on UTF-16, where a code point takes one or two units, so this is the upper bound.
  src.reserve((to - from) * 2);
  for (std::size_t k = from; k < to; ++k) {
    char32_t cp = cps[k];
    if (cp >= 0x10000) {
      cp -= 0x10000;
      src.push_back(char16_t(0xD800 + (cp >> 10)));
      src.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      src.push_back(char16_t(cp));
    }
  }
  // Mapping can lengthen text, as when the German sharp s becomes SS in upper case. The first
  // guess is generous, and the retry below covers the rest.
  std::u16string dst(src.size() * 3 + 8, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = fn(reinterpret_cast<UChar*>(dst.data()), int32_t(dst.size()),
                   reinterpret_cast<const UChar*>(src.data()), int32_t(src.size()), "", &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow ICU returns the full length needed, so the second call gets a buffer of exactly
    // that size. The error code must be reset first, because ICU functions do nothing when they
    // are handed a failure.
    dst.assign(std::size_t(len), u'\0');
    err = U_ZERO_ERROR;
    len = fn(reinterpret_cast<UChar*>(dst.data()), int32_t(dst.size()),
             reinterpret_cast<const UChar*>(src.data()), int32_t(src.size()), "", &err);
  }
  // A buffer filled to its last unit makes ICU report a missing terminator, but that is a warning
  // and U_FAILURE does not count it.
  if (U_FAILURE(err)) throw std::runtime_error(std::string("case mapping failed: ") + u_errorName(err));
  for (int32_t k = 0; k < len; ++k) {
    char32_t u = dst[std::size_t(k)];
    // Joins a surrogate pair back into one code point and skips its second half, so that D83D DE00
    // is appended as U+1F600 rather than as two surrogates.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < len) {
      u = 0x10000 + ((u - 0xD800) << 10) + (char32_t(dst[std::size_t(k + 1)]) - 0xDC00);
      ++k;
    }
    base::utf8::append(out, u);
  }
}

// to_lower steers just the ASCII path and fn just the other one, so the caller must pass a pair
// that agrees.
std::string change_case(std::string_view s, bool to_lower, IcuCase fn) {
  std::string out;
  out.reserve(s.size());
  // For pure ASCII the result is the same in Python and ICU, so the conversion to UTF-16 and back
  // is skipped. Upper and lower case lie 32 apart.
  bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    for (char c : s) {
      if (to_lower && c >= 'A' && c <= 'Z') c = char(c + 32);
      else if (!to_lower && c >= 'a' && c <= 'z') c = char(c - 32);
      out.push_back(c);
    }
    return out;
  }
  const std::u32string cps = decode_all(s);
  // Start of the code points that are read but not yet mapped; everything before it is already in
  // out.
  std::size_t from = 0;
  for (std::size_t k = 0; k < cps.size(); ++k) {
    const char32_t cp = cps[k];
    if ((cp >= 0xD800 && cp <= 0xDFFF) || unassigned_in_python(cp)) {
      // The pending run must be flushed before the excluded character is appended, or the order
      // would change. With an excluded character at index 2 of 4, the runs are 0..1 and, after the
      // loop, 3 alone.
      map_run(out, cps, from, k, fn);
      base::utf8::append(out, cp);
      from = k + 1;
    }
  }
  map_run(out, cps, from, cps.size(), fn);
  return out;
}

// ---------------------------------------------------------------------------
// Number parsing

// Python's float()/int() first turn Unicode spaces into ' ' and Unicode
// decimal digits into ASCII digits; anything else non-ASCII fails the parse.
std::optional<std::string> to_ascii_number_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = next_cp(s, i);
    // ASCII passes through whatever it is; letters and punctuation are left for the number parsers
    // to judge.
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (is_space(cp)) {
      out.push_back(' ');
    } else {
      // Characters that ICU knows but Python does not are rejected even if ICU calls them digits.
      // The Arabic-Indic digit three, U+0663, passes and becomes '3'.
      if (unassigned_in_python(cp) || u_charType(UChar32(cp)) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
      const int d = u_charDigitValue(UChar32(cp));
      if (d < 0 || d > 9) return std::nullopt;
      out.push_back(char('0' + d));
    }
  }
  return out;
}

// The C library's isspace in the "C" locale, which Python uses after the
// conversion above (so U+001C..U+001F, though str.isspace, are not skipped).
inline bool c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Returns a view into the argument, so the text behind it must stay alive while the result is in
// use.
std::string_view trim_c_space(std::string_view t) {
  while (!t.empty() && c_space(t.front())) t.remove_prefix(1);
  while (!t.empty() && c_space(t.back())) t.remove_suffix(1);
  return t;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Removes underscores that each sit between two digits; nullopt for any other.
std::optional<std::string> drop_underscores(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (t[k] == '_') {
      // The position tests come first so that neither neighbour is read out of bounds. "1_000"
      // becomes "1000", while "_1", "1__0" and "1_.5" are refused.
      if (k == 0 || k + 1 >= t.size() || !is_digit(t[k - 1]) || !is_digit(t[k + 1])) return std::nullopt;
      continue;
    }
    out.push_back(t[k]);
  }
  return out;
}

// Folds the case of a alone, so b must be given in lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    char c = a[k];
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c != b[k]) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public interface

void dumps_to(std::string& out, const Json& value, const DumpOptions& options) {
  // The sink is declared outside the try block so that the handler can reach it. After a failure
  // its destructor cuts the string back to the caller's original text, before the exception leaves
  // this function.
  Sink sink(out);
  try {
    JsonWriter(sink, options).value(value, 0);
  } catch (...) {
    sink.abandon();
    throw;
  }
}

std::string dumps(const Json& value, const DumpOptions& options) {
  // Large texts are built in a per-thread buffer that keeps its pages between
  // calls and then copied once at their exact size: cheaper than growing a
  // fresh string by doubling, which faults in and copies every page twice.
  constexpr std::size_t kKeepAtMost = std::size_t(64) << 20;
  thread_local std::string scratch;
  // dumps_to appends, so text from the previous call has to go. clear() keeps the capacity, which
  // is the point of the buffer.
  scratch.clear();
  dumps_to(scratch, value, options);
  std::string out(scratch);
  // A buffer that grew past 64 MiB is given back. Swapping with a temporary frees the memory,
  // which clear() would not do.
  if (scratch.capacity() > kKeepAtMost) std::string().swap(scratch);
  return out;
}

std::string dumps_compact(const Json& value) {
  DumpOptions o;
  // Removes the spaces after commas and colons, as in {"a":1,"b":2}; the other options keep their
  // defaults.
  o.item_separator = ",";
  o.key_separator = ":";
  return dumps(value, o);
}

void dumps_str_to(std::string& out, std::string_view s, bool ensure_ascii) {
  // The destructor trims the string to its final length on return.
  Sink sink(out);
  write_string(sink, s, ensure_ascii);
}

std::string repr_str(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  write_py_str(out, s, Escape::Repr);
  return out;
}

void repr_str_to(std::string& out, std::string_view s) { write_py_str(out, s, Escape::Repr); }

std::string ascii_str(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  write_py_str(out, s, Escape::Ascii);
  return out;
}

std::string repr(const Json& value) {
  std::string out;
  write_repr(out, value, 0);
  return out;
}

std::string str(const Json& value) {
  // A string at the top is returned without quotes, but strings inside a container still go
  // through repr: a list holding a gives ['a'].
  if (value.is_string()) return value.get<std::string>();
  return repr(value);
}

std::string float_repr(double value) {
  std::string out;
  write_float_repr(out, value);
  return out;
}

std::string_view bool_repr(bool value) { return value ? "True" : "False"; }

// A fixed list rather than an ICU query, so the answer does not depend on the ICU version. The
// zero-width space U+200B is not in it, since the range at the end stops at U+200A.
bool is_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool isspace(std::string_view s) {
  // Empty text is not whitespace, as with Python's str.isspace; the loop alone would have answered
  // true.
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size();) {
    if (!is_space(next_cp(s, i))) return false;
  }
  return true;
}

bool is_printable(char32_t cp) {
  // ASCII is settled without asking ICU. The plain space counts as printable here, although the
  // space category is rejected below.
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  if (cp > 0x10FFFF || unassigned_in_python(cp)) return false;
  switch (u_charType(UChar32(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

std::string_view lstrip(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // The decoder moves a copy of the index, so the first character that is not a space stays part
    // of the result.
    std::size_t next = i;
    if (!is_space(next_cp(s, next))) break;
    i = next;
  }
  return s.substr(i);
}

std::string_view rstrip(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last code point (at most four bytes).
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // Decodes forward from the guessed start to confirm it. For x followed by E3 80 80, the step
    // back stops at E3 and the three bytes read as U+3000, which is then stripped.
    std::size_t probe = start;
    char32_t cp = next_cp(s, probe);
    if (probe != end) {  // not one sequence: the last byte stands alone
      // Take a space followed by a stray byte 80: the step back lands on the space, which decodes
      // to one byte and misses the end. Without this correction the space would be tested in place
      // of the stray byte, which would wrongly be stripped.
      start = end - 1;
      probe = start;
      cp = next_cp(s, probe);
    }
    if (!is_space(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

// The result is a view into s; nothing is copied.
std::string_view strip(std::string_view s) { return rstrip(lstrip(s)); }

// chars is a set of code points, not a prefix or suffix, and an empty set strips nothing. The text
// is decoded from the front once, so both ends are trimmed at true character boundaries.
std::string_view strip(std::string_view s, std::string_view chars) {
  const std::u32string set = decode_all(chars);
  auto in_set = [&](char32_t cp) { return set.find(cp) != std::u32string::npos; };
  std::vector<std::size_t> starts;
  std::vector<char32_t> cps;
  for (std::size_t i = 0; i < s.size();) {
    starts.push_back(i);
    cps.push_back(next_cp(s, i));
  }
  // One extra offset, so that starts[b] is valid when nothing is removed from the end.
  starts.push_back(s.size());
  std::size_t a = 0, b = cps.size();
  while (a < b && in_set(cps[a])) ++a;
  while (b > a && in_set(cps[b - 1])) --b;
  return s.substr(starts[a], starts[b] - starts[a]);
}

std::string lower(std::string_view s) { return change_case(s, true, u_strToLower); }
std::string upper(std::string_view s) { return change_case(s, false, u_strToUpper); }

std::optional<double> parse_float(std::string_view s) {
  auto ascii = to_ascii_number_text(s);
  if (!ascii) return std::nullopt;
  std::string_view t = trim_c_space(*ascii);
  // Declared out here because t may point into it for the rest of the function.
  std::string cleaned;
  if (t.find('_') != std::string_view::npos) {
    auto d = drop_underscores(t);
    if (!d) return std::nullopt;
    cleaned = std::move(*d);
    t = cleaned;
  }
  // Empty input and input made of spaces alone both end here, so front() below has a character to
  // read.
  if (t.empty()) return std::nullopt;
  bool negative = false;
  std::string_view body = t;
  // The sign is taken off by hand, since from_chars accepts no plus, and is put back at the end. A
  // second sign, as in "+-1", then fails the digit check.
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (iequals(body, "nan")) {
    return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  }
  // Python's grammar: digits [. [digits]] | . digits, then [e [sign] digits].
  std::size_t k = 0;
  // The text is checked in full before conversion, so that what is accepted follows Python's rules
  // and not those of from_chars.
  std::size_t int_digits = 0, frac_digits = 0;
  while (k < body.size() && is_digit(body[k])) ++k, ++int_digits;
  if (k < body.size() && body[k] == '.') {
    ++k;
    while (k < body.size() && is_digit(body[k])) ++k, ++frac_digits;
  }
  // A digit is needed on at least one side of the point: "1." and ".5" pass, "." does not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
    ++k;
    if (k < body.size() && (body[k] == '+' || body[k] == '-')) ++k;
    std::size_t exp_digits = 0;
    while (k < body.size() && is_digit(body[k])) ++k, ++exp_digits;
    // "1e" and "1e+" are refused. The exponent code further down relies on at least one digit
    // being there.
    if (exp_digits == 0) return std::nullopt;
  }
  // Leftover characters, as in "1x" or "0x10", make the whole parse fail.
  if (k != body.size()) return std::nullopt;
  double value = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // This error code covers both directions and leaves value unset, so the text itself has to tell
  // them apart.
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow gives infinity, underflow zero, as Python's strtod does. Which
    // one follows from the decimal magnitude 0.dddd x 10^m of the text.
    const std::size_t mant_end = std::min(body.find_first_of("eE"), body.size());
    // A missing point or exponent gives npos, which min() turns into the end of the mantissa or of
    // the text.
    const std::size_t point = std::min(body.find('.'), mant_end);
    const std::size_t first_nz = body.find_first_of("123456789");
    // The mantissa holds nothing but zeros, so the value is zero however large the exponent is; a
    // nonzero digit found in the exponent does not count.
    if (first_nz >= mant_end) {
      value = 0.0;
    } else {
      // m is the power of ten that puts the first nonzero digit right after the point. "123.4"
      // gives 3 - 0 = 3, and "0.001" gives -(4 - 1 - 1) = -2, as 0.1 x 10^-2.
      long long m = first_nz < point ? (long long)(point - first_nz) : -(long long)(first_nz - point - 1);
      long long e = 0;
      if (mant_end < body.size()) {
        std::string_view es = body.substr(mant_end + 1);
        bool eneg = false;
        if (es.front() == '+' || es.front() == '-') {
          eneg = es.front() == '-';
          es.remove_prefix(1);
        }
        // The cap keeps a very long exponent from overflowing; at that size the sign of the sum is
        // normally all that matters.
        for (char c : es) e = std::min<long long>(e * 10 + (c - '0'), 1000000000LL);
        if (eneg) e = -e;
      }
      // "1e400" gives 1 + 400, which is positive, so infinity; "1e-400" gives 1 - 400, so zero.
      value = m + e > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  // Negating at the end keeps the sign of zero, so "-0" yields -0.0, and a negative overflow
  // yields minus infinity.
  return negative ? -value : value;
}

// Follows Python's int() for decimal text, but Python's integers are unbounded: a value that does
// not fit in long long gives nullopt, just like malformed text.
std::optional<long long> parse_int(std::string_view s) {
  auto ascii = to_ascii_number_text(s);
  if (!ascii) return std::nullopt;
  std::string_view t = trim_c_space(*ascii);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  // Requiring a digit at both ends also guarantees that an underscore inside the loop has a
  // neighbour on each side to look at.
  if (t.empty() || !is_digit(t.front()) || !is_digit(t.back())) return std::nullopt;
  unsigned long long magnitude = 0;
  bool overflow = false;
  for (std::size_t k = 0; k < t.size(); ++k) {
    const char c = t[k];
    if (c == '_') {
      if (!is_digit(t[k - 1]) || !is_digit(t[k + 1])) return std::nullopt;
      continue;
    }
    if (!is_digit(c)) return std::nullopt;
    const unsigned d = unsigned(c - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap without notice. With
    // 1844674407370955161 collected so far, a next digit of 5 still fits and a 6 does not.
    if (magnitude > (std::numeric_limits<unsigned long long>::max() - d) / 10) overflow = true;
    else magnitude = magnitude * 10 + d;
  }
  if (overflow) return std::nullopt;
  constexpr unsigned long long kMaxPos = std::numeric_limits<long long>::max();
  if (negative) {
    // The negative side reaches one further than the positive. That one magnitude, 2^63, cannot be
    // converted to long long and negated, so it is returned as the minimum directly.
    if (magnitude > kMaxPos + 1) return std::nullopt;
    return magnitude == kMaxPos + 1 ? std::numeric_limits<long long>::min() : -(long long)magnitude;
  }
  if (magnitude > kMaxPos) return std::nullopt;
  return (long long)magnitude;
}

std::string repr_str_quoted(std::string_view text, char quote) {
  std::string r = repr_str(text);
  // The usual rule already picked the wanted mark, so the text can be returned as it is.
  if (r.front() == quote) return r;
  // repr chose the other quote: in its body every backslash starts an
  // escape, so walking escapes pairwise keeps them intact.
  const char other = r.front();
  std::string out;
  out.reserve(r.size() + 4);
  out += quote;
  // Runs over the body without the two surrounding marks. The text a'b"c has the repr 'a\'b"c';
  // asked for double quotes, this yields "a'b\"c".
  for (std::size_t i = 1; i + 1 < r.size(); ++i) {
    const char c = r[i];
    if (c == '\\') {
      const char next = r[i + 1];
      // The other mark is no longer the delimiter, so its backslash is dropped; other escapes are
      // copied unchanged.
      if (next == other) {
        out += other;
      } else {
        out += '\\';
        out += next;
      }
      // Steps over the second character of the escape, so that the latter half of a doubled
      // backslash is not taken for the start of a new one.
      ++i;
    } else if (c == quote) {
      out += '\\';
      out += quote;
    } else {
      out += c;
    }
  }
  out += quote;
  return out;
}

}  // namespace base::pytext
