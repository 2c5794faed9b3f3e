/*
 * Turns one scroll step into Python text whose awaited evaluate calls scroll either the page or a
 * located element. The scroll type chooses the emitter, which then branches on whether the step
 * carries an element. Element forms share one setup, a locator line plus a probe for wheel
 * listeners, followed by guarded lines: a listening element gets a synthetic WheelEvent, another a
 * plain scrollBy. Variable suffixes come from the owner's counter, so the order in which numbers
 * are drawn shows in the generated script.
 */
#include "code_gen_framework/python/playwright/scroll_generator.hpp"
#include "code_gen_framework/python/playwright/version.hpp"

#include "base/pytext.hpp"

#include <climits>
#include <cstdint>
#include <stdexcept>

namespace code_gen_framework::python::playwright {

namespace {

using version_detail::join_lines;

using ast::ScrollDirection;

bool horizontal(ScrollDirection d) { return d == ScrollDirection::LEFT || d == ScrollDirection::RIGHT; }

std::string num(std::int64_t v) { return std::to_string(v); }

// Returns a reference into `map`. Several callers pass a temporary table, so they must copy the
// result within the same statement, as they do by storing it in a value; a stored reference would
// dangle.
template <class Map>
const typename Map::mapped_type& entry(const Map& map, ScrollDirection d) {
  auto it = map.find(d);
  if (it == map.end()) throw std::out_of_range("unknown scroll direction " + std::to_string(static_cast<int>(d)));
  return it->second;
}

}  // namespace

ScrollGenerator::ScrollGenerator(Counter get_variable_counter, FindElement generate_find_element, Flag is_export,
                                 PageExpr page_expr)
    : _get_variable_counter(std::move(get_variable_counter)),
      _generate_find_element(std::move(generate_find_element)),
      _is_export(is_export ? std::move(is_export) : Flag([] { return false; })),
      // The profile id is written as a Python literal so that no id can end
      // the string early.
      _page_expr(page_expr ? std::move(page_expr) : PageExpr([](std::string_view profile) {
        return "get_page(" + base::pytext::repr_str_quoted(profile, '\'') + ")";
      })) {}

std::string ScrollGenerator::generate(const ast::ScrollNode& scroll) const {
  switch (scroll.scroll_type) {
    case ast::ScrollType::NONE: return _generate_none(scroll);
    case ast::ScrollType::PIXELS: return _generate_pixels(scroll);
    case ast::ScrollType::PERCENTAGE: return _generate_percentage(scroll);
    case ast::ScrollType::TIMES: return _generate_times(scroll);
  }
  throw std::invalid_argument("Invalid scroll type: " + std::to_string(static_cast<int>(scroll.scroll_type)));
}

// The argument is ignored: the whole table comes back and the caller picks its row. Signs follow
// the DOM, where positive deltas point down and right.
std::map<ScrollDirection, ScrollGenerator::WheelDelta> ScrollGenerator::_get_scroll_deltas(ScrollDirection) {
  return {{ScrollDirection::DOWN, {"deltaY", 1}},
          {ScrollDirection::UP, {"deltaY", -1}},
          {ScrollDirection::LEFT, {"deltaX", -1}},
          {ScrollDirection::RIGHT, {"deltaX", 1}}};
}

// Gives each direction its signed x and y as number text, ready to paste into the script. A value
// of 300 yields {"0", "300"} for DOWN and {"-300", "0"} for LEFT.
std::map<ScrollDirection, ScrollGenerator::Offsets> ScrollGenerator::_get_scroll_values_xy(ScrollDirection,
                                                                                           std::int64_t value) {
  const std::string a = num(value);
  // Negating the int64 minimum would overflow; its text negation is exact.
  const std::string minus = value == INT64_MIN ? a.substr(1) : num(-value);
  return {{ScrollDirection::DOWN, {"0", a}},
          {ScrollDirection::UP, {"0", minus}},
          {ScrollDirection::LEFT, {minus, "0"}},
          {ScrollDirection::RIGHT, {a, "0"}}};
}

// Empty while exporting; the element emitters test for that and leave the entry out, since joining
// it would add a blank line.
std::string ScrollGenerator::visual_context(const std::string& locator) const {
  return _is_export() ? std::string() : "await capture_visual_context(" + locator + ")";
}

// With 3 and 4 from the counter this names locator_3, listeners_4 and has_wheel_4. The
// find-element callback runs between the two draws, so numbers it takes itself would land there
// and the second need not be the first plus one.
ScrollGenerator::ElementSetup ScrollGenerator::_generate_element_setup(const ast::Node& find_element) const {
  const int n = _get_variable_counter();
  const std::string loc = "locator_" + num(n);
  std::string line = loc + " = " + _generate_find_element(find_element);
  const int w = _get_variable_counter();
  const std::string ws = num(w);
  // A missing eventListenerList becomes an empty list, and all() then gives False, which selects
  // scrollBy. Both names have to be present: a list holding just 'wheel' also gives False.
  std::string probe = "listeners_" + ws + " = await " + loc + ".evaluate('el => el.eventListenerList || []')\n" +
                      "has_wheel_" + ws + " = all(event in listeners_" + ws + " for event in ['wheel', 'touchmove'])";
  return {std::move(line), std::move(probe), loc, n, w};
}

// For UP the page target is the negative document height, which the browser clamps to the top;
// DOWN asks for the full height and is clamped to the last reachable position.
std::string ScrollGenerator::_generate_none(const ast::ScrollNode& scroll) const {
  if (scroll.find_element) return _generate_none_element(scroll);
  const std::string minus = scroll.scroll_direction == ScrollDirection::UP ? "-" : "";
  return "await " + _page_expr(scroll.profile_id) + ".evaluate('window.scrollTo(0, " + minus +
         "document.documentElement.scrollHeight)')";
}

std::string ScrollGenerator::_generate_none_element(const ast::ScrollNode& scroll) const {
  const WheelDelta wheel = entry(_get_scroll_deltas(scroll.scroll_direction), scroll.scroll_direction);
  const ElementSetup s = _generate_element_setup(scroll.find_element);
  const std::string& loc = s.locator_name;
  const std::string w = num(s.wheel_number);
  std::vector<std::string> lines{s.locator_line, s.wheel_probe};
  // A one-line Python if needs no indented block. The triple quotes let the JavaScript keep its
  // own single quotes, and Locator.evaluate passes the element first and the extra argument
  // second.
  lines.push_back("if has_wheel_" + w + ": await " + loc +
                  ".evaluate(\"\"\"(el, mult) => { let event = new WheelEvent('wheel', {bubbles: true, "
                  "cancelable: true, " +
                  wheel.axis + ": mult * el.scrollHeight}); el.dispatchEvent(event); }\"\"\", " + num(wheel.sign) +
                  ")");
  // Both numbers are drawn whatever the direction, even where the height is a constant, so the
  // numbering after this step doesn't depend on the direction.
  const std::string d = num(_get_variable_counter());
  const std::string e = num(_get_variable_counter());
  lines.push_back("scroll_width_" + d + " = await " + loc + ".evaluate('el => el.scrollWidth')");
  // A sideways scroll fixes the height factor at 0 so that the vertical offset stays 0: LEFT on an
  // element 900 wide ends as scrollBy(-900, 0).
  if (horizontal(scroll.scroll_direction))
    lines.push_back("scroll_height_" + e + " = 0");
  else
    lines.push_back("scroll_height_" + e + " = await " + loc + ".evaluate('el => el.scrollHeight')");
  const std::string k = num(_get_variable_counter());
  lines.push_back("multiplier_" + k + " = " + num(wheel.sign));
  lines.push_back("if not has_wheel_" + w + ": await " + loc +
                  ".evaluate(\"\"\"(el, [x, y]) => el.scrollBy(x, y)\"\"\", [(scroll_width_" + d + "*multiplier_" +
                  k + "), (scroll_height_" + e + "*multiplier_" + k + ")])");
  // Comes last so that the capture runs after the scroll.
  if (auto v = visual_context(loc); !v.empty()) lines.push_back(std::move(v));
  return join_lines(lines);
}

// The signed offsets are written straight into the script, so UP by 300 becomes window.scrollBy(0,
// -300) for a page and the argument [0, -300] for an element. The page form returns before the
// element setup and takes no counter number.
std::string ScrollGenerator::_generate_pixels(const ast::ScrollNode& scroll) const {
  const Offsets o = entry(_get_scroll_values_xy(scroll.scroll_direction, scroll.value), scroll.scroll_direction);
  if (!scroll.find_element)
    return "await " + _page_expr(scroll.profile_id) + ".evaluate('window.scrollBy(" + o.x + ", " + o.y + ")')";
  const ElementSetup s = _generate_element_setup(scroll.find_element);
  const std::string& loc = s.locator_name;
  const std::string w = num(s.wheel_number);
  const std::string xy = "[" + o.x + ", " + o.y + "]";
  std::vector<std::string> lines{s.locator_line, s.wheel_probe};
  lines.push_back("if has_wheel_" + w + ": await " + loc +
                  ".evaluate(\"\"\"(el, [x, y]) => { let event = new WheelEvent('wheel', {bubbles: true, "
                  "cancelable: true, deltaX: x, deltaY: y}); el.dispatchEvent(event); }\"\"\", " +
                  xy + ")");
  lines.push_back("if not has_wheel_" + w + ": await " + loc +
                  ".evaluate(\"\"\"(el, [x, y]) => el.scrollBy(x, y)\"\"\", " + xy + ")");
  if (auto v = visual_context(loc); !v.empty()) lines.push_back(std::move(v));
  return join_lines(lines);
}

std::string ScrollGenerator::_generate_percentage(const ast::ScrollNode& scroll) const {
  // The offsets hold a signed percentage here, not pixels: LEFT 50 gives x = -50, and a body 2000
  // wide then moves by 2000 * (-50 / 100) = -1000.
  const Offsets o = entry(_get_scroll_values_xy(scroll.scroll_direction, scroll.value), scroll.scroll_direction);
  const bool h = horizontal(scroll.scroll_direction);
  if (!scroll.find_element) {
    const std::string page = _page_expr(scroll.profile_id);
    const std::string d = num(_get_variable_counter());
    if (h)
      return "width_" + d + " = await " + page + ".evaluate('document.body.scrollWidth')\nawait " + page +
             ".evaluate('([pct, w]) => window.scrollBy(w * (pct / 100), 0)', [" + o.x + ", width_" + d + "])";
    return "height_" + d + " = await " + page + ".evaluate('document.body.scrollHeight')\nawait " + page +
           ".evaluate('([pct, h]) => window.scrollBy(0, h * (pct / 100))', [" + o.y + ", height_" + d + "])";
  }
  const ElementSetup s = _generate_element_setup(scroll.find_element);
  const std::string& loc = s.locator_name;
  const std::string w = num(s.wheel_number);
  // One measured size serves both axes because the unused offset is 0. DOWN 25 on an element 800
  // high gives 0 * 8 = 0 across and 25 * 8 = 200 down. Its assignment must precede the two guarded
  // lines that read it.
  const std::string total = "total_height_width_" + num(_get_variable_counter());
  std::vector<std::string> lines{s.locator_line};
  lines.push_back(total + " = await " + loc + ".evaluate('el => el.scroll" + (h ? "Width" : "Height") + "')");
  lines.push_back(s.wheel_probe);
  lines.push_back("if has_wheel_" + w + ": await " + loc +
                  ".evaluate(\"\"\"(el, [dx, dim, dy]) => { let event = new WheelEvent('wheel', {bubbles: true, "
                  "cancelable: true, deltaX: (dx * (dim / 100)), deltaY: (dy * (dim / 100))}); "
                  "el.dispatchEvent(event); }\"\"\", [" +
                  o.x + ", " + total + ", " + o.y + "])");
  lines.push_back("if not has_wheel_" + w + ": await " + loc +
                  ".evaluate(\"\"\"(el, [x, y]) => el.scrollBy(x, y)\"\"\", [(" + o.x + " * (" + total +
                  " / 100)), (" + o.y + " * (" + total + " / 100))])");
  if (auto v = visual_context(loc); !v.empty()) lines.push_back(std::move(v));
  return join_lines(lines);
}

// Here the value counts viewport sizes: RIGHT 2 in a window 1280 wide scrolls by 2560. The element
// form measures the client size instead.
std::string ScrollGenerator::_generate_times(const ast::ScrollNode& scroll) const {
  const auto table = _get_scroll_values_xy(scroll.scroll_direction, scroll.value);
  const Offsets o = entry(table, scroll.scroll_direction);
  if (scroll.find_element) return join_lines(_generate_times_element(scroll, scroll.scroll_direction, table));
  const std::string page = _page_expr(scroll.profile_id);
  const std::string d = num(_get_variable_counter());
  if (horizontal(scroll.scroll_direction))
    return "width_" + d + " = await " + page + ".evaluate('window.innerWidth')\nawait " + page +
           ".evaluate('([mult, w]) => window.scrollBy(mult * w, 0)', [" + o.x + ", width_" + d + "])";
  return "height_" + d + " = await " + page + ".evaluate('window.innerHeight')\nawait " + page +
         ".evaluate('([mult, h]) => window.scrollBy(0, mult * h)', [" + o.y + ", height_" + d + "])";
}

// Emits three guarded actions of which exactly one runs: the body element scrolls the window, and
// other elements take the wheel event or scrollBy according to the probe. The lines are returned
// unjoined; _generate_times joins them.
std::vector<std::string> ScrollGenerator::_generate_times_element(
    const ast::ScrollNode& scroll, ScrollDirection direction,
    const std::map<ScrollDirection, Offsets>& deltas) const {
  const Offsets o = entry(deltas, direction);
  const ElementSetup s = _generate_element_setup(scroll.find_element);
  const std::string& loc = s.locator_name;
  const std::string w = num(s.wheel_number);
  const std::string b = num(_get_variable_counter());
  const bool h = horizontal(direction);
  const std::string axis = h ? "X" : "Y";
  const std::string client = h ? "clientWidth" : "clientHeight";
  const std::string sv = h ? o.x : o.y;
  // The wheel line multiplies a bare count by the separate factor m, while the other two actions
  // use the signed text. For UP 3, sv is "-3", abs is "3" and m is "-1", so both routes give -3
  // times the client height.
  const std::string abs = !sv.empty() && sv[0] == '-' ? sv.substr(1) : sv;
  const std::string m = (direction == ScrollDirection::UP || direction == ScrollDirection::LEFT) ? "-1" : "1";
  const std::string sx = h ? "amount" : "0";
  const std::string sy = h ? "0" : "amount";
  std::vector<std::string> lines{s.locator_line, s.wheel_probe};
  lines.push_back("body_tag_" + b + " = await " + loc + ".evaluate('el => el.tagName.toLowerCase() === \"body\"')");
  // The axis letter indexes two small objects to fill both arguments: 'Y' gives 0 and amount, so
  // the window moves vertically. The Python literal is double-quoted because the JavaScript uses
  // single quotes.
  lines.push_back("if body_tag_" + b + ": await " + _page_expr(scroll.profile_id) + ".evaluate(\"let amount = " + sv +
                  " * document.documentElement." + client + "; window.scrollBy({'X': amount, 'Y': 0}['" + axis +
                  "'], {'X': 0, 'Y': amount}['" + axis + "']);\")");
  lines.push_back("if not body_tag_" + b + " and has_wheel_" + w + ": await " + loc +
                  ".evaluate(\"\"\"(el) => { let amount = " + abs + " * el." + client + " * " + m +
                  "; let event = new WheelEvent('wheel', {bubbles: true, cancelable: true, delta" + axis +
                  ": amount}); el.dispatchEvent(event); }\"\"\")");
  lines.push_back("if not body_tag_" + b + " and not has_wheel_" + w + ": await " + loc +
                  ".evaluate(\"\"\"(el) => { let amount = " + sv + " * el." + client + "; el.scrollBy(" + sx +
                  ", " + sy + "); }\"\"\")");
  if (auto v = visual_context(loc); !v.empty()) lines.push_back(std::move(v));
  return lines;
}

}  // namespace code_gen_framework::python::playwright
