// str.isprintable / isspace / lower / upper / strip and float() / int()
// against CPython.

#include "base/pytext.hpp"
#include "tests/base/pytext_data/oracle.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace pytext_test;
namespace pt = base::pytext;

// Every code point: printability, whitespace, the single-character case
// mappings and int() of a lone digit, so that any disagreement between ICU's
// Unicode version and Python's shows up here.
TEST(PytextUnicode, EveryCodePointAgreesWithPython) {
  // A single job returns the tables for the whole code space, which avoids more than a million
  // separate questions.
  const Wire answer = ask_python(Wire::array({{{"op", "sweep"}}}))[0]["ok"];
  // The tables depend on the Unicode version of the Python that answers. With another version the
  // test stops here instead of listing differences that come from the data alone.
  ASSERT_EQ(answer["unidata"], "14.0.0");
  std::vector<bool> printable(0x110000, false), space(0x110000, false);
  for (const auto& r : answer["printable"]) {
    // Printable code points arrive as ranges with both ends included, while the spaces below are
    // listed one by one.
    for (char32_t cp = r[0].get<char32_t>(); cp <= r[1].get<char32_t>(); ++cp) printable[cp] = true;
  }
  for (const auto& cp : answer["space"]) space[cp.get<char32_t>()] = true;
  // These three tables are keyed by the code point in decimal, so A is found under "65".
  const Wire& lower = answer["lower"];
  const Wire& upper = answer["upper"];
  const Wire& digits = answer["digits"];
  int mismatches = 0;
  // Counts every difference but prints only the first 20, so that one wrong range does not flood
  // the log.
  auto report = [&](const char* what, char32_t cp) {
    if (++mismatches <= 20) ADD_FAILURE() << what << " differs at U+" << std::hex << unsigned(cp);
  };
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if (pt::is_printable(cp) != printable[cp]) report("isprintable", cp);
    if (pt::is_space(cp) != space[cp]) report("isspace", cp);
    const std::string one = utf8(std::u32string(1, cp));
    const std::string key = std::to_string(unsigned(cp));
    // The case tables hold only characters that change, and a missing key means the character maps
    // to itself. The mapped text is a string because it can be longer than its source, as when ß
    // becomes SS.
    const std::string want_lower = lower.contains(key) ? unhex(lower[key]) : one;
    const std::string want_upper = upper.contains(key) ? unhex(upper[key]) : one;
    if (pt::lower(one) != want_lower) report("lower", cp);
    if (pt::upper(one) != want_upper) report("upper", cp);
    if (!pt::is_space(cp)) {
      const auto digit = pt::parse_int(one);
      const bool want_digit = digits.contains(key);
      // Whether there is a value is compared first. The dereference is reached only when both
      // sides have one, so an empty optional is never read.
      if (digit.has_value() != want_digit || (want_digit && *digit != digits[key].get<long long>())) {
        report("int() of one character", cp);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Adds strings whose case mapping depends on context or changes length. Capital sigma becomes ς
// after a letter at the end of a word and σ elsewhere: AΣ gives aς, but AΣb gives aσb. An
// apostrophe is skipped when looking for the neighbouring letter, so AΣ' still ends in a final
// sigma and AΣ'b does not.
std::vector<std::string> case_corpus() {
  auto v = awkward_strings();
  // Some literals are split in two because a hex escape takes every hex digit that follows, so a b
  // right after \xa3 would become part of the escape.
  for (const char* s : {"Hello World", "\xce\x9f\xce\x94\xce\x9f\xce\xa3 \xce\x9f\xce\x94\xce\x9f\xce\xa3.",
                        "\xce\xa3", "A\xce\xa3", "A\xce\xa3" "b", "A\xce\xa3'", "A\xce\xa3'b", "\xc3\x9f\xc3\x9f",
                        "\xc4\xb0stanbul", "\xef\xac\x83" "x", "\xc5\x89", "\xc7\x85\xc7\x86\xc7\x84",
                        "\xe1\xbe\x88\xe1\xbe\x80", "MiXeD 123 \xc3\x84\xc3\xb6"}) {
    v.push_back(s);
  }
  // A final sigma next to a lone surrogate, on either side.
  v.push_back(utf8(std::u32string{'A', 0x3A3, 0xD800}));
  v.push_back(utf8(std::u32string{0xDC00, 0x3A3, 'b'}));
  // A surrogate is neither a letter nor skipped like the apostrophe. It cuts this sigma off from
  // the A, so Python gives the plain form here.
  v.push_back(utf8(std::u32string{'A', 0xD800, 0x3A3}));
  return v;
}

TEST(PytextUnicode, LowerUpperStripIsspaceOfStringsMatchPython) {
  auto strings = case_corpus();
  // Python strips U+0085, U+00A0, U+3000 and the separators \x1c to \x1f, but treats U+200B and
  // U+FEFF as ordinary characters.
  for (const char* s : {" \t\n x y \r\n", "\xc2\x85\xc2\xa0 a \xe3\x80\x80", "\x1c\x1d x \x1e\x1f", " ", "",
                        "\xe2\x80\x8b x \xe2\x80\x8b", "\xe2\x80\xa8\xe2\x80\xa9", "\xef\xbb\xbf x"}) {
    strings.push_back(s);
  }
  Wire jobs = Wire::array();
  for (const auto& s : strings) {
    // Four jobs for each string fix the indexes 4k to 4k + 3 used below. The one strip job answers
    // with a list of three: both sides, left, right.
    for (const char* op : {"lower", "upper", "strip", "isspace"}) jobs.push_back({{"op", op}, {"s", hex(s)}});
  }
  const Wire answers = ask_python(jobs);
  for (std::size_t k = 0; k < strings.size(); ++k) {
    const std::string& s = strings[k];
    SCOPED_TRACE("string bytes " + hex(s));
    EXPECT_EQ(pt::lower(s), unhex(answers[4 * k]["ok"]));
    EXPECT_EQ(pt::upper(s), unhex(answers[4 * k + 1]["ok"]));
    const Wire& strips = answers[4 * k + 2]["ok"];
    // The strips return views into their input, so undecodable bytes stay raw.
    EXPECT_EQ(canonical(pt::strip(s)), unhex(strips[0]));
    EXPECT_EQ(canonical(pt::lstrip(s)), unhex(strips[1]));
    EXPECT_EQ(canonical(pt::rstrip(s)), unhex(strips[2]));
    // For the empty string Python answers False, although no character in it fails the test.
    EXPECT_EQ(pt::isspace(s), answers[4 * k + 3]["ok"].get<bool>());
  }
}

TEST(PytextUnicode, StripWithCharsMatchesPython) {
  // The second string is a set of characters, not a prefix: stripping abc from abcHELLOcba leaves
  // HELLO. An empty set removes nothing, unlike a call without the argument, which removes
  // whitespace.
  const std::pair<std::string, std::string> cases[] = {
      {"xxhixx", "x"},
      {"abcHELLOcba", "abc"},
      {"  keep  ", ""},
      {"\xc3\xa9\xc3\xa9mid\xc3\xa9", "\xc3\xa9"},
      {"\xf0\x9f\x98\x80 x \xf0\x9f\x98\x80", "\xf0\x9f\x98\x80 "},
      {"\xc3\xa9x\xc3\xa8", "\xc3"},  // a byte of a character is not that character
      {"\xff" "a\xff", "\xff"},
      {"aaaa", "a"},
      {utf8(std::u32string{0xD800, 'x', 0xD800}), utf8(std::u32string{0xD800})},
  };
  Wire jobs = Wire::array();
  // With chars given, the strip job answers with one string, not the list of three.
  for (const auto& [s, chars] : cases) jobs.push_back({{"op", "strip"}, {"s", hex(s)}, {"chars", hex(chars)}});
  const Wire answers = ask_python(jobs);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(hex(cases[k].first) + " strip " + hex(cases[k].second));
    EXPECT_EQ(canonical(pt::strip(cases[k].first, cases[k].second)), unhex(answers[k]["ok"]));
  }
}

TEST(PytextNumbers, FloatAndIntParsingMatchPython) {
  // An underscore counts only between two digits, so 1_000 is read and 1__000, _1 and 1_ are
  // refused. A float that is too large becomes infinity and one that is too small becomes zero, as
  // 1e500 and 2e-324 show; neither is an error.
  const std::vector<std::string> texts = {
      "0", "1", "-1", "+1", " 42 ", "\t\n42\r\n", "1_000", "1__000", "_1", "1_", "1_000.5", "1_000.5_5",
      "1e1_0", "1_e10", "1._5", "1.5", ".5", "5.", ".", "-.5", "1e", "1e+", "1e-3", "1E3", "1e500", "-1e500",
      "1e-500", "0x10", "inf", "-inf", "+inf", "Infinity", "-iNfInItY", "infinit", "nan", "-NaN", "nan1",
      "1.7976931348623157e308", "1.7976931348623159e308", "5e-324", "2e-324", "9223372036854775807",
      "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "18446744073709551616", "007",
      "0_7", "00", "-0", "+-1", "", "   ", "1 2", std::string("1\0", 2),
      "\xd9\xa1\xd9\xa2\xd9\xa3",          // Arabic-Indic digits
      "\xef\xbc\x91\xef\xbc\x92.5",        // full-width digits
      "\xc2\xa0 7 \xe3\x80\x80",           // Unicode spaces around
      "\x1c" "7",                          // str.isspace, but not skipped by float()/int()
      "\xc2\x85" "7",                      // NEL is skipped
      "\xf0\x91\xbd\x95",                  // a digit only since Unicode 15 (Kawi)
      "\xc2\xb2",                          // superscript two: a digit, not decimal
      "\xe2\x85\xa0",                      // roman numeral one
      "1\xff", "12345678901234567890123", "0.000000000000000000000000000001e30",
      "123456789012345678901234567890e-10",
  };
  Wire jobs = Wire::array();
  for (const auto& t : texts) {
    jobs.push_back({{"op", "float"}, {"s", hex(t)}});
    jobs.push_back({{"op", "int"}, {"s", hex(t)}});
  }
  const Wire answers = ask_python(jobs);
  for (std::size_t k = 0; k < texts.size(); ++k) {
    SCOPED_TRACE("text bytes " + hex(texts[k]));
    const Wire& f = answers[2 * k];
    const auto got_f = pt::parse_float(texts[k]);
    if (f.contains("ok")) {
      ASSERT_TRUE(got_f.has_value());
      // Comparing bits tells -0.0 from 0.0 and lets a NaN equal a NaN, which comparing the doubles
      // could not do.
      EXPECT_EQ(float_bits(*got_f), f["ok"]);
    } else {
      EXPECT_FALSE(got_f.has_value()) << *got_f;
    }
    const Wire& i = answers[2 * k + 1];
    const auto got_i = pt::parse_int(texts[k]);
    // A null answer counts as no value, just like an error. Python's int has no upper limit, while
    // parse_int returns a built-in integer type and must come back empty for a number it cannot
    // hold.
    if (i.contains("ok") && !i["ok"].is_null()) {
      ASSERT_TRUE(got_i.has_value());
      // The integer arrives as text, so the comparison does not depend on how wide a JSON number
      // may be.
      EXPECT_EQ(std::to_string(*got_i), i["ok"]);
    } else {
      EXPECT_FALSE(got_i.has_value()) << *got_i;
    }
  }
}

}  // namespace
