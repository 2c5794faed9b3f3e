/*
 * Checks the design validator by comparing the exact list of error texts, order included, that
 * each input yields. The first parts call the oracle and gap checkers directly. The larger part
 * passes whole designs through validate_design, usually one accepted sample with a small edit, so
 * each expected finding traces back to that edit. Run settings come from a small builder that sets
 * the mint gate and the budget. The last tests cover the budget ceiling, the strength override and
 * two small helpers. Because texts are compared whole, rewording a message in the validator means
 * changing the constants here too.
 */
#include "surety_agent/design_validate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace {

using namespace surety_agent;
using Errors = std::vector<std::string>;

// Malformed text makes parse throw, so a typo in a fixture shows up as an exception and not as a
// finding.
Json J(const char* text) { return Json::parse(text); }

// Braces, spacing and order are all part of the expected message. Adding a kind means changing
// this text as well as the count of ten asserted further down.
const std::string kKinds =
    "{presence, forbidden-presence, count, delta, state-transition, absolute, bound, propagation, latency, graded}";

// ---------------------------------------------------------------------------
// Oracle legality

struct OracleCase {
  const char* name;
  Json kind;
  const char* oracle;
  Errors want;
};

class CheckOracle : public testing::TestWithParam<OracleCase> {};

TEST_P(CheckOracle, Findings) {
  const auto& c = GetParam();
  // Seeding one entry shows that the checker appends to the caller's list and neither clears nor
  // replaces what earlier checks put there.
  Errors errors = {"earlier"};
  _check_oracle(c.kind, J(c.oracle), "AC1", errors);
  Errors want = {"earlier"};
  want.insert(want.end(), c.want.begin(), c.want.end());
  EXPECT_EQ(errors, want);
}

// One text serves two situations: a malformed derivation on kind count, and a well-formed one on a
// kind that does not accept derivations, such as absolute.
const std::string kDerivation =
    "AC1: object operand is only the count derivation form {derived: \"<how the runtime value is computed>\"}";

// An unknown kind ends the check: 'size' with operator 'nope' and baseline 3 gives one finding,
// not three. Otherwise findings follow the order operator, required fields, baseline, operand, as
// every_step_in_order shows. A required field counts as missing when absent, null or blank text,
// while 0 and an empty list count as present. In a derivation, the number 7 is accepted but null
// or whitespace is not. The case names become test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CheckOracle,
    testing::Values(
        OracleCase{"unknown_kind_only_enum_text", "size", R"({"operator": "nope", "baseline": 3})",
                   {"AC1.kind 'size' not in " + kKinds}},
        OracleCase{"absent_kind", nullptr, R"({"operator": "equals"})", {"AC1.kind 'None' not in " + kKinds}},
        OracleCase{"kind_not_text", 3, R"({})", {"AC1.kind '3' not in " + kKinds}},
        OracleCase{"count_literal", "count", R"({"operator": "equals", "operand": 4})", {}},
        OracleCase{"count_with_baseline", "count", R"({"operator": "equals", "operand": 4, "baseline": 5})",
                   {"AC1: kind 'count' must carry baseline null (only delta/state-transition have one)"}},
        OracleCase{"count_baseline_null", "count", R"({"operator": "gte", "baseline": null})", {}},
        OracleCase{"delta_without_baseline", "delta", R"({"operator": "changed-by", "operand": 1})",
                   {"AC1: kind 'delta' requires a baseline field (pre-state; null until first run)"}},
        OracleCase{"delta_baseline_null", "delta", R"({"operator": "changed-by", "baseline": null})", {}},
        OracleCase{"delta_with_equals", "delta", R"({"operator": "equals", "baseline": 3})",
                   {"AC1: operator 'equals' illegal for kind 'delta' \u2014 legal: ['changed-by']"}},
        OracleCase{"state_transition_equals", "state-transition", R"({"operator": "equals", "baseline": null})", {}},
        OracleCase{"latency_without_within", "latency", R"({"operator": "lte"})", {"AC1: kind 'latency' requires 'within'"}},
        OracleCase{"latency_blank_within", "latency", R"({"operator": "lte", "within": ""})",
                   {"AC1: kind 'latency' requires 'within'"}},
        OracleCase{"latency_within_zero", "latency", R"({"operator": "lte", "within": 0})", {}},
        OracleCase{"latency_within_empty_list", "latency", R"({"operator": "lte", "within": []})", {}},
        OracleCase{"graded_missing_both", "graded", R"({"operator": "gte", "metric": null})",
                   {"AC1: kind 'graded' requires 'metric'", "AC1: kind 'graded' requires 'threshold'"}},
        OracleCase{"count_derivation", "count", R"({"operator": "equals", "operand": {"derived": "rows in table"}})", {}},
        OracleCase{"count_derivation_extra_key", "count",
                   R"({"operator": "equals", "operand": {"derived": "rows", "unit": "n"}})", {kDerivation}},
        OracleCase{"count_derivation_blank", "count", R"({"operator": "equals", "operand": {"derived": " \t"}})",
                   {kDerivation}},
        OracleCase{"count_derivation_null", "count", R"({"operator": "equals", "operand": {"derived": null}})",
                   {kDerivation}},
        OracleCase{"count_derivation_number", "count", R"({"operator": "equals", "operand": {"derived": 7}})", {}},
        OracleCase{"absolute_derivation", "absolute", R"({"operator": "equals", "operand": {"derived": "rows"}})",
                   {kDerivation}},
        OracleCase{"list_operand_is_literal", "absolute", R"({"operator": "contains", "operand": [1, 2]})", {}},
        OracleCase{"every_step_in_order", "graded",
                   R"({"operator": "lte", "threshold": 1, "baseline": 0, "operand": {"derived": "x"}})",
                   {"AC1: operator 'lte' illegal for kind 'graded' \u2014 legal: ['gte']",
                    "AC1: kind 'graded' requires 'metric'",
                    "AC1: kind 'graded' must carry baseline null (only delta/state-transition have one)", kDerivation}}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST can share this suite name because the parameterized cases are registered under the
// prefixed name Kinds/CheckOracle.
TEST(CheckOracle, AbsentOperatorIsIllegalForEveryKind) {
  // Guards the loop below: a shortened or empty table would otherwise let it pass while covering
  // fewer kinds.
  ASSERT_EQ(KIND_LEGALITY.size(), 10u);
  for (const auto& rule : KIND_LEGALITY) {
    Errors errors;
    // This one oracle meets the other demands of every kind: baseline is present for delta yet
    // null for those that forbid a value, and within, metric and threshold are filled. The missing
    // operator is then the sole finding, printed as 'None'.
    _check_oracle(rule.kind, J(R"({"baseline": null, "within": 1, "metric": "m", "threshold": 1})"), "X", errors);
    // ASSERT rather than EXPECT, since the next line indexes errors[0] and must not run on an
    // empty list.
    ASSERT_EQ(errors.size(), 1u) << rule.kind;
    EXPECT_THAT(errors[0], testing::StartsWith("X: operator 'None' illegal for kind '" + rule.kind + "' \u2014 legal: ['"));
  }
}

// ---------------------------------------------------------------------------
// Gap shape

const std::string kQuestionObject = "G: gap requires a question OBJECT (header/prompt/options/recommended_index)";
// Header, prompt, options, index and risk are declared in the order the checker reports them,
// which the everything_missing case relies on.
const std::string kHeader = "G: gap question.header required (the NAMED gap, <=12 words)";
const std::string kPrompt = "G: gap question.prompt required";
const std::string kOptions = "G: gap question.options must be a non-empty array";
const std::string kIndex = "G: gap question.recommended_index must be a non-null integer";
const std::string kRisk = "G: gap risk_rationale required (ranks the gap list by danger)";

struct GapCase {
  const char* name;
  const char* gap;
  Errors want;
};

class CheckGap : public testing::TestWithParam<GapCase> {};

TEST_P(CheckGap, Findings) {
  Errors errors;
  _check_gap(J(GetParam().gap), "G", errors);
  EXPECT_EQ(errors, GetParam().want);
}

// Builds a complete gap except for recommended_index, which the argument supplies. The argument
// must be a non-empty string literal, because it is joined to its neighbours at compile time and
// follows a comma. It may also repeat an earlier key: the parser keeps the last value, so passing
// "options": "a" replaces the valid list ["a"].
#define Q(fields) R"({"risk_rationale": "r", "question": {"header": "H", "prompt": "P", "options": ["a"], )" fields "}}"

// A question that is not an object yields a single finding and hides the blank risk_rationale in
// question_absent. Once it is an object, all five checks run independently. Empty containers and 0
// count as missing, a map does not pass as options, and neither "0" nor 1.5 passes as an integer.
// The index is not compared with the options: 9 is accepted with a single option.
INSTANTIATE_TEST_SUITE_P(
    Gaps, CheckGap,
    testing::Values(GapCase{"complete", Q(R"("recommended_index": 0)"), {}},
                    GapCase{"question_text", R"({"question": "what?"})", {kQuestionObject}},
                    GapCase{"question_absent", R"({"risk_rationale": ""})", {kQuestionObject}},
                    GapCase{"everything_missing", R"({"question": {}})", {kHeader, kPrompt, kOptions, kIndex, kRisk}},
                    GapCase{"empty_header_values",
                            R"({"risk_rationale": 0, "question": {"header": [], "prompt": {}, "options": {"a": 1},
                                "recommended_index": "0"}})",
                            {kHeader, kPrompt, kOptions, kIndex, kRisk}},
                    GapCase{"options_text", Q(R"("recommended_index": 1, "options": "a")"), {kOptions}},
                    GapCase{"index_fraction", Q(R"("recommended_index": 1.5)"), {kIndex}},
                    GapCase{"index_out_of_range_not_examined", Q(R"("recommended_index": 9)"), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The whole design

RunConfig config(const char* gate = R"(["usecase", "ac", "scenario", "test"])", const char* budget = nullptr) {
  RunConfig c;
  // A null gate leaves topology as RunConfig constructs it, which is how the default_gate cases
  // reach the built-in default of ['usecase']. The default argument opens all four labels, so
  // other cases get past the gate.
  if (gate) c.topology = JsonBox(Json{{"mint_gate", Json::parse(gate)}});
  // Left untouched when null, so cases that pass no budget run without a ceiling or a strength
  // override.
  if (budget) c.design_budget = JsonBox(Json::parse(budget));
  return c;
}

// The accepted sample that most cases edit. Its parts depend on each other: t1 automates s1,
// verifies a1 and checks against a1 with the same operand 5, and its delta check needs the
// 'capture baseline:' step. UC-3 and t-9 pass because they look like committed refs. Changing a
// value here can add findings to many cases at once. The empty narrative and the unknown key exist
// for the pass-through test.
Json design() {
  return J(R"({
    "acs": [{"temp_ref": "a1", "text": "Cart total rises by the item price", "kind": "delta",
             "expected_answer": {"operator": "changed-by", "operand": 5, "baseline": null}}],
    "scenarios": [{"temp_ref": "s1", "title": "Add item", "intent": "proves the total updates", "case_type": "happy",
                   "technique_notes": "strength=2 over quantity and price", "depends_on": ["a1", "UC-3"]}],
    "tests": [{"temp_ref": "t1", "title": "Adds an item", "automates": "s1", "verifies": ["a1"],
               "steps": ["capture baseline: cart total", "add the item"],
               "check": {"kind": "delta", "operator": "changed-by", "operand": 5, "baseline": null,
                         "verified_against": "a1", "expected_mode": "authored"},
               "reuses": ["t-9"]}],
    "gaps": [{"temp_ref": "g1", "kind": "missing-expected-result", "risk_rationale": "money is involved",
              "question": {"header": "Rounding", "prompt": "How are cents rounded?", "options": ["up", "down"],
                           "recommended_index": 0}}],
    "phase": "draft", "narrative": "", "unknown": 1
  })");
}

// Besides returning the findings, this holds every caller to one rule: the payload is null exactly
// when there is at least one error.
Errors errors_of(const Json& args, const RunConfig& cfg = config()) {
  auto [payload, errors] = validate_design(args, cfg);
  EXPECT_EQ(payload.is_null(), !errors.empty());
  return errors;
}

// Each call edits a fresh copy of the sample, so cases cannot affect one another.
Json with(std::function<void(Json&)> edit) {
  Json d = design();
  edit(d);
  return d;
}

TEST(ValidateDesign, AcceptedPayloadHoldsSectionsThenPassThroughKeys) {
  auto [payload, errors] = validate_design(design(), config());
  ASSERT_TRUE(errors.empty()) << testing::PrintToString(errors);
  std::vector<std::string> keys;
  for (const auto& [k, v] : payload.items()) keys.push_back(k);
  // The unknown key and the empty narrative are both dropped; phase, which has a value, is kept.
  EXPECT_EQ(keys, (std::vector<std::string>{"acs", "scenarios", "tests", "gaps", "phase"}));
  EXPECT_EQ(payload["tests"], design()["tests"]);

  Json d = design();
  // Turns the section into its JSON text, the form in which a caller may send an array; validation
  // is expected to parse it back.
  d["acs"] = d["acs"].dump();
  // A null section counts as absent and is left out of the payload. It also removes s1, so the
  // test below must point at a ref that resolves without it.
  d["scenarios"] = nullptr;
  d["tests"][0]["automates"] = "sc-5";  // a committed scenario
  d["judgements"] = J(R"([{"k": 1}])");
  d["narrative"] = "Designed one test.";
  // At the top level this key is only passed through. The value s1 resolves to nothing in this
  // design, yet no finding is expected.
  d["automates"] = "s1";
  std::tie(payload, errors) = validate_design(d, config());
  ASSERT_TRUE(errors.empty()) << testing::PrintToString(errors);
  keys.clear();
  for (const auto& [k, v] : payload.items()) keys.push_back(k);
  // Pass-through keys come out in the validator's own order, not the input's: judgements was added
  // before automates but follows it here, and narrative comes last although the sample already
  // held it.
  EXPECT_EQ(keys, (std::vector<std::string>{"acs", "tests", "gaps", "phase", "automates", "judgements", "narrative"}));
  EXPECT_EQ(payload["acs"], design()["acs"]);  // parsed from its text form
  EXPECT_EQ(payload["automates"], "s1");
}

struct DesignCase {
  const char* name;
  Json arguments;
  Errors want;
  // Opens all four labels by default, so only cases about the gate itself need to name a config.
  RunConfig cfg = config();
};

class ValidateDesignCases : public testing::TestWithParam<DesignCase> {};

TEST_P(ValidateDesignCases, Findings) {
  const auto& c = GetParam();
  // Compares whole vectors, so an extra, missing or reordered finding fails the case.
  EXPECT_EQ(errors_of(c.arguments, c.cfg), c.want);
}

// Expected whenever no section holds an element, whether the sections are absent, null, empty
// lists or the text "[]". A phase alone does not count as content.
const std::string kEmptyDesign =
    "empty finalize_design: emit at least one section (acs | scenarios | tests | gaps) \u2014 a pure conversational reply "
    "uses chat_turn with empty ops instead";

// Gives every test its own scenario so the strict 1:1 rule holds for any n. With n = 11 the refs
// run t0 to t10 and s0 to s10, leaving the ceiling as the only possible finding.
Json tests_of(int n) {
  Json d = design();
  Json tests = Json::array();
  Json scenarios = Json::array();
  for (int i = 0; i < n; ++i) {
    Json t = d["tests"][0];
    t["temp_ref"] = "t" + std::to_string(i);
    t["automates"] = "s" + std::to_string(i);
    tests.push_back(t);
    Json s = d["scenarios"][0];
    s["temp_ref"] = "s" + std::to_string(i);
    scenarios.push_back(s);
  }
  // Assigned after the loop, because each pass copies its template from the first element still
  // held in d.
  d["tests"] = tests;
  d["scenarios"] = scenarios;
  return d;
}

// Starts at the colon so that a case can put its own element label in front.
const std::string kExpectedMissing =
    ": expected_answer missing \u2014 either complete the oracle or attach gap_ref to a missing-expected-result gap "
    "(ask-with-default)";
// Begins with the quote that closes the offending ref, so callers append it directly to text such
// as "depends_on 'nowhere".
const std::string kUnresolved = "' resolves to neither a payload temp_ref nor a committed ref";

// Validation runs in stages, and findings in an early stage keep later ones from running: first
// the shape of the sections, then whether the design is empty, then the gate, then the elements.
// Several cases plant a later-stage error and expect it to stay unreported. Within the element
// stage findings accumulate. Gaps need no label in the gate, as default_gate_only_gaps shows.
INSTANTIATE_TEST_SUITE_P(
    Designs, ValidateDesignCases,
    testing::Values(
        DesignCase{"no_sections", J(R"({"phase": "x"})"), {kEmptyDesign}},
        DesignCase{"four_empty_lists", J(R"({"acs": [], "scenarios": [], "tests": "[]", "gaps": null})"), {kEmptyDesign}},
        DesignCase{"broken_sections_only",
                   with([](Json& d) {
                     // Unparseable text and a wrong type get different messages. The empty string
                     // in gaps is treated as unparseable text, not as an absent section.
                     d["acs"] = "[oops";
                     d["tests"] = false;
                     d["gaps"] = "";
                     // A planted element error that must not appear, since broken sections end
                     // validation before elements are examined.
                     d["scenarios"][0]["title"] = "";
                   }),
                   {"acs arrived as a non-JSON string \u2014 emit it as a JSON ARRAY", "tests must be a JSON array",
                    "gaps arrived as a non-JSON string \u2014 emit it as a JSON ARRAY"}},
        DesignCase{"json_text_not_array", with([](Json& d) { d["acs"] = "5"; }), {"acs must be a JSON array"}},
        DesignCase{"json_text_null", with([](Json& d) { d["scenarios"] = "null"; }), {"scenarios must be a JSON array"}},
        DesignCase{"map_section", with([](Json& d) { d["gaps"] = Json::object(); }), {"gaps must be a JSON array"}},
        DesignCase{"default_gate_only_gaps", J(R"({"gaps": [{"ref": "t-4", "kind": "budget-evicted", "risk_rationale": "r",
                   "question": {"header": "H", "prompt": "P", "options": [1], "recommended_index": 0}}]})"),
                   {}, config(nullptr)},
        DesignCase{"default_gate_refuses_acs", with([](Json& d) { d.erase("scenarios"); d.erase("tests"); }),
                   {"section 'acs' is GATED \u2014 mintable labels for this run: ['usecase']"}, config(nullptr)},
        DesignCase{"gate_texts_only", with([](Json& d) {
                     // With scenarios gone, s1 no longer resolves, and the title below is blank
                     // too. Neither is reported, because the gate refuses the sections first.
                     d.erase("scenarios");
                     d["tests"][0]["title"] = "";
                   }),
                   {"section 'acs' is GATED \u2014 mintable labels for this run: ['usecase']",
                    "section 'tests' is GATED \u2014 mintable labels for this run: ['usecase']"},
                   config(nullptr)},
        DesignCase{"gate_from_topology", design(), {"section 'scenarios' is GATED \u2014 mintable labels for this run: ['ac', 'test']"},
                   config(R"(["ac", "test"])")},
        DesignCase{"ac_findings", with([](Json& d) {
                     // Without a temp_ref the label becomes "?". Whitespace counts as no text, and
                     // an empty expected_answer counts as missing, so the oracle is not examined
                     // and the absent kind goes unreported.
                     d["acs"].push_back(J(R"({"text": "  ", "expected_answer": {}})"));
                     // Expects no finding: a gap_ref stands in for the expected answer.
                     d["acs"].push_back(J(R"({"temp_ref": "a3", "text": "x", "gap_ref": "g1"})"));
                     // The number 5 is accepted as text, leaving the unknown kind as this
                     // element's only finding.
                     d["acs"].push_back(J(R"({"temp_ref": "a4", "text": 5, "kind": "size", "expected_answer": {"operator": "equals"}})"));
                   }),
                   {"?: ac.text required (one atomic, single-verdict promise)", "?" + kExpectedMissing,
                    "a4.kind 'size' not in " + kKinds}},
        DesignCase{"scenario_findings", with([](Json& d) {
                     // Case matters for case_type and for the sha256 prefix, and usecase-1 does
                     // not count as a committed ref. The number 12 is reported by its printed
                     // form.
                     d["scenarios"].push_back(J(R"({"temp_ref": "s2", "title": " ", "case_type": "Happy",
                                                    "depends_on": ["s2", "nowhere", 12, "SHA256:0f", "usecase-1"]})"));
                   }),
                   {"s2: scenario.title required", "s2: scenario.intent required (what this path proves)",
                    "s2.case_type 'Happy' not in {happy, negative, boundary, edge, security, a11y, perf, i18n}",
                    "s2: technique_notes required (records combinatorial strength + reason \u2014 auditable)",
                    "s2: depends_on itself", "s2: depends_on 'nowhere" + kUnresolved, "s2: depends_on '12" + kUnresolved,
                    "s2: depends_on 'SHA256:0f" + kUnresolved, "s2: depends_on 'usecase-1" + kUnresolved}},
        DesignCase{"scenario_without_ref_depends_on_question_mark", with([](Json& d) {
                     // The scenario's label falls back to "?", so the literal "?" in depends_on
                     // both fails to resolve and equals the scenario's own label, giving two
                     // findings for one entry. The other eight entries pass: g1 as a payload gap,
                     // the rest by their prefixes.
                     d["scenarios"][0].erase("temp_ref");
                     d["scenarios"][0]["depends_on"] = J(R"(["?", "UC-12", "uc-12", "T-3", "sha256:0f", "g1", "Gap-2", "sc-1", "AC-1"])");
                     // Keeps t1 valid now that no scenario carries the ref s1.
                     d["tests"][0]["automates"] = "sc-1";
                   }),
                   {"?: depends_on '?" + kUnresolved, "?: depends_on itself"}},
        DesignCase{"case_type_absent", with([](Json& d) { d["scenarios"][0].erase("case_type"); }),
                   {"s1.case_type '' not in {happy, negative, boundary, edge, security, a11y, perf, i18n}"}},
        DesignCase{"automates_a_list", with([](Json& d) { d["tests"][0]["automates"] = J(R"(["s1"])"); }),
                   {"t1: test.automates must name exactly ONE scenario (strict 1:1)"}},
        DesignCase{"strict_one_to_one", with([](Json& d) {
                     // Three tests claim s1 in turn. t2 is reported against t1, but t3 against t2,
                     // so the latest claimant is the one remembered even when its own claim was
                     // refused.
                     Json t = d["tests"][0];
                     t["temp_ref"] = "t2";
                     d["tests"].push_back(t);
                     t["temp_ref"] = "t3";
                     d["tests"].push_back(t);
                     t["temp_ref"] = "t4";
                     // Neither a payload ref nor a committed-looking one, so it fails to resolve
                     // and never reaches the 1:1 check.
                     t["automates"] = "s9";
                     d["tests"].push_back(t);
                   }),
                   {"t2: scenario 's1' already automated by t1 \u2014 strict 1:1",
                    "t3: scenario 's1' already automated by t2 \u2014 strict 1:1", "t4: automates 's9" + kUnresolved}},
        DesignCase{"test_shape", with([](Json& d) {
                     auto& t = d["tests"][0];
                     t["title"] = nullptr;
                     // Text instead of a list counts as no refs at all, which also makes the
                     // check's verified_against 'a1' fail: one edit, two findings.
                     t["verifies"] = "a1";
                     // Also costs two findings, one for the missing steps and one for the baseline
                     // capture that a delta check needs among them.
                     t["steps"] = Json::array();
                   }),
                   {"t1: test.title required", "t1: test.verifies must list at least one AC",
                    "t1: test.steps required (objective steps, trialdoc-compatible)",
                    "t1.check: verified_against 'a1' must be one of the test's verifies refs",
                    "t1: check kind 'delta' needs a baseline-capture step BEFORE the action (a step string starting "
                    "'capture baseline: <metric>' or a step object with baseline: true)"}},
        DesignCase{"test_without_check_still_judges_reuses", with([](Json& d) {
                     d["tests"][0].erase("check");
                     // Has no baseline capture, yet that finding is absent: the rule depends on
                     // the check's kind, and the check has been removed.
                     d["tests"][0]["steps"] = J(R"(["add"])");
                     d["tests"][0]["reuses"] = J(R"(["x9"])");
                   }),
                   {"t1: test.check required \u2014 ALWAYS write the check", "t1: reuses 'x9" + kUnresolved}},
        DesignCase{"check_findings", with([](Json& d) {
                     auto& c = d["tests"][0]["check"];
                     c["operator"] = "equals";
                     c["expected_mode"] = "guessed";
                     // With no target there is nothing to compare operands with, so only the
                     // missing ref is reported.
                     c.erase("verified_against");
                   }),
                   {"t1.check: operator 'equals' illegal for kind 'delta' \u2014 legal: ['changed-by']",
                    "t1.check: expected_mode 'guessed' \u2014 legal: inferred|authored|runtime-derived",
                    "t1.check: verified_against required (the anti-echo target AC)"}},
        DesignCase{"anti_echo_text_against_number", with([](Json& d) { d["acs"][0]["expected_answer"]["operand"] = "5"; }),
                   {"t1.check: operand 5 disagrees with a1's expected_answer.operand '5' \u2014 the engine must never "
                    "write such a check (anti-echo)"}},
        DesignCase{"anti_echo_absent_against_value", with([](Json& d) { d["tests"][0]["check"].erase("operand"); }),
                   {"t1.check: operand None disagrees with a1's expected_answer.operand 5 \u2014 the engine must never "
                    "write such a check (anti-echo)"}},
        DesignCase{"operands_agree_numerically", with([](Json& d) { d["tests"][0]["check"]["operand"] = 5.0; }), {}},
        DesignCase{"operands_both_absent", with([](Json& d) {
                     // Removing the operand on both sides leaves them equal. Removing it from the
                     // check alone is the mismatch tested in anti_echo_absent_against_value.
                     d["tests"][0]["check"].erase("operand");
                     d["acs"][0]["expected_answer"].erase("operand");
                   }),
                   {}},
        DesignCase{"committed_target_not_compared", with([](Json& d) {
                     // The target must still be listed in verifies. As ac-7 is committed, its
                     // expected answer is not in the payload, so the differing operand set below
                     // raises nothing.
                     d["tests"][0]["verifies"] = J(R"(["a1", "ac-7"])");
                     d["tests"][0]["check"]["verified_against"] = "ac-7";
                     d["tests"][0]["check"]["operand"] = "other";
                   }),
                   {}},
        DesignCase{"baseline_step_forms", with([](Json& d) {
                     // The capture may be an object with baseline true, and it need not be the
                     // first step.
                     d["tests"][0]["steps"] = J(R"(["open cart", {"do": "read", "baseline": true}])");
                     Json t = d["tests"][0];
                     t["temp_ref"] = "t2";
                     t["automates"] = "UC-1";
                     // Accepted despite its capitals, so the prefix is matched without regard to
                     // case.
                     t["steps"] = J(R"(["Capture Baseline: cart total"])");
                     d["tests"].push_back(t);
                     t["temp_ref"] = "t3";
                     t["automates"] = "UC-2";
                     // Both near misses fail: the text lacks the exact 'capture baseline:' prefix,
                     // and 0 does not count as true.
                     t["steps"] = J(R"(["capture the baseline", {"baseline": 0}])");
                     d["tests"].push_back(t);
                   }),
                   {"t3: check kind 'delta' needs a baseline-capture step BEFORE the action (a step string starting "
                    "'capture baseline: <metric>' or a step object with baseline: true)"}},
        DesignCase{"evicted_reuse", with([](Json& d) {
                     // old-7 gets the eviction message, not the unresolved one, while t-9 beside
                     // it stays valid.
                     d["tests"][0]["reuses"] = J(R"(["old-7", "t-9"])");
                     // The header already names the missing import, but the finding remains until
                     // the reuse edge itself is dropped.
                     d["gaps"].push_back(J(R"({"ref": "old-7", "kind": "budget-evicted", "risk_rationale": "r",
                       "question": {"header": "missing @import: old-7", "prompt": "P", "options": [1], "recommended_index": 0}})"));
                   }),
                   {"t1: reuses 'old-7' which was budget-evicted \u2014 drop the edge and record 'missing @import: "
                    "old-7' in the dependent gap's question.header"}},
        DesignCase{"gap_findings_use_ref_then_question_mark", with([](Json& d) {
                     // Gaps are labelled by temp_ref, then ref, then "?"; this one has only ref.
                     d["gaps"].push_back(J(R"({"ref": "r5", "question": "q"})"));
                     d["gaps"].push_back(J(R"({"question": "q"})"));
                   }),
                   {"r5: gap requires a question OBJECT (header/prompt/options/recommended_index)",
                    "?: gap requires a question OBJECT (header/prompt/options/recommended_index)"}},
        DesignCase{"elements_not_maps", with([](Json& d) {
                     // Elements that are not maps are reported by zero-based position, so the one
                     // appended after a1 is acs[1].
                     d["acs"].push_back("a2");
                     d["gaps"].push_back(3);
                   }),
                   {"?: acs[1] must be an object", "?: gaps[1] must be an object"}},
        DesignCase{"phases_in_order", with([](Json& d) {
                     // The edits run in reverse of the expected report, so the order acs,
                     // scenarios, tests, gaps must come from the validator.
                     d["gaps"][0]["risk_rationale"] = "";
                     d["tests"][0]["title"] = "";
                     d["scenarios"][0]["title"] = "";
                     d["acs"][0]["text"] = "";
                   }),
                   {"a1: ac.text required (one atomic, single-verdict promise)", "s1: scenario.title required",
                    "t1: test.title required", "g1: gap risk_rationale required (ranks the gap list by danger)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValidateDesign, BudgetCeiling) {
  const std::string over = "11 tests exceed the budget ceiling of 10 \u2014 run budget_cut, keep the top 10, and emit a "
                           "budget-evicted gap for every eviction";
  // Exactly at the ceiling is allowed; the 11 tests on the next line are one too many.
  EXPECT_EQ(errors_of(tests_of(10), config(R"(["ac", "scenario", "test"])", R"({"max_pairs": 10})")), Errors{});
  EXPECT_EQ(errors_of(tests_of(11), config(R"(["ac", "scenario", "test"])", R"({"max_pairs": 10})")), Errors{over});
  // The ceiling may arrive as text, and the fraction 10.8 below is cut to 10, so all three forms
  // give the same message.
  EXPECT_EQ(errors_of(tests_of(11), config(R"(["ac", "scenario", "test"])", R"({"max_pairs": "10"})")), Errors{over});
  EXPECT_EQ(errors_of(tests_of(11), config(R"(["ac", "scenario", "test"])", R"({"max_pairs": 10.8})")), Errors{over});
  // Null, like the absent key below, means no ceiling at all.
  EXPECT_EQ(errors_of(tests_of(11), config(R"(["ac", "scenario", "test"])", R"({"max_pairs": null})")), Errors{});
  EXPECT_EQ(errors_of(tests_of(11), config(R"(["ac", "scenario", "test"])", R"({})")), Errors{});
  // The ceiling text comes after the tests and before the gaps.
  Json d = tests_of(2);
  d["tests"][1]["title"] = "";
  d["gaps"][0]["risk_rationale"] = nullptr;
  // Zero is a real ceiling, unlike null, so both tests exceed it.
  EXPECT_EQ(errors_of(d, config(R"(["ac", "scenario", "test"])", R"({"max_pairs": 0})")),
            (Errors{"t1: test.title required",
                    "2 tests exceed the budget ceiling of 0 \u2014 run budget_cut, keep the top 0, and emit a "
                    "budget-evicted gap for every eviction",
                    "g1: gap risk_rationale required (ranks the gap list by danger)"}));
}

TEST(ValidateDesign, StrengthOverride) {
  // Replaces only the sample scenario's notes, so any finding comes from the notes or the
  // override.
  auto notes = [](const char* text) {
    return with([&](Json& d) { d["scenarios"][0]["technique_notes"] = text; });
  };
  const std::string gate = R"(["ac", "scenario", "test"])";
  const RunConfig three = config(gate.c_str(), R"({"strength_override": "3-wise"})");
  const std::string tail = " (note the risk-judged strength as overridden)";
  // The marker may stand anywhere in the notes, and an earlier strength=2 does no harm.
  EXPECT_EQ(errors_of(notes("risk says strength=2, overridden to strength=3"), three), Errors{});
  // The marker is case-sensitive: 'Strength=3' does not satisfy it.
  EXPECT_EQ(errors_of(notes("Strength=3 by request"), three),
            Errors{"s1: --strength 3-wise override active \u2014 technique_notes must record strength=3" + tail});
  // Blank notes give only the general finding; the override check adds no second one.
  EXPECT_EQ(errors_of(notes(""), three),
            Errors{"s1: technique_notes required (records combinatorial strength + reason \u2014 auditable)"});
  // The word pairwise maps to 2, so notes recording strength=3 are refused, while the message
  // still quotes the override as given.
  EXPECT_EQ(errors_of(notes("strength=3"), config(gate.c_str(), R"({"strength_override": "pairwise"})")),
            Errors{"s1: --strength pairwise override active \u2014 technique_notes must record strength=2" + tail});
  // A plain number works as well as text such as 3-wise.
  EXPECT_EQ(errors_of(notes("strength=4 forced"), config(gate.c_str(), R"({"strength_override": 4})")), Errors{});
  EXPECT_EQ(errors_of(notes("strength=2"), config(gate.c_str(), R"({"strength_override": 4})")),
            Errors{"s1: --strength 4 override active \u2014 technique_notes must record strength=4" + tail});
  // An empty override is treated as none, so notes without a marker pass.
  EXPECT_EQ(errors_of(notes("no marker"), config(gate.c_str(), R"({"strength_override": ""})")), Errors{});
}

TEST(CommittedLooking, Prefixes) {
  // Only the prefix is examined, so 'AC-' with nothing after it qualifies. Letter case is ignored
  // for the short prefixes, but sha256: must be lower case, as the next list shows.
  for (const char* yes : {"UC-12", "uc-12", "T-3", "sha256:0f", "Gap-1", "AC-", "sc-x"}) EXPECT_TRUE(_committed_looking(yes)) << yes;
  for (const char* no : {"SHA256:0f", "usecase-1", "t3", "", "xuc-1"}) EXPECT_FALSE(_committed_looking(no)) << no;
  // Values that are not text, even a list holding a valid ref, are refused without an exception.
  EXPECT_FALSE(_committed_looking(12));
  EXPECT_FALSE(_committed_looking(Json::array({"uc-1"})));
}

TEST(AsList, Forms) {
  Errors errors;
  // A real null yields an empty list with no finding, unlike the text "null" further down, which
  // parses to something other than an array and is reported.
  EXPECT_EQ(_as_list(nullptr, "acs", errors), Json::array());
  EXPECT_EQ(_as_list(" [1, 2] ", "acs", errors), J("[1, 2]"));
  EXPECT_EQ(_as_list(J("[{\"a\": 1}]"), "acs", errors), J("[{\"a\": 1}]"));
  EXPECT_TRUE(errors.empty());
  // Failures still return an empty array, so a caller can go on iterating and must look at errors
  // to tell a bad section from an empty one.
  EXPECT_EQ(_as_list("[oops", "tests", errors), Json::array());
  EXPECT_EQ(_as_list("null", "gaps", errors), Json::array());
  EXPECT_EQ(_as_list(0, "acs", errors), Json::array());
  EXPECT_EQ(errors, (Errors{"tests arrived as a non-JSON string \u2014 emit it as a JSON ARRAY", "gaps must be a JSON array",
                            "acs must be a JSON array"}));
}

}  // namespace
