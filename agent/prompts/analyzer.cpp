/*
 * Turns a flat list of DOM elements into text, one line per element, in list order. A line starts
 * with index and role, goes on with name and value if they hold something, and ends with the state
 * words that apply. Two small predicates decide on the states: one accepts nothing but a boolean
 * true, the other follows Python truthiness.
 */
#include "agent/prompts/analyzer.hpp"

#include "agent/py_value.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace agent::prompts {

namespace {

// Takes the pointer of a lookup, null for a missing key. A text such as "mixed" or the number 1 is
// not true here, though it is for truthy.
bool is_true(const Json* v) { return v && v->is_boolean() && v->get<bool>(); }
bool truthy(const Json* v) { return v && py_truthy(*v); }

}  // namespace

std::string format_full_dom_for_prompt(const Json& full_dom_list) {
  if (!py_truthy(full_dom_list)) return "(empty DOM)";
  if (!full_dom_list.is_array()) {
    throw std::invalid_argument(std::string("the full DOM list must be a list, not ") + full_dom_list.type_name());
  }
  std::string out;
  bool first = true;
  for (const Json& element : full_dom_list) {
    if (!element.is_object()) {
      throw std::invalid_argument(std::string("a DOM element must be a map, not ") + element.type_name());
    }
    auto get = [&](const char* key) -> const Json* {
      auto it = element.find(key);
      return it == element.end() ? nullptr : &*it;
    };
    if (!first) out += '\n';
    first = false;
    out += '[';
    // The default stands in for a missing key alone; a null that is present is printed in its text
    // form.
    if (const Json* index = get("index")) append_py_text(out, *index); else out += '0';
    out += "] ";
    if (const Json* role = get("role")) append_py_text(out, *role); else out += '?';
    if (const Json* name = get("name"); truthy(name)) {
      out += " \"";
      append_py_text(out, *name);
      out += '"';
    }
    if (const Json* value = get("value"); truthy(value)) {
      out += " value=\"";
      append_py_text(out, *value);
      out += '"';
    }
    if (truthy(get("disabled"))) out += " disabled";
    // A checkbox may be half set: index 7, role "checkbox" and checked "mixed" give [7] checkbox
    // mixed.
    const Json* checked = get("checked");
    if (is_true(checked)) {
      out += " checked";
    } else if (checked && checked->is_string() && checked->get_ref<const std::string&>() == "mixed") {
      out += " mixed";
    }
    if (is_true(get("expanded"))) out += " expanded";
    if (is_true(get("selected"))) out += " selected";
    if (is_true(get("pressed"))) out += " pressed";
    if (truthy(get("focused"))) out += " focused";
    if (truthy(get("required"))) out += " required";
    if (truthy(get("readonly"))) out += " readonly";
  }
  return out;
}

}  // namespace agent::prompts
