// The binding script generator: state, render context, the binding test
// file, step blocks, literals and replay bodies.

#include "code_gen_framework/python/playwright/playwright_binding.hpp"

#include "base/pytext.hpp"
#include "code_gen_framework/python/condition.hpp"
#include "code_gen_framework/python/playwright/constants.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>

namespace code_gen_framework::python::playwright {

using Base = PlaywrightPythonGenerator;

namespace {

using version_detail::holds_code;
using version_detail::join_lines;

namespace values = code_gen_framework::python::values;

// One Python indentation level, used for step bodies, function bodies and the arguments of the
// configure call.
constexpr std::string_view kIndent = "    ";
// Playwright counts timeouts in milliseconds, so this waits at most five seconds.
constexpr std::string_view kSettleWait = "await page.wait_for_load_state('domcontentloaded', timeout=5000)";
// Python source, not a text value: it is evaluated when the test file runs, so the environment
// decides then.
constexpr std::string_view kNetworkSwitch = "os.getenv(\"NETWORK\", \"false\").lower() == \"true\"";

// Appends `prefix` + each line of `code`; code without a line feed is one
// line, and an empty line becomes the bare prefix.
void append_code_lines(std::vector<std::string>& out, std::string_view code, std::string_view prefix) {
  // The loop ends after the piece that has no line feed behind it, so at least one line is always
  // added: "a\nb" gives two lines, "a\n" gives "a" and a bare prefix, and empty code gives one
  // bare prefix.
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = code.find('\n', start);
    std::string line(prefix);
    line.append(code.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    out.push_back(std::move(line));
    if (nl == std::string_view::npos) return;
    start = nl + 1;
  }
}

template <std::size_t N>
bool is_one_of(const std::array<ast::NodeKind, N>& kinds, const ast::Node& node) {
  // The kind is read only from a node that holds a value; an empty node belongs to no set.
  return node.has_value() && std::find(kinds.begin(), kinds.end(), node.kind()) != kinds.end();
}

template <std::size_t N>
bool is_member(const std::array<std::string_view, N>& set, std::string_view value) {
  // The match is exact, including case: `warn` is found in the warn set, `Warn` is not.
  return std::find(set.begin(), set.end(), value) != set.end();
}

// Python truth of a value: none, false, zero and empty texts, lists and
// mappings are false.
bool non_empty(const ast::Value& value) { return !values::is_empty(value); }

// The {name: value} mapping of a list of variable records: entries without
// a name are skipped, a repeated name keeps its first place and takes the
// last value, a missing value is the empty text.
ast::ValueMap named_values(const ast::ValueList& entries, std::string_view what) {
  // Records a=1, b without a value and a=2 give {a: 2, b: ""}.
  ast::ValueMap out;
  for (const ast::Value& entry : entries) {
    const ast::ValueMap* record = entry.as_map();
    if (!record) throw std::invalid_argument(std::string(what) + " entries must be mappings with a name and a value");
    const ast::Value* name = record->find("name");
    // The test is Python truth, so a name that is none or zero is skipped just like an empty text.
    if (!name || !non_empty(*name)) continue;
    const ast::Value* value = record->find("value");
    out.set(name->as_text() ? *name->as_text() : values::text_form(*name), value ? *value : ast::Value(""));
  }
  return out;
}

// Declared ahead because the block walker and the statement walker call each other.
void walk_clipboard(const std::vector<ast::StatementNode>& statements, ClipboardUsage& usage);

// Accepts a null pointer, which stands for an absent else block.
void walk_clipboard_block(const ast::BlockNode* block, ClipboardUsage& usage) {
  if (block && !block->statements.empty()) walk_clipboard(block->statements, usage);
}

// Flags are only ever switched on, so one `usage` can be passed through several blocks and
// collects the findings of them all.
void walk_clipboard(const std::vector<ast::StatementNode>& statements, ClipboardUsage& usage) {
  for (const ast::StatementNode& statement : statements) {
    const ast::Node& node = statement.expression;
    if (!node.has_value()) continue;
    if (node.is<ast::SetClipboardNode>() || node.is<ast::PasteClipboardNode>() || node.is<ast::ClearClipboardNode>()) {
      usage.mutations = true;
    } else if (node.is<ast::DevToolsClipboardQueryNode>()) {
      usage.query = true;
    } else if (const auto* variable = node.get_if<ast::TestLevelVariableNode>();
               variable && variable->value.is<ast::DevToolsClipboardQueryNode>()) {
      // A query whose result is stored in a test-level variable sits one level down, as the
      // variable's value, and needs the same import as a bare one.
      usage.query = true;
    }
    // The nested blocks that hold statements of their own; except and
    // finally blocks are not among them.
    if (const auto* conditional = node.get_if<ast::ConditionalNode>()) {
      walk_clipboard_block(&conditional->true_block, usage);
      walk_clipboard_block(conditional->false_block ? &*conditional->false_block : nullptr, usage);
    } else if (const auto* loop = node.get_if<ast::WhileNode>()) {
      walk_clipboard_block(&loop->body, usage);
    } else if (const auto* attempt = node.get_if<ast::TryExceptNode>()) {
      walk_clipboard_block(&attempt->try_block, usage);
    }
  }
}

// Python's repr of a value that is neither a text nor a raw expression.
std::string value_repr(const ast::Value& value) { return base::pytext::repr(ast::to_dict(value)); }

// Writes a value as Python source by recursion, so nested maps and lists come out as one line: a
// map with key a and the list 1, true becomes {"a": [1, True]}. Texts and map keys get double
// quotes with non-ASCII characters escaped. Empty containers become {} and [].
void literal_to(std::string& out, const ast::Value& value) {
  if (const bool* b = value.as_bool()) {
    out += base::pytext::bool_repr(*b);
  } else if (value.is_none()) {
    out += base::pytext::kNone;
  } else if (const std::int64_t* i = value.as_int()) {
    out += std::to_string(*i);
  } else if (const auto* u = std::get_if<std::uint64_t>(&value.data())) {
    out += std::to_string(*u);
  } else if (const double* d = value.as_float()) {
    out += base::pytext::float_repr(*d);
  } else if (const std::string* text = value.as_text()) {
    base::pytext::dumps_str_to(out, *text, /*ensure_ascii=*/true);
  } else if (const ast::ValueMap* map = value.as_map()) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : *map) {
      if (!first) out += ", ";
      first = false;
      base::pytext::dumps_str_to(out, key, /*ensure_ascii=*/true);
      out += ": ";
      literal_to(out, item);
    }
    out += '}';
  } else if (const ast::ValueList* list = value.as_list()) {
    out += '[';
    for (std::size_t k = 0; k < list->size(); ++k) {
      if (k) out += ", ";
      literal_to(out, (*list)[k]);
    }
    out += ']';
  } else {
    // Anything without a branch of its own is converted to its plain form and written as Python's
    // repr.
    out += value_repr(value);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// State.

PlaywrightBindingGenerator::PlaywrightBindingGenerator(bool export_mode) {
  // Version v4 stands only until a generation starts; `generate` and `generate_replay` both take
  // the version from the program they are given.
  _use_vision_api = true;
  _export = export_mode;
  _replay_mode = false;
  _pellan_version = "v4";
  _pellan = for_version("v4");
  _seen_tab_op = false;
  _current_stmt_timeout_ms.reset();
}
PlaywrightBindingGenerator::~PlaywrightBindingGenerator() = default;
PlaywrightBindingGenerator::PlaywrightBindingGenerator(PlaywrightBindingGenerator&&) noexcept = default;
PlaywrightBindingGenerator& PlaywrightBindingGenerator::operator=(PlaywrightBindingGenerator&&) noexcept = default;

// The callbacks capture `this`, so the returned object must be used at once and not kept beyond
// this generator's life or across a move.
ScrollGenerator PlaywrightBindingGenerator::_binding_scroll_generator() {
  return ScrollGenerator([this] { return _get_new_variable_counter(); },
                         [this](const ast::Node& find_element) { return _generate_find_element(find_element); },
                         [this] { return _export; }, [](std::string_view) { return std::string("page"); });
}

std::optional<std::string> PlaywrightBindingGenerator::call_handler(std::string_view name, const ast::Node& node) {
  using G = PlaywrightBindingGenerator;
  // The operations that the base class does not have; the base's table
  // reaches every replaced one through its virtual members.
  static const HandlerTable<G> table{
      {"_generate_textual_analyzer", &G::_generate_textual_analyzer},
      {"_generate_window_scroll", &G::_generate_window_scroll},
      {"_condition_compute", &G::_condition_compute},
  };
  // The table is shared by all instances and holds member pointers; a call through one still
  // reaches the override of a derived generator. A name not found here goes on to the base class.
  if (auto text = table.call(*this, name, node)) return text;
  return Base::call_handler(name, node);
}

RenderContext PlaywrightBindingGenerator::_ctx() const {
  RenderContext ctx;
  // Replay takes precedence over export: an exporting generator that is rendering a replay body
  // reports "replay".
  ctx.mode = _replay_mode ? "replay" : (_export ? "export" : "binding");
  ctx.page_expr = "page";
  ctx.use_vision_api = _use_vision_api;
  return ctx;
}

std::string PlaywrightBindingGenerator::_page_expr(std::string_view) const { return "page"; }

// ---------------------------------------------------------------------------
// Literals.

std::string PlaywrightBindingGenerator::_py_str(const ast::Value& s) {
  // None becomes an empty Python text here, unlike in `literal_to`, which writes None itself.
  if (s.is_none()) return "''";
  if (const std::string* text = s.as_text()) return base::pytext::repr_str(*text);
  return value_repr(s);
}

std::string PlaywrightBindingGenerator::_to_python_literal(const ConfigureValue& value) {
  // A raw expression goes out unquoted, which is how the NETWORK lookup stays code instead of
  // becoming a text.
  if (const _RawExpr* raw = std::get_if<_RawExpr>(&value)) return raw->code;
  std::string out;
  literal_to(out, std::get<ast::Value>(value));
  return out;
}

// ---------------------------------------------------------------------------
// Clipboard usage.

ClipboardUsage PlaywrightBindingGenerator::_collect_clipboard_usage(const ast::ProgramNode& ast) {
  ClipboardUsage usage;
  // All three program sections share one result, since a single import line and one configure flag
  // serve the whole file.
  for (const ast::BlockNode* block : {&ast.setup, &ast.main, &ast.teardown}) walk_clipboard_block(block, usage);
  return usage;
}

// ---------------------------------------------------------------------------
// Step blocks.

std::vector<std::string> PlaywrightBindingGenerator::_generate_block(const ast::BlockNode& block) {
  // Walks the statements once, in order, and groups them into steps. A described statement opens a
  // step, and those after it without a description join it with one more indentation level. Each
  // statement's text comes from the registry, preceded where needed by the page-heal code and the
  // settle wait. The lines returned start at column zero; callers indent the whole block.
  std::vector<std::string> lines;
  const std::vector<ast::StatementNode>& statements = block.statements;
  if (statements.empty()) return lines;

  const PellanVersion& strategy = _pellan_strategy();
  const RenderContext ctx = _ctx();
  const std::optional<std::string> heal = strategy.active_page_heal(ctx);
  const bool has_heal = heal && !heal->empty();
  // Falls back to the shared registry when no generation has chosen one for this instance.
  const StatementHandlerRegistry& registry =
      _statement_registry ? *_statement_registry : code_gen_framework::python::statement_registry();
  const RenderExpression render_expression = [this](const ast::Value& v) { return _generate_expression(v); };
  const PyStr py_str = [](std::string_view text) { return _py_str(ast::Value(text)); };

  bool in_step = false;
  // A step whose statements rendered nothing but blank lines still needs a
  // body, or the file stops parsing at the next block-level line.
  bool step_has_body = false;
  // May be called twice in a row: the second call finds no open step and adds nothing. The branch
  // for described statements relies on this, as `open_step` closes again.
  auto close_step = [&] {
    if (in_step && !step_has_body) lines.push_back(std::string(kIndent) + "pass");
    in_step = false;
  };
  // Code counts as a step's body only if it holds more than blank lines, so a handler that returns
  // an empty text still leads to `pass`.
  auto append_code = [&](std::string_view code, std::string_view prefix) {
    append_code_lines(lines, code, prefix);
    if (in_step && holds_code(code)) step_has_body = true;
  };
  // A step described as Open page with failure policy `warn` and no instruction id becomes: async
  // with ondrel.step('Open page', on_failure='warn-continue'):
  auto open_step = [&](const std::string& description, const ast::StatementNode& head) {
    close_step();
    // Separates steps by an empty line, but puts none at the top of the block.
    if (!lines.empty()) lines.emplace_back();
    std::string line = "async with ondrel.step(" + _py_str(ast::Value(description));
    if (head.failure_condition) {
      // A policy found in neither set adds no argument, which leaves the choice to the library's
      // default.
      if (is_member(_FAIL_CONTINUE_VALUES, *head.failure_condition)) {
        line += ", on_failure='fail-continue'";
      } else if (is_member(_WARN_CONTINUE_VALUES, *head.failure_condition)) {
        line += ", on_failure='warn-continue'";
      }
    }
    if (const std::optional<std::string> iid = strategy.step_instruction_id(head); iid && !iid->empty()) {
      line += ", instruction_id=" + _py_str(ast::Value(*iid));
    }
    line += "):";
    lines.push_back(std::move(line));
    in_step = true;
    step_has_body = false;
  };

  std::size_t index = 0;
  while (index < statements.size()) {
    const ast::StatementNode& statement = statements[index];

    // A find step and the drag of its element, emitted as one call.
    if (std::optional<DragWindow> window =
            strategy.match_element_drag_window(ctx, statements, index, render_expression, py_str)) {
      // Without a usable step description, the combined call joins whichever step is open, or
      // stands at block level if none is.
      if (window->head_description && _is_step_description(*window->head_description)) {
        open_step(*window->head_description, statement);
      }
      const std::string_view prefix = in_step ? kIndent : std::string_view();
      if (_seen_tab_op && has_heal) append_code(*heal, prefix);
      append_code(window->code, prefix);
      // Advancing by at least one keeps the loop moving even if the window reports that it
      // consumed nothing; a window of two statements skips both.
      index += static_cast<std::size_t>(std::max(window->consumed, 1));
      // Skips the rest of the loop body, so a drag window gets no settle wait and no statement
      // timeout.
      continue;
    }

    const ast::Node& expression = statement.expression;
    const bool container = is_one_of(_CONTAINER_NODES, expression);
    if (container) {
      // The container's own text, with its nested blocks, stands at block level.
      close_step();
    } else if (statement.description) {
      // A description that does not qualify as a step title still ends the current step; its
      // statement and the undescribed ones after it then stand at block level.
      close_step();
      if (_is_step_description(*statement.description)) open_step(*statement.description, statement);
    }
    // Computed only after the step decision, because opening or closing a step changes the
    // indentation.
    const std::string_view prefix = in_step ? kIndent : std::string_view();

    // Heal code comes first, then the settle wait, then the statement, so that the wait and the
    // action both work on the healed page.
    if (_seen_tab_op && has_heal && !container) append_code(*heal, prefix);
    if (_statement_needs_nav_settle(statement).first) append_code(kSettleWait, prefix);

    // Handlers receive only the expression node, so the statement's timeout reaches them through
    // this member. A nested `_generate_block` call clears it, so a container's handler has to read
    // it before rendering its blocks.
    _current_stmt_timeout_ms = statement.timeout_ms;
    const std::string code = registry.handle(expression, *this);
    _current_stmt_timeout_ms.reset();
    append_code(code, prefix);

    // Set after the statement is rendered: with a new tab followed by a click, the click gets the
    // heal code and the new tab does not. The flag is not reset per block, so a tab opened in
    // setup also affects main and teardown.
    if (is_one_of(_TAB_NODES, expression)) _seen_tab_op = true;
    ++index;
  }
  // The last step has no successor to close it, so its possible `pass` is added here.
  close_step();
  return lines;
}

// ---------------------------------------------------------------------------
// Replay bodies.

std::string PlaywrightBindingGenerator::generate_replay(const ast::ProgramNode& ast, bool use_vision_api) {
  // Resetting comes first, because the assignments below would otherwise be at risk of being
  // undone. The registry belongs to the strategy, so it is fetched only after the version has been
  // chosen.
  _reset_state();
  _pellan_version = ast.pellan_version;
  _pellan = for_version(*_pellan_version);
  _seen_tab_op = false;
  _statement_registry = &_pellan_strategy().statement_registry();
  _use_vision_api = use_vision_api;
  // Has to be set before any block is rendered, since `_ctx` reads it each time `_generate_block`
  // starts.
  _replay_mode = true;

  std::vector<std::string> body;
  for (const ast::BlockNode* block : {&ast.setup, &ast.main, &ast.teardown}) {
    // The three sections run into one another as a single function body; a step never spans two of
    // them, because each block closes its own.
    for (std::string& line : _generate_block(*block)) body.push_back(std::move(line));
  }
  std::vector<std::string> lines{"async def run_test():"};
  // Room for the `def` line and a possible `pass`.
  lines.reserve(body.size() + 2);
  for (const std::string& line : body) lines.push_back(std::string(kIndent) + line);
  // Python needs at least one statement in a function body, so an empty program still yields a
  // function that can be called.
  if (!holds_code(body)) lines.emplace_back("    pass");
  return join_lines(lines);
}

// ---------------------------------------------------------------------------
// The binding test file.

std::string PlaywrightBindingGenerator::generate(const ast::ProgramNode& ast) {
  // Default options leave the run metadata out of the configure call.
  return generate(ast, BindingGenerateOptions{});
}

std::string PlaywrightBindingGenerator::generate(const ast::ProgramNode& ast, const BindingGenerateOptions& options) {
  // Per-run state.
  _reset_state();
  // Cleared before the blocks are rendered and read after them, when the network keyword is
  // decided.
  _uses_network = false;
  _pellan_version = ast.pellan_version;
  _pellan = for_version(*_pellan_version);
  _seen_tab_op = false;
  _statement_registry = &_pellan->statement_registry();
  _use_vision_api = true;

  // Every handler runs before any file line exists, so that the network key
  // below sees a network statement anywhere in the program.
  const std::vector<std::string> setup = _generate_block(ast.setup);
  // The order matters, since the tab flag and other per-run state carry over from setup to main to
  // teardown.
  const std::vector<std::string> main = _generate_block(ast.main);
  const std::vector<std::string> teardown = _generate_block(ast.teardown);

  const PellanVersion& strategy = *_pellan;
  const RenderContext ctx = _ctx();
  const ClipboardUsage clipboard = _collect_clipboard_usage(ast);

  std::vector<std::string> lines(BINDING_IMPORTS.begin(), BINDING_IMPORTS.end());
  {
    // The strategy sees the finished body text, so the imports it adds can depend on what was
    // actually rendered.
    std::string body_str;
    for (const auto* block : {&setup, &main, &teardown}) {
      for (const std::string& line : *block) {
        if (!body_str.empty()) body_str += '\n';
        body_str += line;
      }
    }
    for (std::string& line : strategy.condition_imports(ctx, body_str)) lines.push_back(std::move(line));
  }
  if (clipboard.mutations || clipboard.query) {
    std::string line = "from ondrel import ";
    if (clipboard.mutations) line += "clipboardWrite, clipboardPaste, clipboardClear";
    // The comma is needed only after the three mutation names; a program that just queries gets:
    // from ondrel import devtoolsClipboardQuery
    if (clipboard.query) line += clipboard.mutations ? ", devtoolsClipboardQuery" : "devtoolsClipboardQuery";
    lines.push_back(std::move(line));
  }
  const bool has_devtools = options.devtools && !options.devtools->empty();
  if (has_devtools) {
    // The order of this table, not that of the options map, fixes the order of the imported names.
    static constexpr std::pair<std::string_view, std::string_view> kDevtoolsImports[] = {
        {"network", "devtoolsNetworkQuery"}, {"console", "devtoolsConsoleQuery"},
        {"cookies", "devtoolsCookiesQuery"}, {"storage", "devtoolsStorageQuery"},
        {"performance", "devtoolsPerformanceQuery"},
    };
    std::string names;
    for (const auto& [key, name] : kDevtoolsImports) {
      const ast::Value* enabled = options.devtools->find(key);
      // A missing key and a false value both mean off: network true, cookies false and storage
      // true import devtoolsNetworkQuery and devtoolsStorageQuery.
      if (!enabled || !non_empty(*enabled)) continue;
      if (!names.empty()) names += ", ";
      names += name;
    }
    // With every key off no line is written, as an import without names is not valid Python. The
    // devtools map itself is still passed to configure further down.
    if (!names.empty()) lines.push_back("from ondrel import " + names);
  }
  lines.emplace_back();

  // Configure keywords, in call order.
  ConfigureArgs config_args;
  // Keywords are written in the order they are added, and a key must not be added twice, because
  // Python rejects a repeated keyword in one call.
  auto add = [&config_args](std::string key, ConfigureValue value) {
    config_args.emplace_back(std::move(key), std::move(value));
  };
  if (clipboard.mutations || clipboard.query) add("clipboard", ast::Value(true));
  if (!options.build_id.empty()) add("build", ast::Value(options.build_id));
  if (!options.test_name.empty()) add("name", ast::Value(options.test_name));
  if (!options.tc_id.empty()) add("tc_id", ast::Value(options.tc_id));
  // At most one of the two forms is added: the strategy's decision gives a fixed True, and only
  // without it does the caller's option leave the choice to the NETWORK variable at run time.
  if (strategy.network_default_enabled(ctx, _uses_network)) {
    add("network", ast::Value(true));
  } else if (options.network_caps) {
    add("network", _RawExpr{std::string(kNetworkSwitch)});
  }
  if (options.multiple_profiles) add("multiple_profiles", ast::Value(true));
  if (!options.timezone.empty()) add("timezone", ast::Value(options.timezone));
  if (options.chrome_options && !options.chrome_options->empty()) add("chrome_options", ast::Value(*options.chrome_options));
  if (options.custom_headers && !options.custom_headers->empty()) add("custom_headers", ast::Value(*options.custom_headers));
  if (options.test_level_variables) {
    // An entry that is not a map throws here and no file is produced. If no entry has a name, the
    // result is empty and the keyword is left out.
    ast::ValueMap variables = named_values(*options.test_level_variables, "test_level_variables");
    if (!variables.empty()) add("variables", ast::Value(std::move(variables)));
  }
  if (options.test_params) {
    ast::ValueMap params = named_values(*options.test_params, "test_params");
    if (!params.empty()) add("test_params", ast::Value(std::move(params)));
  }
  // Unlike the two lists above, this one is passed on as it stands and is not folded into a
  // name-to-value map.
  if (options.global_variables && !options.global_variables->empty()) {
    add("global_variables", ast::Value(*options.global_variables));
  }
  if (options.uploaded_files && !options.uploaded_files->empty()) add("uploaded_files", ast::Value(*options.uploaded_files));
  // Zero stands for no environment.
  if (options.environment_id != 0) add("environment_id", ast::Value(options.environment_id));
  {
    RuntimeIds ids;
    ids.vantor_url = ast::Value(options.vantor_url);
    ids.code_export_id = ast::Value(options.code_export_id);
    ids.commit_id = ast::Value(options.commit_id);
    ids.test_id = ast::Value(options.test_id);
    ids.org_id = ast::Value(options.org_id);
    ids.username = ast::Value(options.username);
    ids.accesskey = ast::Value(options.accesskey);
    ids.session_id = ast::Value(options.session_id);
    // The returned list replaces the one built so far, so a strategy has to hand back the earlier
    // arguments as well. Keywords added below this point are not visible to it.
    config_args = strategy.configure_extra_kwargs(ctx, config_args, ids);
  }
  if (has_devtools) add("devtools", ast::Value(*options.devtools));
  add("default_action_timeout_ms", ast::Value(10000));
  add("default_navigation_timeout_ms", ast::Value(30000));
  add("pellan_run_v4", ast::Value(true));

  lines.emplace_back("ondrel.configure(");
  // Each argument takes one line with a trailing comma, which Python allows after the last one
  // too: a test named Login gives name="Login", with one indentation level.
  for (const auto& [key, value] : config_args) {
    lines.push_back(std::string(kIndent) + key + "=" + _to_python_literal(value) + ",");
  }
  lines.emplace_back(")");

  lines.emplace_back();
  lines.emplace_back("@ondrel.test");
  lines.emplace_back("async def test(page: Page):");
  if (const std::optional<std::string> preamble = strategy.dialog_preamble(ctx, ast, _page_expr());
      preamble && !preamble->empty()) {
    // The dialog preamble goes ahead of every setup statement, so that it is in place before the
    // first action.
    append_code_lines(lines, *preamble, kIndent);
  }
  // The five extra lines are a possible `pass`, two empty lines and the two lines that start the
  // test.
  lines.reserve(lines.size() + setup.size() + main.size() + teardown.size() + 5);
  for (const auto* block : {&setup, &main, &teardown}) {
    for (const std::string& line : *block) lines.push_back(std::string(kIndent) + line);
  }
  if (!holds_code(setup) && !holds_code(main) && !holds_code(teardown)) lines.emplace_back("    pass");

  lines.emplace_back();
  lines.emplace_back();
  lines.emplace_back("if __name__ == \"__main__\":");
  lines.emplace_back("    ondrel.run(test)");

  std::string text = join_lines(lines);
  // The whole file is parsed before it is returned, so a quoting mistake in any emitter surfaces
  // here and not when the test is run.
  if (std::optional<PythonSyntaxIssue> issue = check_python_syntax(text)) {
    // The parser may report no line number; the message then says None.
    const std::string line = issue->line ? std::to_string(*issue->line) : std::string(base::pytext::kNone);
    std::string message = "PlaywrightBindingGenerator produced invalid Python (SyntaxError: " + issue->message +
                          " at line " + line +
                          "). This usually indicates a string-literal escaping bug \u2014 every user-provided "
                          "string must go through self._py_str().";
    // The message has to be complete by now, since the finding it quotes is moved into the
    // exception as its cause.
    throw GeneratedSyntaxError(message, std::move(*issue));
  }
  return text;
}

}  // namespace code_gen_framework::python::playwright
