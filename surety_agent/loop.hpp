#pragma once
// The conversation loop: one session from its seeded (or restored)
// conversation to its terminal events and exit status. It is a small state
// graph of four nodes on the loop thread:
//
//   boundary -> call_turn -> outcome_gate -> tools -> boundary ...
//
// `boundary` takes in control input between turns (token refreshes, steering,
// cancel, pause, the turn cap, the parked wait of a chat session);
// `call_turn` posts the conversation and streams the turn's events;
// `outcome_gate` asks for a corrective turn or lets the tool calls through;
// `tools` routes the calls one by one. Nodes report endings only through the
// loop state; the driver alone turns the final state into events.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/graph.hpp"
#include "surety_agent/json_box.hpp"
#include "surety_agent/types.hpp"

namespace surety_agent {

class BoundedEmitter;
class StdinDispatcher;
class Conversation;
class GraphClient;
class TurnClient;
struct AcceptedTurn;
struct ToolCall;
struct VerbProfile;

// The only snapshot schema a paused session is written in and resumed from.
inline constexpr long long AGENT_STATE_SCHEMA = 1;
// Hashed in front of an image's bytes; the outer tool computes the cited
// identifiers with the same prefix.
extern const std::string_view BLOB_DOMAIN;
inline constexpr int _RECURSION_LIMIT = 128;
inline constexpr std::string_view GRAPH_TOOL_PREFIX = "graph_";

// "sha256:" + the lower-case hex SHA-256 of BLOB_DOMAIN followed by `data`.
std::string blob_fingerprint(std::string_view data);

// The step budget of one session: max(128, 4 * max_turns + 3 * max_outcome_repairs + 8).
int _recursion_limit(const VerbProfile& profile);

using base::graph::Slot;

struct LoopState {
  Slot<long long> turns;
  Slot<long long> graph_reads;
  Slot<long long> validator_repairs;
  Slot<long long> outcome_repairs;
  Slot<bool> narrative_nudged;
  Slot<std::shared_ptr<const AcceptedTurn>> accepted;
  Slot<JsonBox> finished;  // the terminal payload of a one-shot run
  Slot<std::string> error;
  Slot<JsonBox> error_extra;
  Slot<bool> cancelled;
  Slot<bool> parked;
  Slot<bool> completed;
  Slot<bool> paused;
  Slot<std::vector<JsonBox>> pending_questions;
};

// What the router decided for one turn; the counters are this turn's deltas.
struct RouteOutcome {
  std::optional<JsonBox> finished;
  std::optional<std::string> emit_as;
  std::optional<std::string> error;
  JsonBox error_extra = JsonBox::object();
  bool cancelled = false;
  bool paused = false;
  std::optional<std::vector<JsonBox>> pending_questions;
  long long graph_reads = 0;
  long long validator_repairs = 0;
  bool narrative_nudged = false;
};

// The named arguments of one routing.
struct RouteArgs {
  Conversation& convo;
  const VerbProfile& profile;
  const RunConfig& config;
  GraphClient& graph;
  BoundedEmitter& emitter;
  StdinDispatcher& dispatcher;
  long long turn_id = 0;
  long long attempt = 0;
  long long graph_reads_used = 0;
  long long validator_repairs_used = 0;
  std::optional<std::string> turn_summary_text{};
  bool narrative_nudged = false;
};

// Carries out one accepted turn's tool calls in order, answering each with
// exactly one tool result, until a cancellation, a pause or a fatal error.
RouteOutcome route_tool_calls(const std::vector<ToolCall>& calls, const RouteArgs& args);

// The speaking rule of a finalize call in a chat session: the turn's prose,
// the call's narrative (or summary), or a list whose every item carries a
// rationale-like text.
bool _finalize_speaks(const Json& args, const std::optional<std::string>& turn_summary_text);

// The one-line log summary of a value: JSON with non-ASCII escaped, cut to
// `limit` characters.
std::string _cap_args(const Json& value, size_t limit = 2048);

// Runs the whole session on the calling thread and returns the exit status:
// 0 finished, completed or cancelled; 1 after an error event; 3 paused.
// Failures it does not own (a refused seed item, errors outside the
// conversation's and the step budget's) propagate to the caller.
int run_conversation(const RunConfig& config, const VerbProfile& profile, TurnClient& turn_client,
                     GraphClient& graph, BoundedEmitter& emitter, StdinDispatcher& dispatcher);

}  // namespace surety_agent
