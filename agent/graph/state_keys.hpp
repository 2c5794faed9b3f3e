#pragma once
// Who owns each key of the agent state: what it means, which parts of the
// system write it (always through a returned update) and which read it. A
// part built later writes only the keys listed for it and reads the others as
// their writers leave them.

#include <span>
#include <string_view>

namespace agent::graph {

struct StateKeyOwnership {
  std::string_view key;
  std::string_view group;
  std::string_view meaning;
  // "at creation" names the value the host passes to `create_initial_state`.
  std::string_view written_by;
  // "no part reads it back": the value still travels in updates and the final state.
  std::string_view read_by;
};

// One row per key, grouped by role; within a group in declaration order.
std::span<const StateKeyOwnership> state_key_ownership();

// The parts named in the ownership rows and the graph nodes they are
// registered as.
struct StateKeyOwner {
  std::string_view part;
  std::string_view registered_as;
};
std::span<const StateKeyOwner> state_key_owners();

}  // namespace agent::graph
