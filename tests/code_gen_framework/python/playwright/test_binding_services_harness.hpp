/*
 * Builds the inputs of the service-query tests: a binding generator bound to one generation, and
 * statement nodes filled field by field. `generator` does by hand the part of a run's set-up that
 * a single emitter or registry needs, so tests can render one statement without a whole file. The
 * builders return nodes that go straight to an emitter or to a registry's `handle`. `Emit` is the
 * emitters' common signature, which lets a table row hold the one to call.
 */
#pragma once
// Shared pieces of the binding generator's service-query tests: generators
// pinned to one agent generation and the node builders the tables use.

#include "code_gen_framework/python/playwright/playwright_binding.hpp"
#include "tests/code_gen_framework/python/playwright/test_playwright_python_harness.hpp"
#include "tests/code_gen_framework/python/playwright/test_version_harness.hpp"

#include <string>
#include <utility>
#include <vector>

namespace binding_services_test {

namespace ast = abstract_syntax_tree::node;
using code_gen_framework::python::playwright::for_version;
using code_gen_framework::python::playwright::PlaywrightBindingGenerator;
using pwgen_test::expr;

using Emit = std::string (PlaywrightBindingGenerator::*)(const ast::Node&);

// A generator rendering a program of the given generation, as a generation
// sets it up.
inline PlaywrightBindingGenerator generator(const std::string& version = "v4") {
  PlaywrightBindingGenerator g;
  g._pellan_version = version;
  g._pellan = for_version(version);
  // Comes after `_pellan` is set, so that the registry belongs to the generation just chosen.
  g._statement_registry = &g._pellan_strategy().statement_registry();
  return g;
}

// An unset `expected` leaves the keyword out, while an empty string still prints it.
inline ast::Node vision(ast::Value description, ast::Value return_type, std::optional<std::string> expected = {},
                        std::optional<std::string> code_js = {}) {
  ast::VisionQueryNode q;
  q.description = std::move(description);
  q.return_type = std::move(return_type);
  q.expected_value = std::move(expected);
  q.code_js = std::move(code_js);
  return q;
}

// Which options matter depends on the generation: "v4" wraps the query for `code_js`, "v3" prints
// only the attribute.
inline ast::Node textual(ast::Value description, ast::Value return_type, std::optional<std::string> expected = {},
                         std::optional<std::string> code_js = {}, std::optional<std::string> attribute = {}) {
  ast::TextualQueryNode q;
  q.description = std::move(description);
  q.return_type = std::move(return_type);
  q.expected_value = std::move(expected);
  q.code_js = std::move(code_js);
  q.selected_attribute_name = std::move(attribute);
  return q;
}

// The description counts only when `query` is empty.
inline ast::Node analyzer(std::string wrapped_js, std::vector<std::string> locators, std::string query,
                          std::string description, std::optional<std::string> expected = {},
                          std::string op = "contains", std::vector<std::string> transforms = {},
                          bool unit_conversion = false) {
  ast::TextualAnalyzerQueryNode q;
  q.wrapped_js = std::move(wrapped_js);
  q.locators = std::move(locators);
  q.query = std::move(query);
  q.description = std::move(description);
  q.expected_value = std::move(expected);
  q.operator_ = std::move(op);
  q.transforms = std::move(transforms);
  q.needs_unit_conversion = unit_conversion;
  return q;
}

// The defaults 2 and 10 are the values the emitter leaves out; changing them here would add
// keywords to the expected texts.
inline ast::Node network_query(std::string method, std::string url, std::int64_t index = 0,
                               std::string log_id = "", std::int64_t polling = 2, std::int64_t max_time = 10) {
  ast::NetworkQueryNode q;
  q.method = std::move(method);
  q.url = std::move(url);
  q.index = index;
  q.network_log_id = std::move(log_id);
  q.polling_interval = polling;
  q.max_polling_time = max_time;
  return q;
}

// No description is rendered as an empty string in "v4".
inline ast::Node assertion(std::optional<std::string> description, ast::ValueMap tree, bool return_result) {
  ast::AssertionNode a;
  a.description = std::move(description);
  a.assertion_tree = std::move(tree);
  a.return_result = return_result;
  return a;
}

// Sets both a value and a condition, so tests can see that the condition wins.
inline ast::Node stored_condition(std::string expression) {
  ast::TestLevelVariableNode v;
  v.name = "diff";
  v.value = expr("7");
  v.condition_expression = std::move(expression);
  return v;
}

using pwgen_test::hostile_texts;

}  // namespace binding_services_test
