/*
 * Collects the placeholder names of a loop condition, then walks the body from its first statement
 * for as long as the statements assign one of those names, and cuts the list there. A later
 * assignment to such a name stays in the second list.
 */
#include "code_gen_framework/while_condition_split.hpp"

#include "base/pytext.hpp"
#include "base/regex.hpp"

namespace code_gen_framework {

namespace node = abstract_syntax_tree::node;

namespace {

// Group 1 holds a {{...}} name and group 2 a ${...} name. The static compiles the pattern once, on
// first use.
const base::Regex& placeholder_re() {
  static const base::Regex re(R"(\{\{([^}]+)\}\}|\$\{([^}]+)\})");
  return re;
}

std::string condition_text(const node::WhileNode& loop) {
  if (const auto* expression = loop.condition.get_if<node::ExpressionNode>()) {
    if (const std::string* text = expression->value.as_text()) return *text;
    return node::to_text(expression->value);
  }
  return node::to_text(loop.condition);
}

// The pointer refers into the statement, so it is valid only while that statement lives.
const std::string* assigned_variable(const node::StatementNode& statement) {
  if (const auto* v = statement.expression.get_if<node::VariableNode>()) return &v->name;
  if (const auto* v = statement.expression.get_if<node::TestLevelVariableNode>()) return &v->name;
  return nullptr;
}

}  // namespace

std::unordered_set<std::string> _condition_variable_names(const node::WhileNode& loop) {
  std::unordered_set<std::string> names;
  const std::string text = condition_text(loop);
  placeholder_re().for_each(text, [&](const base::Match& m) {
    std::string_view raw = m.group(1);
    if (raw.empty()) raw = m.group(2);
    const std::string_view token = base::pytext::strip(raw);
    if (token.empty()) return true;
    names.emplace(token);
    // For "row.items[0]" the cut is 3, which adds "row". Without "." or "[" the cut is npos,
    // substr keeps the whole token and the set drops the duplicate.
    const std::size_t cut = token.find_first_of(".[");
    const std::string_view base_form = base::pytext::strip(token.substr(0, cut));
    if (!base_form.empty()) names.emplace(base_form);
    return true;
  });
  return names;
}

std::pair<std::vector<node::StatementNode>, std::vector<node::StatementNode>> split_while_condition_setup(
    const node::WhileNode& loop) {
  const auto& statements = loop.body.statements;
  const auto names = _condition_variable_names(loop);
  std::size_t setup = 0;
  if (!names.empty()) {
    while (setup < statements.size()) {
      const std::string* name = assigned_variable(statements[setup]);
      if (!name || !names.contains(*name)) break;
      ++setup;
    }
  }
  using Diff = std::vector<node::StatementNode>::difference_type;
  return {std::vector<node::StatementNode>(statements.begin(), statements.begin() + static_cast<Diff>(setup)),
          std::vector<node::StatementNode>(statements.begin() + static_cast<Diff>(setup), statements.end())};
}

}  // namespace code_gen_framework
