// The condition model's value semantics checked against CPython evaluating
// the same expressions on the same values.

#include "code_gen_framework/python/condition.hpp"

#include "base/pytext.hpp"
#include "test_python_oracle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace cg = code_gen_framework::python;
namespace ast = abstract_syntax_tree::node;
namespace values = cg::values;

// One row of the comparison table. The same two JSON texts go to the C++ side and to the oracle,
// so a row never carries an expected answer: CPython supplies it when the test runs.
struct Case {
  std::string op;  // what is computed; the Python expression is in kOracle below
  std::string a;   // JSON text (NaN and Infinity allowed)
  // One-operand rows leave this out. It still has to be valid JSON, because both sides parse b for
  // every row before they look at op.
  std::string b = "null";
};

// Keeps the JSON distinctions the rows rely on: 1 and 1.0 must arrive as different kinds, or rows
// such as kind of 3 against 3.0 would compare nothing.
ast::Value parse(const std::string& json_text) {
  return ast::value_from_json(base::pytext::loads(json_text));
}

// Mirrors the "!%s: %s" format in the oracle, so a row that fails must match in message as well as
// in type. For a missing key Python's str(e) is the quoted key, so looking up total in {"amount":
// 1} has to give "!KeyError: 'total'", quotes included.
std::string error_text(const char* type, const std::exception& e) { return std::string("!") + type + ": " + e.what(); }

// The C++ answer in the form the oracle prints: repr of the result, or
// "!Type: message".
std::string run_cpp(const Case& c) {
  // Parsed outside the try block, so malformed row text escapes as an exception and is not
  // reported as one of the Python errors under comparison.
  const ast::Value a = parse(c.a);
  const ast::Value b = parse(c.b);
  using O = values::Order;
  auto boolean = [](bool v) { return std::string(v ? "True" : "False"); };
  // Runs the operation through the JSON form of a Mathmatic node instead of calling a helper, so
  // from_json is exercised too. The operands are literals, which is why evaluate gets null for
  // both arguments. The oracle applies float() to both operands first, so 2 pow 10 has to come out
  // as "1024.0", not "1024".
  auto arithmetic = [&](const char* op) {
    ast::ValueMap tree{{"operator", op}, {"operands", ast::ValueList{a, b}}};
    return ast::to_text(cg::Mathmatic::from_json(tree).evaluate(nullptr, nullptr).first);
  };
  try {
    if (c.op == "eq") return boolean(values::equal(a, b));
    if (c.op == "lt") return boolean(values::compare(a, b, O::kLess));
    if (c.op == "le") return boolean(values::compare(a, b, O::kLessEqual));
    if (c.op == "gt") return boolean(values::compare(a, b, O::kGreater));
    if (c.op == "ge") return boolean(values::compare(a, b, O::kGreaterEqual));
    if (c.op == "str") return base::pytext::repr_str(values::text_form(a));
    if (c.op == "kind") return base::pytext::repr_str(values::kind_name(a));
    if (c.op == "empty") return boolean(values::is_empty(a));
    // An empty reading prints as None, which is also what the oracle's fl returns when float()
    // raises. Text that cannot be read is therefore an ordinary result here, not an error: "1,000"
    // gives None while "1_000" gives 1000.0.
    if (c.op == "float") {
      auto f = values::float_reading(a);
      return f ? base::pytext::float_repr(*f) : std::string("None");
    }
    if (c.op == "len") return std::to_string(values::length(a));
    // The operands are swapped: b is the value to be read as an integer and a is the number it is
    // compared with. Rows must give a as a non-negative JSON integer, since it is dereferenced
    // unchecked and cast to size_t. With a = 3 and b = 3.9 the reading truncates to 3 and the
    // answer is True.
    if (c.op == "int_eq") return boolean(values::integer_reading_equals(b, static_cast<std::size_t>(*a.as_int())));
    // b must be a JSON string, as the path is dereferenced without a check. The result is compared
    // with Python's repr, so a text found at the path has to appear in quotes.
    if (c.op == "access") return ast::to_text(values::access_nested_value(&a, *b.as_text()));
    // The short names used in the rows differ from the operator names the model accepts, for
    // example div against divide, so a new arithmetic row needs an entry here and in OPS.
    if (c.op == "mod") return arithmetic("mod");
    if (c.op == "div") return arithmetic("divide");
    if (c.op == "pow") return arithmetic("pow");
    if (c.op == "sub") return arithmetic("subtract");
  } catch (const cg::ConditionTypeError& e) {
    return error_text("TypeError", e);
  } catch (const cg::InvalidValueError& e) {
    return error_text("ValueError", e);
  } catch (const cg::NotFoundError& e) {
    return error_text("KeyError", e);
  } catch (const cg::ConditionIndexError& e) {
    return error_text("IndexError", e);
  } catch (const cg::DivisionByZeroError& e) {
    return error_text("ZeroDivisionError", e);
  } catch (const cg::ConditionOverflowError& e) {
    return error_text("OverflowError", e);
  }
  // Reached when a row uses a name this chain lacks. No oracle answer has this form, so a misspelt
  // op shows up as a mismatch instead of passing unnoticed.
  return "unknown op " + c.op;
}

// Python's own operators on the values that json.loads gives; a path is
// turned into the subscripts it stands for, so Python itself decides every
// step.
const char* kOracle = R"PY(
import json, re, sys

def subscripts(path):
    code = "v"
    for step in path.split("."):
        if not step:
            continue
        while "[" in step and "]" in step:
            base = step[:step.index("[")]
            rest = step[step.index("[") + 1:]
            index = rest[:rest.index("]")] if "]" in rest else rest
            if base:
                code += "[%r]" % base
            code += "[int(%r)]" % index
            step = step[step.index("]") + 1:]
        if step:
            code += "[%r]" % step
    return code

def fl(x):
    try:
        return float(x)
    except Exception:
        return None

OPS = {
    "eq": lambda a, b: a == b,
    "lt": lambda a, b: a < b,
    "le": lambda a, b: a <= b,
    "gt": lambda a, b: a > b,
    "ge": lambda a, b: a >= b,
    "str": lambda a, b: str(a),
    "kind": lambda a, b: type(a).__name__,
    "empty": lambda a, b: not a,
    "float": lambda a, b: fl(a) if not isinstance(a, (list, dict)) else None,
    "len": lambda a, b: len(a),
    "int_eq": lambda a, b: int(b) == a,
    "access": lambda a, b: eval(subscripts(b), {"v": a}),
    "mod": lambda a, b: float(a) % float(b),
    "div": lambda a, b: float(a) / float(b),
    "pow": lambda a, b: float(a) ** float(b),
    "sub": lambda a, b: float(a) - float(b),
}

out = []
for c in json.load(open(sys.argv[1], encoding="utf-8")):
    a, b = json.loads(c["a"]), json.loads(c["b"])
    try:
        out.append(repr(OPS[c["op"]](a, b)))
    except Exception as e:
        out.append("!%s: %s" % (type(e).__name__, e))
print(json.dumps(out))
)PY";

// Many rows sit where a plain C++ implementation would differ. 9007199254740993 is 2^53 + 1 and
// becomes 9007199254740992.0 as a double, yet Python calls the two unequal. U+FFFF sorts below
// U+1F600 by code point, though not by UTF-16 unit, where the latter starts with D83D. For -7 mod
// 3, fmod gives -1 while Python gives 2.0, since the result takes the divisor's sign.
const std::vector<Case> kCases = {
    // Equality across the numeric kinds, exact for large integers.
    {"eq", "1", "1.0"}, {"eq", "1", "true"}, {"eq", "1.0", "true"}, {"eq", "0", "false"},
    {"eq", "\"5\"", "5"}, {"eq", "null", "null"}, {"eq", "null", "0"}, {"eq", "\"a\"", "\"A\""},
    {"eq", "9007199254740993", "9007199254740992.0"}, {"eq", "9007199254740992", "9007199254740992.0"},
    {"eq", "18446744073709551615", "18446744073709551616.0"}, {"eq", "NaN", "NaN"},
    {"eq", "[1, \"a\", [true]]", "[1.0, \"a\", [1]]"}, {"eq", "[1, 2]", "[1, 2, 3]"},
    {"eq", "{\"a\": 1, \"b\": [2]}", "{\"b\": [2.0], \"a\": true}"}, {"eq", "{\"a\": 1}", "{\"a\": 1, \"b\": 2}"},
    {"eq", "[]", "{}"}, {"eq", "\"\"", "null"},
    // Ordering: numbers numerically, texts by code point, lists element by
    // element, everything else a type error.
    {"lt", "1", "1.5"}, {"gt", "true", "0.5"}, {"le", "-0.0", "0"}, {"lt", "NaN", "1"}, {"ge", "NaN", "NaN"},
    {"lt", "9007199254740993", "9007199254740992.0"}, {"gt", "9007199254740993", "9007199254740992.0"},
    {"lt", "-9223372036854775808", "-9.3e18"}, {"gt", "18446744073709551615", "1e19"},
    {"lt", "1e308", "Infinity"}, {"gt", "-Infinity", "-9223372036854775808"},
    {"lt", "\"10\"", "\"9\""}, {"lt", "\"abc\"", "\"abd\""}, {"lt", "\"ab\"", "\"abc\""}, {"le", "\"\"", "\"\""},
    {"lt", "\"Z\"", "\"a\""}, {"lt", "\"\\u00e9\"", "\"\\uffff\""}, {"lt", "\"\\uffff\"", "\"\\ud83d\\ude00\""},
    {"gt", "\"\\ud83d\\ude00\"", "\"\\ue000\""},
    {"lt", "[1, 2]", "[1, 3]"}, {"lt", "[1, 2]", "[1, 2, 0]"}, {"ge", "[2]", "[1, 9]"}, {"le", "[1, 2]", "[1.0, 2]"},
    {"lt", "[1, \"a\"]", "[1, 2]"}, {"lt", "[1, \"a\"]", "[2, 2]"},
    {"gt", "5", "\"abc\""}, {"lt", "\"5\"", "5"}, {"lt", "null", "null"}, {"ge", "null", "1"},
    {"lt", "{}", "{}"}, {"lt", "[]", "\"\""}, {"gt", "true", "\"0\""},
    // Text forms.
    {"str", "\"plain\""}, {"str", "5"}, {"str", "-0.0"}, {"str", "1e16"}, {"str", "123456789012345680.0"},
    {"str", "0.0001"}, {"str", "0.00001"}, {"str", "1.5e-7"}, {"str", "2.0"}, {"str", "0.1"},
    {"str", "Infinity"}, {"str", "-Infinity"}, {"str", "NaN"}, {"str", "true"}, {"str", "null"},
    {"str", "[1.0, \"it's\", null, true, {\"k\": 1e16, \"q\": \"a\\\"b\"}]"}, {"str", "{}"}, {"str", "[]"},
    {"str", "[\"\\u00e9\\n\\t\\\\\", \"\\u0007\"]"}, {"str", "18446744073709551615"},
    // Kind names and emptiness.
    {"kind", "\"s\""}, {"kind", "3"}, {"kind", "3.0"}, {"kind", "true"}, {"kind", "null"}, {"kind", "[]"},
    {"kind", "{}"}, {"empty", "0"}, {"empty", "-0.0"}, {"empty", "false"}, {"empty", "\"\""}, {"empty", "\" \""},
    {"empty", "[]"}, {"empty", "[0]"}, {"empty", "{}"}, {"empty", "null"}, {"empty", "NaN"},
    // Floating-point readings.
    {"float", "\" 10 \""}, {"float", "\"1_000\""}, {"float", "\"1,000\""}, {"float", "\"1__0\""},
    {"float", "\"-.5e3\""}, {"float", "\"5.\""}, {"float", "\".\""}, {"float", "\"inf\""}, {"float", "\"-Infinity\""},
    {"float", "\"nAn\""}, {"float", "\"0x10\""}, {"float", "\"\""}, {"float", "true"}, {"float", "7"},
    {"float", "null"}, {"float", "[1]"}, {"float", "\"\\u0663\""}, {"float", "\"1e400\""},
    // Lengths and integer readings.
    {"len", "\"\\ud83d\\ude00\\u00e9\""}, {"len", "[1, [2, 3]]"}, {"len", "{\"a\": 1}"}, {"len", "5"},
    {"len", "true"}, {"len", "null"},
    {"int_eq", "3", "\"3\""}, {"int_eq", "3", "\" 3 \""}, {"int_eq", "10", "\"1_0\""}, {"int_eq", "3", "\"3.5\""},
    {"int_eq", "3", "3.9"}, {"int_eq", "3", "-3.9"}, {"int_eq", "1", "true"}, {"int_eq", "3", "NaN"},
    {"int_eq", "3", "Infinity"}, {"int_eq", "3", "null"}, {"int_eq", "3", "[3]"}, {"int_eq", "3", "\"\\u0663\""},
    {"int_eq", "3", "\"+3\""}, {"int_eq", "0", "1e30"},
    // Path access.
    {"access", "{\"order\": {\"items\": [{\"price\": 1}, {\"price\": 2.5}]}}", "\"order.items[1].price\""},
    {"access", "{\"items\": [10, 20, 30]}", "\"items[-1]\""},
    {"access", "{\"items\": [10, 20, 30]}", "\"items[5]\""},
    {"access", "{\"items\": [10, 20, 30]}", "\"items[x]\""},
    {"access", "{\"items\": [10, 20, 30]}", "\"items[ 1 ]\""},
    {"access", "{\"items\": [10, 20, 30]}", "\"items.x\""},
    {"access", "{\"a\": {\"b\": [[1, 2]]}}", "\"a.b[0][1]\""},
    {"access", "{\"a\": {\"b\": [7]}}", "\"a.b.[0]\""},
    {"access", "{\"a\": [0, 1, {\"b\": 4}]}", "\"a[2]b\""},
    {"access", "{\"a\": {\"b\": 1}}", "\"..a..b.\""},
    {"access", "{\"amount\": 1}", "\"total\""},
    {"access", "{\"m\": {\"0\": 1}}", "\"m[0]\""},
    {"access", "{\"s\": \"h\\u00e9\\ud83d\\ude00\"}", "\"s[2]\""},
    {"access", "{\"s\": \"abc\"}", "\"s[-4]\""},
    {"access", "{\"s\": [\"\\u00e9x\"]}", "\"s[0][0][-1]\""},
    {"access", "{\"s\": \"abc\"}", "\"s.x\""},
    {"access", "{\"n\": 5}", "\"n.x\""},
    {"access", "{\"n\": null}", "\"n[0]\""},
    {"access", "{\"f\": 1.5}", "\"f.x\""},
    {"access", "{\"x\": 1}", "\"\""},
    {"access", "null", "\"x\""},
    // Arithmetic on floats: floored modulo, division, powers.
    {"mod", "-7", "3"}, {"mod", "7", "-3"}, {"mod", "7.5", "2"}, {"mod", "-6", "3"}, {"mod", "6", "-3"},
    {"mod", "5", "Infinity"}, {"mod", "-5", "Infinity"}, {"mod", "Infinity", "3"}, {"mod", "1e300", "7"},
    {"div", "1", "3"}, {"div", "-1", "Infinity"}, {"sub", "0.1", "0.3"},
    {"pow", "2", "10"}, {"pow", "2", "-1"}, {"pow", "0", "0"}, {"pow", "0", "-1"}, {"pow", "10", "400"},
    {"pow", "-8", "3"}, {"pow", "1", "NaN"}, {"pow", "-1", "Infinity"}, {"pow", "0.5", "-2000"},
    {"pow", "Infinity", "-1"},
};

// All rows go to Python in a single call, and the answers are matched to the rows by position.
// That works because the script appends exactly one entry per row, whether it gives a value or
// raises.
TEST(ConditionValues, AgreeWithCPython) {
  nlohmann::ordered_json input = nlohmann::ordered_json::array();
  // a and b travel as strings holding JSON, not as nested JSON, and the script decodes them
  // itself. NaN and Infinity have no form in standard JSON, so embedding the values directly would
  // lose them.
  for (const Case& c : kCases) input.push_back({{"op", c.op}, {"a", c.a}, {"b", c.b}});
  const auto expected = codegen_test::ask_python(kOracle, input);
  // Stops the test before the loop could index past the end of a short answer list.
  ASSERT_EQ(expected.size(), kCases.size());
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    const Case& c = kCases[i];
    EXPECT_EQ(run_cpp(c), expected[i].get<std::string>()) << c.op << " " << c.a << " " << c.b;
  }
}

}  // namespace
