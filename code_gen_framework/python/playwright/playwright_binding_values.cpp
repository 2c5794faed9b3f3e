// Variables, file uploads, expressions, control flow and calls of the binding
// script generator.

#include "code_gen_framework/python/playwright/playwright_binding.hpp"

namespace code_gen_framework::python::playwright {

using Base = PlaywrightPythonGenerator;

std::string PlaywrightBindingGenerator::_generate_set_input_files(const ast::Node& node) {
  return Base::_generate_set_input_files(node);
}

std::string PlaywrightBindingGenerator::_generate_test_level_variable(const ast::Node& node) {
  return Base::_generate_test_level_variable(node);
}

std::string PlaywrightBindingGenerator::_generate_resolve_variable(const ast::Node& call) {
  return Base::_generate_resolve_variable(call);
}

std::string PlaywrightBindingGenerator::_generate_expression(const ast::Value& expr) {
  return Base::_generate_expression(expr);
}

std::string PlaywrightBindingGenerator::_generate_conditional(const ast::Node& conditional) {
  return Base::_generate_conditional(conditional);
}

std::string PlaywrightBindingGenerator::_generate_try_except(const ast::Node& node) {
  return Base::_generate_try_except(node);
}

std::string PlaywrightBindingGenerator::_generate_while(const ast::Node& node) {
  return Base::_generate_while(node);
}

std::string PlaywrightBindingGenerator::_generate_function_call(const ast::Node& call) {
  return Base::_generate_function_call(call);
}

}  // namespace code_gen_framework::python::playwright
