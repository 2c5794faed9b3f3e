// Service queries, assertions, branch conditions and derived values of the
// binding script generator.

#include "code_gen_framework/python/playwright/playwright_binding.hpp"

namespace code_gen_framework::python::playwright {

using Base = PlaywrightPythonGenerator;

std::string PlaywrightBindingGenerator::_generate_api_calls_query(const ast::Node& node) {
  return Base::_generate_api_calls_query(node);
}

std::string PlaywrightBindingGenerator::_generate_javascript(const ast::Node& node) {
  return Base::_generate_javascript(node);
}

std::string PlaywrightBindingGenerator::_generate_api(const ast::Node& node) {
  return Base::_generate_api(node);
}

std::string PlaywrightBindingGenerator::_generate_db_query(const ast::Node& node) {
  return Base::_generate_db_query(node);
}

std::string PlaywrightBindingGenerator::_generate_vision_query(const ast::Node& node) {
  return Base::_generate_vision_query(node);
}

std::string PlaywrightBindingGenerator::_generate_textual_query(const ast::Node& node) {
  return Base::_generate_textual_query(node);
}

std::string PlaywrightBindingGenerator::_generate_assertion(const ast::Node& node) {
  return Base::_generate_assertion(node);
}

std::string PlaywrightBindingGenerator::_generate_branch_condition(const ast::Node& node) {
  return Base::_generate_branch_condition(node);
}

std::string PlaywrightBindingGenerator::_generate_network_query(const ast::Node& node) {
  return Base::_generate_network_query(node);
}

std::string PlaywrightBindingGenerator::_generate_network_assertion(const ast::Node& node) {
  return Base::_generate_network_assertion(node);
}

std::string PlaywrightBindingGenerator::_generate_mathmatic(const ast::Node& node) {
  return Base::_generate_mathmatic(node);
}

std::string PlaywrightBindingGenerator::_generate_visaro_screenshot(const ast::Node& node) {
  return Base::_generate_visaro_screenshot(node);
}

std::string PlaywrightBindingGenerator::_generate_pellan_cli(const ast::Node& node) {
  return Base::_generate_pellan_cli(node);
}

std::string PlaywrightBindingGenerator::_generate_wait_until(const ast::Node& node) {
  return Base::_generate_wait_until(node);
}

}  // namespace code_gen_framework::python::playwright
