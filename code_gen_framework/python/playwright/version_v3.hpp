/*
 * Declares the set of overrides through which a generator asks for version-specific Python text.
 * The caller passes the generation inputs and a node, often with subexpressions already rendered,
 * and gets code back. Methods that return an optional may decline, and the caller then needs a
 * form of its own. The class has no data members, so calls do not depend on one another and
 * results follow from the arguments alone. Small fixed answers are given inline, and the longer
 * ones are built in the source file.
 */
#pragma once
// The strategy of the older agent generation: selectorless vision calls of
// the binding, coordinate heals and gestures, the configure block and
// keywords, dialog priming, tab operations with the active-page heal, export
// failure routing, and until-loops that check before the authored body.

#include "code_gen_framework/python/playwright/version.hpp"

namespace code_gen_framework::python::playwright {

// Final, so the static helpers and inline answers below cannot be changed by a further subclass;
// another generation has to derive from PellanVersion or override elsewhere.
class PellanV3 final : public PellanVersion {
 public:
  std::string_view version() const override { return "v3"; }

  std::string visaro_snapshot(const RenderContext& ctx, const ast::VisaroScreenshotNode& node,
                              std::string_view name_expr) const override;
  std::optional<std::string> textual_query(std::string_view description, std::string_view return_type,
                                           std::string_view attr) const override;
  std::optional<std::string> set_input_files(const RenderContext& ctx, const ast::SetInputFilesNode& node,
                                             std::string_view context_expr, std::string_view file_expr) const override;
  std::optional<std::string> press_key(const RenderContext& ctx, const ast::PressKeyNode& node,
                                       std::string_view context_expr, std::string_view key_expr) const override;
  std::optional<std::string> route_failure(const RenderContext& ctx, const ast::FunctionCallNode& node,
                                           std::string_view args_combined) const override;
  std::string new_tab(const RenderContext& ctx, const ast::NewTabNode& node,
                      const std::optional<std::string>& url_expr) const override;
  std::string switch_tab(const RenderContext& ctx, const ast::SwitchTabNode& node) const override;
  std::string close_tab(const RenderContext& ctx, const ast::CloseTabNode& node) const override;
  std::string js_dialog(const RenderContext& ctx, const ast::JsDialogNode& node,
                        std::string_view page_expr) const override;
  std::optional<std::string> dialog_preamble(const RenderContext& ctx, const ast::ProgramNode& ast,
                                             std::string_view page_expr) const override;
  // Static because it needs only the node and a page expression; js_dialog and dialog_preamble
  // both use it, which keeps their priming calls identical.
  static std::string _prime_dialog_call(const ast::JsDialogNode& node, std::string_view page_expr);
  // The returned pointer is not owned by the caller and refers into the program; null means that
  // no dialog was found.
  static const ast::JsDialogNode* _first_js_dialog(const ast::ProgramNode& program);
  // Must stay in step with coordinate_action and drag_drop_at_coordinate, which return nothing in
  // replay. Answering true there would promise a form that they do not supply.
  bool coordinate_heal_applies(const RenderContext& ctx) const override { return ctx.mode != "replay"; }
  std::optional<std::string> active_page_heal(const RenderContext& ctx) const override;
  std::optional<std::string> coordinate_action(const RenderContext& ctx, CoordinateNode node, std::string_view kind,
                                               std::string_view desc_expr) const override;
  // Returns nothing for an unknown kind, in which case coordinate_action falls back to the locator
  // call with fallback coordinates.
  static std::optional<std::string> _coordinate_gesture_recipe(const ast::ClickAtCoordinateNode& node,
                                                               const ast::ValueMap& click_modifier);
  std::optional<std::string> drag_drop_at_coordinate(const RenderContext& ctx,
                                                     const ast::DragDropAtCoordinateNode& node,
                                                     std::string_view src_expr,
                                                     std::string_view tgt_expr) const override;
  // Also the gate of chained_call_collapse: a find with at least one selector entry is not
  // collapsed.
  bool is_selectorless(const ast::FindElementNode& find_element) const override;
  std::optional<std::string> chained_call_collapse(const RenderContext& ctx, const ast::ChainedCallNode& chain,
                                                   std::string_view context_expr, std::string_view description_expr,
                                                   std::string_view method_name,
                                                   std::string_view method_args) const override;
  // Shared by chained_call_collapse and selector_bound_gesture. The locator expression must come
  // without a leading await, since the helper puts its own in front of the outer call.
  static std::optional<std::string> _selector_gesture_call(std::string_view locator_expr,
                                                           const ast::ValueMap& click_modifier,
                                                           const std::vector<std::string>& modifiers);
  std::optional<std::string> selector_bound_gesture(std::string_view locator_expr,
                                                    const ast::ValueMap& click_modifier,
                                                    const std::vector<std::string>& modifiers) const override;
  std::string coerce_keyboard_type_text(const ast::FunctionCallNode& node, std::string_view args_str) const override;
  // i is the index of the first statement of a possible pair. On a match the window says how many
  // statements it consumed, and the caller must advance by that number.
  std::optional<DragWindow> match_element_drag_window(const RenderContext& ctx,
                                                      const std::vector<ast::StatementNode>& statements,
                                                      std::size_t i, const RenderExpression& render_expression,
                                                      const PyStr& py_str) const override;
  // gen_block renders the nested statements, and condition_literal must already be a Python
  // expression, because it is inserted as is.
  std::string while_loop(const RenderContext& ctx, const ast::WhileNode& node, const GenBlock& gen_block,
                         std::string_view condition_literal) const override;
  std::string configure_block(const RenderContext& ctx, const RuntimeIds& values) const override;
  // Returns a reference to a static set, so callers need not copy it.
  const std::set<std::string>& blocked_import_modules(const RenderContext& ctx) const override;
  // Binds the module name ondrel, which the calls emitted by the other methods rely on in an
  // exported script.
  std::vector<std::string> export_module_imports(const RenderContext&) const override { return {"import ondrel"}; }
  const StatementHandlerRegistry& statement_registry() const override { return playwright_v3_registry(); }
  // Works on the finished body text, so it can only be called after the body has been generated.
  std::vector<std::string> condition_imports(const RenderContext& ctx, std::string_view body_str) const override;
  // The context has no influence: the default follows directly from whether the script uses the
  // network.
  bool network_default_enabled(const RenderContext&, bool uses_network) const override { return uses_network; }
  // The result holds each key once, even if config_args and the ids both supply it.
  ConfigureArgs configure_extra_kwargs(const RenderContext& ctx, const ConfigureArgs& config_args,
                                       const RuntimeIds& ids) const override;
  std::string set_var_value(std::string_view value_code) const override {
    return _recombine_surrogate_literal(value_code);
  }
};

}  // namespace code_gen_framework::python::playwright
