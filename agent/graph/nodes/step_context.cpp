/*
 * Fills the protobuf context for the "reasoning" step and holds two helpers for the text and
 * records around such calls. The context takes plain fields from the state and the graph
 * configuration first, then the sections the caller has formatted, then the repeated entries for
 * variables, skills, bugs, tools and dropdown options. Repeated entries are appended, so filling
 * the same message twice would duplicate them. The helpers work on their arguments alone.
 */
#include "agent/graph/nodes/step_context.hpp"

#include "agent/py_value.hpp"
#include "base/pytext.hpp"
#include "nodes/reasoning.pb.h"

#include <nlohmann/json.hpp>

namespace agent::graph::nodes {

namespace {

// A JSON value as Python's str() shows it.
std::string text_of(const Json& v) {
  // Strings are passed on as they are, since a JSON dump would wrap them in quotes.
  if (v.is_string()) return v.get<std::string>();
  return base::pytext::str(v);
}

void set_if(const std::optional<std::string>& v, std::string* field) {
  // An empty section is treated like an unset one: the message field is not touched, so it keeps
  // whatever it held before.
  if (v && !v->empty()) *field = *v;
}

}  // namespace

void build_step_context(const AgentState& state, const GraphConfig& gc, const StepContextOverrides& o,
                        zirizevaz::nodes::ReasoningContext& m) {
  // An override that is set but empty does not blank the objective; the state's own text is used
  // instead.
  if (o.objective && !o.objective->empty()) {
    m.set_objective(*o.objective);
  } else {
    m.set_objective(state.objective.value_or(""));
  }
  m.set_url(state.current_url.value_or(""));
  m.set_screenshot_b64(state.screenshot_b64.value_or(""));
  m.set_step_number(static_cast<std::int32_t>(state.step.value_or(0)));
  m.set_max_steps(static_cast<std::int32_t>(state.max_steps.value_or(kMaxStepsWhenAbsent)));
  m.set_global_context(gc.global_context.value_or(""));
  m.set_local_context(gc.local_context.value_or(""));
  m.set_task_domain(state.task_domain.value_or(""));
  m.set_task_skill_overview(state.task_skill_overview.value_or(""));
  m.set_ws_available(gc.devtools_websocket != nullptr);
  m.set_sse_available(gc.devtools_sse != nullptr);
  m.set_bug_detection(gc.bug_detection == "stop" || gc.bug_detection == "continue");

  set_if(o.history_str, m.mutable_history_str());
  set_if(o.progress_str, m.mutable_progress_str());
  set_if(o.feedback_str, m.mutable_feedback_str());
  set_if(o.focus_element_str, m.mutable_focus_element_str());
  set_if(o.observer_str, m.mutable_observer_str());
  set_if(o.dom_diffs_str, m.mutable_dom_diffs_str());
  set_if(o.cm_context_str, m.mutable_cm_context_str());
  set_if(o.scroll_position_str, m.mutable_scroll_position_str());
  set_if(o.dom_list_str, m.mutable_dom_list_str());
  set_if(o.memory_str, m.mutable_memory_str());
  set_if(o.variables_str, m.mutable_variables_str());
  set_if(o.tab_info_str, m.mutable_tab_info_str());
  set_if(o.transaction_str, m.mutable_transaction_str());
  set_if(o.parent_context_str, m.mutable_parent_context_str());
  set_if(o.session_context_str, m.mutable_session_context_str());
  set_if(o.reported_bugs_str, m.mutable_reported_bugs_str());
  set_if(o.active_skill_name, m.mutable_active_skill_name());
  set_if(o.active_skill_content, m.mutable_active_skill_content());
  set_if(o.active_skill_block, m.mutable_active_skill_block());
  set_if(o.external_tools_str, m.mutable_external_tools_str());
  set_if(o.skill_domain_guidance, m.mutable_skill_domain_guidance());
  set_if(o.task_skill_results, m.mutable_task_skill_results());
  set_if(o.query_refinement_results, m.mutable_query_refinement_results());
  set_if(o.variable_feedback, m.mutable_variable_feedback());

  if (const JsonBox* vars = state.variables.get(); vars && (*vars)->is_object()) {
    for (const auto& [name, entry] : (*vars)->items()) {
      auto* info = m.add_variables();
      info->set_name(name);
      // The flag is judged by truthiness rather than compared with true, so it need not be a JSON
      // boolean. An entry that is not an object has no flag and counts as not secret.
      const bool secret = entry.is_object() && entry.contains("secret") && py_truthy(entry["secret"]);
      info->set_is_secret(secret);
      // For a secret only the name, the flag and the description are sent. A null value is left
      // out too, so it does not arrive as a text for null.
      if (!secret && entry.is_object() && entry.contains("value") && !entry["value"].is_null()) {
        info->set_value(text_of(entry["value"]));
      }
      if (entry.is_object() && entry.contains("syntax")) {
        info->set_description(text_of(entry["syntax"]));
      } else {
        info->set_description(name);
      }
    }
  }
  if (const JsonBox* index = state.task_skill_index.get(); index && (*index)->is_array()) {
    for (const auto& e : **index) {
      auto* skill = m.add_task_skill_index();
      // A missing key, or an entry that is not an object, gives an empty text, so the skill still
      // takes its place in the list.
      auto field = [&](const char* key) { return e.is_object() && e.contains(key) ? text_of(e[key]) : std::string(); };
      skill->set_name(field("name"));
      skill->set_description(field("description"));
      skill->set_domain(field("domain"));
    }
  }
  for (const auto& bug : o.reported_bugs) m.add_reported_bugs(bug);
  for (const auto& tool : o.query_tools) {
    auto* q = m.add_query_tools();
    q->set_name(tool.name);
    q->set_description(tool.description);
  }
  if (o.select_options && (*o.select_options)->is_array()) {
    std::int32_t i = 0;
    for (const auto& option : o.select_options->get()) {
      auto* e = m.add_select_options();
      if (option.is_object()) {
        e->set_value(option.contains("value") ? text_of(option["value"]) : "");
        // Reads back the value set just before, so that order matters: {"value": "a"} without
        // "text" is shown as "a".
        e->set_text(option.contains("text") ? text_of(option["text"]) : e->value());
      } else {
        e->set_value(text_of(option));
        e->set_text(text_of(option));
      }
      // The index counts from 0 over all options, including those with no value, so it matches the
      // position in the source array.
      e->set_index(i++);
    }
  }
  // Tests presence, not truth, because 0 is a valid index.
  if (o.select_element_index) m.set_select_element_index(static_cast<std::int32_t>(*o.select_element_index));
}

std::string strip_api_spans(std::string_view s) {
  static constexpr std::string_view kTag = "@ruvo_api[";
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t tag = s.find(kTag, pos);
    if (tag == std::string_view::npos) {
      out.append(s.substr(pos));
      return out;
    }
    out.append(s.substr(pos, tag - pos));
    size_t name_begin = tag + kTag.size();
    // The name stops at the first bracket or line break; stopping at a line break, or at the end
    // of the text, leaves the tag unclosed.
    size_t name_end = s.find_first_of("]\n", name_begin);
    if (name_end == std::string_view::npos) name_end = s.size();
    const bool closed = name_end < s.size() && s[name_end] == ']';
    std::string_view name = base::pytext::strip(s.substr(name_begin, name_end - name_begin));
    // For example, "go @ruvo_api[login] x=1 @ruvo_api[pay" becomes "go [API call: login][API
    // call]": the tail " x=1 " is dropped and the unclosed name is not shown.
    if (closed && !name.empty()) {
      out.append("[API call: ").append(name).append("]");
    } else {
      out.append("[API call]");
    }
    // The span's tail runs to the next tag (kept) or the end of the text.
    size_t next = s.find(kTag, closed ? name_end + 1 : name_end);
    if (next == std::string_view::npos) return out;
    // The next tag lies beyond the current one, so each round moves forward and the loop ends.
    pos = next;
  }
}

void append_ap_call(Json& chain, const Json& response, std::string_view sub_node) {
  // Anything but an array is replaced by an empty one, so a null chain can be passed for the first
  // call.
  if (!chain.is_array()) chain = Json::array();
  Json entry = Json::object();
  // Taken before the entry is appended, so the indexes run 0, 1, 2 in call order.
  entry["call_index"] = chain.size();
  entry["sub_node"] = std::string(sub_node);
  entry["request_id"] =
      response.is_object() && response.contains("_request_id") ? response["_request_id"] : Json();
  chain.push_back(std::move(entry));
}

}  // namespace agent::graph::nodes
