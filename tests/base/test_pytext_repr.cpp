// repr / str / ascii and float repr against CPython, with a randomized
// differential pass (fixed seed) over floats and strings.

#include "base/pytext.hpp"
#include "tests/base/pytext_data/oracle.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <random>

namespace {

using namespace pytext_test;
namespace pt = base::pytext;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Each string queues two jobs, so the answers for string k sit at 2k and 2k + 1. A job added to
// the first loop must change both indexes below. Text travels as hex, which keeps control
// characters and bytes that are not valid UTF-8 intact.
TEST(PytextRepr, StringsMatchPythonReprAndAscii) {
  const auto strings = awkward_strings();
  Wire jobs = Wire::array();
  for (const auto& s : strings) {
    jobs.push_back({{"op", "repr"}, {"v", encode(Json(s))}});
    jobs.push_back({{"op", "ascii"}, {"s", hex(s)}});
  }
  const Wire answers = ask_python(jobs);
  for (std::size_t k = 0; k < strings.size(); ++k) {
    SCOPED_TRACE("string bytes " + hex(strings[k]));
    EXPECT_EQ(pt::repr_str(strings[k]), unhex(answers[2 * k]["ok"]));
    EXPECT_EQ(pt::ascii_str(strings[k]), unhex(answers[2 * k + 1]["ok"]));
    // The prefix shows that repr_str_to appends to what the string already holds instead of
    // replacing it.
    std::string appended = "x=";
    pt::repr_str_to(appended, strings[k]);
    EXPECT_EQ(appended, "x=" + pt::repr_str(strings[k]));
  }
}

TEST(PytextRepr, ValuesMatchPythonReprAndStr) {
  // In Python repr and str differ for a top-level string, plain against 'plain', but a string
  // inside a list or dict is shown by repr in both. The two integer limits are the ends of what a
  // JSON value can store, and the binary values vary which quotes the content holds, since that
  // decides the delimiter.
  std::vector<Json> values = {
      pt::loads(R"({"a": 1, "b": [1, "x", null, true, false, 2.5, -0.0, {}], "c": {"d": []}})"),
      pt::loads(R"([[], {}, [[1]], "it's", "say \"hi\"", "both ' and \""])"),
      pt::loads(R"({"caf\u00e9": "\u00fc\n", "\ud800": "\ud83d\ude00", "": ""})"),
      Json::array({1e16, 1e-05, kInf, -kInf, std::numeric_limits<double>::quiet_NaN(), 5e-324}),
      Json(std::numeric_limits<std::uint64_t>::max()),
      Json(std::numeric_limits<std::int64_t>::min()),
      Json(0.1),
      Json(true),
      Json(nullptr),
      Json("plain"),
      Json("tab\t'quote'"),
      Json::array(),
      Json::object(),
      Json::binary({0, 1, '\'', 'a', 0x7F, 0xFF, '\\', '\n', '\t', '\r', 0x80, ' ', '~'}),
      Json::binary({'\'', 'x'}),
      Json::array({Json::binary({}), Json::binary({'"', '\''})}),
  };
  Wire jobs = Wire::array();
  for (const auto& v : values) {
    jobs.push_back({{"op", "repr"}, {"v", encode(v)}});
    jobs.push_back({{"op", "str"}, {"v", encode(v)}});
  }
  const Wire answers = ask_python(jobs);
  // Some values are binary, which has no JSON form, so the trace text is dumped with default_str.
  // It affects failure messages only, not what is compared.
  pt::DumpOptions traced;
  traced.default_str = true;
  for (std::size_t k = 0; k < values.size(); ++k) {
    SCOPED_TRACE(pt::dumps(values[k], traced));
    EXPECT_EQ(pt::repr(values[k]), unhex(answers[2 * k]["ok"]));
    EXPECT_EQ(pt::str(values[k]), unhex(answers[2 * k + 1]["ok"]));
  }
  EXPECT_EQ(pt::bool_repr(true), "True");
  EXPECT_EQ(pt::bool_repr(false), "False");
  EXPECT_EQ(pt::kNone, "None");
}

// Builds the fixed values, then powers of ten, then the two random sets. The seed is constant, so
// a failing value comes back on the next run with the same standard library.
std::vector<double> float_corpus() {
  // Python changes to exponent form at 1e16 and below 1e-04, hence the neighbours on both sides:
  // 9999999999999998.0 is written in full and 1e16 as 1e+16. 5e-324 is the smallest subnormal, and
  // the pair near 2.225e-308 straddles the border between subnormal and normal.
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 2.0, 0.1, 0.2, 0.3, 1.0 / 3, 1e16, 1e15, 9999999999999998.0,
                                1e17, 1.5e16, 1e-05, 1e-04, 0.0001, 0.00011, 1.2345e-05, 1e22, 1e23, 1e-07, 5e-324,
                                2.2250738585072014e-308, 2.225073858507201e-308, 1.7976931348623157e308, 123.456,
                                -1.25e-10, 1e100, 1e-100, 12345678901234567890.0, 123456789012345678.0, 0.5, 100.0,
                                1e300, 4.35, 2.675, kInf, -kInf, std::numeric_limits<double>::quiet_NaN()};
  // The first step, 1e-330, underflows to zero, and the last one is 1e307, so the loop adds no
  // infinity.
  for (int e = -330; e <= 310; e += 7) values.push_back(std::pow(10.0, e));
  // Random bit patterns (every exponent) and random short decimals.
  std::mt19937_64 rng(20240611);
  // About one pattern in 2048 has an exponent of all ones, so some ten of these values are NaN or
  // infinite.
  for (int k = 0; k < 20000; ++k) values.push_back(std::bit_cast<double>(rng()));
  std::uniform_int_distribution<int> digits(0, 999999), exps(-25, 25);
  for (int k = 0; k < 5000; ++k) values.push_back(digits(rng) * std::pow(10.0, exps(rng)));
  return values;
}

TEST(PytextFloatRepr, MatchesPythonOverCorpusAndRandomValues) {
  const auto values = float_corpus();
  Wire jobs = Wire::array();
  // The bits are sent instead of a decimal, so Python formats exactly this double and no parsing
  // can disturb it.
  for (double d : values) jobs.push_back({{"op", "float_repr"}, {"bits", float_bits(d)}});
  const Wire answers = ask_python(jobs);
  int mismatches = 0;
  for (std::size_t k = 0; k < values.size(); ++k) {
    const std::string want = unhex(answers[k]["ok"]);
    const std::string got = pt::float_repr(values[k]);
    // The counter rises only when the texts differ, and just the first 20 differences are printed.
    // The check after the loop still reports the full number.
    if (got != want && ++mismatches <= 20) ADD_FAILURE() << "bits " << float_bits(values[k]) << ": got " << got << ", Python " << want;
    if (std::isfinite(values[k])) {
      // A finite value must survive the round trip. NaN is unequal even to itself, so it cannot be
      // checked this way. A failed parse gives an empty optional, which never equals a double.
      EXPECT_EQ(pt::parse_float(got), values[k]) << got;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Random strings drawn from the regions where repr and json differ most.
std::vector<std::string> random_strings() {
  // A pool is chosen first and a code point inside it second, so the one-character quote pools
  // come up as often as the widest range, one time in fifteen each.
  static const std::pair<char32_t, char32_t> pools[] = {
      {0x20, 0x7E},       {0x00, 0x1F},     {0x7F, 0xFF},       {0x100, 0x2FFF},   {0x2000, 0x206F},
      {0xD800, 0xDFFF},   {0xE000, 0xF8FF}, {0xFE00, 0xFFFF},   {0x10000, 0x1FFFF}, {0x1E000, 0x1FBFF},
      {0x20000, 0x323AF}, {0xE0000, 0xE01EF}, {0xF0000, 0x10FFFF}, {'\'', '\''},  {'"', '"'}};
  std::mt19937 rng(777);
  // The upper bound follows the size of the table. Adding a range therefore needs no other edit,
  // but it changes the strings drawn from the seed. A length of 0 gives the empty string.
  std::uniform_int_distribution<int> pool(0, int(std::size(pools)) - 1), len(0, 12);
  std::vector<std::string> out;
  for (int k = 0; k < 3000; ++k) {
    std::u32string cps;
    for (int n = len(rng); n > 0; --n) {
      const auto [lo, hi] = pools[pool(rng)];
      cps.push_back(std::uniform_int_distribution<char32_t>(lo, hi)(rng));
    }
    out.push_back(utf8(cps));
  }
  return out;
}

TEST(PytextRepr, RandomStringsMatchPythonInEveryForm) {
  const auto strings = random_strings();
  Wire jobs = Wire::array();
  for (const auto& s : strings) {
    jobs.push_back({{"op", "repr"}, {"v", encode(Json(s))}});
    jobs.push_back({{"op", "ascii"}, {"s", hex(s)}});
    jobs.push_back({{"op", "dumps"}, {"v", encode(Json(s))}});
    jobs.push_back({{"op", "dumps"}, {"v", encode(Json(s))}, {"kw", {{"ensure_ascii", false}}}});
  }
  const Wire answers = ask_python(jobs);
  pt::DumpOptions utf8_out;
  utf8_out.ensure_ascii = false;
  int mismatches = 0;
  for (std::size_t k = 0; k < strings.size(); ++k) {
    const std::string& s = strings[k];
    // The order here must equal the order in which the jobs were queued, because form f of string
    // k is compared with answer 4k + f.
    const std::string got[4] = {pt::repr_str(s), pt::ascii_str(s), pt::dumps(Json(s)), pt::dumps(Json(s), utf8_out)};
    for (int f = 0; f < 4; ++f) {
      if (got[f] != unhex(answers[4 * k + f]["ok"]) && ++mismatches <= 20) {
        ADD_FAILURE() << "form " << f << " of " << hex(s) << ": got " << hex(got[f]) << ", Python "
                      << answers[4 * k + f]["ok"];
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
