#pragma once
// Named events that a run raises for handlers outside the agent library: a
// winning if/else branch that names an event, or an action to repeat until a
// condition holds ("@ruvo-until:click" and the like). Only plain values cross:
// the context and the answer are JSON maps.

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace base {
class CancelToken;
}

namespace agent {

using Json = nlohmann::ordered_json;

class CustomEventProtocol {
 public:
  virtual ~CustomEventProtocol() = default;

  // Reacts to `event_name` with data about the moment ("current_url", "step",
  // "memory", or an action's parameters and stop condition) and answers a map
  // whose keys belong to the handler and its caller; an empty map is a valid
  // answer. May block for as long as the handler works (a nested agent may run
  // a whole sub-objective); gives up when the token fires.
  virtual Json trigger(const base::CancelToken& token, const std::string& event_name, const Json& context) = 0;
};

}  // namespace agent
