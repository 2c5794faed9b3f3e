#pragma once
// Renders a program tree as Python that runs on the binding library instead
// of carrying its own support code: a thin test file (`generate`) or the
// `async def run_test():` body that the runner executes for every action it
// performs (`generate_replay`). One instance serves one generation at a time
// and is reused: every generation starts by resetting the per-run state.
//
// Every emitter returns the text of one statement, lines joined by line
// feeds, no indentation and no final line feed; the block walker indents.
// Every emitter is virtual, this class's own ones too: the runner derives its
// own generator and replaces some of them.

#include "code_gen_framework/python/playwright/playwright_python.hpp"
#include "code_gen_framework/python/playwright/python_syntax_check.hpp"
#include "code_gen_framework/python/playwright/scroll_generator.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace code_gen_framework::python::playwright {

// Thrown by `generate` when its own output is not valid Python; the
// parser's finding is kept as the cause.
class GeneratedSyntaxError : public std::runtime_error {
 public:
  GeneratedSyntaxError(const std::string& message, PythonSyntaxIssue cause)
      : std::runtime_error(message), cause_(std::move(cause)) {}
  const PythonSyntaxIssue& cause() const noexcept { return cause_; }

 private:
  PythonSyntaxIssue cause_;
};

// What the program does with the clipboard: whether it writes it (set,
// paste, clear) and whether it queries it.
struct ClipboardUsage {
  bool mutations = false;
  bool query = false;
  bool operator==(const ClipboardUsage&) const = default;
};

// The run metadata of one binding test file; every field is optional and
// written into the file's configure call.
struct BindingGenerateOptions {
  std::string test_name{}, build_id{}, tc_id{};
  bool network_caps = false;
  bool multiple_profiles = false;
  std::string timezone{};
  std::optional<ast::ValueList> chrome_options{};
  std::optional<ast::ValueMap> custom_headers{};
  // Lists of maps of which "name" and "value" are read.
  std::optional<ast::ValueList> test_level_variables{};
  std::optional<ast::ValueList> test_params{};
  std::optional<ast::ValueList> global_variables{};
  std::optional<ast::ValueList> uploaded_files{};
  std::int64_t environment_id = 0;
  std::string vantor_url{}, code_export_id{}, commit_id{}, test_id{}, org_id{}, username{}, accesskey{},
      session_id{};
  // Boolean keys "network", "console", "cookies", "storage", "performance".
  std::optional<ast::ValueMap> devtools{};
};

// Statements that hold nested blocks, and the tab statements.
inline constexpr std::array<ast::NodeKind, 3> _CONTAINER_NODES{ast::NodeKind::ConditionalNode,
                                                               ast::NodeKind::TryExceptNode,
                                                               ast::NodeKind::WhileNode};
inline constexpr std::array<ast::NodeKind, 3> _TAB_NODES{ast::NodeKind::NewTabNode, ast::NodeKind::SwitchTabNode,
                                                         ast::NodeKind::CloseTabNode};

class PlaywrightBindingGenerator : public PlaywrightPythonGenerator {
 public:
  explicit PlaywrightBindingGenerator(bool export_mode = false);
  ~PlaywrightBindingGenerator() override;
  PlaywrightBindingGenerator(PlaywrightBindingGenerator&&) noexcept;
  PlaywrightBindingGenerator& operator=(PlaywrightBindingGenerator&&) noexcept;

  // A statement failure policy in one of these sets becomes
  // on_failure='fail-continue' or on_failure='warn-continue'.
  static constexpr std::array<std::string_view, 3> _FAIL_CONTINUE_VALUES{"fail-continue", "continue",
                                                                         "Fail but continue executing"};
  static constexpr std::array<std::string_view, 3> _WARN_CONTINUE_VALUES{"warn-continue", "warn",
                                                                         "Warn but continue executing"};
  // A variable token in double braces; group 1 is the name without the
  // blanks just inside the braces.
  static constexpr std::string_view _VAR_TOKEN = R"(\{\{\s*([^}]+?)\s*\}\})";

  // Per-run state beyond the base generator's.
  bool _replay_mode = false;
  bool _seen_tab_op = false;
  std::optional<std::int64_t> _current_stmt_timeout_ms{};
  bool _uses_network = false;

  // CodeGeneratorProtocol: this class's own operations, then the base's.
  std::optional<std::string> call_handler(std::string_view name, const ast::Node& node) override;
  std::string_view generator_name() const override { return "PlaywrightBindingGenerator"; }

  // Needs no instance and reads no generator state: other exporters call it.
  static ClipboardUsage _collect_clipboard_usage(const ast::ProgramNode& ast);
  std::string generate_replay(const ast::ProgramNode& ast, bool use_vision_api = true);
  RenderContext _ctx() const override;
  // Python's representation of a text: every user-provided text of a
  // generated statement goes through it.
  static std::string _py_str(const ast::Value& s);
  static std::string _to_python_literal(const ConfigureValue& value);

  std::string generate(const ast::ProgramNode& ast) override;
  std::string generate(const ast::ProgramNode& ast, const BindingGenerateOptions& options);
  std::vector<std::string> _generate_block(const ast::BlockNode& block) override;
  // Always "page": binding scripts receive the page as the test function's
  // parameter or find it in the replay namespace.
  std::string _page_expr(std::string_view profile_id = DEFAULT_PROFILE_ID) const override;
  // The instance's scroll generator: numbering, element look-up and the
  // export flag come from this generator at the moment of each call, and
  // the page is always "page". Built per call, like the base class's, so
  // that its callbacks reach this instance also after a move. The scroll
  // emitters use `_binding_scroll_generator().generate(scroll)`.
  ScrollGenerator _binding_scroll_generator();

  // Element and page actions, tabs, frames, cookies, local storage,
  // coordinate actions, drags and scrolling (playwright_binding_actions.cpp).
  std::string _generate_wait(const ast::Node& wait) override;
  std::string _generate_click(const ast::Node& click) override;
  std::string _generate_fill(const ast::Node& node) override;
  std::string _get_element_context(std::string_view profile_id = DEFAULT_PROFILE_ID) const override;
  std::string _generate_refresh(const ast::Node& node) override;
  std::string _generate_go_back(const ast::Node& node) override;
  std::string _generate_go_forward(const ast::Node& node) override;
  std::string _generate_get_cookies(const ast::Node& node) override;
  std::string _generate_wait_for_load(const ast::Node& node) override;
  std::string _generate_get_url(const ast::Node& node) override;
  std::string _generate_get_title(const ast::Node& node) override;
  std::string _generate_get_window_count(const ast::Node& node) override;
  std::string _generate_page_attribute(const ast::Node& attribute) override;
  std::string _generate_driver_attribute(const ast::Node& attribute) override;
  std::string _generate_press_key(const ast::Node& node) override;
  std::string _generate_click_at_coordinate(const ast::Node& node) override;
  std::string _generate_hover_at_coordinate(const ast::Node& node) override;
  std::string _generate_clear_at_coordinate(const ast::Node& node) override;
  std::string _generate_scroll_at_coordinate(const ast::Node& node) override;
  std::string _generate_new_tab(const ast::Node& node) override;
  std::string _generate_switch_tab(const ast::Node& node) override;
  std::string _generate_close_tab(const ast::Node& node) override;
  void _generate_iframe_switch(std::vector<std::string>& statements,
                               const abstract_syntax_tree::ui_types::Selector& selector_obj,
                               std::string_view profile_id = DEFAULT_PROFILE_ID) override;
  void _generate_shadow_switch(std::vector<std::string>& statements,
                               const abstract_syntax_tree::ui_types::Selector& selector_obj,
                               std::string_view profile_id = DEFAULT_PROFILE_ID) override;
  std::string _generate_set_cookies(const ast::Node& node) override;
  std::string _generate_delete_cookies(const ast::Node& node) override;
  std::string _generate_clear_cookies(const ast::Node& node) override;
  std::string _generate_set_local_storage(const ast::Node& node) override;
  std::string _generate_delete_local_storage(const ast::Node& node) override;
  std::string _generate_clear_local_storage(const ast::Node& node) override;
  std::string _generate_scroll(const ast::Node& scroll) override;
  virtual std::string _generate_window_scroll(const ast::Node& scroll);
  std::string _generate_scroll_into_view(const ast::Node& node) override;
  std::string _generate_element_drag(const ast::Node& node) override;
  virtual std::string _coord_desc_expr(const ast::Value& description);
  std::string _generate_drag_drop_at_coordinate(const ast::Node& node) override;

  // Service queries, assertions, branch conditions and derived values
  // (playwright_binding_services.cpp).
  std::string _generate_api_calls_query(const ast::Node& node) override;
  virtual std::string _condition_compute(const ast::Node& node);
  virtual std::string _wrap_derive(const ast::Node& node, std::string_view raw_expr);
  std::string _generate_javascript(const ast::Node& node) override;
  virtual std::string _generate_textual_analyzer(const ast::Node& node);
  std::string _generate_api(const ast::Node& node) override;
  std::string _generate_db_query(const ast::Node& node) override;
  std::string _generate_vision_query(const ast::Node& node) override;
  std::string _generate_textual_query(const ast::Node& node) override;
  std::string _generate_assertion(const ast::Node& node) override;
  std::string _generate_branch_condition(const ast::Node& node) override;
  std::string _generate_network_query(const ast::Node& node) override;
  std::string _generate_network_assertion(const ast::Node& node) override;
  std::string _generate_mathmatic(const ast::Node& node) override;
  std::string _generate_visaro_screenshot(const ast::Node& node) override;
  std::string _generate_pellan_cli(const ast::Node& node) override;
  std::string _generate_wait_until(const ast::Node& node) override;

  // Variables, file uploads, expressions, control flow and calls
  // (playwright_binding_values.cpp).
  std::string _generate_set_input_files(const ast::Node& node) override;
  std::string _generate_test_level_variable(const ast::Node& node) override;
  std::string _generate_resolve_variable(const ast::Node& call) override;
  std::string _generate_expression(const ast::Value& expr) override;
  static std::vector<std::string> _indent_block(const std::vector<std::string>& block_lines,
                                                std::string_view indent = "    ");
  std::string _generate_conditional(const ast::Node& conditional) override;
  std::string _generate_try_except(const ast::Node& node) override;
  std::string _generate_while(const ast::Node& node) override;
  std::string _generate_function_call(const ast::Node& call) override;

 private:
  // The emitters of one family share small pieces; each family keeps its
  // own in its source file and declares them here only when two need them.
};

}  // namespace code_gen_framework::python::playwright
