// Called once per reasoning step over the whole flat DOM, so each record is
// read in one pass over its members instead of one look-up per key.

#include "agent/accessibility.hpp"

#include "agent/py_value.hpp"
#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace agent::accessibility {

namespace {

// Returns a reference into the record, so nothing is copied and the record must outlive its use. A
// record of another kind throws, which ends the whole formatting call.
const Json::object_t& record_of(const Json& record) {
  if (!record.is_object()) {
    throw std::invalid_argument(std::string("a flat-DOM record must be a map, not ") + record.type_name());
  }
  return record.get_ref<const Json::object_t&>();
}

// A missing key counts the same as a falsy value, so callers need no separate null test.
bool set(const Json* v) { return v && py_truthy(*v); }
// Strict on purpose of type: the number 1 is not true here, and the text "true" has to be tested
// separately with is_text.
bool is_true(const Json* v) { return v && v->is_boolean() && v->get<bool>(); }
bool is_false(const Json* v) { return v && v->is_boolean() && !v->get<bool>(); }
bool is_text(const Json* v, std::string_view text) {
  return v && v->is_string() && v->get_ref<const std::string&>() == text;
}

// A pixel amount as Python computes with it: int arithmetic stays int, a
// float makes the result a float. Other kinds count as 0.
struct Px {
  // Tells which of the two numbers holds the amount; the other stays 0.
  bool is_float = false;
  std::int64_t i = 0;
  double d = 0;

  // A missing value gives integer 0, so absent measurements can go straight into the arithmetic.
  // Booleans count as 1 and 0, as they do in Python.
  static Px of(const Json* v) {
    if (!v) return {};
    switch (v->type()) {
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
        return {false, v->get<std::int64_t>(), 0};
      case Json::value_t::number_float:
        return {true, 0, v->get<double>()};
      case Json::value_t::boolean:
        return {false, v->get<bool>() ? 1 : 0, 0};
      default:
        return {};
    }
  }
  double value() const { return is_float ? d : static_cast<double>(i); }
  // One float operand is enough to make the result a float: 10 - 2.5 gives 7.5, while 10 - 2 stays
  // the integer 8.
  Px operator-(const Px& o) const {
    if (!is_float && !o.is_float) return {false, i - o.i, 0};
    return {true, 0, value() - o.value()};
  }
  Px operator+(const Px& o) const {
    if (!is_float && !o.is_float) return {false, i + o.i, 0};
    return {true, 0, value() + o.value()};
  }
  // The kind decides the printed form, which is why is_float is carried through the sums.
  void append_to(std::string& out) const {
    if (is_float) {
      out += base::pytext::float_repr(d);
    } else {
      append_py_text(out, Json(i));
    }
  }
};

// round(share / whole * 100), ties to the even neighbour.
long long percentage(const Px& share, const Px& whole) {
  // The whole must not be zero; callers test that it is positive first. Under the default rounding
  // mode 1 of 8 is 12.5 and gives 12, while 3 of 8 is 37.5 and gives 38.
  return static_cast<long long>(std::nearbyint(share.value() / whole.value() * 100));
}

// The ends are given some slack: 0 to 2 reads "top", 98 to 100 reads "bottom", and 3 to 97 is
// printed as a percentage.
void append_position_word(std::string& out, long long pct) {
  if (pct <= 2) {
    out += "top";
  } else if (pct >= 98) {
    out += "bottom";
  } else {
    out += std::to_string(pct);
    out += '%';
  }
}

// Byte length of the code point at s[i], reading text as the rest of the
// system does: a surrogate in three bytes is one code point, and so is a
// byte that starts no valid sequence.
std::size_t code_point_length(std::string_view s, std::size_t i) {
  // Plain char may be signed, which would make the comparisons with values from 0x80 up fail.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const unsigned b = p[i];
  // The length test comes first, so a sequence cut off at the end of the text is not read past its
  // last byte.
  auto cont = [&](std::size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
  if (b < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms.
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 1;
  // After 0xE0 a second byte below 0xA0 would be overlong. There is no matching test for 0xED,
  // which is what lets a three-byte surrogate through as one code point. The second byte is read
  // only after cont(1) has confirmed it exists.
  if (b >= 0xE0 && b <= 0xEF) return cont(1) && cont(2) && (b != 0xE0 || p[i + 1] >= 0xA0) ? 3 : 1;
  if (b >= 0xF0 && b <= 0xF4) {
    // The second-byte limits rule out overlong forms after 0xF0 and values above U+10FFFF after
    // 0xF4.
    return cont(1) && cont(2) && cont(3) && (b != 0xF0 || p[i + 1] >= 0x90) && (b != 0xF4 || p[i + 1] <= 0x8F) ? 4 : 1;
  }
  return 1;
}

// The URL as shown: its first 80 code points, "..." when it had more.
void append_url(std::string& out, const std::string& url) {
  // Counts code points but advances in bytes, so the cut falls between characters. A text of
  // exactly 80 code points ends the loop with no bytes left and gets no dots; one of 81 is cut and
  // gets them.
  std::size_t bytes = 0;
  std::size_t count = 0;
  while (bytes < url.size() && count < 80) {
    bytes += code_point_length(url, bytes);
    ++count;
  }
  out.append(url, 0, bytes);
  if (bytes < url.size()) out += "...";
}

// The members of an element record that the line reads.
struct Element {
  // These point into the record, which must outlive the Element. A null pointer means that the key
  // was absent, while a key holding JSON null gives a non-null pointer.
  const Json* index = nullptr;
  const Json* role = nullptr;
  const Json* name = nullptr;
  const Json* checked = nullptr;
  const Json* expanded = nullptr;
  const Json* selected = nullptr;
  const Json* focused = nullptr;
  const Json* pressed = nullptr;
  const Json* required = nullptr;
  const Json* scroll_info = nullptr;
  const Json* position_hint = nullptr;
  const Json* description = nullptr;
  const Json* roledescription = nullptr;
  const Json* value = nullptr;
  const Json* url = nullptr;
  const Json* haspopup = nullptr;
  const Json* options = nullptr;
  const Json* action_hint = nullptr;
  const Json* scrollable_parent_index = nullptr;
  // Container entries.
  const Json* bounding_box = nullptr;
  const Json* scroll_state = nullptr;
  const Json* is_cross_origin = nullptr;
  const Json* is_iframe = nullptr;

  // Branches on key length first, so a key is compared only with names of that length and unknown
  // keys cost little. A new name must go under the case equal to its length, such as 23 for
  // scrollable_parent_index, or it will not be found.
  explicit Element(const Json::object_t& record) {
    for (const auto& [key, v] : record) {
      const Json* p = &v;
      switch (key.size()) {
        case 3:
          if (key == "url") url = p;
          break;
        case 4:
          if (key == "role") role = p;
          else if (key == "name") name = p;
          break;
        case 5:
          if (key == "index") index = p;
          else if (key == "value") value = p;
          break;
        case 7:
          if (key == "checked") checked = p;
          else if (key == "focused") focused = p;
          else if (key == "pressed") pressed = p;
          else if (key == "options") options = p;
          break;
        case 8:
          if (key == "expanded") expanded = p;
          else if (key == "selected") selected = p;
          else if (key == "required") required = p;
          else if (key == "haspopup") haspopup = p;
          break;
        case 9:
          if (key == "is_iframe") is_iframe = p;
          break;
        case 11:
          if (key == "scroll_info") scroll_info = p;
          else if (key == "description") description = p;
          else if (key == "action_hint") action_hint = p;
          break;
        case 12:
          if (key == "bounding_box") bounding_box = p;
          else if (key == "scroll_state") scroll_state = p;
          break;
        case 13:
          if (key == "position_hint") position_hint = p;
          break;
        case 15:
          if (key == "roledescription") roledescription = p;
          else if (key == "is_cross_origin") is_cross_origin = p;
          break;
        case 23:
          if (key == "scrollable_parent_index") scrollable_parent_index = p;
          break;
        default:
          break;
      }
    }
  }
};

// Accepts a null or non-object map, so a lookup in an absent bounding_box or scroll_state gives
// null, which Px::of then reads as 0.
const Json* member(const Json* map, std::string_view key) {
  if (!map || !map->is_object()) return nullptr;
  auto it = map->find(key);
  return it == map->end() ? nullptr : &*it;
}

// The quotes are written even without a value, so an element with no name shows "".
void append_quoted(std::string& out, const Json* v) {
  out += '"';
  if (v) append_py_text(out, *v);
  out += '"';
}

void append_attribute(std::string& out, const char* label, const Json* v) {
  out += ' ';
  out += label;
  append_quoted(out, v);
}

// Shows the position and the distance left in each given direction. With down 300 and up 100 the
// position is 100 of 400, giving " [scrollable 25% ↓300px ↑100px]".
void append_scroll_tag(std::string& out, const Json& info) {
  static const std::pair<const char*, const char*> kDirections[] = {
      {"down", "\u2193"}, {"up", "\u2191"}, {"right", "\u2192"}, {"left", "\u2190"}};
  std::string arrows;
  for (const auto& [key, arrow] : kDirections) {
    // Presence of the key decides, not its size, so a distance of 0 is still listed.
    if (const Json* v = member(&info, key)) {
      if (!arrows.empty()) arrows += ' ';
      arrows += arrow;
      append_py_text(arrows, *v);
      arrows += "px";
    }
  }
  if (arrows.empty()) return;
  out += " [scrollable ";
  const Px down = Px::of(member(&info, "down")), up = Px::of(member(&info, "up"));
  const Px right = Px::of(member(&info, "right")), left = Px::of(member(&info, "left"));
  // Vertical range takes precedence for the position; the horizontal one is used when there is
  // none. With neither, the arrows stand alone, and the tests also keep percentage from dividing
  // by zero.
  if ((down + up).value() > 0) {
    append_position_word(out, percentage(up, down + up));
    out += ' ';
  } else if ((right + left).value() > 0) {
    // Sideways scrolling has no top or bottom.
    out += std::to_string(percentage(left, right + left));
    out += "% ";
  }
  out += arrows;
  out += ']';
}

// Shows at most five options and then one extra item with the number left out: seven options end
// in "...+2 more".
void append_options(std::string& out, const Json& options) {
  out += " options: [";
  const std::size_t shown = std::min<std::size_t>(options.size(), 5);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) out += ", ";
    const Json& option = options[i];
    if (option.is_string()) {
      base::pytext::repr_str_to(out, option.get_ref<const std::string&>());
    } else {
      out += base::pytext::repr(option);
    }
  }
  if (options.size() > 5) {
    out += ", ";
    base::pytext::repr_str_to(out, "...+" + std::to_string(options.size() - 5) + " more");
  }
  out += ']';
}

// Writes index, role and name first, then the tags and attributes that apply, in a fixed order.
// Tags bring their own leading space, so an absent one leaves no gap.
void append_element_line(std::string& out, const Element& e) {
  out += '[';
  // A record without an index is shown as [0].
  if (e.index) append_py_text(out, *e.index); else out += '0';
  out += "] ";
  if (e.role) append_py_text(out, *e.role);
  out += ' ';
  append_quoted(out, e.name);

  // The state may come as a boolean or as text, and "mixed" exists only as text. An unchecked
  // element gets no tag.
  if (is_true(e.checked) || is_text(e.checked, "true")) {
    out += " [checked]";
  } else if (is_text(e.checked, "mixed")) {
    out += " [partially-checked]";
  }
  // False is shown too, as [collapsed], so an element that can open differs from one that has no
  // such state.
  if (is_true(e.expanded) || is_text(e.expanded, "true")) {
    out += " [expanded]";
  } else if (is_false(e.expanded) || is_text(e.expanded, "false")) {
    out += " [collapsed]";
  }
  if (set(e.selected)) out += " [selected]";
  if (set(e.focused)) out += " [focused]";
  if (is_true(e.pressed) || is_text(e.pressed, "true")) out += " [pressed]";
  if (set(e.required)) out += " [required]";

  if (set(e.scroll_info) && e.scroll_info->is_object()) append_scroll_tag(out, *e.scroll_info);
  if (set(e.position_hint)) {
    out += " [";
    append_py_text(out, *e.position_hint);
    out += ']';
  }
  // The description stands in for a missing or empty name and is left out when there is a name.
  if (!set(e.name) && set(e.description)) append_attribute(out, "desc=", e.description);
  if (set(e.roledescription)) append_attribute(out, "roledescription=", e.roledescription);
  if (set(e.value)) append_attribute(out, "value=", e.value);
  if (set(e.url)) {
    out += " url=\"";
    if (e.url->is_string()) append_url(out, e.url->get_ref<const std::string&>()); else append_url(out, py_text(*e.url));
    out += '"';
  }
  if (set(e.haspopup)) append_attribute(out, "haspopup=", e.haspopup);

  const bool click_select = is_text(e.action_hint, "click-select");
  // A non-empty option list is printed and rules out [no-select]. Without one, a combobox or
  // listbox that has a popup gets [no-select], unless its hint is click-select, so those two tags
  // do not appear together.
  if (set(e.options) && e.options->is_array()) {
    append_options(out, *e.options);
  } else if ((is_text(e.role, "combobox") || is_text(e.role, "listbox")) && set(e.haspopup) && !click_select) {
    out += " [no-select]";
  }
  if (click_select) out += " [click-select]";
  // Tests for null rather than truthiness, because 0 is a usable parent index.
  if (e.scrollable_parent_index && !e.scrollable_parent_index->is_null()) {
    out += " (inside [";
    append_py_text(out, *e.scrollable_parent_index);
    out += "])";
  }
}

// The line of a synthetic scrollable container.
std::string _format_scrollable_entry(const Element& el) {
  // Builds index, name, optional description and size, then collects the tags separately so that a
  // space is added only if there are some.
  std::string line = "[";
  if (el.index) append_py_text(line, *el.index); else line += '0';
  line += "] scrollable ";
  append_quoted(line, el.name);
  if (set(el.description)) {
    line += " (";
    append_py_text(line, *el.description);
    line += ')';
  }
  line += ' ';
  Px::of(member(el.bounding_box, "width")).append_to(line);
  line += 'x';
  Px::of(member(el.bounding_box, "height")).append_to(line);

  std::string tags;
  if (set(el.is_cross_origin)) {
    // Nothing about the scroll position can be read across origins.
    tags += "[cross-origin]";
  } else {
    const Px client_height = Px::of(member(el.scroll_state, "client_height"));
    // Without a positive visible height there is no usable scroll state, and no position is shown.
    if (client_height.value() > 0) {
      const Px up = Px::of(member(el.scroll_state, "scroll_top"));
      // What lies below is the full height less the part above and the visible part. For
      // scroll_height 2000, scroll_top 300 and client_height 500 that is 1200; the position is 300
      // of 1500, so the tag reads "[20% ↓1200px ↑300px]".
      const Px down = Px::of(member(el.scroll_state, "scroll_height")) - up - client_height;
      const Px total = up + down;
      // Content that fits entirely has a total of 0, and the test avoids dividing by it.
      const long long pct = total.value() > 0 ? percentage(up, total) : 0;
      std::string arrows;
      // Distances under 30 pixels are not listed, and if both are that small the whole position
      // tag is dropped.
      if (down.value() >= 30) {
        arrows += "\u2193";
        down.append_to(arrows);
        arrows += "px";
      }
      if (up.value() >= 30) {
        if (!arrows.empty()) arrows += ' ';
        arrows += "\u2191";
        up.append_to(arrows);
        arrows += "px";
      }
      if (!arrows.empty()) {
        tags += '[';
        append_position_word(tags, pct);
        tags += ' ';
        tags += arrows;
        tags += ']';
      }
    }
  }
  if (set(el.is_iframe)) {
    if (!tags.empty()) tags += ' ';
    tags += "[iframe]";
  }
  if (!tags.empty()) {
    line += ' ';
    line += tags;
  }
  return std::string(base::pytext::rstrip(line));
}

// Disabled elements get a dash instead of an index, followed by role, name and position hint;
// their other members are not shown.
void append_disabled_line(std::string& out, const Json& record) {
  const Element e(record_of(record));
  out += "- ";
  if (e.role) append_py_text(out, *e.role);
  out += ' ';
  append_quoted(out, e.name);
  if (set(e.position_hint)) {
    out += " [";
    append_py_text(out, *e.position_hint);
    out += ']';
  }
}

// Hands back the same reference after the check, so it can be used directly in a loop. The given
// name goes into the error message.
const Json& list_of(const Json& value, const char* what) {
  if (!value.is_array()) throw std::invalid_argument(std::string(what) + " must be a list, not " + value.type_name());
  return value;
}

}  // namespace

// Passes a null JSON value, which is falsy, so the disabled section is left out.
std::string format_flat_dom_for_prompt(const Json& elements) { return format_flat_dom_for_prompt(elements, Json()); }

std::string format_flat_dom_for_prompt(const Json& elements, const Json& disabled_elements) {
  // Comes before the list check, so null or an empty list gives this text instead of an exception.
  // It returns at once, without looking at disabled_elements.
  if (!py_truthy(elements)) return "(No interactive elements found)";
  const Json& list = list_of(elements, "elements");
  std::string out;
  // A rough guess per line that saves reallocations; longer lines still fit, as the string grows.
  out.reserve(list.size() * 96);
  bool first = true;
  for (const Json& record : list) {
    // Puts line breaks between entries, so the text does not end in one.
    if (!first) out += '\n';
    first = false;
    const Element e(record_of(record));
    // The role alone picks the layout, and both layouts read the same Element.
    if (is_text(e.role, "scrollable")) {
      out += _format_scrollable_entry(e);
    } else {
      append_element_line(out, e);
    }
  }
  if (py_truthy(disabled_elements)) {
    out += "\n\nDisabled (not interactive until prerequisites are met):";
    for (const Json& record : list_of(disabled_elements, "disabled_elements")) {
      out += '\n';
      append_disabled_line(out, record);
    }
  }
  return out;
}

}  // namespace agent::accessibility
