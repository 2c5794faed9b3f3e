#pragma once
// Values that every generator shares.

#include <string_view>

namespace code_gen_framework::python {

// The profile that a node without a profile id of its own acts on, and the
// profile id the runner gives the nodes it builds.
inline constexpr std::string_view DEFAULT_PROFILE_ID = "default";
// The frame tracker's value while no frame is selected: element look-ups and
// frame switches then start from the top-level page.
inline constexpr int PAGE_CONTEXT = -1;

}  // namespace code_gen_framework::python
