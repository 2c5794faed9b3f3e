#pragma once
// Shared pieces of the binding generator's core tests: the embedded
// interpreter's syntax check installed for the whole binary, a generator
// whose handlers return scripted code, and statement builders.

#include "code_gen_framework/python/playwright/playwright_binding.hpp"
#include "ruvo_runner/browser/pw/syntax_check.hpp"
#include "tests/code_gen_framework/python/playwright/test_playwright_python_harness.hpp"

#include <optional>
#include <string>
#include <vector>

namespace binding_core_test {

namespace ast = abstract_syntax_tree::node;
namespace pw = code_gen_framework::python::playwright;
using pw::PlaywrightBindingGenerator;
using pwgen_test::block;
using pwgen_test::join_lines;

inline pw::PythonSyntaxCheck embedded_check() { return ruvo_runner::browser::pw::embedded_syntax_check(); }

// Every test of the binary generates through the embedded interpreter's parser.
inline const bool kCheckInstalled = [] {
  pw::set_python_syntax_check(embedded_check());
  return true;
}();

// A generator whose handlers return fixed code, so that the block walker and
// the file scaffolding are seen apart from the emitters: the statement
// `WaitNode{k}` renders as codes[k]; JavaScript as "J"; a new tab as "T";
// a conditional as "if True:" over its true block; a network query marks
// the run as using the network.
class Scripted : public PlaywrightBindingGenerator {
 public:
  using PlaywrightBindingGenerator::PlaywrightBindingGenerator;

  std::vector<std::string> codes;
  // The per-statement time-out that each wait saw while it was rendered.
  std::vector<std::optional<std::int64_t>> seen_timeouts;

  std::string _generate_wait(const ast::Node& node) override {
    seen_timeouts.push_back(_current_stmt_timeout_ms);
    return codes.at(static_cast<std::size_t>(*node.as<ast::WaitNode>().timeout_ms));
  }
  std::string _generate_javascript(const ast::Node&) override { return "J"; }
  std::string _generate_new_tab(const ast::Node&) override { return "T"; }
  std::string _generate_network_query(const ast::Node&) override {
    _uses_network = true;
    return "pass";
  }
  std::string _generate_conditional(const ast::Node& node) override {
    std::vector<std::string> lines{"if True:"};
    for (std::string& line : pw::_indent_block(_generate_block(node.as<ast::ConditionalNode>().true_block))) {
      lines.push_back(std::move(line));
    }
    return join_lines(lines);
  }

  // The per-run fields that `generate` and `generate_replay` set, for
  // walking single blocks in binding mode.
  void start_run(const std::string& version) {
    _reset_state();
    _pellan_version = version;
    _pellan = pw::for_version(version);
    _statement_registry = &_pellan->statement_registry();
    _seen_tab_op = false;
    _use_vision_api = true;
  }
};

struct StepSpec {
  std::optional<std::string> description{};
  std::optional<std::string> failure_condition{};
  std::optional<std::string> instruction_id{};
  std::optional<std::int64_t> timeout_ms{};
};

// A statement rendered by `Scripted` as codes[k].
inline ast::StatementNode scripted(std::int64_t k, StepSpec spec = {}) {
  ast::StatementNode s;
  s.expression = ast::WaitNode{k};
  s.description = std::move(spec.description);
  s.failure_condition = std::move(spec.failure_condition);
  s.instruction_id = std::move(spec.instruction_id);
  s.timeout_ms = spec.timeout_ms;
  return s;
}

inline ast::StatementNode with(ast::Node expression, std::optional<std::string> description = std::nullopt) {
  return pwgen_test::stmt(std::move(expression), std::move(description));
}

inline ast::ConditionalNode conditional(std::vector<ast::StatementNode> true_block) {
  ast::ConditionalNode c;
  c.condition = ast::ExpressionNode{"True"};
  c.true_block = block(std::move(true_block));
  return c;
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

using pwgen_test::hostile_texts;

}  // namespace binding_core_test
