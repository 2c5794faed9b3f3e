/*
 * Gives the generator a stateless set of answers. The hooks with a body here do not read their
 * RenderContext, so they answer alike for each render: nullopt, false, an empty string or
 * container, a value passed through, or the shared registry. The snapshot, tab, until-loop and
 * blocked-import methods are declared without a body, and they take the context by reference on
 * each call because the class keeps no copy of it.
 */
#pragma once
// The default strategy: native Playwright tab handling, the per-step
// instruction id, until-loops that check after the body, and the plain
// Playwright registry. Everywhere else it leaves the emission to the
// generator.

#include "code_gen_framework/python/playwright/version.hpp"

namespace code_gen_framework::python::playwright {

class PellanV4 final : public PellanVersion {
 public:
  // The view points at a string literal, which lives as long as the program; a view of a string
  // built here would dangle once the call returned.
  std::string_view version() const override { return "v4"; }

  std::string visaro_snapshot(const RenderContext& ctx, const ast::VisaroScreenshotNode& node,
                              std::string_view name_expr) const override;
  // nullopt is not the same as an empty string: an optional holding "" counts as supplied text to
  // a caller that tests it.
  std::optional<std::string> set_input_files(const RenderContext&, const ast::SetInputFilesNode&, std::string_view,
                                             std::string_view) const override {
    return std::nullopt;
  }
  std::optional<std::string> press_key(const RenderContext&, const ast::PressKeyNode&, std::string_view,
                                       std::string_view) const override {
    return std::nullopt;
  }
  std::optional<std::string> route_failure(const RenderContext&, const ast::FunctionCallNode&,
                                           std::string_view) const override {
    return std::nullopt;
  }
  std::string new_tab(const RenderContext& ctx, const ast::NewTabNode& node,
                      const std::optional<std::string>& url_expr) const override;
  std::string switch_tab(const RenderContext& ctx, const ast::SwitchTabNode& node) const override;
  std::string close_tab(const RenderContext& ctx, const ast::CloseTabNode& node) const override;
  // Goes together with the nullopt from active_page_heal, coordinate_action and
  // drag_drop_at_coordinate, so look at all four before changing one.
  bool coordinate_heal_applies(const RenderContext&) const override { return false; }
  std::optional<std::string> active_page_heal(const RenderContext&) const override { return std::nullopt; }
  std::optional<std::string> coordinate_action(const RenderContext&, CoordinateNode, std::string_view,
                                               std::string_view) const override {
    return std::nullopt;
  }
  std::optional<std::string> drag_drop_at_coordinate(const RenderContext&, const ast::DragDropAtCoordinateNode&,
                                                     std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  bool is_selectorless(const ast::FindElementNode&) const override { return false; }
  std::optional<std::string> chained_call_collapse(const RenderContext&, const ast::ChainedCallNode&,
                                                   std::string_view, std::string_view, std::string_view,
                                                   std::string_view) const override {
    return std::nullopt;
  }
  // Answers nullopt for whatever list and index it is given, so no run of statements is reported
  // as a drag window.
  std::optional<DragWindow> match_element_drag_window(const RenderContext&, const std::vector<ast::StatementNode>&,
                                                      std::size_t, const RenderExpression&,
                                                      const PyStr&) const override {
    return std::nullopt;
  }
  // Returned by value, so the id stays valid after the statement is gone.
  std::optional<std::string> step_instruction_id(const ast::StatementNode& statement) const override {
    return statement.instruction_id;
  }
  std::string while_loop(const RenderContext& ctx, const ast::WhileNode& node, const GenBlock& gen_block,
                         std::string_view condition_literal) const override;
  // Hands out a reference, so playwright_registry() must return an object that outlives the call.
  const StatementHandlerRegistry& statement_registry() const override { return playwright_registry(); }
  std::string configure_block(const RenderContext&, const RuntimeIds&) const override { return ""; }
  // The definition must return a set with lasting storage, since the caller receives a reference
  // and not a copy.
  const std::set<std::string>& blocked_import_modules(const RenderContext&) const override;
  std::vector<std::string> export_module_imports(const RenderContext&) const override { return {}; }
  std::vector<std::string> condition_imports(const RenderContext&, std::string_view) const override { return {}; }
  // The bool argument is ignored: the answer is false even when the caller passes true.
  bool network_default_enabled(const RenderContext&, bool) const override { return false; }
  // The neutral answer here is a copy of the caller's arguments, not an empty value as in the
  // import hooks above.
  ConfigureArgs configure_extra_kwargs(const RenderContext&, const ConfigureArgs& config_args,
                                       const RuntimeIds&) const override {
    return config_args;
  }
  std::optional<std::string> textual_query(std::string_view, std::string_view, std::string_view) const override {
    return std::nullopt;
  }
};

}  // namespace code_gen_framework::python::playwright
