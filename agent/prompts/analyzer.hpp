#pragma once
// The compact listing of the whole flat DOM (every visible accessibility
// node, not only the interactive ones) that the page analyzer sends with its
// DOM analysis request.

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace agent::prompts {

using Json = nlohmann::ordered_json;

// One line per element, e.g. [4] textbox "Email" value="guest" required;
// "(empty DOM)" for an empty or null list. Nothing is cut. Raises
// std::invalid_argument for an element that is no map.
std::string format_full_dom_for_prompt(const Json& full_dom_list);

}  // namespace agent::prompts
