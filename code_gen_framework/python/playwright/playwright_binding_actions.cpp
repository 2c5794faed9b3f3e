// Element and page actions, tabs, frames, cookies, local storage, coordinate
// actions, drags and scrolling of the binding script generator.
//
// Every text addresses the page as the bare variable `page` (the test
// function's parameter, or the page of the replay namespace), whatever the
// node's profile. Texts that come from a recording reach the code only as
// Python literals; names (element and output variables, page attributes) are
// checked as Python names and refused otherwise.

#include "code_gen_framework/python/playwright/playwright_binding.hpp"

#include "base/pytext.hpp"
#include "code_gen_framework/python/condition.hpp"
#include "code_gen_framework/python/playwright/constants.hpp"
#include "code_gen_framework/python/playwright/quoting.hpp"

#include <climits>
#include <functional>

namespace code_gen_framework::python::playwright {

namespace {

using version_detail::join_lines;

using ast::Value;

constexpr std::string_view kPage = "page";

std::string join_non_empty(std::vector<std::string> lines) {
  std::erase_if(lines, [](const std::string& l) { return l.empty(); });
  return join_lines(lines);
}

std::string num(std::int64_t v) { return std::to_string(v); }

// The negation of an amount as text; the int64 minimum has no int64 negation.
std::string negated(std::int64_t v) { return v == INT64_MIN ? num(v).substr(1) : num(-v); }

bool is_rendered_expression(const Value& v) {
  return v.node_if<ast::ExpressionNode>() != nullptr || v.node_if<ast::VariableReferenceNode>() != nullptr;
}

// The description argument of a vision look-up: an expression as rendered,
// any other value as a literal, the handler's default for an empty one.
std::string vision_description(PlaywrightBindingGenerator& g, const Value& description, std::string_view fallback) {
  if (is_rendered_expression(description)) return g._generate_expression(description);
  return PlaywrightBindingGenerator::_py_str(!code_gen_framework::python::values::is_empty(description) ? description : Value(fallback));
}

// The timeout keyword of a click or fill inside a statement that has one.
std::optional<std::string> timeout_argument(const std::optional<std::int64_t>& timeout_ms) {
  if (!timeout_ms) return std::nullopt;
  return "timeout=" + num(*timeout_ms);
}

struct CoordinateForm {
  std::string_view kind;      // asked of the strategy's heal form
  std::string_view fallback;  // vision description of an undescribed action
  std::string_view mouse;     // the mouse call at the point
  bool clears = false;        // select all and delete after the click
};

constexpr CoordinateForm kClickAt{"click", "Click at target element", "click"};
constexpr CoordinateForm kHoverAt{"hover", "Hover at target element", "move"};
constexpr CoordinateForm kClearAt{"clear", "Clear at target element", "click", true};

template <class N>
std::string coordinate_action(PlaywrightBindingGenerator& g, const N& node, const CoordinateForm& form) {
  const PellanVersion& strategy = g._pellan_strategy();
  if (strategy.coordinate_heal_applies(g._ctx())) {
    const std::string desc = g._coord_desc_expr(node.description);
    if (auto healed = strategy.coordinate_action(g._ctx(), std::cref(node), form.kind, desc)) return *healed;
  }
  const std::string x = num(node.x), y = num(node.y);
  const std::string mouse = "await page.mouse." + std::string(form.mouse);
  const std::vector<std::string> clear_lines{"await page.keyboard.press('ControlOrMeta+A')",
                                             "await page.keyboard.press('Delete')"};
  if (g._use_vision_api) {
    std::vector<std::string> lines{"coords = await ondrel.get_vision_coordinates(page, " +
                                       vision_description(g, node.description, form.fallback) + ", \"click\", " + x +
                                       ", " + y + ")",
                                   mouse + "(coords['x'], coords['y'])",
                                   g._emit_visual_context_from_coords("coords")};
    if (!form.clears) return join_lines(lines);
    lines.insert(lines.end(), clear_lines.begin(), clear_lines.end());
    return join_non_empty(std::move(lines));
  }
  std::vector<std::string> lines{mouse + "(" + x + ", " + y + ")"};
  if (!g._export) lines.push_back("set_visual_context(" + x + ", " + y + ")");
  if (form.clears) lines.insert(lines.end(), clear_lines.begin(), clear_lines.end());
  return join_lines(lines);
}

// The JavaScript of a window scroll by a share of a size read first:
// {size variable prefix, size expression, function} per axis.
struct WindowShare {
  std::string_view size_prefix;
  std::string_view size_js;
  std::string_view scroll_js;
};

constexpr WindowShare kPercentX{"width_", "document.body.scrollWidth",
                                "([pct, w]) => window.scrollBy(w * (pct / 100), 0)"};
constexpr WindowShare kPercentY{"height_", "document.body.scrollHeight",
                                "([pct, h]) => window.scrollBy(0, h * (pct / 100))"};
constexpr WindowShare kTimesX{"width_", "window.innerWidth", "([mult, w]) => window.scrollBy(mult * w, 0)"};
constexpr WindowShare kTimesY{"height_", "window.innerHeight", "([mult, h]) => window.scrollBy(0, mult * h)"};

std::string window_share(const WindowShare& share, const std::string& offset, int n) {
  const std::string var = std::string(share.size_prefix) + std::to_string(n);
  return var + " = await page.evaluate('" + std::string(share.size_js) + "')\nawait page.evaluate('" +
         std::string(share.scroll_js) + "', [" + offset + ", " + var + "])";
}

}  // namespace

// ---------------------------------------------------------------------------
// Element and page actions.

std::string PlaywrightBindingGenerator::_generate_wait(const ast::Node& wait) {
  const auto& n = wait.as<ast::WaitNode>();
  if (!n.timeout_ms) return {};
  return "await page.wait_for_timeout(" + num(*n.timeout_ms) + ")";
}

std::string PlaywrightBindingGenerator::_generate_click(const ast::Node& click) {
  const auto& n = click.as<ast::ClickNode>();
  std::vector<std::string> args;
  if (!n.modifiers.empty()) {
    std::string list;
    for (std::size_t i = 0; i < n.modifiers.size(); ++i) {
      if (i) list += ", ";
      list += py_quoted(n.modifiers[i], '"');
    }
    args.push_back("modifiers=[" + list + "]");
  }
  if (auto timeout = timeout_argument(_current_stmt_timeout_ms)) args.push_back(*timeout);
  std::string out = ".click(";
  for (std::size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + args[i];
  return out + ")";
}

std::string PlaywrightBindingGenerator::_generate_fill(const ast::Node& node) {
  const auto& n = node.as<ast::FillNode>();
  const std::string var = checked_name(n.element_variable, "element variable");
  std::string text;
  if (const std::string* t = n.text.as_text()) {
    // A plain text names the local variable that holds the resolved value;
    // an empty one fills the empty text.
    text = t->empty() ? "''" : checked_name(*t, "fill variable");
  } else {
    text = _generate_expression(n.text);
  }
  const std::optional<std::string> timeout = timeout_argument(_current_stmt_timeout_ms);
  return _emit_visual_context_after_locator(var) + "\nawait " + var + ".click(" + timeout.value_or("") +
         ")\nawait " + var + ".fill(" + text + (timeout ? ", " + *timeout : "") + ")";
}

std::string PlaywrightBindingGenerator::_get_element_context(std::string_view profile_id) const {
  if (last_frame == PAGE_CONTEXT) return _page_expr(profile_id);
  return "frame_" + std::to_string(last_frame);
}

std::string PlaywrightBindingGenerator::_generate_refresh(const ast::Node&) { return "await page.reload()"; }

std::string PlaywrightBindingGenerator::_generate_go_back(const ast::Node&) {
  // Binding files and replay bodies wait only for the navigation to commit.
  return _export ? "await page.go_back()" : "await page.go_back(wait_until=\"commit\")";
}

std::string PlaywrightBindingGenerator::_generate_go_forward(const ast::Node&) {
  return _export ? "await page.go_forward()" : "await page.go_forward(wait_until=\"commit\")";
}

std::string PlaywrightBindingGenerator::_generate_get_cookies(const ast::Node& node) {
  if (_pellan_version.value_or("v4") != "v3") throw NotImplementedError("GetCookiesNode is V3-only");
  const auto& n = node.as<ast::GetCookiesNode>();
  return "await ondrel.get_cookies(page.context, " + _py_str(Value(n.attributes)) + ", " + _py_str(n.field) + ")";
}

std::string PlaywrightBindingGenerator::_generate_wait_for_load(const ast::Node& node) {
  const auto& n = node.as<ast::WaitForLoadNode>();
  return "await page.wait_for_load_state(" + _py_str(n.state.empty() ? std::string("load") : n.state) + ")";
}

std::string PlaywrightBindingGenerator::_generate_get_url(const ast::Node& node) {
  const auto& n = node.as<ast::GetUrlNode>();
  return assigned(n.output_variable, _wrap_derive(node, "page.url"));
}

std::string PlaywrightBindingGenerator::_generate_get_title(const ast::Node& node) {
  const auto& n = node.as<ast::GetTitleNode>();
  return assigned(n.output_variable, _wrap_derive(node, "await page.title()"));
}

std::string PlaywrightBindingGenerator::_generate_get_window_count(const ast::Node& node) {
  return assigned(node.as<ast::GetWindowCountNode>().output_variable, "len(page.context.pages)");
}

std::string PlaywrightBindingGenerator::_generate_page_attribute(const ast::Node& attribute) {
  const auto& n = attribute.as<ast::DriverAttributeNode>();
  const std::string* name = n.attribute.as_text();
  if (!name) throw UnsafeNameError("a page attribute must be a name: " + ast::to_text(n.attribute));
  const std::string_view* mapped = lookup(ATTRIBUTE_MAPPINGS, *name);
  const std::string attr = mapped ? std::string(*mapped) : checked_name(*name, "page attribute");
  if (attr.ends_with("()")) return "await page." + attr;
  return "page." + attr;
}

std::string PlaywrightBindingGenerator::_generate_driver_attribute(const ast::Node& attribute) {
  return _generate_page_attribute(attribute);
}

std::string PlaywrightBindingGenerator::_generate_press_key(const ast::Node& node) {
  const auto& n = node.as<ast::PressKeyNode>();
  std::string key;
  if (is_rendered_expression(n.key)) {
    key = _generate_expression(n.key);
  } else {
    const ast::KeyNode* token = n.key.node_if<ast::KeyNode>();
    const std::string* text = n.key.as_text();
    const std::string name = token ? token->key : text ? *text : ast::to_text(n.key);
    const std::string_view* mapped = lookup(KEY_MAPPINGS, name);
    key = _py_str(mapped ? std::string(*mapped) : name);
  }
  std::string press;
  if (n.selector) {
    // The binding finds the element by its selectors and description, always
    // from the page: an empty selector list locates by description alone.
    std::string selectors = "[";
    for (std::size_t i = 0; i < n.selector->size(); ++i) {
      if (i) selectors += ", ";
      selectors += abstract_syntax_tree::action::to_text((*n.selector)[i]);
    }
    selectors += "]";
    press = "await ondrel.locator(page, " + selectors + ", description=" + py_quoted(n.description.value_or(""), '\'') +
            ").press(" + key + ")";
  } else {
    press = "await page.keyboard.press(" + key + ")";
  }
  if (_use_vision_api) return "await page.wait_for_timeout(500)\n" + press;
  return press;
}

// ---------------------------------------------------------------------------
// Coordinate actions and drags.

std::string PlaywrightBindingGenerator::_coord_desc_expr(const ast::Value& description) {
  if (is_rendered_expression(description)) return _generate_expression(description);
  return _py_str(description);
}

std::string PlaywrightBindingGenerator::_generate_click_at_coordinate(const ast::Node& node) {
  return coordinate_action(*this, node.as<ast::ClickAtCoordinateNode>(), kClickAt);
}

std::string PlaywrightBindingGenerator::_generate_hover_at_coordinate(const ast::Node& node) {
  return coordinate_action(*this, node.as<ast::HoverAtCoordinateNode>(), kHoverAt);
}

std::string PlaywrightBindingGenerator::_generate_clear_at_coordinate(const ast::Node& node) {
  return coordinate_action(*this, node.as<ast::ClearAtCoordinateNode>(), kClearAt);
}

std::string PlaywrightBindingGenerator::_generate_scroll_at_coordinate(const ast::Node& node) {
  const auto& n = node.as<ast::ScrollAtCoordinateNode>();
  const std::string x = num(n.x), y = num(n.y);
  std::vector<std::string> lines{"await page.mouse.move(" + x + ", " + y + ")",
                                 "await page.mouse.wheel(" + num(n.delta_x) + ", " + num(n.delta_y) + ")"};
  if (!_export) lines.push_back("set_visual_context(" + x + ", " + y + ")");
  return join_lines(lines);
}

std::string PlaywrightBindingGenerator::_generate_element_drag(const ast::Node& node) {
  const auto& n = node.as<ast::ElementDragNode>();
  const std::string el = checked_name(n.element_variable, "element variable");
  const std::string cx = "box['x'] + box['width']/2", cy = "box['y'] + box['height']/2";
  const std::string tx = cx + " + " + num(n.dx), ty = cy + " + " + num(n.dy);
  std::vector<std::string> lines{"box = await " + el + ".bounding_box(timeout=500)",
                                 "await ondrel.click_drag(page, " + cx + ", " + cy + ", " + tx + ", " + ty + ")"};
  if (!_export) lines.push_back("if box: set_visual_context(" + tx + ", " + ty + ", bbox=box)");
  return join_lines(lines);
}

std::string PlaywrightBindingGenerator::_generate_drag_drop_at_coordinate(const ast::Node& node) {
  const auto& n = node.as<ast::DragDropAtCoordinateNode>();
  auto optional_value = [](const std::optional<std::string>& text) { return text ? Value(*text) : Value(); };
  const PellanVersion& strategy = _pellan_strategy();
  if (strategy.coordinate_heal_applies(_ctx())) {
    const std::string src = _coord_desc_expr(optional_value(n.source_description));
    const std::string tgt = _coord_desc_expr(optional_value(n.target_description));
    if (auto healed = strategy.drag_drop_at_coordinate(_ctx(), n, src, tgt)) return *healed;
  }
  const std::string sx = num(n.start_x), sy = num(n.start_y), ex = num(n.end_x), ey = num(n.end_y);
  if (_use_vision_api) {
    const std::string src = n.source_description && !n.source_description->empty()
                                ? _py_str(*n.source_description)
                                : vision_description(*this, n.description, "Drag element to target");
    const std::string tgt =
        n.target_description && !n.target_description->empty() ? _py_str(*n.target_description) : src;
    return join_lines({"start_coords = await ondrel.get_vision_coordinates(page, " + src + ", \"click\", " + sx + ", " + sy + ")",
                 "end_coords = await ondrel.get_vision_coordinates(page, " + tgt + ", \"click\", " + ex + ", " + ey + ")",
                 "await ondrel.click_drag(page, start_coords['x'], start_coords['y'], end_coords['x'], end_coords['y'])",
                 _emit_visual_context_from_coords("end_coords")});
  }
  std::string code = "await ondrel.click_drag(page, " + sx + ", " + sy + ", " + ex + ", " + ey + ")";
  if (!_export) code += "\nset_visual_context(" + ex + ", " + ey + ")";
  return code;
}

// ---------------------------------------------------------------------------
// Tabs and frames.

std::string PlaywrightBindingGenerator::_generate_new_tab(const ast::Node& node) {
  const auto& n = node.as<ast::NewTabNode>();
  std::optional<std::string> url;
  // An address taken from a variable is an expression node too.
  if (is_rendered_expression(n.url)) {
    url = _generate_expression(n.url);
  } else if (!n.url.is_none()) {
    url = _py_str(n.url);
  }
  return _pellan_strategy().new_tab(_ctx(), n, url);
}

std::string PlaywrightBindingGenerator::_generate_switch_tab(const ast::Node& node) {
  return _pellan_strategy().switch_tab(_ctx(), node.as<ast::SwitchTabNode>());
}

std::string PlaywrightBindingGenerator::_generate_close_tab(const ast::Node& node) {
  return _pellan_strategy().close_tab(_ctx(), node.as<ast::CloseTabNode>());
}

namespace {

// One hop into a frame scope: the scope is the page on the first hop and the
// previous hop's frame after it; the hop's variable takes the counter's
// current value, which then moves on.
void frame_hop(PlaywrightBindingGenerator& g, std::vector<std::string>& statements, const std::string& into) {
  const int n = g.variable_counter;
  const std::string scope = g.last_frame == PAGE_CONTEXT ? std::string(kPage) : "frame_" + std::to_string(g.last_frame);
  statements.push_back("frame_" + std::to_string(n) + " = " + scope + into);
  g.last_frame = n;
  ++g.variable_counter;
}

}  // namespace

void PlaywrightBindingGenerator::_generate_iframe_switch(std::vector<std::string>& statements,
                                                         const abstract_syntax_tree::ui_types::Selector& selector_obj,
                                                         std::string_view) {
  frame_hop(*this, statements, ".frame_locator(\"" + _frame_selector_with_engine(selector_obj) + "\")");
}

void PlaywrightBindingGenerator::_generate_shadow_switch(std::vector<std::string>& statements,
                                                         const abstract_syntax_tree::ui_types::Selector& selector_obj,
                                                         std::string_view) {
  // The children of the shadow host: later locators look inside it.
  frame_hop(*this, statements,
            ".locator(\"" + _frame_selector_with_engine(selector_obj) + "\").locator(\"css=:scope > *\")");
}

// ---------------------------------------------------------------------------
// Cookies and local storage, on the page's context and current origin.

namespace {

// The JSON text of a name or key, which is the Python literal of the same
// text, except that a character beyond U+FFFF would read back in Python as
// its two surrogate halves: such a text is written in Python's ASCII form.
std::string text_literal(std::string_view text) {
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xF8) == 0xF0) return base::pytext::ascii_str(text);
  }
  std::string out;
  base::pytext::dumps_str_to(out, text);
  return out;
}

// A cookie or storage value: numbers, flags and expressions as the shared
// rendering writes them; texts as above; none, lists and mappings as
// Python literals (their JSON forms would write true, false and null).
std::string storage_value(PlaywrightBindingGenerator& g, const Value& value) {
  if (const std::string* t = value.as_text()) return text_literal(*t);
  // A value taken from a variable is read at run time, like any expression.
  if (is_rendered_expression(value)) return g._generate_expression(value);
  if (value.is_none() || value.is_list() || value.is_map()) return ast::to_text(value);
  return g._storage_value_code(value);
}

std::string cookie_dict(PlaywrightBindingGenerator& g, const ast::ValueMap& cookie) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : cookie) {
    if (!first) out += ", ";
    first = false;
    out += text_literal(key) + ": " + storage_value(g, value);
  }
  // A cookie needs a scope; without one it belongs to the current page.
  if (!cookie.contains("url") && !cookie.contains("domain") && !cookie.contains("path")) {
    out += std::string(first ? "" : ", ") + "\"url\": page.url";
  }
  return out + "}";
}

}  // namespace

std::string PlaywrightBindingGenerator::_generate_set_cookies(const ast::Node& node) {
  const auto& n = node.as<ast::SetCookiesNode>();
  std::string list;
  for (std::size_t i = 0; i < n.cookies.size(); ++i) {
    const ast::ValueMap* map = n.cookies[i].as_map();
    if (!map) throw std::invalid_argument("a cookie must be a mapping: " + ast::to_text(n.cookies[i]));
    list += (i ? ", " : "") + cookie_dict(*this, *map);
  }
  return "await page.context.add_cookies([" + list + "])";
}

std::string PlaywrightBindingGenerator::_generate_delete_cookies(const ast::Node& node) {
  std::vector<std::string> lines;
  for (const std::string& name : node.as<ast::DeleteCookiesNode>().names) {
    lines.push_back("await page.context.clear_cookies(name=" + text_literal(name) + ")");
  }
  return join_lines(lines);
}

std::string PlaywrightBindingGenerator::_generate_clear_cookies(const ast::Node&) {
  return "await page.context.clear_cookies()";
}

std::string PlaywrightBindingGenerator::_generate_set_local_storage(const ast::Node& node) {
  std::vector<std::string> lines;
  for (const auto& [key, value] : node.as<ast::SetLocalStorageNode>().items) {
    lines.push_back("await page.evaluate(\"([k, v]) => localStorage.setItem(k, v)\", [" + text_literal(key) + ", " +
                    storage_value(*this, value) + "])");
  }
  return join_lines(lines);
}

std::string PlaywrightBindingGenerator::_generate_delete_local_storage(const ast::Node& node) {
  std::vector<std::string> lines;
  for (const std::string& key : node.as<ast::DeleteLocalStorageNode>().keys) {
    lines.push_back("await page.evaluate(\"(k) => localStorage.removeItem(k)\", " + text_literal(key) + ")");
  }
  return join_lines(lines);
}

std::string PlaywrightBindingGenerator::_generate_clear_local_storage(const ast::Node&) {
  return "await page.evaluate(\"() => localStorage.clear()\")";
}

// ---------------------------------------------------------------------------
// Scrolling.

std::string PlaywrightBindingGenerator::_generate_scroll(const ast::Node& scroll) {
  const auto& n = scroll.as<ast::ScrollNode>();
  if (!n.find_element) return _generate_window_scroll(scroll);
  return _binding_scroll_generator().generate(n);
}

std::string PlaywrightBindingGenerator::_generate_window_scroll(const ast::Node& scroll) {
  using ast::ScrollDirection;
  using ast::ScrollType;
  const auto& n = scroll.as<ast::ScrollNode>();
  const ScrollDirection direction = n.scroll_direction;
  switch (n.scroll_type) {
    case ScrollType::NONE:
      return direction == ScrollDirection::UP
                 ? "await page.evaluate('window.scrollTo(0, -document.documentElement.scrollHeight)')"
                 : "await page.evaluate('window.scrollTo(0, document.documentElement.scrollHeight)')";
    case ScrollType::PIXELS:
    case ScrollType::PERCENTAGE:
    case ScrollType::TIMES: break;
    default:
      throw std::invalid_argument("Unsupported scroll type: ScrollType." +
                                  std::to_string(static_cast<int>(n.scroll_type)));
  }
  std::string x = "0", y = num(n.value);
  switch (direction) {
    case ScrollDirection::UP: y = negated(n.value); break;
    case ScrollDirection::LEFT: x = negated(n.value); y = "0"; break;
    case ScrollDirection::RIGHT: x = num(n.value); y = "0"; break;
    default: break;  // down, and anything else scrolls down
  }
  const bool horizontal = direction == ScrollDirection::LEFT || direction == ScrollDirection::RIGHT;
  if (n.scroll_type == ScrollType::PIXELS) return "await page.evaluate('window.scrollBy(" + x + ", " + y + ")')";
  const int counter = _get_new_variable_counter();
  if (n.scroll_type == ScrollType::PERCENTAGE) {
    return horizontal ? window_share(kPercentX, x, counter) : window_share(kPercentY, y, counter);
  }
  return horizontal ? window_share(kTimesX, x, counter) : window_share(kTimesY, y, counter);
}

std::string PlaywrightBindingGenerator::_generate_scroll_into_view(const ast::Node& node) {
  const auto& n = node.as<ast::ScrollIntoViewNode>();
  if (n.element_variable && !n.element_variable->empty()) {
    const std::string el = checked_name(*n.element_variable, "element variable");
    // The visual context is captured before the scroll.
    const std::string capture = _emit_visual_context_after_locator(el);
    return (capture.empty() ? "" : capture + "\n") + "await " + el + ".scroll_into_view_if_needed()";
  }
  if (n.selectorless) return "await ondrel.scroll_until_element(page, " + _py_str(n.description) + ")";
  return "await page.evaluate('window.scrollTo(0, 0)')";
}

}  // namespace code_gen_framework::python::playwright
