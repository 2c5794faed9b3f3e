/*
 * Turns the records of page state and history into JSON maps and into Python-style text, and
 * supplies the do-nothing defaults of BrowserActions. For the page records, the put_ helpers
 * decide whether a field is written or left out, and ReprBuilder writes their text forms.
 * HistoryEntry instead goes through one table, kHistoryFields, with field_ref finding the member
 * behind a name; its map, its text and its lookup by name all rest on that pair. The map forms may
 * leave fields out, while the text forms show absent ones as None.
 */
#include "agent/browser_protocol.hpp"

#include "agent/py_value.hpp"
#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace agent {

namespace {

// The value must hold either a bool or a text; with neither, std::get throws.
Json flag_or_text(const FlagOrText& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b;
  return std::get<std::string>(v);
}

// "when non-empty": written only for a truthy value.
void put_nonempty(Json& d, const char* key, const std::string& v) {
  if (!v.empty()) d[key] = v;
}
// An absent text and an empty one look the same in the map: neither is written.
void put_nonempty(Json& d, const char* key, const std::optional<std::string>& v) {
  if (v && !v->empty()) d[key] = *v;
}
// Truth follows Python's rules, so null, false, 0 and empty texts, lists and maps are left out.
void put_nonempty(Json& d, const char* key, const JsonBox& v) {
  if (py_truthy(*v)) d[key] = *v;
}

// "when not absent": false, 0 and empty text are written too.
template <class T>
void put_present(Json& d, const char* key, const std::optional<T>& v) {
  if (v) d[key] = *v;
}
// Needs its own overload because two layers come off, first the optional and then the box. The
// presence of the box decides, not its content, so a box holding null is written as null.
void put_present(Json& d, const char* key, const std::optional<JsonBox>& v) {
  if (v) d[key] = **v;
}
void put_present(Json& d, const char* key, const std::optional<FlagOrText>& v) {
  if (v) d[key] = flag_or_text(*v);
}

// Unlike put_present, this keeps the key: an absent value turns into an explicit null.
template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json();
}
Json or_null(const std::optional<JsonBox>& v) { return v ? **v : Json(); }

}  // namespace

// Optional flags and plain flags follow different rules. An optional one is written whenever it is
// known, so expanded = false appears as false; a plain one such as disabled is written when true
// and its absence means false. backend_dom_node_id is not written, though repr shows it.
Json AccessibilityNode::to_dict() const {
  Json d = Json::object();
  d["role"] = role;
  d["name"] = name;
  put_nonempty(d, "description", description);
  put_nonempty(d, "value", value);
  put_present(d, "bounding_box", bounding_box);
  put_present(d, "in_viewport", in_viewport);
  put_present(d, "is_visible", is_visible);
  if (focused) d["focused"] = true;
  if (disabled) d["disabled"] = true;
  put_present(d, "checked", checked);
  put_present(d, "expanded", expanded);
  put_present(d, "selected", selected);
  put_present(d, "pressed", pressed);
  if (readonly) d["readonly"] = true;
  if (required) d["required"] = true;
  put_present(d, "level", level);
  put_present(d, "autocomplete", autocomplete);
  put_present(d, "multiselectable", multiselectable);
  put_present(d, "orientation", orientation);
  put_nonempty(d, "roledescription", roledescription);
  put_nonempty(d, "haspopup", haspopup);
  put_nonempty(d, "url", url);
  put_nonempty(d, "keyshortcuts", keyshortcuts);
  // A leaf has no "children" key at all. Each child is converted by this same method, so the
  // recursion goes as deep as the tree.
  if (!children.empty()) {
    Json list = Json::array();
    for (const AccessibilityNode& child : children) list.push_back(child.to_dict());
    d["children"] = std::move(list);
  }
  return d;
}

// Tag and role are written even when empty; the other texts and maps must have content. The
// bounding box needs only to be present.
Json FocusedElement::to_dict() const {
  Json d = Json::object();
  d["tag"] = tag;
  d["role"] = role;
  put_nonempty(d, "name", name);
  put_nonempty(d, "description", description);
  put_nonempty(d, "state", state);
  put_nonempty(d, "attributes", attributes);
  put_nonempty(d, "text_content", text_content);
  put_present(d, "bounding_box", bounding_box);
  return d;
}

Json TabInfo::to_dict() const {
  Json d = Json::object();
  d["index"] = index;
  d["url"] = url;
  d["title"] = title;
  d["active"] = active;
  return d;
}

// The two flags work the other way round from those of AccessibilityNode: they are written when
// false, so a reader must take a missing is_visible or is_enabled as true.
Json ElementInfo::to_dict() const {
  Json d = Json::object();
  d["tag_name"] = tag_name;
  put_nonempty(d, "role", role);
  put_nonempty(d, "name", name);
  put_nonempty(d, "value", value);
  put_present(d, "bounding_box", bounding_box);
  if (!is_visible) d["is_visible"] = false;
  if (!is_enabled) d["is_enabled"] = false;
  put_nonempty(d, "attributes", attributes);
  return d;
}

Json DOMMutation::to_dict() const {
  Json d = Json::object();
  d["mutation_type"] = mutation_type;
  d["tag_name"] = tag_name;
  d["selector_hint"] = selector_hint;
  d["details"] = details;
  d["timestamp_ms"] = timestamp_ms;
  return d;
}

Json DOMDiffSnapshot::to_dict() const {
  Json list = Json::array();
  for (const DOMMutation& m : mutations) list.push_back(m.to_dict());
  Json d = Json::object();
  // Written even when empty, so a snapshot without mutations carries an empty list rather than no
  // key.
  d["mutations"] = std::move(list);
  d["overflow"] = overflow;
  d["start_time_ms"] = start_time_ms;
  d["end_time_ms"] = end_time_ms;
  d["total_raw_mutations"] = total_raw_mutations;
  return d;
}

// ---- HistoryEntry ---------------------------------------------------------

namespace {

// The fields in declaration order; `in_dict` is false for the one kept on the record only.
enum class Kind { Int, Text, Bool, OptText, OptBool, OptAny };
// Ties a name to a kind of value. The name serves both as the map key and as the argument of
// field_ref, and the kind must match the pointer that field_ref sets, because from_dict
// dereferences the pointer chosen by kind.
struct FieldDef {
  const char* name;
  Kind kind;
  bool in_dict;
};

// The order here is the order in which to_dict and repr go through the fields. A new field needs a
// row here and a branch in field_ref; with the row alone, read_field would dereference a null
// pointer. click_target_feedback is passed over by both map conversions, but repr and lookup by
// name still show it.
constexpr FieldDef kHistoryFields[] = {
    {"step", Kind::Int, true},
    {"action_type", Kind::Text, true},
    {"action_instruction", Kind::Text, true},
    {"success", Kind::Bool, true},
    {"error", Kind::OptText, true},
    {"action_params", Kind::OptAny, true},
    {"coordinates", Kind::OptAny, true},
    {"rationale", Kind::OptText, true},
    {"current_goal", Kind::OptText, true},
    {"focus_after_action", Kind::OptAny, true},
    {"dom_locator", Kind::OptText, true},
    {"verification", Kind::OptText, true},
    {"passed", Kind::OptBool, true},
    {"composite_operator", Kind::OptText, true},
    {"sub_results", Kind::OptAny, true},
    {"child_history", Kind::OptAny, true},
    {"click_target_feedback", Kind::OptAny, false},
    {"variable_refs", Kind::OptAny, true},
    {"human_description", Kind::OptText, true},
};

// Finds a member by name and returns pointers of which at most one is set, by the type of the
// member. As a template it serves both directions: for a const entry decltype gives pointers to
// const for reading, for a mutable one pointers that from_dict can write through.
template <class Entry>
auto field_ref(Entry& e, std::string_view name) {
  struct R {
    decltype(&e.step) i = nullptr;
    decltype(&e.action_type) text = nullptr;
    decltype(&e.success) flag = nullptr;
    decltype(&e.error) opt_text = nullptr;
    decltype(&e.passed) opt_bool = nullptr;
    decltype(&e.action_params) opt_any = nullptr;
    bool found = true;
  } r;
  if (name == "step") r.i = &e.step;
  else if (name == "action_type") r.text = &e.action_type;
  else if (name == "action_instruction") r.text = &e.action_instruction;
  else if (name == "success") r.flag = &e.success;
  else if (name == "error") r.opt_text = &e.error;
  else if (name == "action_params") r.opt_any = &e.action_params;
  else if (name == "coordinates") r.opt_any = &e.coordinates;
  else if (name == "rationale") r.opt_text = &e.rationale;
  else if (name == "current_goal") r.opt_text = &e.current_goal;
  else if (name == "focus_after_action") r.opt_any = &e.focus_after_action;
  else if (name == "dom_locator") r.opt_text = &e.dom_locator;
  else if (name == "verification") r.opt_text = &e.verification;
  else if (name == "passed") r.opt_bool = &e.passed;
  else if (name == "composite_operator") r.opt_text = &e.composite_operator;
  else if (name == "sub_results") r.opt_any = &e.sub_results;
  else if (name == "child_history") r.opt_any = &e.child_history;
  else if (name == "click_target_feedback") r.opt_any = &e.click_target_feedback;
  else if (name == "variable_refs") r.opt_any = &e.variable_refs;
  else if (name == "human_description") r.opt_text = &e.human_description;
  else r.found = false;
  return r;
}

template <class R>
Json read_field(const R& r) {
  // These tests ask which pointer is set, not what it points to, so a step of 0 or a false flag is
  // still returned. The last line relies on opt_any being set, which holds for a found name with
  // no other pointer.
  if (r.i) return *r.i;
  if (r.text) return *r.text;
  if (r.flag) return *r.flag;
  if (r.opt_text) return or_null(*r.opt_text);
  if (r.opt_bool) return or_null(*r.opt_bool);
  return or_null(*r.opt_any);
}

[[noreturn]] void wrong_kind(const char* key, const Json& v) {
  throw std::invalid_argument(std::string("HistoryEntry.from_dict: '") + key + "' cannot hold " +
                              v.dump());
}

}  // namespace

// Every field marked for the map is written, absent ones as null, so the set of keys is the same
// for each entry.
Json HistoryEntry::to_dict() const {
  Json d = Json::object();
  for (const FieldDef& f : kHistoryFields)
    if (f.in_dict) d[f.name] = read_field(field_ref(*this, f.name));
  return d;
}

// Reads the map by way of the table: unknown keys are ignored, and a missing or null one keeps the
// default. Kinds are checked strictly and not converted, so a step of 1.0 or a success of 1
// throws.
HistoryEntry HistoryEntry::from_dict(const Json& data) {
  if (!data.is_object()) throw std::invalid_argument("HistoryEntry.from_dict needs a map, got " + data.dump());
  HistoryEntry e;
  // Stands unless the map holds an action_type that is not null.
  e.action_type = "unknown";
  for (const FieldDef& f : kHistoryFields) {
    // A click_target_feedback in the map is passed over, in step with to_dict.
    if (!f.in_dict) continue;
    auto it = data.find(f.name);
    if (it == data.end() || it->is_null()) continue;
    const Json& v = *it;
    // The pointers lead into `e`, so the assignments below fill the entry directly.
    auto r = field_ref(e, f.name);
    switch (f.kind) {
      case Kind::Int:
        if (!v.is_number_integer()) wrong_kind(f.name, v);
        *r.i = v.get<std::int64_t>();
        break;
      case Kind::Text:
        if (!v.is_string()) wrong_kind(f.name, v);
        *r.text = v.get<std::string>();
        break;
      case Kind::Bool:
        if (!v.is_boolean()) wrong_kind(f.name, v);
        *r.flag = v.get<bool>();
        break;
      case Kind::OptText:
        if (!v.is_string()) wrong_kind(f.name, v);
        *r.opt_text = v.get<std::string>();
        break;
      case Kind::OptBool:
        if (!v.is_boolean()) wrong_kind(f.name, v);
        *r.opt_bool = v.get<bool>();
        break;
      case Kind::OptAny:
        *r.opt_any = JsonBox(v);
        break;
    }
  }
  return e;
}

// Copies a record and drops click_target_feedback, the field that a trip through the map form
// would lose. No other default is applied, so an empty action_type stays empty here.
HistoryEntry HistoryEntry::from_dict(const HistoryEntry& data) {
  HistoryEntry e = data;
  e.click_target_feedback.reset();
  return e;
}

// Unknown names throw, while a known field without a value gives null. It also reaches
// click_target_feedback, which to_dict leaves out.
Json HistoryEntry::operator[](std::string_view field) const {
  auto r = field_ref(*this, field);
  if (!r.found) {
    std::string message = "'HistoryEntry' object has no attribute '";
    message.append(field).append("'");
    throw std::invalid_argument(message);
  }
  return read_field(r);
}

Json HistoryEntry::get(std::string_view field) const { return get(field, Json()); }

// The fallback stands in for an unknown name, not for an absent value: get("error", "none") on an
// entry without an error gives null, not "none".
Json HistoryEntry::get(std::string_view field, const Json& fallback) const {
  auto r = field_ref(*this, field);
  return r.found ? read_field(r) : fallback;
}

// ---- Text forms -------------------------------------------------------------

namespace {

// Builds "Name(a=1, b='x')" field by field, values in Python's literal forms.
class ReprBuilder {
 public:
  // Opens the bracket that done() closes. The field methods return the builder, so calls can be
  // chained, and fields appear in the order of the calls.
  explicit ReprBuilder(std::string_view type) {
    out_.append(type);
    out_.push_back('(');
  }
  // The other field methods end here. The text goes in unquoted, so the caller must pass a
  // finished literal. first_ keeps the comma away from the first field.
  ReprBuilder& raw(std::string_view field, std::string_view text) {
    if (!first_) out_.append(", ");
    first_ = false;
    out_.append(field).push_back('=');
    out_.append(text);
    return *this;
  }
  ReprBuilder& text(std::string_view field, const std::string& v) { return raw(field, base::pytext::repr_str(v)); }
  // Keeps absent and empty apart, which the map forms do not: an absent name gives name=None, an
  // empty one name=''.
  ReprBuilder& text(std::string_view field, const std::optional<std::string>& v) {
    return v ? text(field, *v) : raw(field, base::pytext::kNone);
  }
  ReprBuilder& flag(std::string_view field, bool v) { return raw(field, base::pytext::bool_repr(v)); }
  ReprBuilder& flag(std::string_view field, const std::optional<bool>& v) {
    return v ? flag(field, *v) : raw(field, base::pytext::kNone);
  }
  ReprBuilder& number(std::string_view field, std::int64_t v) { return raw(field, std::to_string(v)); }
  ReprBuilder& number(std::string_view field, const std::optional<std::int64_t>& v) {
    return v ? number(field, *v) : raw(field, base::pytext::kNone);
  }
  ReprBuilder& real(std::string_view field, double v) { return raw(field, base::pytext::float_repr(v)); }
  ReprBuilder& any(std::string_view field, const JsonBox& v) { return raw(field, base::pytext::repr(*v)); }
  ReprBuilder& any(std::string_view field, const std::optional<JsonBox>& v) {
    return v ? any(field, *v) : raw(field, base::pytext::kNone);
  }
  // A flag and a text stay distinguishable: false gives False, while the text "false" gives
  // 'false' in quotes.
  ReprBuilder& any(std::string_view field, const std::optional<FlagOrText>& v) {
    return v ? raw(field, base::pytext::repr(flag_or_text(*v))) : raw(field, base::pytext::kNone);
  }
  // Works for any record with a repr() of its own, and the records stand unquoted inside the list.
  // An empty list gives [].
  template <class Record>
  ReprBuilder& records(std::string_view field, const std::vector<Record>& list) {
    std::string text = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) text.append(", ");
      text.append(list[i].repr());
    }
    text.push_back(']');
    return raw(field, text);
  }
  // Moves the buffer out, so a builder can be finished just once and must not be used afterwards.
  std::string done() {
    out_.push_back(')');
    return std::move(out_);
  }

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace

// Shows every listed field whatever its value, including plain flags that are false and the
// backend_dom_node_id missing from to_dict. Children are written in full, one inside the other, so
// the text of a large tree is long.
std::string AccessibilityNode::repr() const {
  return ReprBuilder("AccessibilityNode")
      .text("role", role)
      .text("name", name)
      .text("description", description)
      .text("value", value)
      .any("bounding_box", bounding_box)
      .flag("in_viewport", in_viewport)
      .flag("is_visible", is_visible)
      .flag("focused", focused)
      .flag("disabled", disabled)
      .any("checked", checked)
      .flag("expanded", expanded)
      .flag("selected", selected)
      .any("pressed", pressed)
      .flag("readonly", readonly)
      .flag("required", required)
      .number("level", level)
      .text("autocomplete", autocomplete)
      .flag("multiselectable", multiselectable)
      .text("orientation", orientation)
      .text("roledescription", roledescription)
      .text("haspopup", haspopup)
      .text("url", url)
      .text("keyshortcuts", keyshortcuts)
      .number("backend_dom_node_id", backend_dom_node_id)
      .records("children", children)
      .done();
}

std::string FocusedElement::repr() const {
  return ReprBuilder("FocusedElement")
      .text("tag", tag)
      .text("role", role)
      .text("name", name)
      .text("description", description)
      .any("state", state)
      .any("attributes", attributes)
      .text("text_content", text_content)
      .any("bounding_box", bounding_box)
      .done();
}

// A size of 1280 by 720 gives ViewportSize(width=1280, height=720).
std::string ViewportSize::repr() const {
  return ReprBuilder("ViewportSize").number("width", width).number("height", height).done();
}

std::string TabInfo::repr() const {
  return ReprBuilder("TabInfo").number("index", index).text("url", url).text("title", title).flag("active", active).done();
}

// Both flags are shown here even when true, where to_dict would leave them out.
std::string ElementInfo::repr() const {
  return ReprBuilder("ElementInfo")
      .text("tag_name", tag_name)
      .text("role", role)
      .text("name", name)
      .text("value", value)
      .any("bounding_box", bounding_box)
      .flag("is_visible", is_visible)
      .flag("is_enabled", is_enabled)
      .any("attributes", attributes)
      .done();
}

std::string HistoryEntry::repr() const {
  ReprBuilder b("HistoryEntry");
  // Goes through the table without looking at in_dict, so click_target_feedback appears too.
  // Values pass through JSON on the way, and the null of an absent field is written as None.
  for (const FieldDef& f : kHistoryFields) b.raw(f.name, base::pytext::repr(read_field(field_ref(*this, f.name))));
  return b.done();
}

std::string DOMMutation::repr() const {
  return ReprBuilder("DOMMutation")
      .text("mutation_type", mutation_type)
      .text("tag_name", tag_name)
      .text("selector_hint", selector_hint)
      .text("details", details)
      .real("timestamp_ms", timestamp_ms)
      .done();
}

// The mutations are written through DOMMutation::repr, so each one appears in its full form inside
// the list.
std::string DOMDiffSnapshot::repr() const {
  return ReprBuilder("DOMDiffSnapshot")
      .records("mutations", mutations)
      .flag("overflow", overflow)
      .real("start_time_ms", start_time_ms)
      .real("end_time_ms", end_time_ms)
      .number("total_raw_mutations", total_raw_mutations)
      .done();
}

// ---- BrowserActions: do-nothing defaults ----------------------------------

std::optional<ViewportSize> BrowserActions::get_viewport_size(const Token&) { return std::nullopt; }
// The defaults that return an optional answer with nullopt, so a caller has to expect "nothing
// known" from a browser that does not override them.
std::optional<std::string> BrowserActions::screenshot(const Token&, bool) { return std::nullopt; }
// The defaults that return void neither act nor throw, so a caller cannot tell from the call
// whether anything happened on the page.
void BrowserActions::navigate(const Token&, const std::string&) {}
std::optional<std::string> BrowserActions::get_url(const Token&) { return std::nullopt; }
std::optional<std::string> BrowserActions::get_title(const Token&) { return std::nullopt; }
void BrowserActions::wait_for_load(const Token&, const std::string&) {}
void BrowserActions::click(const Token&, std::int64_t, std::int64_t, const std::string&, std::int64_t) {}
void BrowserActions::double_click(const Token&, std::int64_t, std::int64_t) {}
void BrowserActions::scroll_coordinate(const Token&, std::int64_t, std::int64_t, std::int64_t,
                                       const std::string&) {}
void BrowserActions::scroll_window(const Token&, std::int64_t, const std::string&) {}
void BrowserActions::scroll_window_to(const Token&, const std::string&) {}
void BrowserActions::drag(const Token&, std::int64_t, std::int64_t, std::int64_t, std::int64_t) {}
void BrowserActions::type_text_with_coordinate(const Token&, const std::string&, std::int64_t, std::int64_t,
                                               const std::string&, std::int64_t, bool) {}
void BrowserActions::press_key(const Token&, const std::string&) {}
void BrowserActions::select_all(const Token&) {}
std::optional<AccessibilityNode> BrowserActions::get_accessibility_tree(const Token&) { return std::nullopt; }
std::optional<ElementInfo> BrowserActions::get_focused_element(const Token&) { return std::nullopt; }
bool BrowserActions::is_input_focused(const Token&) { return false; }
std::optional<ElementInfo> BrowserActions::element_at_point(const Token&, std::int64_t, std::int64_t) {
  return std::nullopt;
}
bool BrowserActions::is_element_visible(const Token&, const std::string&) { return false; }
std::optional<std::string> BrowserActions::get_element_text(const Token&, const std::string&) {
  return std::nullopt;
}
// The locator actions do return something: their default is false, and a caller that looks at the
// result learns that the element was not acted on.
bool BrowserActions::click_locator(const Token&, const std::string&, const LocatorOptions&) { return false; }
bool BrowserActions::select_option(const Token&, const std::string&, const SelectOptionOptions&) {
  return false;
}
bool BrowserActions::scroll_locator(const Token&, const std::string&, const ScrollLocatorOptions&) {
  return false;
}
bool BrowserActions::scroll_locator_to(const Token&, const std::string&, const std::string&,
                                       const LocatorOptions&) {
  return false;
}
// Json() is null, not an empty map, so a caller must check the kind before it looks up a key. The
// same holds for the other defaults here that return Json.
Json BrowserActions::scroll_into_view(const Token&, std::int64_t) { return Json(); }
bool BrowserActions::fill_locator(const Token&, const std::string&, const std::string&, const LocatorOptions&) {
  return false;
}
Json BrowserActions::get_focused_element_info(const Token&) { return Json(); }
std::optional<std::vector<TabInfo>> BrowserActions::get_tab_info(const Token&) { return std::nullopt; }
Json BrowserActions::evaluate_js(const Token&, const std::string&) { return Json(); }
std::optional<FlatDom> BrowserActions::get_flat_dom(const Token&) { return std::nullopt; }
Json BrowserActions::get_full_flat_dom(const Token&) { return Json(); }
Json BrowserActions::get_element_snapshot(const Token&, std::int64_t) { return Json(); }
Json BrowserActions::get_structured_dom(const Token&) { return Json(); }
Json BrowserActions::run_extractor(const Token&, const std::string&, const Json&) { return Json(); }
Json BrowserActions::get_scroll_context(const Token&) { return Json(); }
Json BrowserActions::element_from_point(const Token&, std::int64_t, std::int64_t) { return Json(); }
// The element is passed by mutable reference, but the default leaves it as it was and returns
// null.
Json BrowserActions::enrich_element_locator(const Token&, Json&) { return Json(); }
void BrowserActions::start_dom_watcher(const Token&) {}
// nullopt differs from a snapshot with no mutations: it says that nothing was recorded, not that
// the page stayed the same.
std::optional<DOMDiffSnapshot> BrowserActions::flush_dom_diffs(const Token&) { return std::nullopt; }
void BrowserActions::stop_dom_watcher(const Token&) {}
void BrowserActions::set_action_context(const ActionContext&) {}
void BrowserActions::amend_action_description(const std::string&) {}
void BrowserActions::notify_describe(std::int64_t, const std::string&, const Json&) {}
// Returns at once, without any delay, so a loop that relies on this call for its pacing would spin
// with the default.
void BrowserActions::wait(const Token&, std::int64_t) {}
void BrowserActions::wait_until(const Token&, const std::string&, std::int64_t) {}
// Answers false whatever the state of the token, which it does not look at.
bool BrowserActions::is_cancelled(const Token&) { return false; }
void BrowserActions::assertion(const Token&, const Json&) {}
void BrowserActions::analyze(const Token&, const AnalyzeReport&) {}
void BrowserActions::if_else_action(const Token&, const Json&, std::int64_t, const std::string&, const Json&,
                                    const std::string&) {}
// Matches the empty if_else_action above: neither default keeps a parent, so there is nothing to
// take off.
void BrowserActions::pop_if_else_parent(const Token&) {}
void BrowserActions::run_summary(const Token&, const std::string&, const std::string&) {}

}  // namespace agent
