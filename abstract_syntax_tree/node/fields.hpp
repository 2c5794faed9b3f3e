/*
 * Lets generic code list a node's members at compile time: overload resolution on the node's
 * static type picks the table, and the visitor runs once for each listed member. The visitor is
 * called as an lvalue with const members, so one object can gather state across the whole node,
 * but it must accept the type of each field listed for that kind. Return values are dropped and
 * fields are passed even when they hold nothing, so skipping, stopping and descending are the
 * visitor's work. Nothing here recurses; a child node arrives as a plain value.
 */
#pragma once
// The field table of every node kind: `each_field(node, f)` calls
// f(name, value) for `profile_id` and then the kind's own fields, in the
// order in which the text and stored forms list them. One table serves the
// text form, the stored form and the tree walk.

#include "abstract_syntax_tree/node/base.hpp"

#include <string_view>

namespace abstract_syntax_tree::node {

// F&& lets a caller pass either a temporary lambda or a named visitor. It is not forwarded on to
// the calls, because f is used several times and must not be consumed by the first one.
template <class F>
inline void each_field(const ImportNode& n, F&& f) {
  // profile_id is written out in each table rather than added by a shared helper, so a new
  // overload has to list it itself, and list it first.
  f(std::string_view("profile_id"), n.profile_id);
  // The name is a literal that the compiler does not tie to the member. Renaming the member leaves
  // the name the visitor sees unchanged, while editing the literal changes it. Literals have
  // static storage, so a visitor may keep the string_view after the call; the value refers into n
  // and lasts only as long as n does.
  f(std::string_view("module"), n.module);
  f(std::string_view("imports"), n.imports);
  f(std::string_view("alias"), n.alias);
}
// The statement list goes over whole, in one call. A block with three statements therefore gives
// two calls, not four, and the visitor loops over the list itself if it wants the statements.
template <class F>
inline void each_field(const BlockNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("statements"), n.statements);
}
template <class F>
inline void each_field(const ExpressionNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("value"), n.value);
}
template <class F>
inline void each_field(const KeyNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("key"), n.key);
}
// Lists the same names as ExpressionNode, so a visitor that looks only at names and values cannot
// tell the two kinds apart. The kind has to come from the node's type.
template <class F>
inline void each_field(const ReservedKeywordNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("value"), n.value);
}
template <class F>
inline void each_field(const DriverAttributeNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("attribute"), n.attribute);
}
template <class F>
inline void each_field(const VariableReferenceNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("name"), n.name);
  f(std::string_view("default_value"), n.default_value);
}
// The variable is listed as variable_name here but as name in VariableReferenceNode, so code that
// matches fields by name has to know both spellings.
template <class F>
inline void each_field(const ResolveVariableNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("variable_name"), n.variable_name);
  f(std::string_view("default_value"), n.default_value);
}
template <class F>
inline void each_field(const VariableNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("name"), n.name);
  f(std::string_view("value"), n.value);
}
// Begins with the same three entries as VariableNode and adds the condition last. The two tables
// are independent, so a field added to one does not appear in the other.
template <class F>
inline void each_field(const TestLevelVariableNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("name"), n.name);
  f(std::string_view("value"), n.value);
  f(std::string_view("condition_expression"), n.condition_expression);
}
// Positional and keyword arguments are each handed over as one value, so a call with two
// positional arguments and one keyword argument still produces five calls to f.
template <class F>
inline void each_field(const FunctionCallNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("object"), n.object);
  f(std::string_view("method"), n.method);
  f(std::string_view("args"), n.args);
  f(std::string_view("kwargs"), n.kwargs);
}
// The base call comes before the calls chained onto it, so a visitor that descends as fields
// arrive meets them in the order in which the chain is read.
template <class F>
inline void each_field(const ChainedCallNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("base_call"), n.base_call);
  f(std::string_view("chained_calls"), n.chained_calls);
}
// The expression comes before the step attributes. A visitor that descends at once finishes the
// whole nested tree before it sees description, timeout_ms or retries; one that needs those values
// earlier must read them from the node directly.
template <class F>
inline void each_field(const StatementNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("expression"), n.expression);
  f(std::string_view("description"), n.description);
  f(std::string_view("timeout_ms"), n.timeout_ms);
  f(std::string_view("failure_condition"), n.failure_condition);
  f(std::string_view("instruction_id"), n.instruction_id);
  f(std::string_view("retries"), n.retries);
  f(std::string_view("retries_delay"), n.retries_delay);
  f(std::string_view("optional_flag"), n.optional_flag);
}
// Shows the tree as it is nested, not flattened as conditional_chain does. For if A, else if B,
// the outer node yields A and a false_block; B is reached by going through that block, its single
// statement and the statement's expression.
template <class F>
inline void each_field(const ConditionalNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("condition"), n.condition);
  f(std::string_view("true_block"), n.true_block);
  // Passed even when the conditional has no else, so the visitor must test it before looking
  // inside, as conditional_chain does.
  f(std::string_view("false_block"), n.false_block);
}
template <class F>
inline void each_field(const BranchConditionNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("sub_checks"), n.sub_checks);
  f(std::string_view("composite_operator"), n.composite_operator);
}
// The loop settings follow the body, so a visitor that descends immediately sees max_iterations
// and settle_ms after everything inside the loop.
template <class F>
inline void each_field(const WhileNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("condition"), n.condition);
  f(std::string_view("body"), n.body);
  f(std::string_view("max_iterations"), n.max_iterations);
  f(std::string_view("settle_ms"), n.settle_ms);
}
// Blocks are listed in source order: try, then the handlers as one value, then finally. A visitor
// that descends in this order keeps the order in which the parts are written.
template <class F>
inline void each_field(const TryExceptNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("try_block"), n.try_block);
  f(std::string_view("except_blocks"), n.except_blocks);
  f(std::string_view("finally_block"), n.finally_block);
}
// Has a table and a profile_id of its own although its type name lacks the Node suffix, so a tree
// walk can treat a handler like the other kinds.
template <class F>
inline void each_field(const ExceptBlock& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("exception_type"), n.exception_type);
  f(std::string_view("variable_name"), n.variable_name);
  f(std::string_view("block"), n.block);
}
template <class F>
inline void each_field(const FindElementNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("selector"), n.selector);
  f(std::string_view("description"), n.description);
}
// action_type is listed ahead of action_params, so a visitor working in order already knows the
// action when its parameters arrive.
template <class F>
inline void each_field(const SelectorFallbackNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("selectors"), n.selectors);
  f(std::string_view("action_type"), n.action_type);
  f(std::string_view("action_params"), n.action_params);
  f(std::string_view("timeout_per_selector"), n.timeout_per_selector);
  f(std::string_view("element_variable"), n.element_variable);
  f(std::string_view("frame_context"), n.frame_context);
}
// The frame list and the default content flag are both passed, whatever each holds. The table does
// not decide which one applies; that is left to the code that reads them.
template <class F>
inline void each_field(const FrameSwitchNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("frame_info_list"), n.frame_info_list);
  f(std::string_view("switch_using_default_content"), n.switch_using_default_content);
  f(std::string_view("timeout_per_frame"), n.timeout_per_frame);
}
// No target is listed here, unlike HoverNode with its element_variable, so a reader that needs the
// clicked element has to take it from the surrounding tree.
template <class F>
inline void each_field(const ClickNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("modifiers"), n.modifiers);
  f(std::string_view("click_modifier"), n.click_modifier);
}
template <class F>
inline void each_field(const HoverNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("element_variable"), n.element_variable);
}
template <class F>
inline void each_field(const ScrollNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("scroll_direction"), n.scroll_direction);
  f(std::string_view("value"), n.value);
  f(std::string_view("scroll_type"), n.scroll_type);
  f(std::string_view("find_element"), n.find_element);
}
// Source and target must keep their names paired with their own members. Crossing them would still
// compile for a visitor that accepts both types, and would silently reverse the drag in whatever
// is built from the table.
template <class F>
inline void each_field(const DragDropNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("source_element_variable"), n.source_element_variable);
  f(std::string_view("target_element_variable"), n.target_element_variable);
}
template <class F>
inline void each_field(const FillNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("text"), n.text);
  f(std::string_view("element_variable"), n.element_variable);
  f(std::string_view("multiple_inputs"), n.multiple_inputs);
  f(std::string_view("manual_interaction_tag"), n.manual_interaction_tag);
  f(std::string_view("timeout_ms"), n.timeout_ms);
}
// value, label and index are all handed over, in that order, with no choice made between them. A
// visitor sees six calls for this kind however the option is identified.
template <class F>
inline void each_field(const SelectNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("element_variable"), n.element_variable);
  f(std::string_view("value"), n.value);
  f(std::string_view("label"), n.label);
  f(std::string_view("index"), n.index);
  f(std::string_view("click_child_role"), n.click_child_role);
}
template <class F>
inline void each_field(const PressKeyNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("key"), n.key);
  f(std::string_view("selector"), n.selector);
  f(std::string_view("description"), n.description);
}
template <class F>
inline void each_field(const ScrollIntoViewNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("element_variable"), n.element_variable);
  f(std::string_view("description"), n.description);
  f(std::string_view("selectorless"), n.selectorless);
}
template <class F>
inline void each_field(const ElementDragNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("element_variable"), n.element_variable);
  f(std::string_view("dx"), n.dx);
  f(std::string_view("dy"), n.dy);
}
// The single file_path and the plural file_paths are separate entries and both are always passed,
// so a consumer has to handle the two forms itself.
template <class F>
inline void each_field(const SetInputFilesNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("element_variable"), n.element_variable);
  f(std::string_view("file_path"), n.file_path);
  f(std::string_view("file_paths"), n.file_paths);
  f(std::string_view("description"), n.description);
  f(std::string_view("resolve_downloads_path"), n.resolve_downloads_path);
  f(std::string_view("selector"), n.selector);
}
// The modifier fields of ClickNode appear here too, but as the fifth and sixth calls instead of
// the second and third. Match them by name, not by position.
template <class F>
inline void each_field(const ClickAtCoordinateNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("x"), n.x);
  f(std::string_view("y"), n.y);
  f(std::string_view("description"), n.description);
  f(std::string_view("modifiers"), n.modifiers);
  f(std::string_view("click_modifier"), n.click_modifier);
}
template <class F>
inline void each_field(const HoverAtCoordinateNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("x"), n.x);
  f(std::string_view("y"), n.y);
  f(std::string_view("description"), n.description);
}
// Lists the same four names in the same order as HoverAtCoordinateNode, so only the node's type
// separates the two.
template <class F>
inline void each_field(const ClearAtCoordinateNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("x"), n.x);
  f(std::string_view("y"), n.y);
  f(std::string_view("description"), n.description);
}
// The distances are named delta_x and delta_y here, but dx and dy in ElementDragNode; code that
// handles both kinds by name needs both pairs.
template <class F>
inline void each_field(const ScrollAtCoordinateNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("x"), n.x);
  f(std::string_view("y"), n.y);
  f(std::string_view("delta_x"), n.delta_x);
  f(std::string_view("delta_y"), n.delta_y);
}
// Coordinates come as a start pair and then an end pair, x before y in each. A drag from (10, 20)
// to (110, 20) arrives as 10, 20, 110, 20, followed by the overall description and those of the
// two ends.
template <class F>
inline void each_field(const DragDropAtCoordinateNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("start_x"), n.start_x);
  f(std::string_view("start_y"), n.start_y);
  f(std::string_view("end_x"), n.end_x);
  f(std::string_view("end_y"), n.end_y);
  f(std::string_view("description"), n.description);
  f(std::string_view("source_description"), n.source_description);
  f(std::string_view("target_description"), n.target_description);
}
template <class F>
inline void each_field(const NewTabNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("url"), n.url);
  f(std::string_view("tab_identifier"), n.tab_identifier);
}
template <class F>
inline void each_field(const SwitchTabNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("tab_index"), n.tab_index);
  f(std::string_view("tab_identifier"), n.tab_identifier);
}
// Same names as SwitchTabNode. In both kinds the index and the identifier are each passed, with no
// precedence expressed between them.
template <class F>
inline void each_field(const CloseTabNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("tab_index"), n.tab_index);
  f(std::string_view("tab_identifier"), n.tab_identifier);
}
// The one call carries nothing specific to a refresh. GoBackNode and GoForwardNode look identical
// through this interface, so the action they stand for exists only in the type.
template <class F>
inline void each_field(const RefreshNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
}
template <class F>
inline void each_field(const GoBackNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
}
template <class F>
inline void each_field(const GoForwardNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
}
template <class F>
inline void each_field(const WaitNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("timeout_ms"), n.timeout_ms);
}
// The limit is listed as timeout, where WaitNode uses timeout_ms. They are different keys to a
// visitor that matches by name.
template <class F>
inline void each_field(const WaitUntilNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("query"), n.query);
  f(std::string_view("timeout"), n.timeout);
}
template <class F>
inline void each_field(const WaitForLoadNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("state"), n.state);
}
template <class F>
inline void each_field(const GetUrlNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("output_variable"), n.output_variable);
  f(std::string_view("code_js"), n.code_js);
}
template <class F>
inline void each_field(const GetTitleNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("output_variable"), n.output_variable);
  f(std::string_view("code_js"), n.code_js);
}
// Unlike GetUrlNode and GetTitleNode, this kind lists no code_js, so shared handling of the three
// cannot assume that field.
template <class F>
inline void each_field(const GetWindowCountNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("output_variable"), n.output_variable);
}
template <class F>
inline void each_field(const JavaScriptNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("script"), n.script);
}
template <class F>
inline void each_field(const JsDialogNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("dialog_action"), n.dialog_action);
  f(std::string_view("dialog_type"), n.dialog_type);
  f(std::string_view("prompt_value"), n.prompt_value);
}
template <class F>
inline void each_field(const VisionQueryNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("description"), n.description);
  f(std::string_view("return_type"), n.return_type);
  f(std::string_view("expected_value"), n.expected_value);
  f(std::string_view("code_js"), n.code_js);
}
// The first five entries match VisionQueryNode in name and order; the last three are additional.
template <class F>
inline void each_field(const TextualQueryNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("description"), n.description);
  f(std::string_view("return_type"), n.return_type);
  f(std::string_view("expected_value"), n.expected_value);
  f(std::string_view("code_js"), n.code_js);
  f(std::string_view("selector"), n.selector);
  f(std::string_view("selected_attribute_name"), n.selected_attribute_name);
  f(std::string_view("regex_pattern"), n.regex_pattern);
}
template <class F>
inline void each_field(const AssertionNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("assertion_tree"), n.assertion_tree);
  f(std::string_view("description"), n.description);
  f(std::string_view("return_result"), n.return_result);
}
// The spelling mathmatic is the same in the member and the literal. Changing the literal would
// change the name that every user of this table sees, so it is more than a cosmetic edit.
template <class F>
inline void each_field(const MathmaticNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("mathmatic_tree"), n.mathmatic_tree);
  f(std::string_view("description"), n.description);
}
template <class F>
inline void each_field(const NetworkQueryNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("method"), n.method);
  f(std::string_view("url"), n.url);
  f(std::string_view("index"), n.index);
  f(std::string_view("network_log_id"), n.network_log_id);
  f(std::string_view("output_variable"), n.output_variable);
  f(std::string_view("polling_interval"), n.polling_interval);
  f(std::string_view("max_polling_time"), n.max_polling_time);
}
// Has no description between the tree and return_result, unlike AssertionNode, so return_result is
// the third call here and the fourth there.
template <class F>
inline void each_field(const NetworkAssertionNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("assertion_tree"), n.assertion_tree);
  f(std::string_view("return_result"), n.return_result);
}
// Opens with the five names that the plain code query kinds below also list, then adds its two
// flags at the end.
template <class F>
inline void each_field(const DevToolsNetworkQueryNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("code"), n.code);
  f(std::string_view("code_js"), n.code_js);
  f(std::string_view("output_variable"), n.output_variable);
  f(std::string_view("description"), n.description);
  f(std::string_view("uses_websocket"), n.uses_websocket);
  f(std::string_view("uses_sse"), n.uses_sse);
}
template <class F>
inline void each_field(const TextualAnalyzerQueryNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("wrapped_js"), n.wrapped_js);
  f(std::string_view("locators"), n.locators);
  // The member ends in an underscore because operator is a C++ keyword. The listed name does not,
  // so here the two differ, and generating names from members would give a different key.
  f(std::string_view("operator"), n.operator_);
  f(std::string_view("transforms"), n.transforms);
  f(std::string_view("query"), n.query);
  f(std::string_view("expected_value"), n.expected_value);
  f(std::string_view("needs_unit_conversion"), n.needs_unit_conversion);
  f(std::string_view("output_variable"), n.output_variable);
  f(std::string_view("description"), n.description);
}
// Five further kinds below, from the console query to the clipboard query, repeat these names in
// this order. Each has its own table, so a field meant for all six must be added six times.
template <class F>
inline void each_field(const ApiCallsQueryNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("code"), n.code);
  f(std::string_view("code_js"), n.code_js);
  f(std::string_view("output_variable"), n.output_variable);
  f(std::string_view("description"), n.description);
}
template <class F>
inline void each_field(const DevToolsConsoleQueryNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("code"), n.code);
  f(std::string_view("code_js"), n.code_js);
  f(std::string_view("output_variable"), n.output_variable);
  f(std::string_view("description"), n.description);
}
template <class F>
inline void each_field(const DevToolsPerformanceQueryNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("code"), n.code);
  f(std::string_view("code_js"), n.code_js);
  f(std::string_view("output_variable"), n.output_variable);
  f(std::string_view("description"), n.description);
}
template <class F>
inline void each_field(const DevToolsCookiesQueryNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("code"), n.code);
  f(std::string_view("code_js"), n.code_js);
  f(std::string_view("output_variable"), n.output_variable);
  f(std::string_view("description"), n.description);
}
template <class F>
inline void each_field(const DevToolsStorageQueryNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("code"), n.code);
  f(std::string_view("code_js"), n.code_js);
  f(std::string_view("output_variable"), n.output_variable);
  f(std::string_view("description"), n.description);
}
template <class F>
inline void each_field(const DevToolsClipboardQueryNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("code"), n.code);
  f(std::string_view("code_js"), n.code_js);
  f(std::string_view("output_variable"), n.output_variable);
  f(std::string_view("description"), n.description);
}
// Unset parts of the request are still passed, so this kind always gives nine calls, and leaving
// out an empty body or header set is up to the visitor.
template <class F>
inline void each_field(const ApiNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("method"), n.method);
  f(std::string_view("url"), n.url);
  f(std::string_view("headers"), n.headers);
  f(std::string_view("body"), n.body);
  f(std::string_view("params"), n.params);
  f(std::string_view("authorization"), n.authorization);
  f(std::string_view("timeout"), n.timeout);
  f(std::string_view("verify"), n.verify);
}
template <class F>
inline void each_field(const DbQueryNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("query"), n.query);
  f(std::string_view("db_id"), n.db_id);
  f(std::string_view("db_name"), n.db_name);
  f(std::string_view("timeout"), n.timeout);
  f(std::string_view("tunnel_id"), n.tunnel_id);
  f(std::string_view("auth_header"), n.auth_header);
  f(std::string_view("vantor_url"), n.vantor_url);
}
template <class F>
inline void each_field(const PellanCliNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("objective"), n.objective);
}
template <class F>
inline void each_field(const VisaroScreenshotNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("name"), n.name);
}
template <class F>
inline void each_field(const SetCookiesNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("cookies"), n.cookies);
  f(std::string_view("description"), n.description);
}
// An empty names list still produces its call, so a deletion that names no cookies remains
// distinct from ClearCookiesNode, which has no such entry.
template <class F>
inline void each_field(const DeleteCookiesNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("names"), n.names);
  f(std::string_view("description"), n.description);
}
template <class F>
inline void each_field(const ClearCookiesNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("description"), n.description);
}
template <class F>
inline void each_field(const GetCookiesNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("attributes"), n.attributes);
  f(std::string_view("field"), n.field);
  f(std::string_view("output_variable"), n.output_variable);
  f(std::string_view("description"), n.description);
}
template <class F>
inline void each_field(const SetLocalStorageNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("items"), n.items);
  f(std::string_view("description"), n.description);
}
// Entries to remove are listed as keys here, but as names in DeleteCookiesNode.
template <class F>
inline void each_field(const DeleteLocalStorageNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("keys"), n.keys);
  f(std::string_view("description"), n.description);
}
template <class F>
inline void each_field(const ClearLocalStorageNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("description"), n.description);
}
// Plain text and html are separate entries, both passed even if just one of them has content.
template <class F>
inline void each_field(const SetClipboardNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("text"), n.text);
  f(std::string_view("html"), n.html);
  f(std::string_view("description"), n.description);
}
template <class F>
inline void each_field(const PasteClipboardNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("description"), n.description);
}
// Shares its two names with PasteClipboardNode, ClearCookiesNode and ClearLocalStorageNode, so a
// form built from this table must record the node kind separately to be read back.
template <class F>
inline void each_field(const ClearClipboardNode& n, F&& f) {
  f(std::string_view("profile_id"), n.profile_id);
  f(std::string_view("description"), n.description);
}

}  // namespace abstract_syntax_tree::node
