// The binding script generator: state, render context, the binding test
// file, step blocks, literals and replay bodies.

#include "code_gen_framework/python/playwright/playwright_binding.hpp"

namespace code_gen_framework::python::playwright {

using Base = PlaywrightPythonGenerator;

PlaywrightBindingGenerator::PlaywrightBindingGenerator(bool export_mode) { _export = export_mode; }
PlaywrightBindingGenerator::~PlaywrightBindingGenerator() = default;
PlaywrightBindingGenerator::PlaywrightBindingGenerator(PlaywrightBindingGenerator&&) noexcept = default;
PlaywrightBindingGenerator& PlaywrightBindingGenerator::operator=(PlaywrightBindingGenerator&&) noexcept = default;

std::optional<std::string> PlaywrightBindingGenerator::call_handler(std::string_view name, const ast::Node& node) {
  return Base::call_handler(name, node);
}

RenderContext PlaywrightBindingGenerator::_ctx() const { return Base::_ctx(); }

std::string PlaywrightBindingGenerator::_page_expr(std::string_view) const { return "page"; }

std::vector<std::string> PlaywrightBindingGenerator::_generate_block(const ast::BlockNode& block) {
  return Base::_generate_block(block);
}

std::string PlaywrightBindingGenerator::generate(const ast::ProgramNode& ast) {
  return generate(ast, BindingGenerateOptions{});
}

std::string PlaywrightBindingGenerator::generate(const ast::ProgramNode& ast, const BindingGenerateOptions&) {
  return Base::generate(ast);
}

}  // namespace code_gen_framework::python::playwright
