/*
 * Checks how variables are turned into text, substituted into objectives and screened for misuse.
 * Variable records are first flattened into a table from reference syntax to plain text, and
 * resolve_text and extract_variable_refs work on that table. Storing goes the other way, wrapping
 * a value in a record that can be merged into the variables. The remaining tests take the records
 * themselves to filter them by objective, find undefined references and report secrets in
 * assertions or conditions.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/variables.hpp"
#include "base/pytext.hpp"

namespace {

using agent::Json;
Json J(const char* text) { return base::pytext::loads(text); }

// The secret flag is the text "yes", not a boolean, so these tests also cover a flag that merely
// counts as true.
const char* kUserAndSecret = R"({"u": {"syntax": "{{u}}", "value": "ann"}, "p": {"syntax": "{{p}}", "value": "pw", "secret": "yes"}})";

// Values take their Python text form: true becomes True, 1e16 becomes 1e+16 and an object becomes
// its repr. Records with a null value or with an empty or absent syntax are dropped, while an
// empty string is kept. When two records share a syntax the later value wins but stays in the
// earlier position, so {{i}} is still listed first.
TEST(LookupTable, SecretsOnlyWhenAskedAndValuesInTheirPlainForm) {
  EXPECT_EQ(agent::build_lookup_table(J(kUserAndSecret)), J(R"({"{{u}}": "ann"})"));
  EXPECT_EQ(agent::build_lookup_table(J(kUserAndSecret), true), J(R"({"{{u}}": "ann", "{{p}}": "pw"})"));
  Json table = agent::build_lookup_table(J(R"({
      "i": {"syntax": "{{i}}", "value": 5}, "b": {"syntax": "{{b}}", "value": true},
      "n": {"syntax": "{{n}}", "value": null}, "e": {"syntax": "", "value": "x"},
      "f": {"syntax": "{{f}}", "value": 1e16}, "m": {"syntax": "{{m}}", "value": {"a": "it's", "b": [true, null, "\u00e9"]}},
      "s": {"syntax": "{{s}}", "value": ""}, "nosyntax": {"value": "x"},
      "later": {"syntax": "{{i}}", "value": "wins"}})"));
  EXPECT_EQ(base::pytext::dumps(table, {.ensure_ascii = false}),
            "{\"{{i}}\": \"wins\", \"{{b}}\": \"True\", \"{{f}}\": \"1e+16\", "
            "\"{{m}}\": \"{'a': \\\"it's\\\", 'b': [True, None, '\u00e9']}\", \"{{s}}\": \"\"}");
  EXPECT_EQ(agent::build_lookup_table(nullptr), Json::object());
  EXPECT_THROW(agent::build_lookup_table(J(R"({"x": 1})")), std::invalid_argument);
}

struct ResolveCase {
  const char* name;
  const char* text;
  const char* want;
};

// "inner" is a string that itself contains JSON, for the case that navigates into it.
const char* kResp = R"({"body": {"items": [{"id": 7}, {"id": 9, "t": "\u00e9"}], "flag": true, "none": null,
  "price": 2.50, "big": 1e2, "n": 10, "inner": "{\"id\": 5}"}})";

class Resolve : public ::testing::TestWithParam<ResolveCase> {
 protected:
  // The table is built without secrets, so {{p}} has no entry and must stay in the text. The value
  // of {{a}} is another reference, and {{obj}} has outer blanks and tight separators, so that
  // reserialised output differs from the stored text.
  static Json table() {
    Json t = agent::build_lookup_table(J(kUserAndSecret));
    t["{{resp}}"] = kResp;
    t["{{a}}"] = "${b}";
    t["${b}"] = "bee";
    t["{{arr}}"] = "[1, 2]";
    t["{{obj}}"] = " {\"a\":1,\"t\":[\"\u00e9\"]} ";
    return t;
  }
};

TEST_P(Resolve, ReferencesResolveOrStayLiterally) {
  EXPECT_EQ(agent::resolve_text(std::string(GetParam().text), table()), GetParam().want);
}

// A path is followed by parsing the root's text as JSON: {{resp.body.items[1].id}} goes from body
// to items, to element 1 and to its id, 9. Navigation needs a dot after the root, so {{arr[0]}}
// stays as written. Objects come out as JSON with escaped non-ASCII characters, simple values in
// Python form. A path that leads nowhere leaves the whole reference in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, Resolve,
    ::testing::Values(
        ResolveCase{"Whole", "Hello {{u}}", "Hello ann"}, ResolveCase{"Unknown", "Hello {{x}}", "Hello {{x}}"},
        ResolveCase{"SecretStays", "pw {{p}}", "pw {{p}}"}, ResolveCase{"Spaces", "{{ u }}", "{{ u }}"},
        ResolveCase{"BracketPath", "{{resp.body.items[1].id}}", "9"},
        ResolveCase{"NegativeIndex", "{{resp.body.items.-1.id}}", "9"},
        ResolveCase{"BracketOnly", "{{resp.body.items.[0]}}", "{\"id\": 7}"},
        ResolveCase{"NonAsciiEscapedInJson", "{{resp.body.items.1}}", "{\"id\": 9, \"t\": \"\\u00e9\"}"},
        ResolveCase{"Missing", "{{resp.body.missing}}", "{{resp.body.missing}}"},
        ResolveCase{"PastEnd", "{{resp.body.items[5].id}}", "{{resp.body.items[5].id}}"},
        ResolveCase{"DollarThroughDoubleRoot", "${resp.body.n}", "10"},
        ResolveCase{"RootBracketNeverNavigated", "{{arr[0]}}", "{{arr[0]}}"},
        ResolveCase{"TrailingDotWholeValue", "{{arr.}}", "[1, 2]"},
        ResolveCase{"TrailingDotReserialises", "{{obj.}}", "{\"a\": 1, \"t\": [\"\\u00e9\"]}"},
        ResolveCase{"DoubledDotsAreSkipped", "{{resp..body...n}}", "10"},
        ResolveCase{"JsonTextMember", "{{resp.body.inner.id}}", "5"},
        ResolveCase{"True", "{{resp.body.flag}}", "True"}, ResolveCase{"None", "{{resp.body.none}}", "None"},
        ResolveCase{"Float", "{{resp.body.price}}", "2.5"}, ResolveCase{"Exponent", "{{resp.body.big}}", "100.0"},
        ResolveCase{"ChainedIntoDollar", "{{a}}", "bee"}, ResolveCase{"LineFeed", "{{u\n}}", "{{u\n}}"},
        ResolveCase{"Several", "{{u}}/{{u}}-${b}", "ann/ann-bee"}),
    [](const auto& info) { return std::string(info.param.name); });

// The {{r}} entry is tried first for both spellings. It has no "b", so {{r.b}} stays even though
// the ${r} entry could supply 2, while ${r.a} finds its 1 there.
TEST(Resolve, FirstRootFormDecidesEvenWhenItsNavigationFails) {
  Json t = Json::object();
  t["{{r}}"] = "{\"a\": 1}";
  t["${r}"] = "{\"b\": 2}";
  EXPECT_EQ(agent::resolve_text(std::string("{{r.b}} ${r.a}"), t), "{{r.b}} 1");
  EXPECT_EQ(agent::resolve_text(std::optional<std::string>(), t), std::nullopt);
  EXPECT_EQ(agent::resolve_text(std::string("{{r}}"), Json::object()), "{{r}}");
}

// Only exact table keys count: ${u} and {{u.x}} are left out although {{u}} is known. The
// double-brace match is listed first even though ${v} stands earlier in the text.
TEST(ExtractRefs, WholeReferencesOnceInFirstAppearanceOrder) {
  Json t = agent::build_lookup_table(J(kUserAndSecret));
  t["${v}"] = "vee";
  EXPECT_EQ(base::pytext::dumps(agent::extract_variable_refs(std::string("${v} {{u}} {{u}} ${u} {{u.x}}"), t)),
            "{\"{{u}}\": \"ann\", \"${v}\": \"vee\"}");
  EXPECT_EQ(agent::extract_variable_refs(std::string(""), t), Json::object());
}

// The value stored is extracted_value if present, else value, else the whole input. Objects and
// lists are kept as JSON text with escapes, which a later path reference can parse; this differs
// from the Python form that the lookup table gives to an object.
TEST(StoredValues, MemoryRecordsAndMerge) {
  struct Case { const char* value; const char* want; };
  for (auto c : {Case{R"({"extracted_value": 12.5, "value": "x"})", "12.5"}, Case{R"({"value": [1]})", "[1]"},
                 Case{R"({"a": 1})", "{\"a\": 1}"}, Case{"true", "True"}, Case{"\"\\u00e9\"", "\u00e9"},
                 Case{"[\"\\u00e9\"]", "[\"\\u00e9\"]"}, Case{"null", "None"}}) {
    Json r = agent::store_value_to_variable("price", J(c.value));
    EXPECT_EQ(base::pytext::dumps(r, {.ensure_ascii = false}),
              base::pytext::dumps(Json{{"syntax", "{{price}}"}, {"value", c.want}, {"type", "memory"}, {"secret", false}},
                                  {.ensure_ascii = false}))
        << c.value;
  }
  Json given = J(R"({"k": {"syntax": "{{k}}", "value": "old"}, "z": {"syntax": "{{z}}", "value": 1}})");
  Json merged = agent::merge_store_into_variables(given, J(R"({"k": "v", "new": 2})"));
  EXPECT_EQ(base::pytext::dumps(merged),
            "{\"k\": {\"syntax\": \"{{k}}\", \"value\": \"v\", \"type\": \"memory\", \"secret\": false}, "
            "\"z\": {\"syntax\": \"{{z}}\", \"value\": 1}, "
            "\"new\": {\"syntax\": \"{{new}}\", \"value\": \"2\", \"type\": \"memory\", \"secret\": false}}");
  // The merge works on a copy. In that copy a replaced record keeps its position, and new names
  // are added at the end.
  EXPECT_EQ(given["k"]["value"], "old");
  EXPECT_EQ(agent::merge_store_into_variables(nullptr, J(R"({"k": "v"})")).size(), 1u);
}

// {{resp.id}} does not keep "resp", as only the full syntax counts here. Secret records are kept
// like the others. When nothing matches, the result is null and not an empty object.
TEST(FilterByObjective, KeepsWholeReferencesOnly) {
  Json vars = J(R"({"user": {"syntax": "{{user}}", "value": 1}, "pass": {"syntax": "{{pass}}", "value": 2, "secret": true},
                   "resp": {"syntax": "{{resp}}", "value": 3}})");
  EXPECT_EQ(agent::filter_variables_by_objective(vars, std::string("Log in as {{user}} with {{pass}}, check {{resp.id}}")),
            J(R"({"user": {"syntax": "{{user}}", "value": 1}, "pass": {"syntax": "{{pass}}", "value": 2, "secret": true}})"));
  EXPECT_TRUE(agent::filter_variables_by_objective(vars, std::string("Open the home page")).is_null());
  EXPECT_TRUE(agent::filter_variables_by_objective(nullptr, std::string("{{user}}")).is_null());
  EXPECT_TRUE(agent::filter_variables_by_objective(vars, std::string("")).is_null());
}

// A reference is judged by its root, so {{user.name}} is defined, but it is reported with its full
// path, as secrets.api shows. Both spellings of a defined name are accepted, whichever one its
// syntax uses. Repeats are reported again, and blanks belong to the name, so {{ user }} is
// unknown.
TEST(InventedVariables, NamesWithoutADefinedRoot) {
  Json vars = J(R"({"user": {"syntax": "{{user}}"}, "t": {"syntax": "${token}"}})");
  using V = std::vector<std::string>;
  EXPECT_EQ(agent::find_invented_variables(std::string("Type {{user}} into {{ghost}} and ${ghost}"), vars), (V{"ghost", "ghost"}));
  EXPECT_EQ(agent::find_invented_variables(std::string("{{user.name}} {{token}} ${token.x}"), vars), V{});
  EXPECT_EQ(agent::find_invented_variables(std::string("{{secrets.api}} {{ user }}"), vars), (V{"secrets.api", " user "}));
  EXPECT_EQ(agent::find_invented_variables(std::string("{{a}}"), nullptr), V{"a"});
  EXPECT_EQ(agent::find_invented_variables(std::string(""), vars), V{});
}

struct SecretCase {
  const char* name;
  const char* objective;
  std::vector<std::string> want;
  const char* variables = nullptr;  // the shared map below when not given
};

// The shared map includes a secret with an empty syntax, which must not match any text.
class SecretUsage : public ::testing::TestWithParam<SecretCase> {};
TEST_P(SecretUsage, AssertionsAndConditionsMustNotUseSecrets) {
  Json vars = J(GetParam().variables != nullptr ? GetParam().variables
                                                : R"({"pwd": {"syntax": "{{pwd}}", "value": "x", "secret": true}, "u": {"syntax": "{{u}}", "value": "y"},
                   "k": {"syntax": "", "secret": true}})");
  EXPECT_EQ(agent::validate_secret_usage(std::string(GetParam().objective), vars), GetParam().want);
}
// The check goes clause by clause: "and" in either case ends one, so a secret typed before "and
// verify" is allowed, and "then" ends the quoted condition. Keywords must be whole words, which is
// why "Checking" passes. A clause that is both assertion and condition yields one message, for the
// assertion. The quotes around the clause become double when it contains an apostrophe.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecretUsage,
    ::testing::Values(
        SecretCase{"Assertion", "Verify that {{pwd}} is shown",
                   {"Secret variable {{pwd}} used in assertion context: 'Verify that {{pwd}} is shown'"}},
        SecretCase{"Conditional", "If {{pwd}} is wrong then retry",
                   {"Secret variable {{pwd}} used in conditional context: 'If {{pwd}} is wrong'"}},
        SecretCase{"DifferentClauses", "Type {{pwd}} and verify the login", {}},
        SecretCase{"NotAWholeWord", "Checking {{pwd}} works", {}},
        SecretCase{"AssertionWins", "verify {{pwd}} if shown",
                   {"Secret variable {{pwd}} used in assertion context: 'verify {{pwd}} if shown'"}},
        SecretCase{"Apostrophe", "check {{pwd}} isn't shown",
                   {"Secret variable {{pwd}} used in assertion context: \"check {{pwd}} isn't shown\""}},
        SecretCase{"UpperCaseSeparator", "Type {{pwd}} AND Verify it", {}},
        SecretCase{"NonSecret", "assert {{u}} is shown", {}},
        SecretCase{"NoRecordIsSecret", "assert {{u}}, verify {{u}}; if {{u}} then check {{u}}", {},
                   R"({"u": {"syntax": "{{u}}", "value": "y"}, "pwd": {"syntax": "{{pwd}}", "secret": 0}})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
