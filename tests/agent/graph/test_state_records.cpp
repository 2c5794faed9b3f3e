/*
 * Pins the enumerations and records that the agent state is built from. The enumeration tests
 * cover text, JSON and lookup in both directions, including the exact error messages. The record
 * tests cover defaults, independence of copies, equality and the hint derived from an operator and
 * an expected value. For the dictionary forms, each record is paired with a Python literal; one
 * generated script prints all literals with json.dumps, and its output is read back in the same
 * order and compared byte for byte with what the C++ writer gives.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/graph/records.hpp"
#include "agent/graph/state_enums.hpp"
#include "base/pytext.hpp"
#include "tests/agent/contracts/python_oracle.hpp"

using namespace agent::graph;
using agent::Json;
using agent::JsonBox;

namespace {

// ---------------------------------------------------------------------------
// Enumerations

TEST(StateEnums, MembersCompareEqualToTheirTextAndWriteItAsJson) {
  // A member compares with plain text from either side, and the comparison is case-sensitive, so
  // \"Complete\" does not match.
  EXPECT_TRUE(AgentStatus::COMPLETE == "complete");
  EXPECT_TRUE("complete" == AgentStatus::COMPLETE);
  EXPECT_FALSE(AgentStatus::COMPLETE == "Complete");
  EXPECT_EQ(base::pytext::dumps(Json(AgentStatus::COMPLETE)), "\"complete\"");
  EXPECT_EQ(base::pytext::dumps(Json(BlockerType::AUTH_REQUIRED_BLOCKER)), "\"auth_required_blocker\"");
  // The same text in two enumerations stays two different members.
  EXPECT_EQ(to_string(PageState::BLOCKED), to_string(BlockerType::BLOCKED));
  // JSON carries only the text and not which enumeration it came from, so \"blocked\" written from
  // one type can be read as the other. The type asked for on reading decides the member.
  EXPECT_EQ(Json(PageState::BLOCKED).get<BlockerType>(), BlockerType::BLOCKED);
}

TEST(StateEnums, LookupByValueIsExactAndRefusesEverythingElse) {
  EXPECT_EQ(from_string<AgentStatus>("assertion_error"), AgentStatus::ASSERTION_ERROR);
  EXPECT_EQ(from_string<TransactionStatus>("succeeded"), TransactionStatus::SUCCEEDED);
  EXPECT_EQ(Json("needs_input").get<PageState>(), PageState::NEEDS_INPUT);
  // Each lookup is wrapped in a function so that it runs inside the try block below and not while
  // the table is being built.
  struct Refused {
    std::function<void()> lookup;
    std::string message;
  };
  // The messages quote the value as Python's repr does: single quotes normally, double quotes when
  // the text holds an apostrophe, and none for the number 3. The rows also show that lookup
  // neither folds case nor trims, since \"CLICK\" and \"none \" with a trailing space are refused.
  const std::vector<Refused> refused = {
      {[] { from_string<AgentStatus>("Complete"); }, "'Complete' is not a valid AgentStatus"},
      {[] { from_string<ActionType>("CLICK"); }, "'CLICK' is not a valid ActionType"},
      {[] { from_string<CheckpointStatus>(""); }, "'' is not a valid CheckpointStatus"},
      {[] { from_string<AssertionStatus>("it's"); }, "\"it's\" is not a valid AssertionStatus"},
      {[] { (void)Json(3).get<AgentStatus>(); }, "3 is not a valid AgentStatus"},
      {[] { (void)Json("none ").get<BlockerType>(); }, "'none ' is not a valid BlockerType"},
  };
  for (const Refused& r : refused) {
    try {
      r.lookup();
      // Reached only if the lookup did not throw. It records a failure without ending the test, so
      // the remaining rows still run.
      ADD_FAILURE() << "accepted: " << r.message;
    } catch (const std::invalid_argument& e) {
      // Only std::invalid_argument is caught, so an exception of another kind, such as a type
      // error from the JSON library for the number 3, would fail the test. The expected side is a
      // std::string, which makes this compare text and not pointers.
      EXPECT_EQ(e.what(), r.message);
    }
  }
}

TEST(StateEnums, IterateInDeclarationOrder) {
  // The views are kept after to_string returns, so the text they refer to has to outlive the call.
  std::vector<std::string_view> actions;
  for (ActionType t : members<ActionType>()) actions.push_back(to_string(t));
  EXPECT_EQ(actions, (std::vector<std::string_view>{"click", "type", "scroll", "navigate", "press_key", "wait",
                                                    "analyze", "assert", "select", "tool_call"}));
  std::vector<std::string_view> blockers;
  for (BlockerType t : members<BlockerType>()) blockers.push_back(to_string(t));
  // The order is part of what is checked: moving a member in its enumeration breaks this list even
  // if its text stays the same.
  EXPECT_EQ(blockers, (std::vector<std::string_view>{"auth_required", "auth_required_blocker", "captcha", "paywall",
                                                     "error_page", "blocked", "stuck_loop", "none"}));
  // Every member round-trips through its text.
  for (PageState s : members<PageState>()) EXPECT_EQ(from_string<PageState>(to_string(s)), s);
  for (AgentStatus s : members<AgentStatus>()) EXPECT_EQ(from_string<AgentStatus>(to_string(s)), s);
}

// ---------------------------------------------------------------------------
// Defaults that callers rely on when they leave fields out.

TEST(StateRecords, DefaultsAreTheDeclaredOnesAndListsAreNotShared) {
  // Fields left out of a designated initializer take the member's default from the struct, and
  // these are the values under test.
  const Checkpoint cp{.id = "cp_1", .description = "cart shows 2 items"};
  EXPECT_EQ(cp.status, CheckpointStatus::PENDING);
  EXPECT_EQ(cp.source, "objective");
  EXPECT_EQ(cp.composite_operator, "and");
  EXPECT_FALSE(cp.observe_only);
  // No branches at all and an empty list of branches are different states, and the written form
  // keeps them apart as None and [].
  EXPECT_FALSE(cp.branches.has_value());
  EXPECT_TRUE(cp.sub_assertions.empty());

  // A branch may carry just an event. Its condition is then absent, not an empty string, so
  // callers can test for it with has_value().
  const ConditionalBranch else_branch{.custom_event = "@ruvo:buy the product"};
  EXPECT_FALSE(else_branch.condition.has_value());
  EXPECT_TRUE(else_branch.sub_checks.empty());

  const AssertionRequest request{.checkpoint_id = "cp_1", .claim = "the cart shows 2 items"};
  EXPECT_EQ(request.eval_type, "assertion");
  EXPECT_FALSE(request.is_final);
  EXPECT_FALSE(request.verification.has_value());
  EXPECT_EQ(request.composite_operator, "and");
  EXPECT_TRUE(request.sub_checks.empty());

  // Built with no fields at all, so the hint can only come from the default.
  EXPECT_EQ(APDecision{}.status_hint, "continue");

  // Two equal records are built so that a change to one can be looked for in the other.
  Transaction first{.goal = "log in", .approach = "use the form"};
  Transaction second{.goal = "log in", .approach = "use the form"};
  EXPECT_EQ(first.status, TransactionStatus::ACTIVE);
  EXPECT_EQ(first.start_step, 0);
  EXPECT_EQ(first.actions_taken, 0);
  EXPECT_FALSE(first.failure_reason.has_value());
  first.failed_approaches.push_back({"click the logo", 2, "nothing happened"});
  // The entry added to the first record must not appear here: each record holds a list of its own.
  EXPECT_TRUE(second.failed_approaches.empty());

  ToolCallRequest a{.tool_name = "ask_user"};
  // Starts out equal to the record above; only the question written into the other one's
  // parameters separates them.
  const ToolCallRequest b{.tool_name = "ask_user"};
  (*a.parameters)["question"] = "which account?";
  // Parameters default to an empty object and not to null, which is why a key can be assigned
  // without setting up the box first.
  EXPECT_TRUE(b.parameters->is_object() && b.parameters->empty());
  EXPECT_NE(a, b);
}

TEST(StateRecords, EqualityTakesEveryField) {
  const ScreenshotHistoryEntry s1{3, "iVBOR", "https://shop.test/", "click: Add to cart"};
  ScreenshotHistoryEntry s2 = s1;
  EXPECT_EQ(s1, s2);
  // The trailing space is the only difference, so equality has to compare the text exactly.
  s2.action_taken = "click: Add to cart ";
  EXPECT_NE(s1, s2);

  const AssertionResult r1{.assertion_id = "assert_cp_1", .status = AssertionStatus::FAILED, .description = "x"};
  AssertionResult r2 = r1;
  // The default duration is 0.0, so this single field makes the two results differ.
  r2.duration_ms = 0.5;
  EXPECT_NE(r1, r2);
  // Copying again removes the changed duration. Without this, the next comparison would pass even
  // if the sub-results were ignored.
  r2 = r1;
  r2.sub_results.push_back({.description = "total", .passed = false, .operator_ = "equals"});
  EXPECT_NE(r1, r2);
}

// ---------------------------------------------------------------------------
// extraction_hint

struct HintCase {
  // An operator that is missing and one that is an empty string are separate inputs, and both
  // occur in the table below.
  std::optional<std::string> op;
  std::optional<std::string> expected;
  std::string hint;
};

void PrintTo(const HintCase& c, std::ostream* os) {
  *os << "operator " << c.op.value_or("<none>") << ", expected " << c.expected.value_or("<none>");
}

// Adds nothing of its own; it only ties the parameter type to the test.
class ExtractionHint : public testing::TestWithParam<HintCase> {};

TEST_P(ExtractionHint, NamesTheKindOfValueToExtract) {
  const HintCase& c = GetParam();
  // Only the operator and the expected value vary, so the hint has to follow from these two.
  const CheckpointSubAssertion sub{.description = "d", .expected_value = c.expected, .operator_ = c.op};
  EXPECT_EQ(sub.extraction_hint(), c.hint);
}

// A known operator decides first: \"gte\" gives number even with \"abc\", and \"contains\" gives
// the substring hint even with \"42\". Otherwise the expected value decides. Names are
// case-sensitive, so \"CONTAINS\" with \"1e3\" falls through and gives number. What counts as a
// number matches Python's float(): outer spaces, exponents, \"nan\", \"-Infinity\" and single
// underscores between digits are accepted, while \"1__000\", \"0x10\", \"12 kg\" and an empty
// string count as text.
INSTANTIATE_TEST_SUITE_P(
    Operators, ExtractionHint,
    testing::Values(HintCase{"gte", "abc", "number"}, HintCase{"gt", std::nullopt, "number"},
                    HintCase{"lt", "x", "number"}, HintCase{"lte", "1", "number"},
                    HintCase{"contains", "42", "text containing a substring"},
                    HintCase{"has_key", std::nullopt, "key exists in JSON/dict"},
                    HintCase{"true", std::nullopt, "true/false"}, HintCase{"false", "3", "true/false"},
                    HintCase{"equals", "3.50", "number"}, HintCase{"equals", "Blue", "exact text value"},
                    HintCase{std::nullopt, std::nullopt, "exact text value"},
                    HintCase{std::nullopt, "42", "number"}, HintCase{"GTE", " 3.5 ", "number"},
                    HintCase{"CONTAINS", "1e3", "number"}, HintCase{std::nullopt, "12 kg", "exact text value"},
                    HintCase{std::nullopt, "", "exact text value"}, HintCase{"", "-Infinity", "number"},
                    HintCase{std::nullopt, "1_000", "number"}, HintCase{std::nullopt, "1__000", "exact text value"},
                    HintCase{std::nullopt, "nan", "number"}, HintCase{std::nullopt, "0x10", "exact text value"}));

// ---------------------------------------------------------------------------
// Record forms, byte for byte as json.dumps writes the same dictionary.

struct FormCase {
  // Shown with each failed comparison, since all cases run inside one test.
  std::string name;
  Json form;               // what the record's to_dict() gives
  std::string python_dict;  // the dictionary the form must equal, as a Python literal
};

std::vector<FormCase> form_cases() {
  // The order of this list matters later: the script prints its lines in the same order in which
  // the forms are compared.
  std::vector<FormCase> cases;

  // With only id and description given, the form still writes all twelve keys, using None for
  // values that are not set. The observe_only field has no key here.
  cases.push_back({"checkpoint_defaults", Checkpoint{.id = "cp_1", .description = "Cart shows 2 items"}.to_dict(),
                   "{'id': 'cp_1', 'description': 'Cart shows 2 items', 'status': 'pending', 'step_verified': None,"
                   " 'verification_condition': None, 'source': 'objective', 'assertion_result_id': None,"
                   " 'eval_type': None, 'sub_assertions': [], 'composite_operator': 'and', 'branches': None,"
                   " 'verify_after_step': None}"});

  // Fills fields that the form leaves out as well as those it writes: observe_only on the
  // checkpoint, and the unit, operator and the analyze and value types on the sub-assertions.
  Checkpoint full{.id = "cp_final",
                  .description = "Total is \"€12.50\" — confirmed",
                  .status = CheckpointStatus::PASSED,
                  .step_verified = 7,
                  .verification_condition = "order page → visible",
                  .source = "objective",
                  .assertion_result_id = "assert_cp_final",
                  .eval_type = "assertion",
                  .sub_assertions = {{.description = "total",
                                      .store_key = "order_total",
                                      .expected_value = "12.50",
                                      .expected_unit = "EUR",
                                      .operator_ = "equals",
                                      .analyze_type = "condition",
                                      .value_type = "literal"},
                                     {.description = "banner shown", .operator_ = "true", .value_type = "boolean"}},
                  .composite_operator = "or",
                  .observe_only = true,
                  .verify_after_step = 3};
  cases.push_back({"checkpoint_full", full.to_dict(),
                   "{'id': 'cp_final', 'description': 'Total is \"\\u20ac12.50\" \\u2014 confirmed',"
                   " 'status': 'passed', 'step_verified': 7, 'verification_condition': 'order page \\u2192 visible',"
                   " 'source': 'objective', 'assertion_result_id': 'assert_cp_final', 'eval_type': 'assertion',"
                   " 'sub_assertions': [{'description': 'total', 'store_key': 'order_total', 'expected_value': '12.50'},"
                   " {'description': 'banner shown', 'store_key': None, 'expected_value': None}],"
                   " 'composite_operator': 'or', 'branches': None, 'verify_after_step': 3}"});

  Checkpoint if_else{.id = "cp_2", .description = "pick a path", .eval_type = "if_else"};
  // The second branch gives only its event, so its condition must be written as None, its checks
  // as [] and its operator as the default \"and\".
  if_else.branches = ConditionalBranches{{
      {.custom_event = "@ruvo:buy the product",
       .condition = "price below 20",
       .sub_checks = {{.description = "price", .store_key = "price", .expected_value = "20", .operator_ = "lt"}},
       .composite_operator = "and"},
      {.custom_event = "@ruvo:go back"},
  }};
  // Checks inside a branch are written with the same three keys as a checkpoint's own
  // sub-assertions, so the \"lt\" set above does not appear.
  cases.push_back({"checkpoint_branches", if_else.to_dict(),
                   "{'id': 'cp_2', 'description': 'pick a path', 'status': 'pending', 'step_verified': None,"
                   " 'verification_condition': None, 'source': 'objective', 'assertion_result_id': None,"
                   " 'eval_type': 'if_else', 'sub_assertions': [], 'composite_operator': 'and',"
                   " 'branches': [{'custom_event': '@ruvo:buy the product', 'condition': 'price below 20',"
                   " 'sub_checks': [{'description': 'price', 'store_key': 'price', 'expected_value': '20'}],"
                   " 'composite_operator': 'and'}, {'custom_event': '@ruvo:go back', 'condition': None,"
                   " 'sub_checks': [], 'composite_operator': 'and'}], 'verify_after_step': None}"});

  // The branch list is present but empty and must be written as [], where a checkpoint without one
  // gives None.
  Checkpoint no_branches{.id = "cp_3", .description = "empty chain", .branches = ConditionalBranches{}};
  cases.push_back({"checkpoint_empty_branch_list", no_branches.to_dict(),
                   "{'id': 'cp_3', 'description': 'empty chain', 'status': 'pending', 'step_verified': None,"
                   " 'verification_condition': None, 'source': 'objective', 'assertion_result_id': None,"
                   " 'eval_type': None, 'sub_assertions': [], 'composite_operator': 'and', 'branches': [],"
                   " 'verify_after_step': None}"});

  // The member is named operator_ because operator is a keyword in C++; the written key has no
  // underscore. Unlike a sub-assertion, a check result does write its operator.
  SubCheckResult plain{.description = "price", .passed = true, .operator_ = "lt"};
  cases.push_back({"sub_check_without_refs", plain.to_dict(),
                   "{'description': 'price', 'passed': True, 'operator': 'lt', 'transforms': [], 'expected': None,"
                   " 'extracted_value': None, 'store_key': None, 'variable_refs': None}"});

  // The references are added with max_price before currency, the reverse of alphabetical order.
  // The expected text keeps that order, so a document type that sorts its keys would fail this
  // case.
  Json refs = Json::object();
  refs["{{max_price}}"] = "20";
  refs["{{currency}}"] = "€";
  SubCheckResult resolved{.description = "price under {{max_price}}",
                          .passed = false,
                          .operator_ = "lt",
                          .transforms = {"strip_currency", "to_number"},
                          .expected = "20",
                          .extracted_value = "€24.99",
                          .store_key = "price",
                          .variable_refs = JsonBox(refs)};
  cases.push_back({"sub_check_resolved", resolved.to_dict(),
                   "{'description': 'price under {{max_price}}', 'passed': False, 'operator': 'lt',"
                   " 'transforms': ['strip_currency', 'to_number'], 'expected': '20', 'extracted_value': '\\u20ac24.99',"
                   " 'store_key': 'price', 'variable_refs': {'{{max_price}}': '20', '{{currency}}': '\\u20ac'}}"});

  // The status is error, yet passed is written as None: it is a field of its own and is not worked
  // out from the status. The duration is written as 0.0, not 0, because it is a floating-point
  // value.
  AssertionResult bare{.assertion_id = "assert_cp_1", .status = AssertionStatus::ERROR, .description = "cart"};
  cases.push_back({"assertion_result_bare", bare.to_dict(),
                   "{'assertion_id': 'assert_cp_1', 'status': 'error', 'description': 'cart', 'sub_results': [],"
                   " 'composite_operator': 'and', 'passed': None, 'step': None, 'is_final': False,"
                   " 'verification': None, 'error_message': None, 'duration_ms': 0.0}"});

  // Reuses the two check results from above, which shows that nested results are written in list
  // order and in the same form as on their own.
  AssertionResult failed{.assertion_id = "assert_cp_final",
                         .status = AssertionStatus::FAILED,
                         .description = "order placed",
                         .sub_results = {resolved, plain},
                         .composite_operator = "or",
                         .passed = false,
                         .step = 12,
                         .is_final = true,
                         .verification = "Verify task completed: order",
                         .error_message = "price 24.99 is not below 20",
                         .duration_ms = 1234.5};
  // Kept in a variable because the same text is needed twice, here and as the last entry of the
  // summary. The inner std::string lets the parts be joined with +, which does not work on two
  // string literals.
  const std::string failed_dict =
      "{'assertion_id': 'assert_cp_final', 'status': 'failed', 'description': 'order placed',"
      " 'sub_results': [" +
          std::string("{'description': 'price under {{max_price}}', 'passed': False, 'operator': 'lt',"
                      " 'transforms': ['strip_currency', 'to_number'], 'expected': '20',"
                      " 'extracted_value': '\\u20ac24.99', 'store_key': 'price',"
                      " 'variable_refs': {'{{max_price}}': '20', '{{currency}}': '\\u20ac'}},"
                      " {'description': 'price', 'passed': True, 'operator': 'lt', 'transforms': [],"
                      " 'expected': None, 'extracted_value': None, 'store_key': None,"
                      " 'variable_refs': None}]," ) +
          " 'composite_operator': 'or', 'passed': False, 'step': 12, 'is_final': True,"
          " 'verification': 'Verify task completed: order', 'error_message': 'price 24.99 is not below 20',"
          " 'duration_ms': 1234.5}";
  cases.push_back({"assertion_result_failed", failed.to_dict(), failed_dict});

  // The small duration tests number formatting: Python writes it as 1e-05, with a two-digit
  // exponent, and the C++ writer has to produce the same characters.
  AssertionResult tiny{.assertion_id = "assert_cp_2", .status = AssertionStatus::PASSED, .description = "fast",
                       .passed = true, .duration_ms = 1e-05};
  // The counts stay as held even where they disagree with the results.
  AssertionSummary summary{.total = 5, .passed = 1, .failed = 1, .skipped = 0, .errors = 3,
                           .all_required_passed = false, .results = {bare, tiny, failed}};
  // The results keep the order in which they were given, error, passed, failed, and are not
  // grouped by status.
  cases.push_back({"assertion_summary", summary.to_dict(),
                   "{'total': 5, 'passed': 1, 'failed': 1, 'skipped': 0, 'errors': 3, 'all_required_passed': False,"
                   " 'results': [{'assertion_id': 'assert_cp_1', 'status': 'error', 'description': 'cart',"
                   " 'sub_results': [], 'composite_operator': 'and', 'passed': None, 'step': None, 'is_final': False,"
                   " 'verification': None, 'error_message': None, 'duration_ms': 0.0},"
                   " {'assertion_id': 'assert_cp_2', 'status': 'passed', 'description': 'fast', 'sub_results': [],"
                   " 'composite_operator': 'and', 'passed': True, 'step': None, 'is_final': False,"
                   " 'verification': None, 'error_message': None, 'duration_ms': 1e-05}, " +
                       failed_dict + "]}"});

  // The flag is set by hand, the counts fall back to zero, and the empty result list is written as
  // [] and not as None.
  cases.push_back({"assertion_summary_empty", AssertionSummary{.all_required_passed = true}.to_dict(),
                   "{'total': 0, 'passed': 0, 'failed': 0, 'skipped': 0, 'errors': 0, 'all_required_passed': True,"
                   " 'results': []}"});
  return cases;
}

TEST(StateRecordForms, WriteExactlyTheKeysInOrderAsJsonDumpsDoes) {
  const std::vector<FormCase> cases = form_cases();
  // All cases go into one script, so Python is started once and not once for each case.
  std::string script = "import json\n";
  for (const FormCase& c : cases) {
    // Each case prints exactly two lines, compact and then indented, and the reading loop below
    // depends on that number and order.
    script += "print(json.dumps(" + c.python_dict + "))\n";
    // Indented JSON spans several lines, so its newlines are replaced by a backslash and an n to
    // keep it on one line for getline. The quadruple backslash becomes two in the Python source
    // and one in the output.
    script += "print(json.dumps(" + c.python_dict + ", indent=2, ensure_ascii=False).replace('\\n', '\\\\n'))\n";
  }
  std::istringstream oracle(contracts_test::run_python(script, ""));
  // These options have to match the indent=2 and ensure_ascii=False arguments in the script, or
  // the second comparison fails for every case with nested or non-ASCII content.
  base::pytext::DumpOptions pretty;
  pretty.indent = 2;
  pretty.ensure_ascii = false;
  for (const FormCase& c : cases) {
    std::string expected, expected_pretty;
    // A missing line ends the test at once, because without it there is nothing to compare this
    // case or the later ones with.
    ASSERT_TRUE(std::getline(oracle, expected)) << c.name;
    ASSERT_TRUE(std::getline(oracle, expected_pretty)) << c.name;
    EXPECT_EQ(base::pytext::dumps(c.form), expected) << c.name;
    std::string got_pretty = base::pytext::dumps(c.form, pretty);
    std::string flat;
    // Applies the same newline replacement as the script, so that both sides are in one-line form
    // before they are compared.
    for (char ch : got_pretty) flat += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    EXPECT_EQ(flat, expected_pretty) << c.name;
  }
}

TEST(StateRecordForms, BuildingAFormLeavesTheRecordAsItWas) {
  Checkpoint cp{.id = "cp_1", .description = "d", .sub_assertions = {{.description = "s", .operator_ = "gt"}}};
  // A full copy taken before the form is built; comparing with it later covers all fields of the
  // record.
  const Checkpoint before = cp;
  Json form = cp.to_dict();
  // Changes a nested value on purpose, since a form that shared its inner lists with the record
  // would show up there first.
  form["sub_assertions"][0]["description"] = "changed";
  EXPECT_EQ(cp, before);
  // The form leaves out observe_only and the sub-assertion's operator, although the operator was
  // set to \"gt\" above. Code that rebuilds a checkpoint from its form therefore cannot recover
  // either of them.
  EXPECT_FALSE(form.contains("observe_only"));
  EXPECT_FALSE(form["sub_assertions"][0].contains("operator"));
}

}  // namespace
