/*
 * Runs the node model behind the header: deep copies and equality for owning handles, an
 * insertion-ordered map, Python-style comparison of values, and conversions to text and JSON. Two
 * parallel overload families do the conversions, repr_to appending to one shared string and
 * dict_of returning a Json for each value. Both start at a node, let each_field name its fields in
 * order, pick an overload by field type and recurse through lists, maps and nested nodes. The
 * public to_text and to_dict functions are thin entries into these families, while value_from_json
 * goes the other way for plain JSON.
 */
#include "abstract_syntax_tree/node/base.hpp"

#include "abstract_syntax_tree/node/fields.hpp"
#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace abstract_syntax_tree::node {

namespace pytext = base::pytext;

// ---------------------------------------------------------------------------
// Kinds

namespace {
// The names expand from the same macro list as NodeKind, so an entry's index equals its
// enumerator's value and a newly added kind gets its name here without further edits.
constexpr std::array<std::string_view, kNodeKindCount> kKindNames{
#define RUVO_AST_NAME(K) #K,
    RUVO_AST_NODE_KINDS(RUVO_AST_NAME)
#undef RUVO_AST_NAME
};
}  // namespace

// There is no range check: the argument must be a real enumerator, below kNodeKindCount.
std::string_view kind_name(NodeKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

// The match is exact, case included: "BlockNode" is found at index 1 and gives
// NodeKind::BlockNode, while "blocknode" gives nullopt.
std::optional<NodeKind> kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<NodeKind>(i);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Node

Node::Node(const Node& other)
    : impl_(other.impl_ ? std::make_unique<NodeVariant>(*other.impl_) : nullptr) {}
// The moves and the destructor are defined in this file because NodeVariant is still incomplete
// where the header declares Node, and unique_ptr needs the full type to delete it. A moved-from
// handle is absent.
Node::Node(Node&& other) noexcept = default;
Node& Node::operator=(const Node& other) {
  // The copy is finished before the old node is released, so a handle may be assigned from a node
  // inside its own tree, and a copy that throws leaves the target unchanged.
  if (this != &other) impl_ = other.impl_ ? std::make_unique<NodeVariant>(*other.impl_) : nullptr;
  return *this;
}
Node& Node::operator=(Node&& other) noexcept = default;
Node::~Node() = default;

bool operator==(const Node& a, const Node& b) {
  // Two absent handles are equal; an absent and a present one are not. Past this line both
  // pointers can be dereferenced.
  if (!a.impl_ || !b.impl_) return !a.impl_ && !b.impl_;
  return static_cast<const NodeVariant::Base&>(*a.impl_) ==
         static_cast<const NodeVariant::Base&>(*b.impl_);
}

// ---------------------------------------------------------------------------
// ValueMap and Value

ValueMap::ValueMap(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  // Going through set keeps keys unique: {a:1, b:2, a:3} ends as a:3, b:2, with a still in first
  // place.
  for (const auto& entry : entries) set(entry.first, entry.second);
}

// The returned reference points into the entry vector, so a later set that appends, or an erase,
// can invalidate it.
Value& ValueMap::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  return entries_.back().second;
}

// A linear scan, so the cost of a look-up grows with the number of entries. The pointer is subject
// to the same invalidation as the reference from set.
const Value* ValueMap::find(std::string_view key) const {
  for (const auto& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

Value* ValueMap::find(std::string_view key) {
  for (auto& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

bool ValueMap::erase(std::string_view key) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& entry) { return entry.first == key; });
  if (it == entries_.end()) return false;
  // Later entries shift down by one, which keeps the insertion order of those that remain.
  entries_.erase(it);
  return true;
}

// With equal sizes and unique keys, finding each entry of one map in the other is enough; no
// reverse check is needed.
bool operator==(const ValueMap& a, const ValueMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    const Value* other = b.find(key);
    if (!other || !(*other == value)) return false;
  }
  return true;
}

namespace {
// The number a boolean, integer or float stands for in Python's numeric
// comparisons; nullopt for every other shape.
struct Number {
  // Tells which of i, u and d carries the number; the other two stay zero.
  enum { kSigned, kUnsigned, kFloat } shape;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
};
std::optional<Number> as_number(const Value::Data& data) {
  // A boolean becomes the signed 1 or 0, which is what makes True equal to 1 and to 1.0.
  if (auto* b = std::get_if<bool>(&data)) return Number{Number::kSigned, *b ? 1 : 0};
  if (auto* i = std::get_if<std::int64_t>(&data)) return Number{Number::kSigned, *i};
  if (auto* u = std::get_if<std::uint64_t>(&data)) return Number{Number::kUnsigned, 0, *u};
  if (auto* d = std::get_if<double>(&data)) return Number{Number::kFloat, 0, 0, *d};
  return std::nullopt;
}
double as_double(const Number& n) {
  switch (n.shape) {
    case Number::kSigned: return static_cast<double>(n.i);
    case Number::kUnsigned: return static_cast<double>(n.u);
    case Number::kFloat: break;
  }
  return n.d;
}
}  // namespace

bool operator==(const Value& a, const Value& b) {
  auto na = as_number(a.data_);
  auto nb = as_number(b.data_);
  if (na && nb) {
    // One float is enough to compare both sides as doubles, so the integer 2 equals 2.0.
    if (na->shape == Number::kFloat || nb->shape == Number::kFloat) return as_double(*na) == as_double(*nb);
    // Unsigned integers are all above the signed range.
    if (na->shape != nb->shape) return false;
    return na->shape == Number::kSigned ? na->i == nb->i : na->u == nb->u;
  }
  // Reached when at least one side is not a number. Different shapes are unequal, and lists and
  // maps compare their elements through this same operator, so [True] equals [1].
  return a.data_ == b.data_;
}

// ---------------------------------------------------------------------------
// Text form

namespace {

// The overloads call one another, and those for standard types are found only if declared before
// the template that uses them. Declare an overload for a new field type above the optional, vector
// and node templates.
void repr_to(std::string& out, const Value& value);
void repr_to(std::string& out, const Node& node);
template <ASTNode T>
void repr_to(std::string& out, const T& node);
template <class T>
void repr_to(std::string& out, const std::optional<T>& value);
template <class T>
void repr_to(std::string& out, const std::vector<T>& list);
void repr_to(std::string& out, const ValueMap& map);

void repr_to(std::string& out, const std::string& s) { pytext::repr_str_to(out, s); }
void repr_to(std::string& out, bool b) { out.append(pytext::bool_repr(b)); }
void repr_to(std::string& out, std::int64_t i) { out.append(std::to_string(i)); }
void repr_to(std::string& out, std::uint64_t u) { out.append(std::to_string(u)); }
void repr_to(std::string& out, double d) { out.append(pytext::float_repr(d)); }

template <class E>
  requires std::is_enum_v<E>
void repr_to(std::string& out, E member) {
  // A plain enumeration member's repr: <ScrollDirection.DOWN: 'down'>
  out.push_back('<');
  out.append(ui_types::EnumTraits<E>::type_name);
  out.push_back('.');
  out.append(ui_types::to_name(member));
  out.append(": ");
  pytext::repr_str_to(out, ui_types::to_value(member));
  out.push_back('>');
}

void repr_to(std::string& out, const Selector& selector) { out.append(action::to_text(selector)); }
void repr_to(std::string& out, const DataValue& value) { out.append(action::to_text(value)); }

void repr_to(std::string& out, const ui_types::BoundingBox& box) {
  out.append("BoundingBox(top=");
  repr_to(out, box.top);
  out.append(", left=");
  repr_to(out, box.left);
  out.append(", width=");
  if (box.width) repr_to(out, *box.width); else out.append(pytext::kNone);
  out.append(", height=");
  if (box.height) repr_to(out, *box.height); else out.append(pytext::kNone);
  out.push_back(')');
}

void repr_to(std::string& out, const ui_types::Selector& selector) {
  out.append("Selector(selector=");
  repr_to(out, selector.selector);
  out.append(", score=");
  // The cast settles which numeric overload is chosen, so the score prints as an integer.
  repr_to(out, static_cast<std::int64_t>(selector.score));
  out.append(", isXPath=");
  repr_to(out, selector.isXPath);
  out.push_back(')');
}

void repr_to(std::string& out, const ui_types::FrameInfo& hop) {
  // A frame hop holds its kind as the text value.
  out.append("FrameInfo(type=");
  // Written as quoted text, not in the <Type.NAME: 'value'> form that the enumeration overload
  // would give.
  pytext::repr_str_to(out, ui_types::to_value(hop.type));
  out.append(", selectors=");
  repr_to(out, hop.selectors);
  out.append(", boundingBox=");
  repr_to(out, hop.boundingBox);
  out.push_back(')');
}

void repr_to(std::string& out, const FrameInfoList& path) {
  out.append("FrameInfoList(frameInfo=");
  repr_to(out, path.frameInfo);
  out.push_back(')');
}

// Entries print in insertion order: a=1 and b=None give {'a': 1, 'b': None}.
void repr_to(std::string& out, const ValueMap& map) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out.append(", ");
    first = false;
    pytext::repr_str_to(out, key);
    out.append(": ");
    repr_to(out, value);
  }
  out.push_back('}');
}

template <class T>
void repr_to(std::string& out, const std::optional<T>& value) {
  if (value) repr_to(out, *value); else out.append(pytext::kNone);
}

template <class T>
void repr_to(std::string& out, const std::vector<T>& list) {
  out.push_back('[');
  bool first = true;
  for (const auto& item : list) {
    if (!first) out.append(", ");
    first = false;
    repr_to(out, item);
  }
  out.push_back(']');
}

void repr_to(std::string& out, const Value& value) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          out.append(pytext::kNone);
        } else if constexpr (std::is_same_v<V, Box<DataValue>>) {
          repr_to(out, *v);
        } else {
          // Each remaining alternative needs an overload of its own. FrameInfoList, for one,
          // converts implicitly to Value, so without its overload the call would come straight
          // back here and never end.
          repr_to(out, v);
        }
      },
      value.data());
}

void repr_to(std::string& out, const Node& node) {
  // Node::visit throws on an absent handle, so this case must be settled first.
  if (!node) {
    out.append(pytext::kNone);
    return;
  }
  node.visit([&](const auto& n) { repr_to(out, n); });
}

// An empty block, for example, gives BlockNode(profile_id='default', statements=[]).
template <ASTNode T>
void repr_to(std::string& out, const T& node) {
  out.append(kind_name(kind_of_v<T>));
  out.push_back('(');
  bool first = true;
  each_field(node, [&](std::string_view name, const auto& field) {
    if (!first) out.append(", ");
    first = false;
    out.append(name);
    out.push_back('=');
    repr_to(out, field);
  });
  out.push_back(')');
}

// ---------------------------------------------------------------------------
// Stored form

Json dict_of(const Value& value);
Json dict_of(const Node& node);
template <ASTNode T>
Json dict_of(const T& node);
template <class T>
Json dict_of(const std::optional<T>& value);
template <class T>
Json dict_of(const std::vector<T>& list);
Json dict_of(const ValueMap& map);

Json dict_of(const std::string& s) { return s; }
Json dict_of(bool b) { return b; }
Json dict_of(std::int64_t i) { return i; }
Json dict_of(std::uint64_t u) { return u; }
// A NaN or infinity is kept in the Json value, but nlohmann writes it as null when the document is
// dumped.
Json dict_of(double d) { return d; }
template <class E>
  requires std::is_enum_v<E>
Json dict_of(E member) {
  // Only the value text is stored, "down" for ScrollDirection::DOWN, without the type and member
  // name that the text form shows.
  return std::string(ui_types::to_value(member));
}
Json dict_of(const Selector& selector) { return action::to_field_map(selector); }
Json dict_of(const DataValue& value) { return action::to_dict(value); }
Json dict_of(const FrameInfoList& path) { return ui_types::to_dict(path); }

template <class T>
Json dict_of(const std::optional<T>& value) {
  return value ? dict_of(*value) : Json(nullptr);
}

template <class T>
Json dict_of(const std::vector<T>& list) {
  // Starting from an explicit array makes an empty list [] and keeps it distinct from an absent
  // optional, which becomes null.
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(list.size());
  for (const auto& item : list) out.push_back(dict_of(item));
  return out;
}

Json dict_of(const ValueMap& map) {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(map.size());
  // Appending directly skips the key look-up of the ordered object. That is sound because set has
  // already kept the map's keys unique.
  for (const auto& [key, value] : map) members.emplace_back(key, dict_of(value));
  return out;
}

Json dict_of(const Value& value) {
  return std::visit(
      [&](const auto& v) -> Json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<V, Box<DataValue>>) {
          return dict_of(*v);
        } else {
          return dict_of(v);
        }
      },
      value.data());
}

Json dict_of(const Node& node) {
  if (!node) return nullptr;
  return node.visit([](const auto& n) { return dict_of(n); });
}

template <ASTNode T>
Json dict_of(const T& node) {
  Json out = Json::object();
  // Field names are unique, so members go straight to the end of the
  // object's entry list without a look-up per key.
  // The room is made first: growing a list of members copies them, nested
  // objects included.
  auto& members = out.get_ref<Json::object_t&>();
  std::size_t count = 0;
  // The first walk only counts, giving 2 for an ExpressionNode (profile_id and value); the second
  // walk fills the reserved room.
  each_field(node, [&](std::string_view, const auto&) { ++count; });
  members.reserve(count);
  each_field(node, [&](std::string_view name, const auto& field) {
    members.emplace_back(std::string(name), dict_of(field));
  });
  return out;
}

}  // namespace

template <ASTNode T>
std::string to_text(const T& node) {
  std::string out;
  repr_to(out, node);
  return out;
}

std::string to_text(const Node& node) {
  std::string out;
  repr_to(out, node);
  return out;
}

// A text value comes out as a quoted Python literal, not as the bare text.
std::string to_text(const Value& value) {
  std::string out;
  repr_to(out, value);
  return out;
}

template <ASTNode T>
Json to_dict(const T& node) {
  return dict_of(node);
}

Json to_dict(const Node& node) { return dict_of(node); }
Json to_dict(const Value& value) { return dict_of(value); }

// This reverses to_dict only for plain shapes: a stored node carries no kind name, so it comes
// back as a map. The recursion goes as deep as the JSON is nested.
Value value_from_json(const Json& json) {
  switch (json.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return Value{};
    case Json::value_t::boolean: return json.get<bool>();
    case Json::value_t::number_integer: return json.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      // The Value constructor moves anything up to INT64_MAX into the signed alternative. A parsed
      // 42 is therefore visible to as_int, while 9223372036854775808 stays unsigned.
      return json.get<std::uint64_t>();
    }
    case Json::value_t::number_float: return json.get<double>();
    case Json::value_t::string: return json.get<std::string>();
    case Json::value_t::array: {
      ValueList list;
      list.reserve(json.size());
      for (const auto& item : json) list.push_back(value_from_json(item));
      return list;
    }
    case Json::value_t::object: {
      ValueMap map;
      // Json is an ordered type, so keys arrive in document order. Each set scans the entries
      // already added, so the work grows with the square of the key count.
      for (const auto& [key, item] : json.items()) map.set(key, value_from_json(item));
      return map;
    }
    // Binary data has no matching value shape and falls through to None.
    case Json::value_t::binary: break;
  }
  return Value{};
}

// The template bodies live in this file, so other translation units can link only against the
// instantiations made here, one pair for each kind in the list.
#define RUVO_AST_INSTANTIATE(K)                  \
  template std::string to_text<K>(const K& node); \
  template Json to_dict<K>(const K& node);
RUVO_AST_NODE_KINDS(RUVO_AST_INSTANTIATE)
#undef RUVO_AST_INSTANTIATE

}  // namespace abstract_syntax_tree::node
