#pragma once
// The step label: the one-line, present-continuous description that an action
// carries into the step log and the recorded action ("Typing hello",
// "Clicking Submit button"). The template label is built locally from the
// decision, without a model, so that a label never shows the raw grounding
// descriptor of the decision.

#include "agent/graph/records.hpp"

#include <string>
#include <string_view>

namespace agent::graph::nodes {

// The deterministic label of a decision.
std::string template_label(const ReasoningDecision& decision);
std::string template_label(const APDecision& decision);

// An instruction without its leading grounding tag ("PRIMARY: ") and its
// trailing role clause ("; role=textbox"), trimmed.
std::string clean_instruction(std::string_view instruction);

}  // namespace agent::graph::nodes
