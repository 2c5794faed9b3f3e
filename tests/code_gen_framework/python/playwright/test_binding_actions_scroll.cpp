// Window scrolls, element scrolls on the page variable, and scrolls into
// view.

#include "tests/code_gen_framework/python/playwright/test_binding_actions_harness.hpp"

namespace binding_actions_test {
namespace {

using ast::ScrollDirection;
using ast::ScrollType;

// One row of the window scroll table: the three inputs of a scroll node and the complete text
// expected for it.
struct ScrollCase {
  // Becomes part of the test's name, so it must be unique in the table and use only letters,
  // digits and underscores.
  const char* name;
  ScrollType type;
  ScrollDirection direction;
  std::int64_t value;
  std::string code;
};

// Leaves find_element unset, which is what makes the dispatch treat the node as a scroll of the
// window instead of an element.
ast::ScrollNode window(ScrollType type, ScrollDirection direction, std::int64_t value) {
  return ast::ScrollNode{.scroll_direction = direction, .value = value, .scroll_type = type};
}

// A value outside the four directions in the table. The rows using it expect the same text as
// DOWN.
const ScrollDirection kOutside = static_cast<ScrollDirection>(9);

// Vertical percentage text up to the opening bracket of the argument list, so a row appends the
// signed amount and the variable. The share is taken of the whole document height: 50 on a body
// 2000 pixels high scrolls by 2000 * (50 / 100) = 1000.
const std::string kPct = "height_1 = await page.evaluate('document.body.scrollHeight')\n"
                         "await page.evaluate('([pct, h]) => window.scrollBy(0, h * (pct / 100))', [";
// Vertical viewport-multiple text, cut at the same place as kPct. It measures the window and
// multiplies directly, with no division by 100: 2 in a window 800 pixels high scrolls by 1600.
const std::string kTimes = "height_1 = await page.evaluate('window.innerHeight')\n"
                           "await page.evaluate('([mult, h]) => window.scrollBy(0, mult * h)', [";
const std::string kToBottom = "await page.evaluate('window.scrollTo(0, document.documentElement.scrollHeight)')";

// UP and LEFT negate the amount while DOWN and RIGHT keep it, so a negative amount reverses the
// direction: -50 with UP becomes 50. Zero must stay 0 and never print as -0. Negating INT64_MIN
// does not fit in 64 signed bits, yet its row expects the exact positive 9223372036854775808. Type
// NONE ignores the amount, and only UP leaves the bottom as its target. The list is built on first
// call, from the shared strings defined above it.
const std::vector<ScrollCase>& window_cases() {
  static const std::vector<ScrollCase> cases{
      {"pixels_down", ScrollType::PIXELS, ScrollDirection::DOWN, 300, "await page.evaluate('window.scrollBy(0, 300)')"},
      {"pixels_up", ScrollType::PIXELS, ScrollDirection::UP, 250, "await page.evaluate('window.scrollBy(0, -250)')"},
      {"pixels_left", ScrollType::PIXELS, ScrollDirection::LEFT, 300, "await page.evaluate('window.scrollBy(-300, 0)')"},
      {"pixels_right", ScrollType::PIXELS, ScrollDirection::RIGHT, 40, "await page.evaluate('window.scrollBy(40, 0)')"},
      {"pixels_no_amount", ScrollType::PIXELS, ScrollDirection::DOWN, 0, "await page.evaluate('window.scrollBy(0, 0)')"},
      {"pixels_no_amount_up", ScrollType::PIXELS, ScrollDirection::UP, 0, "await page.evaluate('window.scrollBy(0, 0)')"},
      {"pixels_negative_down_goes_up", ScrollType::PIXELS, ScrollDirection::DOWN, -50,
       "await page.evaluate('window.scrollBy(0, -50)')"},
      {"pixels_negative_up_goes_down", ScrollType::PIXELS, ScrollDirection::UP, -50,
       "await page.evaluate('window.scrollBy(0, 50)')"},
      {"pixels_largest_negative_up", ScrollType::PIXELS, ScrollDirection::UP, INT64_MIN,
       "await page.evaluate('window.scrollBy(0, 9223372036854775808)')"},
      {"pixels_outside_direction_scrolls_down", ScrollType::PIXELS, kOutside, 7,
       "await page.evaluate('window.scrollBy(0, 7)')"},
      {"to_the_top", ScrollType::NONE, ScrollDirection::UP, 0,
       "await page.evaluate('window.scrollTo(0, -document.documentElement.scrollHeight)')"},
      {"to_the_end_down", ScrollType::NONE, ScrollDirection::DOWN, 5, kToBottom},
      {"to_the_end_left_is_the_bottom", ScrollType::NONE, ScrollDirection::LEFT, 0, kToBottom},
      {"to_the_end_right_is_the_bottom", ScrollType::NONE, ScrollDirection::RIGHT, 0, kToBottom},
      {"percentage_down", ScrollType::PERCENTAGE, ScrollDirection::DOWN, 50, kPct + "50, height_1])"},
      {"percentage_up", ScrollType::PERCENTAGE, ScrollDirection::UP, 50, kPct + "-50, height_1])"},
      {"percentage_left", ScrollType::PERCENTAGE, ScrollDirection::LEFT, 25,
       "width_1 = await page.evaluate('document.body.scrollWidth')\n"
       "await page.evaluate('([pct, w]) => window.scrollBy(w * (pct / 100), 0)', [-25, width_1])"},
      {"percentage_right", ScrollType::PERCENTAGE, ScrollDirection::RIGHT, 25,
       "width_1 = await page.evaluate('document.body.scrollWidth')\n"
       "await page.evaluate('([pct, w]) => window.scrollBy(w * (pct / 100), 0)', [25, width_1])"},
      {"percentage_outside_direction_scrolls_down", ScrollType::PERCENTAGE, kOutside, 10, kPct + "10, height_1])"},
      {"times_down", ScrollType::TIMES, ScrollDirection::DOWN, 2, kTimes + "2, height_1])"},
      {"times_up", ScrollType::TIMES, ScrollDirection::UP, 2, kTimes + "-2, height_1])"},
      {"times_left", ScrollType::TIMES, ScrollDirection::LEFT, 1,
       "width_1 = await page.evaluate('window.innerWidth')\n"
       "await page.evaluate('([mult, w]) => window.scrollBy(mult * w, 0)', [-1, width_1])"},
      {"times_right", ScrollType::TIMES, ScrollDirection::RIGHT, 3,
       "width_1 = await page.evaluate('window.innerWidth')\n"
       "await page.evaluate('([mult, w]) => window.scrollBy(mult * w, 0)', [3, width_1])"},
      {"times_outside_direction_scrolls_down", ScrollType::TIMES, kOutside, 2, kTimes + "2, height_1])"},
  };
  return cases;
}

// The parameterized tests register under the Cases/ prefix, which is why the plain tests below can
// reuse this suite name without the fixture.
class WindowScroll : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(WindowScroll, Code) {
  const ScrollCase& c = GetParam();
  // Version, export, replay and vision must make no difference to a window scroll. Each render
  // builds a new generator, so the counter restarts and the expected names always end in _1.
  for (const Gen& gen : {Gen{}, Gen{.version = "v3", .mode = Mode::kExport}, Gen{.mode = Mode::kReplay, .vision = true}}) {
    EXPECT_EQ(render(gen, window(c.type, c.direction, c.value)), c.code);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowScroll, ::testing::ValuesIn(window_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The default setup is enough here, because the test above holds the other setups to the same
// text.
TEST(WindowScroll, EveryTextCompiles) {
  std::vector<std::string> texts;
  for (const ScrollCase& c : window_cases()) texts.push_back(render(Gen{}, window(c.type, c.direction, c.value)));
  expect_all_compile(texts);
}

// A single generator is kept across the renders to watch its counter. Starting at 2, the first
// percentage scroll takes 3. The pixel and to-the-end scrolls store nothing in a variable and so
// take no number, and the next two take 4 and 5. Heights and widths draw from the same counter.
TEST(WindowScroll, OnlySharesTakeNumbers) {
  PlaywrightBindingGenerator g = generator(Gen{});
  g.variable_counter = 2;
  EXPECT_EQ(render(g, window(ScrollType::PERCENTAGE, ScrollDirection::UP, 50)),
            "height_3 = await page.evaluate('document.body.scrollHeight')\n"
            "await page.evaluate('([pct, h]) => window.scrollBy(0, h * (pct / 100))', [-50, height_3])");
  render(g, window(ScrollType::PIXELS, ScrollDirection::DOWN, 10));
  render(g, window(ScrollType::NONE, ScrollDirection::DOWN, 10));
  EXPECT_TRUE(render(g, window(ScrollType::PERCENTAGE, ScrollDirection::DOWN, 10)).starts_with("height_4 = "));
  EXPECT_TRUE(render(g, window(ScrollType::TIMES, ScrollDirection::RIGHT, 1)).starts_with("width_5 = "));
}

// The emitter is called directly, past the registry, so the exception type and message seen are
// its own. The counter must still be 0 afterwards: a refused scroll may not use up a number and
// shift the names that follow.
TEST(WindowScroll, UnsupportedTypeIsRefusedBeforeNumbering) {
  PlaywrightBindingGenerator g = generator(Gen{});
  const ast::ScrollNode odd = window(static_cast<ScrollType>(9), ScrollDirection::DOWN, 1);
  try {
    g._generate_window_scroll(odd);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Unsupported scroll type: ")) << e.what();
  }
  EXPECT_EQ(g.variable_counter, 0);
}

// A generator derived from this one replaces the window scroll, and the
// scroll dispatch reaches the replacement.
TEST(WindowScroll, DerivedGeneratorsWindowScrollIsUsed) {
  struct Replacing : PlaywrightBindingGenerator {
    std::string _generate_window_scroll(const ast::Node&) override { return "scrolled()"; }
  };
  // generator() returns the base class by value, which would slice off the override, so the object
  // is built here and given its registry by hand. render takes it by reference, which keeps the
  // virtual call reaching the replacement.
  Replacing g;
  g._statement_registry = &g._pellan_strategy().statement_registry();
  EXPECT_EQ(render(g, window(ScrollType::PIXELS, ScrollDirection::DOWN, 10)), "scrolled()");
}

// Numbers are handed out in emission order: the locator takes 1, the listener probe takes 2 for
// both of its variables, and the body tag check of a viewport-multiple scroll takes 3.
TEST(ElementScroll, TheScrollGeneratorWritesItOnThePage) {
  ast::ScrollNode scroll = window(ScrollType::PIXELS, ScrollDirection::DOWN, 300);
  scroll.find_element = ast::FindElementNode{.selector = std::vector<ast::Selector>{css("#list")}};
  // With a profile id set, the output must still act on the page variable; the later search for
  // get_page checks this.
  scroll.profile_id = "p2";
  // The wheel event is sent only if the element lists both wheel and touchmove listeners;
  // otherwise scrollBy runs. The two conditions are opposites, so one scroll happens per run. The
  // pair [0, 300] is x then y, for 300 pixels down.
  const std::string probe =
      "listeners_2 = await locator_1.evaluate('el => el.eventListenerList || []')\n"
      "has_wheel_2 = all(event in listeners_2 for event in ['wheel', 'touchmove'])\n"
      "if has_wheel_2: await locator_1.evaluate(\"\"\"(el, [x, y]) => { let event = new WheelEvent('wheel', "
      "{bubbles: true, cancelable: true, deltaX: x, deltaY: y}); el.dispatchEvent(event); }\"\"\", [0, 300])\n"
      "if not has_wheel_2: await locator_1.evaluate(\"\"\"(el, [x, y]) => el.scrollBy(x, y)\"\"\", [0, 300])";
  // The capture comes after the scroll here, unlike scrolling into view, where it comes first.
  // Export drops the capture line and leaves the rest unchanged.
  EXPECT_EQ(render(Gen{}, scroll),
            "locator_1 = page.locator(\"#list\")\n" + probe + "\nawait capture_visual_context(locator_1)");
  EXPECT_EQ(render(Gen{.mode = Mode::kExport}, scroll), "locator_1 = page.locator(\"#list\")\n" + probe);

  // The body branch of a viewport-multiple scroll scrolls the page variable.
  scroll.scroll_type = ScrollType::TIMES;
  scroll.scroll_direction = ScrollDirection::UP;
  scroll.value = 2;
  const std::string times = render(Gen{}, scroll);
  // The leading newline in the search proves that the branch starts its own line. UP turns the
  // amount 2 into -2.
  EXPECT_NE(times.find("\nif body_tag_3: await page.evaluate(\"let amount = -2 * document.documentElement.clientHeight;"),
            std::string::npos)
      << times;
  EXPECT_EQ(times.find("get_page"), std::string::npos) << times;
  expect_all_compile({render(Gen{}, scroll), times});
}

// Setting last_frame by hand stands for an earlier frame switch. The frame's number and the
// variable counter are separate, so frame_3 still goes with locator_1.
TEST(ElementScroll, InsideAFrameTheLocatorIsTheFrames) {
  PlaywrightBindingGenerator g = generator(Gen{});
  g.last_frame = 3;
  ast::ScrollNode scroll = window(ScrollType::NONE, ScrollDirection::DOWN, 0);
  scroll.find_element = ast::FindElementNode{.selector = std::vector<ast::Selector>{css("#list")}};
  EXPECT_TRUE(render(g, scroll).starts_with("locator_1 = frame_3.locator(\"#list\")\n"));
}

// Each row carries its own generator setup, because unlike window scrolls this output depends on
// the mode: the capture line disappears on export.
struct IntoViewCase {
  const char* name;
  Gen gen;
  ast::ScrollIntoViewNode node;
  std::string code;
};

// A named element is scrolled into view through its variable. Without one, a selectorless node
// searches for its description, and a missing description is passed as an empty Python string.
// With neither, the page goes to its top and the description is not used. An empty variable name
// counts as no element, so no code with a blank receiver is emitted.
const std::vector<IntoViewCase>& into_view_cases() {
  static const std::vector<IntoViewCase> cases{
      {"element_captures_first", Gen{}, {.element_variable = "element_1"},
       "await capture_visual_context(element_1)\nawait element_1.scroll_into_view_if_needed()"},
      {"element_export_is_one_line", Gen{.mode = Mode::kExport}, {.element_variable = "element_1"},
       "await element_1.scroll_into_view_if_needed()"},
      {"selectorless_scrolls_until_the_element", Gen{.version = "v3"}, {.description = "Load more", .selectorless = true},
       "await ondrel.scroll_until_element(page, 'Load more')"},
      {"selectorless_without_description", Gen{.version = "v3"}, {.selectorless = true},
       "await ondrel.scroll_until_element(page, '')"},
      {"no_element_scrolls_to_the_top", Gen{}, {.description = "Load more"},
       "await page.evaluate('window.scrollTo(0, 0)')"},
      {"empty_element_variable_scrolls_to_the_top", Gen{}, {.element_variable = ""},
       "await page.evaluate('window.scrollTo(0, 0)')"},
  };
  return cases;
}

class IntoView : public ::testing::TestWithParam<IntoViewCase> {};

TEST_P(IntoView, Code) { EXPECT_EQ(render(GetParam().gen, GetParam().node), GetParam().code); }

INSTANTIATE_TEST_SUITE_P(Cases, IntoView, ::testing::ValuesIn(into_view_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Each row is rendered with its own setup, so the captured, exported and selectorless forms all
// get compiled.
TEST(IntoView, EveryTextCompilesAndNamesAreChecked) {
  std::vector<std::string> texts;
  for (const IntoViewCase& c : into_view_cases()) texts.push_back(render(c.gen, c.node));
  expect_all_compile(texts);
  PlaywrightBindingGenerator g = generator(Gen{});
  // The variable name is written into the code unquoted, so it has to be a plain name. "a.b()"
  // would compile as Python, which is why the refusal is tested separately from the compile check.
  EXPECT_THROW(g._generate_scroll_into_view(ast::ScrollIntoViewNode{.element_variable = "a.b()"}), pw::UnsafeNameError);
}

// Runs the emitted call against a recorder and compares the string it receives with the original.
// Checking the value instead of the source text leaves the emitter free to choose its quotes and
// escapes, as long as Python reads the same text back. Each pair holds the code first and the
// expected text second.
TEST(HostileText, ReadsBackUnchanged) {
  std::vector<std::pair<std::string, std::string>> cases;
  for (const std::string& text : hostile_texts()) {
    cases.emplace_back(render(Gen{.version = "v3"}, ast::ScrollIntoViewNode{.description = text, .selectorless = true}), text);
  }
  expect_all_found(cases);
}

}  // namespace
}  // namespace binding_actions_test
