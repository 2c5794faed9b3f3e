/*
 * Declares a generator that turns program tree nodes into Python source text, with a handler
 * method for each kind of step. Work goes from a whole program to blocks, then to single
 * statements, and call_handler lets a handler be reached by its name. Handlers are given a node
 * and nothing else, so whatever has to carry over from one statement to the next lives in the
 * per-run fields. For that reason statements must be rendered in script order, and one object must
 * not serve two runs at the same time. The helper readers supply Python files from the template
 * folder as text.
 */
#pragma once
// Renders a program tree as one asynchronous Python Playwright test script:
// either self-contained, with the runtime helpers pasted in as source, or as
// an export bundle for the cloud grid.

#include "abstract_syntax_tree/code_gen.hpp"
#include "abstract_syntax_tree/node/base.hpp"
#include "abstract_syntax_tree/node/program.hpp"
#include "code_gen_framework/python/constants.hpp"
#include "code_gen_framework/python/handlers.hpp"
#include "code_gen_framework/python/playwright/export_mixin.hpp"
#include "code_gen_framework/python/playwright/quoting.hpp"
#include "code_gen_framework/python/playwright/version.hpp"

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace code_gen_framework::python::playwright {

// A runtime helper template that could not be read; the message names it.
class TemplateFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Each field has a default, so GenerateOptions{} is a valid request: no export, no vision API,
// helpers inlined. With designated initialisers the fields must be named in this order, for
// example {.export_mode = true, .inline_helpers = false}; a new field in the middle also shifts
// purely positional initialisers.
struct GenerateOptions {
  bool export_mode = false;
  // Profiles that the export set-up connects; nullopt means only "default".
  std::optional<std::vector<std::string>> profile_ids{};
  bool use_vision_api = false;
  // Lists of maps of which "name" and "value" are read.
  std::optional<ast::ValueList> test_level_variables{};
  std::optional<ast::ValueList> test_params{};
  std::optional<ast::ValueList> global_variables{};
  // False imports the execute helpers from the side module instead.
  bool inline_helpers = true;
  // As with the lists above, nullopt and an empty list are different values here, so test for
  // presence before reading the elements.
  std::optional<ast::ValueList> uploaded_files{};
  // Plain strings rather than optionals: an id that was never set is empty and cannot be told
  // apart from one that was set to empty text.
  std::string build_id{}, test_name{}, tc_id{}, vantor_url{}, code_export_id{}, commit_id{}, test_id{}, org_id{},
      username{}, accesskey{}, session_id{};
};

// The virtual handlers are the points where a subclass can change the emitted Python. The
// non-virtual ones, such as _generate_find_element and _generate_hover, keep this class's
// behaviour even when a subclass declares a method of the same name, because calls made from this
// class do not reach it.
class PlaywrightPythonGenerator : public ExportGeneratorMixin,
                                  public abstract_syntax_tree::CodeGenerator,
                                  public CodeGeneratorProtocol {
 public:
  PlaywrightPythonGenerator();
  // A declared destructor stops the compiler from adding move operations by itself, which is why
  // both are declared explicitly below. Copying is unavailable, since the strategies are held in
  // unique_ptr.
  ~PlaywrightPythonGenerator() override;
  PlaywrightPythonGenerator(PlaywrightPythonGenerator&&) noexcept;
  PlaywrightPythonGenerator& operator=(PlaywrightPythonGenerator&&) noexcept;

  // The entry point of the base interface, which has no room for options. A subclass that declares
  // its own generate hides both overloads for callers that hold the subclass, unless it brings
  // them back with a using declaration.
  std::string generate(const ast::ProgramNode& ast) override;
  // Not virtual: a subclass shapes the result through the virtual _generate_ methods, not by
  // replacing this one.
  std::string generate(const ast::ProgramNode& ast, const GenerateOptions& options);

  // Where the runtime helper templates are read from; the generator's own
  // folder unless set.
  void set_template_dir(std::string dir) { template_dir_ = std::move(dir); }
  // Returns a reference to the member, so a held result changes with the next set_template_dir and
  // must not outlive the generator. Copy it if it has to be kept.
  const std::string& template_dir() const { return template_dir_; }

  // CodeGeneratorProtocol
  std::optional<std::string> call_handler(std::string_view name, const ast::Node& node) override;
  // Null until a registry has been set. The class holds a plain pointer and never deletes through
  // it in its members' own destructors, so the registry must live at least as long as its use
  // here.
  const StatementHandlerRegistry* statement_registry() const override { return _statement_registry; }
  // The view points at a string literal and so stays valid for the whole program. A subclass
  // reports this same name unless it overrides the method.
  std::string_view generator_name() const override { return "PlaywrightPythonGenerator"; }

  // Per-run state.
  int variable_counter = 0;
  int last_frame = PAGE_CONTEXT;
  // Handlers have no access to GenerateOptions, so run-wide switches such as this one and
  // _use_vision_api have to be held on the object where they can be read.
  bool _export = false;
  bool _use_vision_api = false;
  std::optional<std::string> _pellan_version{};
  // Null outside a run that has set it, so read the strategy through _pellan_strategy, which also
  // covers the null case, instead of dereferencing this pointer.
  std::unique_ptr<PellanVersion> _pellan{};
  const StatementHandlerRegistry* _statement_registry = nullptr;
  RuntimeIds _runtime_ids{};
  // Python refuses a global declaration that follows an assignment of the
  // name in the same function, so only the first store of a run declares it.
  bool _result_declared = false;

  // The same object can render several trees, so per-run fields must not leak from one into the
  // next. If _result_declared stayed true, for instance, the next script would get no global line,
  // and its first store would bind a local __result__ instead of the module's.
  void _reset_state();
  // The run's strategy, or a fresh one for `_pellan_version` when none is set.
  const PellanVersion& _pellan_strategy();
  virtual RenderContext _ctx() const;
  // Default arguments of virtual functions are chosen by the static type of the caller. An
  // override that gives profile_id another default would therefore see DEFAULT_PROFILE_ID when
  // called from this class, so overrides should repeat the same default. The same holds for
  // _get_element_context and the two switch methods for frames and shadow roots.
  virtual std::string _page_expr(std::string_view profile_id = DEFAULT_PROFILE_ID) const;
  int _get_new_variable_counter();
  virtual std::string _get_element_context(std::string_view profile_id = DEFAULT_PROFILE_ID) const;

  // Imports.
  std::vector<std::string> _generate_imports(const std::vector<ast::ImportNode>& imports);
  // The export head: the shared lines and the version's own.
  std::vector<std::string> _generate_export_imports();

  // Block walk.
  virtual std::vector<std::string> _generate_block(const ast::BlockNode& block);
  std::string _generate_statement(const ast::StatementNode& statement);
  static bool _is_step_description(std::string_view desc);
  // Const, so asking the question leaves the run state as it was. The flag and the text are
  // separate: the type allows true with nullopt, so check the second element before reading it.
  std::pair<bool, std::optional<std::string>> _statement_needs_nav_settle(const ast::StatementNode& statement) const;
  // Takes a bare statement list instead of a BlockNode and hands its lines back through `lines`,
  // so the caller keeps what it has already collected there.
  void _append_block_lines(std::vector<std::string>& lines, const std::vector<ast::StatementNode>& statements);

  // Waits and control flow.
  virtual std::string _generate_wait(const ast::Node& node);
  virtual std::string _generate_wait_until(const ast::Node& node);
  virtual std::string _generate_conditional(const ast::Node& node);
  virtual std::string _generate_while(const ast::Node& node);
  virtual std::string _generate_try_except(const ast::Node& node);

  // Checks.
  virtual std::string _generate_assertion(const ast::Node& node);
  // Fixed to this class, unlike the virtual _generate_assertion; a subclass that wants other
  // assertion code overrides that method.
  std::string _generate_assertion_v3(const ast::Node& node);
  virtual std::string _generate_mathmatic(const ast::Node& node);
  virtual std::string _generate_branch_condition(const ast::Node& node);

  // Element location.
  std::string _generate_find_element(const ast::Node& node);
  // Takes the concrete node type, while handlers reached by name take the base Node, so the caller
  // must have narrowed the node before this call.
  std::string _generate_find_element_v4_impl(const ast::FindElementNode& find_element);
  std::string _generate_find_element_v3(const ast::Node& node);
  std::string _selector_to_locator(const ast::Selector& sel, std::string_view context) const;
  // The text as it stands between the double quotes of a Python literal.
  static std::string _escape_selector(std::string_view value);

  // Frames and shadow roots.
  std::string _generate_frame_switch(const ast::Node& node);
  // Returns nothing: the result goes into the caller's `statements`, whose order is the order of
  // the lines in the script.
  virtual void _generate_iframe_switch(std::vector<std::string>& statements, const abstract_syntax_tree::ui_types::Selector& selector_obj,
                               std::string_view profile_id = DEFAULT_PROFILE_ID);
  virtual void _generate_shadow_switch(std::vector<std::string>& statements, const abstract_syntax_tree::ui_types::Selector& selector_obj,
                               std::string_view profile_id = DEFAULT_PROFILE_ID);
  // Static, so the outcome cannot depend on the current frame or any other per-run field of a
  // generator.
  static std::string _frame_selector_with_engine(const abstract_syntax_tree::ui_types::Selector& selector_obj);

  // Queries.
  virtual std::string _generate_vision_query(const ast::Node& node);
  std::string _generate_vision_query_v3(const ast::Node& node);
  virtual std::string _generate_textual_query(const ast::Node& node);
  static std::string _py_str(const ast::Value& value);

  // Steps outside the page.
  virtual std::string _generate_api(const ast::Node& node);
  virtual std::string _generate_db_query(const ast::Node& node);
  virtual std::string _generate_javascript(const ast::Node& node);
  static std::string _safe_script_expr(const ast::Node& script);
  virtual std::string _generate_pellan_cli(const ast::Node& node);
  virtual std::string _generate_visaro_screenshot(const ast::Node& node);

  // Coordinate actions.
  virtual std::string _generate_click_at_coordinate(const ast::Node& node);
  virtual std::string _generate_hover_at_coordinate(const ast::Node& node);
  virtual std::string _generate_clear_at_coordinate(const ast::Node& node);
  virtual std::string _generate_drag_drop_at_coordinate(const ast::Node& node);
  virtual std::string _generate_element_drag(const ast::Node& node);
  virtual std::string _generate_scroll_at_coordinate(const ast::Node& node);
  // Works on the name of a variable in the generated script, not on coordinates known here, so the
  // script must have assigned that variable before the emitted text runs.
  // _emit_visual_context_after_locator takes its locator in the same way.
  std::string _emit_visual_context_from_coords(std::string_view coords_var) const;

  // Page reads, navigation and tabs.
  virtual std::string _generate_get_url(const ast::Node& node);
  virtual std::string _generate_get_title(const ast::Node& node);
  virtual std::string _generate_get_window_count(const ast::Node& node);
  virtual std::string _generate_wait_for_load(const ast::Node& node);
  virtual std::string _generate_new_tab(const ast::Node& node);
  virtual std::string _generate_switch_tab(const ast::Node& node);
  virtual std::string _generate_close_tab(const ast::Node& node);
  virtual std::string _generate_refresh(const ast::Node& node);
  virtual std::string _generate_go_back(const ast::Node& node);
  virtual std::string _generate_go_forward(const ast::Node& node);
  std::string _generate_js_dialog(const ast::Node& node);
  virtual std::string _generate_page_attribute(const ast::Node& node);
  // Driver attributes share the page attribute code. The call is virtual, so a subclass that
  // overrides only _generate_page_attribute changes both kinds of node.
  virtual std::string _generate_driver_attribute(const ast::Node& node) { return _generate_page_attribute(node); }

  // Variables.
  std::string _generate_variable(const ast::Node& node);
  virtual std::string _generate_test_level_variable(const ast::Node& node);
  virtual std::string _generate_resolve_variable(const ast::Node& node);

  // Cookies, local storage and the clipboard.
  std::string _storage_value_code(const ast::Value& value);
  std::string _cookie_dict_code(const ast::ValueMap& cookie, std::string_view page_expr);
  virtual std::string _generate_set_cookies(const ast::Node& node);
  virtual std::string _generate_delete_cookies(const ast::Node& node);
  virtual std::string _generate_clear_cookies(const ast::Node& node);
  virtual std::string _generate_set_local_storage(const ast::Node& node);
  virtual std::string _generate_delete_local_storage(const ast::Node& node);
  virtual std::string _generate_clear_local_storage(const ast::Node& node);
  virtual std::string _generate_get_cookies(const ast::Node& node);
  std::string _generate_set_clipboard(const ast::Node& node);
  std::string _generate_paste_clipboard(const ast::Node& node);
  std::string _generate_clear_clipboard(const ast::Node& node);
  std::string _generate_devtools_clipboard_query(const ast::Node& node);

  // Network and DevTools queries.
  virtual std::string _generate_network_query(const ast::Node& node);
  virtual std::string _generate_network_assertion(const ast::Node& node);
  static std::string _generate_query(std::string_view code, std::string_view helper);
  std::string _generate_devtools_network_query(const ast::Node& node);
  virtual std::string _generate_api_calls_query(const ast::Node& node);
  std::string _generate_devtools_console_query(const ast::Node& node);
  std::string _generate_devtools_cookies_query(const ast::Node& node);
  std::string _generate_devtools_storage_query(const ast::Node& node);
  std::string _generate_devtools_performance_query(const ast::Node& node);

  // Calls.
  virtual std::string _generate_function_call(const ast::Node& node);
  std::string _generate_chained_call(const ast::Node& node);
  virtual std::string _generate_click(const ast::Node& node);
  std::string _generate_hover(const ast::Node& node);
  std::string _generate_drag_drop(const ast::Node& node);
  virtual std::string _generate_fill(const ast::Node& node);
  std::string _generate_select(const ast::Node& node);
  std::string _generate_select_v3(const ast::Node& node);
  virtual std::string _generate_press_key(const ast::Node& node);
  virtual std::string _generate_scroll_into_view(const ast::Node& node);
  virtual std::string _generate_scroll(const ast::Node& node);
  virtual std::string _generate_set_input_files(const ast::Node& node);
  std::string _emit_visual_context_after_locator(std::string_view locator_var) const;

  // Values.
  virtual std::string _generate_expression(const ast::Value& expr);
  // Wraps the node in a Value so that nodes and plain values pass through the same virtual method;
  // an override of _generate_expression thus covers both.
  std::string _generate_expression_node(const ast::Node& node) { return _generate_expression(ast::Value(node)); }
  std::string _generate_reserved_keyword(const ast::ReservedKeywordNode& keyword) const;

  // Runtime helpers.
  std::string _read_helper_file(std::string_view filename) const;
  // This and the one-line readers below differ only in the file name, which must match a file in
  // the template folder; renaming a template means changing its name here too. Nothing is cached
  // in them, so each call asks _read_helper_file again and a changed template_dir_ takes effect
  // from the next call.
  std::string _generate_ruvo_server_config() const { return _read_helper_file("ruvo_server_config.py"); }
  std::string _generate_logger() const;
  // The template is driver.py, although the method name speaks of a page.
  std::string _get_page_function() const { return _read_helper_file("driver.py"); }
  std::string _generate_vision_query_function() const { return _read_helper_file("vision_query.py"); }
  std::string _generate_textual_query_function() const { return _read_helper_file("textual_query.py"); }
  std::string _generate_resolve_variable_function() const { return _read_helper_file("resolve_variable.py"); }
  std::string _generate_vision_coordinates_function() const { return _read_helper_file("vision_coordinates.py"); }
  std::string _generate_vision_wait_function() const { return _read_helper_file("vision_wait.py"); }
  std::string _generate_verify_assertion_function() const { return _read_helper_file("verify_assertion.py"); }
  std::string _generate_evaluate_branch_function() const { return _read_helper_file("evaluate_branch.py"); }
  std::string _generate_execute_js_function() const { return _read_helper_file("execute_js.py"); }
  std::string _generate_execute_api_function() const { return _read_helper_file("execute_api.py"); }
  std::string _generate_execute_db_function() const { return _read_helper_file("execute_db.py"); }
  std::string _generate_pellan_cli_function() const { return _read_helper_file("pellan_cli.py"); }
  std::string _generate_check_until_condition_function() const {
    return _read_helper_file("check_until_condition.py");
  }
  std::string _generate_vision_action_function() const { return _read_helper_file("vision_action.py"); }
  std::string _generate_switch_tab_function() const { return _read_helper_file("switch_tab.py"); }

  // The three parameters have the same type, so swapped arguments still compile: keep the order
  // test level, parameters, globals. Leaving one out passes nullopt, not an empty list.
  std::vector<std::string> _generate_variable_dicts(const std::optional<ast::ValueList>& test_level_variables = {},
                                                    const std::optional<ast::ValueList>& test_params = {},
                                                    const std::optional<ast::ValueList>& global_variables = {}) const;
  std::string get_helper_file_content() const;
  // std::map iterates in key order, so walking the result visits the entries in the same order on
  // every run.
  std::map<std::string, std::string> get_proxy_file_contents() const;

 private:
  // The lines that store `code` in the module global __result__.
  std::vector<std::string> result_store(const std::string& code);
  std::string description_expr(const ast::Value& description, std::string_view fallback);
  // The positional and keyword argument texts of a call.
  std::pair<std::string, std::string> call_arguments(const ast::FunctionCallNode& call);
  std::string render_value_node(const ast::Node& node);
  // The named handler's text; MissingHandlerError when the generator has none.
  std::string call_required(std::string_view name, const ast::Node& node);

  // Read when a helper is loaded, so set it before generating; text already returned by a reader
  // is a copy and does not change.
  std::string template_dir_;
  // Owns the strategy made when the run has none. _pellan_strategy returns a reference, so the
  // object needs an owner that outlives the call.
  std::unique_ptr<PellanVersion> fallback_strategy_;
};

}  // namespace code_gen_framework::python::playwright
