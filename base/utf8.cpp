/*
 * Decodes, measures, slices and maps UTF-8 text. decode_at is where multi-byte sequences are
 * checked, and the length, slicing, conversion and validation functions all advance by the length
 * it reports, so they agree on where each code point starts. Case mapping and normalisation go
 * through transform, which converts to UTF-16, calls ICU and converts back. The category lookup,
 * the str-style predicates and the normalisers also test a character's Unicode age, so that newer
 * characters count as unassigned.
 */
#include "base/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include <stdexcept>
#include <vector>

namespace base::utf8 {

namespace {

// The embedded interpreter's Unicode database (CPython 3.11: Unicode 14.0).
// Characters that ICU knows from a later version are unassigned there, and
// are treated so here, so that both sides of the program agree.
constexpr std::uint8_t kPythonUnicodeMajor = 14;

// Only the major version is compared: age 14.0 passes and 15.0 does not. ICU reports age 0 for a
// code point it has not assigned, so that passes too and is left to the category or property
// lookup that follows.
bool known_to_python(UChar32 c) {
  UVersionInfo age;
  u_charAge(c, age);
  return age[0] <= kPythonUnicodeMajor;
}

}  // namespace

// The lead byte sets how many continuation bytes follow, and each of those adds six bits. For E2
// 82 AC, need is 2 and cp goes 0x2, 0x82, 0x20AC.
Decoded decode_at(std::string_view s, std::size_t i, bool strict) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  if (b < 0x80) return {b, 1, true};
  int need;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  char32_t cp;
  // Starting at C2 leaves out C0 and C1, which could only begin overlong two-byte forms. They end
  // in the last branch, as do stray continuation bytes and F5..FF.
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
    // The narrowed second-byte ranges here and below refuse values that the bit pattern alone
    // would let through: E0 and F0 overlong forms, strict ED surrogates from U+D800, and F4 values
    // above U+10FFFF.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED && strict) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t k = 1;
  for (; k <= static_cast<std::size_t>(need); ++k) {
    if (i + k >= s.size()) break;
    unsigned char t = byte(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) break;
    cp = (cp << 6) | (t & 0x3F);
  }
  // After a break, k counts the lead byte and the continuation bytes accepted, but not the byte
  // that failed, which is read again as a new start. E2 82 41 gives a run of length 2, then "A".
  // Since k is at least 1, callers always move forward.
  if (k <= static_cast<std::size_t>(need)) return {kReplacement, static_cast<std::uint8_t>(k), false};
  return {cp, static_cast<std::uint8_t>(need + 1), true};
}

std::string encode(char32_t cp) {
  std::string out;
  append(out, cp);
  return out;
}

std::string encode(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) append(out, c);
  return out;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (char32_t c : code_points(s)) out += c;
  return out;
}

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  // The byte count is an upper bound on UTF-16 units: even a four-byte sequence gives only two.
  out.reserve(s.size());
  for (char32_t c : code_points(s)) {
    if (c >= 0x10000) {
      // U+1F600 becomes 0xF600 here; its upper ten bits 0x3D give D83D and its lower ten bits
      // 0x200 give DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string from_utf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // Only a high surrogate directly followed by a low one is joined. Any other surrogate goes to
    // append alone and gets its three-byte form, which to_utf16 turns back into the same unit.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    append(out, c);
  }
  return out;
}

bool is_valid(std::string_view s, Surrogates surrogates) {
  bool strict = surrogates == Surrogates::Reject;
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = decode_at(s, i, strict);
    if (!d.valid) return false;
    i += d.len;
  }
  return true;
}

std::string to_valid(std::string_view s, Surrogates surrogates) {
  bool strict = surrogates == Surrogates::Reject;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode_at(s, i, strict);
    if (d.valid) {
      out.append(s.substr(i, d.len));
    } else {
      // A rejected surrogate form gives three replacements, not one: in ED A0 80 the strict check
      // stops after ED, and A0 and 80 are then ill-formed on their own.
      append(out, kReplacement);
    }
    i += d.len;
  }
  return out;
}

std::size_t length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : decode_at(s, i).len;
  }
  return n;
}

std::size_t utf16_length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      ++n;
      continue;
    }
    Decoded d = decode_at(s, i);
    // An ill-formed run has cp U+FFFD and so counts as one unit, in line with what to_utf16 writes
    // for it.
    n += d.cp >= 0x10000 ? 2 : 1;
    i += d.len;
  }
  return n;
}

// Walks from the start of s, so the cost grows with index; repeated calls with rising indexes on
// one text are quadratic.
std::size_t byte_offset(std::string_view s, std::size_t index) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < index && i < s.size(); ++n) {
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : decode_at(s, i).len;
  }
  return i;
}

std::string_view slice(std::string_view s, std::optional<long> start, std::optional<long> stop) {
  // Negative indexes need the length; non-negative ones only a walk.
  bool need_len = (start && *start < 0) || (stop && *stop < 0);
  long n = need_len ? static_cast<long>(length(s)) : 0;
  // Negative values count from the end and stop at 0: with n = 3, -5 becomes -2 and then 0. Too
  // large values stay as they are, because byte_offset stops at the end of the text.
  auto resolve = [&](std::optional<long> v, long dflt) -> std::optional<long> {
    if (!v) return dflt;
    long x = *v;
    if (x < 0) {
      x += n;
      if (x < 0) x = 0;
    }
    return x;
  };
  long a = *resolve(start, 0);
  std::size_t from = byte_offset(s, static_cast<std::size_t>(a));
  if (!stop) return s.substr(from);
  long b = *resolve(stop, 0);
  // This must come before the subtraction below, since a negative b - a would turn into a huge
  // unsigned count.
  if (b <= a) return s.substr(from, 0);
  // The walk resumes at from instead of the start. For "héllo" with 1 and 3, from is 1, two more
  // code points take 3 bytes, and the result is "él".
  std::size_t to = from + byte_offset(s.substr(from), static_cast<std::size_t>(b - a));
  return s.substr(from, to - from);
}

std::string_view truncate(std::string_view s, std::size_t n) { return s.substr(0, byte_offset(s, n)); }

std::string general_category(char32_t cp) {
  // Indexed by the value of u_charType, so the order must stay that of ICU's UCharCategory
  // enumeration.
  static const char* names[] = {
      "Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Me", "Mc", "Nd", "Nl", "No", "Zs", "Zl", "Zp",
      "Cc", "Cf", "Co", "Cs", "Pd", "Ps", "Pe", "Pc", "Po", "Sm", "Sc", "Sk", "So", "Pi", "Pf",
  };
  // The range test comes first so that only real code points are cast to the signed UChar32 and
  // passed to ICU.
  if (cp > 0x10FFFF || !known_to_python(static_cast<UChar32>(cp))) return "Cn";
  int t = u_charType(static_cast<UChar32>(cp));
  if (t < 0 || t >= static_cast<int>(sizeof names / sizeof *names)) return "Cn";
  return names[t];
}

namespace {

[[noreturn]] void icu_failure(const char* what, UErrorCode err) {
  throw std::runtime_error(std::string(what) + ": " + u_errorName(err));
}

// Runs an ICU string function with the usual preflight-and-retry protocol.
template <class Fn>
std::string transform(std::string_view s, const char* what, Fn&& fn) {
  // The flag only sizes the first buffer. ASCII does not grow under the mappings used here, while
  // other text gets spare room: 10 units get 10 + 5 + 8 = 23.
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::u16string src = to_utf16(s);
  std::u16string dst(src.size() + (ascii ? 0 : src.size() / 2 + 8), u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = fn(dst.data(), static_cast<int32_t>(dst.size()), src.data(), static_cast<int32_t>(src.size()), &err);
  // On overflow ICU returns the full length needed, so the second call has a buffer of exactly
  // that size.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    dst.assign(static_cast<std::size_t>(n), u'\0');
    err = U_ZERO_ERROR;
    n = fn(dst.data(), static_cast<int32_t>(dst.size()), src.data(), static_cast<int32_t>(src.size()), &err);
  }
  // A result that fills the buffer exactly leaves a "not terminated" warning in err. U_FAILURE
  // ignores warnings, and n gives the length, so no terminator is needed.
  if (U_FAILURE(err)) icu_failure(what, err);
  dst.resize(static_cast<std::size_t>(n));
  return from_utf16(dst);
}

// A normaliser that leaves alone the characters the interpreter's Unicode
// version does not know (ICU's age sets are cumulative).
const UNormalizer2* python_normalizer(const UNormalizer2* (*instance)(UErrorCode*), const char* what) {
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* base = instance(&err);
  if (U_FAILURE(err)) icu_failure(what, err);
  // One set serves all the normalisers. It is never freed because each filtered normaliser keeps
  // referring to it, and freezing makes it fit for concurrent reads.
  static const USet* known = [] {
    UErrorCode e = U_ZERO_ERROR;
    // For major version 14 the two digits come out as 1 and 4, giving [:age=14.0:].
    std::u16string pattern = u"[:age=" + std::u16string(1, u'0' + kPythonUnicodeMajor / 10) +
                             std::u16string(1, u'0' + kPythonUnicodeMajor % 10) + u".0:]";
    USet* set = uset_openPattern(pattern.data(), static_cast<int32_t>(pattern.size()), &e);
    if (U_FAILURE(e)) icu_failure("Unicode age set", e);
    uset_freeze(set);
    return set;
  }();
  UNormalizer2* filtered = unorm2_openFiltered(base, known, &err);
  if (U_FAILURE(err)) icu_failure(what, err);
  return filtered;
}

std::string normalize(std::string_view s, const UNormalizer2* norm, const char* what) {
  // Adapts transform's destination-first argument order to unorm2_normalize, which takes the
  // source first.
  return transform(s, what, [&](UChar* d, int32_t cap, const UChar* src, int32_t len, UErrorCode* e) {
    return unorm2_normalize(norm, src, len, d, cap, e);
  });
}

// Ill-formed bytes arrive as U+FFFD, a symbol, so they fail each of the predicates used below.
bool all_of(std::string_view s, bool (*pred)(UChar32)) {
  if (s.empty()) return false;
  for (char32_t c : code_points(s))
    if (!known_to_python(static_cast<UChar32>(c)) || !pred(static_cast<UChar32>(c))) return false;
  return true;
}

int numeric_type(UChar32 c) { return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE); }

// Letter numbers (Nl) such as the Roman numeral Ⅷ are not alphabetic here; alnum_cp accepts them
// through their numeric type.
bool alpha_cp(UChar32 c) {
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      return false;
  }
}
// The three numeric tests are nested: "5" passes all of them, "²" is a digit but not a decimal,
// and "½" is only numeric.
bool decimal_cp(UChar32 c) { return numeric_type(c) == U_NT_DECIMAL; }
bool digit_cp(UChar32 c) {
  int t = numeric_type(c);
  return t == U_NT_DECIMAL || t == U_NT_DIGIT;
}
bool numeric_cp(UChar32 c) { return numeric_type(c) != U_NT_NONE; }
bool alnum_cp(UChar32 c) { return alpha_cp(c) || numeric_cp(c); }

}  // namespace

// The whole text goes to ICU in one call because a sigma's lower form depends on its neighbours:
// ΟΔΟΣ ends in ς.
std::string lower(std::string_view s) {
  return transform(s, "lower", [](UChar* d, int32_t cap, const UChar* src, int32_t len, UErrorCode* e) {
    return u_strToLower(d, cap, src, len, "", e);
  });
}

std::string upper(std::string_view s) {
  return transform(s, "upper", [](UChar* d, int32_t cap, const UChar* src, int32_t len, UErrorCode* e) {
    return u_strToUpper(d, cap, src, len, "", e);
  });
}

std::string casefold(std::string_view s) {
  return transform(s, "casefold", [](UChar* d, int32_t cap, const UChar* src, int32_t len, UErrorCode* e) {
    return u_strFoldCase(d, cap, src, len, U_FOLD_CASE_DEFAULT, e);
  });
}

// Each normaliser is built once and lives as long as the process.
std::string nfc(std::string_view s) {
  // If building throws, the static stays uninitialised and the next call tries again.
  static const UNormalizer2* n = python_normalizer(unorm2_getNFCInstance, "NFC");
  return normalize(s, n, "NFC");
}
std::string nfkc(std::string_view s) {
  static const UNormalizer2* n = python_normalizer(unorm2_getNFKCInstance, "NFKC");
  return normalize(s, n, "NFKC");
}
std::string nfd(std::string_view s) {
  static const UNormalizer2* n = python_normalizer(unorm2_getNFDInstance, "NFD");
  return normalize(s, n, "NFD");
}
std::string nfkd(std::string_view s) {
  static const UNormalizer2* n = python_normalizer(unorm2_getNFKDInstance, "NFKD");
  return normalize(s, n, "NFKD");
}

bool isalnum(std::string_view s) { return all_of(s, alnum_cp); }
bool isalpha(std::string_view s) { return all_of(s, alpha_cp); }
bool isdigit(std::string_view s) { return all_of(s, digit_cp); }
bool isdecimal(std::string_view s) { return all_of(s, decimal_cp); }
bool isnumeric(std::string_view s) { return all_of(s, numeric_cp); }

}  // namespace base::utf8
