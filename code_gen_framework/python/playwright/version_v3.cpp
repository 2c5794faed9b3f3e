/*
 * Builds the Python source text of a Playwright script that drives the ondrel binding, one syntax
 * tree node or statement window at a time. The methods only return strings; nothing runs here. An
 * empty optional tells the caller that this strategy has no form for the node in that context.
 * RenderContext picks the shape: replay hands a new page to _runtime_set_page, single-page scripts
 * rebind the variable page, and multi-profile scripts go through set_page. Gestures and dialog
 * priming sit in static helpers, so the different entry points emit the same text. No method keeps
 * state between calls apart from constant tables.
 */
#include "code_gen_framework/python/playwright/version_v3.hpp"

#include "base/pytext.hpp"
#include "base/regex.hpp"
#include "code_gen_framework/python/condition.hpp"
#include "code_gen_framework/while_condition_split.hpp"

namespace code_gen_framework::python::playwright {

namespace pytext = base::pytext;
using version_detail::escape_single_quoted;
using version_detail::index_text;
using version_detail::join_lines;
using version_detail::profile_page;

namespace {

// A held Meta key is sent as Control.
std::string aliased_modifier(const std::string& key) { return key == "Meta" ? "Control" : key; }

// A number of a click modifier in its plain form (digits, shortest float
// form). The modifier comes from a record, so anything that is not a number
// is written as a literal: it stays data in the script and reaches the
// binding, which checks the value when the script runs.
std::string plain(const ast::Value& v) {
  // An int 3 is written as 3, while the text "3" takes the repr path and is written with quotes.
  if (v.is_int() || v.is_float()) return values::text_form(v);
  return ast::to_text(v);
}
// Python's repr() of a value.
std::string literal(const ast::Value& v) { return ast::to_text(v); }

// Returns null for a missing key, which lets callers tell an absent entry from a present one and
// apply their own default. The pointer refers into the map and must not outlive it.
const ast::Value* field(const ast::ValueMap& map, std::string_view key) { return map.find(key); }

// A missing kind, or one that is not text, gives an empty string. That matches no gesture branch,
// so the gesture helpers return nothing and their callers fall back to an ordinary call.
std::string kind_of(const ast::ValueMap& click_modifier) {
  const ast::Value* kind = field(click_modifier, "kind");
  return kind && kind->is_text() ? *kind->as_text() : std::string();
}

// The result may be null, so each caller tests it before use.
const ast::ValueMap* variables_of(const ast::ValueMap& click_modifier) {
  const ast::Value* v = field(click_modifier, "variables");
  return v ? v->as_map() : nullptr;
}

// The text of a description field: empty when absent.
std::string description_text(const ast::Value& description) {
  // None has to be caught first, because it stands for no description and must not reach the
  // script as text.
  if (description.is_none()) return "";
  return values::text_form(description);
}

// The result carries its own leading comma, so it can be appended straight after a previous
// argument. An identifier of Cart gives , title='Cart', while an absent or empty one adds nothing
// and leaves a valid call.
std::string title_argument(const std::optional<std::string>& tab_identifier) {
  if (!tab_identifier || tab_identifier->empty()) return "";
  return ", title=" + pytext::repr_str(*tab_identifier);
}


// An absent value and an empty one count the same, which is what lets configure_extra_kwargs leave
// out a keyword in both cases.
bool truthy(const std::optional<ast::Value>& v) { return v && !values::is_empty(*v); }

// Declared ahead because find_in_block and find_dialog call each other to walk nested blocks.
const ast::JsDialogNode* find_dialog(const std::vector<ast::StatementNode>& statements);

// Accepts null so that callers can pass an optional block without a test of their own.
const ast::JsDialogNode* find_in_block(const ast::BlockNode* block) {
  if (!block || block->statements.empty()) return nullptr;
  return find_dialog(block->statements);
}

// Walks depth first in statement order and stops at the first dialog, so a dialog nested in an
// early conditional wins over a later one at the top level. The true block is searched before the
// false block. The returned pointer refers into the tree and is valid only while the tree lives
// unchanged.
const ast::JsDialogNode* find_dialog(const std::vector<ast::StatementNode>& statements) {
  for (const ast::StatementNode& item : statements) {
    const ast::Node& n = item.expression;
    if (const auto* dialog = n.get_if<ast::JsDialogNode>()) return dialog;
    const ast::JsDialogNode* found = nullptr;
    if (const auto* c = n.get_if<ast::ConditionalNode>()) {
      found = find_in_block(&c->true_block);
      // The false block is optional, so it is dereferenced only after the test.
      if (!found && c->false_block) found = find_in_block(&*c->false_block);
    } else if (const auto* w = n.get_if<ast::WhileNode>()) {
      found = find_in_block(&w->body);
    } else if (const auto* t = n.get_if<ast::TryExceptNode>()) {
      found = find_in_block(&t->try_block);
    }
    if (found) return found;
  }
  return nullptr;
}

// The double-quoted literal of a configure value: the text between the quotes
// denotes the value exactly.
std::string double_quoted(std::string_view text) {
  // Characters outside ASCII stay as they are instead of turning into escape sequences.
  std::string out;
  pytext::dumps_str_to(out, text, /*ensure_ascii=*/false);
  return out;
}

}  // namespace

// name_expr is already a Python expression and is inserted without quotes. The page is the one of
// the node's profile.
std::string PellanV3::visaro_snapshot(const RenderContext&, const ast::VisaroScreenshotNode& node,
                                      std::string_view name_expr) const {
  return "await ondrel.visaro_snapshot(" + profile_page(node.profile_id) + ", " + std::string(name_expr) + ")";
}

std::optional<std::string> PellanV3::textual_query(std::string_view description, std::string_view return_type,
                                                   std::string_view attr) const {
  return "await ondrel.textual_query(page, " + std::string(description) + ", " + std::string(return_type) +
         ", selected_attribute_name=" + std::string(attr) + ")";
}

// The selector only decides whether this form applies; its content is not written out, and the
// locator gets just the description. The description sits inside single quotes, so it must be
// escaped, or a quote in it would end the literal early.
std::optional<std::string> PellanV3::set_input_files(const RenderContext&, const ast::SetInputFilesNode& node,
                                                     std::string_view context_expr, std::string_view file_expr) const {
  if (!node.selector) return std::nullopt;
  return "await ondrel.locator(" + std::string(context_expr) + ", description='" +
         escape_single_quoted(description_text(node.description)) + "').set_input_files(" + std::string(file_expr) +
         ")";
}

// Here the selector entries do reach the script, as a Python list in their own order: two entries
// give [first, second], and a present but empty selector gives []. Only an absent selector makes
// the method decline.
std::optional<std::string> PellanV3::press_key(const RenderContext&, const ast::PressKeyNode& node,
                                               std::string_view context_expr, std::string_view key_expr) const {
  if (!node.selector) return std::nullopt;
  std::string sel_arg = "[";
  for (std::size_t i = 0; i < node.selector->size(); ++i) {
    if (i) sel_arg += ", ";
    sel_arg += abstract_syntax_tree::action::to_text((*node.selector)[i]);
  }
  sel_arg += "]";
  return "await ondrel.locator(" + std::string(context_expr) + ", " + sel_arg + ", description='" +
         escape_single_quoted(node.description.value_or("")) + "').press(" + std::string(key_expr) + ")";
}

// Applies to a bare call in export mode alone; a call on an object with the same method name is
// left to the caller. The emitted call carries no await.
std::optional<std::string> PellanV3::route_failure(const RenderContext& ctx, const ast::FunctionCallNode& node,
                                                   std::string_view args_combined) const {
  if (ctx.mode != "export" || node.object || node.method != "_route_failure") return std::nullopt;
  return "ondrel.route_failure(" + std::string(args_combined) + ")";
}

// Without a url expression the keyword is left out altogether. In replay the new page goes to
// _runtime_set_page, in other modes the script's own page variable is rebound, so later statements
// act on the new tab.
std::string PellanV3::new_tab(const RenderContext& ctx, const ast::NewTabNode&,
                              const std::optional<std::string>& url_expr) const {
  const std::string url = url_expr ? ", url=" + *url_expr : "";
  if (ctx.mode == "replay") return "_runtime_set_page(await ondrel.new_tab(page.context" + url + "))";
  return "page = await ondrel.new_tab(page.context" + url + ")";
}

std::string PellanV3::switch_tab(const RenderContext& ctx, const ast::SwitchTabNode& node) const {
  const std::string args = index_text(node.tab_index) + title_argument(node.tab_identifier);
  // This test comes before the one for replay, so a page expression other than "page" takes the
  // multi-profile form whatever the mode is. An index text of 1 and the title Cart give the
  // arguments 1, title='Cart'.
  if (ctx.page_expr != "page") {
    return "set_page(await switchTab(" + profile_page(node.profile_id) + ".context, " + args + "))";
  }
  if (ctx.mode == "replay") return "_runtime_set_page(await ondrel.switch_tab(page.context, " + args + "))";
  return "page = await ondrel.switch_tab(page.context, " + args + ")";
}

// Each form closes the tab first and only then reads pages[-1], so the page that becomes current
// is picked from the list as it stands after the close. That page is also brought to the front,
// which keeps the visible tab and the script's current page the same.
std::string PellanV3::close_tab(const RenderContext& ctx, const ast::CloseTabNode& node) const {
  const std::string index = index_text(node.tab_index);
  if (ctx.page_expr == "page") {
    const std::string close =
        "await ondrel.close_tab(page.context, index=" + index + title_argument(node.tab_identifier) + ")";
    if (ctx.mode == "replay") {
      return join_lines({close, "_runtime_set_page(page.context.pages[-1])",
                         "await page.context.pages[-1].bring_to_front()"});
    }
    return join_lines({close, "page = page.context.pages[-1]", "await page.bring_to_front()"});
  }
  // The context is stored before the close, so the lines after it can reach the remaining pages
  // without going through the profile's page again.
  const std::string head = "_ctx = " + profile_page(node.profile_id) + ".context";
  // An empty identifier is treated as absent, since an empty string is contained in every title
  // and would match the first page.
  if (!node.tab_identifier || node.tab_identifier->empty()) {
    return join_lines({head, "await _ctx.pages[" + index + "].close()", "set_page(_ctx.pages[-1])",
                       "await _ctx.pages[-1].bring_to_front()"});
  }
  // The first page, in page order, whose title holds the identifier in any
  // case; else the page at the index.
  const std::string pick = "_close_page = ([_p for _p in _ctx.pages if " + pytext::repr_str(*node.tab_identifier) +
                           ".lower() in (await _p.title()).lower()] or [_ctx.pages[" + index + "]])[0]";
  // An empty match list is false in Python, so the or falls back to the one-element list holding
  // the page at the index, and the final [0] works in both cases.
  return join_lines({head, pick, "await _close_page.close()", "set_page(_ctx.pages[-1])",
                     "await _ctx.pages[-1].bring_to_front()"});
}

// An empty action becomes dismiss. The prompt value is written only for accept, because a
// dismissed dialog takes no input: action accept with the value Bob gives action='accept',
// value='Bob', while dismiss with the same value gives action='dismiss' alone.
std::string PellanV3::_prime_dialog_call(const ast::JsDialogNode& node, std::string_view page_expr) {
  const std::string action = node.dialog_action.empty() ? "dismiss" : node.dialog_action;
  std::string out = "await ondrel.prime_dialog(" + std::string(page_expr) + ", action=" + pytext::repr_str(action);
  if (action == "accept" && !node.prompt_value.empty()) out += ", value=" + pytext::repr_str(node.prompt_value);
  out += ")";
  return out;
}

// Searches setup, then main, then teardown, so the first dialog follows the order of the program's
// blocks. The result points into the program and is null when there is no dialog.
const ast::JsDialogNode* PellanV3::_first_js_dialog(const ast::ProgramNode& program) {
  for (const ast::BlockNode* block : {&program.setup, &program.main, &program.teardown}) {
    if (const ast::JsDialogNode* found = find_in_block(block)) return found;
  }
  return nullptr;
}

std::string PellanV3::js_dialog(const RenderContext&, const ast::JsDialogNode& node,
                                std::string_view page_expr) const {
  return _prime_dialog_call(node, page_expr);
}

// Primes for the first dialog of the whole program, with the same text that js_dialog emits for
// the dialog's own statement. A program without dialogs gets no preamble.
std::optional<std::string> PellanV3::dialog_preamble(const RenderContext&, const ast::ProgramNode& program,
                                                     std::string_view page_expr) const {
  const ast::JsDialogNode* dialog = _first_js_dialog(program);
  if (!dialog) return std::nullopt;
  return _prime_dialog_call(*dialog, page_expr);
}

// The emitted line assigns the variable page, so it fits only scripts that hold their one page in
// that variable. Replay is left out, as it sets its page through _runtime_set_page.
std::optional<std::string> PellanV3::active_page_heal(const RenderContext& ctx) const {
  if (ctx.page_expr == "page" && ctx.mode != "replay") return "page = await ondrel.ensure_active_page(page)";
  return std::nullopt;
}

std::optional<std::string> PellanV3::coordinate_action(const RenderContext& ctx, CoordinateNode node,
                                                       std::string_view kind, std::string_view desc_expr) const {
  if (ctx.mode == "replay") return std::nullopt;
  std::int64_t x = 0;
  std::int64_t y = 0;
  // The node is a variant of references, and one generic lambda serves each alternative because
  // they all have x and y. A new alternative without these fields would fail to compile here.
  std::visit(
      [&](const auto& ref) {
        x = ref.get().x;
        y = ref.get().y;
      },
      node);
  // Only a click can carry a gesture. When the recipe declines an unknown kind, control drops to
  // the locator call below, so the step still becomes an ordinary click.
  if (kind == "click") {
    if (const auto* click = std::get_if<std::reference_wrapper<const ast::ClickAtCoordinateNode>>(&node)) {
      const auto& modifier = click->get().click_modifier;
      if (modifier && !modifier->empty()) {
        if (auto recipe = _coordinate_gesture_recipe(click->get(), *modifier)) return recipe;
      }
    }
  }
  // kind is used directly as the Python method name. A click at 10, 20 ends in
  // .click(fallback_coordinates=(10, 20)).
  return "await ondrel.locator(page, description=" + std::string(desc_expr) + ")." + std::string(kind) +
         "(fallback_coordinates=(" + std::to_string(x) + ", " + std::to_string(y) + "))";
}

// Writes gestures as raw mouse and keyboard calls on page at the node's coordinates, with no
// locator. It returns a single line, joined with semicolons where several statements are needed,
// and nothing for a kind it does not know.
std::optional<std::string> PellanV3::_coordinate_gesture_recipe(const ast::ClickAtCoordinateNode& node,
                                                                const ast::ValueMap& click_modifier) {
  const std::string kind = kind_of(click_modifier);
  // An empty map stands in for missing variables, so the lookups below need no null test.
  static const ast::ValueMap kNoVariables;
  const ast::ValueMap* vars = variables_of(click_modifier);
  if (!vars) vars = &kNoVariables;
  const std::string xy = std::to_string(node.x) + ", " + std::to_string(node.y);
  if (kind == "right_click") {
    const std::string click = "await page.mouse.click(" + xy + ", button='right')";
    if (node.modifiers.empty()) return click;
    std::vector<std::string> parts;
    // Playwright's mouse click takes no modifier list, so the keys are held down around it. They
    // are released in reverse order: Shift and Meta give down Shift, down Control, click, up
    // Control, up Shift.
    for (const std::string& key : node.modifiers) {
      parts.push_back("await page.keyboard.down(" + pytext::repr_str(aliased_modifier(key)) + ")");
    }
    parts.push_back(click);
    for (auto it = node.modifiers.rbegin(); it != node.modifiers.rend(); ++it) {
      parts.push_back("await page.keyboard.up(" + pytext::repr_str(aliased_modifier(*it)) + ")");
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "; " : "") + parts[i];
    return out;
  }
  if (kind == "multi_click") {
    // A templated frequency wins over a fixed one. The resolved value may be text such as 2.0,
    // which int() alone rejects in Python, so it goes through float() first and ends as 2.
    if (const ast::Value* templ = vars->find("frequency")) {
      return "await page.mouse.click(" + xy + ", click_count=int(float(await resolveVariable(name=\"\", template=" +
             literal(*templ) + "))))";
    }
    const ast::Value* frequency = field(click_modifier, "frequency");
    const ast::Value freq = frequency ? *frequency : ast::Value(2);
    // A missing frequency defaults to 2, and exactly 2 becomes a dblclick. Other values go into
    // click_count, so 3 gives click_count=3.
    if (values::equal(freq, ast::Value(2))) return "await page.mouse.dblclick(" + xy + ")";
    return "await page.mouse.click(" + xy + ", click_count=" + plain(freq) + ")";
  }
  if (kind == "long_press") {
    std::string duration_expr;
    // A templated duration is resolved when the script runs; otherwise the stored number is used,
    // or 0.0 when there is none.
    if (const ast::Value* templ = vars->find("duration")) {
      duration_expr = "float(await resolveVariable(name=\"\", template=" + literal(*templ) + "))";
    } else {
      const ast::Value* duration = field(click_modifier, "duration");
      duration_expr = plain(duration ? *duration : ast::Value(0.0));
    }
    // The mouse is moved first because down and up act at the current pointer position. A duration
    // of 1.5 gives sleep(1.5 + 0.1), so even a zero duration holds the button briefly. The script
    // must have asyncio imported.
    return "await page.mouse.move(" + xy + "); await page.mouse.down(); await asyncio.sleep(" + duration_expr +
           " + 0.1); await page.mouse.up()";
  }
  return std::nullopt;
}

std::optional<std::string> PellanV3::drag_drop_at_coordinate(const RenderContext& ctx,
                                                             const ast::DragDropAtCoordinateNode& node,
                                                             std::string_view src_expr,
                                                             std::string_view tgt_expr) const {
  // Replay declines, in line with coordinate_heal_applies. Elsewhere both selector lists are
  // empty, and the points are nested pairs: 10, 20 to 30, 40 gives ((10, 20), (30, 40)).
  if (ctx.mode == "replay") return std::nullopt;
  return "await ondrel.drag_drop(page, [], [], source_description=" + std::string(src_expr) +
         ", target_description=" + std::string(tgt_expr) + ", fallback_coordinates=((" +
         std::to_string(node.start_x) + ", " + std::to_string(node.start_y) + "), (" + std::to_string(node.end_x) +
         ", " + std::to_string(node.end_y) + ")))";
}

// An absent selector and an empty list mean the same here.
bool PellanV3::is_selectorless(const ast::FindElementNode& find_element) const {
  return !find_element.selector || find_element.selector->empty();
}

std::optional<std::string> PellanV3::chained_call_collapse(const RenderContext&, const ast::ChainedCallNode& chain,
                                                           std::string_view context_expr,
                                                           std::string_view description_expr,
                                                           std::string_view method_name,
                                                           std::string_view method_args) const {
  // get_if gives null when the base call is another kind of node, so only a find without a
  // selector is collapsed; the rest stay with the caller.
  const auto* find = chain.base_call.get_if<ast::FindElementNode>();
  if (!find || !is_selectorless(*find)) return std::nullopt;
  // The description goes between single quotes unchanged, so the caller must pass text that is
  // already escaped for them.
  const std::string locator_expr =
      "ondrel.locator(" + std::string(context_expr) + ", description='" + std::string(description_expr) + "')";
  // Only the last call of the chain is examined for a gesture. When one is produced, it replaces
  // the whole call, and method_name and method_args are not used.
  if (!chain.chained_calls.empty()) {
    if (const auto* click = chain.chained_calls.back().get_if<ast::ClickNode>()) {
      if (click->click_modifier && !click->click_modifier->empty()) {
        if (auto gesture = _selector_gesture_call(locator_expr, *click->click_modifier, click->modifiers)) {
          return gesture;
        }
      }
    }
  }
  return "await " + locator_expr + "." + std::string(method_name) + "(" + std::string(method_args) + ")";
}

// Writes the gesture against a locator expression, which comes without await because it is nested
// inside a larger call. An unknown kind returns nothing, so chained_call_collapse goes on to its
// plain method call.
std::optional<std::string> PellanV3::_selector_gesture_call(std::string_view locator_expr,
                                                            const ast::ValueMap& click_modifier,
                                                            const std::vector<std::string>& modifiers) {
  const std::string kind = kind_of(click_modifier);
  const std::string loc(locator_expr);
  const ast::ValueMap* vars = variables_of(click_modifier);
  // An empty variables map counts as none, which keeps a pointless variables argument out of the
  // call.
  const bool templated = vars && !vars->empty();
  if (kind == "right_click") {
    if (modifiers.empty()) return "await " + loc + ".click(button='right')";
    // Locator clicks accept a modifier list, so no separate key presses are needed: Meta and Shift
    // give modifiers=['Control', 'Shift'].
    std::string mods = "[";
    for (std::size_t i = 0; i < modifiers.size(); ++i) {
      if (i) mods += ", ";
      mods += pytext::repr_str(aliased_modifier(modifiers[i]));
    }
    mods += "]";
    return "await " + loc + ".click(button='right', modifiers=" + mods + ")";
  }
  if (kind == "multi_click") {
    const ast::Value* f = field(click_modifier, "frequency");
    const ast::Value* g = field(click_modifier, "duration");
    const ast::Value frequency = f ? *f : ast::Value(2);
    const ast::Value gap = g ? *g : ast::Value(0.1);
    // The closing parenthesis is left off so that a branch below can still append the variables.
    const std::string head = "await ondrel.multi_click(" + loc + ", frequency=" + plain(frequency) + ", gap=" + plain(gap);
    // This must come before the test for 2: a templated click whose stored or default frequency is
    // 2 would otherwise turn into a plain dblclick and lose its variables.
    if (templated) return head + ", variables=" + literal(*vars) + ")";
    if (values::equal(frequency, ast::Value(2))) return "await " + loc + ".dblclick()";
    return head + ")";
  }
  if (kind == "long_press") {
    const ast::Value* d = field(click_modifier, "duration");
    // The parenthesis stays open here too, for the same optional variables argument. A missing
    // duration is written as 0.0.
    const std::string head =
        "await ondrel.long_press(" + loc + ", duration=" + plain(d ? *d : ast::Value(0.0));
    if (templated) return head + ", variables=" + literal(*vars) + ")";
    return head + ")";
  }
  return std::nullopt;
}

// Gives callers that already hold a locator expression the same gesture text as a collapsed chain.
std::optional<std::string> PellanV3::selector_bound_gesture(std::string_view locator_expr,
                                                            const ast::ValueMap& click_modifier,
                                                            const std::vector<std::string>& modifiers) const {
  return _selector_gesture_call(locator_expr, click_modifier, modifiers);
}

// Wraps a single argument in str() so that a number can be typed as text: 12345 becomes
// str(12345). An argument that begins with a quote is kept as written, and so is a list of zero or
// several arguments, where one str() around the whole text would be wrong.
std::string PellanV3::coerce_keyboard_type_text(const ast::FunctionCallNode& node, std::string_view args_str) const {
  if (node.args.size() != 1) return std::string(args_str);
  if (!args_str.empty() && (args_str.front() == '"' || args_str.front() == '\'')) return std::string(args_str);
  return "str(" + std::string(args_str) + ")";
}

// Recognises a variable assigned from a find, directly followed by a drag of that variable, and
// folds the pair into one element_drag call. Any mismatch declines, and the caller renders the
// statements one by one.
std::optional<DragWindow> PellanV3::match_element_drag_window(const RenderContext& ctx,
                                                              const std::vector<ast::StatementNode>& statements,
                                                              std::size_t i, const RenderExpression& render_expression,
                                                              const PyStr& py_str) const {
  // The bounds test must precede the read of statements[i + 1] below.
  if (ctx.mode == "replay" || i + 1 >= statements.size()) return std::nullopt;
  const ast::StatementNode& head = statements[i];
  const auto* variable = head.expression.get_if<ast::VariableNode>();
  if (!variable) return std::nullopt;
  const auto* find = variable->value.get_if<ast::FindElementNode>();
  const auto* drag = statements[i + 1].expression.get_if<ast::ElementDragNode>();
  // The names must agree; a drag of some other variable does not belong to this find.
  if (!find || !drag || drag->element_variable != variable->name) return std::nullopt;
  std::string kwargs;
  // An empty description leaves the keyword out. Expression and variable reference nodes are
  // rendered as code to be evaluated in the script, while other values become a quoted string.
  if (!values::is_empty(find->description)) {
    const bool expression = find->description.node_if<ast::ExpressionNode>() != nullptr ||
                            find->description.node_if<ast::VariableReferenceNode>() != nullptr;
    kwargs = ", description=" + (expression ? render_expression(find->description)
                                            : py_str(values::text_form(find->description)));
  }
  DragWindow window;
  // Tells the caller that both statements are covered by this code, so the drag must not be
  // rendered again.
  window.consumed = 2;
  window.code = "await ondrel.element_drag(page, [], " + std::to_string(drag->dx) + ", " + std::to_string(drag->dy) +
                kwargs + ")";
  window.head_description = head.description;
  return window;
}

// Emits a loop bounded by max_iterations that runs the condition's setup, checks, and only then
// runs the body. If the first check already ends the loop, the body does not run at all.
std::string PellanV3::while_loop(const RenderContext&, const ast::WhileNode& node, const GenBlock& gen_block,
                                 std::string_view condition_literal) const {
  auto [setup, body] = split_while_condition_setup(node);
  const std::string n = std::to_string(node.max_iterations);
  std::vector<std::string> lines{
      "_condition_met = False",
      "_until_retries = 0",
      "while _until_retries < " + n + ":",
      "    print(f\"[until-loop] iteration {_until_retries + 1}/" + n + "\")",
  };
  // The setup is generated inside the loop so that each check sees fresh values. An empty setup is
  // skipped, so gen_block is not called for a block without statements.
  if (!setup.empty()) {
    ast::BlockNode setup_block{.statements = std::move(setup)};
    for (std::string& line : _indent_block(gen_block(setup_block))) lines.push_back(std::move(line));
  }
  // The loop ends when the check comes back false, and _condition_met then records that this exit
  // was taken rather than the iteration limit.
  lines.push_back("    if not await ondrel.check_until_condition(page, " + std::string(condition_literal) + "):");
  lines.emplace_back("        _condition_met = True");
  lines.emplace_back("        break");
  ast::BlockNode body_block{.statements = std::move(body)};
  for (std::string& line : _indent_block(gen_block(body_block))) lines.push_back(std::move(line));
  // The settle time passes after the body, giving the page time to change before the next setup
  // and check.
  lines.push_back("    await page.wait_for_timeout(" + std::to_string(node.settle_ms) + ")");
  lines.emplace_back("    _until_retries += 1");
  // Not indented, so it runs once after the loop. A break skips the increment: leaving in the
  // third iteration finds the counter at 2 and reports 3.
  lines.emplace_back(
      "set_var(\"__result__\", {\"condition_met\": _condition_met, \"retries\": _until_retries + 1})");
  return join_lines(lines);
}

std::string PellanV3::configure_block(const RenderContext&, const RuntimeIds& ids) const {
  // An absent id is written as an empty string, so each of these keywords is present whatever the
  // ids hold. The user name and access key are read from the environment when the script runs and
  // do not appear in its text.
  auto line = [](std::string_view key, const std::optional<ast::Value>& v) {
    const std::string text = v ? values::text_form(*v) : std::string();
    return "    " + std::string(key) + "=" + double_quoted(text) + ",";
  };
  return join_lines({
      "ondrel.configure(",
      "    pellan_version=\"v3\",",
      line("build", ids.build),
      line("name", ids.name),
      line("tc_id", ids.tc_id),
      line("vantor_url", ids.vantor_url),
      line("code_export_id", ids.code_export_id),
      line("commit_id", ids.commit_id),
      line("test_id", ids.test_id),
      line("org_id", ids.org_id),
      "    username=os.getenv(\"CX_USERNAME\", \"\"),",
      "    accesskey=os.getenv(\"CX_ACCESS_KEY\", \"\"),",
      line("session_id", ids.session_id),
      ")",
  });
}

const std::set<std::string>& PellanV3::blocked_import_modules(const RenderContext&) const {
  // Built once on the first call; the returned reference stays valid for the rest of the program.
  static const std::set<std::string> blocked{"corvenna_playwright_driver"};
  return blocked;
}

std::vector<std::string> PellanV3::condition_imports(const RenderContext&, std::string_view body_str) const {
  // The patterns are compiled once. The word boundaries keep names apart: ResolvedCondition in the
  // body does not also count as Condition, because no boundary lies inside the word.
  static const std::pair<const char*, base::Regex> kSymbols[] = {
      {"Condition", base::Regex(R"(\bCondition\b)")},
      {"ResolvedCondition", base::Regex(R"(\bResolvedCondition\b)")},
      {"PossibleCondition", base::Regex(R"(\bPossibleCondition\b)")},
      {"ConcatenationOperator", base::Regex(R"(\bConcatenationOperator\b)")},
      {"get_variable_value", base::Regex(R"(\bget_variable_value\b)")},
  };
  std::string found;
  // Names are joined in table order, not in the order of use, so equal sets of symbols give the
  // same import line. A body with get_variable_value and PossibleCondition gives from ondrel
  // import PossibleCondition, get_variable_value.
  for (const auto& [name, pattern] : kSymbols) {
    if (!pattern.contains(body_str)) continue;
    if (!found.empty()) found += ", ";
    found += name;
  }
  // Without this an import with no names would be written, which is a syntax error in Python.
  if (found.empty()) return {};
  return {"from ondrel import " + found};
}

ConfigureArgs PellanV3::configure_extra_kwargs(const RenderContext&, const ConfigureArgs& config_args,
                                               const RuntimeIds& ids) const {
  ConfigureArgs out;
  out.emplace_back("pellan_version", ast::Value("v3"));
  // Keeps keys unique, as Python rejects a repeated keyword argument. An existing key gets the new
  // value but keeps its place, so the argument order is that of first insertion.
  auto set = [&out](const std::string& key, ConfigureValue value) {
    for (auto& entry : out) {
      if (entry.first == key) {
        entry.second = std::move(value);
        return;
      }
    }
    out.emplace_back(key, std::move(value));
  };
  // Passed after the default version and before the ids, so a config argument can replace the
  // former and a non-empty id replaces a config argument of the same name.
  for (const auto& [key, value] : config_args) set(key, value);
  const std::pair<const char*, const std::optional<ast::Value>*> id_rows[] = {
      {"vantor_url", &ids.vantor_url}, {"code_export_id", &ids.code_export_id}, {"commit_id", &ids.commit_id},
      {"test_id", &ids.test_id},       {"org_id", &ids.org_id},                 {"username", &ids.username},
      {"accesskey", &ids.accesskey},   {"session_id", &ids.session_id},
  };
  for (const auto& [key, value] : id_rows) {
    // An empty id is skipped rather than written, so it cannot wipe out a value that came from
    // config_args.
    if (!truthy(*value)) continue;
    // For username and accesskey the id only decides whether the keyword appears. What is written
    // is a raw os.getenv expression, so the id's own value stays out of the script.
    const std::string k = key;
    if (k == "username") set(k, _RawExpr{"os.getenv(\"CX_USERNAME\", \"\")"});
    else if (k == "accesskey") set(k, _RawExpr{"os.getenv(\"CX_ACCESS_KEY\", \"\")"});
    else set(k, **value);
  }
  return out;
}

}  // namespace code_gen_framework::python::playwright
