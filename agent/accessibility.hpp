#pragma once
// The text through which the model sees the page's interactive elements: one
// line per flat-DOM element, led by its index in square brackets (the model
// answers with that index; locators are never shown), then an optional list
// of the disabled elements.

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace agent::accessibility {

using Json = nlohmann::ordered_json;

// `elements`: the flat DOM list (maps in list order) or null;
// `disabled_elements`: the disabled-element records or null. "(No interactive
// elements found)" when `elements` is empty or null. Raises
// std::invalid_argument for a list or record of the wrong kind.
std::string format_flat_dom_for_prompt(const Json& elements);
std::string format_flat_dom_for_prompt(const Json& elements, const Json& disabled_elements);

}  // namespace agent::accessibility
