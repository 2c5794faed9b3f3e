#pragma once
// The reasoning context message of the controller's "reasoning" step, built
// from the state, the graph configuration and the sections the reasoning node
// has already formatted; the neutralising of inline API calls in a free-text
// objective; and the call chain that joins one step's controller calls with
// the controller's own records.

#include "agent/graph/graph_config.hpp"
#include "agent/graph/state.hpp"
#include "agent/tool_dispatcher_protocol.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zirizevaz::nodes {
class ReasoningContext;
}

namespace agent::graph::nodes {

// The sections and extra fields a step call passes. A section that is unset
// or empty leaves its message field empty.
struct StepContextOverrides {
  std::optional<std::string> objective;
  std::optional<std::string> history_str, progress_str, feedback_str, focus_element_str, observer_str, dom_diffs_str,
      cm_context_str, scroll_position_str, dom_list_str, memory_str, variables_str, tab_info_str, transaction_str,
      parent_context_str, session_context_str, reported_bugs_str, active_skill_name, active_skill_content,
      active_skill_block, external_tools_str, skill_domain_guidance, task_skill_results, query_refinement_results,
      variable_feedback;
  std::vector<std::string> reported_bugs;
  std::vector<ExternalToolSchema> query_tools;
  std::optional<std::int64_t> select_element_index;  // assigned whenever set, 0 included
  // A dropdown's options from the flat DOM: texts, or maps with "value" and
  // "text"; each becomes one entry with its position.
  std::optional<JsonBox> select_options;
};

// Fills `out` (expected empty) from the state, the configuration and the
// overrides. A secret variable's value never enters the message.
void build_step_context(const AgentState& state, const GraphConfig& gc, const StepContextOverrides& overrides,
                        zirizevaz::nodes::ReasoningContext& out);

// Replaces every inline API call ("@ruvo_api[name]" and everything after it up
// to the next such tag or the end) by "[API call: name]", or by "[API call]"
// when the tag is unclosed or its name blank: an unclosed tag's name runs to
// the end of its line and may hold credentials, so it is never echoed.
std::string strip_api_spans(std::string_view objective);

// Appends {"call_index", "sub_node", "request_id"} for one controller answer.
void append_ap_call(nlohmann::ordered_json& chain, const nlohmann::ordered_json& response, std::string_view sub_node);

}  // namespace agent::graph::nodes
