/*
 * Evaluates stored conditions, arithmetic trees and assertion trees against a set of variables,
 * keeping to Python's rules for comparing, indexing and converting values. Operands are first
 * resolved: a placeholder such as {{user.name}} or ${user.name} is walked through the variables,
 * or a caller's lookup function supplies the value, and the names used are collected beside the
 * result. The resolved values then go to the shared helpers in the values namespace, which do the
 * comparing, measuring and number reading for all three evaluators. Each structure also converts
 * to and from a map form, and failures surface as typed exceptions whose texts follow Python's
 * messages.
 */
#include "code_gen_framework/python/condition.hpp"

#include "base/pytext.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace code_gen_framework::python {

namespace pytext = base::pytext;

namespace {

// ---------------------------------------------------------------------------
// Numbers, as the scripts' numeric tower sees them: booleans and integers are
// exact, floats are doubles, and mixed comparisons are exact.

struct Number {
  // is_float selects the member that counts: i for booleans and integers, d for floats. The
  // 128-bit integer holds the full signed and unsigned 64-bit ranges, so the two can be compared
  // without wrapping.
  bool is_float = false;
  __int128 i = 0;
  double d = 0;
};

// Booleans count as 0 and 1, which makes true equal to 1 in every comparison built on this. Text
// is never read as a number here, so "5" yields nullopt; float_reading is the variant that also
// parses text.
std::optional<Number> number_of(const Value& v) {
  if (const bool* b = v.as_bool()) return Number{false, *b ? 1 : 0, 0};
  if (const auto* u = std::get_if<std::uint64_t>(&v.data())) return Number{false, static_cast<__int128>(*u), 0};
  if (const std::int64_t* i = v.as_int()) return Number{false, *i, 0};
  if (const double* d = v.as_float()) return Number{true, 0, *d};
  return std::nullopt;
}

// -1, 0, 1 comparing an integer with a finite or infinite (not NaN) double.
int cmp_int_double(__int128 i, double d) {
  // Converting a double beyond the 128-bit range to an integer is undefined, so values of at least
  // 1e38 in size, infinities included, are decided before the cast. The integers come from 64-bit
  // values and lie far inside that limit.
  if (d >= 1.0e38) return -1;
  if (d <= -1.0e38) return 1;
  // Comparing with the floor keeps the integer exact instead of rounding it to a double. For 3
  // against 3.5 the floor is 3, the integers tie, and the leftover fraction makes 3 the smaller.
  // For -3 against -2.5 the floor is -3 and the same tie-break gives -1.
  const double fl = std::floor(d);
  const auto fi = static_cast<__int128>(fl);
  if (i < fi) return -1;
  if (i > fi) return 1;
  return d > fl ? -1 : 0;
}

// nullopt when the two are unordered (a NaN).
std::optional<int> cmp_numbers(const Number& a, const Number& b) {
  if (a.is_float && b.is_float) {
    if (std::isnan(a.d) || std::isnan(b.d)) return std::nullopt;
    return a.d < b.d ? -1 : (a.d > b.d ? 1 : 0);
  }
  if (!a.is_float && !b.is_float) return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
  if (a.is_float) {
    if (std::isnan(a.d)) return std::nullopt;
    // The helper takes the integer first, so the operands are swapped here and the sign is turned
    // back.
    return -cmp_int_double(b.i, a.d);
  }
  if (std::isnan(b.d)) return std::nullopt;
  return cmp_int_double(a.i, b.d);
}

std::string_view order_symbol(values::Order order) {
  switch (order) {
    case values::Order::kLess: return "<";
    case values::Order::kLessEqual: return "<=";
    case values::Order::kGreater: return ">";
    case values::Order::kGreaterEqual: return ">=";
  }
  return "?";
}

// Takes a three-way result, of which only the sign matters; std::string::compare may return values
// other than -1, 0 and 1.
bool apply_order(int c, values::Order order) {
  switch (order) {
    case values::Order::kLess: return c < 0;
    case values::Order::kLessEqual: return c <= 0;
    case values::Order::kGreater: return c > 0;
    case values::Order::kGreaterEqual: return c >= 0;
  }
  return false;
}

// Byte offsets of the code points of a UTF-8 text.
std::vector<std::size_t> code_point_starts(std::string_view s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a code point, and every other byte starts one.
    // "\xc3\xa9" followed by "a" gives the offsets 0 and 2.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

// Decodes one code point at `i` (generalised UTF-8); advances `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The lead byte decides the length; a stray continuation byte or an unknown lead counts as one
  // byte, so the caller's loop always moves forward.
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text is read as a single byte, which keeps the loop below
  // inside the view.
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// str.split() with no argument.
std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < s.size()) {
    // next_code_point moves i past the character, so its start has to be remembered: a piece ends
    // where the whitespace begins, not after it.
    const std::size_t here = i;
    const char32_t cp = next_code_point(s, i);
    if (pytext::is_space(cp)) {
      if (start != std::string_view::npos) {
        pieces.push_back(s.substr(start, here - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  // Only a text that ends without whitespace still has an open piece here. Empty or blank text
  // returns no pieces at all.
  if (start != std::string_view::npos) pieces.push_back(s.substr(start));
  return pieces;
}

// old_text must not be empty: find would then match at pos each time, pos would not advance and
// the loop would not end. Both update_variable_scope methods test for this first. Inserted text is
// not searched again, so a replacement that contains old_text is expanded once.
std::string replace_all(std::string_view s, std::string_view old_text, std::string_view new_text) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = s.find(old_text, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(new_text);
    pos = hit + old_text.size();
  }
  out.append(s.substr(pos));
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// The path key of a placeholder operand (already stripped), or nullopt when
// the text is no placeholder.
std::optional<std::string> placeholder_key(std::string_view t) {
  if (starts_with(t, "{{") && ends_with(t, "}}") && t.size() >= 4) {
    // For "{{ user.name }}", 15 characters long, this takes 11 characters from offset 2 and strips
    // them to "user.name". "{{}}" gives an empty key, which access_nested_value resolves to the
    // whole variable set.
    return std::string(pytext::strip(t.substr(2, t.size() - 4)));
  }
  if (starts_with(t, "${") && ends_with(t, "}") && t.size() >= 3) {
    return std::string(pytext::strip(t.substr(2, t.size() - 3)));
  }
  return std::nullopt;
}

// A text key of used_variables for an operand that may not be text.
std::string key_text(const Value& operand) { return values::text_form(operand); }

void merge_into(ValueMap& into, const ValueMap& from) {
  for (const auto& [key, value] : from) into.set(key, value);
}

// Turns a failed path walk into one NotFoundError that names the full path, whether a key was
// missing, a value could not be indexed or an index was out of range. There is no handler for
// InvalidValueError, which read_index raises for an index that is no number. Assertion::_resolve
// does not go through here and lets the original exception types through.
Value access_or_not_found(const Value* variables, const std::string& key) {
  try {
    return values::access_nested_value(variables, key);
  } catch (const NotFoundError& e) {
    throw NotFoundError("Variable '" + key + "' not found in variables: " + e.what());
  } catch (const ConditionTypeError& e) {
    throw NotFoundError("Variable '" + key + "' not found in variables: " + e.what());
  } catch (const ConditionIndexError& e) {
    throw NotFoundError("Variable '" + key + "' not found in variables: " + e.what());
  }
}

// Returns a reference into the operand, so the result lives only as long as the operand does.
const std::string& require_text(const Value& operand) {
  const std::string* text = operand.as_text();
  if (!text) {
    throw ConditionTypeError("'" + std::string(values::kind_name(operand)) +
                             "' object has no attribute 'strip'");
  }
  return *text;
}

std::string not_subscriptable(const Value& v) {
  return "'" + std::string(values::kind_name(v)) + "' object is not subscriptable";
}

// One step of a path. The result points into `current`, or into `holder` for
// a character of a text, so a walk copies nothing but its final value.
const Value* key_lookup(const Value& current, std::string_view key) {
  // Only maps have keys. Lists, texts and other kinds each raise the type error that Python words
  // for them, and only a missing key is a NotFoundError.
  if (const ValueMap* map = current.as_map()) {
    if (const Value* hit = map->find(key)) return hit;
    throw NotFoundError(pytext::repr_str(key));
  }
  if (current.is_list()) throw ConditionTypeError("list indices must be integers or slices, not str");
  if (current.is_text()) throw ConditionTypeError("string indices must be integers, not 'str'");
  throw ConditionTypeError(not_subscriptable(current));
}

const Value* index_lookup(const Value& current, long long index, Value& holder) {
  if (const ValueList* list = current.as_list()) {
    const auto n = static_cast<long long>(list->size());
    // Negative indexes count from the end: -1 in a list of 3 becomes 2, while -4 becomes -1 and is
    // out of range.
    const long long at = index < 0 ? index + n : index;
    if (at < 0 || at >= n) throw ConditionIndexError("list index out of range");
    return &(*list)[static_cast<std::size_t>(at)];
  }
  if (const std::string* text = current.as_text()) {
    // Texts are indexed by code point, not by byte, so the offsets are collected first and the
    // character is cut out between two of them.
    const auto starts = code_point_starts(*text);
    const auto n = static_cast<long long>(starts.size());
    const long long at = index < 0 ? index + n : index;
    if (at < 0 || at >= n) throw ConditionIndexError("string index out of range");
    const std::size_t begin = starts[static_cast<std::size_t>(at)];
    // The last character has no following start, so it runs to the end of the text.
    const std::size_t end = at + 1 < n ? starts[static_cast<std::size_t>(at + 1)] : text->size();
    // A single character does not exist as a Value inside the text, so it needs storage that the
    // caller owns; the returned pointer is valid only while holder is.
    holder = Value(text->substr(begin, end - begin));
    return &holder;
  }
  // Map keys are texts, so a numeric index on a map is reported as a missing key and not as a type
  // error.
  if (current.is_map()) throw NotFoundError(std::to_string(index));
  throw ConditionTypeError(not_subscriptable(current));
}

long long read_index(std::string_view text) {
  if (auto i = pytext::parse_int(text)) return *i;
  throw InvalidValueError("invalid literal for int() with base 10: " + pytext::repr_str(text));
}

}  // namespace

// ---------------------------------------------------------------------------
// Value semantics

namespace values {

// Deep equality across kinds. Numbers are settled first, so true, 1 and 1.0 are all equal, while a
// number never equals a text: 5 and "5" differ. NaN is unequal to everything, itself included, and
// so is a list or map that contains it.
bool equal(const Value& a, const Value& b) {
  auto na = number_of(a);
  auto nb = number_of(b);
  if (na && nb) {
    auto c = cmp_numbers(*na, *nb);
    return c && *c == 0;
  }
  // Exactly one side is a number here, and no other kind can equal it.
  if (na || nb) return false;
  if (a.is_text() && b.is_text()) return *a.as_text() == *b.as_text();
  if (a.is_none() || b.is_none()) return a.is_none() && b.is_none();
  if (const ValueList* la = a.as_list()) {
    const ValueList* lb = b.as_list();
    if (!lb || la->size() != lb->size()) return false;
    for (std::size_t i = 0; i < la->size(); ++i) {
      if (!equal((*la)[i], (*lb)[i])) return false;
    }
    return true;
  }
  if (const ValueMap* ma = a.as_map()) {
    const ValueMap* mb = b.as_map();
    if (!mb || ma->size() != mb->size()) return false;
    // With equal sizes, finding each key of one map in the other is enough, so the order of the
    // entries does not matter.
    for (const auto& [key, value] : *ma) {
      const Value* other = mb->find(key);
      if (!other || !equal(value, *other)) return false;
    }
    return true;
  }
  // What is left is decided by Value's own comparison, for example two nodes, or a text against
  // another kind.
  return a == b;
}

// Orders numbers with numbers, texts with texts and lists with lists; other pairs raise
// ConditionTypeError. Nothing is converted on the way: callers that want "10" read as a number
// must do so beforehand, as Assertion::_coerce_for_ordering does.
bool compare(const Value& a, const Value& b, Order order) {
  auto na = number_of(a);
  auto nb = number_of(b);
  if (na && nb) {
    auto c = cmp_numbers(*na, *nb);
    // An unordered pair, meaning a NaN on either side, makes each of the four orderings false.
    return c && apply_order(*c, order);
  }
  // Bytes compare as unsigned values, and for valid UTF-8 that is also code point order.
  if (a.is_text() && b.is_text()) return apply_order(a.as_text()->compare(*b.as_text()), order);
  if (a.is_list() && b.is_list()) {
    const ValueList& la = *a.as_list();
    const ValueList& lb = *b.as_list();
    const std::size_t n = std::min(la.size(), lb.size());
    for (std::size_t i = 0; i < n; ++i) {
      // The first unequal pair decides alone: [1, 9] is less than [2, 0]. If that pair cannot be
      // ordered, the error comes from here, even though later elements could be.
      if (!equal(la[i], lb[i])) return compare(la[i], lb[i], order);
    }
    // Reached when the shorter list is a prefix of the longer one, so [1] is less than [1, 2].
    const int c = la.size() < lb.size() ? -1 : (la.size() > lb.size() ? 1 : 0);
    return apply_order(c, order);
  }
  throw ConditionTypeError("'" + std::string(order_symbol(order)) +
                           "' not supported between instances of '" + std::string(kind_name(a)) +
                           "' and '" + std::string(kind_name(b)) + "'");
}

// Text is returned bare, without quotes; other kinds take the rendering of to_text. The contains,
// starts and ends tests search this form, so on a list they look at its written text and not at
// its elements.
std::string text_form(const Value& value) {
  if (const std::string* text = value.as_text()) return *text;
  return abstract_syntax_tree::node::to_text(value);
}

// These names are part of the behaviour as well as of the messages: the TYPE_EQUALS assertion
// compares them with its right operand, so changing one changes which assertions hold. A node
// handle without a value reports "NoneType".
std::string_view kind_name(const Value& value) {
  if (value.is_text()) return "str";
  if (value.is_bool()) return "bool";
  if (value.is_int()) return "int";
  if (value.is_float()) return "float";
  if (value.is_none()) return "NoneType";
  if (value.is_list()) return "list";
  if (value.is_map()) return "dict";
  if (const auto* node = value.as_node()) {
    return node->has_value() ? node->kind_name() : std::string_view("NoneType");
  }
  if (value.is_data_value()) return "DataValue";
  return "FrameInfoList";
}

// Follows Python's truth test: none, false, 0, 0.0 and empty texts, lists and maps are empty. NaN
// is not, because it does not equal 0.0, and neither are nodes or the remaining kinds.
bool is_empty(const Value& value) {
  if (value.is_none()) return true;
  if (auto n = number_of(value)) return n->is_float ? n->d == 0.0 : n->i == 0;
  if (const std::string* t = value.as_text()) return t->empty();
  if (const ValueList* l = value.as_list()) return l->empty();
  if (const ValueMap* m = value.as_map()) return m->empty();
  return false;
}

std::optional<double> float_reading(const Value& value) {
  if (auto n = number_of(value)) return n->is_float ? n->d : static_cast<double>(n->i);
  if (const std::string* t = value.as_text()) return pytext::parse_float(*t);
  return std::nullopt;
}

// Text is measured in code points, so a two-byte "\xc3\xa9" has length 1. Kinds without a length
// raise instead of counting as 0.
std::size_t length(const Value& value) {
  if (const std::string* t = value.as_text()) return code_point_starts(*t).size();
  if (const ValueList* l = value.as_list()) return l->size();
  if (const ValueMap* m = value.as_map()) return m->size();
  throw ConditionTypeError("object of type '" + std::string(kind_name(value)) + "' has no len()");
}

// Compares a size with what Python's int() would read from the value. A value that has no such
// reading raises, so a malformed expectation is an error and not just a false result.
bool integer_reading_equals(const Value& value, std::size_t n) {
  if (auto num = number_of(value)) {
    if (!num->is_float) return num->i == static_cast<__int128>(n);
    // Neither NaN nor an infinity has an integer reading, so both raise before the truncation
    // below.
    if (std::isnan(num->d)) throw InvalidValueError("cannot convert float NaN to integer");
    if (std::isinf(num->d)) throw ConditionOverflowError("cannot convert float infinity to integer");
    // Truncates toward zero: 2.9 matches a size of 2, and -0.5 matches 0.
    return std::trunc(num->d) == static_cast<double>(n);
  }
  if (const std::string* t = value.as_text()) {
    if (auto i = pytext::parse_int(*t)) return *i == static_cast<long long>(n);
    throw InvalidValueError("invalid literal for int() with base 10: " + pytext::repr_str(*t));
  }
  throw ConditionTypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                           std::string(kind_name(value)) + "'");
}

// Walks a path such as "a.b[0]": key "a", then key "b", then index 0. Dots are split off first, so
// a key that contains a dot cannot be reached. A null variable set counts as none, on which the
// first key or index raises ConditionTypeError. Only the value at the end of the path is copied.
Value access_nested_value(const Value* variable_dump, std::string_view name) {
  static const Value kNone;
  const Value* current = variable_dump ? variable_dump : &kNone;
  Value holder;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t dot = name.find('.', pos);
    if (dot == std::string_view::npos) dot = name.size();
    std::string_view step = name.substr(pos, dot - pos);
    pos = dot + 1;
    // Empty steps are skipped, so "a..b" reads like "a.b" and an empty name returns the starting
    // value itself.
    if (step.empty()) continue;
    // Each pass uses up one bracket pair, so "m[1][2]" runs twice, the second time with an empty
    // base. What follows a closing bracket counts as a further key: "a[0]b" acts like "a[0].b".
    while (step.find('[') != std::string_view::npos && step.find(']') != std::string_view::npos) {
      const std::size_t open = step.find('[');
      const std::string_view base = step.substr(0, open);
      const std::size_t close = step.find(']', open + 1);
      const std::string_view index_text =
          close == std::string_view::npos ? step.substr(open + 1) : step.substr(open + 1, close - open - 1);
      // The index is parsed before the base is looked up, so a malformed index is reported even
      // when the key is missing too.
      const long long index = read_index(index_text);
      if (!base.empty()) current = key_lookup(*current, base);
      // While a text is being indexed, current may already point into holder, so the new character
      // is built in a separate value and then moved over. The pointer is reset afterwards because
      // next_holder ends with this pass.
      Value next_holder;
      current = index_lookup(*current, index, next_holder);
      if (current == &next_holder) {
        holder = std::move(next_holder);
        current = &holder;
      }
      step = step.substr(step.find(']') + 1);
    }
    if (!step.empty()) current = key_lookup(*current, step);
  }
  return *current;
}

}  // namespace values

// ---------------------------------------------------------------------------
// Comparisons

namespace {
// Indexed by the numeric value of PossibleCondition in both directions, so the entries must stay
// in the order of the enumerators.
constexpr std::string_view kPossibleValues[] = {"==", "!=", ">", "<", ">=", "<=",
                                                 "contains", "not_contains", "starts_with", "ends_with"};
}

std::string_view value_of(PossibleCondition op) {
  const auto i = static_cast<std::size_t>(op);
  return i < std::size(kPossibleValues) ? kPossibleValues[i] : std::string_view("?");
}

// Matches the exact spelling only. An unknown operator, or a value that is not text, quietly
// becomes EQUALS, unlike concatenation_operator_from, which raises.
PossibleCondition possible_condition_from(const Value& value) {
  if (const std::string* t = value.as_text()) {
    for (std::size_t i = 0; i < std::size(kPossibleValues); ++i) {
      if (*t == kPossibleValues[i]) return static_cast<PossibleCondition>(i);
    }
  }
  return PossibleCondition::EQUALS;
}

std::string_view value_of(ConcatenationOperator op) { return op == ConcatenationOperator::AND ? "AND" : "OR"; }

// The qualified form is meant for messages; stored maps and condition strings use value_of, which
// gives just "AND" or "OR".
std::string to_text(ConcatenationOperator op) {
  return "ConcatenationOperator." + std::string(value_of(op));
}

ConcatenationOperator concatenation_operator_from(const Value& value) {
  if (const std::string* t = value.as_text()) {
    if (*t == "AND") return ConcatenationOperator::AND;
    if (*t == "OR") return ConcatenationOperator::OR;
  }
  throw InvalidValueError(abstract_syntax_tree::node::to_text(value) + " is not a valid ConcatenationOperator");
}

ValueMap ResolvedCondition::to_dict() const {
  return ValueMap{{"left_operand", left_operand},
                  {"operator", std::string(value_of(operator_))},
                  {"right_operand", right_operand}};
}

// Missing entries are tolerated: an absent operand becomes an empty text and an absent operator
// reads as EQUALS.
ResolvedCondition ResolvedCondition::from_json(const ValueMap& json_data) {
  const Value* left = json_data.find("left_operand");
  const Value* op = json_data.find("operator");
  const Value* right = json_data.find("right_operand");
  return ResolvedCondition{left ? *left : Value(""), possible_condition_from(op ? *op : Value("")),
                           right ? *right : Value("")};
}

// Needs exactly three pieces separated by whitespace, so an operand with a space in it is refused:
// "a b == c" has four. Both operands stay text, and "5" is not turned into a number.
ResolvedCondition ResolvedCondition::from_string(std::string_view condition) {
  const auto pieces = split_whitespace(condition);
  if (pieces.size() < 3) {
    throw InvalidValueError("not enough values to unpack (expected 3, got " + std::to_string(pieces.size()) + ")");
  }
  if (pieces.size() > 3) throw InvalidValueError("too many values to unpack (expected 3)");
  return ResolvedCondition{std::string(pieces[0]), possible_condition_from(std::string(pieces[1])),
                           std::string(pieces[2])};
}

// Connector i is written after condition i: two conditions joined by AND give "a == 1 AND b == 2".
// Missing connectors leave just a space between conditions, and one more than needed is written at
// the end.
std::string ResolvedCondition::create_string_from_condition(
    const std::vector<ResolvedCondition>& conditions, const std::vector<ConcatenationOperator>& connectors) {
  std::string out;
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += to_text(conditions[i]);
    if (i < connectors.size()) {
      out.push_back(' ');
      out += value_of(connectors[i]);
    }
  }
  return out;
}

// Operands compare by values::equal, so conditions that hold 1 and 1.0 are the same.
bool operator==(const ResolvedCondition& a, const ResolvedCondition& b) {
  return a.operator_ == b.operator_ && values::equal(a.left_operand, b.left_operand) &&
         values::equal(a.right_operand, b.right_operand);
}

std::string to_text(const ResolvedCondition& condition) {
  return values::text_form(condition.left_operand) + " " + std::string(value_of(condition.operator_)) + " " +
         values::text_form(condition.right_operand);
}

// ---------------------------------------------------------------------------
// Composite conditions

ValueMap Condition::to_dict() const {
  ValueList connector_values;
  for (ConcatenationOperator c : connectors) connector_values.emplace_back(std::string(value_of(c)));
  ValueList condition_dicts;
  for (const ResolvedCondition& c : conditions) condition_dicts.emplace_back(c.to_dict());
  return ValueMap{{"connectors", std::move(connector_values)}, {"conditions", std::move(condition_dicts)}};
}

std::pair<Value, ValueMap> Condition::_resolve_placeholder(const Value& s, const Value* variables,
                                                           const VariableLookup& get_variable_value) {
  // A lookup function takes over completely: it receives each operand as stored, unstripped and of
  // whatever kind, plain literals included. The entry in the used variables is filed under the
  // operand's full text, not under the bare path.
  if (get_variable_value) {
    Value result = get_variable_value(s, variables);
    // The map entry is built before result is moved out; in the other order it would record an
    // emptied value.
    ValueMap used{{key_text(s), result}};
    return {std::move(result), std::move(used)};
  }
  // Without a lookup function both operands must be text, and anything else raises
  // ConditionTypeError.
  const std::string_view trimmed = pytext::strip(require_text(s));
  if (auto key = placeholder_key(trimmed)) {
    Value found = access_or_not_found(variables, *key);
    ValueMap used{{*key, found}};
    return {std::move(found), std::move(used)};
  }
  // A literal comes back stripped but still as text, and it adds nothing to the used variables.
  return {Value(trimmed), ValueMap{}};
}

// Compares the operands as they were resolved, with no number reading: a variable holding 5 is not
// equal to the literal "5", and ordering those two raises. Assertion::_eval_leaf_condition is the
// variant that coerces for orderings.
bool Condition::_eval_condition(PossibleCondition op, const Value& left, const Value& right) {
  using O = values::Order;
  switch (op) {
    case PossibleCondition::EQUALS: return values::equal(left, right);
    case PossibleCondition::NOT_EQUALS: return !values::equal(left, right);
    case PossibleCondition::GREATER_THAN: return values::compare(left, right, O::kGreater);
    case PossibleCondition::LESS_THAN: return values::compare(left, right, O::kLess);
    case PossibleCondition::GREATER_THAN_OR_EQUALS: return values::compare(left, right, O::kGreaterEqual);
    case PossibleCondition::LESS_THAN_OR_EQUALS: return values::compare(left, right, O::kLessEqual);
    case PossibleCondition::CONTAINS:
      return values::text_form(left).find(values::text_form(right)) != std::string::npos;
    case PossibleCondition::NOT_CONTAINS:
      return values::text_form(left).find(values::text_form(right)) == std::string::npos;
    case PossibleCondition::STARTS_WITH: return starts_with(values::text_form(left), values::text_form(right));
    case PossibleCondition::ENDS_WITH: return ends_with(values::text_form(left), values::text_form(right));
  }
  throw InvalidValueError("Unsupported condition: " + std::string(value_of(op)));
}

Evaluation Condition::evaluate(const Value* variables, const VariableLookup& get_variable_value) const {
  Evaluation out;
  std::vector<bool> results;
  results.reserve(conditions.size());
  // Each condition is resolved and tested before the connectors are looked at. The used variables
  // are therefore complete, and a failed lookup raises even where the connectors would not have
  // needed that condition.
  for (const ResolvedCondition& c : conditions) {
    auto [left, left_used] = _resolve_placeholder(c.left_operand, variables, get_variable_value);
    auto [right, right_used] = _resolve_placeholder(c.right_operand, variables, get_variable_value);
    const bool holds = _eval_condition(c.operator_, left, right);
    merge_into(out.used_variables, left_used);
    merge_into(out.used_variables, right_used);
    results.push_back(holds);
  }
  // No conditions at all count as true.
  bool running = results.empty() ? true : results[0];
  for (std::size_t i = 0; i < connectors.size(); ++i) {
    const ConcatenationOperator c = connectors[i];
    if (c != ConcatenationOperator::AND && c != ConcatenationOperator::OR) {
      throw InvalidValueError("Unsupported connector: " + to_text(c));
    }
    // The connectors are applied strictly from left to right, AND not binding tighter than OR. A
    // step that cannot change the outcome is skipped. With true OR false AND false, the OR is
    // skipped, the AND takes the third result, and the whole is false.
    if ((c == ConcatenationOperator::AND && !running) || (c == ConcatenationOperator::OR && running)) continue;
    // Checked only when the value is needed, so a surplus connector raises or passes depending on
    // the running result. Conditions beyond the last connector are tested but do not influence it.
    if (i + 1 >= results.size()) throw ConditionIndexError("list index out of range");
    running = results[i + 1];
  }
  out.result = running;
  return out;
}

// ---------------------------------------------------------------------------
// Arithmetic trees

namespace {
// Looked up by the numeric value of MathOperationOperator and cast back in from_json, so the order
// must match the enumerators.
constexpr std::string_view kMathValues[] = {"add", "subtract", "multiply", "divide",
                                            "mod", "pow",      "negate",   "abs"};
}

std::string_view value_of(MathOperationOperator op) {
  const auto i = static_cast<std::size_t>(op);
  return i < std::size(kMathValues) ? kMathValues[i] : std::string_view("?");
}

// An operand is either a subtree or a plain value. This constructor leaves tree_ null, and that
// null is how the methods below recognise a plain value.
Mathmatic::Operand::Operand(Value value) : value_(std::move(value)) {}
Mathmatic::Operand::Operand(Mathmatic tree) : tree_(std::make_unique<Mathmatic>(std::move(tree))) {}
// Copies are deep: the subtree has a single owner, so each copy gets a tree of its own and
// rewriting variables in one does not touch the other.
Mathmatic::Operand::Operand(const Operand& other)
    : tree_(other.tree_ ? std::make_unique<Mathmatic>(*other.tree_) : nullptr), value_(other.value_) {}
Mathmatic::Operand& Mathmatic::Operand::operator=(const Operand& other) {
  if (this != &other) {
    tree_ = other.tree_ ? std::make_unique<Mathmatic>(*other.tree_) : nullptr;
    value_ = other.value_;
  }
  return *this;
}
// Defined here because destroying the owned subtree needs the complete Mathmatic type, which does
// not yet exist inside its own class body.
Mathmatic::Operand::~Operand() = default;

Mathmatic::Mathmatic(MathOperationOperator op, std::vector<Operand> operands)
    : operator_(op), operands_(std::move(operands)) {
  using M = MathOperationOperator;
  // The count is read from operands_ because the parameter has already been moved from. Add and
  // multiply take any number of operands; pow is not checked here but when it is evaluated.
  if ((op == M::SUBTRACT || op == M::DIVIDE || op == M::MODULUS) && operands_.size() != 2) {
    throw InvalidValueError("Subtract and Divide operators require exactly 2 operands");
  }
  if (op == M::NEGATE && operands_.size() != 1) throw InvalidValueError("Negate operator require exactly 1 operand");
  if (op == M::ABS && operands_.size() != 1) throw InvalidValueError("Abs operator require exactly 1 operand");
}

ValueMap Mathmatic::to_dict() const {
  ValueList out;
  out.reserve(operands_.size());
  for (const Operand& operand : operands_) {
    // A subtree becomes a nested map with an "operator" entry, the mark by which from_json
    // recognises it again.
    if (const Mathmatic* tree = operand.tree()) out.emplace_back(tree->to_dict());
    else out.push_back(operand.value());
  }
  return ValueMap{{"operator", std::string(value_of(operator_))}, {"operands", std::move(out)}};
}

Mathmatic Mathmatic::from_json(const ValueMap& json_data) {
  const Value* op_value = json_data.find("operator");
  // Only a missing operator defaults to "add"; one that is present but unknown raises below.
  const Value op_text = op_value ? *op_value : Value("add");
  std::optional<MathOperationOperator> op;
  if (const std::string* t = op_text.as_text()) {
    for (std::size_t i = 0; i < std::size(kMathValues); ++i) {
      if (*t == kMathValues[i]) op = static_cast<MathOperationOperator>(i);
    }
  }
  if (!op) {
    throw InvalidValueError(abstract_syntax_tree::node::to_text(op_text) + " is not a valid MathOperationOperator");
  }
  std::vector<Operand> operands;
  if (const Value* list_value = json_data.find("operands")) {
    const ValueList* list = list_value->as_list();
    if (!list) throw ConditionTypeError("'operands' must be a list");
    operands.reserve(list->size());
    for (const Value& item : *list) {
      const ValueMap* map = item.as_map();
      // Any map with an "operator" key is read as a subtree, whatever else it holds; other items
      // are kept as plain values.
      if (map && map->contains("operator")) operands.emplace_back(from_json(*map));
      else operands.emplace_back(item);
    }
  }
  // The constructor checks the operand count, so a subtraction stored without operands fails here
  // and not at evaluation.
  return Mathmatic(*op, std::move(operands));
}

// Renames by plain substring, wherever it occurs in an operand's text and whether or not it stands
// in a placeholder: renaming "item" to "row" also turns "items" into "rows". Subtrees are
// rewritten recursively.
void Mathmatic::update_variable_scope(std::string_view new_variable_reference,
                                      std::string_view old_variable_reference) {
  // An empty old name would match everywhere and keep replace_all from finishing.
  if (old_variable_reference.empty()) return;
  for (Operand& operand : operands_) {
    if (Mathmatic* tree = operand.tree()) {
      tree->update_variable_scope(new_variable_reference, old_variable_reference);
    } else if (const std::string* text = operand.value().as_text()) {
      if (text->find(old_variable_reference) != std::string::npos) {
        // The new text is complete before the assignment replaces the value that text points into.
        operand.value() = replace_all(*text, old_variable_reference, new_variable_reference);
      }
    }
  }
}

// Arithmetic operands resolve by the same rules as those of a Condition, errors included.
std::pair<Value, ValueMap> Mathmatic::_resolve_placeholder_with_variables(const Value& s, const Value* variables,
                                                                          const VariableLookup& get_variable_value) {
  return Condition::_resolve_placeholder(s, variables, get_variable_value);
}

Value Mathmatic::_resolve_placeholder(const Value& s, const Value* variables,
                                      const VariableLookup& get_variable_value) {
  return _resolve_placeholder_with_variables(s, variables, get_variable_value).first;
}

Value Mathmatic::_access_nested_value(const Value* variable_dump, std::string_view name) {
  return values::access_nested_value(variable_dump, name);
}

// Accepts numbers, booleans as 0 or 1, and numeric text; none, lists, maps and the rest raise.
// Arithmetic is done in doubles throughout, so integers above 2^53 can lose their last digits.
double Mathmatic::_as_number(const Value& value) {
  if (auto n = number_of(value)) return n->is_float ? n->d : static_cast<double>(n->i);
  if (const std::string* t = value.as_text()) {
    if (auto d = pytext::parse_float(*t)) return *d;
    throw InvalidValueError("Non-numeric operand encountered: " + pytext::repr_str(*t));
  }
  throw InvalidValueError("Unsupported operand type: " + std::string(values::kind_name(value)));
}

// Reduces the operands to doubles in order, subtrees first evaluating themselves, and then applies
// the operator once. Adding "{{n}}", 2 and the product of 3 and 4 with n = 5 gives the list 5, 2,
// 12 and the result 19.0. Variables used in subtrees are merged into the same map.
std::pair<Value, ValueMap> Mathmatic::evaluate(const Value* variables, const VariableLookup& get_variable_value) const {
  std::vector<double> resolved;
  resolved.reserve(operands_.size());
  ValueMap used;
  for (const Operand& operand : operands_) {
    if (const Mathmatic* tree = operand.tree()) {
      auto [value, child_used] = tree->evaluate(variables, get_variable_value);
      resolved.push_back(_as_number(value));
      // Only text goes through the resolver further down, so unlike in Condition a lookup function
      // is never asked about a plain number.
      merge_into(used, child_used);
    } else if (operand.value().is_text()) {
      auto [value, operand_used] = _resolve_placeholder_with_variables(operand.value(), variables, get_variable_value);
      merge_into(used, operand_used);
      resolved.push_back(_as_number(value));
    } else {
      resolved.push_back(_as_number(operand.value()));
    }
  }
  using M = MathOperationOperator;
  Value result;
  switch (operator_) {
    case M::ADD: {
      if (resolved.empty()) {
        // An empty sum is the integer 0, the one result that is not a double; an empty product is
        // 1.0.
        result = Value(0);
        break;
      }
      double sum = 0.0;
      for (double d : resolved) sum += d;
      result = Value(sum);
      break;
    }
    case M::SUBTRACT: result = Value(resolved.at(0) - resolved.at(1)); break;
    case M::MULTIPLY: {
      double product = 1.0;
      for (double d : resolved) product *= d;
      result = Value(product);
      break;
    }
    case M::DIVIDE:
      // The test also catches -0.0. Division in doubles would otherwise yield an infinity or NaN,
      // where Python raises.
      if (resolved.at(1) == 0.0) throw DivisionByZeroError("Division by zero");
      result = Value(resolved[0] / resolved[1]);
      break;
    case M::MODULUS: {
      const double a = resolved.at(0);
      const double b = resolved.at(1);
      if (b == 0.0) throw DivisionByZeroError("Modulo by zero");
      // Floored: the remainder takes the divisor's sign.
      double r = std::fmod(a, b);
      // fmod takes the sign of the dividend, so the divisor is added when the signs differ: -7 mod
      // 3 gives -1 and then 2, and 7 mod -3 gives 1 and then -2. A zero remainder is not shifted
      // but only takes the divisor's sign.
      if (r != 0.0) {
        if ((b < 0) != (r < 0)) r += b;
      } else {
        r = std::copysign(0.0, b);
      }
      result = Value(r);
      break;
    }
    case M::POWER: {
      // The constructor does not check the count for pow, so it is done here. Operands after the
      // second are ignored.
      if (resolved.size() < 2) throw ConditionIndexError("list index out of range");
      const double a = resolved[0];
      const double b = resolved[1];
      if (a == 0.0 && b < 0.0) throw DivisionByZeroError("0.0 cannot be raised to a negative power");
      const double r = std::pow(a, b);
      // An infinite result from finite inputs means overflow, for example 10 to the power 400. An
      // infinity that was already an operand passes through as a result.
      if (std::isinf(r) && std::isfinite(a) && std::isfinite(b)) {
        throw ConditionOverflowError("(34, 'Numerical result out of range')");
      }
      result = Value(r);
      break;
    }
    case M::NEGATE: result = Value(-resolved.at(0)); break;
    case M::ABS: result = Value(std::fabs(resolved.at(0))); break;
    default: throw InvalidValueError("Unsupported operator: " + std::string(value_of(operator_)));
  }
  return {std::move(result), std::move(used)};
}

// ---------------------------------------------------------------------------
// Assertion trees

namespace {

// Cast to and from AssertionCondition by position, so the order must match the enumerators. The
// stored spelling is "start_with" and "end_with"; the forms with an s are accepted on reading
// only.
constexpr std::string_view kAssertionValues[] = {
    "equals",          "not_equals",           "greater_than",    "less_than",
    "greater_than_or_equal", "less_than_or_equal", "start_with",   "end_with",
    "contains",        "not_contains",         "length_equals",   "type_equals",
    "json_key_exists", "json_keys_count",      "json_array_length_equals",
    "json_array_contains", "json_value_equals"};

// For messages: a connector appears in its qualified form here, while item_value gives the short
// form that is stored.
std::string item_text(const Assertion::OperatorItem& item) {
  if (const auto* m = std::get_if<AssertionCondition>(&item)) return std::string(value_of(*m));
  if (const auto* c = std::get_if<ConcatenationOperator>(&item)) return to_text(*c);
  return std::get<std::string>(item);
}

Value item_value(const Assertion::OperatorItem& item) {
  if (const auto* m = std::get_if<AssertionCondition>(&item)) return std::string(value_of(*m));
  if (const auto* c = std::get_if<ConcatenationOperator>(&item)) return std::string(value_of(*c));
  return std::get<std::string>(item);
}

// A connector text of the stored format; refuses values that the stored
// format's connector test cannot even look at.
std::optional<ConcatenationOperator> connector_text(const Value& v) {
  if (v.is_list() || v.is_map()) {
    throw ConditionTypeError("unhashable type: '" + std::string(values::kind_name(v)) + "'");
  }
  if (const std::string* t = v.as_text()) {
    if (*t == "AND") return ConcatenationOperator::AND;
    if (*t == "OR") return ConcatenationOperator::OR;
  }
  return std::nullopt;
}

// Returns a reference to the entry or to the fallback itself, so the fallback has to outlive the
// result. That is why from_json keeps its defaults in statics.
const Value& get_or(const ValueMap& map, std::string_view key, const Value& fallback) {
  const Value* v = map.find(key);
  return v ? *v : fallback;
}

std::optional<Value> ordering_reading(const Value& v) {
  // Booleans are turned away before the number tests, so they take no part in the coercion.
  if (v.is_bool()) return std::nullopt;
  // Integers are passed on as they are and not as doubles, which keeps comparisons of large
  // integers exact.
  if (v.is_int() || v.is_float()) return v;
  if (v.is_text()) {
    if (auto d = values::float_reading(v)) return Value(*d);
  }
  return std::nullopt;
}

}  // namespace

std::string_view value_of(AssertionCondition op) {
  const auto i = static_cast<std::size_t>(op);
  return i < std::size(kAssertionValues) ? kAssertionValues[i] : std::string_view("?");
}

// An exact stored name wins. Otherwise the lower-cased text is matched against the five
// alternative spellings only, and whatever remains, like a value that is not text, reads as
// EQUALS.
AssertionCondition assertion_condition_from(const Value& value) {
  const std::string* t = value.as_text();
  if (!t) return AssertionCondition::EQUALS;
  for (std::size_t i = 0; i < std::size(kAssertionValues); ++i) {
    if (*t == kAssertionValues[i]) return static_cast<AssertionCondition>(i);
  }
  const std::string lowered = pytext::lower(*t);
  if (lowered == "starts_with") return AssertionCondition::STARTS_WITH;
  if (lowered == "ends_with") return AssertionCondition::ENDS_WITH;
  if (lowered == "equal") return AssertionCondition::EQUALS;
  if (lowered == "not_equal") return AssertionCondition::NOT_EQUALS;
  if (lowered == "contain") return AssertionCondition::CONTAINS;
  return AssertionCondition::EQUALS;
}

Assertion::Assertion() : Assertion(Fields{}) {}

Assertion::Assertion(Fields fields) {
  OperatorArg op = std::move(fields.assertion_operator);
  // assertion_operator has priority; operator_ is consulted only when the first is unset.
  if (std::holds_alternative<std::monostate>(op) && !std::holds_alternative<std::monostate>(fields.operator_)) {
    op = std::move(fields.operator_);
  }
  if (const auto* m = std::get_if<AssertionCondition>(&op)) {
    assertion_operator_ = {*m};
    assertion_operands_ = std::move(fields.assertion_operands);
  } else if (const auto* c = std::get_if<ConcatenationOperator>(&op)) {
    // A connector marks a composite node. It is kept in assertion_operands_, where evaluate looks
    // first, and the assertion_operands passed in are disregarded.
    assertion_operands_ = {*c};
  } else if (auto* list = std::get_if<std::vector<OperatorItem>>(&op)) {
    assertion_operator_ = std::move(*list);
    assertion_operands_ = std::move(fields.assertion_operands);
  } else {
    assertion_operands_ = std::move(fields.assertion_operands);
  }
  left_operand_ = std::move(fields.left_operand);
  right_operand_ = std::move(fields.right_operand);
  operands_ = std::move(fields.operands);
  // Any empty value in Python's sense, such as none, 0 or false, is normalised to an empty list or
  // text. to_dict leaves these five entries out when empty, and from_json puts the same defaults
  // back.
  sub_results_ = values::is_empty(fields.sub_results) ? Value(ValueList{}) : std::move(fields.sub_results);
  sub_checks_ = values::is_empty(fields.sub_checks) ? Value(ValueList{}) : std::move(fields.sub_checks);
  composite_operator_ = values::is_empty(fields.composite_operator) ? Value("") : std::move(fields.composite_operator);
  verification_ = values::is_empty(fields.verification) ? Value("") : std::move(fields.verification);
  claim_ = values::is_empty(fields.claim) ? Value("") : std::move(fields.claim);
}

Assertion Assertion::from_json(const ValueMap& json_data) {
  static const Value kEmptyList{ValueList{}};
  static const Value kEmptyText{""};
  static const Value kNone{};
  Fields fields;
  fields.sub_results = get_or(json_data, "sub_results", kEmptyList);
  fields.sub_checks = get_or(json_data, "sub_checks", kEmptyList);
  fields.composite_operator = get_or(json_data, "composite_operator", kEmptyText);
  fields.verification = get_or(json_data, "verification", kEmptyText);
  fields.claim = get_or(json_data, "claim", kEmptyText);

  std::optional<ConcatenationOperator> connector;
  const Value& operands_value = get_or(json_data, "assertion_operands", kEmptyList);
  // Only the first entry decides whether the node is composite, which fits evaluate using a single
  // connector for all children.
  if (const ValueList* list = operands_value.as_list(); list && !list->empty()) {
    connector = connector_text(list->front());
  }
  const Value& op_value = get_or(json_data, "operator", kEmptyList);
  // A bare text operator of "AND" or "OR" also makes the node composite, but only if
  // assertion_operands gave no connector.
  if (!connector && op_value.is_text()) connector = connector_text(op_value);

  if (connector) {
    fields.assertion_operator = *connector;
    const Value& children = get_or(json_data, "operands", kEmptyList);
    if (const ValueList* list = children.as_list()) {
      for (const Value& child : *list) {
        const ValueMap* map = child.as_map();
        if (!map) throw ConditionTypeError("an assertion node must be a map, not '" +
                                           std::string(values::kind_name(child)) + "'");
        // Children are read recursively. A composite node returns below without reading
        // left_operand or right_operand.
        fields.operands.push_back(from_json(*map));
      }
    } else {
      throw ConditionTypeError("'operands' must be a list");
    }
    return Assertion(std::move(fields));
  }

  std::vector<OperatorItem> ops;
  if (const ValueList* list = op_value.as_list()) {
    for (const Value& item : *list) ops.emplace_back(assertion_condition_from(item));
    // An empty or missing operator list becomes a single EQUALS, so a leaf read from a map always
    // has something to test.
    if (ops.empty()) ops.emplace_back(AssertionCondition::EQUALS);
  } else {
    ops.emplace_back(assertion_condition_from(op_value));
  }
  fields.assertion_operator = std::move(ops);
  fields.left_operand = get_or(json_data, "left_operand", kNone);
  fields.right_operand = get_or(json_data, "right_operand", kNone);
  return Assertion(std::move(fields));
}

ValueMap Assertion::to_dict() const {
  ValueList ops;
  for (const OperatorItem& item : assertion_operator_) ops.push_back(item_value(item));
  ValueList connectors;
  for (ConcatenationOperator c : assertion_operands_) connectors.emplace_back(std::string(value_of(c)));
  ValueList children;
  for (const Assertion& child : operands_) children.emplace_back(child.to_dict());
  ValueMap out{{"operator", std::move(ops)},
               {"assertion_operands", std::move(connectors)},
               {"left_operand", left_operand_},
               {"right_operand", right_operand_},
               {"operands", std::move(children)}};
  // The five entries above are always written, none operands included; these are left out when
  // empty.
  if (!values::is_empty(sub_results_)) out.set("sub_results", sub_results_);
  if (!values::is_empty(sub_checks_)) out.set("sub_checks", sub_checks_);
  if (!values::is_empty(composite_operator_)) out.set("composite_operator", composite_operator_);
  if (!values::is_empty(verification_)) out.set("verification", verification_);
  if (!values::is_empty(claim_)) out.set("claim", claim_);
  return out;
}

void Assertion::update_variable_scope(std::string_view new_variable_reference,
                                      std::string_view old_variable_reference) {
  // Guards replace_all, which needs a non-empty search text. Replacement is by substring, and the
  // children are visited in either case.
  if (!old_variable_reference.empty()) {
    for (Value* operand : {&left_operand_, &right_operand_}) {
      if (const std::string* text = operand->as_text()) {
        *operand = replace_all(*text, old_variable_reference, new_variable_reference);
      }
    }
  }
  for (Assertion& child : operands_) child.update_variable_scope(new_variable_reference, old_variable_reference);
}

std::pair<Value, ValueMap> Assertion::_resolve(const Value& value, const Value* variables,
                                               const VariableLookup& get_variable_value) {
  const std::string* text = value.as_text();
  // Values that are not text are taken literally, without asking the lookup function;
  // Condition::_resolve_placeholder instead hands it everything.
  if (!text) return {value, ValueMap{}};
  if (get_variable_value) {
    Value result = get_variable_value(value, variables);
    ValueMap used{{*text, result}};
    // A looked-up result that reads as a number is compared as a double, so "5" and 5 both become
    // 5.0 and true becomes 1.0. The used variables keep the value as it was returned.
    if (auto d = values::float_reading(result)) return {Value(*d), std::move(used)};
    return {std::move(result), std::move(used)};
  }
  const std::string_view trimmed = pytext::strip(*text);
  if (auto key = placeholder_key(trimmed)) {
    // The value found keeps its own kind, with no number reading, and a failed walk raises its
    // original exception type.
    Value found = values::access_nested_value(variables, *key);
    ValueMap used{{*key, found}};
    return {std::move(found), std::move(used)};
  }
  // A literal that reads as a number becomes a double, so " 42 " is compared as 42.0; other
  // literals stay text, stripped.
  if (auto d = pytext::parse_float(trimmed)) return {Value(*d), ValueMap{}};
  return {Value(trimmed), ValueMap{}};
}

std::pair<Value, Value> Assertion::_coerce_for_ordering(const Value& left, const Value& right) {
  auto l = ordering_reading(left);
  auto r = ordering_reading(right);
  // Both sides are converted or neither is. "10" and "9" are ordered as numbers, so "10" is the
  // greater, although as texts it would be the smaller. "abc" against 5 stays as it is, and
  // compare then raises.
  if (l && r) return {std::move(*l), std::move(*r)};
  return {left, right};
}

bool Assertion::_eval_leaf_condition(const OperatorItem& item, const Value& left, const Value& right) {
  const auto* cond = std::get_if<AssertionCondition>(&item);
  if (!cond) throw InvalidValueError("Unsupported condition: " + item_text(item));
  using A = AssertionCondition;
  using O = values::Order;
  // Only the four orderings coerce their operands; equality works on the resolved values directly.
  auto ordered = [&](O order) {
    auto [l, r] = _coerce_for_ordering(left, right);
    return values::compare(l, r, order);
  };
  switch (*cond) {
    case A::EQUALS: return values::equal(left, right);
    case A::NOT_EQUALS: return !values::equal(left, right);
    case A::GREATER_THAN: return ordered(O::kGreater);
    case A::LESS_THAN: return ordered(O::kLess);
    case A::GREATER_THAN_OR_EQUALS: return ordered(O::kGreaterEqual);
    case A::LESS_THAN_OR_EQUALS: return ordered(O::kLessEqual);
    case A::STARTS_WITH: return starts_with(values::text_form(left), values::text_form(right));
    case A::ENDS_WITH: return ends_with(values::text_form(left), values::text_form(right));
    case A::CONTAINS: return values::text_form(left).find(values::text_form(right)) != std::string::npos;
    case A::NOT_CONTAINS: return values::text_form(left).find(values::text_form(right)) == std::string::npos;
    case A::LENGTH_EQUALS: {
      const std::size_t n = values::length(left);
      // The length is taken first, so a left operand without one raises before the right operand
      // is read.
      return values::integer_reading_equals(right, n);
    }
    case A::TYPE_EQUALS: return values::kind_name(left) == values::text_form(right);
    case A::JSON_KEY_EXISTS: {
      const ValueMap* map = left.as_map();
      return map && map->contains(values::text_form(right));
    }
    case A::JSON_KEYS_COUNT: {
      const ValueMap* map = left.as_map();
      // The JSON tests answer false for a left operand of the wrong kind instead of raising. A
      // right operand that is no integer raises only once the left side is known to be a map.
      return map && values::integer_reading_equals(right, map->size());
    }
    case A::JSON_ARRAY_LENGTH_EQUALS: {
      const ValueList* list = left.as_list();
      return list && values::integer_reading_equals(right, list->size());
    }
    case A::JSON_ARRAY_CONTAINS: {
      const ValueList* list = left.as_list();
      if (!list) return false;
      for (const Value& element : *list) {
        if (values::equal(element, right)) return true;
      }
      return false;
    }
    case A::JSON_VALUE_EQUALS: {
      const ValueMap* map = left.as_map();
      const ValueList* pair = right.as_list();
      // The right operand must be a list of exactly two items, the key and the expected value; any
      // other shape is false.
      if (!map || !pair || pair->size() != 2) return false;
      const Value* entry = map->find(values::text_form((*pair)[0]));
      // A missing key counts as none, so expecting none holds both for an absent key and for one
      // stored as none.
      return values::equal(entry ? *entry : Value(), (*pair)[1]);
    }
  }
  throw InvalidValueError("Unsupported condition: " + item_text(item));
}

Evaluation Assertion::evaluate(const Value* variables, const VariableLookup& get_variable_value) const {
  // Children take precedence: when there are any, the node's own left and right operands are not
  // evaluated.
  if (!operands_.empty()) {
    // One connector joins all children: the first assertion operand if there is one, else a
    // connector that is the sole operator, else AND.
    ConcatenationOperator connector = ConcatenationOperator::AND;
    if (!assertion_operands_.empty()) {
      connector = assertion_operands_.front();
    } else if (assertion_operator_.size() == 1) {
      if (const auto* c = std::get_if<ConcatenationOperator>(&assertion_operator_.front())) connector = *c;
    }
    Evaluation running = operands_.front().evaluate(variables, get_variable_value);
    for (std::size_t i = 1; i < operands_.size(); ++i) {
      // Each child is evaluated even when the outcome is already settled, so the used variables
      // are complete and an error in a later child still surfaces.
      Evaluation child = operands_[i].evaluate(variables, get_variable_value);
      merge_into(running.used_variables, child.used_variables);
      if (connector == ConcatenationOperator::AND) running.result = running.result && child.result;
      else if (connector == ConcatenationOperator::OR) running.result = running.result || child.result;
      else throw InvalidValueError("Unsupported logical operator: " + to_text(connector));
    }
    return running;
  }
  auto [left, left_used] = _resolve(left_operand_, variables, get_variable_value);
  auto [right, right_used] = _resolve(right_operand_, variables, get_variable_value);
  Evaluation out;
  out.used_variables = std::move(left_used);
  merge_into(out.used_variables, right_used);
  // Several operators on a leaf must all hold. Testing stops at the first that fails, but both
  // operands are resolved by then, so the used variables do not depend on where it stops.
  for (const OperatorItem& item : assertion_operator_) {
    if (!_eval_leaf_condition(item, left, right)) {
      out.result = false;
      return out;
    }
  }
  out.result = true;
  return out;
}

}  // namespace code_gen_framework::python
