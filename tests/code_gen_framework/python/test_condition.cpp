// Comparisons, composite conditions, arithmetic trees and assertion trees:
// parsing, stored forms, evaluation and the messages of their failures.

#include "code_gen_framework/python/condition.hpp"

#include "base/pytext.hpp"
#include "test_python_oracle.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

namespace cg = code_gen_framework::python;
namespace ast = abstract_syntax_tree::node;
using cg::PossibleCondition;
using cg::ResolvedCondition;

// Goes through JSON so that a literal's spelling picks its type: `5` becomes an integer, `"5"` a
// text, `null` a None value. Many cases below turn on exactly that difference.
ast::Value V(const std::string& json_text) { return ast::value_from_json(base::pytext::loads(json_text)); }
// The text has to be a JSON object, because the result of as_map() is dereferenced without a
// check. Returning by value copies the map out before the temporary made by V is destroyed.
ast::ValueMap M(const std::string& json_text) { return *V(json_text).as_map(); }
// Gives the Python-like spelling, in which texts carry quotes and numbers do not. Expectations can
// therefore tell '5' from 5 and 5 from 5.0 by comparing strings.
std::string repr(const ast::Value& v) { return ast::to_text(v); }

// "Type: message" of a failure of `fn`, or "" when it succeeds.
std::string failure_of(const std::function<void()>& fn) {
  // Each handler puts the Python name of the error in front of the message, so one string
  // comparison checks both the type and the wording. A failure with an empty message would still
  // give "TypeError: ", so it can't be mistaken for success. An exception type with no handler
  // here leaves the function and makes the running test fail.
  try {
    fn();
  } catch (const cg::ConditionTypeError& e) {
    return std::string("TypeError: ") + e.what();
  } catch (const cg::InvalidValueError& e) {
    return std::string("ValueError: ") + e.what();
  } catch (const cg::NotFoundError& e) {
    return std::string("KeyError: ") + e.what();
  } catch (const cg::ConditionIndexError& e) {
    return std::string("IndexError: ") + e.what();
  } catch (const cg::DivisionByZeroError& e) {
    return std::string("ZeroDivisionError: ") + e.what();
  } catch (const cg::ConditionOverflowError& e) {
    return std::string("OverflowError: ") + e.what();
  }
  return "";
}

// A look-up function that answers from a table and otherwise returns the
// operand itself, recording every call.
struct Lookup {
  // Keyed by the operand exactly as it is handed over, with braces and blanks: "{{x}}" and " 7 "
  // are keys, not "x" or "7".
  ast::ValueMap answers;
  // Text form of the operands in call order. Tests compare the whole list, so a missing, extra or
  // reordered call shows up.
  std::vector<std::string> calls;
  // The returned function holds a pointer to this object, so the Lookup must stay alive and in
  // place while the function is used. It reads the table at call time, so answers set later are
  // seen too. The second argument is ignored.
  cg::VariableLookup fn() {
    return [this](const ast::Value& operand, const ast::Value*) {
      // Recorded before the table is searched, so operands without an answer are in the list as
      // well.
      calls.push_back(cg::values::text_form(operand));
      // An operand that is not text cannot match a key and goes back unchanged, as does a text
      // without an entry.
      const ast::Value* hit = operand.as_text() ? answers.find(*operand.as_text()) : nullptr;
      return hit ? *hit : operand;
    };
  }
};

// ---------------------------------------------------------------------------
// Comparisons

TEST(PossibleCondition, ConversionNeverFails) {
  struct Case {
    ast::Value in;
    PossibleCondition out;
  };
  // The match is exact: no trimming and no change of case. " != " and "CONTAINS" therefore do not
  // become NOT_EQUALS and CONTAINS but fall back to EQUALS, as do the empty text, a number and
  // None. The word "equals" is no spelling of this enum either; it gives EQUALS through the same
  // fallback.
  for (const auto& c : std::vector<Case>{{"contains", PossibleCondition::CONTAINS},
                                         {">=", PossibleCondition::GREATER_THAN_OR_EQUALS},
                                         {"ends_with", PossibleCondition::ENDS_WITH},
                                         {"CONTAINS", PossibleCondition::EQUALS},
                                         {"equals", PossibleCondition::EQUALS},
                                         {"=", PossibleCondition::EQUALS},
                                         {"", PossibleCondition::EQUALS},
                                         {" != ", PossibleCondition::EQUALS},
                                         {7, PossibleCondition::EQUALS},
                                         {ast::Value(), PossibleCondition::EQUALS}}) {
    EXPECT_EQ(cg::possible_condition_from(c.in), c.out) << repr(c.in);
  }
  EXPECT_EQ(cg::value_of(PossibleCondition::NOT_CONTAINS), "not_contains");
}

// Unlike the comparison operators, connectors have no fallback. A lower-case "and" or a number is
// an error, so a mistyped connector cannot silently change how comparisons are combined.
TEST(ConcatenationOperator, OnlyTheUpperCaseValuesConvert) {
  EXPECT_EQ(cg::concatenation_operator_from("AND"), cg::ConcatenationOperator::AND);
  EXPECT_EQ(cg::concatenation_operator_from("OR"), cg::ConcatenationOperator::OR);
  // The rejected value appears in the message in its quoted form, hence 'and' with quotes.
  EXPECT_EQ(failure_of([] { cg::concatenation_operator_from("and"); }),
            "ValueError: 'and' is not a valid ConcatenationOperator");
  EXPECT_THROW(cg::concatenation_operator_from(1), cg::InvalidValueError);
  EXPECT_EQ(cg::to_text(cg::ConcatenationOperator::OR), "ConcatenationOperator.OR");
}

// A row describes either a successful split or a failure. A non-empty `error` selects the failure,
// and the three expected pieces are then left empty and not looked at.
struct ParseCase {
  const char* name;
  const char* text;
  // `left` and `right` hold the quoted form of the operands, while `op` holds the bare value of
  // the operator.
  std::string left, op, right, error;
};

class FromString : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FromString, SplitsAtWhiteSpaceIntoThreePieces) {
  const ParseCase& c = GetParam();
  // The failure branch has to return here: below it from_string is called without a handler, and
  // its exception would end the test.
  if (!c.error.empty()) {
    EXPECT_EQ(failure_of([&] { ResolvedCondition::from_string(c.text); }), c.error);
    return;
  }
  const ResolvedCondition rc = ResolvedCondition::from_string(c.text);
  EXPECT_EQ(repr(rc.left_operand), c.left);
  EXPECT_EQ(cg::value_of(rc.operator_), c.op);
  EXPECT_EQ(repr(rc.right_operand), c.right);
}

// Runs of white space count as one separator and the outer ones vanish, so "  a \t  >=\n  b "
// gives a, >= and b. U+3000 and U+00A0 separate as well. Quotes are ordinary characters and do not
// hold words together. An unknown middle word such as "=>" is still accepted and becomes "==". The
// piece count must be exactly three: with too few the message names the number found, with five it
// does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, FromString,
    ::testing::Values(
        ParseCase{"Equals", "{{x}} == 5", "'{{x}}'", "==", "'5'", ""},
        ParseCase{"TabsAndBlanks", "  a \t  >=\n  b ", "'a'", ">=", "'b'", ""},
        ParseCase{"UnknownOperatorWord", "a => b", "'a'", "==", "'b'", ""},
        ParseCase{"QuotesStay", "'x' contains \"y\"", "\"'x'\"", "contains", "'\"y\"'", ""},
        ParseCase{"UnicodeSpaceSplits", "a\u3000<\u00a0b", "'a'", "<", "'b'", ""},
        ParseCase{"TwoPieces", "a b", "", "", "", "ValueError: not enough values to unpack (expected 3, got 2)"},
        ParseCase{"Empty", "   ", "", "", "", "ValueError: not enough values to unpack (expected 3, got 0)"},
        ParseCase{"FivePieces", "title contains hello world", "", "", "",
                  "ValueError: too many values to unpack (expected 3)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResolvedCondition, TextAndDictionaryFormsRoundTrip) {
  const ResolvedCondition rc{"{{x}}", PossibleCondition::GREATER_THAN, "3"};
  EXPECT_EQ(cg::to_text(rc), "{{x}} > 3");
  // The round trip holds because both operands are texts without white space. An operand such as
  // "hello world" would be split into further pieces, and from_string would reject the result.
  EXPECT_EQ(ResolvedCondition::from_string(cg::to_text(rc)), rc);
  EXPECT_EQ(repr(rc.to_dict()), "{'left_operand': '{{x}}', 'operator': '>', 'right_operand': '3'}");
  EXPECT_EQ(ResolvedCondition::from_json(rc.to_dict()), rc);

  // Missing keys are no error: both operands become empty texts and the operator becomes EQUALS.
  const ResolvedCondition empty = ResolvedCondition::from_json(ast::ValueMap{});
  EXPECT_EQ(empty, (ResolvedCondition{"", PossibleCondition::EQUALS, ""}));
  // The stored operator goes through the same tolerant conversion, so the blanks around != turn it
  // into EQUALS. The right operand keeps its JSON type instead of being made a text.
  const ResolvedCondition spaced = ResolvedCondition::from_json(M(R"({"operator": " != ", "right_operand": 5})"));
  EXPECT_EQ(spaced.operator_, PossibleCondition::EQUALS);
  EXPECT_TRUE(spaced.right_operand.is_int());
  // Equality of conditions respects the operand type: text "5" and integer 5 print alike in the
  // text form but are different conditions.
  EXPECT_NE((ResolvedCondition{"a", PossibleCondition::EQUALS, "5"}),
            (ResolvedCondition{"a", PossibleCondition::EQUALS, 5}));
}

// The connector at index i is written after comparison i whenever there is one, even if no
// comparison follows. Two comparisons with {AND, OR} therefore end in a dangling "OR". Connectors
// past the last comparison are dropped: one comparison with three connectors prints just the
// first, "{{a}} == 1 AND".
TEST(ResolvedCondition, JoinsComparisonsWithTheirConnectors) {
  const ResolvedCondition a{"{{a}}", PossibleCondition::EQUALS, "1"};
  const ResolvedCondition b{"{{b}}", PossibleCondition::LESS_THAN, "2"};
  using C = cg::ConcatenationOperator;
  EXPECT_EQ(ResolvedCondition::create_string_from_condition({a}, {}), "{{a}} == 1");
  EXPECT_EQ(ResolvedCondition::create_string_from_condition({a, b}, {C::OR}), "{{a}} == 1 OR {{b}} < 2");
  EXPECT_EQ(ResolvedCondition::create_string_from_condition({a, b}, {C::AND, C::OR}), "{{a}} == 1 AND {{b}} < 2 OR");
  EXPECT_EQ(ResolvedCondition::create_string_from_condition({a}, {C::AND, C::OR, C::AND}), "{{a}} == 1 AND");
}

// ---------------------------------------------------------------------------
// Composite conditions

struct CompositeCase {
  const char* name;
  // None means that a null pointer is passed to evaluate, which is not the same as an empty map:
  // the error for a missing variable then speaks of a 'NoneType' object.
  std::string variables;  // JSON, or "" for none
  std::vector<ResolvedCondition> conditions;
  std::vector<cg::ConcatenationOperator> connectors;
  // A trailing '*' makes the rest a prefix, for failures whose exact ending does not matter to the
  // case. The text must not be empty, since its last character is read.
  std::string expected;  // "True"/"False" then the used variables, or the failure
};

class CompositeCondition : public ::testing::TestWithParam<CompositeCase> {};

TEST_P(CompositeCondition, Evaluates) {
  const CompositeCase& c = GetParam();
  // Kept outside the lambda because evaluate gets a pointer to it. With no variables it is an
  // unused None value and null is passed instead.
  const ast::Value vars = c.variables.empty() ? ast::Value() : V(c.variables);
  const cg::Condition cond{c.conditions, c.connectors};
  std::string got;
  const std::string failure = failure_of([&] {
    const cg::Evaluation e = cond.evaluate(c.variables.empty() ? nullptr : &vars, nullptr);
    // Runs only if evaluate returns, so `got` is still empty after a failure and the failure text
    // can take its place below.
    got = std::string(e.result ? "True " : "False ") + repr(e.used_variables);
  });
  if (!failure.empty()) got = failure;
  // Both sides are cut to the length of the expected text without its star. A shorter `got` is
  // left whole by substr and simply compares unequal.
  if (c.expected.back() == '*') {
    EXPECT_EQ(got.substr(0, c.expected.size() - 1), c.expected.substr(0, c.expected.size() - 1));
  } else {
    EXPECT_EQ(got, c.expected);
  }
}

using PC = PossibleCondition;
using CO = cg::ConcatenationOperator;
// Operands are not converted: a variable holding 5 differs from the text "5", and ordering the two
// is a TypeError. Contains and its relatives do accept numbers, as 30 ends with "0". Connectors
// apply strictly left to right: true OR true AND false is (true OR true) AND false, so False,
// where AND before OR would give True. Operands are resolved before combining, so a missing
// variable fails even after a true OR. Two comparisons without a connector yield the first result.
// A trailing AND is harmless after false, but after true it asks for a comparison that isn't
// there.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompositeCondition,
    ::testing::Values(
        CompositeCase{"WrittenOperandStaysText", R"({"count": 5})", {{"{{count}}", PC::EQUALS, "5"}}, {},
                      "False {'count': 5}"},
        CompositeCase{"NumberAgainstTextOrdering", R"({"count": 5})", {{"{{count}}", PC::GREATER_THAN, "3"}}, {},
                      "TypeError: '>' not supported between instances of 'int' and 'str'"},
        CompositeCase{"BlanksInsideBraces", R"({"count": 5})", {{" {{ count }} ", PC::NOT_EQUALS, "x"}}, {},
                      "True {'count': 5}"},
        CompositeCase{"TextsOrderByCodePoint", "", {{"10", PC::GREATER_THAN, "9"}}, {}, "False {}"},
        CompositeCase{"Contains", R"({"name": "Alice"})", {{"{{name}}", PC::CONTAINS, "lic"}}, {},
                      "True {'name': 'Alice'}"},
        CompositeCase{"StartsWith", R"({"name": "Alice"})", {{"{{name}}", PC::STARTS_WITH, "Al"}}, {},
                      "True {'name': 'Alice'}"},
        CompositeCase{"ContainsIsCaseSensitive", R"({"name": "Alice"})", {{"{{name}}", PC::CONTAINS, "alice"}}, {},
                      "False {'name': 'Alice'}"},
        CompositeCase{"DollarIndex", R"({"items": [10, 20, 30]})", {{"${items[1]}", PC::NOT_CONTAINS, "3"}}, {},
                      "True {'items[1]': 20}"},
        CompositeCase{"NegativeIndex", R"({"items": [10, 20, 30]})", {{"{{items[-1]}}", PC::ENDS_WITH, "0"}}, {},
                      "True {'items[-1]': 30}"},
        CompositeCase{"IndexOutOfRange", R"({"items": [10, 20, 30]})", {{"{{items[5]}}", PC::EQUALS, "x"}}, {},
                      "KeyError: Variable 'items[5]' not found in variables: list index out of range"},
        CompositeCase{"NestedPath", R"({"user": {"tags": ["a"]}})", {{"{{user.tags[0]}}", PC::EQUALS, "a"}}, {},
                      "True {'user.tags[0]': 'a'}"},
        CompositeCase{"IndexThatIsNoInteger", R"({"user": {"tags": ["a"]}})",
                      {{"{{user.tags[x]}}", PC::EQUALS, "a"}}, {},
                      "ValueError: invalid literal for int() with base 10: 'x'"},
        CompositeCase{"NoVariables", "", {{"plain", PC::EQUALS, "{{x}}"}}, {},
                      "KeyError: Variable 'x' not found in variables: 'NoneType' object is not subscriptable"},
        CompositeCase{"MissingKey", R"({"a": 1})", {{"{{amount}}", PC::EQUALS, "1"}}, {},
                      "KeyError: Variable 'amount' not found in variables: 'amount'"},
        CompositeCase{"EmptyPlaceholderIsTheWholeMap", R"({"a": 1})", {{"{{}}", PC::CONTAINS, "'a'"}}, {},
                      "True {'': {'a': 1}}"},
        CompositeCase{"LeftToRightWithoutPrecedence", "",
                      {{"a", PC::EQUALS, "a"}, {"a", PC::EQUALS, "a"}, {"a", PC::EQUALS, "b"}}, {CO::OR, CO::AND},
                      "False {}"},
        CompositeCase{"NoComparisons", "", {}, {}, "True {}"},
        CompositeCase{"TwoWithoutConnectorsTakeTheFirst", "", {{"a", PC::EQUALS, "a"}, {"a", PC::EQUALS, "b"}}, {},
                      "True {}"},
        CompositeCase{"EveryComparisonIsResolved", "", {{"a", PC::EQUALS, "a"}, {"{{x}}", PC::EQUALS, "b"}},
                      {CO::OR}, "KeyError: Variable 'x' not found*"},
        CompositeCase{"TwoWithoutConnectorsStillResolveTheSecond", "",
                      {{"a", PC::EQUALS, "a"}, {"{{x}}", PC::EQUALS, "b"}}, {}, "KeyError: Variable 'x' not found*"},
        CompositeCase{"FalseAndShortCircuits", "", {{"a", PC::EQUALS, "b"}}, {CO::AND}, "False {}"},
        CompositeCase{"TrueAndNeedsAnotherComparison", "", {{"a", PC::EQUALS, "a"}}, {CO::AND},
                      "IndexError: list index out of range"},
        CompositeCase{"UsedVariablesInOrderLastValueWins", R"({"b": 2, "a": 1})",
                      {{"{{b}}", PC::NOT_EQUALS, "{{a}}"}, {"${a}", PC::NOT_EQUALS, "{{b}}"}}, {CO::AND},
                      "True {'b': 2, 'a': 1}"}),
    [](const auto& info) { return std::string(info.param.name); });

// With a look-up function the braces are not stripped and no variable map is needed. Each operand,
// literals included, is passed on as stored, and the answers are recorded under that raw text.
TEST(CompositeCondition, HandsEveryOperandToTheLookUpAsStored) {
  Lookup lookup;
  lookup.answers.set("{{x}}", 5);
  // The answer for the right side is a float on purpose: integer 5 and 5.0 must compare equal,
  // although their recorded forms stay different.
  lookup.answers.set("5", 5.0);
  const cg::Condition cond{{{"{{x}}", PC::EQUALS, "5"}}, {}};
  const cg::Evaluation e = cond.evaluate(nullptr, lookup.fn());
  EXPECT_TRUE(e.result);
  // The left operand is asked for before the right one, and each just once.
  EXPECT_EQ(lookup.calls, (std::vector<std::string>{"{{x}}", "5"}));
  EXPECT_EQ(repr(e.used_variables), "{'{{x}}': 5, '5': 5.0}");
  EXPECT_EQ(repr(cond.to_dict()),
            "{'connectors': [], 'conditions': [{'left_operand': '{{x}}', 'operator': '==', 'right_operand': '5'}]}");
}

// Without a look-up function the evaluator has to read the operand as text to search it for a
// placeholder, so an integer operand raises a type error before any comparison with "5" takes
// place.
TEST(CompositeCondition, OperandsThatAreNotTextNeedALookUp) {
  const cg::Condition cond{{{5, PC::EQUALS, "5"}}, {}};
  EXPECT_THROW(cond.evaluate(nullptr, nullptr), cg::ConditionTypeError);
}

// ---------------------------------------------------------------------------
// Arithmetic trees

struct MathCase {
  const char* name;
  std::string tree;
  std::string variables;  // JSON, or "" for none
  // The spelling of the number matters: "0" is an integer result and "0.0" would be a float one.
  std::string expected;   // repr of the number and the used variables, or the failure
};

class MathTree : public ::testing::TestWithParam<MathCase> {};

TEST_P(MathTree, Evaluates) {
  const MathCase& c = GetParam();
  const ast::Value vars = c.variables.empty() ? ast::Value() : V(c.variables);
  std::string got;
  const std::string failure = failure_of([&] {
    // Parsing happens inside the lambda together with evaluation, because some rows expect
    // from_json or the evaluation to fail and the table does not say which. Either way the failure
    // ends up in the same text.
    auto [number, used] = cg::Mathmatic::from_json(M(c.tree)).evaluate(c.variables.empty() ? nullptr : &vars, nullptr);
    got = repr(number) + " " + repr(used);
  });
  EXPECT_EQ(failure.empty() ? got : failure, c.expected);
}

// An empty add keeps its integer start value 0, while any operand makes the sum a float. Text is
// read the way Python's float() does: outer blanks and "1_000" pass, "1,000" does not. Modulo
// takes the sign of the divisor: -7 mod 3 is -7 + 9 = 2.0. Both zeros are refused as divisors, NaN
// is not. Power computes with two operands, 2 to the 3rd = 8.0, yet still resolves a third, which
// can add a used variable or raise an error. With a single operand it fails with an index error,
// unlike the count checks of the other operators.
INSTANTIATE_TEST_SUITE_P(
    Cases, MathTree,
    ::testing::Values(
        MathCase{"AddTexts", R"({"operator": "add", "operands": ["2", " 3 "]})", "", "5.0 {}"},
        MathCase{"EmptyAddIsIntegerZero", "{}", "", "0 {}"},
        MathCase{"EmptyMultiplyIsOne", R"({"operator": "multiply"})", "", "1.0 {}"},
        MathCase{"BooleanAndInteger", R"({"operator": "add", "operands": [true, 4]})", "", "5.0 {}"},
        MathCase{"PlaceholderWithoutVariables", R"({"operator": "add", "operands": ["{{total}}"]})", "",
                 "KeyError: Variable 'total' not found in variables: 'NoneType' object is not subscriptable"},
        MathCase{"EmptyPlaceholderWithoutVariables", R"({"operator": "add", "operands": ["{{}}"]})", "",
                 "ValueError: Unsupported operand type: NoneType"},
        MathCase{"EmptyPlaceholderWithVariables", R"({"operator": "add", "operands": ["${}"]})", "{}",
                 "ValueError: Unsupported operand type: dict"},
        MathCase{"PlaceholderTextValue", R"({"operator": "add", "operands": ["{{total}}", " {{ total }}"]})",
                 R"({"total": "12"})", "24.0 {'total': '12'}"},
        MathCase{"NestedPath", R"({"operator": "multiply", "operands": ["{{order.items[1].price}}", "2"]})",
                 R"({"order": {"items": [{"price": 1}, {"price": 2.5}]}})", "5.0 {'order.items[1].price': 2.5}"},
        MathCase{"NestedTreeAndMissingKey",
                 R"({"operator": "add", "operands": [{"operator": "negate", "operands": ["{{amount}}"]}]})",
                 R"({"x": 1})", "KeyError: Variable 'amount' not found in variables: 'amount'"},
        MathCase{"BadIndex", R"({"operator": "add", "operands": ["{{items[x]}}"]})", R"({"items": [1]})",
                 "ValueError: invalid literal for int() with base 10: 'x'"},
        MathCase{"MapOperandStaysPlain", R"({"operator": "add", "operands": [{"value": 1}]})", "",
                 "ValueError: Unsupported operand type: dict"},
        MathCase{"ListOperand", R"({"operator": "add", "operands": [[1]]})", "",
                 "ValueError: Unsupported operand type: list"},
        MathCase{"UpperCaseOperator", R"({"operator": "ADD"})", "",
                 "ValueError: 'ADD' is not a valid MathOperationOperator"},
        MathCase{"ModulusNeedsTwo", R"({"operator": "mod", "operands": ["1"]})", "",
                 "ValueError: Subtract and Divide operators require exactly 2 operands"},
        MathCase{"NegateNeedsOne", R"({"operator": "negate", "operands": []})", "",
                 "ValueError: Negate operator require exactly 1 operand"},
        MathCase{"AbsNeedsOne", R"({"operator": "abs", "operands": ["1", "2"]})", "",
                 "ValueError: Abs operator require exactly 1 operand"},
        MathCase{"PowerUsesTheFirstTwo", R"({"operator": "pow", "operands": ["2", "3", "{{later}}"]})", "{\"later\": 9}",
                 "8.0 {'later': 9}"},
        MathCase{"PowerOperandsAfterTheSecondStillResolve", R"({"operator": "pow", "operands": ["2", "3", "x"]})", "",
                 "ValueError: Non-numeric operand encountered: 'x'"},
        MathCase{"PowerNeedsTwo", R"({"operator": "pow", "operands": ["2"]})", "",
                 "IndexError: list index out of range"},
        MathCase{"FlooredModulo", R"({"operator": "mod", "operands": ["-7", "3"]})", "", "2.0 {}"},
        MathCase{"DivideByNegativeZero", R"({"operator": "divide", "operands": ["1", "-0.0"]})", "",
                 "ZeroDivisionError: Division by zero"},
        MathCase{"ModuloByZero", R"({"operator": "mod", "operands": ["1", 0]})", "",
                 "ZeroDivisionError: Modulo by zero"},
        MathCase{"ModuloByNegativeZero", R"({"operator": "mod", "operands": ["1", "-0.0"]})", "",
                 "ZeroDivisionError: Modulo by zero"},
        MathCase{"LastElement", R"({"operator": "add", "operands": ["{{items[-1]}}"]})", R"({"items": [1, 2, 3]})",
                 "3.0 {'items[-1]': 3}"},
        MathCase{"ElementPastTheEnd", R"({"operator": "add", "operands": ["{{items[5]}}"]})", R"({"items": [1, 2, 3]})",
                 "KeyError: Variable 'items[5]' not found in variables: list index out of range"},
        MathCase{"NanDivisorIsNotZero", R"({"operator": "divide", "operands": ["1", "nan"]})", "", "nan {}"},
        MathCase{"ThousandsSeparator", R"({"operator": "add", "operands": ["1,000"]})", "",
                 "ValueError: Non-numeric operand encountered: '1,000'"},
        MathCase{"QuotedInDoubleQuotes", R"({"operator": "add", "operands": [" it's\n1 "]})", "",
                 "ValueError: Non-numeric operand encountered: \"it's\\n1\""},
        MathCase{"Underscores", R"({"operator": "add", "operands": ["1_000"]})", "", "1000.0 {}"},
        MathCase{"NullOperand", R"({"operator": "add", "operands": [null]})", "",
                 "ValueError: Unsupported operand type: NoneType"},
        MathCase{"ZeroToANegativePower", R"({"operator": "pow", "operands": ["0", "-2"]})", "",
                 "ZeroDivisionError: 0.0 cannot be raised to a negative power"},
        MathCase{"PowerOverflow", R"({"operator": "pow", "operands": ["10", "400"]})", "",
                 "OverflowError: (34, 'Numerical result out of range')"}),
    [](const auto& info) { return std::string(info.param.name); });

// Shows that blanks are not trimmed before the look-up is asked: the table has its answer under "
// 7 ", and trimming first would miss it. The tree computes 7 - 2 = 5.0.
TEST(MathTree, TheLookUpSeesEveryTextOperandRaw) {
  Lookup lookup;
  lookup.answers.set(" 7 ", "7");
  const auto tree = cg::Mathmatic::from_json(M(R"({"operator": "subtract", "operands": [" 7 ", 2]})"));
  auto [number, used] = tree.evaluate(nullptr, lookup.fn());
  EXPECT_EQ(repr(number), "5.0");
  EXPECT_EQ(repr(used), "{' 7 ': '7'}");
  // One call for two operands: the integer 2 is used directly and does not go through the look-up,
  // nor does it appear among the used variables.
  EXPECT_EQ(lookup.calls, std::vector<std::string>{" 7 "});
  // What the look-up returns is read as received, blanks included.
  lookup.answers.set(" 7 ", " seven ");
  // The blanks in the quoted value matter. A literal operand is trimmed before it is quoted in
  // this message, but a value from the look-up is reported just as it came.
  EXPECT_EQ(failure_of([&] { tree.evaluate(nullptr, lookup.fn()); }),
            "ValueError: Non-numeric operand encountered: ' seven '");
}

// Keys the tree does not know, here "extra" and "note", are dropped when it is read, and a missing
// operator becomes add. The stored form is therefore a normalised one and can differ from the
// input.
TEST(MathTree, StoredFormAndReferenceRewriting) {
  auto tree = cg::Mathmatic::from_json(
      M(R"({"operands": [{"operator": "abs", "operands": ["{{a}}"], "extra": 1}, 3, "{{a}}+{{a}}"], "note": "x"})"));
  EXPECT_EQ(repr(tree.to_dict()),
            "{'operator': 'add', 'operands': [{'operator': 'abs', 'operands': ['{{a}}']}, 3, '{{a}}+{{a}}']}");
  // The new text comes first and the old one second. Replacement is plain text substitution, so
  // both references inside "{{a}}+{{a}}" change, as does the one in the nested tree, while the
  // number 3 is left alone.
  tree.update_variable_scope("{{b}}", "{{a}}");
  EXPECT_EQ(repr(tree.to_dict()),
            "{'operator': 'add', 'operands': [{'operator': 'abs', 'operands': ['{{b}}']}, 3, '{{b}}+{{b}}']}");
  EXPECT_EQ(repr(cg::Mathmatic::from_json(M(R"({"operator": "negate", "operands": ["1"]})")).to_dict()),
            "{'operator': 'negate', 'operands': ['1']}");
  EXPECT_EQ(repr(cg::Mathmatic::from_json(ast::ValueMap{}).to_dict()), "{'operator': 'add', 'operands': []}");
  // A copy must own its operands. After the rename below, the tree reads "{{c}}" where the copy
  // still reads "{{b}}"; operands shared between the two would make both forms equal.
  const cg::Mathmatic copy = tree;
  // The old text need not be a whole placeholder: replacing a bare "b" also reaches the name
  // between the braces.
  tree.update_variable_scope("c", "b");
  EXPECT_NE(repr(copy.to_dict()), repr(tree.to_dict()));
}

// Whole trees against the same arithmetic written in Python.
TEST(MathTree, AgreesWithCPythonOnNestedTrees) {
  // Each expression spells out the start value, because it affects the result: 0 + -0.0 is 0.0,
  // not -0.0. Multiplication starts at 1.0 and may overflow quietly: 0.1 * 3 * 1e308 is about
  // 3e307, and times 10 it becomes inf, whereas an overflowing power is an error. The row for -2
  // to the power 0.5 names NaN directly, since Python itself would answer with a complex number.
  // The sign of zero matters again in 0.0 % -3.0, which is -0.0.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"operator": "add", "operands": ["1.1", "2.2", "3.3"]})", "0 + 1.1 + 2.2 + 3.3"},
      {R"({"operator": "multiply", "operands": ["0.1", "3", "1e308", "10"]})", "1.0 * 0.1 * 3.0 * 1e308 * 10.0"},
      {R"({"operator": "subtract", "operands": [{"operator": "pow", "operands": ["2", "0.5"]},
           {"operator": "abs", "operands": ["-1.25"]}]})", "(2.0 ** 0.5) - abs(-1.25)"},
      {R"({"operator": "mod", "operands": ["-7.5", {"operator": "divide", "operands": ["4", "-2"]}]})",
       "-7.5 % (4.0 / -2.0)"},
      {R"({"operator": "negate", "operands": ["0"]})", "-0.0"},
      {R"({"operator": "add", "operands": ["-0.0"]})", "0 + -0.0"},
      {R"({"operator": "mod", "operands": ["0", "-3"]})", "0.0 % -3.0"},
      {R"({"operator": "pow", "operands": ["-2", "0.5"]})", "float('nan')"},
      {R"({"operator": "divide", "operands": [" 1e-320 ", "3"]})", "1e-320 / 3.0"},
  };
  // All expressions go to Python in one request. The answers come back as a list in the same
  // order, which is what lets the loop below match them by index.
  nlohmann::ordered_json input = nlohmann::ordered_json::array();
  for (const auto& c : cases) input.push_back(c.second);
  const auto expected = codegen_test::ask_python(
      "import json, sys\nprint(json.dumps([repr(eval(e)) for e in json.load(open(sys.argv[1]))]))\n", input);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto result = cg::Mathmatic::from_json(M(cases[i].first)).evaluate(nullptr, nullptr).first;
    // The printed forms are compared instead of the numbers. That separates -0.0 from 0.0, which
    // are numerically equal, and lets NaN match NaN, which a numeric comparison would reject.
    // Python's repr of a float has enough digits to identify it exactly.
    EXPECT_EQ(repr(result), expected[i].get<std::string>()) << cases[i].second;
  }
}

// ---------------------------------------------------------------------------
// Assertion trees

struct AssertCase {
  const char* name;
  std::string tree;
  // JSON, or "" for an empty map. In contrast to the tables above, this does not stand for a null
  // pointer.
  std::string variables;
  std::string expected;
};

class AssertionTree : public ::testing::TestWithParam<AssertCase> {};

TEST_P(AssertionTree, Evaluates) {
  const AssertCase& c = GetParam();
  // Evaluation gets a map in every row, so an unknown name is reported as a plain missing key,
  // "KeyError: 'missing'".
  const ast::Value vars = V(c.variables.empty() ? "{}" : c.variables);
  std::string got;
  const std::string failure = failure_of([&] {
    const cg::Evaluation e = cg::Assertion::from_json(M(c.tree)).evaluate(&vars, nullptr);
    got = std::string(e.result ? "True " : "False ") + repr(e.used_variables);
  });
  EXPECT_EQ(failure.empty() ? got : failure, c.expected);
}

// Numeric literals are read as floats, so "5" is searched for as "5.0" and is not found in "a5b",
// and "123" has no length. Variable values keep their type: '10' does not equal the literal 10.0,
// though ordering does convert numeric text. Every operator in a leaf's list must hold. For inner
// nodes the first entry of assertion_operands decides; if it is no connector, as with "XOR",
// `operator` is used, and composite_operator has no say. Children are all evaluated, so a missing
// variable fails even after a false AND.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssertionTree,
    ::testing::Values(
        AssertCase{"NumericLiterals", R"({"operator": "greater_than", "left_operand": "10", "right_operand": "9.5"})",
                   "", "True {}"},
        AssertCase{"Texts", R"({"operator": "less_than", "left_operand": "abc", "right_operand": "abd"})", "",
                   "True {}"},
        AssertCase{"NumberAgainstText", R"({"operator": "greater_than", "left_operand": 5, "right_operand": "abc"})",
                   "", "TypeError: '>' not supported between instances of 'int' and 'str'"},
        AssertCase{"NumericTextVariables",
                   R"({"operator": "greater_than", "left_operand": "{{count}}", "right_operand": "{{x}}"})",
                   R"({"count": "10", "x": "9"})", "True {'count': '10', 'x': '9'}"},
        AssertCase{"TextVariableAgainstNumericLiteral",
                   R"({"operator": "equals", "left_operand": "{{count}}", "right_operand": "10"})",
                   R"({"count": "10"})", "False {'count': '10'}"},
        AssertCase{"OrderingCoercesNumericText",
                   R"({"operator": "greater_than_or_equal", "left_operand": "{{count}}", "right_operand": "10"})",
                   R"({"count": "10"})", "True {'count': '10'}"},
        AssertCase{"BooleanAgainstNumber", R"({"operator": "greater_than", "left_operand": true, "right_operand": "0"})",
                   "", "True {}"},
        AssertCase{"BooleanAgainstText",
                   R"({"operator": "greater_than", "left_operand": true, "right_operand": "{{x}}"})", R"({"x": "0"})",
                   "TypeError: '>' not supported between instances of 'bool' and 'str'"},
        AssertCase{"ContainsUsesTheFloatForm",
                   R"({"operator": "contains", "left_operand": "a5b", "right_operand": "5"})", "", "False {}"},
        AssertCase{"ContainsEmpty", R"({"operator": "contains", "left_operand": "a5b", "right_operand": ""})", "",
                   "True {}"},
        AssertCase{"LengthEquals", R"({"operator": "length_equals", "left_operand": "abc", "right_operand": "3"})", "",
                   "True {}"},
        AssertCase{"LengthOfADigitLiteral",
                   R"({"operator": "length_equals", "left_operand": "123", "right_operand": "3"})", "",
                   "TypeError: object of type 'float' has no len()"},
        AssertCase{"LengthBeforeIntegerReading",
                   R"({"operator": "length_equals", "left_operand": "{{l}}", "right_operand": "x"})",
                   R"({"l": [1]})", "ValueError: invalid literal for int() with base 10: 'x'"},
        AssertCase{"TypeOfAVariable", R"({"operator": "type_equals", "left_operand": "{{n}}", "right_operand": "int"})",
                   R"({"n": 3})", "True {'n': 3}"},
        AssertCase{"TypeOfADigitLiteral",
                   R"({"operator": "type_equals", "left_operand": "3", "right_operand": "float"})", "", "True {}"},
        AssertCase{"KeyExists", R"({"operator": "json_key_exists", "left_operand": {"a": 1}, "right_operand": "a"})",
                   "", "True {}"},
        AssertCase{"KeyExistsOnAList", R"({"operator": "json_key_exists", "left_operand": [1], "right_operand": "a"})",
                   "", "False {}"},
        AssertCase{"KeysCountOfText", R"({"operator": "json_keys_count", "left_operand": "t", "right_operand": "x"})",
                   "", "False {}"},
        AssertCase{"ArrayLength",
                   R"({"operator": "json_array_length_equals", "left_operand": [1, 2], "right_operand": "2"})", "",
                   "True {}"},
        AssertCase{"ArrayContainsByNumericEquality",
                   R"({"operator": "json_array_contains", "left_operand": [1, "a"], "right_operand": "1"})", "",
                   "True {}"},
        AssertCase{"ValueEquals",
                   R"({"operator": "json_value_equals", "left_operand": {"a": 1}, "right_operand": ["a", 1.0]})", "",
                   "True {}"},
        AssertCase{"ValueEqualsTheInteger",
                   R"({"operator": "json_value_equals", "left_operand": {"a": 1}, "right_operand": ["a", 1]})", "",
                   "True {}"},
        AssertCase{"ValueEqualsAbsentKeyIsNone",
                   R"({"operator": "json_value_equals", "left_operand": {"a": 1}, "right_operand": ["b", null]})", "",
                   "True {}"},
        AssertCase{"ValueEqualsNeedsAPair",
                   R"({"operator": "json_value_equals", "left_operand": {"a": 1}, "right_operand": ["a", 1, 2]})", "",
                   "False {}"},
        AssertCase{"AllOperatorsMustHold",
                   R"({"operator": ["contains", "not_contains"], "left_operand": "abc", "right_operand": "b"})", "",
                   "False {}"},
        AssertCase{"EmptyMap", "{}", "", "True {}"},
        AssertCase{"ConnectorWithoutChildren", R"({"operator": "AND", "operands": []})", "", "True {}"},
        AssertCase{"OrRunsEveryChild",
                   R"({"assertion_operands": ["OR"], "operands": [
                       {"operator": "equals", "left_operand": "{{a}}", "right_operand": "2"},
                       {"operator": "equals", "left_operand": "{{b}}", "right_operand": "1"}]})",
                   R"({"a": 1, "b": 1})", "True {'a': 1, 'b': 1}"},
        AssertCase{"NoShortCircuit",
                   R"({"operator": "AND", "operands": [
                       {"operator": "equals", "left_operand": "1", "right_operand": "2"},
                       {"operator": "equals", "left_operand": "{{missing}}", "right_operand": "1"}]})",
                   "", "KeyError: 'missing'"},
        AssertCase{"UnknownConnectorTextFallsToOperator",
                   R"({"assertion_operands": ["XOR"], "operator": "AND", "composite_operator": "or", "operands": [
                       {"operator": "equals", "left_operand": "1", "right_operand": "1"},
                       {"operator": "equals", "left_operand": "1", "right_operand": "2"}]})",
                   "", "False {}"},
        AssertCase{"OnlyTheFirstConnectorCounts",
                   R"({"assertion_operands": ["AND", "OR"], "operands": [
                       {"operator": "equals", "left_operand": "1", "right_operand": "1"},
                       {"operator": "equals", "left_operand": "1", "right_operand": "2"}]})",
                   "", "False {}"},
        AssertCase{"BlanksAroundPlaceholders",
                   R"({"operator": "equals", "left_operand": " {{ var }} ", "right_operand": "${ var }"})",
                   R"({"var": "v"})", "True {'var': 'v'}"},
        AssertCase{"PlaceholderPath",
                   R"({"operator": "equals", "left_operand": "{{user.tags[0]}}", "right_operand": "a"})",
                   R"({"user": {"tags": ["a"]}})", "True {'user.tags[0]': 'a'}"},
        AssertCase{"EmptyPlaceholderIsTheWholeMap",
                   R"({"operator": "json_key_exists", "left_operand": "{{}}", "right_operand": "k"})", R"({"k": 0})",
                   "True {'': {'k': 0}}"},
        AssertCase{"HalfPlaceholderIsText", R"({"operator": "equals", "left_operand": "{{x}", "right_operand": "{{x}"})",
                   R"({"x": 1})", "True {}"},
        AssertCase{"LowerCaseConnectorIsALeafOperator",
                   R"({"operator": "and", "left_operand": "a", "right_operand": "a"})", "", "True {}"},
        AssertCase{"ListAsFirstConnector", R"({"assertion_operands": [["AND"]]})", "",
                   "TypeError: unhashable type: 'list'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AssertionCondition, AliasesAndFallback) {
  using A = cg::AssertionCondition;
  // The table is not simply case-insensitive. "Equal", "STARTS_WITH" and "Ends_With" are accepted
  // aliases, but "Contains" and "GREATER_THAN" are not and fall back to EQUALS. Singular forms
  // such as "contain" and "start_with" map to their plural. Anything unknown, empty or not text
  // gives EQUALS without an error.
  const std::vector<std::pair<ast::Value, A>> cases = {
      {"contain", A::CONTAINS},          {"Equal", A::EQUALS},          {"STARTS_WITH", A::STARTS_WITH},
      {"Ends_With", A::ENDS_WITH},       {"NOT_EQUAL", A::NOT_EQUALS},  {"Contains", A::EQUALS},
      {"GREATER_THAN", A::EQUALS},       {"", A::EQUALS},               {7, A::EQUALS},
      {"start_with", A::STARTS_WITH},    {"greater_than_or_equal", A::GREATER_THAN_OR_EQUALS},
      {"json_value_equals", A::JSON_VALUE_EQUALS},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cg::assertion_condition_from(in), out) << repr(in);
}

TEST(AssertionTree, LookUpResultsReadAsNumbersWhenTheyCan) {
  Lookup lookup;
  // The answer is a text although the operand it meets is the integer 10. From the variable map,
  // the same text would be compared as text.
  lookup.answers.set("{{price}}", "10");
  const cg::Assertion tree = cg::Assertion::from_json(
      M(R"({"assertion_operands": ["AND"], "operands": [
           {"operator": "equals", "left_operand": "{{price}}", "right_operand": 10},
           {"operator": "equals", "left_operand": "abc", "right_operand": " abc"}]})"));
  const cg::Evaluation e = tree.evaluate(nullptr, lookup.fn());
  EXPECT_FALSE(e.result);  // " abc" comes back from the look-up untrimmed
  // Literals that went through the look-up are listed as used variables too, under their raw text.
  // The integer 10 is absent.
  EXPECT_EQ(repr(e.used_variables), "{'{{price}}': '10', 'abc': 'abc', ' abc': ' abc'}");
  // Operands that are not text never reach the look-up.
  EXPECT_EQ(lookup.calls, (std::vector<std::string>{"{{price}}", "abc", " abc"}));
}

// A single operator is stored as a list with one entry, and the alias "equal" is written back as
// "equals". The four structural keys besides `operator` appear even when they hold nothing.
TEST(AssertionTree, StoredFormRoundTrips) {
  EXPECT_EQ(repr(cg::Assertion::from_json(M(R"({"operator": "equal", "left_operand": "a", "right_operand": "a"})"))
                     .to_dict()),
            "{'operator': ['equals'], 'assertion_operands': [], 'left_operand': 'a', 'right_operand': 'a', "
            "'operands': []}");
  // Mixes the forms that reading has to normalise: a connector given as `operator`, an alias
  // inside a list, a leaf without an operator, and optional keys both filled and empty.
  const std::string full = R"({"operator": "OR", "operands": [
      {"operator": ["contains", "Equal"], "left_operand": "{{a}}", "right_operand": 3, "claim": "c"},
      {"assertion_operands": ["AND"], "operands": [{"left_operand": null}]}],
      "sub_results": [1], "sub_checks": [{"k": 2}], "composite_operator": "or", "verification": "v", "claim": ""})";
  const ast::ValueMap once = cg::Assertion::from_json(M(full)).to_dict();
  // The connector has moved from `operator` to `assertion_operands`, leaving the former empty. The
  // leaf without an operator gets 'equals'. Optional keys follow the operands, and the empty
  // `claim` of the root is left out while the child's 'c' stays.
  EXPECT_EQ(repr(once),
            "{'operator': [], 'assertion_operands': ['OR'], 'left_operand': None, 'right_operand': None, 'operands': "
            "[{'operator': ['contains', 'equals'], 'assertion_operands': [], 'left_operand': '{{a}}', "
            "'right_operand': 3, 'operands': [], 'claim': 'c'}, {'operator': [], 'assertion_operands': ['AND'], "
            "'left_operand': None, 'right_operand': None, 'operands': [{'operator': ['equals'], "
            "'assertion_operands': [], 'left_operand': None, 'right_operand': None, 'operands': []}]}], "
            "'sub_results': [1], 'sub_checks': [{'k': 2}], 'composite_operator': 'or', 'verification': 'v'}");
  // Reading the normalised form again must change nothing. The comparison starts from `once`, not
  // from the input, because the first pass does alter the layout.
  EXPECT_EQ(repr(cg::Assertion::from_json(once).to_dict()), repr(once));
}

TEST(AssertionTree, DirectConstruction) {
  using A = cg::AssertionCondition;
  // A condition given through `operator_` ends up as the one entry of the operator list.
  // Designated initializers must follow the order in which the fields are declared, so reordering
  // Fields breaks these calls.
  const cg::Assertion leaf(cg::Assertion::Fields{.left_operand = "a", .right_operand = "a", .operator_ = A::EQUALS});
  EXPECT_EQ(leaf.assertion_operator().size(), 1u);
  // Plain text operands need neither variables nor a look-up, so both arguments may be null here.
  EXPECT_TRUE(leaf.evaluate(nullptr, nullptr).result);

  // The children are chosen to tell the connectors apart: a equals a is true and a equals b is
  // false, so OR gives true, while the AND passed in assertion_operands would give false.
  const cg::Assertion connector(cg::Assertion::Fields{
      .assertion_operator = cg::ConcatenationOperator::OR,
      .assertion_operands = {cg::ConcatenationOperator::AND},
      .operands = {leaf, cg::Assertion(cg::Assertion::Fields{.left_operand = "a", .right_operand = "b",
                                                            .operator_ = A::EQUALS})}});
  EXPECT_TRUE(connector.assertion_operator().empty());
  EXPECT_TRUE(connector.evaluate(nullptr, nullptr).result);  // OR replaced the given connectors

  // Construction accepts an arbitrary text in the operator list; the error comes when the leaf is
  // evaluated. The valid EQUALS before it does not prevent that, as its two unset operands compare
  // equal.
  const cg::Assertion odd(cg::Assertion::Fields{
      .assertion_operator = std::vector<cg::Assertion::OperatorItem>{A::EQUALS, std::string("weird")}});
  EXPECT_EQ(failure_of([&] { odd.evaluate(nullptr, nullptr); }), "ValueError: Unsupported condition: weird");
  // A connector wrapped in a list is not treated like the bare connector above: the node stays a
  // leaf, and the connector is rejected as an unknown condition, named in its Python enum form.
  const cg::Assertion with_connector(cg::Assertion::Fields{
      .assertion_operator = std::vector<cg::Assertion::OperatorItem>{cg::ConcatenationOperator::AND}});
  EXPECT_EQ(failure_of([&] { with_connector.evaluate(nullptr, nullptr); }),
            "ValueError: Unsupported condition: ConcatenationOperator.AND");
  // A text operator is not converted by construction: the leaf has none.
  const cg::Assertion no_operator(cg::Assertion::Fields{.assertion_operator = {}, .left_operand = 1, .right_operand = 2});
  // The operands 1 and 2 differ, so a true result shows that no comparison ran. With an empty
  // operator list there is nothing that could fail.
  EXPECT_TRUE(no_operator.evaluate(nullptr, nullptr).result);
}

TEST(AssertionTree, RenamesReferencesAtEveryDepth) {
  // Places the old reference both one and two levels below the root, and twice within one text, so
  // a rename that stopped at the direct children or after the first match would be noticed.
  cg::Assertion tree = cg::Assertion::from_json(M(R"({"operator": "AND", "operands": [
      {"operator": "equals", "left_operand": "{{old}}", "right_operand": 5},
      {"operator": "OR", "operands": [{"left_operand": "x", "right_operand": "{{old}}.{{old}}"}]}]})"));
  tree.update_variable_scope("{{new}}", "{{old}}");
  // Operands without the old reference, the number 5 and the text 'x', come through unchanged, and
  // so do the connectors. The innermost leaf shows 'equals' because it was read without an
  // operator, not because of the rename.
  EXPECT_EQ(repr(tree.to_dict()),
            "{'operator': [], 'assertion_operands': ['AND'], 'left_operand': None, 'right_operand': None, "
            "'operands': [{'operator': ['equals'], 'assertion_operands': [], 'left_operand': '{{new}}', "
            "'right_operand': 5, 'operands': []}, {'operator': [], 'assertion_operands': ['OR'], 'left_operand': "
            "None, 'right_operand': None, 'operands': [{'operator': ['equals'], 'assertion_operands': [], "
            "'left_operand': 'x', 'right_operand': '{{new}}.{{new}}', 'operands': []}]}]}");
}

}  // namespace
