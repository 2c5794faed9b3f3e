// Steps that leave the element model (API, database, page scripts, nested
// runs, snapshots) and actions at page coordinates.

#include "tests/code_gen_framework/python/playwright/test_playwright_python_harness.hpp"

namespace pwgen_test {
namespace {

struct StepCase {
  const char* name;
  std::string version;
  ast::Node node;
  std::string code;
  bool export_mode = false;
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

ast::Node ex(std::string code) { return ast::ExpressionNode{std::move(code)}; }

ast::Node api(ast::Node url = {}, ast::Node body = {}, bool verify = true) {
  ast::ApiNode a;
  a.url = std::move(url);
  a.body = std::move(body);
  a.verify = verify;
  return a;
}

ast::Node click_at(std::int64_t x, std::int64_t y, ast::Value desc = {}) {
  ast::ClickAtCoordinateNode n;
  n.x = x;
  n.y = y;
  n.description = std::move(desc);
  return n;
}

ast::Node clear_at(std::int64_t x, std::int64_t y) {
  ast::ClearAtCoordinateNode n;
  n.x = x;
  n.y = y;
  return n;
}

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

// Scripts, objectives and descriptions written from hostile text parse and
// read back as that text.
TEST(HostileText, ScriptsObjectivesAndDescriptionsEvaluateBack) {
  const std::vector<std::string> corpus{"it's", "a\"b", "back\\", "x\ny\r", "\"\"\"", std::string("n\0l", 3),
                                        "\xe2\x80\xa8", "\xed\xa0\x80"};
  PlaywrightPythonGenerator g;
  g._use_vision_api = true;
  std::string src = "import json\ngot = []\nasync def executeJS(page, script, variables):\n    got.append(script)\n"
                    "async def executePellanCli(objective):\n    got.append(objective)\n"
                    "async def getVisionCoordinates(page, d, kind, x, y):\n    got.append(d)\n    return {'x': x, 'y': y}\n"
                    "class _M:\n    async def click(self, x, y):\n        pass\n"
                    "class _P:\n    mouse = _M()\ndef get_page(p):\n    return _P()\n"
                    "def set_visual_context(x, y, bbox=None):\n    pass\nuser_variables = {}\n"
                    "async def main():\n";
  for (const std::string& text : corpus) {
    for (const std::string& code :
         {g._generate_javascript(ast::JavaScriptNode{ast::ExpressionNode{"\"" + text + "\""}}),
          g._generate_pellan_cli(ast::PellanCliNode{text}), g._generate_click_at_coordinate(click_at(1, 2, text))}) {
      std::vector<std::string> lines;
      std::string::size_type start = 0, nl;
      while ((nl = code.find('\n', start)) != std::string::npos) {
        src += "    " + code.substr(start, nl - start) + "\n";
        start = nl + 1;
      }
      src += "    " + code.substr(start) + "\n";
    }
  }
  src += "import asyncio\nasyncio.run(main())\nprint(json.dumps(got))\n";
  const std::string path = codegen_test::temp_file_with(src, ".py");
  const auto got = base::pytext::loads(codegen_test::run_python(
      "import sys, json, runpy\nrunpy.run_path(json.load(open(sys.argv[1]))['p'])\n", nlohmann::ordered_json{{"p", path}}.dump()));
  std::remove(path.c_str());
  ASSERT_EQ(got.size(), corpus.size() * 3) << src;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(got[3 * i + k], corpus[i]) << i << "/" << k;
  }
}

}  // namespace
}  // namespace pwgen_test
