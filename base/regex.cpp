/*
 * Translates regular expressions in Python's syntax into PCRE2 patterns and returns matches the
 * way Python reports them. Source cuts the pattern into tokens, Parser builds a tree from them,
 * and Emitter writes that tree out in the engine's syntax; the result is kept in a Compiled that
 * the Regex and its Match objects share. The tree must be complete before anything is written,
 * because inline flags and the number of groups are known only then. All matching goes through
 * Regex::raw, which works in byte offsets, and Match converts these to code points on demand.
 * cached_regex shares Regex objects.
 */
#include "base/regex.hpp"
#include "base/utf8.hpp"

// Must stand before the include: it selects PCRE2's 8-bit functions, so patterns, subjects and
// offsets are all counted in bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <map>
#include <tuple>
#include <mutex>
#include <unordered_map>

namespace base {

// ---------------------------------------------------------------------------
// Text helpers

namespace {

// Serves as the mark for no upper limit as well: parse_repeat() refuses a written bound that
// reaches it, so a max of this value can only mean unbounded.
constexpr std::uint64_t kMaxRepeat = 4294967295ull;  // the largest bound a Python repeat may name
constexpr int kMaxGroups = 65535;                       // what the engine can number
constexpr std::size_t npos = std::string_view::npos;

// Generalised UTF-8 (lone surrogates allowed); a byte that starts no valid
// sequence becomes U+FFFD.
std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += b;
      ++i;
      continue;
    }
    int len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    char32_t c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len != 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (t & 0x3F);
    }
    // Overlong forms are refused: E0 80 80 adds up to 0, below the 0x800 where three bytes begin.
    if (ok && ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)))) ok = false;
    if (!ok) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    out += c;
    i += len;
  }
  return out;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) base::utf8::append(out, c);
  return out;
}

// Counts code points by skipping continuation bytes. The cost grows with the length of s, which is
// why matches carry an anchor to count from.
long count_cp(std::string_view s) {
  long n = 0;
  for (char ch : s) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return n;
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_oct_digit(char32_t c) { return c >= '0' && c <= '7'; }
bool is_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// str.isidentifier, with every non-ASCII character taken as a letter.
bool is_identifier(std::u32string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    bool ok = c >= 0x80 || is_ascii_letter(c) || c == '_' || (i > 0 && is_ascii_digit(c));
    if (!ok) return false;
  }
  return true;
}

// repr() of a short text in an error message.
std::string py_repr(std::u32string_view s) {
  bool has_single = s.find(U'\'') != s.npos;
  bool has_double = s.find(U'"') != s.npos;
  // Python's choice: double quotes when the text holds a single quote and no double one, otherwise
  // single quotes. The chosen quote is then escaped wherever it occurs.
  char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (char32_t c : s) {
    if (c == static_cast<char32_t>(quote) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      static const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      base::utf8::append(out, c);
    }
  }
  out += quote;
  return out;
}

std::string error_text(const std::string& msg, const std::string& pattern, std::optional<std::size_t> pos) {
  if (!pos) return msg;
  std::string out = msg + " at position " + std::to_string(*pos);
  std::u32string p = decode(pattern);
  if (p.find(U'\n') != p.npos) {
    std::size_t upto = std::min(*pos, p.size());
    long line = std::count(p.begin(), p.begin() + static_cast<long>(upto), U'\n') + 1;
    std::size_t last = p.rfind(U'\n', upto == 0 ? 0 : upto - 1);
    long col = last == p.npos || last >= upto ? static_cast<long>(*pos) + 1
                                              : static_cast<long>(*pos - last);
    if (upto == 0) col = static_cast<long>(*pos) + 1;
    out += " (line " + std::to_string(line) + ", column " + std::to_string(col) + ")";
  }
  return out;
}

}  // namespace

// The base class is initialised before the members, so error_text() reads msg and pattern before
// they are moved from.
RegexError::RegexError(std::string msg, std::string pattern, std::optional<std::size_t> pos)
    : std::runtime_error(error_text(msg, pattern, pos)),
      msg_(std::move(msg)),
      pattern_(std::move(pattern)),
      pos_(pos) {}

// ---------------------------------------------------------------------------
// Parsing Python's syntax into a small tree

namespace {

// The bits have the values of Python's re flags, so flags can be passed over as plain numbers.
constexpr unsigned F_I = 2, F_L = 4, F_M = 8, F_S = 16, F_U = 32, F_X = 64, F_A = 256, F_T = 1;

enum class Op : std::uint8_t { Literal, Any, In, At, Branch, Group, Atomic, Repeat, GroupRef, GroupRefExists, Assert };
enum class AtCode : std::uint8_t { Beginning, End, BeginString, EndString, Boundary, NonBoundary };
enum class Cat : std::uint8_t { Digit, NotDigit, Space, NotSpace, Word, NotWord };

struct SetItem {
  enum Kind : std::uint8_t { Lit, Range, Category } kind = Lit;
  char32_t lo = 0, hi = 0;
  Cat cat = Cat::Digit;
};

struct Node;
using Seq = std::vector<Node>;

// One tree element for every op; the fields an op does not use keep their defaults. body holds the
// contents of groups, repeats, assertions and the yes branch of a conditional, while alts holds
// the alternatives of a Branch. A group of 0 on a Group means that it captures nothing, and a max
// of kMaxRepeat that a Repeat has no upper limit.
struct Node {
  Op op = Op::Literal;
  char32_t cp = 0;
  AtCode at = AtCode::Beginning;
  bool negate = false;  // In: negated set; Assert: negative assertion
  bool behind = false;  // Assert: look-behind
  bool has_no = false;  // GroupRefExists: has a "no" branch (alts[0])
  std::vector<SetItem> set;
  std::vector<Seq> alts;
  Seq body;
  int group = 0;
  unsigned add = 0, del = 0;
  std::uint64_t min = 0, max = 0;
  int greed = 0;  // 0 greedy, 1 lazy, 2 possessive
};

using Width = std::pair<std::uint64_t, std::uint64_t>;

struct Token {
  bool esc = false;  // a backslash and `c`
  char32_t c = 0;
  // False for an escaped character, so \) does not close a group and \] does not close a set.
  bool is(char32_t ch) const { return !esc && c == ch; }
};

// What the parser learns on its way through the pattern. widths has a slot for each group, with
// slot 0 standing for the whole pattern, so its size is also the number the next group gets. A
// slot stays empty while its group is open and gets the width when the group closes, and
// checkgroup() reads an empty slot as not yet usable for a reference.
struct ParseState {
  unsigned flags = 0;
  std::vector<std::pair<std::string, int>> names;
  std::vector<std::optional<Width>> widths{std::nullopt};
  // The value of groups() when the outermost look-behind began; empty outside look-behinds.
  std::optional<int> lookbehindgroups;
  // Where each numbered condition first appeared. It may name a group that comes later, so parse()
  // checks these at the end.
  std::map<int, std::size_t> grouprefpos;
  int groups() const { return static_cast<int>(widths.size()); }
  bool checkgroup(int gid) const { return gid < groups() && widths[gid].has_value(); }
  std::optional<int> lookup(const std::string& name) const {
    for (auto& [n, g] : names)
      if (n == name) return g;
    return std::nullopt;
  }
};

// Reads the pattern one token at a time with one token of lookahead. next_ is the token not yet
// taken and index_ already points behind it; a backslash and the character after it make one
// token. original_ is a reference used for error messages, so that string must outlive the Source.
class Source {
 public:
  Source(std::u32string text, const std::string& original) : s_(std::move(text)), original_(original) { advance(); }

  const std::optional<Token>& next() const { return next_; }
  bool next_is(char32_t c) const { return next_ && next_->is(c); }
  bool next_in(bool (*pred)(char32_t)) const { return next_ && !next_->esc && pred(next_->c); }
  std::optional<Token> get() {
    auto t = next_;
    advance();
    return t;
  }
  bool match(char32_t c) {
    if (next_is(c)) {
      advance();
      return true;
    }
    return false;
  }
  // The position of the lookahead token, not of index_. With \d waiting in a\d, index_ is 3 and
  // the result is 3 - 2 = 1.
  std::size_t tell() const { return index_ - (next_ ? (next_->esc ? 2 : 1) : 0); }
  void seek(std::size_t index) {
    index_ = index;
    advance();
  }
  std::u32string getwhile(int n, bool (*pred)(char32_t)) {
    std::u32string out;
    for (int i = 0; i < n && next_in(pred); ++i) out += get()->c;
    return out;
  }
  // Takes the terminator as well but leaves it out of the result. Failure offsets count back from
  // there: result.size() reaches the start of an unterminated name, 1 the terminator of an empty
  // one.
  std::u32string getuntil(char32_t terminator, const std::string& name) {
    std::u32string result;
    while (true) {
      auto c = get();
      if (!c) {
        if (result.empty()) fail("missing " + name);
        fail("missing " + std::string(1, static_cast<char>(terminator)) + ", unterminated name", result.size());
      }
      if (c->is(terminator)) {
        if (result.empty()) fail("missing " + name, 1);
        break;
      }
      if (c->esc) result += U'\\';
      result += c->c;
    }
    return result;
  }
  void checkgroupname(const std::u32string& name, std::size_t offset) {
    if (!is_identifier(name)) fail("bad character in group name " + py_repr(name), name.size() + offset);
  }
  [[noreturn]] void fail(const std::string& msg, std::size_t offset = 0) const {
    throw RegexError(msg, original_, tell() - offset);
  }
  [[noreturn]] void fail_at(const std::string& msg, std::size_t pos) const { throw RegexError(msg, original_, pos); }

 private:
  void advance() {
    if (index_ >= s_.size()) {
      next_.reset();
      return;
    }
    char32_t c = s_[index_];
    if (c == '\\') {
      if (index_ + 1 >= s_.size()) throw RegexError("bad escape (end of pattern)", original_, s_.size() - 1);
      next_ = Token{true, s_[index_ + 1]};
      index_ += 2;
    } else {
      next_ = Token{false, c};
      index_ += 1;
    }
  }

  std::u32string s_;
  const std::string& original_;
  std::size_t index_ = 0;
  std::optional<Token> next_;
};

std::string esc_text(const Token& t) {
  std::string out = "\\";
  base::utf8::append(out, t.c);
  return out;
}
std::string esc_text(char32_t first, std::u32string_view rest) {
  std::string out = "\\";
  base::utf8::append(out, first);
  out += to_utf8(rest);
  return out;
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > ~0ull - b ? ~0ull : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > ~0ull / b ? ~0ull : a * b;
}

// Returns the least and the greatest number of code points seq can match. Group references take
// the width recorded when the group closed, which is why widths must be up to date before a
// reference is measured. parse_group() uses this to fill those slots and to test look-behinds for
// a fixed width.
Width width_of(const Seq& seq, const ParseState& st) {
  std::uint64_t lo = 0, hi = 0;
  for (const Node& n : seq) {
    switch (n.op) {
      case Op::Branch: {
        std::uint64_t i = kMaxRepeat - 1, j = 0;
        for (const Seq& alt : n.alts) {
          auto [l, h] = width_of(alt, st);
          i = std::min(i, l);
          j = std::max(j, h);
        }
        lo = sat_add(lo, i);
        hi = sat_add(hi, j);
        break;
      }
      case Op::Group:
      case Op::Atomic: {
        auto [l, h] = width_of(n.body, st);
        lo = sat_add(lo, l);
        hi = sat_add(hi, h);
        break;
      }
      case Op::Repeat: {
        auto [l, h] = width_of(n.body, st);
        lo = sat_add(lo, sat_mul(l, n.min));
        hi = sat_add(hi, sat_mul(h, n.max));
        break;
      }
      case Op::Literal:
      case Op::Any:
      case Op::In:
        lo = sat_add(lo, 1);
        hi = sat_add(hi, 1);
        break;
      case Op::GroupRef: {
        auto w = st.widths[n.group].value_or(Width{0, 0});
        lo = sat_add(lo, w.first);
        hi = sat_add(hi, w.second);
        break;
      }
      case Op::GroupRefExists: {
        auto [i, j] = width_of(n.body, st);
        if (n.has_no) {
          auto [l, h] = width_of(n.alts[0], st);
          i = std::min(i, l);
          j = std::max(j, h);
        } else {
          i = 0;
        }
        lo = sat_add(lo, i);
        hi = sat_add(hi, j);
        break;
      }
      case Op::At:
      case Op::Assert:
        break;
    }
  }
  // The least width is capped one below the greatest, so a part without an upper limit cannot pass
  // for fixed width: a{3,} yields 3 and 4294967295.
  return {std::min(lo, kMaxRepeat - 1), std::min(hi, kMaxRepeat)};
}

Node category(Cat c) {
  Node n;
  n.op = Op::In;
  SetItem it;
  it.kind = SetItem::Category;
  it.cat = c;
  n.set.push_back(it);
  return n;
}
Node at(AtCode c) {
  Node n;
  n.op = Op::At;
  n.at = c;
  return n;
}
Node literal(char32_t c) {
  Node n;
  n.op = Op::Literal;
  n.cp = c;
  return n;
}

// Here b is a backspace. That is its meaning inside a set; escape() takes \b as a boundary before
// it gets this far.
std::optional<char32_t> simple_escape(char32_t c) {
  switch (c) {
    case 'a': return 0x07;
    case 'b': return 0x08;
    case 'f': return 0x0C;
    case 'n': return 0x0A;
    case 'r': return 0x0D;
    case 't': return 0x09;
    case 'v': return 0x0B;
    case '\\': return '\\';
    default: return std::nullopt;
  }
}

std::optional<Cat> category_escape(char32_t c) {
  switch (c) {
    case 'd': return Cat::Digit;
    case 'D': return Cat::NotDigit;
    case 's': return Cat::Space;
    case 'S': return Cat::NotSpace;
    case 'w': return Cat::Word;
    case 'W': return Cat::NotWord;
    default: return std::nullopt;
  }
}

// Recursive descent over Source: parse_sub() reads alternatives, parse_seq() the items of one
// alternative, and parse_group() goes back to parse_sub() for what stands in parentheses. Group
// numbers, names and flags collect in st_, so the caller must run parse() before it reads state().
// The pattern is held by reference and must stay alive and unmoved.
class Parser {
 public:
  Parser(const std::string& pattern, unsigned flags) : pattern_(pattern), src_(decode(pattern), pattern) {
    st_.flags = flags;
  }

  Seq parse() {
    Seq p = parse_sub((st_.flags & F_X) != 0, 0);
    if ((st_.flags & F_A) && (st_.flags & F_U))
      throw RegexError("ASCII and UNICODE flags are incompatible", pattern_, std::nullopt);
    if (src_.next()) src_.fail("unbalanced parenthesis");
    for (auto& [g, pos] : st_.grouprefpos)
      if (g >= st_.groups()) src_.fail_at("invalid group reference " + std::to_string(g), pos);
    // Raised last, so a syntax error further on in the pattern is reported in preference to this
    // one.
    if (lookbehind_error_) throw RegexError("look-behind requires fixed-width pattern", pattern_, std::nullopt);
    return p;
  }

  ParseState& state() { return st_; }

 private:
  // One escape inside a character set.
  SetItem class_escape(const Token& t) {
    SetItem it;
    if (auto c = simple_escape(t.c)) {
      it.lo = *c;
      return it;
    }
    if (auto cat = category_escape(t.c)) {
      it.kind = SetItem::Category;
      it.cat = *cat;
      return it;
    }
    char32_t c = t.c;
    if (c == 'x' || c == 'u' || c == 'U') {
      // The digit count is exact: 2 for x, 4 for u and 8 for U, and fewer is an error.
      // digits.size() + 2 leads back over the digits, the letter and the backslash to where the
      // escape began.
      int want = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      std::u32string digits = src_.getwhile(want, is_hex_digit);
      std::string esc = esc_text(c, digits);
      if (static_cast<int>(digits.size()) != want) src_.fail("incomplete escape " + esc, digits.size() + 2);
      std::uint64_t v = std::stoull(to_utf8(digits), nullptr, 16);
      if (v > 0x10FFFF) src_.fail("bad escape " + esc, digits.size() + 2);
      it.lo = static_cast<char32_t>(v);
      return it;
    }
    if (c == 'N') {
      it.lo = named_escape();
      return it;
    }
    // Inside a set a number is an octal character, not a group: \101 is 65, the letter A. Three
    // digits can pass 0377, so the value is checked; \400 would be 256.
    if (is_oct_digit(c)) {
      std::u32string digits = std::u32string(1, c) + src_.getwhile(2, is_oct_digit);
      unsigned v = std::stoul(to_utf8(digits), nullptr, 8);
      if (v > 0377)
        src_.fail("octal escape value " + esc_text(digits[0], digits.substr(1)) + " outside of range 0-0o377",
                  digits.size() + 1);
      it.lo = v;
      return it;
    }
    if (is_ascii_digit(c) || is_ascii_letter(c)) src_.fail("bad escape " + esc_text(t), 2);
    it.lo = c;
    return it;
  }

  // \N{NAME}: a character by its Unicode name (or a name alias).
  char32_t named_escape() {
    if (!src_.match('{')) src_.fail("missing {");
    std::u32string name = src_.getuntil('}', "character name");
    std::string n = to_utf8(name);
    UErrorCode err = U_ZERO_ERROR;
    UChar32 c = u_charFromName(U_UNICODE_CHAR_NAME, n.c_str(), &err);
    if (U_FAILURE(err) || c < 0) {
      // ICU functions return at once when the status they are given is a failure, so it must be
      // cleared before the second lookup.
      err = U_ZERO_ERROR;
      c = u_charFromName(U_CHAR_NAME_ALIAS, n.c_str(), &err);
    }
    if (U_FAILURE(err) || c < 0) src_.fail("undefined character name " + py_repr(name), name.size() + 4);
    return static_cast<char32_t>(c);
  }

  Node escape(const Token& t) {
    switch (t.c) {
      case 'A': return at(AtCode::BeginString);
      case 'Z': return at(AtCode::EndString);
      case 'b': return at(AtCode::Boundary);
      case 'B': return at(AtCode::NonBoundary);
      default: break;
    }
    if (auto cat = category_escape(t.c)) return category(*cat);
    if (auto c = simple_escape(t.c)) return literal(*c);
    char32_t c = t.c;
    if (c == 'x' || c == 'u' || c == 'U') {
      int want = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      std::u32string digits = src_.getwhile(want, is_hex_digit);
      std::string esc = esc_text(c, digits);
      if (static_cast<int>(digits.size()) != want) src_.fail("incomplete escape " + esc, digits.size() + 2);
      std::uint64_t v = std::stoull(to_utf8(digits), nullptr, 16);
      if (v > 0x10FFFF) src_.fail("bad escape " + esc, digits.size() + 2);
      return literal(static_cast<char32_t>(v));
    }
    if (c == 'N') return literal(named_escape());
    // A leading zero is octal with up to two more digits; the most it can reach is \077 = 63, so
    // no range check is needed.
    if (c == '0') {
      std::u32string digits = U"0" + src_.getwhile(2, is_oct_digit);
      return literal(std::stoul(to_utf8(digits), nullptr, 8));
    }
    // Three octal digits make a character, anything shorter a group: \12 refers to group 12, \123
    // is the character 83. A digit that does not fit, as in \128, is left over as a literal after
    // group 12.
    if (is_ascii_digit(c)) {
      std::u32string digits(1, c);
      if (src_.next_in(is_ascii_digit)) {
        digits += src_.get()->c;
        if (is_oct_digit(digits[0]) && is_oct_digit(digits[1]) && src_.next_in(is_oct_digit)) {
          digits += src_.get()->c;
          unsigned v = std::stoul(to_utf8(digits), nullptr, 8);
          if (v > 0377)
            src_.fail("octal escape value " + esc_text(digits[0], digits.substr(1)) + " outside of range 0-0o377",
                      digits.size() + 1);
          return literal(v);
        }
      }
      int group = std::stoi(to_utf8(digits));
      if (group < st_.groups()) {
        if (!st_.checkgroup(group)) src_.fail("cannot refer to an open group", digits.size() + 1);
        check_lookbehind_group(group);
        Node n;
        n.op = Op::GroupRef;
        n.group = group;
        return n;
      }
      src_.fail("invalid group reference " + std::to_string(group), digits.size());
    }
    if (is_ascii_letter(c)) src_.fail("bad escape " + esc_text(t), 2);
    return literal(c);
  }

  // In a look-behind the width of a referenced group must already be known, so the group must have
  // closed before the look-behind began. Groups opened inside it have numbers from
  // lookbehindgroups upwards.
  void check_lookbehind_group(int gid) {
    if (st_.lookbehindgroups) {
      if (!st_.checkgroup(gid)) src_.fail("cannot refer to an open group");
      if (gid >= *st_.lookbehindgroups) src_.fail("cannot refer to group defined in the same lookbehind subpattern");
    }
  }

  // Reads alternatives up to a closing parenthesis or the end and leaves that token to the caller.
  // One alternative comes back as it is; several are wrapped in a single Branch node.
  Seq parse_sub(bool verbose, int nested) {
    std::vector<Seq> items;
    while (true) {
      items.push_back(parse_seq(verbose, nested + 1, nested == 0 && items.empty()));
      if (!src_.match('|')) break;
      // A (?x) in the first alternative changed st_.flags, so later alternatives must pick up the
      // verbose setting from there.
      if (nested == 0) verbose = (st_.flags & F_X) != 0;
    }
    if (items.size() == 1) return std::move(items[0]);
    Node b;
    b.op = Op::Branch;
    b.alts = std::move(items);
    Seq out;
    out.push_back(std::move(b));
    return out;
  }

  static bool is_whitespace(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

  Seq parse_seq(bool verbose, int nested, bool first) {
    Seq sp;
    while (true) {
      // nt refers to the lookahead slot itself and changes with the next get(), so the token is
      // copied into t before use.
      const auto& nt = src_.next();
      if (!nt) break;
      if (nt->is('|') || nt->is(')')) break;
      Token t = *src_.get();
      // An escaped token passes through untouched, so a backslash followed by a space is a real
      // space in verbose mode, and a backslash before a newline keeps a comment going.
      if (verbose && !t.esc) {
        if (is_whitespace(t.c)) continue;
        if (t.c == '#') {
          while (true) {
            auto x = src_.get();
            if (!x || x->is('\n')) break;
          }
          continue;
        }
      }
      if (t.esc) {
        sp.push_back(escape(t));
        continue;
      }
      switch (t.c) {
        case '[':
          parse_set(sp);
          break;
        case '*':
        case '+':
        case '?':
        case '{':
          parse_repeat(sp, t.c);
          break;
        case '.': {
          Node n;
          n.op = Op::Any;
          sp.push_back(n);
          break;
        }
        case '(':
          // parse_group() returns true after reading global flags, which may have switched verbose
          // mode on for the rest of this sequence.
          if (parse_group(sp, verbose, nested, first)) verbose = (st_.flags & F_X) != 0;
          break;
        case '^':
          sp.push_back(at(AtCode::Beginning));
          break;
        case '$':
          sp.push_back(at(AtCode::End));
          break;
        default:
          sp.push_back(literal(t.c));
          break;
      }
    }
    return sp;
  }

  void parse_set(Seq& out) {
    std::size_t here = src_.tell() - 1;
    Node n;
    n.op = Op::In;
    n.negate = src_.match('^');
    auto& set = n.set;
    while (true) {
      auto t = src_.get();
      if (!t) src_.fail("unterminated character set", src_.tell() - here);
      // A closing bracket in first place is a member: []a] holds ] and a.
      if (t->is(']') && !set.empty()) break;
      SetItem code1 = t->esc ? class_escape(*t) : SetItem{SetItem::Lit, t->c, 0, Cat::Digit};
      if (src_.match('-')) {
        auto that = src_.get();
        if (!that) src_.fail("unterminated character set", src_.tell() - here);
        if (that->is(']')) {
          set.push_back(code1);
          set.push_back(SetItem{SetItem::Lit, '-', 0, Cat::Digit});
          break;
        }
        SetItem code2 = that->esc ? class_escape(*that) : SetItem{SetItem::Lit, that->c, 0, Cat::Digit};
        if (code1.kind != SetItem::Lit || code2.kind != SetItem::Lit || code2.lo < code1.lo) {
          // Python names the two members by their tokens: the escape's first
          // two characters, or the character itself.
          std::string this_text = t->esc ? esc_text(*t) : to_utf8(std::u32string(1, t->c));
          std::string that_text = that->esc ? esc_text(*that) : to_utf8(std::u32string(1, that->c));
          std::size_t len = count_cp(this_text) + 1 + count_cp(that_text);
          src_.fail("bad character range " + this_text + "-" + that_text, len);
        }
        set.push_back(SetItem{SetItem::Range, code1.lo, code2.lo, Cat::Digit});
      } else {
        set.push_back(code1);
      }
    }
    out.push_back(std::move(n));
  }

  // Applies a quantifier to the last element of sp, replacing it with a Repeat that owns it. A
  // brace that does not form a quantifier is an ordinary character.
  void parse_repeat(Seq& sp, char32_t ch) {
    std::size_t here = src_.tell();
    std::uint64_t min = 0, max = kMaxRepeat;
    if (ch == '?') {
      max = 1;
    } else if (ch == '+') {
      min = 1;
    } else if (ch == '{') {
      if (src_.next_is('}')) {
        sp.push_back(literal('{'));
        return;
      }
      std::u32string lo, hi;
      while (src_.next_in(is_ascii_digit)) lo += src_.get()->c;
      if (src_.match(',')) {
        while (src_.next_in(is_ascii_digit)) hi += src_.get()->c;
      } else {
        // One number means both bounds: {3} is 3 to 3. With a comma, an empty side keeps its
        // default, so {,5} is 0 to 5 and {2,} has no upper limit.
        hi = lo;
      }
      if (!src_.match('}')) {
        sp.push_back(literal('{'));
        // Goes back to just behind the brace, so the digits read on trial are parsed again as
        // literals, as in x{2,y.
        src_.seek(here);
        return;
      }
      auto number = [&](const std::u32string& digits) {
        std::string d = to_utf8(digits);
        // The length is tested first: ten digits fit into 64 bits, while a longer string could
        // make stoull throw.
        if (d.size() > 10 || std::stoull(d) >= kMaxRepeat)
          throw RegexError("the repetition number is too large", pattern_, std::nullopt);
        return std::stoull(d);
      };
      if (!lo.empty()) min = number(lo);
      if (!hi.empty()) {
        max = number(hi);
        if (max < min) src_.fail("min repeat greater than max repeat", src_.tell() - here);
      }
    }
    if (sp.empty() || sp.back().op == Op::At) src_.fail("nothing to repeat", src_.tell() - here + 1);
    if (sp.back().op == Op::Repeat) src_.fail("multiple repeat", src_.tell() - here + 1);
    Node r;
    r.op = Op::Repeat;
    r.min = min;
    r.max = max;
    Node item = std::move(sp.back());
    sp.pop_back();
    // A plain (?:...) adds nothing under a repeat, so its contents become the body directly. The
    // body can then hold several nodes or another Repeat, and Emitter puts parentheses round it
    // where needed.
    if (item.op == Op::Group && item.group == 0 && !item.add && !item.del) {
      r.body = std::move(item.body);
    } else {
      r.body.push_back(std::move(item));
    }
    if (src_.match('?')) {
      r.greed = 1;
    } else if (src_.match('+')) {
      r.greed = 2;
    }
    sp.push_back(std::move(r));
  }

  static unsigned flag_bit(char32_t c) {
    switch (c) {
      case 'i': return F_I;
      case 'L': return F_L;
      case 'm': return F_M;
      case 's': return F_S;
      case 'x': return F_X;
      case 'a': return F_A;
      case 't': return F_T;
      case 'u': return F_U;
      default: return 0;
    }
  }

  // Returns nullopt for global flags "(?...)", else the scoped (add, del).
  std::optional<std::pair<unsigned, unsigned>> parse_flags(char32_t ch) {
    constexpr unsigned kType = F_A | F_L | F_U;
    unsigned add = 0, del = 0;
    std::optional<Token> t = Token{false, ch};
    if (ch != '-') {
      while (true) {
        unsigned flag = flag_bit(t->c);
        if (t->c == 'L') src_.fail("bad inline flags: cannot use 'L' flag with a str pattern");
        add |= flag;
        // add must hold no other type flag than the one just read, so (?au) is refused once the u
        // is read.
        if ((flag & kType) && (add & kType) != flag)
          src_.fail("bad inline flags: flags 'a', 'u' and 'L' are incompatible");
        t = src_.get();
        if (!t) src_.fail("missing -, : or )");
        if (t->is(')') || t->is('-') || t->is(':')) break;
        if (t->esc || !flag_bit(t->c)) {
          bool alpha = !t->esc && (is_ascii_letter(t->c) || t->c >= 0x80);
          src_.fail(alpha ? "unknown flag" : "missing -, : or )", t->esc ? 2 : 1);
        }
      }
    }
    if (t->is(')')) {
      st_.flags |= add;
      return std::nullopt;
    }
    if (add & F_T) src_.fail("bad inline flags: cannot turn on global flag", 1);
    if (t->is('-')) {
      t = src_.get();
      if (!t) src_.fail("missing flag");
      if (t->esc || !flag_bit(t->c)) {
        bool alpha = !t->esc && (is_ascii_letter(t->c) || t->c >= 0x80);
        src_.fail(alpha ? "unknown flag" : "missing flag", t->esc ? 2 : 1);
      }
      while (true) {
        unsigned flag = flag_bit(t->c);
        if (flag & kType) src_.fail("bad inline flags: cannot turn off flags 'a', 'u' and 'L'");
        del |= flag;
        t = src_.get();
        if (!t) src_.fail("missing :");
        if (t->is(':')) break;
        if (t->esc || !flag_bit(t->c)) {
          bool alpha = !t->esc && (is_ascii_letter(t->c) || t->c >= 0x80);
          src_.fail(alpha ? "unknown flag" : "missing :", t->esc ? 2 : 1);
        }
      }
    }
    if (del & F_T) src_.fail("bad inline flags: cannot turn off global flag", 1);
    if (add & del) src_.fail("bad inline flags: flag turned on and off", 1);
    return std::make_pair(add, del);
  }

  // Returns true when global flags were read (the caller re-reads verbose).
  bool parse_group(Seq& sp, bool verbose, int nested, bool first) {
    std::size_t start = src_.tell() - 1;
    bool capture = true, atomic = false;
    std::optional<std::u32string> name;
    unsigned add = 0, del = 0;
    if (src_.match('?')) {
      auto t = src_.get();
      if (!t) src_.fail("unexpected end of pattern");
      char32_t ch = t->esc ? 0 : t->c;
      if (t->esc) src_.fail("unknown extension ?" + esc_text(*t), 3);
      if (ch == 'P') {
        if (src_.match('<')) {
          name = src_.getuntil('>', "group name");
          src_.checkgroupname(*name, 1);
        } else if (src_.match('=')) {
          std::u32string ref = src_.getuntil(')', "group name");
          src_.checkgroupname(ref, 1);
          auto gid = st_.lookup(to_utf8(ref));
          if (!gid) src_.fail("unknown group name " + py_repr(ref), ref.size() + 1);
          if (!st_.checkgroup(*gid)) src_.fail("cannot refer to an open group", ref.size() + 1);
          check_lookbehind_group(*gid);
          Node n;
          n.op = Op::GroupRef;
          n.group = *gid;
          sp.push_back(std::move(n));
          return false;
        } else {
          auto c = src_.get();
          if (!c) src_.fail("unexpected end of pattern");
          std::string text = c->esc ? esc_text(*c) : to_utf8(std::u32string(1, c->c));
          src_.fail("unknown extension ?P" + text, (c->esc ? 2 : 1) + 2);
        }
      } else if (ch == ':') {
        capture = false;
      } else if (ch == '#') {
        while (true) {
          if (!src_.next()) src_.fail("missing ), unterminated comment", src_.tell() - start);
          // An escaped parenthesis does not end the comment. Nothing is added to sp, so a
          // quantifier behind the comment applies to the element in front of it.
          if (src_.get()->is(')')) break;
        }
        return false;
      } else if (ch == '=' || ch == '!' || ch == '<') {
        bool behind = false;
        if (ch == '<') {
          auto c = src_.get();
          if (!c) src_.fail("unexpected end of pattern");
          if (!(c->is('=') || c->is('!'))) {
            std::string text = c->esc ? esc_text(*c) : to_utf8(std::u32string(1, c->c));
            src_.fail("unknown extension ?<" + text, (c->esc ? 2 : 1) + 2);
          }
          ch = c->c;
          behind = true;
        }
        std::optional<int> saved = st_.lookbehindgroups;
        // The outermost look-behind sets the limit and is the one to clear it; a look-behind
        // nested in it keeps the stricter limit of the outer one.
        if (behind && !saved) st_.lookbehindgroups = st_.groups();
        Seq p = parse_sub(verbose, nested + 1);
        if (behind && !saved) st_.lookbehindgroups.reset();
        if (!src_.match(')')) src_.fail("missing ), unterminated subpattern", src_.tell() - start);
        if (behind) {
          auto [lo, hi] = width_of(p, st_);
          // Noted and not thrown, because parse() reports it after the syntax errors.
          if (lo != hi) lookbehind_error_ = true;
        }
        Node n;
        n.op = Op::Assert;
        n.behind = behind;
        n.negate = ch == '!';
        n.body = std::move(p);
        sp.push_back(std::move(n));
        return false;
      } else if (ch == '(') {
        std::u32string condname = src_.getuntil(')', "group name");
        int condgroup = 0;
        if (is_identifier(condname)) {
          auto g = st_.lookup(to_utf8(condname));
          if (!g) src_.fail("unknown group name " + py_repr(condname), condname.size() + 1);
          condgroup = *g;
        } else {
          bool digits = std::all_of(condname.begin(), condname.end(), is_ascii_digit);
          if (!digits) src_.fail("bad character in group name " + py_repr(condname), condname.size() + 1);
          std::string d = to_utf8(condname);
          // More than 12 digits could overflow stoll, so 2^40 is used instead; it lies beyond the
          // limit tested below and is refused there.
          long long v = d.size() > 12 ? (1ll << 40) : std::stoll(d);
          if (v == 0) src_.fail("bad group number", condname.size() + 1);
          if (v >= 1073741823) src_.fail("invalid group reference " + d, condname.size() + 1);
          condgroup = static_cast<int>(std::min<long long>(v, kMaxGroups + 1));
          if (!st_.grouprefpos.count(condgroup)) st_.grouprefpos[condgroup] = src_.tell() - condname.size() - 1;
        }
        check_lookbehind_group(condgroup);
        Node n;
        n.op = Op::GroupRefExists;
        n.group = condgroup;
        // Calls parse_seq() and not parse_sub(), because here the | separates the branch for a
        // matched group from the one for an unmatched group. More alternatives need a group of
        // their own.
        n.body = parse_seq(verbose, nested + 1, false);
        if (src_.match('|')) {
          n.has_no = true;
          n.alts.push_back(parse_seq(verbose, nested + 1, false));
          if (src_.next_is('|')) src_.fail("conditional backref with more than two branches");
        }
        if (!src_.match(')')) src_.fail("missing ), unterminated subpattern", src_.tell() - start);
        sp.push_back(std::move(n));
        return false;
      } else if (ch == '>') {
        capture = false;
        atomic = true;
      } else if (flag_bit(ch) || ch == '-') {
        auto flags = parse_flags(ch);
        if (!flags) {
          if (!first || !sp.empty()) src_.fail("global flags not at the start of the expression", src_.tell() - start);
          return true;
        }
        add = flags->first;
        del = flags->second;
        capture = false;
      } else {
        std::string text = to_utf8(std::u32string(1, ch));
        src_.fail("unknown extension ?" + text, 2);
      }
    }
    int group = 0;
    if (capture) {
      // The number is given out at the opening parenthesis, and the empty slot is added before the
      // contents are parsed. In ((a)b) the outer group is 1 and the inner one 2, and a reference
      // inside an open group finds an empty slot.
      group = st_.groups();
      if (group >= kMaxGroups) throw RegexError("too many groups", pattern_, std::nullopt);
      st_.widths.emplace_back(std::nullopt);
      if (name) {
        std::string n = to_utf8(*name);
        if (auto old = st_.lookup(n)) {
          src_.fail("redefinition of group name " + py_repr(*name) + " as group " + std::to_string(group) +
                        "; was group " + std::to_string(*old),
                    name->size() + 1);
        }
        st_.names.emplace_back(n, group);
      }
    }
    bool sub_verbose = (verbose || (add & F_X)) && !(del & F_X);
    Seq p = parse_sub(sub_verbose, nested + 1);
    if (!src_.match(')')) src_.fail("missing ), unterminated subpattern", src_.tell() - start);
    if (group) {
      st_.widths[group] = width_of(p, st_);
    }
    Node n;
    n.op = atomic ? Op::Atomic : Op::Group;
    n.group = group;
    n.add = add;
    n.del = del;
    n.body = std::move(p);
    sp.push_back(std::move(n));
    return false;
  }

  const std::string& pattern_;
  Source src_;
  ParseState st_;
  bool lookbehind_error_ = false;
};

// ---------------------------------------------------------------------------
// Writing the engine's pattern

// Python's Unicode white space (str.isspace).
constexpr const char* kUniSpace =
    "\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";
constexpr const char* kAsciiSpace = "\\t-\\r ";
constexpr const char* kUniWord = "\\p{L}\\p{N}_";
constexpr const char* kAsciiWord = "A-Za-z0-9_";

// Surrogates cannot be written in a pattern compiled with PCRE2_UTF, so the callers leave them out
// or replace them with something that matches nothing.
bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void put_hex(std::string& out, char32_t c) {
  static const char* hex = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), hex[c & 15]);
    c >>= 4;
  } while (c);
  out += "\\x{" + digits + "}";
}

// Writes a character so that it stands for itself both inside and outside brackets. A backslash
// before ASCII punctuation takes away any special meaning, space and control characters go in as
// hex, and non-ASCII characters are written as UTF-8.
void put_literal(std::string& out, char32_t c) {
  if (c < 0x80) {
    if ((c >= '0' && c <= '9') || is_ascii_letter(c)) {
      out += static_cast<char>(c);
    } else if (c > 0x20 && c < 0x7F) {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      put_hex(out, c);
    }
  } else {
    base::utf8::append(out, c);
  }
}

// Writes the tree as PCRE2 syntax into out. uni and icase travel down as arguments and tell which
// flags hold at each node, since a scoped group can differ from the options of the whole pattern.
// Where a scope differs from global_unicode_, classes and boundaries are spelled out.
class Emitter {
 public:
  Emitter(bool global_unicode, bool marks) : global_unicode_(global_unicode), marks_(marks) {}

  void seq(const Seq& s, bool uni, bool icase) {
    for (const Node& n : s) node(n, uni, icase);
  }

  std::string out;

 private:
  struct CatText {
    std::string text;
    bool negated;
  };

  CatText cat_text(Cat c, bool uni) const {
    // The engine's own \d and \w follow PCRE2_UCP, one setting for the whole pattern, so they are
    // used only where the scope agrees with it. Within (?a:\d) of a Unicode pattern the text is
    // 0-9 instead.
    bool native = uni == global_unicode_;
    switch (c) {
      case Cat::Digit: return {native ? "\\d" : uni ? "\\p{Nd}" : "0-9", false};
      case Cat::NotDigit: return native ? CatText{"\\D", false} : uni ? CatText{"\\P{Nd}", false} : CatText{"0-9", true};
      case Cat::Word: return {native ? "\\w" : uni ? kUniWord : kAsciiWord, false};
      case Cat::NotWord:
        return native ? CatText{"\\W", false} : CatText{uni ? kUniWord : kAsciiWord, true};
      // Unicode space is written out even in a native scope, because the engine's \s leaves out
      // U+001C to U+001F.
      case Cat::Space: return {uni ? kUniSpace : native ? "\\s" : kAsciiSpace, false};
      case Cat::NotSpace:
        return uni ? CatText{kUniSpace, true} : native ? CatText{"\\S", false} : CatText{kAsciiSpace, true};
    }
    return {"", false};
  }

  static bool covers_i(const SetItem& it) {
    auto in = [&](char32_t c) { return it.kind == SetItem::Range ? it.lo <= c && c <= it.hi : it.lo == c; };
    return it.kind != SetItem::Category && (in('i') || in('I') || in(0x130) || in(0x131));
  }

  void set(const Node& n, bool uni, bool icase) {
    if (icase && !uni) {
      // ASCII matching folds ASCII letters only: spell out their other case
      // and let the engine compare exactly.
      std::string saved = std::move(out);
      out.clear();
      set_items(n, uni, icase, true);
      saved += "(?-i:" + out + ")";
      out = std::move(saved);
      return;
    }
    set_items(n, uni, icase, false);
  }

  static void put_range(std::string& pos, char32_t lo, char32_t hi) {
    put_literal(pos, lo);
    if (hi != lo) {
      pos += '-';
      put_literal(pos, hi);
    }
  }

  // The other-case letters of the ASCII letters in lo..hi.
  static void put_ascii_other_case(std::string& pos, char32_t lo, char32_t hi) {
    // X-c, for example, adds A-C for its lower-case part and x-z for its upper-case part.
    for (auto [from, to, shift] : {std::tuple{U'a', U'z', -32}, {U'A', U'Z', 32}}) {
      char32_t a = std::max(lo, from), b = std::min(hi, to);
      if (a <= b) put_range(pos, a + shift, b + shift);
    }
  }

  // Gathers what fits inside one pair of brackets in pos and classes given by their complement in
  // negs. Without negs one bracketed set is enough; with them a group is needed, in which each
  // matching path takes exactly one character.
  void set_items(const Node& n, bool uni, bool icase, bool fold_ascii) {
    std::string pos;
    std::vector<std::string> negs;
    if (icase && uni && std::any_of(n.set.begin(), n.set.end(), covers_i)) pos += "iI\\x{130}\\x{131}";
    for (const SetItem& it : n.set) {
      switch (it.kind) {
        case SetItem::Lit:
          if (!is_surrogate(it.lo)) put_literal(pos, it.lo);
          if (fold_ascii) put_ascii_other_case(pos, it.lo, it.lo);
          break;
        case SetItem::Range: {
          char32_t lo = it.lo, hi = it.hi;
          // Moves an end that falls among the surrogates out of their block, towards the inside of
          // the range: D000-DA00 becomes D000-D7FF. A range of surrogates alone turns into
          // E000-D7FF, which is empty and is skipped.
          if (is_surrogate(lo)) lo = 0xE000;
          if (is_surrogate(hi)) hi = 0xD7FF;
          if (fold_ascii) put_ascii_other_case(pos, it.lo, it.hi);
          if (lo > hi) break;
          put_literal(pos, lo);
          pos += '-';
          put_literal(pos, hi);
          break;
        }
        case SetItem::Category: {
          auto ct = cat_text(it.cat, uni);
          if (ct.negated) {
            negs.push_back(ct.text);
          } else {
            pos += ct.text;
          }
          break;
        }
      }
    }
    if (negs.empty()) {
      if (pos.empty()) {
        // Empty brackets would not mean an empty set to the engine. An empty set matches nothing,
        // and its complement takes any character, newline included.
        out += n.negate ? "(?s:.)" : "(?!)";
      } else {
        out += n.negate ? "[^" : "[";
        out += pos;
        out += ']';
      }
      return;
    }
    out += "(?:";
    if (!n.negate) {
      // A member that is itself a complement: any of the members may match.
      bool first = true;
      if (!pos.empty()) {
        out += "[" + pos + "]";
        first = false;
      }
      for (auto& ng : negs) {
        if (!first) out += '|';
        out += "[^" + ng + "]";
        first = false;
      }
    } else {
      // The complement of a union is the intersection of the complements.
      if (!pos.empty()) out += "(?![" + pos + "])";
      for (std::size_t i = 0; i + 1 < negs.size(); ++i) out += "(?=[" + negs[i] + "])";
      out += "[" + negs.back() + "]";
    }
    out += ')';
  }

  // Spells out \b or \B by looking at both sides, for a scope whose idea of a word character is
  // not the engine's. A boundary has a word character on exactly one side; \B has one on both or
  // on neither. At the ends of the text the missing side counts as no word character.
  void boundary(bool uni, bool positive) {
    const char* w = uni ? kUniWord : kAsciiWord;
    std::string W = std::string("[") + w + "]";
    if (positive) {
      out += "(?:(?<=" + W + ")(?!" + W + ")|(?<!" + W + ")(?=" + W + "))";
    } else {
      out += "(?:(?<=" + W + ")(?=" + W + ")|(?<!" + W + ")(?!" + W + "))";
    }
  }

  void node(const Node& n, bool uni, bool icase) {
    switch (n.op) {
      case Op::Literal: {
        char32_t c = n.cp;
        if (is_surrogate(c)) {
          out += "(?!)";
        } else if (icase && uni && (c == 'i' || c == 'I' || c == 0x130 || c == 0x131)) {
          // Python equates the dotted and dotless i forms with i when ignoring case.
          out += "[iI\\x{130}\\x{131}]";
        } else if (icase && !uni && (c >= 0x80 || c == 'k' || c == 'K' || c == 's' || c == 'S')) {
          // ASCII matching folds ASCII letters only (not the Kelvin sign or long s).
          out += "(?-i:";
          if (c < 0x80) {
            out += '[';
            out += static_cast<char>(c | 0x20);
            out += static_cast<char>(c & ~0x20);
            out += ']';
          } else {
            put_literal(out, c);
          }
          out += ')';
        } else {
          put_literal(out, c);
        }
        break;
      }
      case Op::Any:
        out += '.';
        break;
      case Op::In:
        set(n, uni, icase);
        break;
      case Op::At:
        switch (n.at) {
          case AtCode::Beginning: out += '^'; break;
          case AtCode::End: out += '$'; break;
          case AtCode::BeginString: out += "\\A"; break;
          // Python's \Z is the very end. The engine's \Z would accept a place before a final
          // newline too, so \z is written.
          case AtCode::EndString: out += "\\z"; break;
          case AtCode::Boundary:
            if (uni == global_unicode_) {
              out += "\\b";
            } else {
              boundary(uni, true);
            }
            break;
          case AtCode::NonBoundary:
            // Python's \B never matches in an empty text.
            out += "(?!\\A\\z)";
            if (uni == global_unicode_) {
              out += "\\B";
            } else {
              boundary(uni, false);
            }
            break;
        }
        break;
      case Op::Branch:
        out += "(?:";
        for (std::size_t i = 0; i < n.alts.size(); ++i) {
          if (i) out += '|';
          seq(n.alts[i], uni, icase);
        }
        out += ')';
        break;
      case Op::Group: {
        // The letters a and u are not passed on to the engine; they change uni for the contents,
        // and the contents are written to suit. i, m and s are written, and i is also tracked here
        // because sets and literals depend on it.
        bool u2 = (n.add & F_A) ? false : (n.add & F_U) ? true : uni;
        bool i2 = (n.add & F_I) ? true : (n.del & F_I) ? false : icase;
        if (n.group) {
          out += '(';
        } else {
          std::string on, off;
          for (auto [bit, ch] : {std::pair{F_I, 'i'}, {F_M, 'm'}, {F_S, 's'}}) {
            if (n.add & bit) on += ch;
            if (n.del & bit) off += ch;
          }
          out += "(?" + on + (off.empty() ? "" : "-" + off) + ":";
        }
        seq(n.body, u2, i2);
        // The engine reports the last mark passed on the matching path: the
        // group that closed last, which is what lastindex names.
        if (n.group && marks_) out += "(*MARK:" + std::to_string(n.group) + ")";
        out += ')';
        break;
      }
      case Op::Atomic:
        out += "(?>";
        seq(n.body, uni, icase);
        out += ')';
        break;
      case Op::Repeat: {
        // A quantifier binds to one element, so several nodes need parentheses. So does an inner
        // Repeat: (?:a+)+ without them would read as a++, a possessive repeat.
        bool single = n.body.size() == 1 && n.body[0].op != Op::At && n.body[0].op != Op::Repeat;
        // A possessive repeat is written as an atomic group around the greedy
        // one: the same meaning, and the JIT's possessive form can leave stale
        // captures behind.
        if (n.greed == 2) out += "(?>";
        if (!single) out += "(?:";
        seq(n.body, uni, icase);
        if (!single) out += ')';
        if (n.max == kMaxRepeat) {
          out += n.min == 0 ? "*" : n.min == 1 ? "+" : "{" + std::to_string(n.min) + ",}";
        } else if (n.min == 0 && n.max == 1) {
          out += '?';
        } else if (n.min == n.max) {
          out += "{" + std::to_string(n.min) + "}";
        } else {
          out += "{" + std::to_string(n.min) + "," + std::to_string(n.max) + "}";
        }
        if (n.greed == 1) out += '?';
        if (n.greed == 2) out += ')';
        break;
      }
      case Op::GroupRef:
        // The braces end the number, so a digit that follows in the pattern is not drawn into it.
        out += "\\g{" + std::to_string(n.group) + "}";
        break;
      case Op::GroupRefExists:
        out += "(?(" + std::to_string(n.group) + ")";
        seq(n.body, uni, icase);
        if (n.has_no) {
          out += '|';
          seq(n.alts[0], uni, icase);
        }
        out += ')';
        break;
      case Op::Assert:
        out += n.behind ? (n.negate ? "(?<!" : "(?<=") : (n.negate ? "(?!" : "(?=");
        seq(n.body, uni, icase);
        out += ')';
        break;
    }
  }

  bool global_unicode_;
  bool marks_;
};

// ---------------------------------------------------------------------------
// Replacement templates

struct TemplatePiece {
  std::string literal;
  int group = -1;  // >= 0: a group reference
};
using Template = std::vector<TemplatePiece>;

}  // namespace

namespace regex_detail {

// One translated pattern with up to three engine programs: 0 searches, 1 is anchored at the start,
// 2 at both ends. The Regex constructor builds program 0, and the others are built on first use.
// Copying is off because the destructor frees the programs.
struct Compiled {
  std::string pattern;
  unsigned flags = 0;
  int groups = 0;
  std::vector<std::pair<std::string, int>> names;
  std::string translated;
  std::uint32_t options = 0;
  pcre2_code* code[3] = {nullptr, nullptr, nullptr};
  mutable std::once_flag once[3];
  // Kept because call_once() runs the builder a single time; later calls find the message here.
  mutable std::string lazy_error[3];

  Compiled() = default;
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
  ~Compiled() {
    for (auto* c : code)
      if (c) pcre2_code_free(c);
  }

  static std::uint32_t mode_options(int mode) {
    // A full match must be anchored inside the engine: a|ab on ab first finds a, and the end
    // anchor makes it go on to ab, where a length check afterwards would give up.
    return mode == 0 ? 0 : mode == 1 ? PCRE2_ANCHORED : PCRE2_ANCHORED | PCRE2_ENDANCHORED;
  }

  // Compiles one variant; on failure returns the engine's message and offset.
  std::optional<std::pair<std::string, std::size_t>> build(int mode) {
    pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
    // Python counts the line feed alone as a line end; the library's built-in default can be
    // another.
    pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
    int err = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                                  options | mode_options(mode), &err, &offset, ctx);
    pcre2_compile_context_free(ctx);
    if (!c) {
      PCRE2_UCHAR buf[256];
      pcre2_get_error_message(err, buf, sizeof buf);
      return std::make_pair(std::string(reinterpret_cast<char*>(buf)), static_cast<std::size_t>(offset));
    }
    pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);  // without JIT support the interpreter runs instead
    code[mode] = c;
    return std::nullopt;
  }

  const pcre2_code* get(int mode) const {
    if (mode == 0) return code[0];
    // call_once() lets one thread build while others wait. The error is stored and thrown outside
    // it, since an exception leaving call_once() would make the next call build again.
    std::call_once(once[mode], [&] {
      auto self = const_cast<Compiled*>(this);
      if (auto e = self->build(mode)) lazy_error[mode] = e->first;
    });
    if (!code[mode]) throw RegexError(lazy_error[mode], pattern, std::nullopt);
    return code[mode];
  }
};

}  // namespace regex_detail

using regex_detail::Compiled;

namespace {

// Splits a replacement into literal text and group references. Group numbers are checked against c
// here, so expansion can use them as indexes without a further test.
Template parse_template(std::string_view templ, const Compiled& c) {
  std::string original(templ);
  Source s(decode(templ), original);
  Template out;
  std::string literal;
  auto add_group = [&](long long index, std::size_t offset) {
    if (index > c.groups) s.fail("invalid group reference " + std::to_string(index), offset);
    if (!literal.empty()) out.push_back({std::move(literal), -1});
    literal.clear();
    out.push_back({"", static_cast<int>(index)});
  };
  while (true) {
    auto t = s.get();
    if (!t) break;
    if (!t->esc) {
      base::utf8::append(literal, t->c);
      continue;
    }
    char32_t ch = t->c;
    if (ch == 'g') {
      if (!s.match('<')) s.fail("missing <");
      std::u32string name = s.getuntil('>', "group name");
      long long index = 0;
      if (is_identifier(name)) {
        bool found = false;
        std::string n = to_utf8(name);
        for (auto& [gn, gi] : c.names)
          if (gn == n) {
            index = gi;
            found = true;
          }
        if (!found) throw RegexError("unknown group name " + py_repr(name), original, std::nullopt);
      } else {
        bool digits = std::all_of(name.begin(), name.end(), is_ascii_digit);
        if (!digits) s.fail("bad character in group name " + py_repr(name), name.size() + 1);
        std::string d = to_utf8(name);
        index = d.size() > 12 ? (1ll << 40) : std::stoll(d);
        if (index >= 1073741823) s.fail("invalid group reference " + d, name.size() + 1);
      }
      add_group(index, name.size() + 1);
    } else if (ch == '0') {
      std::u32string digits = U"0" + s.getwhile(2, is_oct_digit);
      base::utf8::append(literal, std::stoul(to_utf8(digits), nullptr, 8) & 0xFF);
    } else if (is_ascii_digit(ch)) {
      std::u32string digits(1, ch);
      bool octal = false;
      // Two digits are read as one group number, so \10 is group 10 and not group 1 with a 0
      // behind it; \g<1>0 writes the latter. Three octal digits give a character.
      if (s.next_in(is_ascii_digit)) {
        digits += s.get()->c;
        if (is_oct_digit(ch) && is_oct_digit(digits[1]) && s.next_in(is_oct_digit)) {
          digits += s.get()->c;
          octal = true;
          unsigned v = std::stoul(to_utf8(digits), nullptr, 8);
          if (v > 0377)
            s.fail("octal escape value " + esc_text(digits[0], digits.substr(1)) + " outside of range 0-0o377",
                   digits.size() + 1);
          base::utf8::append(literal, v);
        }
      }
      if (!octal) add_group(std::stoll(to_utf8(digits)), digits.size());
    } else if (auto e = simple_escape(ch)) {
      base::utf8::append(literal, *e);
    } else {
      if (is_ascii_letter(ch)) s.fail("bad escape " + esc_text(*t), 2);
      literal += '\\';
      base::utf8::append(literal, ch);
    }
  }
  if (!literal.empty()) out.push_back({std::move(literal), -1});
  return out;
}

std::string expand_template(const Template& t, const Match& m) {
  std::string out;
  for (auto& piece : t) {
    if (piece.group < 0) {
      out += piece.literal;
    } else {
      out += m.group(piece.group);
    }
  }
  return out;
}

// Match data reused by the calls of one thread.
struct MatchData {
  pcre2_match_data* md = nullptr;
  std::uint32_t pairs = 0;
  ~MatchData() {
    if (md) pcre2_match_data_free(md);
  }
  pcre2_match_data* get(std::uint32_t want) {
    if (!md || pairs < want) {
      if (md) pcre2_match_data_free(md);
      pairs = std::max<std::uint32_t>(want, 16);
      md = pcre2_match_data_create(pairs, nullptr);
    }
    return md;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Match

Match::Match(std::shared_ptr<const Compiled> pattern, std::string_view subject, std::vector<std::size_t> offsets,
             std::size_t anchor_byte, long anchor_cp, int lastindex)
    : pattern_(std::move(pattern)),
      subject_(subject),
      offsets_(std::move(offsets)),
      anchor_byte_(anchor_byte),
      anchor_cp_(anchor_cp),
      lastindex_(lastindex) {}

int Match::group_count() const { return pattern_->groups; }

void Match::check(int group) const {
  if (group < 0 || group > pattern_->groups) throw std::out_of_range("no such group");
}

int Match::index_of(std::string_view name) const {
  for (auto& [n, g] : pattern_->names)
    if (n == name) return g;
  throw std::out_of_range("no such group");
}

bool Match::matched(int group) const {
  check(group);
  return offsets_[2 * group] != npos;
}
bool Match::matched(std::string_view name) const { return matched(index_of(name)); }

// Gives an empty view both for an unmatched group and for one that matched empty text; group_if()
// tells them apart.
std::string_view Match::group(int group) const {
  auto g = group_if(group);
  return g ? *g : std::string_view{};
}
std::string_view Match::group(std::string_view name) const { return group(index_of(name)); }

std::optional<std::string_view> Match::group_if(int group) const {
  check(group);
  std::size_t b = offsets_[2 * group], e = offsets_[2 * group + 1];
  if (b == npos) return std::nullopt;
  // A view into the subject, not a copy: the searched text must outlive the Match and what it
  // returns.
  return subject_.substr(b, e - b);
}
std::optional<std::string_view> Match::group_if(std::string_view name) const { return group_if(index_of(name)); }

std::vector<std::optional<std::string_view>> Match::groups() const {
  std::vector<std::optional<std::string_view>> out;
  for (int i = 1; i <= pattern_->groups; ++i) out.push_back(group_if(i));
  return out;
}

std::vector<std::pair<std::string, std::optional<std::string_view>>> Match::groupdict() const {
  std::vector<std::pair<std::string, std::optional<std::string_view>>> out;
  for (auto& [n, g] : pattern_->names) out.emplace_back(n, group_if(g));
  return out;
}

// Counts from the anchor, a byte position whose code-point number is known, so the text before the
// match is not counted again. A group inside a look-behind can start before the anchor, and then
// the count runs from the beginning. In é=x with the anchor at byte 2, code point 1, byte 3 gives
// 1 + 1 = 2.
long Match::to_cp(std::size_t byte) const {
  if (byte >= anchor_byte_) return anchor_cp_ + count_cp(subject_.substr(anchor_byte_, byte - anchor_byte_));
  return count_cp(subject_.substr(0, byte));
}

long Match::start(int group) const {
  check(group);
  std::size_t b = offsets_[2 * group];
  return b == npos ? -1 : to_cp(b);
}
long Match::end(int group) const {
  check(group);
  std::size_t e = offsets_[2 * group + 1];
  return e == npos ? -1 : to_cp(e);
}
long Match::start(std::string_view name) const { return start(index_of(name)); }
long Match::end(std::string_view name) const { return end(index_of(name)); }

std::size_t Match::byte_start(int group) const {
  check(group);
  return offsets_[2 * group];
}
std::size_t Match::byte_end(int group) const {
  check(group);
  return offsets_[2 * group + 1];
}

// With one group no marks are written, so the offsets decide; with more, lastindex_ holds the
// number from the engine's last mark and 0 stands for none.
std::optional<int> Match::lastindex() const {
  if (lastindex_ > 0) return lastindex_;
  if (pattern_->groups == 1 && offsets_[2] != npos) return 1;
  return std::nullopt;
}

std::optional<std::string> Match::lastgroup() const {
  auto li = lastindex();
  if (!li) return std::nullopt;
  for (auto& [n, g] : pattern_->names)
    if (g == *li) return n;
  return std::nullopt;
}

std::string Match::expand(std::string_view templ) const { return expand_template(parse_template(templ, *pattern_), *this); }

// ---------------------------------------------------------------------------
// Regex

Regex::Regex(std::string_view pattern, unsigned flags) {
  auto c = std::make_shared<Compiled>();
  // Set before parsing: the parser keeps references to this string, and the shared object keeps
  // its address.
  c->pattern = std::string(pattern);
  if (flags & ~(F_I | F_M | F_S | F_U | F_X | F_A | F_T))
    throw RegexError("unsupported flags", c->pattern, std::nullopt);
  Parser parser(c->pattern, flags);
  Seq tree = parser.parse();
  ParseState& st = parser.state();
  // Read after parse(), because inline global flags have been added by then.
  c->flags = st.flags;
  c->groups = st.groups() - 1;
  c->names = st.names;
  bool unicode = !(st.flags & F_A);
  Emitter em(unicode, c->groups >= 2);
  em.seq(tree, unicode, (st.flags & F_I) != 0);
  c->translated = std::move(em.out);
  // Subjects with invalid UTF-8 are searched instead of refused. ALT_CIRCUMFLEX lets ^ in
  // multiline mode match after a newline that ends the text, as Python does, and NEVER_BACKSLASH_C
  // bars \C, which could split a character.
  c->options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_CIRCUMFLEX | PCRE2_NEVER_BACKSLASH_C;
  if (unicode) c->options |= PCRE2_UCP;
  if (st.flags & F_I) c->options |= PCRE2_CASELESS;
  if (st.flags & F_M) c->options |= PCRE2_MULTILINE;
  if (st.flags & F_S) c->options |= PCRE2_DOTALL;
  // Built at once so that a pattern the engine rejects fails here and not at the first search. The
  // engine's offset is dropped, as it counts in the translated text.
  if (auto e = c->build(0)) throw RegexError(e->first, c->pattern, std::nullopt);
  impl_ = std::move(c);
}

const std::string& Regex::pattern() const { return impl_->pattern; }
// Python reports the Unicode flag for each text pattern that is not ASCII, whether or not it was
// given.
unsigned Regex::flags() const { return impl_->flags | (impl_->flags & F_A ? 0 : F_U); }
int Regex::group_count() const { return impl_->groups; }
const std::vector<std::pair<std::string, int>>& Regex::groupindex() const { return impl_->names; }

// The one place that runs the engine. It gets the whole subject and a start offset, not the tail
// of the text, so look-behinds, ^ and \b still see what precedes start. On success offsets has two
// entries per group, npos for an unmatched one, and lastindex is 0 when no mark was passed.
bool Regex::raw(int mode, std::string_view s, std::size_t start, bool not_empty_at_start,
                std::vector<std::size_t>& offsets, int& lastindex) const {
  if (start > s.size()) return false;
  // Shared by all Regex objects on the thread. The results are copied into offsets before
  // returning, so a callback that starts another match does not disturb the current one.
  thread_local MatchData data;
  const pcre2_code* code = impl_->get(mode);
  std::uint32_t pairs = static_cast<std::uint32_t>(impl_->groups) + 1;
  pcre2_match_data* md = data.get(pairs);
  std::uint32_t opts = not_empty_at_start ? PCRE2_NOTEMPTY_ATSTART : 0;
  // An empty view may hold a null pointer, so an empty literal is passed instead.
  auto subject = reinterpret_cast<PCRE2_SPTR>(s.data() ? s.data() : "");
  int rc = pcre2_match(code, subject, s.size(), start, opts, md, nullptr);
  // The JIT code has run out of its own stack; the interpreter does not use that stack, so the
  // same match gets a second try there.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) rc = pcre2_match(code, subject, s.size(), start, opts | PCRE2_NO_JIT, md, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(rc, buf, sizeof buf);
    throw std::runtime_error(std::string("regular expression match failed: ") + reinterpret_cast<char*>(buf));
  }
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  offsets.assign(2 * pairs, npos);
  // rc is one more than the highest group that matched, and groups beyond it keep npos. The count
  // is limited to pairs because the reused block can be larger than this pattern needs.
  std::uint32_t have = std::min<std::uint32_t>({pairs, pcre2_get_ovector_count(md), static_cast<std::uint32_t>(rc)});
  for (std::uint32_t i = 0; i < have; ++i) {
    if (ov[2 * i] == PCRE2_UNSET) continue;
    offsets[2 * i] = ov[2 * i];
    offsets[2 * i + 1] = ov[2 * i + 1];
  }
  lastindex = 0;
  if (PCRE2_SPTR mark = pcre2_get_mark(md)) lastindex = std::atoi(reinterpret_cast<const char*>(mark));
  return true;
}

std::optional<Match> Regex::run(int mode, std::string_view s) const {
  std::vector<std::size_t> offsets;
  int lastindex = 0;
  if (!raw(mode, s, 0, false, offsets, lastindex)) return std::nullopt;
  // Read before the vector is moved into the Match. The anchor is the start of the match.
  std::size_t b = offsets[0];
  return Match(impl_, s, std::move(offsets), b, count_cp(s.substr(0, b)), lastindex);
}

std::optional<Match> Regex::search(std::string_view s) const { return run(0, s); }
std::optional<Match> Regex::match(std::string_view s) const { return run(1, s); }
std::optional<Match> Regex::fullmatch(std::string_view s) const { return run(2, s); }

// The successive matches as Python finds them: after an empty match the next
// one may not be empty at the same place, but may start there. fn gets the
// offsets (two per group, npos when unset) and the last closed group.
template <class Fn>
void Regex::scan_raw(std::string_view s, int limit, Fn&& fn) const {
  if (limit < 0) return;
  std::vector<std::size_t> offsets;
  int lastindex = 0;
  std::size_t pos = 0;
  bool must_advance = false;
  for (int n = 0; limit == 0 || n < limit; ++n) {
    if (!raw(0, s, pos, must_advance, offsets, lastindex)) break;
    std::size_t b = offsets[0], e = offsets[1];
    if (!fn(offsets, lastindex)) break;
    // Take a* on ba: an empty match at 0, then from 0 again with empty matches barred there, which
    // finds a at 1 to 2, then an empty match at 2, and there the next try fails.
    must_advance = b == e;
    pos = e;
  }
}

// scan_raw with Match objects; code-point positions are counted on from the
// previous match, so a whole scan stays linear.
template <class Fn>
void Regex::scan(std::string_view s, int limit, Fn&& fn) const {
  std::size_t anchor_byte = 0;
  long anchor_cp = 0;
  scan_raw(s, limit, [&](const std::vector<std::size_t>& offsets, int lastindex) {
    std::size_t b = offsets[0];
    // Adds the stretch between the last two match starts, so no part of the text is counted twice.
    anchor_cp += count_cp(s.substr(anchor_byte, b - anchor_byte));
    anchor_byte = b;
    return fn(Match(impl_, s, offsets, anchor_byte, anchor_cp, lastindex));
  });
}

void Regex::for_each(std::string_view s, const std::function<bool(const Match&)>& fn) const {
  scan(s, 0, [&](const Match& m) { return fn(m); });
}

std::vector<Match> Regex::finditer(std::string_view s) const {
  std::vector<Match> out;
  scan(s, 0, [&](const Match& m) {
    out.push_back(m);
    return true;
  });
  return out;
}

// Each item holds the whole match when there are no groups, otherwise one entry per group. An
// unmatched group becomes an empty string, so it looks like one that matched empty text.
std::vector<std::vector<std::string>> Regex::findall(std::string_view s) const {
  std::vector<std::vector<std::string>> out;
  int groups = impl_->groups;
  auto text = [&](const std::vector<std::size_t>& o, int g) {
    return o[2 * g] == npos ? std::string() : std::string(s.substr(o[2 * g], o[2 * g + 1] - o[2 * g]));
  };
  scan_raw(s, 0, [&](const std::vector<std::size_t>& o, int) {
    std::vector<std::string> item;
    if (groups == 0) {
      item.push_back(text(o, 0));
    } else {
      for (int g = 1; g <= groups; ++g) item.push_back(text(o, g));
    }
    out.push_back(std::move(item));
    return true;
  });
  return out;
}

std::vector<std::string> Regex::findall_strings(std::string_view s) const {
  // With at most one group every item from findall() has exactly one string, which makes item[0]
  // valid.
  if (impl_->groups > 1) throw std::logic_error("findall_strings: the pattern has more than one group");
  std::vector<std::string> out;
  for (auto& item : findall(s)) out.push_back(std::move(item[0]));
  return out;
}

// Copies the text between matches and puts the callback's result in place of each match. last is
// the byte behind the previous match. A count of 0 replaces all, a negative one none.
std::pair<std::string, int> Regex::subn(const Replacer& repl, std::string_view s, int count) const {
  std::string out;
  std::size_t last = 0;
  int n = 0;
  scan(s, count, [&](const Match& m) {
    out.append(s.substr(last, m.byte_start() - last));
    out += repl(m);
    last = m.byte_end();
    ++n;
    return true;
  });
  out.append(s.substr(last));
  return {std::move(out), n};
}

std::string Regex::sub(const Replacer& repl, std::string_view s, int count) const {
  return subn(repl, s, count).first;
}

std::pair<std::string, int> Regex::subn(std::string_view repl, std::string_view s, int count) const {
  // The template is checked even when nothing matches, as Python does.
  Template t = parse_template(repl, *impl_);
  std::string out;
  std::size_t last = 0;
  int n = 0;
  scan_raw(s, count, [&](const std::vector<std::size_t>& o, int) {
    out.append(s.substr(last, o[0] - last));
    for (auto& piece : t) {
      if (piece.group < 0) {
        out += piece.literal;
      } else if (o[2 * piece.group] != npos) {
        out.append(s.substr(o[2 * piece.group], o[2 * piece.group + 1] - o[2 * piece.group]));
      }
    }
    last = o[1];
    ++n;
    return true;
  });
  out.append(s.substr(last));
  return {std::move(out), n};
}

std::string Regex::sub(std::string_view repl, std::string_view s, int count) const {
  return subn(repl, s, count).first;
}

// The captured groups go between the pieces, as in Python: (,) on a,b gives a, the comma and b. An
// unmatched group gives nullopt, not an empty string. The result has at least one entry, the whole
// text when nothing matched.
std::vector<std::optional<std::string>> Regex::split(std::string_view s, int maxsplit) const {
  std::vector<std::optional<std::string>> out;
  std::size_t last = 0;
  scan_raw(s, maxsplit, [&](const std::vector<std::size_t>& o, int) {
    out.emplace_back(std::string(s.substr(last, o[0] - last)));
    for (int g = 1; g <= impl_->groups; ++g) {
      if (o[2 * g] == npos) {
        out.emplace_back(std::nullopt);
      } else {
        out.emplace_back(std::string(s.substr(o[2 * g], o[2 * g + 1] - o[2 * g])));
      }
    }
    last = o[1];
    return true;
  });
  out.emplace_back(std::string(s.substr(last)));
  return out;
}

// Space, # and line breaks are on the list so that the result can also be used in a verbose
// pattern. The special characters are all ASCII, so the bytes of longer characters pass unchanged.
std::string Regex::escape(std::string_view s) {
  static constexpr std::string_view special = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(s.size() * 2);
  for (char ch : s) {
    if (special.find(ch) != special.npos) out += '\\';
    out += ch;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Cache

std::shared_ptr<const Regex> cached_regex(std::string_view pattern, unsigned flags) {
  static constexpr std::size_t kMaxEntries = 512;
  static std::mutex mu;
  static std::unordered_map<std::string, std::shared_ptr<const Regex>> cache;
  static std::deque<std::string> order;
  // The digits before the first colon are the flags, so two different pairs of flags and pattern
  // cannot share a key.
  std::string key = std::to_string(flags) + ':';
  key.append(pattern);
  {
    std::lock_guard lock(mu);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  // Compile outside the lock: a slow pattern must not hold up other threads.
  auto compiled = std::make_shared<const Regex>(pattern, flags);
  std::lock_guard lock(mu);
  // Another thread may have stored the same pattern meanwhile. emplace() then keeps the earlier
  // object, which is returned, and order does not get the key twice.
  auto [it, inserted] = cache.emplace(key, compiled);
  if (inserted) {
    order.push_back(key);
    if (order.size() > kMaxEntries) {
      // The oldest entry goes, however often it was used. Callers that still hold the evicted
      // Regex keep it alive through their pointer. The iterator to the new entry stays valid,
      // because the new key is the last in order and not the first.
      cache.erase(order.front());
      order.pop_front();
    }
  }
  return it->second;
}

}  // namespace base
