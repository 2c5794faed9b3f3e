// json.loads: the grammar Python's decoder accepts (NaN and the infinities
// included), lone surrogate escapes kept, Python's error messages.

#include "base/utf8.hpp"
#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace base::pytext {

namespace {

// Both array() and object() test their depth against this before reading a member, so the
// recursion through value() cannot go deeper. The outermost container has depth 0, so 10000 nested
// brackets are read and the next one fails.
constexpr int kMaxDepth = 10000;

// Bytes that end a plain run inside a string literal: the quote, the
// backslash, control characters and every non-ASCII byte (checked below).
struct StringStops {
  bool stop[256]{};
  constexpr StringStops() {
    for (int c = 0; c < 256; ++c) stop[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
  }
};

// Length of the generalised UTF-8 sequence at p (surrogates allowed), or 0
// when the byte starts none.
std::size_t sequence_length(const unsigned char* p, std::size_t avail) {
  const unsigned char b0 = p[0];
  // A continuation byte must lie within avail, so a sequence cut off at the end of the text gives
  // 0. The tests on p[1] below rely on cont(1) having passed first, which keeps them from reading
  // beyond the end.
  auto cont = [&](std::size_t k) { return k < avail && (p[k] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  // After E0 a second byte below A0 would be an overlong form. Nothing excludes ED A0 80, so the
  // surrogate U+D800 counts as a sequence of 3.
  if (b0 >= 0xE0 && b0 <= 0xEF) return cont(1) && cont(2) && (b0 != 0xE0 || p[1] >= 0xA0) ? 3 : 0;
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    return cont(1) && cont(2) && cont(3) && (b0 != 0xF0 || p[1] >= 0x90) && (b0 != 0xF4 || p[1] <= 0x8F) ? 4 : 0;
  }
  return 0;
}
constexpr StringStops kStops;

inline bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A recursive descent over s_ with one cursor, pos_. value() and the four methods it hands over to
// start at the first character of their item and leave pos_ just behind the last. Failure leaves
// by exception, so no caller tests for errors.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Json document() {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
    skip_space();
    Json v = value(0);
    skip_space();
    // Catches whatever a value left unread: 012 reads as 0 and then fails here at char 1.
    if (pos_ != s_.size()) fail("Extra data", pos_);
    return v;
  }

 private:
  [[noreturn]] void fail(const char* what, std::size_t at) const {
    // Python counts lines from 1, columns from 1 and the position in code
    // points from 0.
    std::size_t line = 1, chars = 0, col_chars = 0;
    for (std::size_t k = 0; k < at && k < s_.size(); ++k) {
      const unsigned char c = static_cast<unsigned char>(s_[k]);
      if ((c & 0xC0) == 0x80) continue;
      ++chars;
      ++col_chars;
      if (c == '\n') {
        ++line;
        col_chars = 0;
      }
    }
    throw std::invalid_argument(std::string(what) + ": line " + std::to_string(line) + " column " +
                                std::to_string(col_chars + 1) + " (char " + std::to_string(chars) + ")");
  }

  void skip_space() {
    while (pos_ < s_.size() && json_space(s_[pos_])) ++pos_;
  }

  // compare() clamps to the end of the text, so a word cut short is simply unequal. It is a prefix
  // test: nullx matches null and the x is left for the caller to reject.
  bool match(std::string_view word) const { return s_.compare(pos_, word.size(), word) == 0; }

  Json value(int depth) {
    if (pos_ >= s_.size()) fail("Expecting value", pos_);
    switch (s_[pos_]) {
      case '"': {
        Json v(Json::value_t::string);
        string_into(*v.get_ptr<Json::string_t*>());
        return v;
      }
      case '{': return object(depth);
      case '[': return array(depth);
      case 'n':
        if (match("null")) { pos_ += 4; return Json(nullptr); }
        break;
      case 't':
        if (match("true")) { pos_ += 4; return Json(true); }
        break;
      case 'f':
        if (match("false")) { pos_ += 5; return Json(false); }
        break;
      case 'N':
        if (match("NaN")) { pos_ += 3; return Json(std::numeric_limits<double>::quiet_NaN()); }
        break;
      case 'I':
        if (match("Infinity")) { pos_ += 8; return Json(std::numeric_limits<double>::infinity()); }
        break;
      case '-':
        if (match("-Infinity")) { pos_ += 9; return Json(-std::numeric_limits<double>::infinity()); }
        return number();
      default:
        if (digit(s_[pos_])) return number();
        break;
    }
    fail("Expecting value", pos_);
  }

  // Finds the extent of the number first and converts it afterwards. A point or an exponent joins
  // in only when a digit follows, so 1.x and 1e+ both read as the integer 1 and leave the rest for
  // the caller.
  Json number() {
    const std::size_t start = pos_;
    std::size_t k = pos_;
    const bool negative = s_[k] == '-';
    if (negative) ++k;
    if (k >= s_.size() || !digit(s_[k])) fail("Expecting value", start);
    if (s_[k] == '0') {
      ++k;
    } else {
      while (k < s_.size() && digit(s_[k])) ++k;
    }
    bool is_float = false;
    if (k + 1 < s_.size() && s_[k] == '.' && digit(s_[k + 1])) {
      is_float = true;
      k += 2;
      while (k < s_.size() && digit(s_[k])) ++k;
    }
    if (k < s_.size() && (s_[k] == 'e' || s_[k] == 'E')) {
      std::size_t e = k + 1;
      if (e < s_.size() && (s_[e] == '+' || s_[e] == '-')) ++e;
      if (e < s_.size() && digit(s_[e])) {
        is_float = true;
        k = e;
        while (k < s_.size() && digit(s_[k])) ++k;
      }
    }
    pos_ = k;
    const char* first = s_.data() + start;
    const char* last = s_.data() + k;
    if (!is_float) {
      // The sign picks the type: negative integers become int64, others uint64, up to
      // 18446744073709551615. One more than that fails from_chars with a range error and falls
      // through to the double below.
      if (negative) {
        std::int64_t i = 0;
        auto r = std::from_chars(first, last, i);
        if (r.ec == std::errc() && r.ptr == last) return Json(i);
      } else {
        std::uint64_t u = 0;
        auto r = std::from_chars(first, last, u);
        if (r.ec == std::errc() && r.ptr == last) return Json(u);
      }
      // Beyond 64 bits: the nearest double (see the header).
    }
    double d = 0;
    auto r = std::from_chars(first, last, d);
    // from_chars leaves d as it was when the value is out of range, so without this step 1e400
    // would come out as 0.
    if (r.ec == std::errc::result_out_of_range) {
      // Infinity or zero, as Python's float() gives; the rare slow path.
      d = parse_float(std::string_view(first, std::size_t(last - first))).value_or(0.0);
    }
    return Json(d);
  }

  // Reads the literal at pos_ (which is '"') and appends its text to out.
  void string_into(std::string& out) {
    const std::size_t begin = pos_;
    ++pos_;
    const auto* p = reinterpret_cast<const unsigned char*>(s_.data());
    const std::size_t n = s_.size();
    for (;;) {
      std::size_t run = pos_;
      while (run < n && !kStops.stop[p[run]]) ++run;
      out.append(s_.data() + pos_, run - pos_);
      pos_ = run;
      if (pos_ >= n) fail("Unterminated string starting at", begin);
      const char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return;
      }
      if (static_cast<unsigned char>(c) >= 0x80) {
        // Well-formed text is copied; an undecodable byte becomes the
        // surrogate it stands for, the one byte form of that Python str.
        const std::size_t len = sequence_length(p + pos_, n - pos_);
        if (len == 0) {
          // The byte FF, for example, becomes U+DCFF. Advancing by one byte lets the following
          // bytes be judged afresh.
          base::utf8::append(out, 0xDC00 + static_cast<unsigned char>(c));
          ++pos_;
        } else {
          out.append(s_.data() + pos_, len);
          pos_ += len;
        }
        continue;
      }
      if (c != '\\') fail("Invalid control character at", pos_);
      if (pos_ + 1 >= n) fail("Unterminated string starting at", begin);
      const char e = s_[pos_ + 1];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          char32_t cp = hex4(pos_ + 2, pos_);
          pos_ += 6;
          // A high surrogate joins an escaped low one directly behind it: D83D and DE00 give 10000
          // + F400 + 200 = 1F600 in hex. When the second escape is no low surrogate, pos_ stays in
          // front of it, so the loop reads it again as a character of its own.
          if (cp >= 0xD800 && cp <= 0xDBFF && pos_ + 1 < n && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
            const char32_t low = hex4(pos_ + 2, pos_);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              pos_ += 6;
            }
          }
          base::utf8::append(out, cp);
          // pos_ is already past the escape, so the common step of 2 below must be skipped.
          continue;
        }
        default: fail("Invalid \\escape", pos_);
      }
      pos_ += 2;
    }
  }

  // The four hex digits at k; `escape` is where the backslash sits.
  char32_t hex4(std::size_t k, std::size_t escape) const {
    if (k + 4 > s_.size()) fail("Invalid \\uXXXX escape", escape + 1);
    char32_t v = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const int h = hex_value(s_[k + j]);
      if (h < 0) fail("Invalid \\uXXXX escape", escape + 1);
      v = (v << 4) | char32_t(h);
    }
    return v;
  }

  Json array(int depth) {
    if (depth >= kMaxDepth) fail("Nesting too deep", pos_);
    ++pos_;
    Json v(Json::value_t::array);
    auto& a = *v.get_ptr<Json::array_t*>();
    skip_space();
    // The empty array is settled here, since inside the loop a value must follow: [1,] fails at
    // the bracket with Expecting value.
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return v;
    }
    for (;;) {
      skip_space();
      a.push_back(value(depth + 1));
      skip_space();
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return v;
      }
      if (pos_ >= s_.size() || s_[pos_] != ',') fail("Expecting ',' delimiter", pos_);
      ++pos_;
    }
  }

  // Members keep the order of their first appearance and a repeated key overwrites in place:
  // {"a":1,"b":2,"a":3} gives a = 3, then b = 2.
  Json object(int depth) {
    if (depth >= kMaxDepth) fail("Nesting too deep", pos_);
    ++pos_;
    Json v(Json::value_t::object);
    auto& obj = *v.get_ptr<Json::object_t*>();
    skip_space();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return v;
    }
    // Large objects index their keys so that a repeated key is found quickly.
    std::unordered_map<std::string, std::size_t> index;
    std::string key;
    for (;;) {
      skip_space();
      if (pos_ >= s_.size() || s_[pos_] != '"') fail("Expecting property name enclosed in double quotes", pos_);
      // string_into() appends, so the buffer reused for every key must be emptied first.
      key.clear();
      string_into(key);
      skip_space();
      if (pos_ >= s_.size() || s_[pos_] != ':') fail("Expecting ':' delimiter", pos_);
      ++pos_;
      skip_space();
      Json member = value(depth + 1);
      std::size_t found = obj.size();
      if (obj.size() <= 16) {
        for (std::size_t k = 0; k < obj.size(); ++k) {
          if ((obj.begin() + std::ptrdiff_t(k))->first == key) {
            found = k;
            break;
          }
        }
        // The new key will be the 17th member, so the 16 present ones enter the index now. From
        // here on the index holds each key of the object, which the branch for larger sizes relies
        // on.
        if (found == obj.size() && obj.size() == 16) {
          for (std::size_t k = 0; k < obj.size(); ++k) index.emplace((obj.begin() + std::ptrdiff_t(k))->first, k);
        }
      } else {
        auto it = index.find(key);
        if (it != index.end()) found = it->second;
      }
      if (found < obj.size()) {
        (obj.begin() + std::ptrdiff_t(found))->second = std::move(member);
      } else {
        // Must run before the append, while obj.size() is still the position the new member will
        // take.
        if (!index.empty()) index.emplace(key, obj.size());
        obj.emplace_back(key, std::move(member));
      }
      skip_space();
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return v;
      }
      if (pos_ >= s_.size() || s_[pos_] != ',') fail("Expecting ',' delimiter", pos_);
      ++pos_;
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

Json loads(std::string_view text) { return Parser(text).document(); }

}  // namespace base::pytext
