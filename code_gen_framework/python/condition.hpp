#pragma once
// The condition model of generated scripts: comparisons and their operators,
// composite conditions, arithmetic trees and assertion trees, read from and
// written to their stored dictionary forms and evaluated against test
// variables with the value semantics of the scripts (Python's): 1, 1.0 and
// True are equal, the text "5" never equals the number 5, texts order by
// code points, and ordering across kinds is a type error.
//
// Values are the tree's own dynamic values (text, integer, float, boolean,
// none, list, and map with insertion order kept), as JSON gives them.

#include "abstract_syntax_tree/node/base.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace code_gen_framework::python {

using abstract_syntax_tree::node::Value;
using abstract_syntax_tree::node::ValueList;
using abstract_syntax_tree::node::ValueMap;

// ---------------------------------------------------------------------------
// Errors. `what()` is the text that the script language's error would show.

class ConditionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class InvalidValueError : public ConditionError {  // ValueError
 public:
  using ConditionError::ConditionError;
};
class NotFoundError : public ConditionError {  // KeyError
 public:
  using ConditionError::ConditionError;
};
class ConditionTypeError : public ConditionError {  // TypeError
 public:
  using ConditionError::ConditionError;
};
class ConditionIndexError : public ConditionError {  // IndexError
 public:
  using ConditionError::ConditionError;
};
class DivisionByZeroError : public ConditionError {  // ZeroDivisionError
 public:
  using ConditionError::ConditionError;
};
class ConditionOverflowError : public ConditionError {  // OverflowError
 public:
  using ConditionError::ConditionError;
};

// The caller's variable look-up: given an operand exactly as stored and the
// variables (null for none), returns the operand's value. Further arguments
// of an evaluation travel inside the callable. Whatever it throws reaches the
// caller of the evaluation unchanged.
using VariableLookup = std::function<Value(const Value& operand, const Value* variables)>;

// ---------------------------------------------------------------------------
// Value semantics.

namespace values {

// ==
bool equal(const Value& a, const Value& b);
enum class Order { kLess, kLessEqual, kGreater, kGreaterEqual };
// a < b and the like; throws ConditionTypeError for values without a common
// order ("'<' not supported between instances of 'str' and 'int'").
bool compare(const Value& a, const Value& b, Order order);
// str(value).
std::string text_form(const Value& value);
// type(value).__name__: "str", "int", "float", "bool", "NoneType", "list", "dict".
std::string_view kind_name(const Value& value);
// Python falsiness: none, false, zero, empty text, list or map.
bool is_empty(const Value& value);
// float(value) for numbers and numeric text; nullopt otherwise.
std::optional<double> float_reading(const Value& value);
// len(value); throws ConditionTypeError for kinds without a length.
std::size_t length(const Value& value);
// int(value) compared with `n`: throws as int() does for values without an
// integer reading.
bool integer_reading_equals(const Value& value, std::size_t n);
// The element at a path of "." steps with "[i]" indexes (see Mathmatic).
Value access_nested_value(const Value* variable_dump, std::string_view name);

}  // namespace values

// ---------------------------------------------------------------------------
// Comparisons.

enum class PossibleCondition {
  EQUALS,
  NOT_EQUALS,
  GREATER_THAN,
  LESS_THAN,
  GREATER_THAN_OR_EQUALS,
  LESS_THAN_OR_EQUALS,
  CONTAINS,
  NOT_CONTAINS,
  STARTS_WITH,
  ENDS_WITH,
};
// "==", "contains", ...; also the member's text form.
std::string_view value_of(PossibleCondition op);
// Never fails: a text equal to a value gives that member, anything else EQUALS.
PossibleCondition possible_condition_from(const Value& value);

enum class ConcatenationOperator { AND, OR };
// "AND" / "OR".
std::string_view value_of(ConcatenationOperator op);
// "ConcatenationOperator.AND".
std::string to_text(ConcatenationOperator op);
// The text "AND" or "OR"; anything else throws InvalidValueError.
ConcatenationOperator concatenation_operator_from(const Value& value);

struct ResolvedCondition {
  Value left_operand{};
  PossibleCondition operator_ = PossibleCondition::EQUALS;  // the field "operator"
  Value right_operand{};

  // {"left_operand", "operator", "right_operand"}.
  ValueMap to_dict() const;
  static ResolvedCondition from_json(const ValueMap& json_data);
  // "left op right", split at runs of white space; exactly three pieces.
  static ResolvedCondition from_string(std::string_view condition);
  static std::string create_string_from_condition(const std::vector<ResolvedCondition>& conditions,
                                                  const std::vector<ConcatenationOperator>& connectors);

  friend bool operator==(const ResolvedCondition& a, const ResolvedCondition& b);
};
// "{{count}} >= 3".
std::string to_text(const ResolvedCondition& condition);

// The truth value and the variables an evaluation read, each reference under
// the name it was read by (insertion order kept).
struct Evaluation {
  bool result = false;
  ValueMap used_variables{};
};

// Comparisons joined left to right by connectors, without precedence.
struct Condition {
  std::vector<ResolvedCondition> conditions{};
  std::vector<ConcatenationOperator> connectors{};

  // {"connectors", "conditions"}.
  ValueMap to_dict() const;
  Evaluation evaluate(const Value* variables, const VariableLookup& get_variable_value) const;

  // The value of one operand and the used-variable entries it gives.
  static std::pair<Value, ValueMap> _resolve_placeholder(const Value& s, const Value* variables,
                                                    const VariableLookup& get_variable_value);
  static bool _eval_condition(PossibleCondition op, const Value& left, const Value& right);
};

// ---------------------------------------------------------------------------
// Arithmetic trees.

enum class MathOperationOperator { ADD, SUBTRACT, MULTIPLY, DIVIDE, MODULUS, POWER, NEGATE, ABS };
// "add", "subtract", "multiply", "divide", "mod", "pow", "negate", "abs".
std::string_view value_of(MathOperationOperator op);

class Mathmatic {
 public:
  // A nested tree (owned, deep-copied) or a plain value.
  class Operand {
   public:
    Operand(Value value);  // NOLINT
    Operand(Mathmatic tree);  // NOLINT
    Operand(const Operand& other);
    Operand(Operand&&) noexcept = default;
    Operand& operator=(const Operand& other);
    Operand& operator=(Operand&&) noexcept = default;
    ~Operand();

    const Mathmatic* tree() const { return tree_.get(); }
    Mathmatic* tree() { return tree_.get(); }
    const Value& value() const { return value_; }
    Value& value() { return value_; }

   private:
    std::unique_ptr<Mathmatic> tree_;
    Value value_;
  };

  // Validates the operand count of the operators that need one.
  Mathmatic(MathOperationOperator op, std::vector<Operand> operands);

  MathOperationOperator op() const { return operator_; }
  const std::vector<Operand>& operands() const { return operands_; }

  ValueMap to_dict() const;
  static Mathmatic from_json(const ValueMap& json_data);
  // Every occurrence of `old_variable_reference` in text operands, at every
  // depth, becomes `new_variable_reference`.
  void update_variable_scope(std::string_view new_variable_reference,
                             std::string_view old_variable_reference);
  // (number, used variables): a float, or the integer 0 for an ADD without
  // operands.
  std::pair<Value, ValueMap> evaluate(const Value* variables, const VariableLookup& get_variable_value) const;

  static std::pair<Value, ValueMap> _resolve_placeholder_with_variables(
      const Value& s, const Value* variables, const VariableLookup& get_variable_value);
  static Value _resolve_placeholder(const Value& s, const Value* variables,
                                   const VariableLookup& get_variable_value);
  static Value _access_nested_value(const Value* variable_dump, std::string_view name);
  static double _as_number(const Value& value);

 private:
  MathOperationOperator operator_;
  std::vector<Operand> operands_;
};

// ---------------------------------------------------------------------------
// Assertion trees.

enum class AssertionCondition {
  EQUALS,
  NOT_EQUALS,
  GREATER_THAN,
  LESS_THAN,
  GREATER_THAN_OR_EQUALS,
  LESS_THAN_OR_EQUALS,
  STARTS_WITH,
  ENDS_WITH,
  CONTAINS,
  NOT_CONTAINS,
  LENGTH_EQUALS,
  TYPE_EQUALS,
  JSON_KEY_EXISTS,
  JSON_KEYS_COUNT,
  JSON_ARRAY_LENGTH_EQUALS,
  JSON_ARRAY_CONTAINS,
  JSON_VALUE_EQUALS,
};
std::string_view value_of(AssertionCondition op);
// Never fails: exact values, then lower-cased aliases ("starts_with",
// "ends_with", "equal", "not_equal", "contain"), else EQUALS.
AssertionCondition assertion_condition_from(const Value& value);

class Assertion {
 public:
  // An item of a leaf's operator list: normally a member; direct construction
  // may put anything there, which evaluation refuses.
  using OperatorItem = std::variant<AssertionCondition, ConcatenationOperator, std::string>;
  // What construction accepts as `assertion_operator`.
  using OperatorArg =
      std::variant<std::monostate, AssertionCondition, ConcatenationOperator, std::vector<OperatorItem>>;

  struct Fields {
    OperatorArg assertion_operator{};
    std::vector<ConcatenationOperator> assertion_operands{};
    Value left_operand{};
    Value right_operand{};
    std::vector<Assertion> operands{};
    OperatorArg operator_{};  // stands in for an absent assertion_operator
    Value sub_results{};
    Value sub_checks{};
    Value composite_operator{};
    Value verification{};
    Value claim{};
  };

  Assertion();
  explicit Assertion(Fields fields);

  const std::vector<OperatorItem>& assertion_operator() const { return assertion_operator_; }
  const std::vector<ConcatenationOperator>& assertion_operands() const { return assertion_operands_; }
  const Value& left_operand() const { return left_operand_; }
  const Value& right_operand() const { return right_operand_; }
  const std::vector<Assertion>& operands() const { return operands_; }

  static Assertion from_json(const ValueMap& json_data);
  ValueMap to_dict() const;
  Evaluation evaluate(const Value* variables, const VariableLookup& get_variable_value) const;
  void update_variable_scope(std::string_view new_variable_reference,
                             std::string_view old_variable_reference);

  static std::pair<Value, ValueMap> _resolve(const Value& value, const Value* variables,
                                        const VariableLookup& get_variable_value);
  static std::pair<Value, Value> _coerce_for_ordering(const Value& left, const Value& right);
  static bool _eval_leaf_condition(const OperatorItem& cond, const Value& left, const Value& right);

 private:
  std::vector<OperatorItem> assertion_operator_;
  std::vector<ConcatenationOperator> assertion_operands_;
  Value left_operand_;
  Value right_operand_;
  std::vector<Assertion> operands_;
  Value sub_results_;
  Value sub_checks_;
  Value composite_operator_;
  Value verification_;
  Value claim_;
};

}  // namespace code_gen_framework::python
