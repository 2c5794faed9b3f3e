/*
 * Turns checkpoint and assertion records into JSON objects and derives the extraction hint of a
 * sub-assertion. The conversion is nested: a summary converts its results, each result its
 * sub-results, and a checkpoint its sub-assertions and branches. Absent optionals become null
 * instead of being left out, so a form has the same keys whatever the record holds. Nothing here
 * changes a record.
 */
#include "agent/graph/records.hpp"

#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

namespace agent::graph {

namespace {

// Tests whether a value is present, not whether it is true: an optional holding false or 0 is
// written as false or 0, and only an empty one becomes null.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Overload resolution prefers this non-template form for a boxed value, so the JSON inside the box
// is written and not the box itself.
Json or_null(const std::optional<JsonBox>& value) { return value ? value->get() : Json(nullptr); }

// A checkpoint writes its sub-assertions and branch sub-checks in this short form.
Json sub_assertion_form(const CheckpointSubAssertion& sub) {
  Json form = Json::object();
  form["description"] = sub.description;
  form["store_key"] = or_null(sub.store_key);
  form["expected_value"] = or_null(sub.expected_value);
  return form;
}

Json sub_assertion_forms(const std::vector<CheckpointSubAssertion>& subs) {
  Json list = Json::array();
  for (const CheckpointSubAssertion& sub : subs) list.push_back(sub_assertion_form(sub));
  return list;
}

}  // namespace

std::string_view CheckpointSubAssertion::extraction_hint() const {
  // A missing operator becomes the empty view, which matches no table entry and so falls through
  // to the expected value.
  const std::string_view op = operator_ ? std::string_view(*operator_) : std::string_view();
  for (const auto& [name, hint] : OPERATOR_HINTS) {
    if (name == op) return hint;
  }
  // Reached only when the operator is not in the table: "equals" with "5" gives "number", while
  // "contains" with "5" has already returned its text hint.
  if (expected_value && base::pytext::parse_float(*expected_value)) return "number";
  return "exact text value";
}

Json Checkpoint::to_dict() const {
  Json form = Json::object();
  form["id"] = id;
  form["description"] = description;
  form["status"] = std::string(to_string(status));
  form["step_verified"] = or_null(step_verified);
  form["verification_condition"] = or_null(verification_condition);
  form["source"] = source;
  form["assertion_result_id"] = or_null(assertion_result_id);
  form["eval_type"] = or_null(eval_type);
  form["sub_assertions"] = sub_assertion_forms(sub_assertions);
  form["composite_operator"] = composite_operator;
  // No branches at all gives null, whereas a present but empty chain gives an empty list, so the
  // two stay distinguishable.
  if (branches) {
    Json list = Json::array();
    for (const ConditionalBranch& branch : branches->branches) {
      Json b = Json::object();
      b["custom_event"] = branch.custom_event;
      b["condition"] = or_null(branch.condition);
      b["sub_checks"] = sub_assertion_forms(branch.sub_checks);
      b["composite_operator"] = branch.composite_operator;
      list.push_back(std::move(b));
    }
    form["branches"] = std::move(list);
  } else {
    form["branches"] = nullptr;
  }
  form["verify_after_step"] = or_null(verify_after_step);
  return form;
}

Json SubCheckResult::to_dict() const {
  Json form = Json::object();
  form["description"] = description;
  form["passed"] = passed;
  form["operator"] = operator_;
  form["transforms"] = transforms;
  form["expected"] = or_null(expected);
  form["extracted_value"] = or_null(extracted_value);
  form["store_key"] = or_null(store_key);
  form["variable_refs"] = or_null(variable_refs);
  return form;
}

Json AssertionResult::to_dict() const {
  Json form = Json::object();
  form["assertion_id"] = assertion_id;
  form["status"] = std::string(to_string(status));
  form["description"] = description;
  Json subs = Json::array();
  for (const SubCheckResult& sub : sub_results) subs.push_back(sub.to_dict());
  form["sub_results"] = std::move(subs);
  form["composite_operator"] = composite_operator;
  // Three outcomes are possible here: true, false, and null when no verdict was recorded.
  form["passed"] = or_null(passed);
  form["step"] = or_null(step);
  form["is_final"] = is_final;
  form["verification"] = or_null(verification);
  form["error_message"] = or_null(error_message);
  form["duration_ms"] = duration_ms;
  return form;
}

Json AssertionSummary::to_dict() const {
  Json form = Json::object();
  form["total"] = total;
  form["passed"] = passed;
  form["failed"] = failed;
  form["skipped"] = skipped;
  form["errors"] = errors;
  form["all_required_passed"] = all_required_passed;
  Json list = Json::array();
  for (const AssertionResult& result : results) list.push_back(result.to_dict());
  form["results"] = std::move(list);
  return form;
}

}  // namespace agent::graph
