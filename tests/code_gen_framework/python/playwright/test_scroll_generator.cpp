// Scroll steps: the exact lines of each kind for the window and for an
// element, the numbering order, the export omission, failures that emit
// nothing, and a generated script with every kind parsed by CPython.

#include "code_gen_framework/python/playwright/scroll_generator.hpp"
#include "tests/code_gen_framework/python/playwright/test_playwright_python_harness.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>

namespace pwgen_test {
namespace {

using code_gen_framework::python::playwright::ScrollGenerator;
namespace ui = abstract_syntax_tree::ui_types;
using ui::ScrollDirection;
using ui::ScrollType;

// Pins the text that ScrollGenerator emits by comparing whole snippets with literal Python. Owner
// plays the code that owns a generator: its counter supplies the numbers and its exporting flag is
// read through a callback, so a test can change either between two calls on one generator. A test
// builds a node with scroll, gets a generator from make and compares what generate returns. The
// callbacks capture this, so an Owner must outlive the generators it makes and must not move. The
// last suite goes through the full script generator instead and has CPython compile the result.
struct Owner {
  // Incremented before it is returned, so a fresh Owner numbers from 1, and a 0 left after a call
  // proves that no number was drawn.
  int counter = 0;
  bool exporting = false;
  // Without a page argument the cases below get get_page('default') as the receiver. Every element
  // look-up renders as the fixed text E, which keeps the locator's own syntax out of the expected
  // lines.
  ScrollGenerator make(ScrollGenerator::PageExpr page = {}) {
    return ScrollGenerator([this] { return ++counter; }, [](const ast::Node&) { return std::string("E"); },
                           [this] { return exporting; }, std::move(page));
  }
};

// Leaving find_element unset selects the window form. An empty FindElementNode is enough for the
// element form, because Owner's look-up ignores the node it is given. The amount is signed, so a
// negative one can be combined with any direction.
ast::ScrollNode scroll(ScrollType t, ScrollDirection d, std::int64_t v, bool element = false) {
  ast::ScrollNode s;
  s.scroll_type = t;
  s.scroll_direction = d;
  s.value = v;
  if (element) s.find_element = ast::FindElementNode{};
  return s;
}

// The name becomes the test's suffix, so it has to be unique within the suite and made of letters,
// digits and underscores, as GoogleTest requires. The expected text has no newline after its last
// line.
struct Case {
  const char* name;
  ast::ScrollNode node;
  std::string expected;
};

class Golden : public ::testing::TestWithParam<Case> {};

TEST_P(Golden, Lines) {
  // A new Owner for each case restarts the numbering, so the digits in the expected text depend on
  // that case alone.
  Owner o;
  EXPECT_EQ(o.make().generate(GetParam().node), GetParam().expected);
}

// Both names end in 2 because the locator takes 1 and the two probe lines share the next number.
// Numbers follow the order in which they are drawn, not the order of the lines: in
// percentage_element_right the line of total_height_width_3 stands above this probe.
const char* kProbe =
    "listeners_2 = await locator_1.evaluate('el => el.eventListenerList || []')\n"
    "has_wheel_2 = all(event in listeners_2 for event in ['wheel', 'touchmove'])\n";

// The direction gives the axis and a sign that multiplies the amount: LEFT 300 becomes (-300, 0)
// and DOWN -50 becomes (0, -50). Window percentages and multiples first read the page size into
// height_1 or width_1; with a scrollHeight of 1000, 50 percent moves 1000 * (50 / 100) = 500
// pixels. Element forms dispatch a wheel event where the probe found listeners and call scrollBy
// otherwise, under opposite conditions so that only one of the two runs. TIMES first asks whether
// the element is the body, and scrolls the window if so.
INSTANTIATE_TEST_SUITE_P(
    Cases, Golden,
    ::testing::Values(
        Case{"pixels_down", scroll(ScrollType::PIXELS, ScrollDirection::DOWN, 300),
             "await get_page('default').evaluate('window.scrollBy(0, 300)')"},
        Case{"pixels_left", scroll(ScrollType::PIXELS, ScrollDirection::LEFT, 300),
             "await get_page('default').evaluate('window.scrollBy(-300, 0)')"},
        Case{"pixels_negative", scroll(ScrollType::PIXELS, ScrollDirection::DOWN, -50),
             "await get_page('default').evaluate('window.scrollBy(0, -50)')"},
        Case{"none_left", scroll(ScrollType::NONE, ScrollDirection::LEFT, 0),
             "await get_page('default').evaluate('window.scrollTo(0, document.documentElement.scrollHeight)')"},
        Case{"none_up", scroll(ScrollType::NONE, ScrollDirection::UP, 0),
             "await get_page('default').evaluate('window.scrollTo(0, -document.documentElement.scrollHeight)')"},
        Case{"percentage_down", scroll(ScrollType::PERCENTAGE, ScrollDirection::DOWN, 50),
             "height_1 = await get_page('default').evaluate('document.body.scrollHeight')\n"
             "await get_page('default').evaluate('([pct, h]) => window.scrollBy(0, h * (pct / 100))', [50, "
             "height_1])"},
        Case{"times_right", scroll(ScrollType::TIMES, ScrollDirection::RIGHT, 3),
             "width_1 = await get_page('default').evaluate('window.innerWidth')\n"
             "await get_page('default').evaluate('([mult, w]) => window.scrollBy(mult * w, 0)', [3, width_1])"},
        Case{"pixels_element", scroll(ScrollType::PIXELS, ScrollDirection::DOWN, 300, true),
             std::string("locator_1 = E\n") + kProbe +
                 "if has_wheel_2: await locator_1.evaluate(\"\"\"(el, [x, y]) => { let event = new "
                 "WheelEvent('wheel', {bubbles: true, cancelable: true, deltaX: x, deltaY: y}); "
                 "el.dispatchEvent(event); }\"\"\", [0, 300])\n"
                 "if not has_wheel_2: await locator_1.evaluate(\"\"\"(el, [x, y]) => el.scrollBy(x, y)\"\"\", [0, "
                 "300])\n"
                 "await capture_visual_context(locator_1)"},
        Case{"none_element_down", scroll(ScrollType::NONE, ScrollDirection::DOWN, 0, true),
             std::string("locator_1 = E\n") + kProbe +
                 "if has_wheel_2: await locator_1.evaluate(\"\"\"(el, mult) => { let event = new "
                 "WheelEvent('wheel', {bubbles: true, cancelable: true, deltaY: mult * el.scrollHeight}); "
                 "el.dispatchEvent(event); }\"\"\", 1)\n"
                 "scroll_width_3 = await locator_1.evaluate('el => el.scrollWidth')\n"
                 "scroll_height_4 = await locator_1.evaluate('el => el.scrollHeight')\n"
                 "multiplier_5 = 1\n"
                 "if not has_wheel_2: await locator_1.evaluate(\"\"\"(el, [x, y]) => el.scrollBy(x, y)\"\"\", "
                 "[(scroll_width_3*multiplier_5), (scroll_height_4*multiplier_5)])\n"
                 "await capture_visual_context(locator_1)"},
        Case{"none_element_left", scroll(ScrollType::NONE, ScrollDirection::LEFT, 0, true),
             std::string("locator_1 = E\n") + kProbe +
                 "if has_wheel_2: await locator_1.evaluate(\"\"\"(el, mult) => { let event = new "
                 "WheelEvent('wheel', {bubbles: true, cancelable: true, deltaX: mult * el.scrollHeight}); "
                 "el.dispatchEvent(event); }\"\"\", -1)\n"
                 "scroll_width_3 = await locator_1.evaluate('el => el.scrollWidth')\n"
                 "scroll_height_4 = 0\n"
                 "multiplier_5 = -1\n"
                 "if not has_wheel_2: await locator_1.evaluate(\"\"\"(el, [x, y]) => el.scrollBy(x, y)\"\"\", "
                 "[(scroll_width_3*multiplier_5), (scroll_height_4*multiplier_5)])\n"
                 "await capture_visual_context(locator_1)"},
        Case{"percentage_element_right", scroll(ScrollType::PERCENTAGE, ScrollDirection::RIGHT, 25, true),
             std::string("locator_1 = E\n") + "total_height_width_3 = await locator_1.evaluate('el => el.scrollWidth')\n" +
                 kProbe +
                 "if has_wheel_2: await locator_1.evaluate(\"\"\"(el, [dx, dim, dy]) => { let event = new "
                 "WheelEvent('wheel', {bubbles: true, cancelable: true, deltaX: (dx * (dim / 100)), deltaY: (dy * "
                 "(dim / 100))}); el.dispatchEvent(event); }\"\"\", [25, total_height_width_3, 0])\n"
                 "if not has_wheel_2: await locator_1.evaluate(\"\"\"(el, [x, y]) => el.scrollBy(x, y)\"\"\", [(25 "
                 "* (total_height_width_3 / 100)), (0 * (total_height_width_3 / 100))])\n"
                 "await capture_visual_context(locator_1)"},
        Case{"times_element_up", scroll(ScrollType::TIMES, ScrollDirection::UP, 2, true),
             std::string("locator_1 = E\n") + kProbe +
                 "body_tag_3 = await locator_1.evaluate('el => el.tagName.toLowerCase() === \"body\"')\n"
                 "if body_tag_3: await get_page('default').evaluate(\"let amount = -2 * "
                 "document.documentElement.clientHeight; window.scrollBy({'X': amount, 'Y': 0}['Y'], {'X': 0, 'Y': "
                 "amount}['Y']);\")\n"
                 "if not body_tag_3 and has_wheel_2: await locator_1.evaluate(\"\"\"(el) => { let amount = 2 * "
                 "el.clientHeight * -1; let event = new WheelEvent('wheel', {bubbles: true, cancelable: true, "
                 "deltaY: amount}); el.dispatchEvent(event); }\"\"\")\n"
                 "if not body_tag_3 and not has_wheel_2: await locator_1.evaluate(\"\"\"(el) => { let amount = -2 * "
                 "el.clientHeight; el.scrollBy(0, amount); }\"\"\")\n"
                 "await capture_visual_context(locator_1)"},
        Case{"times_element_up_negative", scroll(ScrollType::TIMES, ScrollDirection::UP, -2, true),
             std::string("locator_1 = E\n") + kProbe +
                 "body_tag_3 = await locator_1.evaluate('el => el.tagName.toLowerCase() === \"body\"')\n"
                 "if body_tag_3: await get_page('default').evaluate(\"let amount = 2 * "
                 "document.documentElement.clientHeight; window.scrollBy({'X': amount, 'Y': 0}['Y'], {'X': 0, 'Y': "
                 "amount}['Y']);\")\n"
                 "if not body_tag_3 and has_wheel_2: await locator_1.evaluate(\"\"\"(el) => { let amount = 2 * "
                 "el.clientHeight * -1; let event = new WheelEvent('wheel', {bubbles: true, cancelable: true, "
                 "deltaY: amount}); el.dispatchEvent(event); }\"\"\")\n"
                 "if not body_tag_3 and not has_wheel_2: await locator_1.evaluate(\"\"\"(el) => { let amount = 2 * "
                 "el.clientHeight; el.scrollBy(0, amount); }\"\"\")\n"
                 "await capture_visual_context(locator_1)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScrollGenerator, PageExpressionOfTheOwnerIgnoresTheProfile) {
  Owner o;
  ast::ScrollNode s = scroll(ScrollType::PIXELS, ScrollDirection::DOWN, 300);
  // Differs from the default profile, so the id would show in the line if the owner's page
  // expression did not replace the whole receiver.
  s.profile_id = "second";
  EXPECT_EQ(o.make([](std::string_view) { return std::string("page"); }).generate(s),
            "await page.evaluate('window.scrollBy(0, 300)')");
}

TEST(ScrollGenerator, ExportLeavesOutTheVisualContextAskedAtEachStep) {
  Owner o;
  const ScrollGenerator g = o.make();
  const ast::ScrollNode s = scroll(ScrollType::PIXELS, ScrollDirection::DOWN, 300, true);
  // Set after make has run: a generator that had stored the flag when it was built would still add
  // the visual context here.
  o.exporting = true;
  const std::string exported = g.generate(s);
  EXPECT_EQ(exported.find("capture_visual_context"), std::string::npos);
  // Four newlines separate five lines: the locator, the two probe lines and the two guarded scroll
  // lines.
  EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), 4);
  o.exporting = false;
  // Numbering runs on across calls. The first text used 1 and 2, so without this reset the second
  // would start at locator_3 and differ in more than its last line.
  o.counter = 0;
  EXPECT_EQ(g.generate(s), exported + "\nawait capture_visual_context(locator_1)");
}

TEST(ScrollGenerator, InvalidTypeEmitsNothingAndTakesNoNumber) {
  Owner o;
  // An element step is used because it would draw a number for its locator at once, which gives
  // the counter check below something to catch.
  ast::ScrollNode s = scroll(static_cast<ScrollType>(42), ScrollDirection::DOWN, 1, true);
  try {
    o.make().generate(s);
    // FAIL leaves the test body, so a call that returns normally is reported here and does not
    // slip past the catch.
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test and leaves the rest of the message open.
    EXPECT_EQ(std::string(e.what()).rfind("Invalid scroll type: ", 0), 0u) << e.what();
  }
  EXPECT_EQ(o.counter, 0);
}

// Whether a bad direction is an error depends on the type. PIXELS needs the direction for its axis
// and sign, so the look-up throws; NONE on the window only asks whether it is UP and accepts the
// rest.
TEST(ScrollGenerator, UnknownDirectionFailsBeforeNumbering) {
  Owner o;
  const auto bad = static_cast<ScrollDirection>(9);
  EXPECT_THROW(o.make().generate(scroll(ScrollType::PIXELS, bad, 1, true)), std::out_of_range);
  EXPECT_EQ(o.counter, 0);
  // Only UP scrolls to the top; anything else goes to the bottom.
  EXPECT_EQ(o.make().generate(scroll(ScrollType::NONE, bad, 0)),
            "await get_page('default').evaluate('window.scrollTo(0, document.documentElement.scrollHeight)')");
}

TEST(ScrollGenerator, ProfileIdCannotLeaveItsString) {
  Owner o;
  ast::ScrollNode s = scroll(ScrollType::PIXELS, ScrollDirection::DOWN, 1);
  // Holds the characters that could end the literal early: a quote, a closing parenthesis, a
  // comment sign and, at the very end, a backslash that would escape the closing quote if written
  // as it is.
  s.profile_id = "x') or __import__('os').system('id') #\\";
  const std::string line = o.make().generate(s);
  // Cuts out what lies between the first opening parenthesis, the one of get_page, and the
  // following ").evaluate". From get_page('a').evaluate(...) this takes 'a' with its quotes.
  // Parentheses inside the id do no harm, since the first one found precedes it.
  const std::string lit = line.substr(line.find('(') + 1, line.find(").evaluate") - line.find('(') - 1);
  // literal_eval accepts literals only and runs no code, so anything that is more than one string
  // fails. Both texts travel as JSON data, which avoids a second layer of Python quoting in the
  // test itself.
  const std::string out = codegen_test::run_python(
      "import sys, json, ast\nd = json.load(open(sys.argv[1]))\nprint(ast.literal_eval(d['l']) == d['p'])\n",
      nlohmann::ordered_json{{"l", lit}, {"p", s.profile_id}}.dump());
  EXPECT_EQ(out, "True\n") << line;
}

TEST(ScrollGenerator, ExtremeAmountsStayExact) {
  Owner o;
  const auto g = o.make();
  // The negation of INT64_MIN does not fit into 64 signed bits: UP has to give 2^63 =
  // 9223372036854775808, one more than INT64_MAX. The sign must therefore be applied without plain
  // int64 arithmetic.
  EXPECT_EQ(g.generate(scroll(ScrollType::PIXELS, ScrollDirection::UP, INT64_MIN)),
            "await get_page('default').evaluate('window.scrollBy(0, 9223372036854775808)')");
  // This negation fits, but a detour through double would round the digits to 9223372036854775808.
  EXPECT_EQ(g.generate(scroll(ScrollType::PIXELS, ScrollDirection::LEFT, INT64_MAX)),
            "await get_page('default').evaluate('window.scrollBy(-9223372036854775807, 0)')");
}

// The script generator hands scroll nodes over with its own counter, look-up
// and export flag; a script with every kind must parse.
class ScriptScrolls : public ::testing::TestWithParam<bool> {};

TEST_P(ScriptScrolls, EveryKindParses) {
  // Four types, four directions and two targets give 32 steps in one program, so a form that is
  // valid alone must also parse beside all the others.
  std::vector<ast::StatementNode> steps;
  for (auto t : {ScrollType::NONE, ScrollType::PIXELS, ScrollType::PERCENTAGE, ScrollType::TIMES})
    for (auto d : {ScrollDirection::UP, ScrollDirection::DOWN, ScrollDirection::LEFT, ScrollDirection::RIGHT})
      for (bool element : {false, true}) {
        ast::ScrollNode s = scroll(t, d, -3);
        if (element) {
          ast::FindElementNode f;
          // Quotes of both kinds and a newline here, and again both quotes in the selector, would
          // break the script if either text were written without escaping.
          f.description = "list's \"panel\"\n";
          f.selector = std::vector<ast::Selector>{
              ast::Selector(abstract_syntax_tree::action::SelectorKind(std::string()), "div[title='a\"b']", 100, false)};
          s.find_element = f;
        }
        steps.push_back(stmt(s));
      }
  ast::ProgramNode p;
  p.main = block(std::move(steps));
  PlaywrightPythonGenerator g = fixture_generator();
  GenerateOptions opt;
  opt.export_mode = GetParam();
  const std::string script = g.generate(p, opt);
  // Makes sure that element steps were emitted at all; otherwise the next check would pass in
  // export mode for the wrong reason.
  EXPECT_NE(script.find("locator_"), std::string::npos);
  // One comparison serves both modes: the call must be absent when the parameter is true and
  // present when it is false. The "(locator_" part limits the search to calls made on a numbered
  // locator.
  EXPECT_EQ(script.find("capture_visual_context(locator_") == std::string::npos, GetParam());
  // compile parses the script without running it, so neither a browser nor the names the script
  // uses have to exist.
  const std::string out = codegen_test::run_python(
      "import sys, json\ntry:\n    compile(json.load(open(sys.argv[1]))['s'], 'x', 'exec')\n    print('ok')\n"
      "except SyntaxError as e:\n    print(repr(e))\n",
      nlohmann::ordered_json{{"s", script}}.dump());
  EXPECT_EQ(out, "ok\n") << script;
}

INSTANTIATE_TEST_SUITE_P(Modes, ScriptScrolls, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("export") : std::string("script"); });

}  // namespace
}  // namespace pwgen_test
