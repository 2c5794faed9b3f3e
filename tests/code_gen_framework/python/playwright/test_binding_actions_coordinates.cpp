// Pointer actions at page coordinates, drags between points and element
// drags: the heal, vision and raw forms by generation, mode and vision flag.

#include "tests/code_gen_framework/python/playwright/test_binding_actions_harness.hpp"

namespace binding_actions_test {
namespace {

// One row of the table: gen selects generation, mode and vision flag, and code is the full
// expected output, including a final line break where there is one. The name ends up in the test's
// name, so it may hold only letters, digits and underscores.
struct CoordinateCase {
  const char* name;
  Gen gen;
  ast::Node node;
  std::string code;
};

// These settings cover the choice between the forms. The v4 ones, and v3 in replay mode, use
// vision coordinates when the flag is set and the raw numbers when it is not. The remaining v3
// ones heal through a locator, with the recorded point as fallback.
const Gen kV4Vision{.vision = true};
const Gen kV4VisionExport{.mode = Mode::kExport, .vision = true};
const Gen kV4Raw{};
const Gen kV4RawExport{.mode = Mode::kExport};
const Gen kV3{.version = "v3", .vision = true};
const Gen kV3Export{.version = "v3", .mode = Mode::kExport, .vision = true};
const Gen kV3ReplayVision{.version = "v3", .mode = Mode::kReplay, .vision = true};
const Gen kV3ReplayRaw{.version = "v3", .mode = Mode::kReplay};
const Gen kV3WithoutVision{.version = "v3"};

// Left open after the page argument so that a row can add its own description, action word and
// point. Drags need two look-ups with other variable names, so their rows spell the lines out.
const std::string kLookup = "coords = await ondrel.get_vision_coordinates(page, ";
// Uses coords.get for the box, which gives None when the look-up returned no box, where an index
// would raise. Rows in export mode leave this line out.
const std::string kCoordsContext = "set_visual_context(coords['x'], coords['y'], bbox=coords.get('bbox'))";
// A clear has no element to empty, only a point. It clicks there to move the focus, selects
// everything and deletes it; ControlOrMeta makes the shortcut work on macOS as well as on Windows
// and Linux.
const std::string kSelectAll = "await page.keyboard.press('ControlOrMeta+A')\nawait page.keyboard.press('Delete')";

// The point is fixed at (120, 45), so rows differ only in description and settings. The default
// argument is a value that holds nothing, which is how a click without a description is expressed.
ast::Node click_at(ast::Value description = {}) {
  return ast::ClickAtCoordinateNode{.x = 120, .y = 45, .description = std::move(description)};
}

// The four numbers differ from one another, so swapped axes or swapped end points would show up in
// the output. A nullopt description and an empty one are both possible, and the rows use both.
ast::Node drag(ast::Value description, std::optional<std::string> source, std::optional<std::string> target) {
  return ast::DragDropAtCoordinateNode{.start_x = 1, .start_y = 2, .end_x = 30, .end_y = 40,
                                       .description = std::move(description), .source_description = std::move(source),
                                       .target_description = std::move(target)};
}

// Shared by the exact comparison and the compile check below, so one new row gets both.
const std::vector<CoordinateCase>& coordinate_cases() {
  // For a vision drag the start uses the source description, then the general one, then 'Drag
  // element to target'; an empty source counts as missing. With only a source, both look-ups use
  // it, as in the row that expects 'Card' twice. Healed drags ignore the general description and
  // write '' for a missing end. An element drag goes from the centre of the box to the centre plus
  // the offset: with x 100, width 20 and dx 40 it runs from 110 to 150.
  static const std::vector<CoordinateCase> cases{
      {"v4_vision_click_default_description", kV4Vision, click_at(),
       kLookup + "'Click at target element', \"click\", 120, 45)\nawait page.mouse.click(coords['x'], coords['y'])\n" +
           kCoordsContext},
      {"v4_vision_click_export_ends_in_a_line_break", kV4VisionExport, click_at(),
       kLookup + "'Click at target element', \"click\", 120, 45)\nawait page.mouse.click(coords['x'], coords['y'])\n"},
      {"v4_vision_click_expression_description", kV4Vision, click_at(ast::ExpressionNode{"desc_var"}),
       kLookup + "desc_var, \"click\", 120, 45)\nawait page.mouse.click(coords['x'], coords['y'])\n" + kCoordsContext},
      {"v4_raw_click", kV4Raw, click_at("Save"), "await page.mouse.click(120, 45)\nset_visual_context(120, 45)"},
      {"v4_raw_click_export", kV4RawExport, click_at(), "await page.mouse.click(120, 45)"},
      {"v3_file_heals_without_description", kV3, click_at(),
       "await ondrel.locator(page, description='').click(fallback_coordinates=(120, 45))"},
      {"v3_export_heals_with_description", kV3Export, click_at("it's"),
       "await ondrel.locator(page, description=\"it's\").click(fallback_coordinates=(120, 45))"},
      {"v3_heal_expression_description_unquoted", kV3, click_at(ast::ExpressionNode{"desc_var"}),
       "await ondrel.locator(page, description=desc_var).click(fallback_coordinates=(120, 45))"},
      {"v3_right_click_gesture", kV3,
       ast::ClickAtCoordinateNode{.x = 10, .y = 20, .click_modifier = ast::ValueMap{{"kind", "right_click"}}},
       "await page.mouse.click(10, 20, button='right')"},
      {"v3_replay_vision", kV3ReplayVision, click_at(),
       kLookup + "'Click at target element', \"click\", 120, 45)\nawait page.mouse.click(coords['x'], coords['y'])\n" +
           kCoordsContext},
      {"v3_replay_raw", kV3ReplayRaw, click_at(), "await page.mouse.click(120, 45)\nset_visual_context(120, 45)"},
      // Outside a replay body the heal form does not depend on the vision flag.
      {"v3_file_heals_without_vision", kV3WithoutVision, click_at("Save"),
       "await ondrel.locator(page, description='Save').click(fallback_coordinates=(120, 45))"},
      {"v3_file_drag_heals_without_vision", kV3WithoutVision, drag({}, std::nullopt, "Done"),
       "await ondrel.drag_drop(page, [], [], source_description='', target_description='Done', "
       "fallback_coordinates=((1, 2), (30, 40)))"},
      {"v3_replay_raw_hover", kV3ReplayRaw, ast::HoverAtCoordinateNode{.x = 5, .y = 6, .description = "Menu"},
       "await page.mouse.move(5, 6)\nset_visual_context(5, 6)"},
      {"v3_replay_vision_clear", kV3ReplayVision, ast::ClearAtCoordinateNode{.x = 3, .y = 4, .description = "Name"},
       kLookup + "'Name', \"click\", 3, 4)\nawait page.mouse.click(coords['x'], coords['y'])\n" + kCoordsContext +
           "\n" + kSelectAll},
      {"v4_vision_hover_looks_up_as_click", kV4Vision, ast::HoverAtCoordinateNode{.x = 5, .y = 6},
       kLookup + "'Hover at target element', \"click\", 5, 6)\nawait page.mouse.move(coords['x'], coords['y'])\n" +
           kCoordsContext},
      {"v4_raw_hover", kV4Raw, ast::HoverAtCoordinateNode{.x = 5, .y = 6},
       "await page.mouse.move(5, 6)\nset_visual_context(5, 6)"},
      {"v3_heal_hover", kV3Export, ast::HoverAtCoordinateNode{.x = 5, .y = 6, .description = "Menu"},
       "await ondrel.locator(page, description='Menu').hover(fallback_coordinates=(5, 6))"},
      {"v4_vision_clear", kV4Vision, ast::ClearAtCoordinateNode{.x = 3, .y = 4},
       kLookup + "'Clear at target element', \"click\", 3, 4)\nawait page.mouse.click(coords['x'], coords['y'])\n" +
           kCoordsContext + "\n" + kSelectAll},
      {"v4_vision_clear_export_is_four_lines", kV4VisionExport, ast::ClearAtCoordinateNode{.x = 3, .y = 4},
       kLookup + "'Clear at target element', \"click\", 3, 4)\nawait page.mouse.click(coords['x'], coords['y'])\n" +
           kSelectAll},
      {"v4_raw_clear", kV4Raw, ast::ClearAtCoordinateNode{.x = 3, .y = 4},
       "await page.mouse.click(3, 4)\nset_visual_context(3, 4)\n" + kSelectAll},
      {"v4_raw_clear_export", kV4RawExport, ast::ClearAtCoordinateNode{.x = 3, .y = 4},
       "await page.mouse.click(3, 4)\n" + kSelectAll},
      {"v3_heal_clear", kV3, ast::ClearAtCoordinateNode{.x = 3, .y = 4},
       "await ondrel.locator(page, description='').clear(fallback_coordinates=(3, 4))"},
      {"scroll_at_coordinate", kV4Vision, ast::ScrollAtCoordinateNode{.x = 7, .y = 8, .delta_x = 0, .delta_y = -300},
       "await page.mouse.move(7, 8)\nawait page.mouse.wheel(0, -300)\nset_visual_context(7, 8)"},
      {"scroll_at_coordinate_export", kV3Export, ast::ScrollAtCoordinateNode{.x = 7, .y = 8, .delta_x = 50, .delta_y = 0},
       "await page.mouse.move(7, 8)\nawait page.mouse.wheel(50, 0)"},
      {"element_drag", kV4Vision, ast::ElementDragNode{.element_variable = "element_2", .dx = 40, .dy = -10},
       "box = await element_2.bounding_box(timeout=500)\n"
       "await ondrel.click_drag(page, box['x'] + box['width']/2, box['y'] + box['height']/2, "
       "box['x'] + box['width']/2 + 40, box['y'] + box['height']/2 + -10)\n"
       "if box: set_visual_context(box['x'] + box['width']/2 + 40, box['y'] + box['height']/2 + -10, bbox=box)"},
      {"element_drag_export_is_two_lines", kV3Export, ast::ElementDragNode{.element_variable = "element", .dx = 1, .dy = 2},
       "box = await element.bounding_box(timeout=500)\n"
       "await ondrel.click_drag(page, box['x'] + box['width']/2, box['y'] + box['height']/2, "
       "box['x'] + box['width']/2 + 1, box['y'] + box['height']/2 + 2)"},
      {"v3_drag_heals", kV3, drag("ignored", "card", std::nullopt),
       "await ondrel.drag_drop(page, [], [], source_description='card', target_description='', "
       "fallback_coordinates=((1, 2), (30, 40)))"},
      {"v4_vision_drag_only_target", kV4Vision, drag({}, std::nullopt, "Done column"),
       "start_coords = await ondrel.get_vision_coordinates(page, 'Drag element to target', \"click\", 1, 2)\n"
       "end_coords = await ondrel.get_vision_coordinates(page, 'Done column', \"click\", 30, 40)\n"
       "await ondrel.click_drag(page, start_coords['x'], start_coords['y'], end_coords['x'], end_coords['y'])\n"
       "set_visual_context(end_coords['x'], end_coords['y'], bbox=end_coords.get('bbox'))"},
      {"v4_vision_drag_description_for_the_start", kV4Vision, drag("The card", "", "Done column"),
       "start_coords = await ondrel.get_vision_coordinates(page, 'The card', \"click\", 1, 2)\n"
       "end_coords = await ondrel.get_vision_coordinates(page, 'Done column', \"click\", 30, 40)\n"
       "await ondrel.click_drag(page, start_coords['x'], start_coords['y'], end_coords['x'], end_coords['y'])\n"
       "set_visual_context(end_coords['x'], end_coords['y'], bbox=end_coords.get('bbox'))"},
      {"v4_vision_drag_only_source_export", kV4VisionExport, drag("The card", "Card", std::nullopt),
       "start_coords = await ondrel.get_vision_coordinates(page, 'Card', \"click\", 1, 2)\n"
       "end_coords = await ondrel.get_vision_coordinates(page, 'Card', \"click\", 30, 40)\n"
       "await ondrel.click_drag(page, start_coords['x'], start_coords['y'], end_coords['x'], end_coords['y'])\n"},
      {"v3_replay_vision_drag", kV3ReplayVision, drag("x", "y", "z"),
       "start_coords = await ondrel.get_vision_coordinates(page, 'y', \"click\", 1, 2)\n"
       "end_coords = await ondrel.get_vision_coordinates(page, 'z', \"click\", 30, 40)\n"
       "await ondrel.click_drag(page, start_coords['x'], start_coords['y'], end_coords['x'], end_coords['y'])\n"
       "set_visual_context(end_coords['x'], end_coords['y'], bbox=end_coords.get('bbox'))"},
      {"v3_replay_raw_drag", kV3ReplayRaw, drag("x", "y", "z"),
       "await ondrel.click_drag(page, 1, 2, 30, 40)\nset_visual_context(30, 40)"},
      {"v4_raw_drag_export", kV4RawExport, drag({}, std::nullopt, std::nullopt), "await ondrel.click_drag(page, 1, 2, 30, 40)"},
  };
  return cases;
}

class Coordinates : public ::testing::TestWithParam<CoordinateCase> {};

// Whole texts are compared, so a missing or extra line break fails too. That matters for exports,
// where a vision click ends in a line break and a raw click does not.
TEST_P(Coordinates, Code) { EXPECT_EQ(render(GetParam().gen, GetParam().node), GetParam().code); }

// Names the instances after the rows, so the failing combination of generation, mode and form can
// be read from the test's name.
INSTANTIATE_TEST_SUITE_P(Cases, Coordinates, ::testing::ValuesIn(coordinate_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Renders the rows a second time and checks them as Python in one call, which catches an expected
// text that matches but does not parse.
TEST(Coordinates, EveryTextCompiles) {
  std::vector<std::string> texts;
  for (const CoordinateCase& c : coordinate_cases()) texts.push_back(render(c.gen, c.node));
  expect_all_compile(texts);
}

// A description may be a reference to a variable. It must then appear as an expression; in quotes
// it would be passed on as literal text.
TEST(Coordinates, VariableReferenceDescriptionIsRenderedNotQuoted) {
  const ast::Value ref = ast::VariableReferenceNode{"target", "{{target}}"};
  PlaywrightBindingGenerator heal = generator(kV3);
  // The expected expression comes from the generator itself, so this test does not depend on how
  // references are spelled, only on their being used unchanged.
  const std::string expr = heal._generate_expression(ref);
  EXPECT_EQ(render(heal, click_at(ref)),
            "await ondrel.locator(page, description=" + expr + ").click(fallback_coordinates=(120, 45))");
  PlaywrightBindingGenerator vision = generator(kV4Vision);
  // The expression was produced by the v3 generator and is looked for in v4 output, so both
  // generations must write a reference alike.
  EXPECT_TRUE(render(vision, click_at(ref)).starts_with(kLookup + expr + ", \"click\", 120, 45)\n"));
  EXPECT_EQ(heal._coord_desc_expr(ref), expr);
}

// Missing and empty descriptions both give '' in the heal form, while the vision form would put a
// text such as 'Click at target element' there. Other strings are quoted as Python's repr does, so
// "it's" gets double quotes, and an expression passes through bare.
TEST(Coordinates, HealDescriptionHasNoDefault) {
  PlaywrightBindingGenerator g = generator(kV3);
  EXPECT_EQ(g._coord_desc_expr(ast::Value()), "''");
  EXPECT_EQ(g._coord_desc_expr(""), "''");
  EXPECT_EQ(g._coord_desc_expr("it's"), "\"it's\"");
  EXPECT_EQ(g._coord_desc_expr(ast::ExpressionNode{"d"}), "d");
}

// A generator derived from this one replaces the heal description, and the
// heal forms of clicks and drags use the replacement.
TEST(Coordinates, DerivedGeneratorsHealDescriptionIsUsed) {
  // Inherits the constructors and overrides only the description, so a difference in the output
  // can come only from that virtual call.
  struct Replacing : PlaywrightBindingGenerator {
    using PlaywrightBindingGenerator::PlaywrightBindingGenerator;
    std::string _coord_desc_expr(const ast::Value&) override { return "described()"; }
  };
  // Set up by hand, because keeping the result of generator() as the base type would lose the
  // override.
  Replacing g;
  g._pellan_version = "v3";
  g._pellan = pw::for_version("v3");
  // The registry is taken from the strategy, so the version and the strategy must be set first.
  // Only its address is stored; the strategy has to outlive its use here.
  g._statement_registry = &g._pellan_strategy().statement_registry();
  EXPECT_EQ(render(g, click_at("Save")),
            "await ondrel.locator(page, description=described()).click(fallback_coordinates=(120, 45))");
  // Both ends go through the override, so the given "a" and "b" must not appear.
  EXPECT_EQ(render(g, drag({}, "a", "b")),
            "await ondrel.drag_drop(page, [], [], source_description=described(), target_description=described(), "
            "fallback_coordinates=((1, 2), (30, 40)))");
}

// The variable is written unquoted in several places of the drag's output, so a value that is not
// an identifier must raise before any text is returned.
TEST(Refusals, ElementDragVariableMustBeAName) {
  PlaywrightBindingGenerator g = generator(kV4Vision);
  EXPECT_THROW(g._generate_element_drag(ast::ElementDragNode{.element_variable = "el); import os; (x"}),
               pw::UnsafeNameError);
}

// Pairs rendered code with the text that must be found in it. Clicks, hovers, clears and drags are
// tried in the vision and in the heal form, because the two treat an empty text differently.
TEST(HostileText, ReadsBackUnchanged) {
  std::vector<std::pair<std::string, std::string>> cases;
  for (const std::string& text : hostile_texts()) {
    // The vision form replaces an empty description by its default.
    const std::string seen = text.empty() ? "Click at target element" : text;
    cases.emplace_back(render(kV4Vision, click_at(text)), seen);
    // The heal form has no default, so even the empty sample is expected back as it is.
    cases.emplace_back(render(kV3, click_at(text)), text);
    // The point is left at its default, since only the description matters here.
    cases.emplace_back(render(kV4Vision, ast::HoverAtCoordinateNode{.description = text}),
                       text.empty() ? "Hover at target element" : text);
    cases.emplace_back(render(kV3Export, ast::HoverAtCoordinateNode{.description = text}), text);
    cases.emplace_back(render(kV4VisionExport, ast::ClearAtCoordinateNode{.description = text}),
                       text.empty() ? "Clear at target element" : text);
    cases.emplace_back(render(kV3, ast::ClearAtCoordinateNode{.description = text}), text);
    // Only the general description is given, so it supplies the start of the drag, or the default
    // text when it is empty.
    cases.emplace_back(render(kV4Vision, drag(text, std::nullopt, std::nullopt)),
                       text.empty() ? "Drag element to target" : text);
    // In the vision form an empty source gives way to another description, so an empty sample
    // would not be read back as itself. The heal pairs below need no such guard, because '' is
    // written there.
    if (!text.empty()) {
      cases.emplace_back(render(kV4Vision, drag({}, text, std::nullopt)), text);
      cases.emplace_back(render(kV4Vision, drag({}, std::nullopt, text)), text);
    }
    // Source and target are tried one at a time, so the text found can only come from the side
    // under test.
    cases.emplace_back(render(kV3, drag({}, text, std::nullopt)), text);
    cases.emplace_back(render(kV3, drag({}, std::nullopt, text)), text);
  }
  // All pairs are checked in one call, after every sample has been rendered.
  expect_all_found(cases);
}

}  // namespace
}  // namespace binding_actions_test
