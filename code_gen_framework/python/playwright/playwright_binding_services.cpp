// Service queries, assertions, branch conditions and derived values of the
// binding script generator. Every emitted call goes to the binding library
// on the bare variable `page`; the test file and the replay body receive the
// same text, except where a step re-points the page (see the nested run).

#include "code_gen_framework/python/playwright/playwright_binding.hpp"

#include "base/pytext.hpp"
#include "code_gen_framework/python/playwright/quoting.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace code_gen_framework::python::playwright {

namespace {

using version_detail::join_lines;

using ast::Node;
using ast::Value;

// The standard source-literal form of a recorded value (dicts, lists,
// texts, numbers, None).
std::string python_repr(const Value& value) { return base::pytext::repr(ast::to_dict(value)); }

bool is_expression_like(const Value& value) {
  const Node* node = value.as_node();
  return node && (node->is<ast::ExpressionNode>() || node->is<ast::VariableReferenceNode>());
}

std::string list_literal(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += PlaywrightBindingGenerator::_py_str(items[i]);
  }
  return out + "]";
}

Value optional_value(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value();
}

// The recorded derivation a node carries, when its kind records one.
std::optional<std::string> recorded_code_js(const Node& node) {
  return node.visit([](const auto& n) -> std::optional<std::string> {
    if constexpr (requires { n.code_js; }) return n.code_js;
    return std::nullopt;
  });
}

// The names that `_VAR_TOKEN` finds, left to right, without repeats.
std::vector<std::string> var_token_names(std::string_view expression) {
  // A token's name cannot hold a closing brace, so a match starting at "{{"
  // spans the run of other characters up to the first "}", which must be
  // doubled; the name is that run without surrounding white space.
  std::vector<std::string> names;
  std::size_t pos = 0;
  while ((pos = expression.find("{{", pos)) != std::string_view::npos) {
    const std::size_t close = expression.find('}', pos + 2);
    if (close == std::string_view::npos) break;
    if (close == pos + 2 || close + 1 >= expression.size() || expression[close + 1] != '}') {
      ++pos;
      continue;
    }
    std::string name(base::pytext::strip(expression.substr(pos + 2, close - pos - 2)));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    pos = close + 2;
  }
  return names;
}

// A description-like value: an expression or a variable reference as its
// source text, anything else (text, none) as its literal.
std::string described(PlaywrightBindingGenerator& g, const Value& value) {
  return is_expression_like(value) ? g._generate_expression(value) : PlaywrightBindingGenerator::_py_str(value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Service queries.

std::string PlaywrightBindingGenerator::_generate_javascript(const ast::Node& node) {
  return "await ondrel.execute_js(page, " + _safe_script_expr(node.as<ast::JavaScriptNode>().script) + ")";
}

std::string PlaywrightBindingGenerator::_generate_api(const ast::Node& node) {
  const auto& api = node.as<ast::ApiNode>();
  std::vector<std::string> parts;
  parts.push_back("method=" + (api.method.has_value() ? _generate_expression_node(api.method) : "\"GET\""));
  parts.push_back("url=" + (api.url.has_value() ? _generate_expression_node(api.url) : "\"\""));
  const std::pair<const Node*, const char*> optional_parts[] = {{&api.headers, "headers="},
                                                                {&api.body, "body="},
                                                                {&api.params, "params="},
                                                                {&api.authorization, "authorization="},
                                                                {&api.timeout, "timeout="}};
  for (const auto& [field, keyword] : optional_parts) {
    if (field->has_value()) parts.push_back(keyword + _generate_expression_node(*field));
  }
  parts.push_back("verify=" + std::string(base::pytext::bool_repr(api.verify)));
  return "await ondrel.execute_api(" + join_lines(parts, ", ") + ")";
}

std::string PlaywrightBindingGenerator::_generate_db_query(const ast::Node& node) {
  const auto& db = node.as<ast::DbQueryNode>();
  std::vector<std::string> parts{"query=" + _generate_expression_node(db.query)};
  const std::pair<const Node*, const char*> optional_parts[] = {
      {&db.db_id, "db_id="},         {&db.db_name, "db_name="},         {&db.timeout, "timeout="},
      {&db.tunnel_id, "tunnel_id="}, {&db.auth_header, "auth_header="}, {&db.vantor_url, "vantor_url="}};
  for (const auto& [field, keyword] : optional_parts) {
    if (field->has_value()) parts.push_back(keyword + _generate_expression_node(*field));
  }
  return "await ondrel.execute_db(" + join_lines(parts, ", ") + ")";
}

std::string PlaywrightBindingGenerator::_generate_network_query(const ast::Node& node) {
  _uses_network = true;
  const auto& q = node.as<ast::NetworkQueryNode>();
  std::vector<std::string> parts{_py_str(q.method), _py_str(q.url), std::to_string(q.index)};
  if (!q.network_log_id.empty()) parts.push_back("network_log_id=" + _py_str(q.network_log_id));
  if (q.polling_interval != 2) parts.push_back("polling_interval=" + std::to_string(q.polling_interval));
  if (q.max_polling_time != 10) parts.push_back("max_polling_time=" + std::to_string(q.max_polling_time));
  return "await ondrel.network_query(" + join_lines(parts, ", ") + ")";
}

std::string PlaywrightBindingGenerator::_generate_vision_query(const ast::Node& node) {
  const auto& q = node.as<ast::VisionQueryNode>();
  std::string call = "await ondrel.vision_query(page, " + described(*this, q.description) + ", " +
                     described(*this, q.return_type);
  if (q.expected_value) call += ", expected_value=" + _py_str(*q.expected_value);
  if (q.code_js) call += ", code_js=" + _py_str(*q.code_js);
  return call + ")";
}

std::string PlaywrightBindingGenerator::_generate_textual_query(const ast::Node& node) {
  const auto& q = node.as<ast::TextualQueryNode>();
  const std::string description = described(*this, q.description);
  const std::string return_type = described(*this, q.return_type);
  const std::string attribute = _py_str(optional_value(q.selected_attribute_name));
  if (auto versioned = _pellan_strategy().textual_query(description, return_type, attribute)) {
    return std::move(*versioned);
  }
  std::string call = "await ondrel.textual_query(page, " + description + ", " + return_type;
  if (q.expected_value) call += ", expected_value=" + _py_str(*q.expected_value);
  call += ")";
  return _wrap_derive(node, call);
}

std::string PlaywrightBindingGenerator::_generate_textual_analyzer(const ast::Node& node) {
  const auto& q = node.as<ast::TextualAnalyzerQueryNode>();
  const std::string& query = !q.query.empty() ? q.query : q.description;
  return "await ondrel.textual_analyzer(page, wrapped_js=" + _py_str(q.wrapped_js) +
         ", locators=" + list_literal(q.locators) + ", query=" + _py_str(query) +
         ", expected_value=" + (q.expected_value ? _py_str(*q.expected_value) : std::string(base::pytext::kNone)) +
         ", needs_unit_conversion=" + std::string(base::pytext::bool_repr(q.needs_unit_conversion)) +
         ", operator=" + _py_str(q.operator_) + ", transforms=" + list_literal(q.transforms) + ")";
}

std::string PlaywrightBindingGenerator::_generate_network_assertion(const ast::Node& node) {
  _uses_network = true;
  const auto& a = node.as<ast::NetworkAssertionNode>();
  const std::string call = "ondrel.evaluate_network_assertion(" + python_repr(a.assertion_tree) + ")";
  if (a.return_result) return "set_var(\"__result__\", " + call + ")";
  return call;
}

std::string PlaywrightBindingGenerator::_generate_visaro_screenshot(const ast::Node& node) {
  const auto& shot = node.as<ast::VisaroScreenshotNode>();
  const std::string name = shot.name.has_value() ? _generate_expression_node(shot.name) : "\"\"";
  return "await ondrel.visaro_snapshot(page, " + name + ")";
}

std::string PlaywrightBindingGenerator::_generate_pellan_cli(const ast::Node& node) {
  const std::string call =
      "await ondrel.execute_pellan_cli(" + _py_str(node.as<ast::PellanCliNode>().objective) + ", page=page)";
  // Assigning `page` inside the replay function would make it a local name
  // for the whole body, so every earlier read of the runner's page would
  // fail; a replay body re-points the page through the runtime instead.
  if (_ctx().mode == "replay") return "_runtime_set_page(" + call + ")";
  return "page = " + call;
}

std::string PlaywrightBindingGenerator::_generate_api_calls_query(const ast::Node& node) {
  return _generate_query(node.as<ast::ApiCallsQueryNode>().code, "ondrel.api_calls_query");
}

// ---------------------------------------------------------------------------
// Assertions, branch conditions and derived values.

std::string PlaywrightBindingGenerator::_generate_assertion(const ast::Node& node) {
  const auto& a = node.as<ast::AssertionNode>();
  const std::string call = "await ondrel.verify_assertion(page, " + _py_str(optional_value(a.description)) + ", " +
                           python_repr(a.assertion_tree) + ")";
  if (a.return_result) return "set_var(\"__result__\", " + call + ")";
  return call;
}

std::string PlaywrightBindingGenerator::_generate_branch_condition(const ast::Node& node) {
  const auto& b = node.as<ast::BranchConditionNode>();
  // The operator is quoted like any recorded text, so that no operator word
  // can end the literal; "and" and "or" come out as before.
  return "await ondrel.evaluate_branch(sub_checks=" + python_repr(b.sub_checks) +
         ", composite_operator=" + py_quoted(b.composite_operator, '"') + ")";
}

std::string PlaywrightBindingGenerator::_generate_mathmatic(const ast::Node& node) {
  return "ondrel.evaluate_math(" + python_repr(node.as<ast::MathmaticNode>().mathmatic_tree) + ")";
}

std::string PlaywrightBindingGenerator::_generate_wait_until(const ast::Node& node) {
  const auto& wait = node.as<ast::WaitUntilNode>();
  return "try:\n"
         "    await ondrel.vision_wait(page, " +
         described(*this, wait.query) + ", " + std::to_string(wait.timeout) +
         ")\n"
         "except Exception:\n"
         "    await page.wait_for_timeout(5000)";
}

std::string PlaywrightBindingGenerator::_condition_compute(const ast::Node& node) {
  const std::string expression = node.as<ast::TestLevelVariableNode>().condition_expression.value_or("");
  std::vector<std::string> pairs;
  for (const std::string& name : var_token_names(expression)) {
    pairs.push_back(_py_str(name) + ": var(" + _py_str("{{" + name + "}}") + ")");
  }
  return "await ondrel.condition_compute(page, " + _py_str(expression) + ", {" + join_lines(pairs, ", ") + "})";
}

std::string PlaywrightBindingGenerator::_wrap_derive(const ast::Node& node, std::string_view raw_expr) {
  const std::optional<std::string> code = recorded_code_js(node);
  if (!code || code->empty()) return std::string(raw_expr);
  return "await ondrel.derive(page, " + _py_str(*code) + ", " + std::string(raw_expr) + ")";
}

}  // namespace code_gen_framework::python::playwright
