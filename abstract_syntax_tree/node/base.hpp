#pragma once
// The node kinds of a program tree: the neutral description of a browser test
// that the conversion of recorded actions builds and the script generators
// read.
//
// Every kind is a plain aggregate. Its members are the kind's own fields in
// declaration order, so positional construction follows that order and
// designated initializers stand for construction by field name; `profile_id`
// comes last (it is never positional in practice), except in the cookie,
// local-storage and clipboard kinds, which declare it as their first field.
// The text form and the stored form always list `profile_id` first.
//
// Fields whose values may take several shapes (a text, a number, a node, a
// list, a map, a recorded data value) are `Value`s; fields that hold one node
// of any kind are `Node`s, owning handles that copy deeply. Blocks hold their
// statements by value, so walking a tree never copies a subtree.

#include "abstract_syntax_tree/action/data.hpp"
#include "abstract_syntax_tree/action/selector.hpp"
#include "abstract_syntax_tree/ui_types/frame.hpp"
#include "abstract_syntax_tree/ui_types/scroll.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace abstract_syntax_tree::node {

using Json = nlohmann::ordered_json;
using action::DataValue;
using action::Selector;
using ui_types::FrameInfoList;
using ui_types::ScrollDirection;
using ui_types::ScrollType;

// Every node kind, in declaration order. The order fixes `NodeKind` and the
// alternatives of a `Node`.
#define RUVO_AST_NODE_KINDS(X)  \
  X(ImportNode)                 \
  X(BlockNode)                  \
  X(ExpressionNode)             \
  X(KeyNode)                    \
  X(ReservedKeywordNode)        \
  X(DriverAttributeNode)        \
  X(VariableReferenceNode)      \
  X(ResolveVariableNode)        \
  X(VariableNode)               \
  X(TestLevelVariableNode)      \
  X(FunctionCallNode)           \
  X(ChainedCallNode)            \
  X(StatementNode)              \
  X(ConditionalNode)            \
  X(BranchConditionNode)        \
  X(WhileNode)                  \
  X(TryExceptNode)              \
  X(ExceptBlock)                \
  X(FindElementNode)            \
  X(SelectorFallbackNode)       \
  X(FrameSwitchNode)            \
  X(ClickNode)                  \
  X(HoverNode)                  \
  X(ScrollNode)                 \
  X(DragDropNode)               \
  X(FillNode)                   \
  X(SelectNode)                 \
  X(PressKeyNode)               \
  X(ScrollIntoViewNode)         \
  X(ElementDragNode)            \
  X(SetInputFilesNode)          \
  X(ClickAtCoordinateNode)      \
  X(HoverAtCoordinateNode)      \
  X(ClearAtCoordinateNode)      \
  X(ScrollAtCoordinateNode)     \
  X(DragDropAtCoordinateNode)   \
  X(NewTabNode)                 \
  X(SwitchTabNode)              \
  X(CloseTabNode)               \
  X(RefreshNode)                \
  X(GoBackNode)                 \
  X(GoForwardNode)              \
  X(WaitNode)                   \
  X(WaitUntilNode)              \
  X(WaitForLoadNode)            \
  X(GetUrlNode)                 \
  X(GetTitleNode)               \
  X(GetWindowCountNode)         \
  X(JavaScriptNode)             \
  X(JsDialogNode)               \
  X(VisionQueryNode)            \
  X(TextualQueryNode)           \
  X(AssertionNode)              \
  X(MathmaticNode)              \
  X(NetworkQueryNode)           \
  X(NetworkAssertionNode)       \
  X(DevToolsNetworkQueryNode)   \
  X(TextualAnalyzerQueryNode)   \
  X(ApiCallsQueryNode)          \
  X(DevToolsConsoleQueryNode)   \
  X(DevToolsPerformanceQueryNode) \
  X(DevToolsCookiesQueryNode)   \
  X(DevToolsStorageQueryNode)   \
  X(DevToolsClipboardQueryNode) \
  X(ApiNode)                    \
  X(DbQueryNode)                \
  X(PellanCliNode)              \
  X(VisaroScreenshotNode)       \
  X(SetCookiesNode)             \
  X(DeleteCookiesNode)          \
  X(ClearCookiesNode)           \
  X(GetCookiesNode)             \
  X(SetLocalStorageNode)        \
  X(DeleteLocalStorageNode)     \
  X(ClearLocalStorageNode)      \
  X(SetClipboardNode)           \
  X(PasteClipboardNode)         \
  X(ClearClipboardNode)

#define RUVO_AST_DECLARE(K) struct K;
RUVO_AST_NODE_KINDS(RUVO_AST_DECLARE)
#undef RUVO_AST_DECLARE

enum class NodeKind : std::uint8_t {
#define RUVO_AST_ENUM(K) K,
  RUVO_AST_NODE_KINDS(RUVO_AST_ENUM)
#undef RUVO_AST_ENUM
};

inline constexpr std::size_t kNodeKindCount = 0
#define RUVO_AST_COUNT(K) +1
    RUVO_AST_NODE_KINDS(RUVO_AST_COUNT)
#undef RUVO_AST_COUNT
    ;

// The class name of a kind ("FillNode"): renderers key tables by it.
std::string_view kind_name(NodeKind kind);
// The kind whose class name is `name`, if any.
std::optional<NodeKind> kind_from_name(std::string_view name);

template <class T>
inline constexpr bool is_node_kind_v = false;
#define RUVO_AST_TRAIT(K) \
  template <>             \
  inline constexpr bool is_node_kind_v<K> = true;
RUVO_AST_NODE_KINDS(RUVO_AST_TRAIT)
#undef RUVO_AST_TRAIT

// The common base of every node kind: a type is an ASTNode when it is one of
// the kinds above. Nothing of this base alone is ever made.
template <class T>
concept ASTNode = is_node_kind_v<std::remove_cvref_t<T>>;

template <class T>
inline constexpr NodeKind kind_of_v = [] {
#define RUVO_AST_KIND_OF(K) \
  if constexpr (std::is_same_v<T, K>) return NodeKind::K; else
  RUVO_AST_NODE_KINDS(RUVO_AST_KIND_OF)
#undef RUVO_AST_KIND_OF
  return NodeKind{};
}();

struct NodeVariant;

// An owning handle to one node of any kind, or absent (Python's None). Copies
// are deep: no two trees ever share a node.
class Node {
 public:
  Node() noexcept = default;
  Node(std::nullptr_t) noexcept {}
  template <ASTNode T>
  Node(T&& node);  // NOLINT: a node of any kind stands wherever a Node does

  Node(const Node& other);
  Node(Node&& other) noexcept;
  Node& operator=(const Node& other);
  Node& operator=(Node&& other) noexcept;
  ~Node();

  bool has_value() const noexcept { return impl_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }

  // The kind of the node held; throws std::bad_variant_access when absent.
  NodeKind kind() const;
  std::string_view kind_name() const { return node::kind_name(kind()); }

  template <ASTNode T>
  bool is() const noexcept;
  template <ASTNode T>
  T* get_if() noexcept;
  template <ASTNode T>
  const T* get_if() const noexcept;
  // The node as `T`; throws std::bad_variant_access when it is absent or of
  // another kind.
  template <ASTNode T>
  T& as();
  template <ASTNode T>
  const T& as() const;

  // Calls `f` with the node held, as its own kind.
  template <class F>
  decltype(auto) visit(F&& f) const;
  template <class F>
  decltype(auto) visit(F&& f);

  // Same kind and equal fields; two absent nodes are equal.
  friend bool operator==(const Node& a, const Node& b);

 private:
  std::unique_ptr<NodeVariant> impl_;
};

// A deep-copying box, for rare alternatives that would otherwise widen every
// `Value`.
template <class T>
class Box {
 public:
  Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT
  Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;

  const T& operator*() const { return *ptr_; }
  T& operator*() { return *ptr_; }
  const T* operator->() const { return ptr_.get(); }
  T* operator->() { return ptr_.get(); }

  friend bool operator==(const Box& a, const Box& b) { return *a.ptr_ == *b.ptr_; }

 private:
  std::unique_ptr<T> ptr_;
};

class Value;
using ValueList = std::vector<Value>;

// A map from text keys to values that keeps insertion order, as a Python dict
// does; equality ignores the order, as a dict's does.
class ValueMap {
 public:
  using Entry = std::pair<std::string, Value>;

  ValueMap() = default;
  ValueMap(std::initializer_list<Entry> entries);

  // Replaces the value of an existing key in place, or appends a new entry.
  Value& set(std::string key, Value value);
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  bool erase(std::string_view key);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }

  friend bool operator==(const ValueMap& a, const ValueMap& b);

 private:
  std::vector<Entry> entries_;
};

// A field value of one of the shapes that producers store: None, a boolean,
// an integer, a float, a text, a node, a list, a map, a recorded data value
// or a frame path.
class Value {
 public:
  // Integers live in `std::int64_t`; only those above its range take the
  // unsigned alternative, so no recorded number is ever rounded.
  using Data = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string,
                            Node, ValueList, ValueMap, Box<DataValue>, FrameInfoList>;

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) : data_(b) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  Value(I i) {
    if constexpr (std::is_unsigned_v<I>) {
      if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(INT64_MAX)) {
        data_ = static_cast<std::uint64_t>(i);
        return;
      }
    }
    data_ = static_cast<std::int64_t>(i);
  }
  Value(double d) : data_(d) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(Node n) : data_(std::move(n)) {}
  template <ASTNode T>
  Value(T&& n) : data_(Node(std::forward<T>(n))) {}
  Value(ValueList l) : data_(std::move(l)) {}
  Value(ValueMap m) : data_(std::move(m)) {}
  Value(DataValue v) : data_(Box<DataValue>(std::move(v))) {}
  Value(FrameInfoList f) : data_(std::move(f)) {}

  bool is_none() const { return std::holds_alternative<std::monostate>(data_); }
  bool is_bool() const { return std::holds_alternative<bool>(data_); }
  bool is_int() const {
    return std::holds_alternative<std::int64_t>(data_) || std::holds_alternative<std::uint64_t>(data_);
  }
  bool is_float() const { return std::holds_alternative<double>(data_); }
  bool is_text() const { return std::holds_alternative<std::string>(data_); }
  bool is_node() const { return std::holds_alternative<Node>(data_); }
  bool is_list() const { return std::holds_alternative<ValueList>(data_); }
  bool is_map() const { return std::holds_alternative<ValueMap>(data_); }
  bool is_data_value() const { return std::holds_alternative<Box<DataValue>>(data_); }
  bool is_frame_path() const { return std::holds_alternative<FrameInfoList>(data_); }

  // Null when the value is of another shape.
  const bool* as_bool() const { return std::get_if<bool>(&data_); }
  // An integer within the signed 64-bit range.
  const std::int64_t* as_int() const { return std::get_if<std::int64_t>(&data_); }
  const double* as_float() const { return std::get_if<double>(&data_); }
  const std::string* as_text() const { return std::get_if<std::string>(&data_); }
  const Node* as_node() const { return std::get_if<Node>(&data_); }
  Node* as_node() { return std::get_if<Node>(&data_); }
  const ValueList* as_list() const { return std::get_if<ValueList>(&data_); }
  ValueList* as_list() { return std::get_if<ValueList>(&data_); }
  const ValueMap* as_map() const { return std::get_if<ValueMap>(&data_); }
  ValueMap* as_map() { return std::get_if<ValueMap>(&data_); }
  const DataValue* as_data_value() const {
    auto* box = std::get_if<Box<DataValue>>(&data_);
    return box ? &**box : nullptr;
  }
  const FrameInfoList* as_frame_path() const { return std::get_if<FrameInfoList>(&data_); }
  // The node held when the value is one of kind `T`.
  template <ASTNode T>
  const T* node_if() const;

  const Data& data() const { return data_; }
  Data& data() { return data_; }

  // Python's ==: booleans, integers and floats compare as numbers (True == 1).
  friend bool operator==(const Value& a, const Value& b);

 private:
  Data data_;
};

// ---------------------------------------------------------------------------
// Structure, values, variables and calls.

struct ImportNode {
  std::string module{};
  std::vector<std::string> imports{};  // an entry may carry " as <local name>"
  std::optional<std::string> alias{};
  std::string profile_id = "default";
  bool operator==(const ImportNode&) const = default;
};

// One statement of a block: the operation and the attributes of its test step.
struct StatementNode {
  Node expression{};
  std::optional<std::string> description{};
  std::optional<std::int64_t> timeout_ms{};
  std::optional<std::string> failure_condition{};
  std::optional<std::string> instruction_id{};
  std::optional<std::int64_t> retries{};
  std::optional<double> retries_delay{};
  bool optional_flag = false;
  std::string profile_id = "default";
  bool operator==(const StatementNode&) const = default;
};

struct BlockNode {
  std::vector<StatementNode> statements{};
  std::string profile_id = "default";
  bool operator==(const BlockNode&) const = default;
};

// Ready source text of the target script (as a rule a JSON literal), an
// integer, a boolean, or a node rendered as that node.
struct ExpressionNode {
  Value value{};
  std::string profile_id = "default";
  bool operator==(const ExpressionNode&) const = default;
};

struct KeyNode {
  std::string key{};  // the Selenium `Keys` name, in capitals ("END")
  std::string profile_id = "default";
  bool operator==(const KeyNode&) const = default;
};

struct ReservedKeywordNode {
  std::string value{};  // "tab" or "window"
  std::string profile_id = "default";
  bool operator==(const ReservedKeywordNode&) const = default;
};

struct DriverAttributeNode {
  Value attribute{};  // "current_url", "title", "page_source", or another member name
  std::string profile_id = "default";
  bool operator==(const DriverAttributeNode&) const = default;
};

struct VariableReferenceNode {
  std::string name{};
  std::optional<std::string> default_value{};  // the whole template text
  std::string profile_id = "default";
  bool operator==(const VariableReferenceNode&) const = default;
};

struct ResolveVariableNode {
  Value variable_name{};  // a text or an ExpressionNode holding a quoted text
  Value default_value{};
  std::string profile_id = "default";
  bool operator==(const ResolveVariableNode&) const = default;
};

struct VariableNode {
  std::string name{};
  Node value{};
  std::string profile_id = "default";
  bool operator==(const VariableNode&) const = default;
};

struct TestLevelVariableNode {
  std::string name{};
  Node value{};
  std::optional<std::string> condition_expression{};
  std::string profile_id = "default";
  bool operator==(const TestLevelVariableNode&) const = default;
};

struct FunctionCallNode {
  std::optional<std::string> object{};
  std::optional<std::string> method{};
  ValueList args{};   // plain texts (local names), expression nodes, key nodes
  ValueMap kwargs{};  // in insertion order
  std::string profile_id = "default";
  bool operator==(const FunctionCallNode&) const = default;
};

struct ChainedCallNode {
  Node base_call{};
  std::vector<Node> chained_calls{};
  std::string profile_id = "default";
  bool operator==(const ChainedCallNode&) const = default;
};

// ---------------------------------------------------------------------------
// Control flow.

struct ConditionalNode {
  Node condition{};  // an expression node, a variable reference or a branch condition
  BlockNode true_block{};
  std::optional<BlockNode> false_block{};
  std::string profile_id = "default";
  bool operator==(const ConditionalNode&) const = default;
};

struct BranchConditionNode {
  ValueList sub_checks{};  // maps of plain values
  std::string composite_operator = "and";
  std::string profile_id = "default";
  bool operator==(const BranchConditionNode&) const = default;
};

struct WhileNode {
  Node condition{};
  BlockNode body{};
  std::int64_t max_iterations = 10;
  std::int64_t settle_ms = 500;
  std::string profile_id = "default";
  bool operator==(const WhileNode&) const = default;
};

struct ExceptBlock {
  std::string exception_type = "Exception";
  std::optional<std::string> variable_name{};
  BlockNode block{};
  std::string profile_id = "default";
  bool operator==(const ExceptBlock&) const = default;
};

struct TryExceptNode {
  BlockNode try_block{};
  std::vector<ExceptBlock> except_blocks{};
  std::optional<BlockNode> finally_block{};
  std::string profile_id = "default";
  bool operator==(const TryExceptNode&) const = default;
};

// ---------------------------------------------------------------------------
// Element location and interaction.

// Absent and empty selector lists both make the find selectorless.
struct FindElementNode {
  std::optional<std::vector<Selector>> selector{};
  Value description{};  // None, a text, or the recorded data value
  std::string profile_id = "default";
  bool operator==(const FindElementNode&) const = default;
};

struct SelectorFallbackNode {
  std::vector<Selector> selectors{};
  std::string action_type{};  // the recorded action kind's text value
  ValueMap action_params{};
  double timeout_per_selector = 2.0;
  std::string element_variable = "element";
  std::optional<FrameInfoList> frame_context{};
  std::string profile_id = "default";
  bool operator==(const SelectorFallbackNode&) const = default;
};

struct FrameSwitchNode {
  Value frame_info_list{};  // None, a FrameInfoList, or an empty list (back to the top)
  bool switch_using_default_content = false;
  double timeout_per_frame = 5.0;
  std::string profile_id = "default";
  bool operator==(const FrameSwitchNode&) const = default;
};

struct ClickNode {
  std::vector<std::string> modifiers{};
  std::optional<ValueMap> click_modifier{};
  std::string profile_id = "default";
  bool operator==(const ClickNode&) const = default;
};

struct HoverNode {
  std::string element_variable = "element";
  std::string profile_id = "default";
  bool operator==(const HoverNode&) const = default;
};

struct ScrollNode {
  ScrollDirection scroll_direction = ScrollDirection::DOWN;
  std::int64_t value = 0;
  ScrollType scroll_type = ScrollType::PIXELS;
  Node find_element{};  // the scroll container; absent scrolls the page
  std::string profile_id = "default";
  bool operator==(const ScrollNode&) const = default;
};

struct DragDropNode {
  std::string source_element_variable = "source_element";
  std::string target_element_variable = "target_element";
  std::string profile_id = "default";
  bool operator==(const DragDropNode&) const = default;
};

struct FillNode {
  Value text{};  // an expression node, or a plain text naming a local variable
  std::string element_variable = "element";
  bool multiple_inputs = false;
  std::string manual_interaction_tag{};
  std::optional<std::int64_t> timeout_ms{};
  std::string profile_id = "default";
  bool operator==(const FillNode&) const = default;
};

struct SelectNode {
  std::string element_variable = "element";
  Value value{};
  Value label{};
  std::optional<std::int64_t> index{};
  std::optional<std::string> click_child_role{};
  std::string profile_id = "default";
  bool operator==(const SelectNode&) const = default;
};

// An absent `selector` is a global press; any list, the empty one included,
// locates the element first.
struct PressKeyNode {
  Value key = "";
  std::optional<std::vector<Selector>> selector{};
  std::optional<std::string> description{};
  std::string profile_id = "default";
  bool operator==(const PressKeyNode&) const = default;
};

struct ScrollIntoViewNode {
  std::optional<std::string> element_variable{};
  Value description{};  // None, a text, or the recorded data value
  bool selectorless = false;
  std::string profile_id = "default";
  bool operator==(const ScrollIntoViewNode&) const = default;
};

struct ElementDragNode {
  std::string element_variable{};
  std::int64_t dx = 0;
  std::int64_t dy = 0;
  std::string profile_id = "default";
  bool operator==(const ElementDragNode&) const = default;
};

// An absent `selector` sets the files on `element_variable`; any list, the
// empty one included, locates the input itself.
struct SetInputFilesNode {
  std::string element_variable = "element";
  Value file_path{};   // None, a text or an expression node
  Value file_paths{};  // None or a list of texts and expression nodes
  Value description{};
  bool resolve_downloads_path = false;
  std::optional<std::vector<Selector>> selector{};
  std::string profile_id = "default";
  bool operator==(const SetInputFilesNode&) const = default;
};

// ---------------------------------------------------------------------------
// Actions at viewport coordinates (CSS pixels, origin at the top-left corner).

struct ClickAtCoordinateNode {
  std::int64_t x = 0;
  std::int64_t y = 0;
  Value description{};
  std::vector<std::string> modifiers{};
  std::optional<ValueMap> click_modifier{};
  std::string profile_id = "default";
  bool operator==(const ClickAtCoordinateNode&) const = default;
};

struct HoverAtCoordinateNode {
  std::int64_t x = 0;
  std::int64_t y = 0;
  Value description{};
  std::string profile_id = "default";
  bool operator==(const HoverAtCoordinateNode&) const = default;
};

struct ClearAtCoordinateNode {
  std::int64_t x = 0;
  std::int64_t y = 0;
  Value description{};
  std::string profile_id = "default";
  bool operator==(const ClearAtCoordinateNode&) const = default;
};

struct ScrollAtCoordinateNode {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t delta_x = 0;
  std::int64_t delta_y = 0;
  std::string profile_id = "default";
  bool operator==(const ScrollAtCoordinateNode&) const = default;
};

struct DragDropAtCoordinateNode {
  std::int64_t start_x = 0;
  std::int64_t start_y = 0;
  std::int64_t end_x = 0;
  std::int64_t end_y = 0;
  Value description{};
  std::optional<std::string> source_description{};
  std::optional<std::string> target_description{};
  std::string profile_id = "default";
  bool operator==(const DragDropAtCoordinateNode&) const = default;
};

// ---------------------------------------------------------------------------
// Pages, tabs and waits.

struct NewTabNode {
  Value url{};
  std::optional<std::string> tab_identifier{};
  std::string profile_id = "default";
  bool operator==(const NewTabNode&) const = default;
};

struct SwitchTabNode {
  std::optional<std::int64_t> tab_index{};
  std::optional<std::string> tab_identifier{};
  std::string profile_id = "default";
  bool operator==(const SwitchTabNode&) const = default;
};

struct CloseTabNode {
  std::optional<std::int64_t> tab_index{};
  std::optional<std::string> tab_identifier{};
  std::string profile_id = "default";
  bool operator==(const CloseTabNode&) const = default;
};

struct RefreshNode {
  std::string profile_id = "default";
  bool operator==(const RefreshNode&) const = default;
};

struct GoBackNode {
  std::string profile_id = "default";
  bool operator==(const GoBackNode&) const = default;
};

struct GoForwardNode {
  std::string profile_id = "default";
  bool operator==(const GoForwardNode&) const = default;
};

// No `timeout_ms` means no pause at all; 0 is a zero-length pause.
struct WaitNode {
  std::optional<std::int64_t> timeout_ms{};
  std::string profile_id = "default";
  bool operator==(const WaitNode&) const = default;
};

struct WaitUntilNode {
  Value query = "";
  std::int64_t timeout = 30000;
  std::string profile_id = "default";
  bool operator==(const WaitUntilNode&) const = default;
};

struct WaitForLoadNode {
  std::string state = "load";
  std::string profile_id = "default";
  bool operator==(const WaitForLoadNode&) const = default;
};

struct GetUrlNode {
  std::optional<std::string> output_variable{};
  std::optional<std::string> code_js{};
  std::string profile_id = "default";
  bool operator==(const GetUrlNode&) const = default;
};

struct GetTitleNode {
  std::optional<std::string> output_variable{};
  std::optional<std::string> code_js{};
  std::string profile_id = "default";
  bool operator==(const GetTitleNode&) const = default;
};

struct GetWindowCountNode {
  std::optional<std::string> output_variable{};
  std::string profile_id = "default";
  bool operator==(const GetWindowCountNode&) const = default;
};

struct JavaScriptNode {
  Node script{};
  std::string profile_id = "default";
  bool operator==(const JavaScriptNode&) const = default;
};

struct JsDialogNode {
  std::string dialog_action = "dismiss";
  std::string dialog_type = "alert";
  std::string prompt_value{};
  std::string profile_id = "default";
  bool operator==(const JsDialogNode&) const = default;
};

// ---------------------------------------------------------------------------
// Queries and assertions.

struct VisionQueryNode {
  Value description{};
  Value return_type{};
  std::optional<std::string> expected_value{};
  std::optional<std::string> code_js{};  // absent and empty differ
  std::string profile_id = "default";
  bool operator==(const VisionQueryNode&) const = default;
};

struct TextualQueryNode {
  Value description{};
  Value return_type{};
  std::optional<std::string> expected_value{};
  std::optional<std::string> code_js{};
  std::optional<ValueList> selector{};  // maps with "selector", "score", "isXPath"
  std::optional<std::string> selected_attribute_name{};
  std::optional<std::string> regex_pattern{};
  std::string profile_id = "default";
  bool operator==(const TextualQueryNode&) const = default;
};

struct AssertionNode {
  ValueMap assertion_tree{};
  std::optional<std::string> description{};
  bool return_result = false;
  std::string profile_id = "default";
  bool operator==(const AssertionNode&) const = default;
};

struct MathmaticNode {
  ValueMap mathmatic_tree{};
  Value description{};
  std::string profile_id = "default";
  bool operator==(const MathmaticNode&) const = default;
};

struct NetworkQueryNode {
  std::string method{};
  std::string url{};
  std::int64_t index = 0;
  std::string network_log_id{};
  std::string output_variable{};
  std::int64_t polling_interval = 2;
  std::int64_t max_polling_time = 10;
  std::string profile_id = "default";
  bool operator==(const NetworkQueryNode&) const = default;
};

struct NetworkAssertionNode {
  ValueMap assertion_tree{};
  bool return_result = false;
  std::string profile_id = "default";
  bool operator==(const NetworkAssertionNode&) const = default;
};

struct DevToolsNetworkQueryNode {
  std::string code{};
  std::string code_js{};
  std::string output_variable{};
  std::string description{};
  bool uses_websocket = false;
  bool uses_sse = false;
  std::string profile_id = "default";
  bool operator==(const DevToolsNetworkQueryNode&) const = default;
};

struct TextualAnalyzerQueryNode {
  std::string wrapped_js{};
  std::vector<std::string> locators{};  // order matters: entry i is handle i
  std::string operator_ = "contains";  // the field "operator"
  std::vector<std::string> transforms{};
  std::string query{};
  std::optional<std::string> expected_value{};
  bool needs_unit_conversion = false;
  std::string output_variable{};
  std::string description{};
  std::string profile_id = "default";
  bool operator==(const TextualAnalyzerQueryNode&) const = default;
};

#define RUVO_AST_CODE_QUERY(K)                 \
  struct K {                                   \
    std::string code{};                        \
    std::string code_js{};                     \
    std::string output_variable{};             \
    std::string description{};                 \
    std::string profile_id = "default";        \
    bool operator==(const K&) const = default; \
  };
RUVO_AST_CODE_QUERY(ApiCallsQueryNode)
RUVO_AST_CODE_QUERY(DevToolsConsoleQueryNode)
RUVO_AST_CODE_QUERY(DevToolsPerformanceQueryNode)
RUVO_AST_CODE_QUERY(DevToolsCookiesQueryNode)
RUVO_AST_CODE_QUERY(DevToolsStorageQueryNode)
RUVO_AST_CODE_QUERY(DevToolsClipboardQueryNode)
#undef RUVO_AST_CODE_QUERY

// ---------------------------------------------------------------------------
// Calls made outside the page. An absent field is "not given", which is not
// the same as an expression holding the empty literal.

struct ApiNode {
  Node method{};
  Node url{};
  Node headers{};
  Node body{};
  Node params{};
  Node authorization{};
  Node timeout{};
  bool verify = true;
  std::string profile_id = "default";
  bool operator==(const ApiNode&) const = default;
};

struct DbQueryNode {
  Node query{};
  Node db_id{};
  Node db_name{};
  Node timeout{};
  Node tunnel_id{};
  Node auth_header{};
  Node vantor_url{};
  std::string profile_id = "default";
  bool operator==(const DbQueryNode&) const = default;
};

struct PellanCliNode {
  std::string objective{};
  std::string profile_id = "default";
  bool operator==(const PellanCliNode&) const = default;
};

struct VisaroScreenshotNode {
  Node name{};
  std::string profile_id = "default";
  bool operator==(const VisaroScreenshotNode&) const = default;
};

// ---------------------------------------------------------------------------
// Browser state beside the document. These kinds take the profile as their
// first field.

struct SetCookiesNode {
  std::string profile_id = "default";
  ValueList cookies{};  // maps of Playwright cookie fields; "value" may be an expression node
  std::string description{};
  bool operator==(const SetCookiesNode&) const = default;
};

struct DeleteCookiesNode {
  std::string profile_id = "default";
  std::vector<std::string> names{};
  std::string description{};
  bool operator==(const DeleteCookiesNode&) const = default;
};

struct ClearCookiesNode {
  std::string profile_id = "default";
  std::string description{};
  bool operator==(const ClearCookiesNode&) const = default;
};

struct GetCookiesNode {
  std::string profile_id = "default";
  ValueList attributes{};  // one-entry maps: {"index": n} or {"non-index": [...]}
  std::string field{};
  std::string output_variable{};
  std::string description{};
  bool operator==(const GetCookiesNode&) const = default;
};

struct SetLocalStorageNode {
  std::string profile_id = "default";
  ValueMap items{};
  std::string description{};
  bool operator==(const SetLocalStorageNode&) const = default;
};

struct DeleteLocalStorageNode {
  std::string profile_id = "default";
  std::vector<std::string> keys{};
  std::string description{};
  bool operator==(const DeleteLocalStorageNode&) const = default;
};

struct ClearLocalStorageNode {
  std::string profile_id = "default";
  std::string description{};
  bool operator==(const ClearLocalStorageNode&) const = default;
};

struct SetClipboardNode {
  std::string profile_id = "default";
  Value text = "";
  std::optional<std::string> html{};
  std::string description{};
  bool operator==(const SetClipboardNode&) const = default;
};

struct PasteClipboardNode {
  std::string profile_id = "default";
  std::string description{};
  bool operator==(const PasteClipboardNode&) const = default;
};

struct ClearClipboardNode {
  std::string profile_id = "default";
  std::string description{};
  bool operator==(const ClearClipboardNode&) const = default;
};

// ---------------------------------------------------------------------------

namespace detail {
struct KindsBegin;
template <class Begin, class... Kinds>
struct VariantOf {
  using type = std::variant<Kinds...>;
};
}  // namespace detail

#define RUVO_AST_ALT(K) , K
struct NodeVariant : detail::VariantOf<detail::KindsBegin RUVO_AST_NODE_KINDS(RUVO_AST_ALT)>::type {
  using Base = detail::VariantOf<detail::KindsBegin RUVO_AST_NODE_KINDS(RUVO_AST_ALT)>::type;
  using Base::Base;
};
#undef RUVO_AST_ALT

template <ASTNode T>
Node::Node(T&& node)
    : impl_(std::make_unique<NodeVariant>(std::in_place_type<std::remove_cvref_t<T>>,
                                          std::forward<T>(node))) {}

inline NodeKind Node::kind() const {
  if (!impl_) throw std::bad_variant_access();
  return static_cast<NodeKind>(impl_->index());
}

template <ASTNode T>
bool Node::is() const noexcept {
  return impl_ && std::holds_alternative<T>(*impl_);
}
template <ASTNode T>
T* Node::get_if() noexcept {
  return impl_ ? std::get_if<T>(impl_.get()) : nullptr;
}
template <ASTNode T>
const T* Node::get_if() const noexcept {
  return impl_ ? std::get_if<T>(impl_.get()) : nullptr;
}
template <ASTNode T>
T& Node::as() {
  if (!impl_) throw std::bad_variant_access();
  return std::get<T>(*impl_);
}
template <ASTNode T>
const T& Node::as() const {
  if (!impl_) throw std::bad_variant_access();
  return std::get<T>(*impl_);
}

template <class F>
decltype(auto) Node::visit(F&& f) const {
  if (!impl_) throw std::bad_variant_access();
  return std::visit(std::forward<F>(f), static_cast<const NodeVariant::Base&>(*impl_));
}
template <class F>
decltype(auto) Node::visit(F&& f) {
  if (!impl_) throw std::bad_variant_access();
  return std::visit(std::forward<F>(f), static_cast<NodeVariant::Base&>(*impl_));
}

template <ASTNode T>
const T* Value::node_if() const {
  const Node* n = as_node();
  return n ? n->get_if<T>() : nullptr;
}

// ---------------------------------------------------------------------------
// Text and stored forms.

// The text form: the kind's name and every field as name=value in field
// order, `profile_id` first, values in their Python literal forms:
//   ExpressionNode(profile_id='default', value='"abc"')
template <ASTNode T>
std::string to_text(const T& node);
std::string to_text(const Node& node);  // "None" when absent
std::string to_text(const Value& value);

// The stored form: an object keyed by the field names in field order,
// `profile_id` first; nested nodes as objects, enumeration members as their
// values, absent values as null. No kind name is written.
template <ASTNode T>
Json to_dict(const T& node);
Json to_dict(const Node& node);  // null when absent
Json to_dict(const Value& value);

// A plain JSON value (a recorded map or tree copied into a node) as the value
// shapes above: null, booleans, numbers, texts, lists and maps in order.
Value value_from_json(const Json& json);

}  // namespace abstract_syntax_tree::node
