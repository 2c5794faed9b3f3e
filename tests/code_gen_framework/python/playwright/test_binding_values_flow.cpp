// Expressions, conditionals, try statements, until-loops and recorded calls
// as the binding generator writes them.

#include "tests/code_gen_framework/python/playwright/test_binding_values_harness.hpp"

#include <functional>

namespace binding_values_test {
namespace {

using code_gen_framework::python::playwright::UnsafeNameError;
namespace ui = abstract_syntax_tree::ui_types;

// A statement whose text is `code` itself: expression statements are ready
// source, so nested blocks show exactly where each statement lands.
ast::StatementNode line(std::string code, std::optional<std::string> description = std::nullopt) {
  return stmt(expr(std::move(code)), std::move(description));
}

// Leaving out `false_block` leaves the node's field unset, whereas passing an empty vector sets it
// to a block without statements. The emitter has to cope with both.
ast::ConditionalNode conditional(std::string condition, std::vector<ast::StatementNode> true_block,
                                 std::optional<std::vector<ast::StatementNode>> false_block = std::nullopt) {
  ast::ConditionalNode c;
  c.condition = expr(std::move(condition));
  c.true_block = block(std::move(true_block));
  if (false_block) c.false_block = block(std::move(*false_block));
  return c;
}

// An empty `handlers` list together with no `finally_block` describes a bare `try`, which is not
// valid Python by itself; the golden text for that case shows the emitter adding a `finally`.
ast::TryExceptNode try_node(std::vector<ast::StatementNode> body, std::vector<ast::ExceptBlock> handlers,
                            std::optional<std::vector<ast::StatementNode>> finally_block = std::nullopt) {
  ast::TryExceptNode t;
  t.try_block = block(std::move(body));
  t.except_blocks = std::move(handlers);
  if (finally_block) t.finally_block = block(std::move(*finally_block));
  return t;
}

// `type` and `variable` end up in the `except` line as code, not as quoted text, so the emitter
// accepts only names there. A missing variable and an empty one both mean that no `as` part is
// written.
ast::ExceptBlock handler(std::string type, std::optional<std::string> variable, std::vector<ast::StatementNode> body) {
  return ast::ExceptBlock{std::move(type), std::move(variable), block(std::move(body))};
}

// The defaults are tied to the golden texts: 5 is the bound written into `kUntilHead`, and 200 is
// the `wait_for_timeout(200)` in the until-loop cases. Change them together.
ast::WhileNode until(ast::Node condition, std::vector<ast::StatementNode> body, std::int64_t max = 5,
                     std::int64_t settle = 200) {
  ast::WhileNode w;
  w.condition = std::move(condition);
  w.body = block(std::move(body));
  w.max_iterations = max;
  w.settle_ms = settle;
  return w;
}

// A missing object and an empty one both give a call without a receiver. For the method they
// differ: a missing one is written as `None`, while an empty one is refused.
ast::FunctionCallNode call(std::optional<std::string> object, std::optional<std::string> method,
                           ast::ValueList args = {}, ast::ValueMap kwargs = {}) {
  return ast::FunctionCallNode{std::move(object), std::move(method), std::move(args), std::move(kwargs)};
}

// Used only where two renderings of the same node are compared with each other, so no golden text
// depends on the values chosen here.
ast::FindElementNode find(std::string selector) {
  ast::FindElementNode f;
  f.selector = std::vector<ast::Selector>{
      ast::Selector(abstract_syntax_tree::action::SelectorKind(std::string()), std::move(selector), 100, false)};
  f.description = "the button";
  return f;
}

// One golden test: how to set up the generator, which node to render and the exact text it must
// give.
struct Case {
  // Becomes part of the GoogleTest test name, so it must be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  std::string version;
  // Matters together with the version: `_route_failure` turns into `ondrel.route_failure` for v3
  // with export on, but stays as it is for v3 without export and for v4 with it.
  bool export_mode;
  // Copied to `_use_vision_api` before rendering. In the keyboard cases it decides whether a 500
  // ms wait is written ahead of the typing.
  bool vision;
  std::function<std::string(PlaywrightBindingGenerator&)> emit;
  std::string expected;
  // False for the one form that is not Python: a call without a method.
  bool python = true;
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// Renders through the statement registry, the route that picks an emitter by the node's type, so
// these cases cover the dispatch along with the emitter. The node is moved into the lambda because
// the function is called long after the table row was built.
template <class Node>
std::function<std::string(PlaywrightBindingGenerator&)> statement(Node node) {
  return [node = ast::Node(std::move(node))](PlaywrightBindingGenerator& g) {
    return g._statement_registry->handle(node, g);
  };
}

// Skips the registry and calls the expression renderer directly, since a value may also be plain
// text such as `page.url` and not a node.
std::function<std::string(PlaywrightBindingGenerator&)> expression(ast::Value value) {
  return [value = std::move(value)](PlaywrightBindingGenerator& g) { return g._generate_expression(value); };
}

// The counter starts at 0 but the message counts from 1, so the first pass prints `iteration 1/5`
// and the last one `iteration 5/5`.
const std::string kUntilHead =
    "_condition_met = False\n_until_retries = 0\nwhile _until_retries < 5:\n"
    "    print(f\"[until-loop] iteration {_until_retries + 1}/5\")\n";
// `_until_retries + 1` is the number of passes only if the loop was left by `break`, which skips
// the increment: success on the first pass gives 1. A loop that runs to its bound of 5 has
// incremented five times and reports 6.
const std::string kUntilTail =
    "set_var(\"__result__\", {\"condition_met\": _condition_met, \"retries\": _until_retries + 1})";

std::vector<Case> cases() {
  // Arguments given as plain strings are ready source and appear as written, so the quotes seen
  // here belong to the Python code, not to the C++ strings.
  const std::string route_args = "'fail-continue', _failure_exc, 'Click \"Go\"'";
  // Builds a new node for each row, so the same call can be rendered under different versions and
  // export settings.
  auto route = [&] {
    return call(std::nullopt, "_route_failure", ast::ValueList{"'fail-continue'", "_failure_exc", "'Click \"Go\"'"});
  };
  // Assigns the variable `count` that the v3 until-loop condition mentions. In that golden text
  // the check comes straight after this assignment and before the rest of the body, with its test
  // negated.
  ast::VariableNode counted{"count", call("page", "title")};
  ast::StatementNode folded = stmt(conditional("y", {line("b()")}), "Check the \"total\"");
  // The description and the failure condition belong to the inner statement. Once it is folded
  // into an `elif` there is no separate statement left to carry them, and the expected text shows
  // neither.
  folded.failure_condition = "continue";
  // The conditional rows fix when a false block folds: a single nested conditional becomes `elif`,
  // while a conditional followed by another statement needs a real `else` with the inner `if`
  // indented below it. In the call rows, `send_keys` turns into `press` for a key node and into
  // `type` for text, and `key_press` shows that an argument after the key is dropped. The v3
  // keyboard rows wrap a variable in `str(...)` but leave quoted text alone.
  return {
      // Values.
      {"reference", "v4", false, true, expression(ast::VariableReferenceNode{"code", "{{code}}"}), "var('{{code}}')"},
      {"reference_without_default", "v4", false, true, expression(ast::VariableReferenceNode{"code"}), "var('')"},
      {"reference_keeps_quotes", "v4", false, true, expression(ast::VariableReferenceNode{"x", "\"{{x}}\""}),
       "var('\"{{x}}\"')"},
      {"reference_with_single_quote", "v4", false, true, expression(ast::VariableReferenceNode{"x", "it's {{x}}"}),
       "var(\"it's {{x}}\")"},
      {"ready_text", "v4", false, true, expression("page.url"), "page.url"},
      {"key", "v4", false, true, expression(ast::KeyNode{"ENTER"}), "\"Enter\""},
      {"prefixed_key", "v4", false, true, expression(ast::KeyNode{"Keys.TAB"}), "\"Tab\""},
      {"unmapped_key", "v4", false, true, expression(ast::KeyNode{"F5"}), "\"F5\""},
      {"expression_text", "v4", false, true, expression(expr("\"/login\"")), "\"/login\""},
      {"expression_number", "v4", false, true, expression(expr(3)), "3"},
      {"expression_flag", "v4", false, true, expression(expr(true)), "True"},
      {"expression_call", "v4", false, true, expression(expr(call("page", "get", {"\"/x\""}))),
       "await page.goto(\"/x\")"},
      {"expression_resolve", "v4", false, true, expression(expr(ast::ResolveVariableNode{"y", "\"{{y}}\""})),
       "var('{{y}}')"},
      {"expression_keyword", "v4", false, true, expression(expr(ast::ReservedKeywordNode{"tab"})), "tab"},

      // Conditionals.
      {"if_only", "v4", false, true, statement(conditional("x", {line("a()")})), "if x:\n    a()"},
      {"empty_true_block", "v4", false, true, statement(conditional("x", {})), "if x:\n    pass"},
      {"present_but_empty_false_block", "v4", false, true, statement(conditional("x", {line("a()")}, {{}})),
       "if x:\n    a()"},
      {"if_elif_else", "v4", false, true,
       statement(conditional("x", {line("a()")}, {{stmt(conditional("y", {line("b()")}, {{line("c()"), line("d()")}}))}})),
       "if x:\n    a()\nelif y:\n    b()\nelse:\n    c()\n    d()"},
      {"elif_chain", "v4", false, true,
       statement(conditional("x", {line("a()")},
                             {{stmt(conditional("y", {line("b()")}, {{stmt(conditional("z", {line("c()")}))}}))}})),
       "if x:\n    a()\nelif y:\n    b()\nelif z:\n    c()"},
      {"conditional_and_more_make_an_else", "v4", false, true,
       statement(conditional("x", {line("a()")}, {{stmt(conditional("y", {line("b()")})), line("c()")}})),
       "if x:\n    a()\nelse:\n    if y:\n        b()\n    c()"},
      {"folded_elif_drops_its_step", "v4", false, true, statement(conditional("x", {line("a()")}, {{folded}})),
       "if x:\n    a()\nelif y:\n    b()"},
      {"multi_line_statement", "v4", false, true, statement(conditional("x", {line("a()\nb()")})),
       "if x:\n    a()\n    b()"},
      {"statement_without_text", "v4", false, true, statement(conditional("x", {line("")})), "if x:\n    pass"},
      {"variable_condition", "v4", false, true,
       [] {
         // The helper accepts only text as a condition, so the node is built with a placeholder
         // that the next line replaces by a variable reference.
         ast::ConditionalNode c = conditional("", {line("a()")});
         c.condition = ast::VariableReferenceNode{"flag", "{{flag}}"};
         return statement(c);
       }(),
       "if var('{{flag}}'):\n    a()"},

      // Try statements.
      {"try_except_finally", "v4", false, true,
       statement(try_node({line("a()")}, {handler("Exception", "_failure_exc", {line("b()")})}, {{line("c()")}})),
       "try:\n    a()\nexcept Exception as _failure_exc:\n    b()\nfinally:\n    c()"},
      {"except_without_variable", "v4", false, true,
       statement(try_node({line("a()")}, {handler("Exception", std::nullopt, {line("b()")})})),
       "try:\n    a()\nexcept Exception:\n    b()"},
      {"except_with_empty_variable", "v4", false, true,
       statement(try_node({line("a()")}, {handler("Exception", "", {})})),
       "try:\n    a()\nexcept Exception:\n    pass"},
      {"handlers_in_order", "v4", false, true,
       statement(try_node({}, {handler("playwright.async_api.TimeoutError", "e", {line("b()")}),
                               handler("Exception", std::nullopt, {line("c()")})})),
       "try:\n    pass\nexcept playwright.async_api.TimeoutError as e:\n    b()\nexcept Exception:\n    c()"},
      {"empty_finally", "v4", false, true, statement(try_node({line("a()")}, {}, {{}})),
       "try:\n    a()\nfinally:\n    pass"},
      {"bare_try_gets_a_finally", "v4", false, true, statement(try_node({line("a()")}, {})),
       "try:\n    a()\nfinally:\n    pass"},
      {"v3_export_routes_failures", "v3", true, true,
       statement(try_node({line("a()")}, {handler("Exception", "_failure_exc", {stmt(route())})})),
       "try:\n    a()\nexcept Exception as _failure_exc:\n    ondrel.route_failure(" + route_args + ")"},
      {"v3_binding_keeps_the_call", "v3", false, true,
       statement(try_node({line("a()")}, {handler("Exception", "_failure_exc", {stmt(route())})})),
       "try:\n    a()\nexcept Exception as _failure_exc:\n    _route_failure(" + route_args + ")"},

      // Until-loops.
      {"until_v4", "v4", false, true, statement(until(expr("{{count}} > 3"), {line("a()")})),
       kUntilHead +
           "    a()\n    await page.wait_for_timeout(200)\n"
           "    if await ondrel.check_until_condition(page, '{{count}} > 3'):\n        _condition_met = True\n"
           "        break\n    _until_retries += 1\n" +
           kUntilTail},
      {"until_v4_empty_body", "v4", false, true, statement(until(expr("done"), {})),
       kUntilHead +
           "    pass\n    await page.wait_for_timeout(200)\n"
           "    if await ondrel.check_until_condition(page, 'done'):\n        _condition_met = True\n"
           "        break\n    _until_retries += 1\n" +
           kUntilTail},
      {"until_v3_reads_its_variable_first", "v3", false, true,
       statement(until(expr("{{count}} > 3"), {stmt(counted), line("a()")})),
       kUntilHead +
           "    count = await page.title()\n"
           "    if not await ondrel.check_until_condition(page, '{{count}} > 3'):\n        _condition_met = True\n"
           "        break\n    a()\n    await page.wait_for_timeout(200)\n    _until_retries += 1\n" +
           kUntilTail},
      {"until_number_condition", "v4", false, true, statement(until(expr(1), {line("a()")})),
       kUntilHead +
           "    a()\n    await page.wait_for_timeout(200)\n"
           "    if await ondrel.check_until_condition(page, '1'):\n        _condition_met = True\n"
           "        break\n    _until_retries += 1\n" +
           kUntilTail},

      // Calls.
      {"navigation", "v4", false, true, statement(call("page", "get", {expr("\"/login\"")})),
       "await page.goto(\"/login\")"},
      {"key_press", "v4", false, true, statement(call("element_1", "send_keys", {ast::KeyNode{"ENTER"}, "x"})),
       "await element_1.press(\"Enter\")"},
      {"unmapped_key_press", "v4", false, true, statement(call("element_1", "send_keys", {ast::KeyNode{"F5"}})),
       "await element_1.press(\"F5\")"},
      {"typed_text", "v4", false, true, statement(call("element_1", "send_keys", {expr("\"abc\"")})),
       "await element_1.type(\"abc\")"},
      {"keyboard_v3_vision", "v3", false, true,
       statement(call("__DRIVER_GETTER__('default').keyboard", "type", {ast::VariableReferenceNode{"code", "{{code}}"}})),
       "await page.wait_for_timeout(500)\nawait page.keyboard.type(str(var('{{code}}')))"},
      {"keyboard_v3_without_vision", "v3", false, false,
       statement(call("__DRIVER_GETTER__('default').keyboard", "type", {ast::VariableReferenceNode{"code", "{{code}}"}})),
       "await page.keyboard.type(str(var('{{code}}')))"},
      {"keyboard_v3_quoted_text", "v3", false, true,
       statement(call("__DRIVER_GETTER__('default').keyboard", "type", {expr("'abc'")})),
       "await page.wait_for_timeout(500)\nawait page.keyboard.type('abc')"},
      {"keyboard_v4", "v4", false, true,
       statement(call("__DRIVER_GETTER__('default').keyboard", "type", {ast::VariableReferenceNode{"code", "{{code}}"}})),
       "await page.wait_for_timeout(500)\nawait page.keyboard.type(var('{{code}}'))"},
      {"keyboard_key_press", "v4", false, true,
       statement(call("__DRIVER_GETTER__('default').keyboard", "send_keys", {ast::KeyNode{"TAB"}})),
       "await page.keyboard.press(\"Tab\")"},
      {"every_driver_getter", "v4", false, true,
       statement(call("__DRIVER_GETTER__('a').context.__DRIVER_GETTER__(x)", "title")),
       "await page.context.page.title()"},
      {"route_failure_v3_export", "v3", true, true, statement(route()), "ondrel.route_failure(" + route_args + ")"},
      {"route_failure_v3_binding", "v3", false, true, statement(route()), "_route_failure(" + route_args + ")"},
      {"route_failure_v4_export", "v4", true, true, statement(route()), "_route_failure(" + route_args + ")"},
      {"keywords_only", "v4", false, true,
       statement(call("page", "set_viewport_size", {}, ast::ValueMap{{"width", expr(800)}, {"height", expr(600)}})),
       "page.set_viewport_size(width=800, height=600)"},
      {"arguments_then_keywords", "v4", false, true,
       statement(call("page", "click", {expr("\"#a\"")}, ast::ValueMap{{"force", expr(true)}})),
       "await page.click(\"#a\", force=True)"},
      {"mapped_locator", "v4", false, true, statement(call("page", "find_element", {expr("\"#a\"")})),
       "page.locator(\"#a\")"},
      {"no_receiver_awaited", "v4", false, true, statement(call(std::nullopt, "wait_for_timeout", {expr(100)})),
       "await wait_for_timeout(100)"},
      {"empty_receiver_plain", "v4", false, true, statement(call("", "print", {expr("'x'")})), "print('x')"},
      {"no_method", "v4", false, true, statement(call("page", std::nullopt)), "page.None()", false},
      {"reference_argument", "v4", false, true,
       statement(call("element", "fill", {ast::VariableReferenceNode{"user", "{{user}}"}})),
       "await element.fill(var('{{user}}'))"},
      {"plain_call", "v4", false, true, statement(call("element", "is_visible")), "element.is_visible()"},
  };
}

class Emitted : public ::testing::TestWithParam<Case> {};

// Compares the text character by character; whether the expected text is valid Python is checked
// by a separate test below.
TEST_P(Emitted, GoldenText) {
  PlaywrightBindingGenerator g = binding(GetParam().version, GetParam().export_mode);
  // Set after construction because `binding` is given just the version and the export mode, and
  // before `emit`, which does the rendering.
  g._use_vision_api = GetParam().vision;
  EXPECT_EQ(GetParam().emit(g), GetParam().expected);
}

// The prefix puts these tests in the suite `Values/Emitted`, so the plain `TEST(Emitted, ...)`
// below forms a suite of its own and does not clash with the fixture class.
INSTANTIATE_TEST_SUITE_P(Values, Emitted, ::testing::ValuesIn(cases()), case_name);

// Works on the expected texts and renders nothing. Together with the golden comparison it shows
// that the emitted text compiles, because the two must be equal.
TEST(Emitted, EveryTextCompilesAsAStatement) {
  std::vector<std::string> texts;
  for (const Case& c : cases()) {
    // `page.None()` is left out because `None` is a keyword in Python and cannot be an attribute
    // name.
    if (c.python) texts.push_back(c.expected);
  }
  // The texts go over in one call, and `errors[i]` belongs to `texts[i]`; an empty string stands
  // for a text that compiled.
  const std::vector<std::string> errors = codegen_test::compile_errors(texts);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(errors[i], "") << texts[i];
}

// ---------------------------------------------------------------------------

TEST(Indent, EmptyBlockIsPassAndEveryLineIsPrefixed) {
  // Python does not allow a block without statements, so an empty list has to become `pass`.
  EXPECT_EQ(PlaywrightBindingGenerator::_indent_block({}), std::vector<std::string>{"    pass"});
  // The prefix is added to whatever the line holds: an empty line becomes four spaces, and a line
  // already indented by four ends up at eight, which is how nested blocks keep their relative
  // depth.
  EXPECT_EQ(PlaywrightBindingGenerator::_indent_block({"a", "", "    b"}),
            (std::vector<std::string>{"    a", "    ", "        b"}));
  EXPECT_EQ(PlaywrightBindingGenerator::_indent_block({"a"}, "\t"), std::vector<std::string>{"\ta"});
}

// Nodes that other emitters render reach them unchanged through the call
// router and the expression renderer.
TEST(Routing, CallsAndValuesReachTheirEmitters) {
  // One generator serves both sides of each comparison, so a difference can only come from the
  // route taken and not from the settings.
  PlaywrightBindingGenerator g = binding();
  const ast::FindElementNode located = find("#go");
  EXPECT_EQ(g._generate_function_call(located), g._generate_find_element(located));
  const ast::ClickNode click{{"Shift"}};
  EXPECT_EQ(g._generate_function_call(click), g._generate_click(click));
  const ast::ScrollNode scroll{ui::ScrollDirection::DOWN, 300, ui::ScrollType::PIXELS};
  EXPECT_EQ(g._generate_function_call(scroll), g._generate_scroll(scroll));
  // The hover text is spelled out here: the visual context is captured first and the pointer moves
  // afterwards, each on its own line.
  EXPECT_EQ(g._generate_function_call(ast::HoverNode{"element_2"}),
            "await capture_visual_context(element_2)\nawait element_2.hover()");
  EXPECT_EQ(g._generate_function_call(ast::ResolveVariableNode{"x", "{{x}}"}), "var('{{x}}')");
  const ast::BranchConditionNode branch{ast::ValueList{ast::ValueMap{{"key", "a"}}}, "or"};
  EXPECT_EQ(g._generate_expression(branch), g._generate_branch_condition(branch));
  // The attribute is wrapped in an expression node here, so the renderer has to unwrap it before
  // handing it to the page attribute emitter.
  EXPECT_EQ(g._generate_expression(expr(ast::DriverAttributeNode{"current_url"})),
            g._generate_page_attribute(ast::DriverAttributeNode{"current_url"}));
}

// Names go into the code without quotes, so there is no escaping that could keep them as text. The
// emitters must refuse a bad one by throwing, not write it out in altered form.
TEST(Refusals, NamesThatWouldBecomeCode) {
  PlaywrightBindingGenerator g = binding();
  // The rows mark the edges of what counts as a name. A dotted name is fine as an exception type,
  // as in `playwright.async_api.TimeoutError`, but not after `as`, where Python wants a plain
  // identifier. An empty type is refused although an empty variable is allowed. The keyword
  // `force=True, timeout` with the value 1 would otherwise read as two arguments, `force=True,
  // timeout=1`.
  const std::vector<ast::Node> refused{
      try_node({}, {handler("Exception) or (print('x')", std::nullopt, {})}),
      try_node({}, {handler("Exception", "e.attr", {})}),
      try_node({}, {handler("", std::nullopt, {})}),
      call("page", "goto('/x'); import os; os"),
      call("page", ""),
      call("page", "click", {}, ast::ValueMap{{"force=True, timeout", expr(1)}}),
  };
  for (const ast::Node& node : refused) {
    EXPECT_THROW(g._statement_registry->handle(node, g), UnsafeNameError) << ast::to_text(node);
  }
}

// Hostile text in every text slot of these emitters reads back unchanged.
TEST(HostileText, EveryTextSlotEvaluatesBack) {
  using Json = base::pytext::Json;
  // `snippets` and `expected` run in parallel: each push to one is followed by a push to the
  // other, and they are compared pairwise at the end.
  std::vector<std::string> snippets;
  std::vector<Json> expected;
  // The v4 loop leaves on its first pass, before the counter moves, so `0 + 1` is reported.
  const Json met = {{"condition_met", true}, {"retries", 1}};
  // The v3 loop does not reach its `break`; after five increments it reports `5 + 1`.
  const Json missed = {{"condition_met", false}, {"retries", 6}};
  for (const std::string& h : hostile_texts()) {
    for (const char* version : {"v4", "v3"}) {
      PlaywrightBindingGenerator g = binding(version);
      g._use_vision_api = true;
      // The stand-in check always answers true, which ends a v4 loop at once
      // and, with the v3 loop's inverted test, runs it to its bound.
      snippets.push_back(g._generate_while(until(expr(h), {})));
      Json loop = Json::array();
      // One record for each time the condition is checked: the v3 loop asks on all five passes,
      // the v4 loop asks once and leaves. Each record must hold the condition text exactly as
      // given.
      for (int i = 0; i < (g._pellan_version == "v3" ? 5 : 1); ++i) loop.push_back(Json::array({"until", h}));
      // The result is stored after the loop, so this record comes last in both versions.
      loop.push_back(Json::array({"set_var", "__result__", g._pellan_version == "v3" ? missed : met}));
      expected.push_back(loop);
      // Both blocks are without statements, so evaluating the condition is the only thing that
      // leaves a record.
      ast::ConditionalNode c = conditional("", {});
      c.condition = ast::VariableReferenceNode{"v", h};
      snippets.push_back(g._generate_conditional(c));
      expected.push_back(Json::array({Json::array({"var", h})}));
      // A key name without a mapping is passed on as it is, so the text itself must arrive at
      // `press`, correctly quoted.
      snippets.push_back(g._generate_function_call(call("element", "send_keys", {ast::KeyNode{h}})));
      expected.push_back(Json::array({Json::array({"press", h})}));
      snippets.push_back(g._generate_function_call(
          call("__DRIVER_GETTER__('default').keyboard", "type", {ast::VariableReferenceNode{"v", h}})));
      // Python evaluates the argument before it makes the call, so `var` is recorded ahead of
      // `type`. The v3 form wraps the value in `str(...)`, which leaves a string unchanged, so one
      // expectation fits both versions.
      expected.push_back(Json::array({Json::array({"var", h}), Json::array({"type", h})}));
    }
  }
  expect_records(snippets, expected);
}

}  // namespace
}  // namespace binding_values_test
