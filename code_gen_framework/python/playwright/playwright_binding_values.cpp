// Variables, file uploads, expressions, control flow and calls of the binding
// script generator.

#include "code_gen_framework/python/playwright/playwright_binding.hpp"

#include "base/pytext.hpp"
#include "code_gen_framework/python/condition.hpp"
#include "code_gen_framework/python/playwright/constants.hpp"
#include "code_gen_framework/python/playwright/quoting.hpp"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

namespace code_gen_framework::python::playwright {

using Base = PlaywrightPythonGenerator;

namespace {

using version_detail::holds_code;
using version_detail::join_lines;

using ast::Node;
using ast::Value;

// Takes the second list by value so its strings can be moved out. A caller that passes a
// temporary, as the block emitters here do, pays for no string copies.
void append(std::vector<std::string>& lines, std::vector<std::string> more) {
  lines.insert(lines.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Narrower than the dotted-name check: "err" passes, while "a.b" is refused even though it is a
// valid dotted name, because an except target or a keyword argument must be a single name. The
// result refers to the argument, so it lives only as long as the caller's string.
const std::string& plain_name(const std::string& name, std::string_view what) {
  if (name.find('.') != std::string::npos || !is_dotted_identifier(name)) {
    throw UnsafeNameError(std::string(what) + " is not a Python name: " + py_literal(name));
  }
  return name;
}

// A block whose statements all rendered to nothing (or to blank lines) needs
// a "pass" as much as an empty one: blank lines are no Python block body.
std::vector<std::string> body_of(std::vector<std::string> lines) {
  // Lines without code are dropped altogether, so the indenting step that follows sees an empty
  // block instead of a few blank lines.
  if (!holds_code(lines)) lines.clear();
  return lines;
}

// A key without a row in the table keeps its recorded spelling.
std::string key_name(const ast::KeyNode& key) {
  const std::string_view* mapped = lookup(KEY_MAPPINGS, key.key);
  return std::string(mapped ? *mapped : std::string_view(key.key));
}

// Every match of __DRIVER_GETTER__\([^)]*\) replaced by "page": a binding
// script reaches its one page by that name.
std::string without_driver_getter(std::string receiver) {
  // The opening parenthesis is part of the token, so a bare mention of the name without a call is
  // left alone.
  static constexpr std::string_view kToken = "__DRIVER_GETTER__(";
  std::size_t pos = 0;
  while ((pos = receiver.find(kToken, pos)) != std::string::npos) {
    const std::size_t close = receiver.find(')', pos + kToken.size());
    // An unclosed call ends the search and leaves the rest of the receiver as recorded.
    if (close == std::string::npos) break;
    receiver.replace(pos, close + 1 - pos, "page");
    // Four is the length of "page", so the search resumes right behind the replacement. For
    // example "__DRIVER_GETTER__('a').keyboard" becomes "page.keyboard", whatever the argument
    // was.
    pos += 4;
  }
  return receiver;
}

// The `value` field of a value holder (an expression node, for one), or
// nullopt when the value has no such field.
std::optional<Value> held_value(const Value& value) {
  // An empty node counts as having no field and is not visited. For the others the field is
  // detected at compile time, so a node kind that gains a `value` member is picked up here without
  // further change.
  const Node* node = value.as_node();
  if (!node || !node->has_value()) return std::nullopt;
  return node->visit([](const auto& n) -> std::optional<Value> {
    if constexpr (requires { n.value; }) {
      return Value(n.value);
    } else {
      return std::nullopt;
    }
  });
}

// Python truthiness of a node field: any present node is true.
bool truthy(const Value& value) {
  // Decides in _generate_set_input_files whether the single path is used. A node is judged by its
  // presence alone, since its value is known only when the script runs.
  if (const Node* node = value.as_node()) return node->has_value();
  return !values::is_empty(value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Variables and file uploads.

std::string PlaywrightBindingGenerator::_generate_test_level_variable(const ast::Node& node) {
  // Writes one set_var call around whatever code produces the value. The query kinds go to their
  // own emitters; the rest falls to the default branch, where a recorded condition takes
  // precedence over the value.
  const auto& variable = node.as<ast::TestLevelVariableNode>();
  const std::string name_literal = _py_str(variable.name);
  const Node& value = variable.value;
  std::string value_code;
  // An absent value is treated as an expression so that kind() is not asked of an empty node. It
  // lands in the default branch, which can still succeed through the condition expression.
  switch (value.has_value() ? value.kind() : ast::NodeKind::ExpressionNode) {
    case ast::NodeKind::JavaScriptNode: value_code = _generate_javascript(value); break;
    case ast::NodeKind::MathmaticNode: value_code = _generate_mathmatic(value); break;
    case ast::NodeKind::ApiNode: value_code = _generate_api(value); break;
    case ast::NodeKind::VisionQueryNode: value_code = _generate_vision_query(value); break;
    case ast::NodeKind::TextualAnalyzerQueryNode: value_code = _generate_textual_analyzer(value); break;
    case ast::NodeKind::TextualQueryNode: value_code = _generate_textual_query(value); break;
    case ast::NodeKind::DbQueryNode: value_code = _generate_db_query(value); break;
    case ast::NodeKind::NetworkQueryNode: value_code = _generate_network_query(value); break;
    case ast::NodeKind::DevToolsNetworkQueryNode: value_code = _generate_devtools_network_query(value); break;
    case ast::NodeKind::ApiCallsQueryNode: value_code = _generate_api_calls_query(value); break;
    case ast::NodeKind::DevToolsConsoleQueryNode: value_code = _generate_devtools_console_query(value); break;
    case ast::NodeKind::GetCookiesNode: value_code = _generate_get_cookies(value); break;
    case ast::NodeKind::DevToolsCookiesQueryNode: value_code = _generate_devtools_cookies_query(value); break;
    case ast::NodeKind::DevToolsClipboardQueryNode: value_code = _generate_devtools_clipboard_query(value); break;
    case ast::NodeKind::DevToolsStorageQueryNode: value_code = _generate_devtools_storage_query(value); break;
    case ast::NodeKind::DevToolsPerformanceQueryNode:
      value_code = _generate_devtools_performance_query(value);
      break;
    case ast::NodeKind::GetUrlNode: value_code = "page.url"; break;
    case ast::NodeKind::GetTitleNode: value_code = "await page.title()"; break;
    case ast::NodeKind::GetWindowCountNode: value_code = "len(page.context.pages)"; break;
    default:
      // An empty condition text counts as none. Without a condition the value itself must be
      // renderable: an absent one makes _generate_expression throw std::invalid_argument.
      if (variable.condition_expression && !variable.condition_expression->empty()) {
        value_code = _condition_compute(node);
      } else {
        // The strategy set for the run; a fresh one only when none is set.
        const PellanVersion& strategy = _pellan ? *_pellan : _pellan_strategy();
        // The strategy gets the finished expression text and decides how it appears as the second
        // argument of set_var.
        value_code = strategy.set_var_value(_generate_expression(Value(value)));
      }
      break;
  }
  return "set_var(" + name_literal + ", " + value_code + ")";
}

// The recorded variable name is not written; the runtime receives the template text alone.
std::string PlaywrightBindingGenerator::_generate_resolve_variable(const ast::Node& call) {
  const auto& resolve = call.as<ast::ResolveVariableNode>();
  const Value* raw_default = &resolve.default_value;
  const std::optional<Value> held = held_value(*raw_default);
  // The pointer now refers into `held`, which therefore has to stay in scope until the literal has
  // been built.
  if (held) raw_default = &*held;
  std::string template_literal;
  if (const std::string* text = raw_default->as_text()) {
    // A recorded template arrives as a JSON literal; only its quotes go.
    if (text->size() >= 2 && text->front() == '"' && text->back() == '"') {
      // The length test keeps a text that is a single quote character from being treated as both
      // the opening and the closing quote. For example "{{user}}" with its quotes loses them and
      // is then quoted again as a Python literal.
      template_literal = _py_str(Value(std::string_view(*text).substr(1, text->size() - 2)));
    } else {
      template_literal = _py_str(*raw_default);
    }
  } else {
    // A default that is not text, such as a number, is turned into text first, so var receives a
    // string here too.
    template_literal = _py_str(Value(values::text_form(*raw_default)));
  }
  // The node kind carries no path or transform, so the template is the
  // only argument.
  return "var(" + template_literal + ")";
}

// Settles the file expression first, then offers the step to the version strategy, and writes the
// plain upload on the element variable when the strategy returns nothing.
std::string PlaywrightBindingGenerator::_generate_set_input_files(const ast::Node& node) {
  const auto& upload = node.as<ast::SetInputFilesNode>();
  auto _wrap = [](std::string expr) { return "ondrel.downloads_path(" + expr + ")"; };
  auto path_expr = [&](const Value& path) {
    // A path recorded as text becomes a string literal; anything else is code evaluated at run
    // time. The downloads wrapper goes around either form, and in a list around each path
    // separately.
    std::string expr = path.is_text() ? _py_str(path) : _generate_expression(path);
    return upload.resolve_downloads_path ? _wrap(std::move(expr)) : expr;
  };
  std::string file_expr;
  // The single path wins when both fields are filled. The list is consulted only if that path is
  // empty, and an empty list counts as missing.
  if (truthy(upload.file_path)) {
    file_expr = path_expr(upload.file_path);
  } else if (const ast::ValueList* paths = upload.file_paths.as_list(); paths && !paths->empty()) {
    file_expr = "[";
    for (std::size_t i = 0; i < paths->size(); ++i) {
      if (i) file_expr += ", ";
      file_expr += path_expr((*paths)[i]);
    }
    file_expr += "]";
  } else {
    // With no path there is no meaningful upload to write, so generation stops here instead of
    // emitting a call without files.
    throw std::invalid_argument("SetInputFilesNode requires either file_path or file_paths");
  }
  const std::string context_expr = _page_expr(upload.profile_id);
  if (auto healed = _pellan_strategy().set_input_files(_ctx(), upload, context_expr, file_expr)) return *healed;
  // Reached only when the strategy declined, so the element name is not checked for a step that
  // the strategy wrote itself.
  const std::string& element = checked_name(upload.element_variable, "element variable");
  return _emit_visual_context_after_locator(element) + "\nawait " + element + ".set_input_files(" + file_expr + ")";
}

// ---------------------------------------------------------------------------
// Expressions and control flow.

std::string PlaywrightBindingGenerator::_generate_expression(const ast::Value& expr) {
  // A reference is read through a plain var call on its recorded template, without an await and
  // without its name. The other value kinds keep the base rendering.
  if (const auto* reference = expr.node_if<ast::VariableReferenceNode>()) {
    return "var(" + _py_str(reference->default_value ? Value(*reference->default_value) : Value()) + ")";
  }
  return Base::_generate_expression(expr);
}

std::vector<std::string> PlaywrightBindingGenerator::_indent_block(const std::vector<std::string>& block_lines,
                                                                   std::string_view indent) {
  // The namespace qualifier is required: inside the class the unqualified name finds this member,
  // and the call would recurse without end.
  return playwright::_indent_block(block_lines, indent);
}

// Renders a chain of nested conditionals as one flat if/elif/else, walking down the false blocks
// in a loop instead of recursing.
std::string PlaywrightBindingGenerator::_generate_conditional(const ast::Node& conditional) {
  const auto* current = &conditional.as<ast::ConditionalNode>();
  std::vector<std::string> lines{"if " + _generate_expression(Value(current->condition)) + ":"};
  append(lines, _indent_block(body_of(_generate_block(current->true_block))));
  while (current->false_block && !current->false_block->statements.empty()) {
    const std::vector<ast::StatementNode>& statements = current->false_block->statements;
    // A false block becomes an elif only if the nested conditional is its sole statement. With a
    // second statement beside it, an else body is needed to hold both.
    const auto* nested = statements.size() == 1 ? statements.front().expression.get_if<ast::ConditionalNode>() : nullptr;
    if (!nested) {
      lines.emplace_back("else:");
      append(lines, _indent_block(body_of(_generate_block(*current->false_block))));
      break;
    }
    lines.push_back("elif " + _generate_expression(Value(nested->condition)) + ":");
    append(lines, _indent_block(body_of(_generate_block(nested->true_block))));
    // The next round looks at the nested node's own false block, so three levels give if, elif,
    // elif and at most one closing else.
    current = nested;
  }
  return join_lines(lines);
}

std::string PlaywrightBindingGenerator::_generate_try_except(const ast::Node& node) {
  const auto& statement = node.as<ast::TryExceptNode>();
  std::vector<std::string> lines{"try:"};
  append(lines, _indent_block(body_of(_generate_block(statement.try_block))));
  for (const ast::ExceptBlock& handler : statement.except_blocks) {
    // An exception type may be dotted, as in module.Error, but the name bound after "as" must be
    // plain, hence the two different checks.
    std::string head = "except " + checked_name(handler.exception_type, "exception type");
    if (handler.variable_name && !handler.variable_name->empty()) {
      head += " as " + plain_name(*handler.variable_name, "exception variable");
    }
    lines.push_back(head + ":");
    append(lines, _indent_block(body_of(_generate_block(handler.block))));
  }
  if (statement.finally_block) {
    lines.emplace_back("finally:");
    append(lines, _indent_block(body_of(_generate_block(*statement.finally_block))));
  } else if (statement.except_blocks.empty()) {
    // A try without any clause is no Python; an empty finally changes nothing.
    lines.emplace_back("finally:");
    lines.emplace_back("    pass");
  }
  return join_lines(lines);
}

// The strategy owns the loop's layout; this method supplies the condition as a quoted literal and
// a callback that renders the body.
std::string PlaywrightBindingGenerator::_generate_while(const ast::Node& node) {
  const auto& loop = node.as<ast::WhileNode>();
  const std::optional<Value> raw = held_value(Value(loop.condition));
  const std::string condition_literal =
      _py_str(Value(raw ? values::text_form(*raw) : ast::to_text(loop.condition)));
  // The callback renders through this generator, so frame and counter changes made in the loop
  // body stay visible to later statements.
  const GenBlock gen_block = [this](const ast::BlockNode& block) { return _generate_block(block); };
  return _pellan_strategy().while_loop(_ctx(), loop, gen_block, condition_literal);
}

// ---------------------------------------------------------------------------
// Calls.

std::string PlaywrightBindingGenerator::_generate_function_call(const ast::Node& call) {
  // These kinds can stand where a call is expected but are not FunctionCallNode, so they must
  // leave before the cast below.
  switch (call.kind()) {
    case ast::NodeKind::FindElementNode: return _generate_find_element(call);
    case ast::NodeKind::ScrollNode: return _generate_scroll(call);
    case ast::NodeKind::ClickNode: return _generate_click(call);
    case ast::NodeKind::HoverNode: return _generate_hover(call);
    case ast::NodeKind::ResolveVariableNode: return _generate_resolve_variable(call);
    default: break;
  }
  const auto* function = call.get_if<ast::FunctionCallNode>();
  if (!function) throw std::invalid_argument("not a function call: " + std::string(call.kind_name()));
  // A call without a method is written as Python writes None.
  const std::string recorded_method =
      function->method ? checked_name(*function->method, "method name") : std::string(base::pytext::kNone);
  const std::string receiver = function->object ? without_driver_getter(*function->object) : std::string();

  if (recorded_method == "send_keys" && !function->args.empty()) {
    if (const auto* key_arg = function->args.front().node_if<ast::KeyNode>()) {
      // The receiver loses its driver getter here too: a binding script has
      // no such function, so a key press on the recorded keyboard would fail
      // with a NameError when it runs.
      const std::string object = function->object ? receiver : std::string(base::pytext::kNone);
      return "await " + object + ".press(" + py_quoted(key_name(*key_arg), '"') + ")";
    }
  }

  std::string args_str;
  for (std::size_t i = 0; i < function->args.size(); ++i) {
    if (i) args_str += ", ";
    args_str += _generate_expression(function->args[i]);
  }
  std::string kwargs_str;
  // Checking for an empty string is enough to place the commas, since an entry holds at least its
  // name and an equals sign.
  for (const auto& [name, value] : function->kwargs) {
    if (!kwargs_str.empty()) kwargs_str += ", ";
    kwargs_str += plain_name(name, "keyword argument") + "=" + _generate_expression(value);
  }
  std::string args_combined = join_args(args_str, kwargs_str);

  const std::string_view* mapped = lookup(METHOD_MAPPINGS, recorded_method);
  const std::string method(mapped ? *mapped : std::string_view(recorded_method));
  // Both names are tested, so the await is written whether the async list holds the recorded name
  // or its mapped form.
  const bool needs_await = is_async_method(method) || is_async_method(recorded_method);
  const bool is_keyboard_type =
      !receiver.empty() && receiver.find(".keyboard") != std::string::npos && method == "type";

  const PellanVersion& strategy = _pellan_strategy();
  // The strategy sees the arguments before the typing coercion, and its rewritten call replaces
  // the whole line, prefix included.
  if (auto rewritten = strategy.route_failure(_ctx(), *function, args_combined)) return *rewritten;
  if (is_keyboard_type) {
    // Only the positional part is coerced, so the combined text must be joined again or the old
    // argument would be written.
    args_str = strategy.coerce_keyboard_type_text(*function, args_str);
    args_combined = join_args(args_str, kwargs_str);
  }
  const std::string prefix = needs_await ? "await " : "";
  // A call without a receiver is a plain function, so no leading dot may be written.
  if (receiver.empty()) return prefix + method + "(" + args_combined + ")";
  std::string code = prefix + receiver + "." + method + "(" + args_combined + ")";
  if (_use_vision_api && is_keyboard_type) code = "await page.wait_for_timeout(500)\n" + code;
  return code;
}

}  // namespace code_gen_framework::python::playwright
