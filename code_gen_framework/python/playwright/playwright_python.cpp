/*
 * Renders a test program as the text of a Python Playwright script. A run first resets its state
 * and picks a version strategy, then writes imports, runtime helpers and the body of run_test.
 * Statements go through a handler registry, and nested values come back through the expression
 * emitters or a table that maps operation names to methods. The variable counter and the current
 * frame are shared by the emitters, so statements must be rendered in program order. The export
 * flag decides whether a step reports through a hook or through log, visual-context and result
 * lines.
 */
#include "code_gen_framework/python/playwright/playwright_python.hpp"
#include "code_gen_framework/python/playwright/scroll_generator.hpp"

#include "base/pytext.hpp"
#include "base/regex.hpp"
#include "code_gen_framework/python/logger.hpp"
#include "code_gen_framework/python/playwright/click_drag.hpp"
#include "code_gen_framework/python/playwright/constants.hpp"
#include "code_gen_framework/python/playwright/quoting.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#ifndef RUVO_CODEGEN_TEMPLATE_DIR
// Used when the build defines no template directory: the helper templates are then looked up
// relative to the working directory of the process.
#define RUVO_CODEGEN_TEMPLATE_DIR "."
#endif

namespace code_gen_framework::python::playwright {

namespace {

using version_detail::join_lines;

using ast::Node;
using ast::Value;

// Cuts a text at its line feeds and puts the prefix before each piece. "a\nb" with a four-space
// prefix gives two indented lines. An empty text still gives one line holding just the prefix,
// which is why callers test for blank lines and not for an empty list.
void split_lines_into(std::vector<std::string>& out, std::string_view text, std::string_view prefix = {}) {
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    // The last piece has no line feed behind it and runs to the end of the text. A trailing line
    // feed therefore yields one more, empty piece.
    const std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    std::string line(prefix);
    line += piece;
    out.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

std::string int_text(std::int64_t v) { return std::to_string(v); }

// A node's profile, the default standing in for an empty one where the
// settle wait needs a page.
std::string node_profile(const Node& node) {
  // The lambda is instantiated for every node kind that visit can reach, so each of those kinds
  // must have a profile_id member; a new kind without one would not compile.
  return node.visit([](const auto& n) -> std::string { return n.profile_id; });
}

// Goes through the dictionary form so that nested nodes, lists and flags come out as one Python
// display that can be pasted into a call.
std::string repr_value(const Value& value) { return base::pytext::repr(ast::to_dict(value)); }

// None becomes an empty text here instead of the word None, because the result is quoted
// afterwards as a description.
std::string optional_text(const Value& value) {
  if (const std::string* t = value.as_text()) return *t;
  if (value.is_none()) return {};
  return ast::to_text(value);
}

// "name" or "name as local": the entries an import node may list.
std::string checked_import_entry(std::string_view entry) {
  // Splits at the first " as ". "os.path as p" gives the name "os.path", which may be dotted, and
  // the local "p", which may not: Python binds an import alias to a single name.
  const std::size_t as = entry.find(" as ");
  if (as == std::string_view::npos) return checked_name(entry, "import name");
  const std::string_view name = entry.substr(0, as);
  const std::string_view local = entry.substr(as + 4);
  if (!is_dotted_identifier(name) || local.find('.') != std::string_view::npos || !is_dotted_identifier(local)) {
    // The message quotes the whole entry, since either half may be the one that failed.
    throw UnsafeNameError("import name is not a dotted Python name: " + py_literal(entry));
  }
  return std::string(entry);
}

}  // namespace

// Decides whether an emitted call gets an await. Callers ask for the recorded and the mapped
// spelling, so the list may hold either.
bool is_async_method(std::string_view method) {
  return std::find(ASYNC_METHODS.begin(), ASYNC_METHODS.end(), method) != ASYNC_METHODS.end();
}

PlaywrightPythonGenerator::PlaywrightPythonGenerator() : template_dir_(RUVO_CODEGEN_TEMPLATE_DIR) {}
PlaywrightPythonGenerator::~PlaywrightPythonGenerator() = default;
PlaywrightPythonGenerator::PlaywrightPythonGenerator(PlaywrightPythonGenerator&&) noexcept = default;
PlaywrightPythonGenerator& PlaywrightPythonGenerator::operator=(PlaywrightPythonGenerator&&) noexcept = default;

// ---------------------------------------------------------------------------
// Frame.

void PlaywrightPythonGenerator::_reset_state() {
  // Runs at the start of generate, before the options are stored, because it also clears the
  // vision flag and the strategy. Restarting the counter makes repeated runs on one generator
  // number their variables alike. The fallback strategy is left in place.
  variable_counter = 0;
  // No frame is entered at the start, so the first element lookups go to the page.
  last_frame = PAGE_CONTEXT;
  _use_vision_api = false;
  _pellan.reset();
  _result_declared = false;
}

// Stores a step's result in the module-level __result__. The first call in a run yields the global
// line and the assignment, later calls the assignment alone.
std::vector<std::string> PlaywrightPythonGenerator::result_store(const std::string& code) {
  std::vector<std::string> lines;
  // Python rejects a global statement that follows an assignment to the same name in one function,
  // so the declaration must come once, ahead of the first store. It covers the whole function,
  // even when it is written inside a nested block.
  if (!_result_declared) lines.emplace_back("global __result__");
  _result_declared = true;
  lines.push_back("__result__ = " + code);
  return lines;
}

const PellanVersion& PlaywrightPythonGenerator::_pellan_strategy() {
  // During a run this is the strategy that generate picked; what follows serves emitters called
  // without one.
  if (_pellan) return *_pellan;
  // Emitters hold the strategy while nested emits ask for it again, so the
  // fallback is only replaced when the version it stands for has changed.
  const std::string_view wanted = _pellan_version && *_pellan_version == "v3" ? "v3" : "v4";
  // An unset version and any version other than "v3" lead to "v4". The object is kept while its
  // version still fits, so a reference handed out earlier stays valid.
  if (!fallback_strategy_ || fallback_strategy_->version() != wanted) fallback_strategy_ = for_version(wanted);
  return *fallback_strategy_;
}

// A snapshot by value: changing the flags afterwards does not reach a context that was already
// handed to a strategy.
RenderContext PlaywrightPythonGenerator::_ctx() const {
  RenderContext ctx;
  // A base generator that is not exporting reports "binding", even though it emits its own helper
  // calls.
  ctx.mode = _export ? "export" : "binding";
  ctx.page_expr = "get_page";
  ctx.use_vision_api = _use_vision_api;
  return ctx;
}

std::string PlaywrightPythonGenerator::_page_expr(std::string_view profile_id) const {
  return version_detail::profile_page(profile_id);
}

// Increments before returning, so the first number after a reset is 1. The frame switches share
// this counter but use its value before raising it, so their first name is frame_0.
int PlaywrightPythonGenerator::_get_new_variable_counter() { return ++variable_counter; }

std::string PlaywrightPythonGenerator::_get_element_context(std::string_view profile_id) const {
  // Inside a frame the lookup starts at that frame's variable and the profile is ignored; the page
  // expression is needed only outside frames. PAGE_CONTEXT must therefore differ from every frame
  // number that can be handed out.
  if (last_frame == PAGE_CONTEXT) return _page_expr(profile_id);
  return "frame_" + std::to_string(last_frame);
}

std::string PlaywrightPythonGenerator::generate(const ast::ProgramNode& ast) { return generate(ast, GenerateOptions{}); }

// Builds the script as a list of lines and joins it at the end. Setup, main and teardown are
// rendered once each in that order with no reset between them, so a frame entered in setup is
// still current when main begins.
std::string PlaywrightPythonGenerator::generate(const ast::ProgramNode& ast, const GenerateOptions& options) {
  const std::vector<std::string> profile_ids =
      options.profile_ids ? *options.profile_ids : std::vector<std::string>{std::string(DEFAULT_PROFILE_ID)};
  // Must precede the assignments below, since it would wipe the vision flag and the strategy they
  // set.
  _reset_state();
  _export = options.export_mode;
  _use_vision_api = options.use_vision_api;
  _pellan_version = ast.pellan_version;
  // The strategy has to exist before the imports are rendered, because it is asked there which
  // modules are blocked.
  _pellan = for_version(*_pellan_version);
  // Points into the strategy created on the line before, so the two must be replaced together; the
  // old pointer does not outlive the old strategy.
  _statement_registry = &_pellan->statement_registry();
  // Collected here so that the strategy's configuration block can receive them as one value.
  _runtime_ids = RuntimeIds{options.build_id,   options.test_name,      options.tc_id,     options.vantor_url,
                            options.code_export_id, options.commit_id, options.test_id, options.org_id,
                            options.username,   options.accesskey,      options.session_id};

  std::vector<std::string> items;
  for (std::string& line : _generate_imports(ast.imports)) items.push_back(std::move(line));
  // A script without inlined helpers takes these three names from a module called helpers, so that
  // module must sit beside it when the script runs.
  if (!options.inline_helpers) items.emplace_back("from helpers import executeAPI, executeJS, executeDB");
  items.emplace_back();
  // The prefix is put before each line, which lets the same helper serve module level and the body
  // of run_test.
  auto append = [&items](std::vector<std::string> lines, std::string_view prefix = {}) {
    for (std::string& line : lines) items.push_back(std::string(prefix) + line);
  };
  if (_export) {
    append(_generate_export_imports());
    items.emplace_back();
    append(_generate_env_configuration());
    items.emplace_back();
    // An empty block is skipped together with its blank line. The context already carries the
    // export mode, since the flags were set above.
    const std::string configure = _pellan->configure_block(_ctx(), _runtime_ids);
    if (!configure.empty()) {
      items.push_back(configure);
      items.emplace_back();
    }
    // These dictionaries are module-level names of the exported script; run_test writes into
    // user_variables later, so they must be defined ahead of its first step.
    append(_generate_variable_dicts(options.test_level_variables, options.test_params, options.global_variables));
    append(_generate_parameter_override());
  }
  items.emplace_back();

  // Each helper text goes in as one entry, however many lines it has, followed by a blank line.
  auto helper = [&items](std::string text) {
    items.push_back(std::move(text));
    items.emplace_back();
  };
  helper(_generate_ruvo_server_config());
  helper(_generate_logger());
  helper(_get_page_function());
  helper(_generate_vision_query_function());
  helper(_generate_textual_query_function());
  helper(_generate_resolve_variable_function());
  helper(_generate_vision_wait_function());
  helper(_generate_check_until_condition_function());
  helper(_generate_vision_action_function());
  helper(_generate_switch_tab_function());
  helper(std::string(CLICK_DRAG_HELPER));
  // Written only with the vision API on, the same flag under which the coordinate actions emit
  // getVisionCoordinates. The two conditions must stay in step, or the script would call an
  // undefined function.
  if (_use_vision_api) helper(_generate_vision_coordinates_function());
  helper(_generate_verify_assertion_function());
  helper(_generate_evaluate_branch_function());
  helper(_generate_pellan_cli_function());
  // The alternative to the import from helpers above: exactly one of the two supplies executeJS,
  // executeAPI and executeDB.
  if (options.inline_helpers) {
    helper(_generate_execute_js_function());
    helper(_generate_execute_api_function());
    helper(_generate_execute_db_function());
    helper(_read_helper_file("network_query.py"));
    helper(_read_helper_file("network_assertion.py"));
  }
  // A missing list and an empty one are treated alike, and the same flag later decides whether
  // run_test calls the download function.
  const bool has_files = options.uploaded_files && !options.uploaded_files->empty();
  if (_export) {
    // Exported steps await corvexHook, so this template joins the helpers on export alone.
    helper(_read_helper_file("corvex_hook.py"));
    if (has_files) append(_generate_file_download_function(options.uploaded_files));
  }

  items.emplace_back("async def run_test():");
  items.emplace_back("    # Setup");
  // Indents by one level for the function body. Nested blocks arrive with their own indentation
  // already in place, so adding four spaces to each line keeps their structure.
  auto body = [&items](const std::vector<std::string>& lines) {
    for (const std::string& line : lines) items.push_back("    " + line);
  };
  body(_generate_block(ast.setup));
  if (_export) {
    if (has_files) {
      items.emplace_back();
      items.emplace_back("    # Download uploaded test files to ~/Downloads/");
      // The download runs before the main block, so that upload steps there find their files in
      // the directory.
      items.emplace_back("    download_uploaded_files()");
    }
    items.emplace_back();
    append(_generate_export_setup(profile_ids), "    ");
    items.emplace_back();
  }

  const RenderContext ctx = _ctx();
  // Sits ahead of the main block so that dialog handling is in place before a step can open a
  // dialog. A strategy may return nothing or an empty text, and both leave no trace.
  if (auto preamble = _pellan->dialog_preamble(ctx, ast, _page_expr()); preamble && !preamble->empty()) {
    items.push_back("    " + *preamble);
    items.emplace_back();
  }
  body(_generate_block(ast.main));
  items.emplace_back();
  body(_generate_block(ast.teardown));
  if (_export) append(_generate_export_teardown());
  return join_lines(items);
}

// ---------------------------------------------------------------------------
// Imports.

std::vector<std::string> PlaywrightPythonGenerator::_generate_imports(const std::vector<ast::ImportNode>& imports) {
  // The fixed imports come first, then the program's own in recorded order; repeated entries are
  // not merged.
  std::vector<std::string> lines(DEFAULT_IMPORTS.begin(), DEFAULT_IMPORTS.end());
  const std::set<std::string>& blocked = _pellan_strategy().blocked_import_modules(_ctx());
  for (const ast::ImportNode& node : imports) {
    // A blocked module is dropped without an error, and before its name is checked.
    if (blocked.count(node.module)) continue;
    const std::string module = checked_name(node.module, "import module");
    // A list of names takes precedence: when a node carries both names and an alias, the alias is
    // ignored.
    if (!node.imports.empty()) {
      std::string line = "from " + module + " import ";
      for (std::size_t i = 0; i < node.imports.size(); ++i) {
        if (i) line += ", ";
        line += checked_import_entry(node.imports[i]);
      }
      lines.push_back(std::move(line));
    } else if (node.alias && !node.alias->empty()) {
      // The general name check accepts dots, as module names need, but "import x as a.b" is no
      // Python. Checking an empty name is used here to raise the usual error, which relies on
      // checked_name refusing an empty name.
      if (node.alias->find('.') != std::string::npos) checked_name("", "import alias");
      lines.push_back("import " + module + " as " + checked_name(*node.alias, "import alias"));
    } else {
      lines.push_back("import " + module);
    }
  }
  return lines;
}

// The fixed lines come first and the strategy may add its own; they follow the ordinary imports in
// the script.
std::vector<std::string> PlaywrightPythonGenerator::_generate_export_imports() {
  std::vector<std::string> lines(EXPORT_IMPORTS.begin(), EXPORT_IMPORTS.end());
  for (std::string& line : _pellan_strategy().export_module_imports(_ctx())) lines.push_back(std::move(line));
  return lines;
}

// ---------------------------------------------------------------------------
// Block walk.

bool PlaywrightPythonGenerator::_is_step_description(std::string_view desc) {
  // A single word without quotes is taken for something other than a readable step. "Click the
  // button" is reported in the script, "login" is not.
  return desc.find('"') != std::string_view::npos || desc.find(' ') != std::string_view::npos;
}

// Tells the block walk whether a step reads or scrolls the page and should first wait for it to
// load. The second value is the profile to wait on and is set only when the first is true.
std::pair<bool, std::optional<std::string>> PlaywrightPythonGenerator::_statement_needs_nav_settle(
    const ast::StatementNode& statement) const {
  const Node* node = &statement.expression;
  // A query stored in a variable acts on the page like a bare one, so the wrapper is looked
  // through before the kind is tested.
  if (const auto* wrapper = node->get_if<ast::TestLevelVariableNode>()) node = &wrapper->value;
  if (!node->has_value()) return {false, std::nullopt};
  if (node->is<ast::JavaScriptNode>() || node->is<ast::TextualQueryNode>() || node->is<ast::ScrollNode>() ||
      node->is<ast::ScrollAtCoordinateNode>()) {
    std::string profile = node_profile(*node);
    // The wait needs a concrete profile, so an empty one is replaced here rather than passed on.
    if (profile.empty()) profile = std::string(DEFAULT_PROFILE_ID);
    return {true, std::move(profile)};
  }
  return {false, std::nullopt};
}

std::string PlaywrightPythonGenerator::_generate_statement(const ast::StatementNode& statement) {
  // Within a run the strategy's own registry is used. Before the first run there is none, and the
  // package-wide registry stands in.
  const StatementHandlerRegistry& registry =
      _statement_registry ? *_statement_registry : code_gen_framework::python::statement_registry();
  return registry.handle(statement.expression, *this);
}

// Renders a block for callers that do their own indenting. Unlike _append_block_lines it also
// writes descriptions and settle waits, and an empty block gives an empty list rather than a pass.
std::vector<std::string> PlaywrightPythonGenerator::_generate_block(const ast::BlockNode& block) {
  std::vector<std::string> lines;
  for (const ast::StatementNode& statement : block.statements) {
    if (statement.description) {
      const std::string& desc = *statement.description;
      // The blank line is written for a description of either sort, even one too short to be
      // reported below, but not at the top of a block.
      if (!lines.empty()) lines.emplace_back();
      if (_is_step_description(desc)) {
        lines.push_back("# " + comment_text(desc));
        const std::string literal = py_quoted(desc, '\'');
        // An export reports the step through the hook, which needs the page; other scripts just
        // log the text. The quoted literal is shared by the two.
        if (_export) {
          lines.push_back("await corvexHook(" + _page_expr() + ", " + literal + ")");
        } else {
          lines.push_back("log.info(" + literal + ")");
        }
      }
    }
    // Placed after the step's log line and before its code, so the log shows which step is
    // waiting. Playwright returns at once if the state was already reached, and otherwise raises
    // after 5000 milliseconds.
    if (auto [settle, profile] = _statement_needs_nav_settle(statement); settle) {
      lines.emplace_back("log.info('Waiting for page to settle...')");
      lines.push_back("await " + _page_expr(*profile) + ".wait_for_load_state('domcontentloaded', timeout=5000)");
    }
    // A statement may render to several lines. Splitting them here is what allows callers to
    // indent line by line.
    split_lines_into(lines, _generate_statement(statement));
  }
  return lines;
}

// Writes the indented body of a Python block straight into the caller's list and makes sure there
// is one. Descriptions and settle waits are left out here.
void PlaywrightPythonGenerator::_append_block_lines(std::vector<std::string>& lines,
                                                    const std::vector<ast::StatementNode>& statements) {
  // Remembers where this body begins, so that the blank test and the removal below do not touch
  // the header or earlier bodies.
  const std::size_t start = lines.size();
  for (const ast::StatementNode& statement : statements) split_lines_into(lines, _generate_statement(statement), "    ");
  // With no statements the range is empty and all_of is true, so an empty block and one that
  // renders only blank lines take the same path.
  const bool blank = std::all_of(lines.begin() + static_cast<std::ptrdiff_t>(start), lines.end(),
                                 [](const std::string& l) { return base::pytext::strip(l).empty(); });
  if (blank) {
    // The blank lines are removed first, so that the body consists of the pass alone.
    lines.resize(start);
    lines.emplace_back("    pass");
  }
}

// ---------------------------------------------------------------------------
// Waits and control flow.

std::string PlaywrightPythonGenerator::_generate_wait(const Node& node) {
  const auto& wait = node.as<ast::WaitNode>();
  // A wait without a duration renders to an empty text. As the only statement of a block it is
  // then caught by the blank test in _append_block_lines.
  if (!wait.timeout_ms) return {};
  return "await " + _page_expr(wait.profile_id) + ".wait_for_timeout(" + int_text(*wait.timeout_ms) + ")";
}

// Waits for a described state and falls back to a fixed pause of 5000 milliseconds when that wait
// raises, so a state that is not reached does not by itself stop the script.
std::string PlaywrightPythonGenerator::_generate_wait_until(const Node& node) {
  const auto& wait = node.as<ast::WaitUntilNode>();
  std::string desc_expr;
  const Node* query_node = wait.query.as_node();
  // An expression or a variable reference is evaluated when the script runs; everything else is
  // frozen into a quoted literal.
  if (query_node && (query_node->is<ast::ExpressionNode>() || query_node->is<ast::VariableReferenceNode>())) {
    desc_expr = _generate_expression(wait.query);
  } else if (const std::string* text = wait.query.as_text()) {
    desc_expr = py_quoted(*text, '"');
  } else {
    desc_expr = py_quoted(ast::to_text(wait.query), '"');
  }
  const std::string page = _page_expr(wait.profile_id);
  return join_lines({
      "try:",
      "    await visionWait(" + page + ", " + desc_expr + ", " + int_text(wait.timeout) + ")",
      "except Exception:",
      "    await " + page + ".wait_for_timeout(5000)",
  });
}

// Flattens a chain of nested conditionals into if/elif/else by stepping through the false blocks.
// Each branch goes through _append_block_lines, so an empty branch gets its pass.
std::string PlaywrightPythonGenerator::_generate_conditional(const Node& node) {
  const auto* current = &node.as<ast::ConditionalNode>();
  std::vector<std::string> lines{"if " + _generate_expression_node(current->condition) + ":"};
  _append_block_lines(lines, current->true_block.statements);
  while (current->false_block && !current->false_block->statements.empty()) {
    const auto& statements = current->false_block->statements;
    // Only a lone nested conditional may become an elif. If other statements stand beside it, the
    // whole false block has to go under else.
    const ast::ConditionalNode* nested =
        statements.size() == 1 ? statements.front().expression.get_if<ast::ConditionalNode>() : nullptr;
    if (nested) {
      lines.push_back("elif " + _generate_expression_node(nested->condition) + ":");
      _append_block_lines(lines, nested->true_block.statements);
      // Continues from the nested node, whose false block supplies the next elif or the closing
      // else. An absent or empty one ends the loop.
      current = nested;
    } else {
      lines.emplace_back("else:");
      _append_block_lines(lines, statements);
      break;
    }
  }
  return join_lines(lines);
}

// Writes a bounded repeat-until loop: run the body, let the page settle, then ask whether the
// condition holds. With max_iterations 3 the body runs at most three times, and with 0 it is
// skipped altogether.
std::string PlaywrightPythonGenerator::_generate_while(const Node& node) {
  const auto& loop = node.as<ast::WhileNode>();
  std::string raw;
  if (const auto* expr = loop.condition.get_if<ast::ExpressionNode>()) {
    // The condition is handed to the checker as text, not run as Python, so its plain wording is
    // taken and quoted further down.
    raw = expr->value.as_text() ? *expr->value.as_text() : ast::to_text(expr->value);
  } else {
    raw = ast::to_text(loop.condition);
  }
  const std::string page = _page_expr(loop.profile_id);
  std::vector<std::string> lines{
      "_condition_met = False",
      "_until_retries = 0",
      "while _until_retries < " + int_text(loop.max_iterations) + ":",
  };
  // No pass is needed for an empty body, because the settle wait below always gives the loop at
  // least one statement.
  for (const ast::StatementNode& statement : loop.body.statements) {
    split_lines_into(lines, _generate_statement(statement), "    ");
  }
  lines.push_back("    await " + page + ".wait_for_timeout(" + int_text(loop.settle_ms) + ")");
  lines.push_back("    if await checkUntilCondition(" + page + ", " + py_quoted(raw, '"') + "):");
  lines.emplace_back("        _condition_met = True");
  lines.emplace_back("        break");
  // Reached only when the check failed, since a met condition has left the loop by break. This
  // line is what makes the loop end after max_iterations rounds.
  lines.emplace_back("    _until_retries += 1");
  return join_lines(lines);
}

// Assembles the clauses in the order Python demands: try, the handlers as recorded, then finally.
// Each body gets a pass if it would be blank.
std::string PlaywrightPythonGenerator::_generate_try_except(const Node& node) {
  const auto& block = node.as<ast::TryExceptNode>();
  std::vector<std::string> lines{"try:"};
  // A body that renders nothing would leave a header without a body.
  auto body = [this, &lines](const std::vector<ast::StatementNode>& statements) {
    _append_block_lines(lines, statements);
  };
  body(block.try_block.statements);
  for (const ast::ExceptBlock& handler : block.except_blocks) {
    std::string header = "except " + checked_name(handler.exception_type, "exception type");
    if (handler.variable_name && !handler.variable_name->empty()) {
      // "except E as a.b" is no Python, so a dotted name is turned into an error by checking an
      // empty one, as for import aliases.
      if (handler.variable_name->find('.') != std::string::npos) checked_name("", "exception variable");
      header += " as " + checked_name(*handler.variable_name, "exception variable");
    }
    lines.push_back(header + ":");
    body(handler.block.statements);
  }
  if (block.finally_block) {
    lines.emplace_back("finally:");
    body(block.finally_block->statements);
  }
  // Tests both clauses, because either a handler or a finally is enough to make the try valid.
  if (block.except_blocks.empty() && !block.finally_block) {
    // A try without any handler is no Python; an empty finally changes nothing.
    lines.emplace_back("finally:");
    lines.emplace_back("    pass");
  }
  return join_lines(lines);
}

// ---------------------------------------------------------------------------
// Checks.

std::string PlaywrightPythonGenerator::_generate_assertion(const Node& node) {
  const auto& a = node.as<ast::AssertionNode>();
  const std::string call = "await verifyAssertion(" + _page_expr(a.profile_id) + ", " +
                           py_quoted(a.description.value_or(""), '"') + ", " + repr_value(a.assertion_tree) + ")";
  // A requested result goes to __result__, which may take two lines because of the global
  // declaration. Otherwise the call stands as a bare statement.
  if (a.return_result) return join_lines(result_store(call));
  return call;
}

// Differs from the other assertion form in how the outcome is used: the call returns a mapping
// whose status is tested by an assert in the script itself.
std::string PlaywrightPythonGenerator::_generate_assertion_v3(const Node& node) {
  const auto& a = node.as<ast::AssertionNode>();
  const std::string call = "await ondrel.verify_assertion(" + _page_expr(a.profile_id) + ", " +
                           py_quoted(a.description.value_or(""), '\'') +
                           ", assertion_tree=" + repr_value(a.assertion_tree) + ")";
  // With a requested result the outcome is kept in a variable and no assert is written, so a
  // failed check does not stop the script at this line.
  if (a.return_result) return "_assertion_result = " + call;
  return "assert (" + call + ")['status'] == 'passed'";
}

std::string PlaywrightPythonGenerator::_generate_mathmatic(const Node& node) {
  return "Mathmatic.from_json(" + repr_value(node.as<ast::MathmaticNode>().mathmatic_tree) + ").evaluate(None, None)";
}

std::string PlaywrightPythonGenerator::_generate_branch_condition(const Node& node) {
  const auto& b = node.as<ast::BranchConditionNode>();
  return "await evaluateBranch(sub_checks=" + repr_value(b.sub_checks) +
         ", composite_operator=" + py_quoted(b.composite_operator, '"') + ")";
}

// ---------------------------------------------------------------------------
// Element location.

std::string PlaywrightPythonGenerator::_escape_selector(std::string_view value) {
  // Quotes the value and takes off the two outer quotes again, leaving a body that is escaped for
  // a double-quoted literal. Callers must put it between double quotes: a"b becomes a\"b.
  std::string q = py_quoted(value, '"');
  return q.substr(1, q.size() - 2);
}

std::string PlaywrightPythonGenerator::_generate_find_element(const Node& node) {
  // A version 3 program may locate by description alone; other versions need at least one
  // selector.
  if (_pellan_version && *_pellan_version == "v3") return _generate_find_element_v3(node);
  return _generate_find_element_v4_impl(node.as<ast::FindElementNode>());
}

// One selector gives a plain locator expression, several give an awaited ranking call. Callers
// that extend the text must allow for both, as _generate_chained_call does by adding parentheses.
std::string PlaywrightPythonGenerator::_generate_find_element_v4_impl(const ast::FindElementNode& find) {
  const std::string context = _get_element_context(find.profile_id);
  // The context is read before this test, but nothing has been emitted yet, so the exception
  // leaves no half-written step.
  if (!find.selector || find.selector->empty()) throw std::invalid_argument("No selectors provided");
  const auto& selectors = *find.selector;
  if (selectors.size() == 1) return _selector_to_locator(selectors.front(), context);
  std::string args;
  for (std::size_t i = 0; i < selectors.size(); ++i) {
    if (i) args += ", ";
    args += _selector_to_locator(selectors[i], context);
  }
  return "await ondrel.resolve_ranked_locator(" + context + ", [" + args + "])";
}

// Adds the description to the lookup. With no selector it is the whole lookup, with one selector
// it is not used, and with several it goes along with the ranked candidates.
std::string PlaywrightPythonGenerator::_generate_find_element_v3(const Node& node) {
  const auto& find = node.as<ast::FindElementNode>();
  const std::string description = py_quoted(optional_text(find.description), '\'');
  if (!find.selector || find.selector->empty()) {
    // Built on the page even when a frame is current; the frame context applies to selectors.
    return "ondrel.locator(" + _page_expr(find.profile_id) + ", description=" + description + ")";
  }
  const auto& selectors = *find.selector;
  if (selectors.size() == 1) return _generate_find_element_v4_impl(find);
  const std::string context = _get_element_context(find.profile_id);
  std::string args;
  for (std::size_t i = 0; i < selectors.size(); ++i) {
    if (i) args += ", ";
    args += _selector_to_locator(selectors[i], context);
  }
  // The ranking call receives the page, while the candidates in its list are built on the current
  // frame or page context.
  return "await ondrel.resolve_ranked_locator(" + _page_expr(find.profile_id) + ", [" + args +
         "], description=" + description + ")";
}

// Translates one recorded selector into a Playwright locator call. A recognised kind whose text
// does not fit its pattern is not an error: it drops through to the plain locator at the end.
std::string PlaywrightPythonGenerator::_selector_to_locator(const ast::Selector& sel, std::string_view context_view) const {
  // The patterns are compiled once and shared by all calls. The closing $ makes trailing text
  // spoil the match, so a longer selector is not cut down to its first part.
  static const base::Regex kRoleName(R"(role=(\w+)\[name=['\"](.+?)['\"]\]$)");
  static const base::Regex kRole(R"(role=(\w+)$)");
  static const base::Regex kLabel(R"(label=['\"](.+?)['\"]$)");
  static const base::Regex kPlaceholder(R"(placeholder=['\"](.+?)['\"]$)");
  static const base::Regex kTestId(R"(\[data-testid=['\"](.+?)['\"]\]$)");
  const std::string context(context_view);
  // Only a kind given as text has a meaning of its own; a member of the
  // selector enumeration always takes the plain form.
  std::string kind;
  bool enum_kind = false;
  if (const std::string* text_kind = std::get_if<std::string>(&sel.type)) {
    kind = *text_kind;
  } else {
    // Marks an enumeration member, so that its empty kind is not mistaken for an absent one in the
    // prefix test below.
    enum_kind = true;
  }
  const std::string& text = sel.value;
  // Text without a kind is classified by its prefix, so "label='Email'" is handled as a label even
  // though no kind was recorded.
  if (!enum_kind && kind.empty()) {
    if (text.starts_with("role=")) kind = "role";
    else if (text.starts_with("label=")) kind = "label";
    else if (text.starts_with("placeholder=")) kind = "placeholder";
    else if (text.starts_with("[data-testid=")) kind = "test_id";
  }
  // Puts back the double quotes that _escape_selector leaves to its caller.
  auto quoted = [](std::string_view v) { return "\"" + _escape_selector(v) + "\""; };
  if (kind == "role") {
    // The form with a name is tried first. role=button[name="Save"] gives get_by_role("button",
    // name="Save"), while a bare role=button reaches the second pattern.
    if (auto m = kRoleName.match(text)) {
      return context + ".get_by_role(" + quoted(m->group(1)) + ", name=" + quoted(m->group(2)) + ")";
    }
    if (auto m = kRole.match(text)) return context + ".get_by_role(" + quoted(m->group(1)) + ")";
  } else if (kind == "label") {
    if (auto m = kLabel.match(text)) return context + ".get_by_label(" + quoted(m->group(1)) + ")";
  } else if (kind == "placeholder") {
    if (auto m = kPlaceholder.match(text)) return context + ".get_by_placeholder(" + quoted(m->group(1)) + ")";
  } else if (kind == "test_id") {
    if (auto m = kTestId.match(text)) return context + ".get_by_test_id(" + quoted(m->group(1)) + ")";
  }
  // The general form, taken by enumeration kinds, unknown kinds and texts that matched no pattern.
  // The xpath= prefix states the engine outright, so Playwright need not infer it from the text.
  return context + ".locator(\"" + (sel.isXPath ? "xpath=" : "") + _escape_selector(text) + "\")";
}

// ---------------------------------------------------------------------------
// Frames and shadow roots.

std::string PlaywrightPythonGenerator::_frame_selector_with_engine(const abstract_syntax_tree::ui_types::Selector& selector_obj) {
  // Returns an escaped body without quotes, which both switch emitters place between double quotes
  // of their own.
  const std::string safe = _escape_selector(selector_obj.selector);
  return selector_obj.isXPath ? "xpath=" + safe : safe;
}

void PlaywrightPythonGenerator::_generate_iframe_switch(std::vector<std::string>& statements,
                                                        const abstract_syntax_tree::ui_types::Selector& selector_obj,
                                                        std::string_view profile_id) {
  // The number is taken before the counter is raised, so the frame variable and last_frame agree
  // on it. From the page the first hop gives frame_0, and a second hop gives frame_1 built on
  // frame_0.
  const int n = variable_counter;
  const std::string scope = last_frame == PAGE_CONTEXT ? _page_expr(profile_id) : "frame_" + std::to_string(last_frame);
  statements.push_back("frame_" + std::to_string(n) + " = " + scope + ".frame_locator(\"" +
                       _frame_selector_with_engine(selector_obj) + "\")");
  // Set after the scope has been read: assigning it earlier would make the new variable refer to
  // itself.
  last_frame = n;
  ++variable_counter;
}

void PlaywrightPythonGenerator::_generate_shadow_switch(std::vector<std::string>& statements,
                                                        const abstract_syntax_tree::ui_types::Selector& selector_obj,
                                                        std::string_view profile_id) {
  // Numbered and chained like an iframe hop, so mixed paths through frames and shadow roots work
  // in any order.
  const int n = variable_counter;
  const std::string scope = last_frame == PAGE_CONTEXT ? _page_expr(profile_id) : "frame_" + std::to_string(last_frame);
  // A shadow hop stays a locator instead of a frame locator: it finds the host element and then
  // narrows to its direct children through :scope.
  statements.push_back("frame_" + std::to_string(n) + " = " + scope + ".locator(\"" +
                       _frame_selector_with_engine(selector_obj) + "\").locator(\"css=:scope > *\")");
  last_frame = n;
  ++variable_counter;
}

std::string PlaywrightPythonGenerator::_generate_frame_switch(const Node& node) {
  const auto& sw = node.as<ast::FrameSwitchNode>();
  std::vector<std::string> lines;
  // A recorded path is absolute, so each switch starts again from the page. Without this reset a
  // second switch would be nested inside the first one's frame.
  last_frame = PAGE_CONTEXT;
  if (sw.switch_using_default_content) lines.emplace_back("# Reset to main page context");
  // Without a path the switch just returns to the page. The change is in the generator's state, so
  // the emitted text may be the comment alone or nothing at all.
  if (const auto* path = sw.frame_info_list.as_frame_path()) {
    for (const auto& hop : path->frameInfo) {
      // A hop names the element that opens it; without one there is no way in.
      if (!hop.selectors || hop.selectors->empty()) throw std::invalid_argument("frame hop without a selector");
      // The first selector of a hop is the one used; further candidates are not ranked here.
      const auto& selector = hop.selectors->front();
      // A hop of another type emits nothing and leaves the current scope unchanged.
      if (hop.type == abstract_syntax_tree::ui_types::FrameType::IFRAME) {
        _generate_iframe_switch(lines, selector, sw.profile_id);
      } else if (hop.type == abstract_syntax_tree::ui_types::FrameType::SHADOW) {
        _generate_shadow_switch(lines, selector, sw.profile_id);
      }
    }
  }
  return join_lines(lines);
}

// ---------------------------------------------------------------------------
// Queries.

std::string PlaywrightPythonGenerator::_py_str(const Value& value) {
  // None turns into an empty string literal, so a helper receives text where no value was
  // recorded. Other values that are not text are written as their Python display.
  if (value.is_none()) return "''";
  if (const std::string* t = value.as_text()) return py_literal(*t);
  return repr_value(value);
}

// Description and return type go through _generate_expression, which hands plain text on unquoted.
// They must therefore be recorded as Python source, unlike the expected value, which is quoted
// here.
std::string PlaywrightPythonGenerator::_generate_vision_query(const Node& node) {
  if (_pellan_version && *_pellan_version == "v3") return _generate_vision_query_v3(node);
  const auto& q = node.as<ast::VisionQueryNode>();
  std::string call = "await visionQuery(" + _page_expr(q.profile_id) + ", " + _generate_expression(q.description) +
                     ", " + _generate_expression(q.return_type);
  // The keyword is written only when a value was recorded, so the helper can tell a missing
  // expectation from an empty one.
  if (q.expected_value) call += ", expected_value=" + _py_str(*q.expected_value);
  return call + ")";
}

std::string PlaywrightPythonGenerator::_generate_textual_query(const Node& node) {
  // Uses the same argument rules as the vision query, with the textual helper and no version 3
  // branch.
  const auto& q = node.as<ast::TextualQueryNode>();
  std::string call = "await textualQuery(" + _page_expr(q.profile_id) + ", " + _generate_expression(q.description) +
                     ", " + _generate_expression(q.return_type);
  if (q.expected_value) call += ", expected_value=" + _py_str(*q.expected_value);
  return call + ")";
}

std::string PlaywrightPythonGenerator::_generate_vision_query_v3(const Node& node) {
  const auto& q = node.as<ast::VisionQueryNode>();
  // Text is quoted here, in contrast to the other query form, and None is written as Python's
  // None. Only the remaining values are rendered as code.
  auto code = [this](const Value& v) -> std::string {
    if (v.is_none()) return "None";
    if (const std::string* t = v.as_text()) return py_literal(*t);
    return _generate_expression(v);
  };
  return "await ondrel.vision_query(" + _page_expr(q.profile_id) + ", " + code(q.description) + ", " +
         code(q.return_type) + ")";
}

// ---------------------------------------------------------------------------
// Steps outside the page.

std::string PlaywrightPythonGenerator::_generate_api(const Node& node) {
  const auto& api = node.as<ast::ApiNode>();
  std::vector<std::string> before;
  if (_export) before.push_back("await corvexHook(" + _page_expr() + ", 'Execute API')");
  // A field that awaits resolveVariable is moved to a variable of its own ahead of the call. A url
  // of that sort gives the line "_api_url = ..." and the argument url=_api_url; a field without
  // such an await stays inline.
  auto field = [&](const Node& f, std::string_view param) -> std::optional<std::string> {
    if (!f.has_value()) return std::nullopt;
    std::string rendered = _generate_expression_node(f);
    if (rendered.find("await resolveVariable(") == std::string::npos) return rendered;
    const std::string var = "_api_" + std::string(param);
    before.push_back(var + " = " + rendered);
    return var;
  };
  // The method is rendered in place even when it holds an await, and falls back to GET when none
  // was recorded.
  const std::string method = api.method.has_value() ? _generate_expression_node(api.method) : "\"GET\"";
  std::optional<std::string> url = field(api.url, "url");
  // Covers a missing field as well as one that renders to nothing, since "url=" without a value
  // would be a syntax error.
  if (!url || url->empty()) url = "\"\"";
  std::vector<std::string> args{"method=" + method, "url=" + *url};
  const std::pair<const Node*, const char*> optional_fields[] = {{&api.headers, "headers"}, {&api.body, "body"},
                                                                 {&api.params, "params"}, {&api.authorization, "authorization"},
                                                                 {&api.timeout, "timeout"}};
  for (const auto& [f, name] : optional_fields) {
    // A missing field is left out of the call, whereas a present field that renders to nothing is
    // passed as None.
    if (auto v = field(*f, name)) args.push_back(std::string(name) + "=" + (v->empty() ? "None" : *v));
  }
  args.push_back("verify=" + std::string(base::pytext::bool_repr(api.verify)));
  before.push_back("await executeAPI(" + join_lines(args, ", ") + ")");
  return join_lines(before);
}

std::string PlaywrightPythonGenerator::_generate_db_query(const Node& node) {
  const auto& db = node.as<ast::DbQueryNode>();
  // The query is rendered without a presence test, so a node without one fails in the expression
  // emitter.
  std::vector<std::string> args{"query=" + _generate_expression_node(db.query)};
  const std::pair<const Node*, const char*> fields[] = {{&db.db_id, "db_id"},           {&db.db_name, "db_name"},
                                                        {&db.timeout, "timeout"},       {&db.tunnel_id, "tunnel_id"},
                                                        {&db.auth_header, "auth_header"}, {&db.vantor_url, "vantor_url"}};
  for (const auto& [f, name] : fields) {
    if (!f->has_value()) continue;
    std::string v = _generate_expression_node(*f);
    // Unlike an API field, a value that renders to nothing is dropped together with its keyword.
    if (!v.empty()) args.push_back(std::string(name) + "=" + v);
  }
  return "await executeDB(" + join_lines(args, ", ") + ")";
}

// Produces a Python expression for the script text. Recorded scripts come either as a JSON-style
// quoted text or as an expression already fit for Python, and only the first needs quoting again.
std::string PlaywrightPythonGenerator::_safe_script_expr(const Node& script) {
  if (!script.has_value()) return "\"\"";
  const Value* raw = nullptr;
  if (const auto* e = script.get_if<ast::ExpressionNode>()) raw = &e->value;
  // A script node that is not an expression has no value to look into and is written in its text
  // form.
  if (!raw) return ast::to_text(script);
  if (const std::string* t = raw->as_text()) {
    // The outer quotes are removed and the rest is quoted anew as a Python literal; escape
    // sequences inside are not decoded first. The length test excludes a text that is just one
    // quote character.
    if (t->size() >= 2 && t->front() == '"' && t->back() == '"') return py_literal(std::string_view(*t).substr(1, t->size() - 2));
    return *t;
  }
  return ast::to_text(*raw);
}

std::string PlaywrightPythonGenerator::_generate_javascript(const Node& node) {
  const auto& js = node.as<ast::JavaScriptNode>();
  // The script variables are passed along so that the helper has them at hand when it runs the
  // script.
  return "await executeJS(" + _page_expr(js.profile_id) + ", " + _safe_script_expr(js.script) + ", user_variables)";
}

std::string PlaywrightPythonGenerator::_generate_pellan_cli(const Node& node) {
  return "await executePellanCli(" + py_literal(node.as<ast::PellanCliNode>().objective) + ")";
}

std::string PlaywrightPythonGenerator::_generate_visaro_screenshot(const Node& node) {
  const auto& shot = node.as<ast::VisaroScreenshotNode>();
  const std::string name = shot.name.has_value() ? _generate_expression_node(shot.name) : "\"\"";
  // The strategy writes the call; this method contributes the name expression, an empty literal
  // when the node has none.
  return _pellan_strategy().visaro_snapshot(_ctx(), shot, name);
}

// ---------------------------------------------------------------------------
// Coordinate actions.

std::string PlaywrightPythonGenerator::description_expr(const Value& description, std::string_view fallback) {
  if (const Node* n = description.as_node(); n && (n->is<ast::ExpressionNode>() || n->is<ast::VariableReferenceNode>())) {
    return _generate_expression(description);
  }
  const std::string* t = description.as_text();
  return py_quoted(t && !t->empty() ? std::string_view(*t) : fallback, '"');
}

std::string PlaywrightPythonGenerator::_emit_visual_context_from_coords(std::string_view coords_var) const {
  // An export has no visual context, so the result is empty. A caller that puts it in a list gets
  // a blank line there, which is harmless between statements at one level.
  if (_export) return {};
  const std::string v(coords_var);
  // The box is read with get, so coordinates without one pass None instead of raising a KeyError.
  return "set_visual_context(" + v + "['x'], " + v + "['y'], bbox=" + v + ".get('bbox'))";
}

namespace {

// Shared by the click, hover and clear actions. The node type must offer profile_id, x and y, and
// the mouse method is given by name.
template <class N>
std::vector<std::string> pointer_action(PlaywrightPythonGenerator& g, const N& node, std::string_view mouse_call,
                                        const std::string& desc) {
  const std::string page = g._page_expr(node.profile_id);
  const std::string x = std::to_string(node.x), y = std::to_string(node.y);
  if (g._use_vision_api) {
    // With the vision API the recorded point is only an input to the lookup, and the mouse uses
    // the coordinates that come back. The visual context is set before the action, while the page
    // still shows the target.
    return {"coords = await getVisionCoordinates(" + page + ", " + desc + ", \"click\", " + x + ", " + y + ")",
            g._emit_visual_context_from_coords("coords"),
            "await " + page + ".mouse." + std::string(mouse_call) + "(coords['x'], coords['y'])"};
  }
  std::vector<std::string> lines{"await " + page + ".mouse." + std::string(mouse_call) + "(" + x + ", " + y + ")"};
  // Without the vision API the recorded point is used directly, and its context line follows the
  // action.
  if (!g._export) lines.push_back("set_visual_context(" + x + ", " + y + ")");
  return lines;
}

}  // namespace

std::string PlaywrightPythonGenerator::_generate_click_at_coordinate(const Node& node) {
  const auto& n = node.as<ast::ClickAtCoordinateNode>();
  return join_lines(pointer_action(*this, n, "click", description_expr(n.description, "Click at target element")));
}

std::string PlaywrightPythonGenerator::_generate_hover_at_coordinate(const Node& node) {
  const auto& n = node.as<ast::HoverAtCoordinateNode>();
  // Hovering is a mouse move. The vision lookup is the same one a click uses, so its action word
  // stays "click".
  return join_lines(pointer_action(*this, n, "move", description_expr(n.description, "Hover at target element")));
}

std::string PlaywrightPythonGenerator::_generate_clear_at_coordinate(const Node& node) {
  const auto& n = node.as<ast::ClearAtCoordinateNode>();
  // The click puts the focus into the field, which the two key presses below depend on.
  std::vector<std::string> lines = pointer_action(*this, n, "click", description_expr(n.description, "Clear at target element"));
  const std::string page = _page_expr(n.profile_id);
  // Playwright resolves ControlOrMeta to Control or to Meta according to the platform, so
  // select-all works on macOS too.
  lines.push_back("await " + page + ".keyboard.press('ControlOrMeta+A')");
  lines.push_back("await " + page + ".keyboard.press('Delete')");
  // An export with the vision API leaves an empty context line in the list, and it is removed
  // here.
  std::erase_if(lines, [](const std::string& l) { return l.empty(); });
  return join_lines(lines);
}

// Drags between two recorded points. The vision form looks both points up again, the plain form
// passes the numbers straight to clickDrag.
std::string PlaywrightPythonGenerator::_generate_drag_drop_at_coordinate(const Node& node) {
  const auto& n = node.as<ast::DragDropAtCoordinateNode>();
  const std::string page = _page_expr(n.profile_id);
  const std::string sx = std::to_string(n.start_x), sy = std::to_string(n.start_y);
  const std::string ex = std::to_string(n.end_x), ey = std::to_string(n.end_y);
  if (_use_vision_api) {
    // The source falls back to the general description of the step and then to a fixed text.
    const std::string src = n.source_description && !n.source_description->empty()
                                ? py_quoted(*n.source_description, '"')
                                : description_expr(n.description, "Drag element to target");
    // Without a target text the source text is used again, and the two lookups then differ only in
    // the recorded coordinates they are given.
    const std::string tgt =
        n.target_description && !n.target_description->empty() ? py_quoted(*n.target_description, '"') : src;
    return join_lines({"start_coords = await getVisionCoordinates(" + page + ", " + src + ", \"click\", " + sx + ", " + sy + ")",
                 "end_coords = await getVisionCoordinates(" + page + ", " + tgt + ", \"click\", " + ex + ", " + ey + ")",
                 _emit_visual_context_from_coords("end_coords"),
                 "await clickDrag(" + page + ", start_coords['x'], start_coords['y'], end_coords['x'], end_coords['y'])"});
  }
  std::string code = "await clickDrag(" + page + ", " + sx + ", " + sy + ", " + ex + ", " + ey + ")";
  // The context marks the end point, which is where the dragged element ends up.
  if (!_export) code += "\nset_visual_context(" + ex + ", " + ey + ")";
  return code;
}

std::string PlaywrightPythonGenerator::_generate_element_drag(const Node& node) {
  const auto& n = node.as<ast::ElementDragNode>();
  const std::string var = checked_name(n.element_variable, "element variable");
  const std::string dx = std::to_string(n.dx), dy = std::to_string(n.dy);
  // These are pieces of Python, evaluated when the script runs, not numbers computed here. The
  // element's box may have moved since the recording, so its centre is taken afresh.
  const std::string cx = "box['x'] + box['width']/2", cy = "box['y'] + box['height']/2";
  // With a box at x 100 and width 40 the drag starts at 120, and a dx of 30 ends it at 150. A
  // negative dx gives "+ -30", which is still valid Python.
  std::vector<std::string> lines{
      "box = await " + var + ".bounding_box(timeout=500)",
      "await clickDrag(" + _page_expr(n.profile_id) + ", " + cx + ", " + cy + ", " + cx + " + " + dx + ", " + cy + " + " + dy + ")"};
  if (!_export) lines.push_back("if box: set_visual_context(" + cx + " + " + dx + ", " + cy + " + " + dy + ", bbox=box)");
  return join_lines(lines);
}

std::string PlaywrightPythonGenerator::_generate_scroll_at_coordinate(const Node& node) {
  const auto& n = node.as<ast::ScrollAtCoordinateNode>();
  const std::string page = _page_expr(n.profile_id);
  const std::string x = std::to_string(n.x), y = std::to_string(n.y);
  // The pointer moves first because a wheel event goes to whatever lies under it; without the move
  // another area could scroll.
  std::vector<std::string> lines{"await " + page + ".mouse.move(" + x + ", " + y + ")",
                                 "await " + page + ".mouse.wheel(" + std::to_string(n.delta_x) + ", " +
                                     std::to_string(n.delta_y) + ")"};
  if (!_export) lines.push_back("set_visual_context(" + x + ", " + y + ")");
  return join_lines(lines);
}

// ---------------------------------------------------------------------------
// Page reads, navigation and tabs.

namespace {

// The label and name of a console line inside the f-string that prints it:
// escapes as in a double-quoted literal, braces doubled so that no text turns
// into a replacement field.
std::string fstring_body(std::string_view text) {
  std::string q = py_quoted(text, '"');
  std::string out;
  // The bounds skip the opening and closing quote of the literal, since the caller already stands
  // inside an f-string.
  for (std::size_t i = 1; i + 1 < q.size(); ++i) {
    if (q[i] == '{' || q[i] == '}') out += q[i];
    out += q[i];
  }
  return out;
}

}  // namespace

std::string PlaywrightPythonGenerator::_generate_get_url(const Node& node) {
  const auto& n = node.as<ast::GetUrlNode>();
  // The address is a property in Playwright and takes no await, in contrast to the title below,
  // which is a coroutine.
  return assigned(n.output_variable, _page_expr(n.profile_id) + ".url");
}

std::string PlaywrightPythonGenerator::_generate_get_title(const Node& node) {
  const auto& n = node.as<ast::GetTitleNode>();
  return assigned(n.output_variable, "await " + _page_expr(n.profile_id) + ".title()");
}

std::string PlaywrightPythonGenerator::_generate_get_window_count(const Node& node) {
  const auto& n = node.as<ast::GetWindowCountNode>();
  return assigned(n.output_variable, "len(" + _page_expr(n.profile_id) + ".context.pages)");
}

std::string PlaywrightPythonGenerator::_generate_wait_for_load(const Node& node) {
  const auto& n = node.as<ast::WaitForLoadNode>();
  // An empty state means "load", which is also Playwright's own default.
  return "await " + _page_expr(n.profile_id) + ".wait_for_load_state(" +
         py_quoted(n.state.empty() ? std::string_view("load") : std::string_view(n.state), '\'') + ")";
}

std::string PlaywrightPythonGenerator::_generate_new_tab(const Node& node) {
  const auto& n = node.as<ast::NewTabNode>();
  // The tab is opened in the context of the current page, so both share cookies and storage.
  std::vector<std::string> lines{"new_page = await " + _page_expr(n.profile_id) + ".context.new_page()"};
  if (!n.url.is_none()) {
    // An address taken from a variable is an expression too, read at run time.
    const bool rendered = n.url.node_if<ast::ExpressionNode>() || n.url.node_if<ast::VariableReferenceNode>();
    // A plain address is converted to text before it is quoted, so one that was not recorded as
    // text still gives a string argument.
    const std::string url = rendered ? _generate_expression(n.url) : py_quoted(base::pytext::str(ast::to_dict(n.url)), '"');
    lines.push_back("await new_page.goto(" + url + ")");
  }
  // Comes last, so the new tab becomes the current page after its navigation. With no address the
  // tab is made current while still blank.
  lines.emplace_back("set_page(new_page)");
  return join_lines(lines);
}

std::string PlaywrightPythonGenerator::_generate_switch_tab(const Node& node) {
  return _pellan_strategy().switch_tab(_ctx(), node.as<ast::SwitchTabNode>());
}

std::string PlaywrightPythonGenerator::_generate_close_tab(const Node& node) {
  return _pellan_strategy().close_tab(_ctx(), node.as<ast::CloseTabNode>());
}

std::string PlaywrightPythonGenerator::_generate_refresh(const Node& node) {
  return "await " + _page_expr(node.as<ast::RefreshNode>().profile_id) + ".reload()";
}

std::string PlaywrightPythonGenerator::_generate_go_back(const Node& node) {
  return "await " + _page_expr(node.as<ast::GoBackNode>().profile_id) + ".go_back()";
}

std::string PlaywrightPythonGenerator::_generate_go_forward(const Node& node) {
  return "await " + _page_expr(node.as<ast::GoForwardNode>().profile_id) + ".go_forward()";
}

std::string PlaywrightPythonGenerator::_generate_js_dialog(const Node& node) {
  const auto& n = node.as<ast::JsDialogNode>();
  return _pellan_strategy().js_dialog(_ctx(), n, _page_expr(n.profile_id));
}

std::string PlaywrightPythonGenerator::_generate_page_attribute(const Node& node) {
  const auto& n = node.as<ast::DriverAttributeNode>();
  const std::string* attribute = n.attribute.as_text();
  // The attribute is written as code behind a dot, so a value that is not text cannot be used.
  if (!attribute) throw std::invalid_argument("a page attribute must be a name: " + ast::to_text(n.attribute));
  const std::string_view* mapped = lookup(ATTRIBUTE_MAPPINGS, *attribute);
  // A row of the table may be a whole call such as a name with "()". An attribute outside the
  // table must pass the name check, so it comes out as a plain read.
  const std::string attr = mapped ? std::string(*mapped) : checked_name(*attribute, "page attribute");
  // The call marks come from the table alone, and such a row is awaited; a property is read
  // without await.
  if (attr.ends_with("()")) return "await " + _page_expr(n.profile_id) + "." + attr;
  return _page_expr(n.profile_id) + "." + attr;
}

// ---------------------------------------------------------------------------
// Variables.

std::string PlaywrightPythonGenerator::_generate_variable(const Node& node) {
  const auto& v = node.as<ast::VariableNode>();
  const std::string name = checked_name(v.name, "variable name");
  // Without a value the node is a use of the variable, so its bare name is the complete
  // expression.
  if (!v.value.has_value()) return name;
  // Passes the variable node itself, and _generate_expression then takes out the value. This
  // limits the values to the kinds that render_value_node accepts.
  return name + " = " + _generate_expression(Value(node));
}

std::string PlaywrightPythonGenerator::_generate_resolve_variable(const Node& node) {
  const auto& r = node.as<ast::ResolveVariableNode>();
  // Both parts are rendered as expressions, so a name recorded as text has to carry its own
  // quotes.
  return "await resolveVariable(" + _generate_expression(r.variable_name) + ", " + _generate_expression(r.default_value) + ")";
}

// Renders a step whose result is kept. An export stores it under the variable's name in
// user_variables, other scripts put it in __result__. Scripts and API calls are handled first
// because they return a mapping with an error entry that must be tested before the value is used.
std::string PlaywrightPythonGenerator::_generate_test_level_variable(const Node& node) {
  const auto& tv = node.as<ast::TestLevelVariableNode>();
  const Node& value = tv.value;
  const std::string key = "user_variables[" + py_quoted(tv.name, '"') + "]";
  // Prepared separately from the key, since the name also appears inside an f-string, where braces
  // need doubling.
  const std::string shown = fstring_body(tv.name);
  std::vector<std::string> lines;
  if (value.is<ast::JavaScriptNode>()) {
    if (_export) lines.push_back("await corvexHook(" + _page_expr() + ", 'Execute JavaScript')");
    lines.push_back("_js_result = " + _generate_javascript(value));
    // The failure is raised in the script, so a broken script stops the test and does not leave an
    // empty value behind.
    lines.emplace_back("if _js_result.get('error'):");
    lines.emplace_back(
        "    raise RuntimeError('JavaScript execution failed (line ' + str(_js_result.get('line')) + '): ' + "
        "_js_result['error'])");
    if (_export) {
      // A result without a value entry is stored as an empty string.
      lines.push_back(key + " = _js_result.get(\"value\", \"\")");
      lines.push_back("print(f\"JS Result (" + shown + "):\", _js_result.get(\"value\", \"\"))");
    } else {
      for (std::string& l : result_store("_js_result.get(\"value\", \"\")")) lines.push_back(std::move(l));
    }
    return join_lines(lines);
  }
  if (value.is<ast::ApiNode>()) {
    std::vector<std::string> api;
    split_lines_into(api, _generate_api(value));
    // The lines before the last one set up the hook and the moved fields. They must run first, as
    // the call on the last line refers to them.
    for (std::size_t i = 0; i + 1 < api.size(); ++i) lines.push_back(api[i]);
    // Relies on _generate_api putting the call on its last line; the assignment prefix would be
    // wrong in front of another one.
    lines.push_back("_api_result = " + api.back());
    lines.emplace_back("if _api_result.get('error'):");
    lines.emplace_back("    raise RuntimeError('API execution failed: ' + _api_result['error'])");
    if (_export) {
      lines.push_back(key + " = _api_result");
      lines.push_back("print(f\"API Response (" + shown + "):\", _api_result)");
    } else {
      for (std::string& l : result_store("_api_result")) lines.push_back(std::move(l));
    }
    return join_lines(lines);
  }
  std::string code;
  std::optional<std::string> label;
  // An absent value is treated as an expression so that kind() is not asked of an empty node; the
  // default branch then throws std::invalid_argument.
  switch (value.has_value() ? value.kind() : ast::NodeKind::ExpressionNode) {
    // The label names the step in the hook and in the printed result. Kinds that leave it unset,
    // such as the address or the title, are stored on export without either line.
    case ast::NodeKind::VisionQueryNode: code = _generate_vision_query(value); label = "Vision Query"; break;
    case ast::NodeKind::TextualQueryNode: code = _generate_textual_query(value); label = "Textual Query"; break;
    case ast::NodeKind::DbQueryNode: code = _generate_db_query(value); label = "DB Result"; break;
    // Goes through the operation table by name instead of calling the method directly, so a
    // missing operation surfaces as MissingHandlerError.
    case ast::NodeKind::NetworkQueryNode: code = call_required("_generate_network_query", value); label = "Network Query"; break;
    case ast::NodeKind::DevToolsNetworkQueryNode:
      code = call_required("_generate_devtools_network_query", value);
      label = "DevTools Network Query";
      break;
    case ast::NodeKind::ApiCallsQueryNode: code = call_required("_generate_api_calls_query", value); label = "API Calls Query"; break;
    case ast::NodeKind::DevToolsConsoleQueryNode:
      code = call_required("_generate_devtools_console_query", value);
      label = "DevTools Console Query";
      break;
    case ast::NodeKind::DevToolsCookiesQueryNode:
      code = call_required("_generate_devtools_cookies_query", value);
      label = "DevTools Cookies Query";
      break;
    case ast::NodeKind::DevToolsClipboardQueryNode: code = call_required("_generate_devtools_clipboard_query", value); break;
    case ast::NodeKind::DevToolsStorageQueryNode:
      code = call_required("_generate_devtools_storage_query", value);
      label = "DevTools Storage Query";
      break;
    case ast::NodeKind::DevToolsPerformanceQueryNode: code = call_required("_generate_devtools_performance_query", value); break;
    case ast::NodeKind::GetUrlNode: code = _page_expr(value.as<ast::GetUrlNode>().profile_id) + ".url"; break;
    case ast::NodeKind::GetTitleNode: code = "await " + _page_expr(value.as<ast::GetTitleNode>().profile_id) + ".title()"; break;
    case ast::NodeKind::GetWindowCountNode:
      code = "len(" + _page_expr(value.as<ast::GetWindowCountNode>().profile_id) + ".context.pages)";
      break;
    case ast::NodeKind::GetCookiesNode: code = call_required("_generate_get_cookies", value); break;
    default: code = _generate_expression(Value(value)); break;
  }
  if (_export) {
    // The hook comes before the query runs, and the print below reads the stored value back, so
    // the query is evaluated once.
    if (label) lines.push_back("await corvexHook(" + _page_expr() + ", " + py_quoted(*label, '\'') + ")");
    lines.push_back(key + " = " + code);
    if (label) lines.push_back("print(f\"" + *label + " (" + shown + "):\", " + key + ")");
  } else {
    for (std::string& l : result_store(code)) lines.push_back(std::move(l));
  }
  return join_lines(lines);
}

// ---------------------------------------------------------------------------
// Cookies, local storage and the clipboard.

namespace {
// Gives a double-quoted JSON string, whose usual escapes are valid in a Python literal too.
std::string json_text(std::string_view text) {
  std::string out;
  base::pytext::dumps_str_to(out, text);
  return out;
}
}  // namespace

// Turns a recorded value into a Python expression for cookies, storage and the clipboard.
// Variable-based values come first, then scalars, and text is what is left for the JSON form at
// the end.
std::string PlaywrightPythonGenerator::_storage_value_code(const Value& value) {
  // A value taken from a variable is read at run time, like any expression.
  if (value.node_if<ast::ExpressionNode>() || value.node_if<ast::VariableReferenceNode>()) return _generate_expression(value);
  // Flags need Python's True and False; the JSON form at the end would write true, which the
  // script could not resolve.
  if (const bool* b = value.as_bool()) return std::string(base::pytext::bool_repr(*b));
  if (value.is_int()) return ast::to_text(value);
  if (const double* d = value.as_float()) return base::pytext::float_repr(*d);
  // JSON would write none and the flags inside a list or mapping as null,
  // true and false, names that Python does not know: those are written as
  // Python displays. Texts keep their JSON form.
  if (value.is_none() || value.is_list() || value.is_map()) return ast::to_text(value);
  return base::pytext::dumps(ast::to_dict(value));
}

std::string PlaywrightPythonGenerator::_cookie_dict_code(const ast::ValueMap& cookie, std::string_view page_expr) {
  std::vector<std::string> entries;
  for (const auto& [key, value] : cookie) entries.push_back(json_text(key) + ": " + _storage_value_code(value));
  // Playwright wants a cookie to have either an address or a domain with a path. When none of the
  // three is recorded, the address of the current page is added: {"name": "a"} becomes {"name":
  // "a", "url": page.url} with the page expression filled in.
  if (!cookie.contains("url") && !cookie.contains("domain") && !cookie.contains("path")) {
    entries.push_back("\"url\": " + std::string(page_expr) + ".url");
  }
  return "{" + join_lines(entries, ", ") + "}";
}

std::string PlaywrightPythonGenerator::_generate_set_cookies(const Node& node) {
  const auto& n = node.as<ast::SetCookiesNode>();
  const std::string page = _page_expr(n.profile_id);
  std::vector<std::string> cookies;
  for (const Value& c : n.cookies) {
    const ast::ValueMap* map = c.as_map();
    // One malformed entry stops the whole step, so no partial cookie list is written.
    if (!map) throw std::invalid_argument("a cookie must be a mapping: " + ast::to_text(c));
    cookies.push_back(_cookie_dict_code(*map, page));
  }
  return "await " + page + ".context.add_cookies([" + join_lines(cookies, ", ") + "])";
}

std::string PlaywrightPythonGenerator::_generate_delete_cookies(const Node& node) {
  const auto& n = node.as<ast::DeleteCookiesNode>();
  const std::string page = _page_expr(n.profile_id);
  std::vector<std::string> lines;
  // One call per name; an empty list of names renders to an empty text.
  for (const std::string& name : n.names) lines.push_back("await " + page + ".context.clear_cookies(name=" + json_text(name) + ")");
  return join_lines(lines);
}

std::string PlaywrightPythonGenerator::_generate_clear_cookies(const Node& node) {
  return "await " + _page_expr(node.as<ast::ClearCookiesNode>().profile_id) + ".context.clear_cookies()";
}

std::string PlaywrightPythonGenerator::_generate_set_local_storage(const Node& node) {
  const auto& n = node.as<ast::SetLocalStorageNode>();
  const std::string page = _page_expr(n.profile_id);
  std::vector<std::string> lines;
  for (const auto& [key, value] : n.items) {
    // Key and value travel as arguments of evaluate and are not pasted into the JavaScript, so
    // quotes inside them cannot disturb the arrow function.
    lines.push_back("await " + page + ".evaluate(\"([k, v]) => localStorage.setItem(k, v)\", [" + json_text(key) + ", " +
                    _storage_value_code(value) + "])");
  }
  return join_lines(lines);
}

std::string PlaywrightPythonGenerator::_generate_delete_local_storage(const Node& node) {
  const auto& n = node.as<ast::DeleteLocalStorageNode>();
  const std::string page = _page_expr(n.profile_id);
  std::vector<std::string> lines;
  for (const std::string& key : n.keys) {
    // The key is handed over as an argument for the same reason as in the setter.
    lines.push_back("await " + page + ".evaluate(\"(k) => localStorage.removeItem(k)\", " + json_text(key) + ")");
  }
  return join_lines(lines);
}

std::string PlaywrightPythonGenerator::_generate_clear_local_storage(const Node& node) {
  return "await " + _page_expr(node.as<ast::ClearLocalStorageNode>().profile_id) +
         ".evaluate(\"() => localStorage.clear()\")";
}

std::string PlaywrightPythonGenerator::_generate_get_cookies(const Node& node) {
  // A generator without a version counts as v4 here, in line with the fallback strategy, and is
  // therefore refused.
  const std::string version = _pellan_version.value_or("v4");
  if (version != "v3") throw NotImplementedError("GetCookiesNode is V3-only (pellan_version=" + version + ")");
  const auto& n = node.as<ast::GetCookiesNode>();
  return "await ondrel.get_cookies(" + _page_expr(n.profile_id) + ".context, " + repr_value(n.attributes) + ", " +
         py_literal(n.field) + ")";
}

std::string PlaywrightPythonGenerator::_generate_set_clipboard(const Node& node) {
  const auto& n = node.as<ast::SetClipboardNode>();
  std::string code = "await clipboardWrite(" + _storage_value_code(n.text);
  // The rich form is optional, and an empty one is treated as absent.
  if (n.html && !n.html->empty()) code += ", html=" + json_text(*n.html);
  return code + ")";
}

std::string PlaywrightPythonGenerator::_generate_paste_clipboard(const Node&) { return "await clipboardPaste()"; }
std::string PlaywrightPythonGenerator::_generate_clear_clipboard(const Node&) { return "await clipboardClear()"; }

std::string PlaywrightPythonGenerator::_generate_devtools_clipboard_query(const Node& node) {
  return _generate_query(node.as<ast::DevToolsClipboardQueryNode>().code, "devtoolsClipboardQuery");
}

// ---------------------------------------------------------------------------
// Network and DevTools queries.

std::string PlaywrightPythonGenerator::_generate_query(std::string_view code, std::string_view helper) {
  // The recorded code is passed as one string literal for the helper to interpret; it does not
  // become part of the script's own Python.
  return "await " + std::string(helper) + "(" + py_literal(code) + ")";
}

std::string PlaywrightPythonGenerator::_generate_network_query(const Node& node) {
  const auto& n = node.as<ast::NetworkQueryNode>();
  std::string code = "await networkQuery(" + py_literal(n.method) + ", " + py_literal(n.url) + ", " + int_text(n.index);
  if (!n.network_log_id.empty()) code += ", network_log_id=" + py_literal(n.network_log_id);
  // The two polling values are written only when they differ from 2 and 10. The networkQuery
  // helper must keep these same defaults, or an omitted keyword would change its meaning.
  if (n.polling_interval != 2) code += ", polling_interval=" + int_text(n.polling_interval);
  if (n.max_polling_time != 10) code += ", max_polling_time=" + int_text(n.max_polling_time);
  return code + ")";
}

std::string PlaywrightPythonGenerator::_generate_network_assertion(const Node& node) {
  // The assertion is evaluated synchronously, so no await is written, and the script variables are
  // passed for it to read.
  return "evaluateNetworkAssertion(" + repr_value(node.as<ast::NetworkAssertionNode>().assertion_tree) + ", user_variables)";
}

std::string PlaywrightPythonGenerator::_generate_devtools_network_query(const Node& node) {
  // Like the sibling queries below, it hands the recorded code to _generate_query and differs only
  // in the name of the runtime helper.
  return _generate_query(node.as<ast::DevToolsNetworkQueryNode>().code, "devtoolsNetworkQuery");
}
std::string PlaywrightPythonGenerator::_generate_api_calls_query(const Node& node) {
  return _generate_query(node.as<ast::ApiCallsQueryNode>().code, "apiCallsQuery");
}
std::string PlaywrightPythonGenerator::_generate_devtools_console_query(const Node& node) {
  return _generate_query(node.as<ast::DevToolsConsoleQueryNode>().code, "devtoolsConsoleQuery");
}
std::string PlaywrightPythonGenerator::_generate_devtools_cookies_query(const Node& node) {
  return _generate_query(node.as<ast::DevToolsCookiesQueryNode>().code, "devtoolsCookiesQuery");
}
std::string PlaywrightPythonGenerator::_generate_devtools_storage_query(const Node& node) {
  return _generate_query(node.as<ast::DevToolsStorageQueryNode>().code, "devtoolsStorageQuery");
}
std::string PlaywrightPythonGenerator::_generate_devtools_performance_query(const Node& node) {
  return _generate_query(node.as<ast::DevToolsPerformanceQueryNode>().code, "devtoolsPerformanceQuery");
}

// ---------------------------------------------------------------------------
// Calls.

namespace {

std::string mapped_method(std::string_view method) {
  const std::string_view* row = lookup(METHOD_MAPPINGS, method);
  // A method without a row keeps its own name, so new Playwright methods work without a table
  // entry.
  return std::string(row ? *row : method);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not expanded again. The searched text must not be empty, or the loop would keep inserting.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

}  // namespace

std::string PlaywrightPythonGenerator::_emit_visual_context_after_locator(std::string_view locator_var) const {
  // Empty on export. Callers that join it with a line feed then start with a blank line, which
  // Python ignores.
  if (_export) return {};
  return "await capture_visual_context(" + std::string(locator_var) + ")";
}

// Returns just the tail of a call, starting with the dot, so it must be appended to a locator
// expression. The hover emitter, by contrast, writes a complete statement.
std::string PlaywrightPythonGenerator::_generate_click(const Node& node) {
  const auto& click = node.as<ast::ClickNode>();
  if (click.modifiers.empty()) return ".click()";
  std::string list;
  for (std::size_t i = 0; i < click.modifiers.size(); ++i) {
    if (i) list += ", ";
    list += py_literal(click.modifiers[i]);
  }
  return ".click(modifiers=[" + list + "])";
}

std::string PlaywrightPythonGenerator::_generate_hover(const Node& node) {
  const auto& hover = node.as<ast::HoverNode>();
  const std::string var = checked_name(hover.element_variable, "element variable");
  // The context is captured before the hover, while the element is still in its original state.
  return _emit_visual_context_after_locator(var) + "\nawait " + var + ".hover()";
}

// Renders positional and keyword arguments separately, because the strategy may rewrite the typed
// text in the first part before the two are joined.
std::pair<std::string, std::string> PlaywrightPythonGenerator::call_arguments(const ast::FunctionCallNode& call) {
  std::string args;
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    if (i) args += ", ";
    args += _generate_expression(call.args[i]);
  }
  std::string kwargs;
  bool first = true;
  for (const auto& [name, value] : call.kwargs) {
    if (!first) kwargs += ", ";
    first = false;
    kwargs += checked_name(name, "keyword argument") + "=" + _generate_expression(value);
  }
  return {std::move(args), std::move(kwargs)};
}

std::string PlaywrightPythonGenerator::_generate_drag_drop(const Node& node) {
  const auto& d = node.as<ast::DragDropNode>();
  const std::string source = checked_name(d.source_element_variable, "element variable");
  const std::string target = checked_name(d.target_element_variable, "element variable");
  // The context is taken from the target, the place where the drag ends.
  return _emit_visual_context_after_locator(target) + "\nawait " + source + ".drag_to(" + target + ")";
}

// A text can be a quoted template, the name of a variable resolved earlier, or an expression node.
// The first character tells the first two apart.
std::string PlaywrightPythonGenerator::_generate_fill(const Node& node) {
  const auto& f = node.as<ast::FillNode>();
  const std::string var = checked_name(f.element_variable, "element variable");
  std::string text;
  if (const std::string* t = f.text.as_text()) {
    if (!t->empty() && (t->front() == '"' || t->front() == '\'')) {
      // The recorded text already carries its quotes and is used as the template argument
      // unchanged, so variables inside it are resolved when the script runs.
      text = "await resolveVariable(name=\"\", template=" + *t + ")";
    } else {
      // A resolved variable's name; an empty one fills nothing.
      text = t->empty() ? "''" : checked_name(*t, "fill variable");
    }
  } else {
    text = _generate_expression(f.text);
  }
  // The click goes first, so that the field has the focus when its text is replaced.
  return _emit_visual_context_after_locator(var) + "\nawait " + var + ".click()\nawait " + var + ".fill(" + text + ")";
}

namespace {
bool is_expression(const Value& v) { return v.node_if<ast::ExpressionNode>() != nullptr; }
}  // namespace

std::string PlaywrightPythonGenerator::_generate_select(const Node& node) {
  const auto& s = node.as<ast::SelectNode>();
  const std::string var = checked_name(s.element_variable, "element variable");
  // Plain values are converted to text before quoting: a recorded number 3 becomes the string '3',
  // as option values and labels are strings.
  auto literal = [this](const Value& v) { return is_expression(v) ? _generate_expression(v) : py_literal(base::pytext::str(ast::to_dict(v))); };
  // A child role marks a list built from ordinary elements. It has no options to select, so the
  // matching child is located and clicked.
  if (s.click_child_role && !s.click_child_role->empty()) {
    const Value& name = !s.value.is_none() ? s.value : s.label;
    // Without a value or label there is no child to name, and the click goes to the element
    // itself.
    if (name.is_none()) return "await " + var + ".click()";
    return "child = " + var + ".get_by_role(" + py_literal(*s.click_child_role) + ", name=" + literal(name) +
           ", exact=True)\n" + _emit_visual_context_after_locator("child") + "\nawait child.click()";
  }
  // Value wins over label and label over index, and one of them at most is written. With none
  // recorded, select_option is called without arguments.
  std::string call;
  if (!s.value.is_none()) call = ".select_option(value=" + literal(s.value) + ")";
  else if (!s.label.is_none()) call = ".select_option(label=" + literal(s.label) + ")";
  else if (s.index) call = ".select_option(index=" + int_text(*s.index) + ")";
  else call = ".select_option()";
  return _emit_visual_context_after_locator(var) + "\nawait " + var + call;
}

std::string PlaywrightPythonGenerator::_generate_select_v3(const Node& node) {
  const auto& s = node.as<ast::SelectNode>();
  std::string text = _generate_select(node);
  const bool custom = s.click_child_role && !s.click_child_role->empty();
  // Takes the focus off a native select once an option was chosen. Custom lists and empty
  // selections get no blur; the element name was already checked while the select was rendered.
  if (!custom && (!s.value.is_none() || !s.label.is_none() || s.index)) text += "\nawait " + s.element_variable + ".blur()";
  return text;
}

// Settles the key text first, then the target: the strategy may press it on a located element, and
// otherwise it goes to the page's keyboard.
std::string PlaywrightPythonGenerator::_generate_press_key(const Node& node) {
  const auto& p = node.as<ast::PressKeyNode>();
  std::string key;
  if (is_expression(p.key)) {
    key = _generate_expression(p.key);
  } else {
    // A key recorded as a number or other plain value is pressed by its text
    // form: Playwright takes key names as strings only.
    const std::string name = base::pytext::str(ast::to_dict(p.key));
    // The table is consulted with the text form, and a key without a row is passed to Playwright
    // under its recorded name.
    const std::string_view* mapped = lookup(KEY_MAPPINGS, name);
    key = py_literal(mapped ? *mapped : std::string_view(name));
  }
  std::optional<std::string> located;
  // The strategy is asked only when a selector was recorded, and it may still decline, in which
  // case the keyboard form is used.
  if (p.selector) located = _pellan_strategy().press_key(_ctx(), p, _page_expr(p.profile_id), key);
  std::string code = located ? *located : "await " + _page_expr(p.profile_id) + ".keyboard.press(" + key + ")";
  // Gives the page half a second before the key press when the vision API is in use; this applies
  // to the strategy's form too.
  if (_use_vision_api) code = "await " + _page_expr(p.profile_id) + ".wait_for_timeout(500)\n" + code;
  return code;
}

std::string PlaywrightPythonGenerator::_generate_scroll(const Node& node) {
  // Built per call so that its callbacks always reach this instance, also
  // after the generator has been moved; the emitter itself holds no state.
  const ScrollGenerator scroll_generator([this] { return _get_new_variable_counter(); },
                                         [this](const Node& f) { return _generate_find_element(f); },
                                         [this] { return _export; });
  // Rendering finishes within this call, while the callbacks' captured instance is still alive.
  return scroll_generator.generate(node.as<ast::ScrollNode>());
}

std::string PlaywrightPythonGenerator::_generate_scroll_into_view(const Node& node) {
  const auto& s = node.as<ast::ScrollIntoViewNode>();
  if (s.element_variable && !s.element_variable->empty()) {
    const std::string var = checked_name(*s.element_variable, "element variable");
    return _emit_visual_context_after_locator(var) + "\nawait " + var + ".scroll_into_view_if_needed()";
  }
  // With no element named, the step scrolls back to the top of the page.
  return "await " + _page_expr(s.profile_id) + ".evaluate('window.scrollTo(0, 0)')";
}

// Works out the files argument, offers it to the strategy, and otherwise writes the upload on the
// element variable.
std::string PlaywrightPythonGenerator::_generate_set_input_files(const Node& node) {
  const auto& u = node.as<ast::SetInputFilesNode>();
  auto path_expr = [this, &u](const Value& v) {
    std::string e = v.as_text() ? py_literal(*v.as_text()) : _generate_expression(v);
    // The home directory is expanded when the script runs, so the path fits the machine that runs
    // it and not the one that generated it.
    if (u.resolve_downloads_path) e = "os.path.join(os.path.expanduser(\"~/Downloads\"), " + e + ")";
    return e;
  };
  // An empty text and an empty list count as not recorded, while a node counts as recorded because
  // its content is unknown until run time.
  auto set = [](const Value& v) {
    if (v.is_none()) return false;
    if (const std::string* t = v.as_text()) return !t->empty();
    if (const ast::ValueList* l = v.as_list()) return !l->empty();
    return true;
  };
  std::string files;
  // The single path takes precedence over the list. If neither is usable, an exception is thrown
  // before anything is emitted.
  if (set(u.file_path)) {
    files = path_expr(u.file_path);
  } else if (set(u.file_paths) && u.file_paths.as_list()) {
    files = "[";
    const ast::ValueList& list = *u.file_paths.as_list();
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) files += ", ";
      files += path_expr(list[i]);
    }
    files += "]";
  } else {
    throw std::invalid_argument("SetInputFilesNode requires either file_path or file_paths");
  }
  // The element variable is needed only when the strategy declines, so its name is checked after
  // this point.
  if (auto located = _pellan_strategy().set_input_files(_ctx(), u, _page_expr(u.profile_id), files)) return *located;
  const std::string var = checked_name(u.element_variable, "element variable");
  return _emit_visual_context_after_locator(var) + "\nawait " + var + ".set_input_files(" + files + ")";
}

// Handles plain method calls and forwards the node kinds that can stand in for one. The order
// matters: key presses leave early, the strategy may then take over the whole line, and only after
// that is typed text coerced.
std::string PlaywrightPythonGenerator::_generate_function_call(const Node& node) {
  switch (node.kind()) {
    case ast::NodeKind::FindElementNode: return _generate_find_element(node);
    case ast::NodeKind::ScrollNode: return call_required("_generate_scroll", node);
    case ast::NodeKind::ClickNode: return _generate_click(node);
    case ast::NodeKind::HoverNode: return _generate_hover(node);
    case ast::NodeKind::ResolveVariableNode: return call_required("_generate_resolve_variable", node);
    default: break;
  }
  const auto& call = node.as<ast::FunctionCallNode>();
  const std::string method = call.method.value_or("");
  // An absent method stays empty and is not checked; the check is there for its exception, and its
  // result is not used.
  if (!method.empty()) checked_name(method, "method name");
  if (method == "send_keys" && !call.args.empty()) {
    if (const auto* key = call.args.front().node_if<ast::KeyNode>()) {
      // A key sent to an element becomes a press call, with the key name translated to
      // Playwright's spelling where the table has one.
      const std::string_view* mapped = lookup(KEY_MAPPINGS, key->key);
      return "await " + call.object.value_or("") + ".press(" +
             py_quoted(mapped ? *mapped : std::string_view(key->key), '"') + ")";
    }
  }
  auto [args, kwargs] = call_arguments(call);
  std::string combined = join_args(args, kwargs);
  const std::string playwright_method = mapped_method(method);
  // The lookup covers both spellings, since a mapping may lead from a synchronous name to an
  // asynchronous one or the other way round.
  const bool awaited = is_async_method(playwright_method) || is_async_method(method);
  std::string obj = call.object.value_or("");
  // Only the name is exchanged, so its arguments survive: "__DRIVER_GETTER__('a').keyboard"
  // becomes "get_page('a').keyboard".
  if (obj.find("__DRIVER_GETTER__") != std::string::npos) obj = replace_all(obj, "__DRIVER_GETTER__", "get_page");

  const PellanVersion& strategy = _pellan_strategy();
  // Receives the joined arguments as recorded, before the coercion below, and its text replaces
  // the complete line.
  if (auto routed = strategy.route_failure(_ctx(), call, combined)) return *routed;
  const bool keyboard_typing = !obj.empty() && obj.find(".keyboard") != std::string::npos && playwright_method == "type";
  // Typing needs text, so the strategy may convert the positional part; keyword arguments are
  // joined on again unchanged.
  if (keyboard_typing) combined = join_args(strategy.coerce_keyboard_type_text(call, args), kwargs);
  const std::string prefix = awaited ? "await " : "";
  if (!obj.empty()) {
    std::string line = prefix + obj + "." + playwright_method + "(" + combined + ")";
    if (_use_vision_api && keyboard_typing) {
      // A half-second pause ahead of typing on the keyboard when the vision API is in use, written
      // as its own line so the call itself is unchanged.
      line = "await " + _page_expr(call.profile_id) + ".wait_for_timeout(500)\n" + line;
    }
    return line;
  }
  return prefix + playwright_method + "(" + combined + ")";
}

// Renders a locator followed by calls on it. A lookup without selectors may collapse into a single
// strategy call; a chain that ends in a click or hover goes through a variable; other chains
// become one awaited expression.
std::string PlaywrightPythonGenerator::_generate_chained_call(const Node& node) {
  const auto& chain = node.as<ast::ChainedCallNode>();
  const PellanVersion& strategy = _pellan_strategy();
  const Node* last = chain.chained_calls.empty() ? nullptr : &chain.chained_calls.back();
  if (const auto* find = chain.base_call.get_if<ast::FindElementNode>(); find && strategy.is_selectorless(*find)) {
    const std::string context_expr = _page_expr(find->profile_id);
    const std::string description = py_quoted(optional_text(find->description), '\'');
    // Click is the action when the chain is empty or its last call has no usable method.
    std::string method_name = "click";
    std::string method_args;
    if (last) {
      if (last->is<ast::ClickNode>()) {
        method_name = "click";
      } else if (last->is<ast::HoverNode>()) {
        method_name = "hover";
      } else if (const auto* fn = last->get_if<ast::FunctionCallNode>()) {
        // The collapsed line writes this method too: it must be a name.
        const std::string m =
            fn->method && !fn->method->empty() ? mapped_method(checked_name(*fn->method, "method name")) : std::string();
        // The recorded method has been mapped by now, and the collapsed call receives its
        // arguments as one joined text.
        method_name = m.empty() ? "click" : m;
        auto [args, kwargs] = call_arguments(*fn);
        method_args = join_args(args, kwargs);
      }
    }
    // The description is handed over as the body of its literal: the
    // strategy writes the quotes itself.
    if (auto collapsed = strategy.chained_call_collapse(_ctx(), chain, context_expr,
                                                        description.substr(1, description.size() - 2), method_name,
                                                        method_args)) {
      return *collapsed;
    }
  }
  // A lookup goes straight to its own emitter; other bases are rendered as calls.
  std::string base = chain.base_call.is<ast::FindElementNode>() ? _generate_find_element(chain.base_call)
                                                                 : _generate_function_call(chain.base_call);
  // Extends an expression by one call. Hover is spelled out here because its own emitter writes a
  // complete statement, which could not follow a locator.
  auto append = [this](std::string& expr, const Node& call) {
    if (call.is<ast::ClickNode>()) {
      expr += _generate_click(call);
    } else if (call.is<ast::HoverNode>()) {
      expr += ".hover()";
    } else {
      std::string text = _generate_function_call(call);
      // The whole chain is awaited once at its start, so an await inside it has to go: "await
      // fill('a')" is appended as ".fill('a')".
      if (text.starts_with("await ")) text.erase(0, 6);
      expr += "." + text;
    }
  };
  if (last && (last->is<ast::ClickNode>() || last->is<ast::HoverNode>())) {
    // The locator gets a variable of its own so that it is named once and used twice, for
    // capturing the context and for the action. The counter keeps the names distinct.
    const std::string loc_var = "_loc_" + std::to_string(_get_new_variable_counter());
    std::vector<std::string> lines{loc_var + " = " + base, _emit_visual_context_after_locator(loc_var)};
    if (const auto* click = last->get_if<ast::ClickNode>(); click && click->click_modifier && !click->click_modifier->empty()) {
      // A click with a modifier may need a gesture of its own. If the strategy supplies one, it
      // stands in place of the chained line; otherwise the ordinary click is written.
      if (auto gesture = strategy.selector_bound_gesture(loc_var, *click->click_modifier, click->modifiers)) {
        lines.push_back(*gesture);
        return join_lines(lines);
      }
    }
    std::string expr = loc_var;
    // The chain starts from the variable, not from the lookup text, so the element is not looked
    // up again by a second expression.
    for (const Node& call : chain.chained_calls) append(expr, call);
    lines.push_back("await " + expr);
    return join_lines(lines);
  }
  // A base that is itself awaited is parenthesised, so the chain applies to
  // its result rather than to the coroutine.
  std::string expr = base.starts_with("await ") ? "(" + base + ")" : base;
  // With several ranked selectors the result reads "await (await
  // ondrel.resolve_ranked_locator(...)).fill(...)", where the inner await yields the locator and
  // the outer one runs the action.
  for (const Node& call : chain.chained_calls) append(expr, call);
  return "await " + expr;
}

// ---------------------------------------------------------------------------
// Values.

std::string PlaywrightPythonGenerator::_generate_reserved_keyword(const ast::ReservedKeywordNode& keyword) const {
  // These words are written into the script as bare code, so anything outside the two is refused.
  if (keyword.value == "tab" || keyword.value == "window") return keyword.value;
  throw std::invalid_argument("Invalid reserved keyword: " + keyword.value);
}

// Turns a value into Python source. Plain text is taken as source already and returned unchanged,
// so callers that mean a literal must quote it themselves. Lists and mappings are accepted inside
// an expression node but not bare.
std::string PlaywrightPythonGenerator::_generate_expression(const Value& expr) {
  if (const std::string* text = expr.as_text()) return *text;
  const Node* node = expr.as_node();
  if (!node || !node->has_value()) {
    // A bare None, number, list or empty node ends here: rendering nothing would leave a hole in
    // the emitted call.
    throw std::invalid_argument("cannot render a value of this kind: " + ast::to_text(expr));
  }
  if (const auto* key = node->get_if<ast::KeyNode>()) {
    const std::string_view* mapped = lookup(KEY_MAPPINGS, key->key);
    // A key used as a value becomes a string literal with the mapped name, so it can be passed
    // like other arguments.
    return py_quoted(mapped ? *mapped : std::string_view(key->key), '"');
  }
  if (const auto* ref = node->get_if<ast::VariableReferenceNode>()) {
    // The reference is resolved when the script runs. A missing default gives an empty template,
    // and the text contains the await that _generate_api looks for when it moves fields out of its
    // call.
    return "await resolveVariable(name=" + py_quoted(ref->name, '"') +
           ", template=" + py_literal(ref->default_value.value_or("")) + ")";
  }
  if (node->is<ast::BranchConditionNode>()) return call_required("_generate_branch_condition", *node);

  // Holders of a `value` field: an expression, and a variable whose value
  // is rendered by its class.
  if (const auto* v = node->get_if<ast::VariableNode>()) {
    // A variable without a value has nothing to read here; its bare name is written by
    // _generate_variable instead.
    if (!v->value.has_value()) throw std::invalid_argument("cannot render a variable without a value: " + v->name);
    return render_value_node(v->value);
  }
  const auto* e = node->get_if<ast::ExpressionNode>();
  if (!e) throw std::invalid_argument("cannot render a value of this kind: " + ast::to_text(*node));
  const Value& inner = e->value;
  // An expression may wrap another node, for example a function call, which is then rendered in
  // its place.
  if (const Node* held = inner.as_node(); held && held->has_value()) return render_value_node(*held);
  // Flags are taken out before the general text form so that they come out as True or False.
  if (const bool* b = inner.as_bool()) return std::string(base::pytext::bool_repr(*b));
  if (const std::string* t = inner.as_text()) return *t;
  // Numbers, None, lists and maps: their plain text form, which is also
  // their Python display.
  return ast::to_text(inner);
}

// The list of node kinds that may appear inside an expression. A kind that is missing here is
// refused with an exception, so a new one must be added before expressions can hold it.
std::string PlaywrightPythonGenerator::render_value_node(const Node& node) {
  switch (node.kind()) {
    case ast::NodeKind::FunctionCallNode: return call_required("_generate_function_call", node);
    case ast::NodeKind::ResolveVariableNode: return call_required("_generate_resolve_variable", node);
    case ast::NodeKind::ReservedKeywordNode: return _generate_reserved_keyword(node.as<ast::ReservedKeywordNode>());
    case ast::NodeKind::DriverAttributeNode: return call_required("_generate_page_attribute", node);
    case ast::NodeKind::FindElementNode: return call_required("_generate_find_element", node);
    case ast::NodeKind::ScrollNode: return call_required("_generate_scroll", node);
    case ast::NodeKind::ClickNode: return call_required("_generate_click", node);
    case ast::NodeKind::VisionQueryNode: return call_required("_generate_vision_query", node);
    default: break;
  }
  // A node written in its text form would be no Python at all.
  throw std::invalid_argument("cannot render a value of this kind: " + std::string(node.kind_name()));
}

std::string PlaywrightPythonGenerator::call_required(std::string_view name, const Node& node) {
  // An empty optional means that no operation has this name. An operation that renders an empty
  // text still counts as found.
  if (auto text = call_handler(name, node)) return std::move(*text);
  throw MissingHandlerError(std::string(generator_name()) + " has no operation " + std::string(name));
}

std::optional<std::string> PlaywrightPythonGenerator::call_handler(std::string_view name, const Node& node) {
  using G = PlaywrightPythonGenerator;
  // Built on first use and then shared by all generators, since it holds member pointers and no
  // instance. The names are the strings that call_required and other callers pass, so renaming a
  // method means keeping its key or changing those callers too.
  static const HandlerTable<G> table{
      {"_generate_wait", &G::_generate_wait},
      {"_generate_wait_until", &G::_generate_wait_until},
      {"_generate_conditional", &G::_generate_conditional},
      {"_generate_while", &G::_generate_while},
      {"_generate_try_except", &G::_generate_try_except},
      {"_generate_expression", &G::_generate_expression_node},
      {"_generate_assertion", &G::_generate_assertion},
      {"_generate_assertion_v3", &G::_generate_assertion_v3},
      {"_generate_mathmatic", &G::_generate_mathmatic},
      {"_generate_branch_condition", &G::_generate_branch_condition},
      {"_generate_find_element", &G::_generate_find_element},
      {"_generate_find_element_v3", &G::_generate_find_element_v3},
      {"_generate_function_call", &G::_generate_function_call},
      {"_generate_chained_call", &G::_generate_chained_call},
      {"_generate_click", &G::_generate_click},
      {"_generate_hover", &G::_generate_hover},
      {"_generate_frame_switch", &G::_generate_frame_switch},
      {"_generate_set_cookies", &G::_generate_set_cookies},
      {"_generate_delete_cookies", &G::_generate_delete_cookies},
      {"_generate_clear_cookies", &G::_generate_clear_cookies},
      {"_generate_set_local_storage", &G::_generate_set_local_storage},
      {"_generate_delete_local_storage", &G::_generate_delete_local_storage},
      {"_generate_clear_local_storage", &G::_generate_clear_local_storage},
      {"_generate_get_cookies", &G::_generate_get_cookies},
      {"_generate_set_clipboard", &G::_generate_set_clipboard},
      {"_generate_paste_clipboard", &G::_generate_paste_clipboard},
      {"_generate_clear_clipboard", &G::_generate_clear_clipboard},
      {"_generate_devtools_clipboard_query", &G::_generate_devtools_clipboard_query},
      {"_generate_network_query", &G::_generate_network_query},
      {"_generate_network_assertion", &G::_generate_network_assertion},
      {"_generate_devtools_network_query", &G::_generate_devtools_network_query},
      {"_generate_api_calls_query", &G::_generate_api_calls_query},
      {"_generate_devtools_console_query", &G::_generate_devtools_console_query},
      {"_generate_devtools_cookies_query", &G::_generate_devtools_cookies_query},
      {"_generate_devtools_storage_query", &G::_generate_devtools_storage_query},
      {"_generate_devtools_performance_query", &G::_generate_devtools_performance_query},
      {"_generate_get_url", &G::_generate_get_url},
      {"_generate_get_title", &G::_generate_get_title},
      {"_generate_get_window_count", &G::_generate_get_window_count},
      {"_generate_wait_for_load", &G::_generate_wait_for_load},
      {"_generate_new_tab", &G::_generate_new_tab},
      {"_generate_switch_tab", &G::_generate_switch_tab},
      {"_generate_close_tab", &G::_generate_close_tab},
      {"_generate_refresh", &G::_generate_refresh},
      {"_generate_go_back", &G::_generate_go_back},
      {"_generate_go_forward", &G::_generate_go_forward},
      {"_generate_js_dialog", &G::_generate_js_dialog},
      {"_generate_page_attribute", &G::_generate_page_attribute},
      {"_generate_driver_attribute", &G::_generate_driver_attribute},
      {"_generate_variable", &G::_generate_variable},
      {"_generate_test_level_variable", &G::_generate_test_level_variable},
      {"_generate_resolve_variable", &G::_generate_resolve_variable},
      {"_generate_api", &G::_generate_api},
      {"_generate_db_query", &G::_generate_db_query},
      {"_generate_javascript", &G::_generate_javascript},
      {"_generate_pellan_cli", &G::_generate_pellan_cli},
      {"_generate_visaro_screenshot", &G::_generate_visaro_screenshot},
      {"_generate_click_at_coordinate", &G::_generate_click_at_coordinate},
      {"_generate_hover_at_coordinate", &G::_generate_hover_at_coordinate},
      {"_generate_clear_at_coordinate", &G::_generate_clear_at_coordinate},
      {"_generate_drag_drop_at_coordinate", &G::_generate_drag_drop_at_coordinate},
      {"_generate_element_drag", &G::_generate_element_drag},
      {"_generate_scroll_at_coordinate", &G::_generate_scroll_at_coordinate},
      {"_generate_drag_drop", &G::_generate_drag_drop},
      {"_generate_fill", &G::_generate_fill},
      {"_generate_select", &G::_generate_select},
      {"_generate_select_v3", &G::_generate_select_v3},
      {"_generate_press_key", &G::_generate_press_key},
      {"_generate_scroll_into_view", &G::_generate_scroll_into_view},
      {"_generate_scroll", &G::_generate_scroll},
      {"_generate_set_input_files", &G::_generate_set_input_files},
      {"_generate_vision_query", &G::_generate_vision_query},
      {"_generate_vision_query_v3", &G::_generate_vision_query_v3},
      {"_generate_textual_query", &G::_generate_textual_query},
  };
  // A name outside the table gives no result instead of an exception; call_required turns that
  // into an error.
  return table.call(*this, name, node);
}

// ---------------------------------------------------------------------------
// Runtime helpers.

std::string PlaywrightPythonGenerator::_read_helper_file(std::string_view filename) const {
  const std::string path = template_dir_ + "/" + std::string(filename);
  // Binary mode keeps the platform from translating line ends, and the loop below then does it
  // alike everywhere.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Saved at once, because building the message could itself change errno.
    const int err = errno;
    throw TemplateFileError("cannot read runtime helper template \"" + std::string(filename) + "\" (" + path +
                            "): " + std::strerror(err));
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // Catches a read that broke off midway, which would otherwise pass for a shorter template.
  if (in.bad()) throw TemplateFileError("cannot read runtime helper template \"" + std::string(filename) + "\"");
  const std::string raw = buffer.str();
  std::string text;
  text.reserve(raw.size());
  // Turns both "\r\n" and a lone "\r" into one line feed: "a\r\nb\rc" becomes "a\nb\nc". Later
  // steps split at line feeds alone and would keep a stray carriage return.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      text += '\n';
      // Skips the second half of a pair, which would otherwise produce an extra blank line.
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      text += raw[i];
    }
  }
  return text;
}

std::string PlaywrightPythonGenerator::_generate_logger() const { return std::string(kLoggerSource); }

std::vector<std::string> PlaywrightPythonGenerator::_generate_variable_dicts(
    const std::optional<ast::ValueList>& test_level_variables, const std::optional<ast::ValueList>& test_params,
    const std::optional<ast::ValueList>& global_variables) const {
  // Turns a list of name and value records into one object. If a name occurs twice, the later
  // record replaces the earlier one.
  auto table = [](const std::optional<ast::ValueList>& records) {
    base::pytext::Json out = base::pytext::Json::object();
    if (!records) return out;
    for (const Value& record : *records) {
      const ast::ValueMap* map = record.as_map();
      if (!map) throw std::invalid_argument("a variable record is not a mapping: " + ast::to_text(record));
      const Value* name = map->find("name");
      const std::string key = name ? base::pytext::str(ast::to_dict(*name)) : std::string();
      // A record without a name, or with an empty one, has no key to be stored under and is left
      // out.
      if (key.empty()) continue;
      const Value* value = map->find("value");
      // A record without a value still defines its variable, as an empty string, so looking it up
      // in the script does not fail.
      out[key] = value ? ast::to_dict(*value) : base::pytext::Json("");
    }
    return out;
  };
  // The global variables keep their list of records instead of becoming a name table, and a
  // missing list is written as an empty one.
  const base::pytext::Json globals =
      global_variables && !global_variables->empty() ? ast::to_dict(Value(*global_variables)) : base::pytext::Json::array();
  // The data is written as JSON inside a Python string literal and parsed at run time. Pasted
  // directly, JSON's null, true and false would be undefined names in the script.
  return {
      "user_variables = json.loads(" + py_literal(base::pytext::dumps(table(test_level_variables))) + ")",
      "test_params = json.loads(" + py_literal(base::pytext::dumps(table(test_params))) + ")",
      "global_variables = json.loads(" + py_literal(base::pytext::dumps(globals)) + ")",
  };
}

// Joins the runtime helpers into one side module: the module-level imports of all templates at the
// head, then the bodies in the order listed.
std::string PlaywrightPythonGenerator::get_helper_file_content() const {
  // A set merges imports that several templates share and sorts them, so the output does not
  // depend on which template named one first.
  std::set<std::string> imports;
  std::vector<std::string> bodies;
  for (std::string_view name : {"execute_js.py", "execute_api.py", "execute_db.py", "network_query.py",
                                "network_assertion.py"}) {
    std::vector<std::string> lines;
    split_lines_into(lines, _read_helper_file(name));
    std::vector<std::string> body;
    for (std::string& line : lines) {
      // Only module-level imports move to the head: an import inside a
      // function may be optional there, and hoisting it would make loading
      // the side module fail wherever that library is missing.
      const bool top_level = !line.empty() && line[0] != ' ' && line[0] != '\t';
      const std::string_view stripped = base::pytext::strip(line);
      if (top_level && (stripped.starts_with("import ") || stripped.starts_with("from "))) {
        imports.emplace(stripped);
      } else {
        body.push_back(std::move(line));
      }
    }
    // Moving the imports away leaves blank lines at the start of a body, and they are cut off. A
    // body that is blank throughout becomes empty.
    auto first = std::find_if(body.begin(), body.end(),
                              [](const std::string& l) { return !base::pytext::strip(l).empty(); });
    body.erase(body.begin(), first);
    bodies.push_back(join_lines(body));
  }
  // The drag helper is a constant in the program rather than a template, so it is added without
  // the import handling above.
  bodies.emplace_back(base::pytext::strip(CLICK_DRAG_HELPER));
  std::vector<std::string> head(imports.begin(), imports.end());
  // Two empty entries leave two blank lines between the imports and the first body.
  head.emplace_back();
  head.emplace_back();
  head.push_back(join_lines(bodies, "\n\n"));
  return join_lines(head);
}

std::map<std::string, std::string> PlaywrightPythonGenerator::get_proxy_file_contents() const {
  // Keyed by file name, so the caller can write each text under its key.
  return {{"relay_proxy.py", _read_helper_file("relay_proxy.py")}};
}

}  // namespace code_gen_framework::python::playwright
