#pragma once
// Deterministic mechanics that the model has run for it while it designs
// tests: boundary-value expansion, greedy covering arrays, collapse of
// duplicate candidates and the budget cut of a ranked list. They never judge
// or score; the same arguments always give the same result, in the same order.
//
// Each tool takes the tool call's argument object (its keys are the tool's
// named arguments, all required). A call whose arguments do not fit throws
// validation::ArgumentError (reported as bad arguments); any other bad input
// throws DesignToolError (reported as a failure of the tool).

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

namespace surety_agent {

using Json = nlohmann::ordered_json;

class DesignToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A tool that runs inside the process: argument object in, result map out.
using LocalTool = std::function<Json(const Json& arguments)>;

// {bounds} -> {values, special, notes}
Json expand_bva(const Json& arguments);
// {classes, strength} -> {combos, effective_t, note}
Json covering_array(const Json& arguments);
// {items} -> {survivors, collapsed}
Json dedupe_candidates(const Json& arguments);
// {ranked, ceiling} -> {kept, evicted}
Json budget_cut(const Json& arguments);

// The four tools by the names the model calls them.
const std::map<std::string, LocalTool>& design_local_tools();

}  // namespace surety_agent
