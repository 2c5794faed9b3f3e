// json.dumps / json.loads against CPython.

#include "base/pytext.hpp"
#include "tests/base/pytext_data/oracle.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace {

using namespace pytext_test;
using base::pytext::DumpOptions;
using base::pytext::dumps;
using base::pytext::loads;

// Values and texts built here go to a Python oracle in one batch per test, and its answers are
// matched by position with what dumps and loads give for the same input. The jobs and the checks
// must therefore walk the corpora in the same order. The remaining tests need no oracle: they hold
// the output forms against each other, feed dumped text back through loads, and pin refusals,
// 64-bit limits and nesting depth.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<Json> awkward_values() {
  std::vector<Json> values;
  for (const auto& s : awkward_strings()) values.emplace_back(s);
  // Python's float repr turns to exponents at 1e16 and below 1e-4, so neighbours on both sides are
  // here: 9999999999999998.0 and 0.0001 stay positional, 1e16 and 1e-05 do not. The subnormal
  // 5e-324 and the largest finite double mark the ends of the range.
  for (double d : {0.0, -0.0, 1.0, 2.0, 0.1, 1.5, 1e16, 1e15, 9999999999999998.0, 1e-05, 0.0001, 1e22, 1e-07,
                   5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 123.456, -1.25e-10, 1e100,
                   12345678901234567890.0, kNaN, kInf, -kInf}) {
    values.emplace_back(d);
  }
  values.emplace_back(0);
  values.emplace_back(-1);
  values.emplace_back(123456789012345678LL);
  values.emplace_back(std::numeric_limits<std::int64_t>::min());
  values.emplace_back(std::numeric_limits<std::int64_t>::max());
  // Above the int64 range, so it can be held exactly only as an unsigned number.
  values.emplace_back(std::numeric_limits<std::uint64_t>::max());
  values.emplace_back(true);
  values.emplace_back(false);
  values.emplace_back(nullptr);
  values.push_back(Json::array());
  values.push_back(Json::object());
  values.push_back(Json::parse(R"([[[]], [{}], {"": []}])"));
  Json nested = Json::parse(R"({"a": [1, 2.0, null, true, false, "x"], "b": {"c": {}, "d": [[1, [2, [3]]]]}})");
  nested["caf\xc3\xa9"] = "\xc3\xbc";
  nested["\xf0\x9f\x98\x80"] = Json::array({1, -0.0, kInf});
  nested[utf8(U"\xd800")] = Json::object({{"deep", Json::array({nullptr, "it's"})}});
  values.push_back(nested);
  // Keys whose code-point order differs from naive expectations: upper before
  // lower case, a lone surrogate before U+FFFF, astral after the BMP, and an
  // undecodable byte (U+DCFF) before U+E000 although its byte sorts higher.
  Json keys = Json::object();
  for (const char* k : {"b", "a", "Z", "aa", "", "\xc3\xa9", "\xf0\x9f\x98\x80", "\xef\xbf\xbf", "\xee\x80\x80",
                        "\xff", "\xed\xa0\x80", "\x7f"}) {
    keys[k] = std::string(k);
  }
  // With sort_keys the expected order is "", Z, a, aa, b, U+007F, U+00E9, U+D800, U+DCFF, U+E000,
  // U+FFFF, U+1F600. Each value repeats its key, so a pair that came apart would show.
  values.push_back(keys);
  // Binary values stand for Python bytes, which only default=str can write.
  values.push_back(Json::binary({0, 1, '\'', 'a', 0x7F, 0xFF, '\\', '\n', '\t', '\r', 0x80}));
  // Python picks the quotes of a bytes repr by content: a single quote alone gives b"'", but both
  // kinds together give b'\'"' with the single quote escaped.
  values.push_back(Json::binary({'\'', '"'}));
  values.push_back(Json::object({{"blob", Json::binary({'\''})}, {"empty", Json::binary({})}}));
  return values;
}

// The values that have a JSON form.
std::vector<Json> json_values() {
  auto values = awkward_values();
  // Looks only at the top level and for the key "blob". A new value with binary nested under
  // another key would pass the filter, and dumps would throw in the tests that expect text.
  std::erase_if(values, [](const Json& v) {
    return v.is_binary() || (v.is_object() && v.contains("blob"));
  });
  return values;
}

// options and python_kw must describe the same settings, or the comparison reports a difference
// that is not in dumps.
struct DumpCase {
  const char* name;
  DumpOptions options;
  Wire python_kw;
};

std::vector<DumpCase> dump_cases() {
  // Starts from default options, so a case states only what it changes. The Python side may be
  // shaped differently: the two separator fields become one "separators" pair, and default_str
  // becomes "default".
  auto opts = [](auto fn) {
    DumpOptions o;
    fn(o);
    return o;
  };
  return {
      {"default", {}, Wire::object()},
      {"indent 2", opts([](DumpOptions& o) { o.indent = 2; }), {{"indent", 2}}},
      {"indent 0", opts([](DumpOptions& o) { o.indent = 0; }), {{"indent", 0}}},
      {"sort_keys", opts([](DumpOptions& o) { o.sort_keys = true; }), {{"sort_keys", true}}},
      {"indent 4 sort_keys", opts([](DumpOptions& o) { o.indent = 4; o.sort_keys = true; }),
       {{"indent", 4}, {"sort_keys", true}}},
      {"compact", opts([](DumpOptions& o) { o.item_separator = ","; o.key_separator = ":"; }),
       {{"separators", {",", ":"}}}},
      {"ensure_ascii False", opts([](DumpOptions& o) { o.ensure_ascii = false; }), {{"ensure_ascii", false}}},
      {"utf8 indent 1 sorted", opts([](DumpOptions& o) { o.ensure_ascii = false; o.indent = 1; o.sort_keys = true; }),
       {{"ensure_ascii", false}, {"indent", 1}, {"sort_keys", true}}},
      {"default=str", opts([](DumpOptions& o) { o.default_str = true; }), {{"default", "str"}}},
      {"default=str ensure_ascii False indent 2",
       opts([](DumpOptions& o) { o.default_str = true; o.ensure_ascii = false; o.indent = 2; }),
       {{"default", "str"}, {"ensure_ascii", false}, {"indent", 2}}},
      {"odd separators with indent",
       opts([](DumpOptions& o) { o.indent = 2; o.item_separator = " ; "; o.key_separator = " = "; }),
       {{"indent", 2}, {"separators", {" ; ", " = "}}}},
  };
}

TEST(PytextDumps, MatchesPythonJsonDumpsForEveryOptionSet) {
  const auto values = awkward_values();
  const auto cases = dump_cases();
  Wire jobs = Wire::array();
  for (const auto& c : cases) {
    for (const auto& v : values) jobs.push_back({{"op", "dumps"}, {"v", encode(v)}, {"kw", c.python_kw}});
  }
  const Wire answers = ask_python(jobs);
  // Answers are read by position: with N values, value v of case c is answer c * N + v. The index
  // advances before any check, so a failed expectation does not shift later ones.
  std::size_t k = 0;
  for (const auto& c : cases) {
    for (const auto& v : values) {
      const Wire& a = answers[k++];
      // Traces the encoded form, because nlohmann's own dump throws on strings that are not valid
      // UTF-8, such as the key "\xff".
      SCOPED_TRACE(std::string(c.name) + " of " + nlohmann::json(encode(v)).dump());
      if (a.contains("ok")) {
        EXPECT_EQ(dumps(v, c.options), unhex(a["ok"]));
      } else {
        // No case clears allow_nan, so NaN and the infinities are written, and binary without
        // default=str is what Python refuses.
        EXPECT_EQ(a["error"], "TypeError") << a.dump();
        EXPECT_THROW(dumps(v, c.options), std::invalid_argument);
      }
    }
  }
}

TEST(PytextDumps, CompactAndAppendingFormsMatchTheFullForm) {
  DumpOptions compact;
  compact.item_separator = ",";
  compact.key_separator = ":";
  for (const auto& v : json_values()) {
    EXPECT_EQ(base::pytext::dumps_compact(v), dumps(v, compact));
    // Starting from text that is not empty tells appending from overwriting.
    std::string out = "prefix ";
    base::pytext::dumps_to(out, v);
    EXPECT_EQ(out, "prefix " + dumps(v));
    if (v.is_string()) {
      std::string lit;
      base::pytext::dumps_str_to(lit, v.get<std::string>(), false);
      DumpOptions utf8_out;
      utf8_out.ensure_ascii = false;
      EXPECT_EQ(lit, dumps(v, utf8_out));
    }
  }
}

TEST(PytextDumps, RefusesWhatPythonRefuses) {
  DumpOptions strict;
  strict.allow_nan = false;
  for (double d : {kNaN, kInf, -kInf}) {
    // The number sits inside an array, so the check must reach nested values.
    EXPECT_THROW(dumps(Json::array({1, d}), strict), std::invalid_argument);
  }
  EXPECT_EQ(dumps(Json::array({1.5}), strict), "[1.5]");
  EXPECT_THROW(dumps(Json::binary({1, 2, 3})), std::invalid_argument);
  std::string out = "kept";
  // "x" comes before the binary value, so a writer that appended as it went would leave the start
  // of the array behind "kept" when it throws.
  EXPECT_THROW(base::pytext::dumps_to(out, Json::array({"x", Json::binary({1})})), std::invalid_argument);
  EXPECT_EQ(out, "kept");
}

// Texts that exercise the decoder: every literal, escapes, surrogate pairs
// split or lone, duplicate keys, out-of-range numbers, and malformed inputs
// whose error messages must be Python's own.
std::vector<std::string> loads_corpus() {
  // In the long numbers the exponent does not rescue the size: 1 followed by 400 zeros, times
  // 1e-10, is 1e390, still beyond a double, while 0.000001e-400 underflows to zero.
  std::vector<std::string> texts = {
      R"({"a": 1, "b": [1, 2.5, -0.0, 1e400, -1e400, 1e-400, 0.1e1, 1E+2, 5e-324]})",
      "[1" + std::string(400, '0') + "e-10, -1" + std::string(400, '0') + ".5e-10, 0.000001e-400]",
      R"("\ud83d\ude00")",
      R"("\ud800")",
      R"("\udc00\ud800")",
      R"("\ud800\u0041")",
      R"("\ud800\ud800\udc00")",
      R"("\u00e9\u00E9\u0000\u001f\u007f")",
      R"("\"\\\/\b\f\n\r\t")",
      "NaN",
      "[Infinity, -Infinity, NaN]",
      " \t\n\r 1 \n",
      R"({"a": 1, "a": 2, "b": 3, "a": {"x": 1}})",
      "\"raw \xc3\xa9 \xf0\x9f\x98\x80 \xed\xa0\x80\"",
      "\"bad \xff byte \xc3\"",
      "[-9223372036854775808, 9223372036854775807, 18446744073709551615, -0, 0, 7e1]",
      "[123456789012345678901234567890, -99999999999999999999, 18446744073709551616]",
      "{\"\xf0\x9f\x98\x80\": [], \"\": {}}",
      "true", "false", "null", "-1.5E-3", "[]", "{}",
      // malformed
      "", " ", "[1,]", "{\"a\":1,}", "{'a':1}", "[1 2]", "{\"a\" 1}", "01", "1.", ".5", "-", "+1", "\"abc",
      "\"a\x01b\"", "\"\\q\"", "\"\\u12\"", "\"\\u12G4\"", "nul", "[", "{\"a\":", "1 2", "NaNa", "-Inf",
      "infinity", "\"\\ud800\\u12\"", "[1]\n\n x", "[\"\xc3\xa9\", x]", "\xef\xbb\xbf" "1", "{1: 2}", "[1,,2]",
      "\"tab\there\"", "tru", "[1] [2]",
  };
  // A large object with repeated keys, past the size where keys are indexed.
  std::string big = "{";
  // Sixty entries share 37 keys, so k0 to k22 occur twice and the later value must win: k5 ends as
  // 42, while k30 keeps 30.
  for (int i = 0; i < 60; ++i) big += "\"k" + std::to_string(i % 37) + "\": " + std::to_string(i) + ", ";
  big += "\"last\": true}";
  texts.push_back(big);
  return texts;
}

TEST(PytextLoads, MatchesPythonJsonLoads) {
  const auto texts = loads_corpus();
  Wire jobs = Wire::array();
  // Sent as hex since some texts hold bytes, such as a bare \xff, that cannot stand in a valid
  // JSON string.
  for (const auto& t : texts) jobs.push_back({{"op", "loads"}, {"s", hex(t)}});
  const Wire answers = ask_python(jobs);
  for (std::size_t k = 0; k < texts.size(); ++k) {
    SCOPED_TRACE("json.loads of: " + texts[k]);
    const Wire& a = answers[k];
    if (a.contains("ok")) {
      Json got;
      ASSERT_NO_THROW(got = loads(texts[k]));
      // Compared in encoded form, as NaN is unequal to itself and a direct comparison of the
      // parsed values would fail.
      EXPECT_EQ(encode(got), a["ok"]);
    } else {
      ASSERT_EQ(a["error"], "JSONDecodeError") << a.dump();
      try {
        loads(texts[k]);
        ADD_FAILURE() << "accepted; Python says " << a["message"];
      } catch (const std::invalid_argument& e) {
        // The whole message must match, position included, and Python counts characters, not
        // bytes: in ["é", x] the error is at char 6, although x is at byte offset 7.
        EXPECT_EQ(std::string(e.what()), a["message"].get<std::string>());
      }
    }
  }
}

TEST(PytextLoads, KeepsIntegersExactlyWithin64BitsAndRoundsBeyond) {
  const Json v = loads("[-9223372036854775808, 18446744073709551615, 18446744073709551616, -9223372036854775809]");
  EXPECT_TRUE(v[0].is_number_integer());
  EXPECT_EQ(v[0].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(v[1].is_number_unsigned());
  EXPECT_EQ(v[1].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(v[2].is_number_float());
  EXPECT_EQ(v[2].get<double>(), 18446744073709551616.0);
  // The type check matters here: -9223372036854775809 rounds to -2^63 as a double, the same
  // magnitude as v[0], so the value alone would not show that it became a float.
  EXPECT_TRUE(v[3].is_number_float());
  EXPECT_EQ(v[3].get<double>(), -9223372036854775809.0);
}

TEST(PytextLoads, RoundTripsEveryDumpedValue) {
  for (const auto& v : json_values()) {
    const std::string text = dumps(v);
    SCOPED_TRACE(text);
    // Comparing texts instead of values covers NaN and also shows a changed key order or an
    // integer that came back as a float.
    EXPECT_EQ(dumps(loads(text)), text);
    DumpOptions utf8_out;
    utf8_out.ensure_ascii = false;
    utf8_out.indent = 3;
    EXPECT_EQ(dumps(loads(dumps(v, utf8_out)), utf8_out), dumps(v, utf8_out));
  }
}

// Fixes no exact limit: 5000 levels must survive both parsing and writing, and 20000 must end in
// an exception instead of exhausting the stack.
TEST(PytextLoads, DeepNestingIsBoundedNotACrash) {
  const int ok_depth = 5000;
  const std::string deep = std::string(ok_depth, '[') + std::string(ok_depth, ']');
  EXPECT_EQ(base::pytext::dumps_compact(loads(deep)), deep);
  const std::string too_deep = std::string(20000, '[') + std::string(20000, ']');
  EXPECT_THROW(loads(too_deep), std::invalid_argument);
}

}  // namespace
