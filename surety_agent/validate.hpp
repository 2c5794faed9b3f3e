#pragma once
// Local self-checks of an extract proposal, run before it leaves the process
// so that most repairs happen between the agent and the model: every cite
// resolves and quotes its lines verbatim, no proposal-local reference is used
// twice, and no criterion is without text. The texts are read by the model
// and, for quote errors, recognised by the extract validator, so their
// wording is fixed.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "surety_agent/types.hpp"

namespace surety_agent {

// Findings in use-case order; within a use case its duplicate-reference text,
// its cite error, then per criterion its empty-text error and its cite error.
// Empty when the proposal passes.
std::vector<std::string> validate_proposal(const ProposalSet& p, std::string_view numbered_text,
                                           const std::set<std::string>& image_source_ids = {});

}  // namespace surety_agent
