// Conversions of the steps that act on elements or page points: text entry,
// pointer gestures, scrolls, drop-down selection and file upload.
//
// Generators recognise some of the shapes built here as a whole (an element
// statement followed by a fill, a click chain on a selector-less find, an
// element statement directly followed by an element drag), so node kinds,
// nesting and statement order are a contract, not an internal choice.

#include "abstract_syntax_tree/convertor/action_to_ast.hpp"
#include "abstract_syntax_tree/convertor/support.hpp"

namespace abstract_syntax_tree::convertor {

using namespace support;
namespace a = action;

namespace {

// The rvalue parameter is emptied element by element, so callers hand over a list they no longer
// need. Appending keeps the order inside `more`, which matters because a look-up must stay ahead
// of the statement that uses its variable.
void append(Statements& out, Statements more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// A coordinate node's description: a data value resolved to its expression,
// anything else as recorded.
Value resolved_description(const a::OptTextOrValue& description) {
  // A reference stays embedded as a node here: the resolver is static, so no variable name is
  // taken and no look-up statement is added. It throws for a data value holding neither a literal
  // nor a reference, which is why callers run this before they invent names.
  if (description) {
    if (const auto* data = std::get_if<DataValue>(&*description)) {
      return Value(ActionToASTConverter::_resolve_data_value(*data));
    }
  }
  return as_value(description);
}

// Unlike resolved_description, this reduces a data value to plain text, so a reference contributes
// only its default. When no text comes out, the result is an empty Value rather than an empty
// string.
Value unwrapped_description(const a::OptTextOrValue& description) {
  std::optional<std::string> text = ActionToASTConverter::_desc_as_str(description);
  return text ? Value(std::move(*text)) : Value{};
}

// An absent modifier stays nullopt, so the click node can tell "none recorded" from a recorded
// map.
std::optional<node::ValueMap> modifier_map(const std::optional<a::AnyValue>& click_modifier) {
  if (!click_modifier) return std::nullopt;
  return as_map(*click_modifier, "ClickAction.click_modifier");
}

// The page keyboard of a browser profile typing `text`.
StatementNode keyboard_typing(std::string keyboard, const std::string& profile_id, Value text,
                              node::ValueMap options) {
  return statement(node::FunctionCallNode{
      .object = std::move(keyboard),
      .method = "type",
      .args = {std::move(text)},
      .kwargs = std::move(options),
      .profile_id = profile_id,
  });
}

// `element` is the name of a variable in the generated script, not a selector. The statement that
// assigns it must already have been added to the same list.
StatementNode element_call(const std::string& element, std::string method, node::ValueList args,
                           const std::string& profile_id, node::ValueMap options = {}) {
  return statement(node::FunctionCallNode{
      .object = element,
      .method = std::move(method),
      .args = std::move(args),
      .kwargs = std::move(options),
      .profile_id = profile_id,
  });
}

// The node carries no selector, so the press is not tied to an element. Callers add it last, after
// the statement that enters the text.
StatementNode submit_press(const std::string& key, const std::string& profile_id) {
  return statement(node::PressKeyNode{.key = key, .profile_id = profile_id});
}

// A template because the search, type and fill records are separate types that are read here by
// the same four field names. A change to one of those fields has to be made in all three records.
template <class TextAction>
StatementNode fill_statement(const TextAction& a, const std::string& element, Value text) {
  return statement(node::FillNode{
      .text = std::move(text),
      .element_variable = element,
      .multiple_inputs = a.multiple_inputs,
      .manual_interaction_tag = a.manual_interaction_tag,
      .timeout_ms = a.timeout_ms,
      .profile_id = a.profile_id,
  });
}

StatementNode element_statement(std::string name, node::FindElementNode find) {
  return statement(node::VariableNode{.name = std::move(name), .value = std::move(find)});
}

}  // namespace

// ---------------------------------------------------------------------------
// Text entry

Statements ActionToASTConverter::_convert_clear(const a::ClearAction& a) {
  Statements out;
  // The point is used only when no selector was recorded; with both, the selector wins and the
  // coordinates are ignored. This form takes no variable name.
  if (a.coordinates && !present(a.selector)) {
    out.push_back(statement(node::ClearAtCoordinateNode{
        .x = a.coordinates->first,
        .y = a.coordinates->second,
        .description = as_value(a.description),
        .profile_id = a.profile_id,
    }));
    return out;
  }
  // The find node is complete before take_name runs, so an error while building it leaves the
  // counter untouched.
  node::FindElementNode find{.selector = a.selector, .description = as_value(a.description), .profile_id = a.profile_id};
  std::string name = take_name("element_");
  out.push_back(element_statement(name, std::move(find)));
  out.push_back(element_call(name, "clear", {}, a.profile_id));
  return out;
}

Statements ActionToASTConverter::_convert_search(const a::SearchAction& a) {
  Statements out;
  if (a.coordinates && !present(a.selector)) {
    // Everything that can reject the record runs first: the text check, then the description. Only
    // afterwards may the text take a variable name, so a failed conversion does not use up a
    // number.
    const DataValue& text = require_data_value(a.text, "SearchAction.text");
    std::string keyboard = page_object(a.profile_id) + ".keyboard";
    Value description = resolved_description(a.description);
    auto [typed, setup] = _resolve_text_or_variable(text);
    // The look-up of a dynamic text goes before the click, so nothing stands between focusing the
    // point and typing into it. For a literal text the list is empty.
    append(out, std::move(setup));
    out.push_back(statement(node::ClickAtCoordinateNode{
        .x = a.coordinates->first,
        .y = a.coordinates->second,
        .description = std::move(description),
        .profile_id = a.profile_id,
    }));
    out.push_back(keyboard_typing(std::move(keyboard), a.profile_id, std::move(typed), {}));
    out.push_back(submit_press(a.submit_key, a.profile_id));
    return out;
  }
  // A description alone is not enough to search by; allow_selectorless must be set too. Recorded
  // coordinates without a selector have already returned above.
  if (!present(a.selector) && !(a.allow_selectorless && present(a.description))) {
    throw std::invalid_argument("SearchAction requires a selector");
  }
  const DataValue& text = require_data_value(a.text, "SearchAction.text");
  // The element takes its number before the text does. With the counter at 3 and a dynamic text,
  // the find assigns element_3, the look-up assigns variable_value_4, and the counter ends at 5.
  auto [element, find] = _build_find_and_variable(a.selector, unwrapped_description(a.description), a.profile_id);
  append(out, std::move(find));
  auto [typed, setup] = _resolve_text_or_variable(text);
  append(out, std::move(setup));
  // The same resolved text goes either into a fill node or into a send_keys call on the element.
  // Only one branch runs, so moving `typed` in both is sound.
  if (a.clear_first) {
    out.push_back(fill_statement(a, element, std::move(typed)));
  } else {
    out.push_back(element_call(element, "send_keys", {std::move(typed)}, a.profile_id));
  }
  out.push_back(submit_press(a.submit_key, a.profile_id));
  return out;
}

Statements ActionToASTConverter::_convert_type(const a::TypeAction& a) {
  Statements out;
  // Checked ahead of the three ways to type below, so a record without a proper text fails the
  // same way whichever of them would apply.
  const DataValue& text = require_data_value(a.text, "TypeAction.text");
  node::ValueMap delay;
  // Zero means no delay was asked for, and the keyword argument is then left out altogether
  // instead of being passed as 0. A value of 50 gives one argument named "delay".
  if (a.delay_ms != 0) delay.set("delay", expr(a.delay_ms));

  const bool has_selector = present(a.selector);
  // Coordinates are tested before the selectorless description, so a record with both clicks the
  // point and types there. _convert_hover decides the other way round.
  if (a.coordinates && !has_selector) {
    std::string keyboard = page_object(a.profile_id) + ".keyboard";
    Value description = resolved_description(a.description);
    auto [typed, setup] = _resolve_text_or_variable(text);
    append(out, std::move(setup));
    out.push_back(statement(node::ClickAtCoordinateNode{
        .x = a.coordinates->first,
        .y = a.coordinates->second,
        .description = std::move(description),
        .profile_id = a.profile_id,
    }));
    out.push_back(keyboard_typing(std::move(keyboard), a.profile_id, std::move(typed), std::move(delay)));
    return out;
  }
  // A search without a target is an error, but typing without one is allowed. A description whose
  // allow_selectorless flag is off also ends here and is not used.
  if (!has_selector && !(a.allow_selectorless && present(a.description))) {
    // Nothing to locate: the text goes to whatever has the focus.
    std::string keyboard = page_object(a.profile_id) + ".keyboard";
    auto [typed, setup] = _resolve_text_or_variable(text);
    append(out, std::move(setup));
    out.push_back(keyboard_typing(std::move(keyboard), a.profile_id, std::move(typed), std::move(delay)));
    return out;
  }
  auto [element, find] = _build_find_and_variable(a.selector, unwrapped_description(a.description), a.profile_id);
  append(out, std::move(find));
  auto [typed, setup] = _resolve_text_or_variable(text);
  append(out, std::move(setup));
  // The fill node has no place for keyword options, so a recorded delay takes effect only in the
  // branches that send keys or use the keyboard.
  if (a.clear_first) {
    out.push_back(fill_statement(a, element, std::move(typed)));
    return out;
  }
  // Append to what the field holds: focus it, go to the end, type.
  out.push_back(element_call(element, "click", {}, a.profile_id));
  // A KeyNode marks END as a key to press; passed as a plain value it would be indistinguishable
  // from text to type.
  out.push_back(element_call(element, "send_keys", {node::KeyNode{.key = "END"}}, a.profile_id));
  // The delay belongs to the text alone, so it is moved into this call and not given to the click
  // or the END press.
  out.push_back(element_call(element, "send_keys", {std::move(typed)}, a.profile_id, std::move(delay)));
  return out;
}

Statements ActionToASTConverter::_convert_fill(const a::FillAction& a) {
  // Coordinates do not help here: a record with only a point is rejected, as is a description
  // without allow_selectorless. The check precedes take_name, so the rejection uses no number.
  if (!present(a.selector) && !(a.allow_selectorless && present(a.description))) {
    throw std::invalid_argument("FillAction requires a selector (fill is a locator method, not coordinate-based)");
  }
  const DataValue& text = require_data_value(a.text, "FillAction.text");
  Statements out;
  node::FindElementNode find{
      .selector = a.selector, .description = unwrapped_description(a.description), .profile_id = a.profile_id};
  std::string name = take_name("element_");
  out.push_back(element_statement(name, std::move(find)));
  // The look-up of a dynamic text lands between the element statement and the fill. With a literal
  // text nothing is added and the fill directly follows the element statement.
  auto [typed, setup] = _resolve_text_or_variable(text);
  append(out, std::move(setup));
  out.push_back(fill_statement(a, name, std::move(typed)));
  return out;
}

Statements ActionToASTConverter::_convert_sendkeys(const a::SendKeysAction& a) {
  Statements out;
  Value key;
  // A key recorded as plain text is passed on as it is, without a variable or an extra statement.
  if (const auto* text = std::get_if<std::string>(&a.button)) {
    key = *text;
  } else {
    const DataValue& data = std::get<DataValue>(a.button);
    if (data.is_dynamic()) {
      std::string name = take_name("variable_value_");
      // A reference without a variable name is looked up under the empty string instead of
      // failing. `name` is copied into the statement first, because the next line moves it away.
      out.push_back(lookup_statement(name, data.reference->variable_name.value_or(std::string()),
                                     data.reference->default_value, EmptyDefault::kOmitted));
      // Wrapping the name as an expression marks it as script source. A bare string in this field
      // is a literal key, so an unwrapped name would be taken for the key itself.
      key = expr(std::move(name));
    } else {
      key = data.static_value.value_or(std::string());
    }
  }
  // This tests the optional itself, so a list that was recorded but is empty still takes this
  // form. The description is kept only here; without a selector the press has no target to
  // describe.
  if (a.selector) {
    out.push_back(statement(node::PressKeyNode{
        .key = std::move(key),
        .selector = a.selector,
        .description = _desc_as_str(a.description),
        .profile_id = a.profile_id,
    }));
  } else {
    out.push_back(statement(node::PressKeyNode{.key = std::move(key), .profile_id = a.profile_id}));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Pointer gestures

Statements ActionToASTConverter::_convert_click(const a::ClickAction& a) { return _build_plain_click_subtree(a); }

// No element variable is invented: the find and the click form one chained expression, so a click
// leaves the name counter unchanged. The outcome is a point click, a chain, or a chain guarded by
// a point click.
Statements ActionToASTConverter::_build_plain_click_subtree(const a::ClickAction& a) {
  Statements out;
  Value click_description = resolved_description(a.description);
  // Dereferences the coordinates without a check, so it may be called only where they are known to
  // be present; both calls below sit behind such a test. The description is copied, not moved, to
  // keep the lambda callable again.
  auto at_point = [&] {
    return node::ClickAtCoordinateNode{
        .x = a.coordinates->first,
        .y = a.coordinates->second,
        .description = click_description,
        .modifiers = a.modifiers,
        .click_modifier = modifier_map(a.click_modifier),
        .profile_id = a.profile_id,
    };
  };
  if (a.coordinates && !present(a.selector)) {
    out.push_back(statement(at_point()));
    return out;
  }
  // Reached with a selector, or with neither a selector nor coordinates; in the second case the
  // find carries just the description. It holds the description as plain text, whereas the point
  // click holds the resolved expression.
  node::ChainedCallNode chain{
      .base_call = node::FindElementNode{.selector = a.selector,
                                         .description = unwrapped_description(a.description),
                                         .profile_id = a.profile_id},
      .chained_calls = {node::ClickNode{
          .modifiers = a.modifiers, .click_modifier = modifier_map(a.click_modifier), .profile_id = a.profile_id}},
  };
  // A selector is certain to be present here, since coordinates without one returned earlier. The
  // description is also required: selector and coordinates alone give the bare chain with no
  // fallback.
  if (present(a.description) && a.coordinates) {
    // The element may have moved or lost its selectors; the recorded point
    // is the fallback.
    node::TryExceptNode guarded;
    // Find and click are one statement inside the try block, so a failure of either leads to the
    // point click.
    guarded.try_block.statements.push_back(statement(std::move(chain)));
    node::ExceptBlock handler{.exception_type = "Exception"};
    handler.block.statements.push_back(statement(at_point()));
    guarded.except_blocks.push_back(std::move(handler));
    out.push_back(statement(std::move(guarded)));
    return out;
  }
  out.push_back(statement(std::move(chain)));
  return out;
}

Statements ActionToASTConverter::_convert_hover(const a::HoverAction& a) {
  Statements out;
  const bool has_selector = present(a.selector);
  // Takes the selector by value so that the selectorless branch can pass nullopt and share the
  // same two statements. The name is taken only when the lambda is called, hence not at all for a
  // point hover.
  auto element_shape = [&](std::optional<std::vector<a::Selector>> selector) {
    node::FindElementNode find{
        .selector = std::move(selector), .description = as_value(a.description), .profile_id = a.profile_id};
    std::string name = take_name("element_");
    out.push_back(element_statement(name, std::move(find)));
    out.push_back(statement(node::HoverNode{.element_variable = name, .profile_id = a.profile_id}));
  };
  // The selectorless description is tested before the coordinates. A record with the flag, a
  // description and the point (120, 40) therefore hovers over a found element, and the point is
  // dropped.
  if (a.allow_selectorless && present(a.description) && !has_selector) {
    element_shape(std::nullopt);
  } else if (a.coordinates && !has_selector) {
    out.push_back(statement(node::HoverAtCoordinateNode{
        .x = a.coordinates->first,
        .y = a.coordinates->second,
        .description = as_value(a.description),
        .profile_id = a.profile_id,
    }));
  } else if (has_selector) {
    element_shape(a.selector);
  } else {
    throw std::invalid_argument("HoverAction requires either selector or coordinates");
  }
  return out;
}

Statements ActionToASTConverter::_convert_drag_drop(const a::DragDropAction& a) {
  Statements out;
  // A working copy, because the missing end point may be filled in from the source. With source
  // (10, 20), no target and both descriptions, the drag runs from (10, 20) to (10, 20). Without a
  // source point the copy stays empty and this form is skipped.
  a::OptPoint end = a.target_coordinates;
  // With both descriptions recorded, the descriptions carry the target and
  // the drag is recorded from the source point onto itself.
  if (!end && present(a.source_description) && present(a.target_description)) end = a.source_coordinates;

  // Points count only when there is no selector; with one, the drag needs a target selector or an
  // offset.
  const bool has_selector = present(a.selector);
  if (a.source_coordinates && end && !has_selector) {
    out.push_back(statement(node::DragDropAtCoordinateNode{
        .start_x = a.source_coordinates->first,
        .start_y = a.source_coordinates->second,
        .end_x = end->first,
        .end_y = end->second,
        .description = as_value(a.description),
        .source_description = a.source_description,
        .target_description = a.target_description,
        .profile_id = a.profile_id,
    }));
    return out;
  }
  if (has_selector && present(a.target_selector)) {
    // Both names are taken before either statement is added, source first. With the counter at 5
    // the source is element_5 and the target element_6.
    std::string source = take_name("element_");
    std::string target = take_name("element_");
    out.push_back(element_statement(source, node::FindElementNode{.selector = a.selector,
                                                                  .description = as_value(a.description),
                                                                  .profile_id = a.profile_id}));
    out.push_back(element_statement(target, node::FindElementNode{.selector = a.target_selector,
                                                                  .description = as_value(a.description),
                                                                  .profile_id = a.profile_id}));
    out.push_back(statement(node::DragDropNode{
        .source_element_variable = source, .target_element_variable = target, .profile_id = a.profile_id}));
    return out;
  }
  if (has_selector && a.drag_offset) {
    std::string name = take_name("element_");
    out.push_back(element_statement(name, node::FindElementNode{.selector = a.selector,
                                                                .description = as_value(a.description),
                                                                .profile_id = a.profile_id}));
    // Must directly follow the element statement, since generators recognise the pair as a whole;
    // nothing may be inserted between them.
    out.push_back(statement(node::ElementDragNode{
        .element_variable = name, .dx = a.drag_offset->first, .dy = a.drag_offset->second, .profile_id = a.profile_id}));
    return out;
  }
  throw std::invalid_argument(
      "DragDropAction requires either (source_coordinates + target_coordinates) or (selector + target_selector) "
      "or (selector + drag_offset)");
}

// ---------------------------------------------------------------------------
// Scrolls

Statements ActionToASTConverter::_convert_scroll(const a::ScrollAction& a) {
  Statements out;
  if (a.coordinates && !present(a.selector)) {
    // The recorded amount becomes the wheel delta whatever its unit.
    const ui_types::ScrollDeltas deltas = ui_types::scroll_deltas(a.scroll_direction, a.value);
    // The direction and amount are already folded into the two deltas, so neither they nor the
    // scroll type are carried by this node.
    out.push_back(statement(node::ScrollAtCoordinateNode{
        .x = a.coordinates->first,
        .y = a.coordinates->second,
        .delta_x = deltas.dx,
        .delta_y = deltas.dy,
        .profile_id = a.profile_id,
    }));
    return out;
  }
  // A default Node means that no element is given, and it stays so when there is no selector. The
  // element form below keeps the amount together with its scroll type, unlike the point form.
  Node find;
  if (present(a.selector)) {
    find = node::FindElementNode{.selector = a.selector, .description = Value{}, .profile_id = a.profile_id};
  }
  out.push_back(statement(node::ScrollNode{
      .scroll_direction = a.scroll_direction,
      .value = a.value,
      .scroll_type = a.scroll_type,
      .find_element = std::move(find),
      .profile_id = a.profile_id,
  }));
  return out;
}

Statements ActionToASTConverter::_convert_scroll_into_view(const a::ScrollIntoViewAction& a) {
  Statements out;
  // Only this branch invents an element variable. The other two leave it unset, and the
  // selectorless flag is what tells them apart.
  if (present(a.selector)) {
    node::FindElementNode find{.selector = a.selector, .description = as_value(a.description), .profile_id = a.profile_id};
    std::string name = take_name("element_");
    out.push_back(element_statement(name, std::move(find)));
    out.push_back(statement(node::ScrollIntoViewNode{
        .element_variable = name, .description = as_value(a.description), .profile_id = a.profile_id}));
  } else if (a.allow_selectorless && present(a.description)) {
    out.push_back(statement(node::ScrollIntoViewNode{
        .description = as_value(a.description), .selectorless = true, .profile_id = a.profile_id}));
  } else {
    // Rendered as a scroll of the page back to its origin.
    out.push_back(statement(node::ScrollIntoViewNode{.description = as_value(a.description), .profile_id = a.profile_id}));
  }
  return out;
}

Statements ActionToASTConverter::_convert_multi_selector_action(const MultiSelectorStep& a) {
  // The element name is built from the counter without raising it yet. The increment waits until
  // the parameters are set, so a typing step without a text throws with the counter unchanged.
  node::SelectorFallbackNode fallback{
      .selectors = a.selector.selectors,
      .action_type = std::string(ui_types::to_value(a.type)),
      .timeout_per_selector = a.selector.timeout_per_selector,
      .element_variable = "element_" + std::to_string(variable_counter),
      .frame_context = a.frame_info,
  };
  // The parameter `a` hides the namespace alias of the same name, yet `a::` still finds the alias,
  // because a name before `::` is looked up only among namespaces, types and templates.
  if (a.type == a::ActionType::TYPE) {
    if (!a.text) throw std::invalid_argument("a typing step needs a text");
    // A reference is embedded in the parameters as a node, so no look-up statement or variable
    // name comes from the text of this step.
    fallback.action_params.set("text", _resolve_data_value(*a.text));
    fallback.action_params.set("clear_first", a.clear_first);
  } else if (a.type == a::ActionType::EXTRACT) {
    // Extraction parameters are set even when absent, with an empty Value, so the three keys are
    // present for every extraction step.
    auto optional_text = [](const std::optional<std::string>& text) { return text ? Value(*text) : Value{}; };
    fallback.action_params.set("extract_type", optional_text(a.extract_type));
    fallback.action_params.set("attribute_name", optional_text(a.attribute_name));
    fallback.action_params.set("store_as", optional_text(a.store_as));
  }
  ++variable_counter;
  if (a.type == a::ActionType::EXTRACT) {
    // Runs after the increment, so the default name is one ahead of the element: with the counter
    // at 4, the element is element_4 and the data extracted_data_5. An entry already held under
    // the same action id is replaced.
    action_data_map[a.action_id] =
        present(a.store_as) ? *a.store_as : "extracted_data_" + std::to_string(variable_counter);
  }
  Statements out;
  out.push_back(statement(std::move(fallback)));
  return out;
}

// ---------------------------------------------------------------------------
// Selection and upload

Statements ActionToASTConverter::_convert_select(const a::SelectAction& a) {
  Statements out;
  // Brings a field to one of three forms: an empty Value, literal text, or an expression naming a
  // variable whose look-up has just been added to `out`.
  auto resolve = [&](const a::OptTextOrValue& field) -> Value {
    if (!field) return Value{};
    const auto* data = std::get_if<DataValue>(&*field);
    if (!data) return as_value(field);
    if (!data->is_dynamic()) return data->static_value ? Value(*data->static_value) : Value{};
    Node resolved = _resolve_data_value(*data);
    // The pointer refers into `resolved`, which must outlive the look-up built from it. A result
    // that is not a reference means a literal exists, which is what makes the dereference at the
    // end of the lambda valid.
    if (const auto* reference = resolved.get_if<node::VariableReferenceNode>()) {
      std::string name = take_name("variable_value_");
      out.push_back(lookup_statement(name, *reference, EmptyDefault::kOmitted));
      return expr(std::move(name));
    }
    // A value carrying both a literal and a reference is the literal.
    return Value(*data->static_value);
  };
  // Both fields are resolved before the element is located, so their look-ups come first and the
  // select directly follows its element statement. With the counter at 2 and both dynamic, the
  // names are variable_value_2, variable_value_3 and element_4.
  Value value = resolve(a.value);
  Value label = resolve(a.label);
  node::FindElementNode find{
      .selector = a.selector, .description = unwrapped_description(a.description), .profile_id = a.profile_id};
  std::string name = take_name("element_");
  out.push_back(element_statement(name, std::move(find)));
  out.push_back(statement(node::SelectNode{
      .element_variable = name,
      .value = std::move(value),
      .label = std::move(label),
      .index = a.index,
      .click_child_role = a.click_child_role,
      .profile_id = a.profile_id,
  }));
  return out;
}

// The look-ups are returned beside the paths instead of being added to a program, so the caller
// has to place them before the node that uses the names.
ActionToASTConverter::UploadPaths ActionToASTConverter::_resolve_upload_file_paths(const a::UploadFileAction& a) {
  UploadPaths paths;
  auto resolve = [&](const DataValue& data) -> Value {
    Node resolved = _resolve_data_value(data);
    if (const auto* reference = resolved.get_if<node::VariableReferenceNode>()) {
      std::string name = take_name("variable_value_");
      paths.statements.push_back(lookup_statement(name, *reference, EmptyDefault::kQuoted));
      // The encoding is the reverse of _convert_select: here a bare string is a variable name and
      // a literal path is an expression node. Swapping them would quote the variable or leave the
      // path unquoted.
      return Value(std::move(name));  // a local variable, written unquoted
    }
    return Value(std::move(resolved));
  };
  // A single path takes precedence, and the list is then ignored. With neither, both results stay
  // empty and no error is raised.
  if (a.file_path) {
    paths.file_path = resolve(*a.file_path);
  } else if (present(a.file_paths)) {
    node::ValueList list;
    list.reserve(a.file_paths->size());
    // Order and duplicates are kept, and each reference gets its own look-up. A literal followed
    // by a reference, with the counter at 7, gives an expression node and then the name
    // variable_value_7.
    for (const DataValue& item : *a.file_paths) list.push_back(resolve(item));
    paths.file_paths = std::move(list);
  }
  return paths;
}

void ActionToASTConverter::_maybe_require_pathlib(const a::UploadFileAction& a) {
  // The import is tied to the flag alone, not to the kind of path. Since required imports are
  // never dropped, one such upload adds the line to every later program of this converter.
  if (!a.resolve_downloads_path) return;
  require_import(ImportNode{.module = "pathlib", .imports = {"Path"}});
}

Statements ActionToASTConverter::_convert_upload_file(const a::UploadFileAction& a) {
  const bool has_selector = present(a.selector);
  const bool selectorless = a.allow_selectorless && present(a.description);
  // Rejected before any path is resolved, so neither the name counter nor the imports change.
  if (!has_selector && !selectorless) throw std::invalid_argument("UploadFileAction requires a selector");

  Statements out;
  if (!has_selector) {
    UploadPaths paths = _resolve_upload_file_paths(a);
    // Only the statements are moved out; the two path values stay in `paths` for the node below.
    out = std::move(paths.statements);
    _maybe_require_pathlib(a);
    // A present but empty selector list tells the generators to find the
    // input again by its description.
    out.push_back(statement(node::SetInputFilesNode{
        .file_path = std::move(paths.file_path),
        .file_paths = std::move(paths.file_paths),
        .description = as_value(a.description),
        .resolve_downloads_path = a.resolve_downloads_path,
        .selector = std::vector<a::Selector>{},
        .profile_id = a.profile_id,
    }));
    return out;
  }
  node::FindElementNode find{.selector = a.selector, .description = as_value(a.description), .profile_id = a.profile_id};
  std::string name = take_name("element_");
  out.push_back(element_statement(name, std::move(find)));
  // Resolved after the element has its name, so a first upload with one dynamic path uses
  // element_0 and variable_value_1. The look-up is placed between the element statement and the
  // upload.
  UploadPaths paths = _resolve_upload_file_paths(a);
  append(out, std::move(paths.statements));
  _maybe_require_pathlib(a);
  // The selector is left unset because the element variable already identifies the input; setting
  // even an empty list would ask the generators to find it by description.
  out.push_back(statement(node::SetInputFilesNode{
      .element_variable = name,
      .file_path = std::move(paths.file_path),
      .file_paths = std::move(paths.file_paths),
      .description = as_value(a.description),
      .resolve_downloads_path = a.resolve_downloads_path,
      .profile_id = a.profile_id,
  }));
  return out;
}

}  // namespace abstract_syntax_tree::convertor
