#pragma once
// UTF-8 text as Python sees a str: code points, lengths, slices and the
// Unicode properties and mappings of the str methods.
//
// Text is generalised UTF-8: a lone surrogate (which a Python str may hold)
// travels as its three-byte form ED A0..BF xx, so every Python string has one
// byte form. Bytes that form no code point are read as U+FFFD, one per
// maximal ill-formed subsequence, as Python's decode(errors="replace") does;
// the slicing functions count such a run as one code point and return its
// bytes unchanged.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace base::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// One code point read at a byte offset.
struct Decoded {
  char32_t cp = kReplacement;  // U+FFFD when !valid
  std::uint8_t len = 1;        // bytes consumed (the ill-formed run when !valid)
  bool valid = false;
};
// Reads the code point at byte offset i (i < s.size()). Surrogate forms are
// valid unless strict is set.
Decoded decode_at(std::string_view s, std::size_t i, bool strict = false);

// Iteration over the code points of a text: for (char32_t c : code_points(s)).
class CodePoints {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = char32_t;
    iterator() = default;
    iterator(std::string_view s, std::size_t pos) : s_(s), pos_(pos) { load(); }
    char32_t operator*() const { return cur_.cp; }
    iterator& operator++() {
      pos_ += cur_.len;
      load();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return pos_ == o.pos_; }
    bool operator!=(const iterator& o) const { return pos_ != o.pos_; }
    std::size_t offset() const { return pos_; }  // byte offset of the current code point
    bool valid() const { return cur_.valid; }

   private:
    void load() {
      if (pos_ < s_.size()) cur_ = decode_at(s_, pos_);
    }
    std::string_view s_;
    std::size_t pos_ = 0;
    Decoded cur_;
  };
  explicit CodePoints(std::string_view s) : s_(s) {}
  iterator begin() const { return iterator(s_, 0); }
  iterator end() const { return iterator(s_, s_.size()); }

 private:
  std::string_view s_;
};
inline CodePoints code_points(std::string_view s) { return CodePoints(s); }

// Encoding. A surrogate code point gets its three-byte form; a value above
// U+10FFFF becomes U+FFFD.
inline void append(std::string& out, char32_t c) {
  if (c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}
std::string encode(char32_t cp);
std::string encode(std::u32string_view cps);
std::u32string decode(std::string_view s);
// UTF-16 with lone surrogates kept as single units (both directions).
std::u16string to_utf16(std::string_view s);
std::string from_utf16(std::u16string_view s);

// Validation. With Surrogates::Reject a surrogate form counts as ill-formed
// (strict UTF-8, what other programs accept).
enum class Surrogates { Keep, Reject };
bool is_valid(std::string_view s, Surrogates surrogates = Surrogates::Keep);
// Replaces each ill-formed run by U+FFFD (and surrogates too when rejected).
std::string to_valid(std::string_view s, Surrogates surrogates = Surrogates::Keep);

// len(s), and the length in UTF-16 code units (what a browser counts).
std::size_t length(std::string_view s);
std::size_t utf16_length(std::string_view s);
// Byte offset of code point `index` (the size of s when index >= length).
std::size_t byte_offset(std::string_view s, std::size_t index);
// s[start:stop] with Python's rules for negative and out-of-range indexes.
std::string_view slice(std::string_view s, std::optional<long> start, std::optional<long> stop);
// s[:n].
std::string_view truncate(std::string_view s, std::size_t n);

// Properties follow the embedded interpreter's Unicode version (CPython
// 3.11: Unicode 14.0): a character assigned only later is unassigned ("Cn").

// unicodedata.category(c): "Lu", "Nd", "Cn", ...
std::string general_category(char32_t cp);

// str.lower() / str.upper() / str.casefold(): full mappings (ß -> SS,
// final sigma in lower).
std::string lower(std::string_view s);
std::string upper(std::string_view s);
std::string casefold(std::string_view s);

// unicodedata.normalize(form, s).
std::string nfc(std::string_view s);
std::string nfkc(std::string_view s);
std::string nfd(std::string_view s);
std::string nfkd(std::string_view s);

// str.isalnum() / isalpha() / isdigit() / isdecimal() / isnumeric(): True
// when the text is not empty and every code point has the property.
bool isalnum(std::string_view s);
bool isalpha(std::string_view s);
bool isdigit(std::string_view s);
bool isdecimal(std::string_view s);
bool isnumeric(std::string_view s);

}  // namespace base::utf8
