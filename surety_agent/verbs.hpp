#pragma once
// The verbs of the agent as profiles: the only thing the conversation loop
// knows about a verb. A profile says which inputs may seed the conversation,
// which tools the model may call, the terminal tool and its validator, the
// optional chat tool and its validator, the run caps and the tools that run
// inside the process. Each verb has a one-shot profile and a continuous
// (persistent-chat) one.
//
// Also here: the validators of the extract verb's terminal tool
// "finalize_proposal" and of the chat tool "chat_turn" of both verbs.

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "surety_agent/design_tools.hpp"
#include "surety_agent/types.hpp"

namespace surety_agent {

using Json = nlohmann::ordered_json;

struct Caps {
  int max_turns;              // model turns per run
  int max_graph_reads;        // graph and read-back tool calls per run
  int max_validator_repairs;  // rejected terminal or chat calls handed back for repair
  int max_outcome_repairs;    // turns without a usable tool call answered with a repair message
  friend bool operator==(const Caps&, const Caps&) = default;
};

// A validator's verdict: (payload, errors). Accepted when errors is empty; the
// payload (a JSON object) is then the result the run emits. Rejected calls
// carry a null payload and the texts that go back to the model. A validator
// never throws for anything the model sent.
using HookResult = std::pair<Json, std::vector<std::string>>;
// Called with the tool call's argument object (an empty object when the call's
// arguments are not an object) and the run configuration.
using ValidatorHook = HookResult (*)(const Json& arguments, const RunConfig& config);

struct VerbProfile {
  std::string verb;
  std::vector<std::string> allowed_input_item_kinds;
  std::vector<std::string> tool_allowlist;  // the only tool names the model may call
  std::string terminal_tool;
  ValidatorHook validator_hook = nullptr;
  std::vector<std::string> side_effecting_tools;  // declared, always empty
  Caps caps;
  std::string output_type;  // event type of the accepted terminal result
  std::optional<std::string> chat_tool;
  ValidatorHook chat_validator = nullptr;  // null with a chat tool: every chat call is refused
  bool continuous = false;
  std::map<std::string, LocalTool> local_tools;
};

extern const VerbProfile EXTRACT_PROFILE;
extern const VerbProfile CHAT_PROFILE;
extern const VerbProfile DESIGN_PROFILE;
extern const VerbProfile DESIGN_CHAT_PROFILE;

// One-shot profiles by verb, and the continuous ones.
extern const std::map<std::string, const VerbProfile*> PROFILES;
extern const std::map<std::string, const VerbProfile*> CHAT_PROFILES;

// The tools only the design profiles offer, in the order they are listed.
extern const std::vector<std::string> DESIGN_TOOLS;

// The verb's profile (its continuous one when chat is asked for and the verb
// has one); null for a verb without a profile. The verb is matched exactly.
const VerbProfile* select_profile(const RunConfig& config);
const VerbProfile* select_profile(std::string_view verb, bool chat);

// Validator of "finalize_proposal": parses the use cases into a proposal,
// rewrites quotes that differ from their source lines only in white space,
// runs the proposal self-checks and the summary rule. Accepted: the proposal's
// JSON form without null members, plus "narrative" when one was given.
HookResult _extract_validator(const Json& arguments, const RunConfig& config);

// Validator of "chat_turn": structural checks of the operation list and the
// reply text. Accepted: {"ops": the operations as received, "text": the text}.
HookResult _chat_validator(const Json& arguments, const RunConfig& config);

// True for a raw use-case element that looks like a draft: an empty cite, a
// title "" or "unused", a temp_ref "" or "n0". Never for a non-object.
bool _placeholderish(const Json& u);

// Replaces the cite's quote by the exact text of its anchored lines when the
// two agree apart from white space; leaves it alone otherwise.
void _canonicalize_quote(Cite& ev, std::string_view numbered_text);

// A "not verbatim" error extended with the anchored lines as they really read.
std::string _enrich_quote_error(std::string_view error, std::string_view numbered_text);

}  // namespace surety_agent
