// Steps that leave the element model (API, database, page scripts, nested
// runs, snapshots) and actions at page coordinates.

#include "tests/code_gen_framework/python/playwright/test_playwright_python_harness.hpp"

#include <algorithm>
#include <functional>

namespace pwgen_test {
namespace {

// Checks generated Python in two ways. The table rows compare one node's output with exact text
// under the row's version, export and vision settings. The HostileText test instead calls
// generator methods directly, fills each slot from text_slots() with the entries of
// hostile_texts(), joins the results into one Python module and runs it once. Helpers in that
// module are recording objects, so what counts there is the text Python evaluates, not the quoting
// used to write it. The node builders serve both parts.
struct StepCase {
  const char* name;
  std::string version;
  ast::Node node;
  std::string code;
  // In the coordinate rows this removes the set_visual_context line; in the API row it puts a
  // corvexHook call in front.
  bool export_mode = false;
  // Makes coordinate steps look the point up by description through getVisionCoordinates, with the
  // node's own x and y passed along as the last arguments.
  bool vision = false;
};

class Steps : public ::testing::TestWithParam<StepCase> {};

TEST_P(Steps, Code) {
  PlaywrightPythonGenerator g;
  g._pellan_version = GetParam().version;
  g._statement_registry = &g._pellan_strategy().statement_registry();
  g._export = GetParam().export_mode;
  g._use_vision_api = GetParam().vision;
  EXPECT_EQ(g._generate_statement(stmt(GetParam().node)), GetParam().code);
}

// Holds Python source, not text: ex("q") is emitted as the bare name q, so a string has to bring
// its own quotes, as in ex("\"d1\"").
ast::Node ex(std::string code) { return ast::ExpressionNode{std::move(code)}; }

// A url that awaits resolveVariable is assigned to _api_url on a line of its own first, even when
// the await is only part of a larger expression. An absent url is written as "" and an absent body
// is left out, while verify is written out whether it is true or false.
ast::Node api(ast::Node url = {}, ast::Node body = {}, bool verify = true) {
  ast::ApiNode a;
  a.url = std::move(url);
  a.body = std::move(body);
  a.verify = verify;
  return a;
}

// With vision on, a missing and an empty description both fall back to "Click at target element";
// a variable reference becomes an awaited resolveVariable expression, not a quoted string.
ast::Node click_at(std::int64_t x, std::int64_t y, ast::Value desc = {}) {
  ast::ClickAtCoordinateNode n;
  n.x = x;
  n.y = y;
  n.description = std::move(desc);
  return n;
}

// The rows expect a click, then ControlOrMeta+A, then Delete. The order matters: the click puts
// the focus in the field, and without the selection Delete would not remove the whole text.
ast::Node clear_at(std::int64_t x, std::int64_t y) {
  ast::ClearAtCoordinateNode n;
  n.x = x;
  n.y = y;
  return n;
}

// The four coordinates differ, so a swapped pair shows in the output. With vision on, a missing
// target description takes the source's: ("the card", nullopt) looks up "the card" for both ends.
// When neither end has one, the node's description serves both, and without that the text is "Drag
// element to target". An empty target counts as missing.
ast::Node drag_at(std::optional<std::string> source, std::optional<std::string> target, ast::Value desc = {}) {
  ast::DragDropAtCoordinateNode n;
  n.description = std::move(desc);
  n.start_x = 1;
  n.start_y = 2;
  n.end_x = 3;
  n.end_y = 4;
  n.source_description = std::move(source);
  n.target_description = std::move(target);
  return n;
}

const std::string kVc = "set_visual_context(coords['x'], coords['y'], bbox=coords.get('bbox'))";
const std::string kRef = "await resolveVariable(name=\"base\", template='')";

// Without vision the mouse acts first and set_visual_context follows with plain numbers; with
// vision the context is set from the looked-up point before the mouse acts. Vision with export
// leaves an empty line in its place for click, hover and drag, but not for clear. The wheel row
// moves the pointer first, since Playwright scrolls at the current mouse position. A quoted script
// loses its outer quotes and is quoted anew, so two backslashes inside become four; a lone quote
// is no pair and passes unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, Steps,
    ::testing::Values(
        StepCase{"api_defaults", "v4", api(), "await executeAPI(method=\"GET\", url=\"\", verify=True)"},
        StepCase{"api_hoists_a_resolved_url", "v4", api(ast::VariableReferenceNode{"base", std::nullopt}, ex("\"{}\"")),
                 "_api_url = " + kRef + "\nawait executeAPI(method=\"GET\", url=_api_url, body=\"{}\", verify=True)"},
        StepCase{"api_hoists_inside_larger_expressions", "v4", api(ex("\"x\" + (" + kRef + ")")),
                 "_api_url = \"x\" + (" + kRef + ")\nawait executeAPI(method=\"GET\", url=_api_url, verify=True)"},
        StepCase{"api_export_marker", "v4", api({}, {}, false),
                 "await corvexHook(get_page('default'), 'Execute API')\n"
                 "await executeAPI(method=\"GET\", url=\"\", verify=False)",
                 true},
        StepCase{"db_query_only", "v4", ast::DbQueryNode{ex("\"U0VMRUNU\"")}, "await executeDB(query=\"U0VMRUNU\")"},
        StepCase{"db_fields", "v4", ast::DbQueryNode{ex("q"), ex("\"d1\""), {}, ex("5000")},
                 "await executeDB(query=q, db_id=\"d1\", timeout=5000)"},
        StepCase{"script_static", "v4", ast::JavaScriptNode{ex("\"return \"a\"\n\\\\\"")},
                 "await executeJS(get_page('default'), 'return \"a\"\\n\\\\\\\\', user_variables)"},
        StepCase{"script_empty_literal", "v4", ast::JavaScriptNode{ex("\"\"")},
                 "await executeJS(get_page('default'), '', user_variables)"},
        StepCase{"script_one_quote", "v4", ast::JavaScriptNode{ex("\"")}, "await executeJS(get_page('default'), \", user_variables)"},
        StepCase{"script_variable", "v4", ast::JavaScriptNode{ex("script_1"), "p2"},
                 "await executeJS(get_page('p2'), script_1, user_variables)"},
        StepCase{"objective", "v4", ast::PellanCliNode{"Log in as \"bob\"\nthen 'check'"},
                 "await executePellanCli('Log in as \"bob\"\\nthen \\'check\\'')"},
        StepCase{"snapshot_v4_without_name", "v4", ast::VisaroScreenshotNode{},
                 "await visaro_snapshot(get_page('default'), \"\")"},
        StepCase{"snapshot_v3", "v3", ast::VisaroScreenshotNode{ex("\"home\"")},
                 "await ondrel.visaro_snapshot(get_page('default'), \"home\")"},
        StepCase{"click", "v4", click_at(10, 20), "await get_page('default').mouse.click(10, 20)\nset_visual_context(10, 20)"},
        StepCase{"click_export", "v4", click_at(10, 20), "await get_page('default').mouse.click(10, 20)", true},
        StepCase{"click_vision", "v4", click_at(10, 20, "the \"OK\" button"),
                 "coords = await getVisionCoordinates(get_page('default'), \"the \\\"OK\\\" button\", \"click\", 10, 20)\n" +
                     kVc + "\nawait get_page('default').mouse.click(coords['x'], coords['y'])",
                 false, true},
        StepCase{"click_vision_export", "v4", click_at(1, 2),
                 "coords = await getVisionCoordinates(get_page('default'), \"Click at target element\", \"click\", 1, 2)\n"
                 "\nawait get_page('default').mouse.click(coords['x'], coords['y'])",
                 true, true},
        StepCase{"click_vision_reference", "v4", click_at(1, 2, ast::VariableReferenceNode{"base", std::nullopt}),
                 "coords = await getVisionCoordinates(get_page('default'), " + kRef + ", \"click\", 1, 2)\n" + kVc +
                     "\nawait get_page('default').mouse.click(coords['x'], coords['y'])",
                 false, true},
        StepCase{"click_empty_description", "v4", click_at(1, 2, ""),
                 "coords = await getVisionCoordinates(get_page('default'), \"Click at target element\", \"click\", 1, 2)\n" +
                     kVc + "\nawait get_page('default').mouse.click(coords['x'], coords['y'])",
                 false, true},
        StepCase{"hover_vision_export", "v4", ast::HoverAtCoordinateNode{5, 6},
                 "coords = await getVisionCoordinates(get_page('default'), \"Hover at target element\", \"click\", 5, 6)\n"
                 "\nawait get_page('default').mouse.move(coords['x'], coords['y'])",
                 true, true},
        StepCase{"hover", "v4", ast::HoverAtCoordinateNode{5, 6}, "await get_page('default').mouse.move(5, 6)\nset_visual_context(5, 6)"},
        StepCase{"clear_vision_export_has_no_blank", "v4", clear_at(1, 2),
                 "coords = await getVisionCoordinates(get_page('default'), \"Clear at target element\", \"click\", 1, 2)\n"
                 "await get_page('default').mouse.click(coords['x'], coords['y'])\n"
                 "await get_page('default').keyboard.press('ControlOrMeta+A')\n"
                 "await get_page('default').keyboard.press('Delete')",
                 true, true},
        StepCase{"clear", "v4", clear_at(1, 2),
                 "await get_page('default').mouse.click(1, 2)\nset_visual_context(1, 2)\n"
                 "await get_page('default').keyboard.press('ControlOrMeta+A')\n"
                 "await get_page('default').keyboard.press('Delete')"},
        StepCase{"drag", "v4", drag_at(std::nullopt, std::nullopt),
                 "await clickDrag(get_page('default'), 1, 2, 3, 4)\nset_visual_context(3, 4)"},
        StepCase{"drag_vision_source_for_both", "v4", drag_at("the card", std::nullopt),
                 "start_coords = await getVisionCoordinates(get_page('default'), \"the card\", \"click\", 1, 2)\n"
                 "end_coords = await getVisionCoordinates(get_page('default'), \"the card\", \"click\", 3, 4)\n"
                 "set_visual_context(end_coords['x'], end_coords['y'], bbox=end_coords.get('bbox'))\n"
                 "await clickDrag(get_page('default'), start_coords['x'], start_coords['y'], end_coords['x'], end_coords['y'])",
                 false, true},
        StepCase{"drag_vision_default_text", "v4", drag_at(std::nullopt, ""),
                 "start_coords = await getVisionCoordinates(get_page('default'), \"Drag element to target\", \"click\", 1, 2)\n"
                 "end_coords = await getVisionCoordinates(get_page('default'), \"Drag element to target\", \"click\", 3, 4)\n"
                 "\nawait clickDrag(get_page('default'), start_coords['x'], start_coords['y'], end_coords['x'], end_coords['y'])",
                 true, true},
        StepCase{"drag_vision_node_description_for_both", "v4", drag_at(std::nullopt, std::nullopt, "a \"card\""),
                 "start_coords = await getVisionCoordinates(get_page('default'), \"a \\\"card\\\"\", \"click\", 1, 2)\n"
                 "end_coords = await getVisionCoordinates(get_page('default'), \"a \\\"card\\\"\", \"click\", 3, 4)\n"
                 "set_visual_context(end_coords['x'], end_coords['y'], bbox=end_coords.get('bbox'))\n"
                 "await clickDrag(get_page('default'), start_coords['x'], start_coords['y'], end_coords['x'], end_coords['y'])",
                 false, true},
        StepCase{"element_drag", "v4", ast::ElementDragNode{"el", -5, 0},
                 "box = await el.bounding_box(timeout=500)\n"
                 "await clickDrag(get_page('default'), box['x'] + box['width']/2, box['y'] + box['height']/2, "
                 "box['x'] + box['width']/2 + -5, box['y'] + box['height']/2 + 0)\n"
                 "if box: set_visual_context(box['x'] + box['width']/2 + -5, box['y'] + box['height']/2 + 0, bbox=box)"},
        StepCase{"wheel_reports_the_pointer", "v4", ast::ScrollAtCoordinateNode{7, 8, 0, 300},
                 "await get_page('default').mouse.move(7, 8)\nawait get_page('default').mouse.wheel(0, 300)\n"
                 "set_visual_context(7, 8)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every text slot of these steps, filled with each hostile text, parses under
// CPython and hands that very text to the call it feeds. The recorder stands
// in for the page and every helper: it collects each text passed to any
// call, inside lists and mappings too.
struct TextSlot {
  const char* name;
  bool empty_has_a_default;  // the empty text selects a default, not itself
  // Picks the version set on the generator before the slot runs; reading cookies throws under v4,
  // so that slot needs v3.
  bool v3 = false;
  std::function<std::string(PlaywrightPythonGenerator&, const std::string&)> code;
};

// Built on the first call and shared afterwards. A helper that a new slot's code calls must also
// be bound to a recorder in the module header of the test below, or the snippet stops with a
// NameError.
const std::vector<TextSlot>& text_slots() {
  using G = PlaywrightPythonGenerator;
  // The slots capture this by value, since the static vector keeps their lambdas after this local
  // is gone.
  auto upload = [](ast::Value path, ast::Value paths) {
    ast::SetInputFilesNode u;
    u.file_path = std::move(path);
    u.file_paths = std::move(paths);
    return u;
  };
  static const std::vector<TextSlot> slots{
      {"located_upload_description", true, true,
       [upload](G& g, const std::string& t) {
         ast::SetInputFilesNode u = upload("a.txt", {});
         u.selector = std::vector<ast::Selector>{};
         u.description = t;
         return g._generate_set_input_files(u);
       }},
      {"cookie_read_field", false, true,
       [](G& g, const std::string& t) {
         return g._generate_get_cookies(ast::GetCookiesNode{"default", ast::ValueList{}, t});
       }},
      {"script", false, false,
       [](G& g, const std::string& t) {
         // The text goes between the quotes unescaped, because the generator strips the outer pair
         // and takes what is inside as the raw script.
         return g._generate_javascript(ast::JavaScriptNode{ex("\"" + t + "\"")});
       }},
      {"objective", false, false,
       [](G& g, const std::string& t) {
         return g._generate_pellan_cli(ast::PellanCliNode{t});
       }},
      {"click_description", true, false,
       [](G& g, const std::string& t) {
         return g._generate_click_at_coordinate(click_at(1, 2, t));
       }},
      {"hover_description", true, false,
       [](G& g, const std::string& t) {
         return g._generate_hover_at_coordinate(ast::HoverAtCoordinateNode{1, 2, t});
       }},
      {"drag_source", true, false,
       [](G& g, const std::string& t) {
         // The other end is the fixed "x", so a description borrowed from the wrong end would not
         // pass for the one under test.
         return g._generate_drag_drop_at_coordinate(drag_at(t, "x"));
       }},
      {"drag_target", true, false,
       [](G& g, const std::string& t) {
         return g._generate_drag_drop_at_coordinate(drag_at("x", t));
       }},
      {"upload_path", true, false,
       [upload](G& g, const std::string& t) {
         return g._generate_set_input_files(upload(t, {}));
       }},
      {"upload_paths", false, false,
       [upload](G& g, const std::string& t) {
         return g._generate_set_input_files(upload({}, ast::ValueList{t}));
       }},
      {"new_tab_url", false, false, [](G& g, const std::string& t) { return g._generate_new_tab(ast::NewTabNode{t}); }},
      {"load_state", true, false,
       [](G& g, const std::string& t) {
         return g._generate_wait_for_load(ast::WaitForLoadNode{t});
       }},
      {"profile_id", false, false, [](G& g, const std::string& t) { return g._generate_refresh(ast::RefreshNode{t}); }},
      {"cookie_name_and_value", false, false,
       [](G& g, const std::string& t) {
         // The text is both key and value, so it has to be quoted properly in both places for the
         // snippet to parse.
         return g._generate_set_cookies(ast::SetCookiesNode{"default", {ast::ValueMap{{t, t}}}});
       }},
      {"deleted_cookie", false, false,
       [](G& g, const std::string& t) {
         return g._generate_delete_cookies(ast::DeleteCookiesNode{"default", {t}});
       }},
      {"storage_key_and_value", false, false,
       [](G& g, const std::string& t) {
         return g._generate_set_local_storage(ast::SetLocalStorageNode{"default", ast::ValueMap{{t, t}}});
       }},
      {"deleted_storage_key", false, false,
       [](G& g, const std::string& t) {
         return g._generate_delete_local_storage(ast::DeleteLocalStorageNode{"default", {t}});
       }},
      {"clipboard_text", false, false,
       [](G& g, const std::string& t) {
         return g._generate_set_clipboard(ast::SetClipboardNode{"default", t});
       }},
      {"clipboard_html", true, false,
       [](G& g, const std::string& t) {
         return g._generate_set_clipboard(ast::SetClipboardNode{"default", "", t});
       }},
      {"clipboard_query", false, false,
       [](G& g, const std::string& t) {
         return g._generate_devtools_clipboard_query(ast::DevToolsClipboardQueryNode{t});
       }},
      {"console_query", false, false,
       [](G& g, const std::string& t) {
         return g._generate_devtools_console_query(ast::DevToolsConsoleQueryNode{t});
       }},
      {"api_calls_query", false, false,
       [](G& g, const std::string& t) {
         return g._generate_api_calls_query(ast::ApiCallsQueryNode{t});
       }},
      {"network_query_fields", false, false,
       [](G& g, const std::string& t) {
         return g._generate_network_query(ast::NetworkQueryNode{t, t, 0, t});
       }},
      {"network_assertion", false, false,
       [](G& g, const std::string& t) {
         // Nests the text as {'operands': [text]}, which the recorder finds because it walks lists
         // and mappings recursively.
         return g._generate_network_assertion(ast::NetworkAssertionNode{ast::ValueMap{{"operands", ast::ValueList{t}}}});
       }},
  };
  return slots;
}

TEST(HostileText, EveryTextSlotEvaluatesBackUnderCPython) {
  PlaywrightPythonGenerator g;
  // Without vision the coordinate steps emit plain numbers, and their descriptions would not reach
  // a call.
  g._use_vision_api = true;
  // An R puts up with whatever the snippets do to it: an attribute or a call gives a new R, an
  // index gives 0, and an await ends at once and gives the object back. The yield that is never
  // run is there to make __await__ a generator, as await needs an iterator. For
  // get_page('default').context.add_cookies([...]) the recorder stores 'default' first and then
  // the strings in the list.
  std::string src =
      "import asyncio, json\ngot = []\n"
      "def _texts(v):\n"
      "    if isinstance(v, str):\n        got.append(v)\n"
      "    elif isinstance(v, (list, tuple)):\n        for x in v: _texts(x)\n"
      "    elif isinstance(v, dict):\n        for k, x in v.items(): _texts(k); _texts(x)\n"
      "class R:\n"
      "    def __getattr__(self, name):\n        return R()\n"
      "    def __call__(self, *args, **kwargs):\n        _texts(list(args)); _texts(kwargs)\n        return R()\n"
      "    def __await__(self):\n        if False:\n            yield\n        return self\n"
      "    def __getitem__(self, key):\n        return 0\n"
      "get_page = set_page = set_visual_context = capture_visual_context = getVisionCoordinates = clickDrag = R()\n"
      "executeJS = executePellanCli = clipboardWrite = devtoolsClipboardQuery = devtoolsConsoleQuery = R()\n"
      "apiCallsQuery = networkQuery = evaluateNetworkAssertion = element = ondrel = R()\n"
      "user_variables = {}\n"
      "snippets = []\n";
  std::vector<std::pair<std::string, std::string>> expected;  // slot name, text
  // Numbers the functions s0, s1 and so on, in step with expected, so that snippet i belongs to
  // expected[i].
  int n = 0;
  for (const TextSlot& slot : text_slots()) {
    for (const std::string& text : hostile_texts()) {
      if (text.empty() && slot.empty_has_a_default) continue;
      g._pellan_version = slot.v3 ? "v3" : "v4";
      // One generator serves all slots, so _pellan is emptied once the version is set; nothing
      // held from a v3 slot then carries over into a v4 one.
      g._pellan.reset();
      std::string code = slot.code(g, text);
      src += "async def s" + std::to_string(n++) + "():\n";
      std::string::size_type start = 0, nl;
      // Indents each line by four spaces to form a function body. This relies on newlines within a
      // text being escaped: a raw one inside a quoted literal would break the literal in two and
      // fail the syntax check.
      while ((nl = code.find('\n', start)) != std::string::npos) {
        src += "    " + code.substr(start, nl - start) + "\n";
        start = nl + 1;
      }
      // Adds what follows the last newline, which the loop does not reach. The extra pass keeps
      // the body valid when a method returned no code.
      src += "    " + code.substr(start) + "\n    pass\n";
      src += "snippets.append(s" + std::to_string(n - 1) + ")\n";
      expected.emplace_back(slot.name, text);
    }
  }
  // list(got) takes a copy before the next snippet clears the list; without it every entry of out
  // would be the same list, holding the last snippet's texts. json.dumps writes plain ASCII by
  // default, so the output does not depend on the console encoding.
  src += "out = []\nfor s in snippets:\n    got.clear()\n    asyncio.run(s())\n    out.append(list(got))\n"
         "print(json.dumps(out))\n";
  // Stops before the run, so that bad quoting is reported as a syntax error and not as missing
  // output.
  ASSERT_EQ(module_syntax_error(src), "");
  const std::string path = codegen_test::temp_file_with(src, ".py");
  const auto got = base::pytext::loads(codegen_test::run_python(
      "import sys, json, runpy\nrunpy.run_path(json.load(open(sys.argv[1]))['p'])\n", nlohmann::ordered_json{{"p", path}}.dump()));
  // Removed before the next assertion, which returns from the test when it fails and would leave
  // the file behind.
  std::remove(path.c_str());
  // The loop below indexes got by positions in expected, so the lengths have to agree first.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& texts = got[i];
    // Looks for membership, not equality, because the calls also record fixed texts such as
    // 'default' and "click".
    EXPECT_NE(std::find(texts.begin(), texts.end(), base::pytext::Json(expected[i].second)), texts.end())
        << expected[i].first << ": " << base::pytext::repr_str(expected[i].second) << " not among " << texts.dump();
  }
}

}  // namespace
}  // namespace pwgen_test
