#pragma once
// The version strategy: every emission of the Python Playwright generators
// that differs between the agent generations "v3" and "v4" is asked of it.
// Operations return generated Python source (several lines joined by line
// feeds, no final one), or nullopt to let the generator emit its own,
// version-neutral form; an empty text is a real answer. Every expression
// arrives already rendered; the generator is reached only through the
// callbacks an operation receives.

#include "abstract_syntax_tree/node/base.hpp"
#include "abstract_syntax_tree/node/program.hpp"
#include "code_gen_framework/python/handlers.hpp"
#include "code_gen_framework/python/playwright/version_render_context.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace code_gen_framework::python::playwright {

namespace ast = abstract_syntax_tree::node;

// A configure value written verbatim as source, so that it resolves when the
// script runs (an environment read) instead of being frozen as a literal.
struct _RawExpr {
  std::string code{};
  bool operator==(const _RawExpr&) const = default;
};

using ConfigureValue = std::variant<ast::Value, _RawExpr>;
// Keyword to value, in call order.
using ConfigureArgs = std::vector<std::pair<std::string, ConfigureValue>>;

// The run-time ids of an export or binding script; absent ones are nullopt.
struct RuntimeIds {
  std::optional<ast::Value> build{}, name{}, tc_id{}, vantor_url{}, code_export_id{}, commit_id{}, test_id{},
      org_id{}, username{}, accesskey{}, session_id{};
};

// The three coordinate actions that the selectorless heal form covers.
using CoordinateNode = std::variant<std::reference_wrapper<const ast::ClickAtCoordinateNode>,
                                    std::reference_wrapper<const ast::HoverAtCoordinateNode>,
                                    std::reference_wrapper<const ast::ClearAtCoordinateNode>>;

// A find step and the drag of its element folded into one call.
struct DragWindow {
  int consumed = 2;
  std::string code{};
  std::optional<std::string> head_description{};
  bool operator==(const DragWindow&) const = default;
};

using GenBlock = std::function<std::vector<std::string>(const ast::BlockNode&)>;
using RenderExpression = std::function<std::string(const ast::Value&)>;
using PyStr = std::function<std::string(std::string_view)>;

class NotImplementedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class PellanVersion {
 public:
  virtual ~PellanVersion() = default;
  virtual std::string_view version() const { return "?"; }

  virtual std::string visaro_snapshot(const RenderContext& ctx, const ast::VisaroScreenshotNode& node,
                                      std::string_view name_expr) const = 0;
  virtual std::optional<std::string> set_input_files(const RenderContext& ctx, const ast::SetInputFilesNode& node,
                                                     std::string_view context_expr,
                                                     std::string_view file_expr) const = 0;
  virtual std::optional<std::string> press_key(const RenderContext& ctx, const ast::PressKeyNode& node,
                                               std::string_view context_expr, std::string_view key_expr) const = 0;
  virtual std::optional<std::string> route_failure(const RenderContext& ctx, const ast::FunctionCallNode& node,
                                                   std::string_view args_combined) const = 0;
  virtual std::string new_tab(const RenderContext& ctx, const ast::NewTabNode& node,
                              const std::optional<std::string>& url_expr) const = 0;
  virtual std::string switch_tab(const RenderContext& ctx, const ast::SwitchTabNode& node) const = 0;
  virtual std::string close_tab(const RenderContext& ctx, const ast::CloseTabNode& node) const = 0;
  virtual bool coordinate_heal_applies(const RenderContext& ctx) const = 0;
  virtual std::optional<std::string> active_page_heal(const RenderContext& ctx) const = 0;
  virtual std::optional<std::string> coordinate_action(const RenderContext& ctx, CoordinateNode node,
                                                       std::string_view kind, std::string_view desc_expr) const = 0;
  virtual std::optional<std::string> drag_drop_at_coordinate(const RenderContext& ctx,
                                                             const ast::DragDropAtCoordinateNode& node,
                                                             std::string_view src_expr,
                                                             std::string_view tgt_expr) const = 0;
  virtual bool is_selectorless(const ast::FindElementNode& find_element) const = 0;
  virtual std::optional<std::string> chained_call_collapse(const RenderContext& ctx, const ast::ChainedCallNode& chain,
                                                           std::string_view context_expr,
                                                           std::string_view description_expr,
                                                           std::string_view method_name,
                                                           std::string_view method_args) const = 0;
  virtual std::optional<std::string> selector_bound_gesture(std::string_view locator_expr,
                                                            const ast::ValueMap& click_modifier,
                                                            const std::vector<std::string>& modifiers) const;
  virtual std::optional<DragWindow> match_element_drag_window(const RenderContext& ctx,
                                                              const std::vector<ast::StatementNode>& statements,
                                                              std::size_t i, const RenderExpression& render_expression,
                                                              const PyStr& py_str) const = 0;
  virtual std::string coerce_keyboard_type_text(const ast::FunctionCallNode& node, std::string_view args_str) const;
  virtual std::optional<std::string> step_instruction_id(const ast::StatementNode& statement) const;
  virtual std::string while_loop(const RenderContext& ctx, const ast::WhileNode& node, const GenBlock& gen_block,
                                 std::string_view condition_literal) const = 0;
  virtual const StatementHandlerRegistry& statement_registry() const = 0;
  virtual std::string configure_block(const RenderContext& ctx, const RuntimeIds& values) const = 0;
  virtual const std::set<std::string>& blocked_import_modules(const RenderContext& ctx) const = 0;
  virtual std::vector<std::string> export_module_imports(const RenderContext& ctx) const = 0;
  virtual std::vector<std::string> condition_imports(const RenderContext& ctx, std::string_view body_str) const = 0;
  virtual bool network_default_enabled(const RenderContext& ctx, bool uses_network) const = 0;
  virtual ConfigureArgs configure_extra_kwargs(const RenderContext& ctx, const ConfigureArgs& config_args,
                                               const RuntimeIds& ids) const = 0;
  virtual std::optional<std::string> textual_query(std::string_view description, std::string_view return_type,
                                                   std::string_view attr) const;
  virtual std::string set_var_value(std::string_view value_code) const;
  // Throws NotImplementedError: only the older generation answers dialogs.
  virtual std::string js_dialog(const RenderContext& ctx, const ast::JsDialogNode& node,
                                std::string_view page_expr) const;
  virtual std::optional<std::string> dialog_preamble(const RenderContext& ctx, const ast::ProgramNode& ast,
                                                     std::string_view page_expr) const;

 protected:
  PellanVersion() = default;
};

// "v3" exactly selects the v3 strategy; every other value, an absent one
// included, the v4 one. Each call makes a new instance.
std::unique_ptr<PellanVersion> for_version(std::optional<std::string_view> pellan_version);

// The lines behind `indent`, or indent + "pass" for no lines.
std::vector<std::string> _indent_block(const std::vector<std::string>& block_lines, std::string_view indent = "    ");
// A double-quoted JSON text literal whose surrogate-pair escapes stand for
// characters beyond U+FFFF, rewritten as one ASCII-only Python literal with
// those characters combined; anything else unchanged.
std::string _recombine_surrogate_literal(std::string_view value_code);

// The registries of the Python Playwright generators: "v4" (the default rows,
// the page-attribute handler and the browser-state kinds), and "v3" (a copy
// of it with four handlers of its own and the get-cookies row). Shared,
// built once.
const StatementHandlerRegistry& playwright_registry();
const StatementHandlerRegistry& playwright_v3_registry();

// Text shared by the strategies.
namespace version_detail {
// The body of a single-quoted Python literal of `text` (repr with the quote fixed),
// for templates that write the quotes themselves. It escapes more than the
// backslash, quote, line feed and carriage return that the quotes need (a tab
// becomes \t, a NUL \x00): the literal still denotes the text exactly, and a
// NUL or a lone surrogate written raw would keep the script from compiling.
std::string escape_single_quoted(std::string_view text);
// The parts joined by `sep`: by default the lines of one statement.
std::string join_lines(const std::vector<std::string>& lines, std::string_view sep = "\n");
// Whether `text` holds code: blank lines (spaces and tabs only) are no block
// body for Python, so a block of them still needs a "pass".
bool holds_code(std::string_view text);
bool holds_code(const std::vector<std::string>& lines);
std::string index_text(const std::optional<std::int64_t>& tab_index);
// get_page(<profile>): the profile id, taken from the node, as a string
// literal, so that no id can change the code around it ('default' stays
// get_page('default')).
std::string profile_page(std::string_view profile_id);
}  // namespace version_detail

}  // namespace code_gen_framework::python::playwright
