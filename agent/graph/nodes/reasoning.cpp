/*
 * Runs one reasoning step: it turns the agent state into prompt sections, asks the controller for
 * tool calls, and converts the answer into a state update. The sections live in one set of
 * overrides, from which the first context and those of the follow-up calls are built. Follow-ups
 * for select options, a task skill, a query tool or invented variables each replace the working
 * tool calls, so their order matters and the decision is read from what remains. Credits and the
 * call chain add up over all calls. Exceptions inside the main block become an ERROR update
 * instead of reaching the caller.
 */
#include "agent/graph/nodes/reasoning.hpp"

#include "agent/graph/nodes/action_history.hpp"
#include "agent/graph/nodes/checkpoint_context.hpp"
#include "agent/graph/nodes/objective.hpp"
#include "agent/graph/nodes/observer_context.hpp"
#include "agent/graph/nodes/progress.hpp"
#include "agent/graph/nodes/step_context.hpp"
#include "agent/graph/nodes/transactions.hpp"
#include "agent/graph/nodes/visualizer.hpp"
#include "agent/accessibility.hpp"
#include "agent/logger_protocol.hpp"
#include "agent/models/reasoning.hpp"
#include "agent/prompts/formatter.hpp"
#include "agent/prompts/skills.hpp"
#include "agent/prompts/tools/reasoning_tool.hpp"
#include "agent/prompts/tools/task_skill_tool.hpp"
#include "agent/store_protocol.hpp"
#include "agent/variables.hpp"
#include "agent/logging_utils.hpp"
#include "agent/py_value.hpp"
#include "agent/step_client.hpp"
#include "agent/step_logger.hpp"
#include "agent/tool_dispatcher_protocol.hpp"
#include "base/pytext.hpp"
#include "nodes/reasoning.pb.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <set>

namespace agent::graph::nodes {

namespace {

// The first n code points of s.
std::string head(const std::string& s, size_t n) {
  // Counts lead bytes only, so the cut lands between UTF-8 characters. With n = 2 and "añb", the
  // loop stops at byte 3 and returns "añ", which is three bytes long.
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

// The slot's value, or an empty one, without copying a long history.
template <class T>
const T& or_empty(const Slot<T>& slot) {
  // Static, because a reference is returned and must outlive the call. When the slot has a value,
  // the reference points into the slot itself, so the state must outlive its use.
  static const T empty{};
  return slot.has_value() ? slot.value() : empty;
}

// Length in code points, the same unit head cuts by. Comparing byte lengths instead would make
// accented text look longer than it is.
size_t code_points(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Reads an argument leniently: a non-object, a missing key and a null all give the fallback, and a
// value that is no string is converted to text. An empty string is returned as it stands, without
// the fallback, so callers for whom empty means absent test for that themselves.
std::string str_arg(const Json& args, const char* key, std::string fallback = "") {
  if (!args.is_object() || !args.contains(key) || args[key].is_null()) return fallback;
  const Json& v = args[key];
  return v.is_string() ? v.get<std::string>() : base::pytext::str(v);
}

// Finds the enum member whose text equals the input exactly. Unknown text gives none, leaving the
// caller to choose between a default, as for the status, and no value, as for the action type.
template <class E>
std::optional<E> member_of(const std::string& text) {
  for (const auto& [m, value] : StateEnum<E>::entries) {
    if (value == text) return m;
  }
  return std::nullopt;
}

// Either element is set and reason is empty, or element is none and reason says why the target was
// dropped.
struct TargetCheck {
  std::optional<JsonBox> element;
  std::string reason;
};

// The decided target, with its locator taken from the captured element of
// the same index; a target the page does not have is dropped.
TargetCheck validate_target(Json target, const Slot<JsonBox>& flat_dom) {
  // Taken by pointer so the captured list is not copied. An absent, non-array or empty list
  // rejects the target before its index is looked at.
  const Json* list = flat_dom.has_value() ? &flat_dom.value().get() : nullptr;
  if (list == nullptr || !list->is_array() || list->empty()) return {std::nullopt, "DOM list not available"};
  const Json index = target.contains("index") ? target["index"] : Json();
  if (index.is_null()) return {std::nullopt, "Target element missing index"};
  for (const auto& e : *list) {
    // JSON equality compares numbers by value but not across kinds: index 5 matches 5.0 but not
    // the string "5".
    if (e.is_object() && e.contains("index") && e["index"] == index) {
      // Overwrites whatever locator the decision carried, with null if the captured element has
      // none. The action therefore works from the page's own data and not from text the model
      // wrote.
      target["locator"] = e.contains("locator") ? e["locator"] : Json();
      return {JsonBox(std::move(target)), ""};
    }
  }
  return {std::nullopt, "Element not found (index=" + base::pytext::str(index) + ")"};
}

// Wraps a host tool in the nested function-tool form. External and query tools both pass through
// here, so the controller receives them in one shape.
Json tool_entry(const ExternalToolSchema& t) {
  return Json{{"type", "function"},
              {"function", {{"name", t.name}, {"description", t.description}, {"parameters", t.parameters.get()}}}};
}

}  // namespace

// Describes the external tools as prompt text, one heading per tool, with its usage and parameters
// when present. With no tools it returns an empty string, leaving out the introduction too.
std::string format_external_tools(const std::vector<ExternalToolSchema>& tools) {
  if (tools.empty()) return "";
  std::string out = "Host-provided tools for actions beyond browser automation. Call these instead of decide_action "
                    "when needed.\n";
  for (const auto& t : tools) {
    out += "\n### " + t.name + "\n" + t.description;
    if (t.instruction && !t.instruction->empty()) out += "\n\nUsage:\n" + *t.instruction;
    const Json& p = t.parameters.get();
    if (p.is_object() && !p.empty() && p.contains("properties") && p["properties"].is_object() &&
        !p["properties"].empty()) {
      // Collected first so that each property can be marked by a lookup. Entries of "required"
      // that are no strings are ignored, and a tool without the list simply shows no parameter as
      // required.
      std::set<std::string> required;
      if (p.contains("required") && p["required"].is_array()) {
        for (const auto& r : p["required"]) {
          if (r.is_string()) required.insert(r.get<std::string>());
        }
      }
      out += "\n\nParameters:";
      for (const auto& [name, schema] : p["properties"].items()) {
        // A parameter "url" that is required and described as "Page to open" becomes "  - url
        // (required): Page to open". Without a description, the text ends after the colon.
        out += "\n  - " + name + (required.count(name) ? " (required)" : "") + ": " + str_arg(schema, "description");
      }
    }
  }
  return out;
}

// Lists the open tabs, one per line, as index, title and address. A single tab gives an empty
// string, since there is nothing to choose between.
std::string format_tab_list(const Json& tabs) {
  if (!tabs.is_array() || tabs.size() <= 1) return "";
  std::string out = std::to_string(tabs.size()) + " tabs open:\n";
  for (size_t i = 0; i < tabs.size(); ++i) {
    const Json& t = tabs[i];
    if (i) out += "\n";
    // Only the boolean true marks a tab as active; a number or string in its place does not.
    const bool active = t.is_object() && t.contains("active") && t["active"] == true;
    out += "[" + str_arg(t, "index", "None") + "] " + str_arg(t, "title") + " \u2014 " + str_arg(t, "url") +
           (active ? " (active)" : "");
  }
  return out;
}

// Produces the update for one step and leaves the given state unchanged. The outcomes are a
// decision, a direct external tool call, a forced stuck, an update with credits alone when the
// controller decided nothing, and an error. The logger, timer, step logger and both dispatchers
// are optional and tested before use.
ReasoningResult reasoning_node(const AgentState& state, const RunnableConfig& config, const base::CancelToken& token) {
  const GraphConfig gc = get_graph_config(config);
  LoggerProtocol* log = gc.logger.get();
  TimeLogger* timer = gc.timer.get();
  const std::int64_t step = state.step.value_or(0);
  const std::string phase = "step_" + std::to_string(step) + "_";
  // Read once, before the try block: an exception here goes to the caller and does not become an
  // ERROR update. Values stored later in this step are not in this copy.
  const Json memory = gc.store->get_all(token);
  if (log) log->info("Starting-Node: AP (Action Predictor) Step: " + std::to_string(step));
  if (log) log->info("AP: Analyzing screenshot and deciding next action");

  try {
    // Both grow with each controller call of the step. They are declared outside the lambdas that
    // use them, which capture them by reference.
    double credits = 0.0;
    Json chain = Json::array();

    std::vector<ExternalToolSchema> external_tools, query_tools;
    if (gc.tool_dispatcher) {
      try {
        // A dispatcher that cannot list its tools costs the step those tools, not the decision:
        // the failure is logged and the list emptied. The query tools below are treated the same
        // way.
        external_tools = gc.tool_dispatcher->list_tools(token);
      } catch (const std::exception& e) {
        if (log) log->warning(std::string("AP: Failed to list external tools: ") + e.what());
        external_tools.clear();
      }
    }
    if (gc.query_dispatcher) {
      try {
        query_tools = gc.query_dispatcher->list_tools(token);
      } catch (const std::exception& e) {
        if (log) log->warning(std::string("AP: Failed to list query tools: ") + e.what());
        query_tools.clear();
      }
    }

    // The objective: the planner's text without the entries of passed
    // checkpoints; an objective of conditional checkpoints only, described
    // from them; or the free text, whose inline API calls no step of this
    // path can carry out.
    const std::vector<Checkpoint>& plan_checkpoints = or_empty(state.checkpoints);
    std::string objective;
    if (const std::string* structured = state.structured_objective.get(); structured && !structured->empty()) {
      objective = plan_checkpoints.empty() ? *structured : strip_passed_schedule_entries(*structured, plan_checkpoints);
    } else if (!plan_checkpoints.empty()) {
      objective = build_checkpoint_driven_objective(plan_checkpoints);
    } else {
      objective = strip_api_spans(state.objective.value_or(""));
    }

    // The shared base of every context in this step. Follow-ups copy it and add their own section,
    // so whatever is set here is seen by the later calls as well, unless they reset it.
    StepContextOverrides o;
    o.objective = objective;
    const std::vector<Checkpoint>& checkpoints = plan_checkpoints;
    o.history_str = format_rich_history(or_empty(state.history), or_empty(state.assertion_results));
    o.progress_str = format_progress_summary(step, state.max_steps.value_or(kMaxStepsWhenAbsent),
                                             state.current_url.value_or(""), or_empty(state.history), checkpoints);
    {
      ActionFeedbackInputs f;
      f.last_assertion_failed = state.last_assertion_failed.value_or(false);
      f.assertion_results = or_empty(state.assertion_results);
      if (state.vision_error.has_value()) f.vision_error = state.vision_error.value();
      // Points into the state without copying. That is enough because the feedback text is built
      // before this block ends.
      if (const JsonBox* focus = state.focus_info.get()) f.focus_info = &focus->get();
      f.retry_count = state.retry_count.value_or(0);
      f.last_action_instruction = state.last_action_instruction.value_or("");
      f.step = step;
      f.checkpoints = checkpoints;
      if (state.dag_cycle_feedback.has_value()) f.dag_cycle_feedback = state.dag_cycle_feedback.value();
      if (state.deferred_action.has_value()) f.deferred_action = state.deferred_action.value();
      o.feedback_str = format_action_feedback(f);
    }
    {
      std::optional<PageObserverResult> observer;
      if (const PageObserverResult* r = state.observer_result.get()) observer = *r;
      o.observer_str = format_observer_context(observer, step);
      std::optional<DOMDiffSnapshot> diffs;
      if (const DOMDiffSnapshot* dd = state.dom_diffs.get()) diffs = *dd;
      o.dom_diffs_str = format_dom_diffs(diffs);
    }
    {
      std::optional<CMStatus> cm;
      if (const CMStatus* c = state.cm_status.get()) cm = *c;
      std::optional<std::set<std::int64_t>> completed;
      if (const auto* done = state.completed_task_steps.get()) completed = *done;
      o.cm_context_str = format_cm_context(cm, state.is_atomic.value_or(false), checkpoints, completed);
    }
    // With one tab open this stores an empty string, not none.
    if (const JsonBox* tabs = state.tab_info.get()) o.tab_info_str = format_tab_list(tabs->get());
    const std::vector<std::string>& bugs = or_empty(state.reported_bugs);
    if (!bugs.empty()) {
      std::string text = "The following bugs have been reported during this session. Do NOT retry these broken "
                         "interactions \u2014 use alternative approaches.\n";
      for (size_t i = 0; i < bugs.size(); ++i) text += (i ? "\n- " : "- ") + bugs[i];
      o.reported_bugs_str = text;
      // The bugs travel twice: as the prompt text above and as the plain list.
      o.reported_bugs = bugs;
    }
    o.external_tools_str = format_external_tools(external_tools);
    o.query_tools = query_tools;
    if (state.parent_context.has_value()) o.parent_context_str = state.parent_context.value();
    if (state.session_context.has_value()) o.session_context_str = state.session_context.value();

    // Page state through the prompt formatter of the reasoning model's format.
    const std::string format_name = gc.reasoning_model->prompt_format();
    // Any format name other than "xml" and "markdown" falls back to plain text.
    const prompts::PromptFormat format = format_name == "xml"        ? prompts::PromptFormat::XML
                                         : format_name == "markdown" ? prompts::PromptFormat::MARKDOWN
                                                                     : prompts::PromptFormat::PLAIN;
    const prompts::PromptFormatter formatter(format);
    // Absent slots become a null JSON value, so the formatters below can be called without a
    // separate path for missing state.
    const Json flat_dom = state.flat_dom_list.has_value() ? state.flat_dom_list.value().get() : Json();
    const Json disabled = state.disabled_elements.has_value() ? state.disabled_elements.value().get() : Json();
    const Json scroll = state.scroll_context.has_value() ? state.scroll_context.value().get() : Json();
    const Json variables_map = state.variables.has_value() ? state.variables.value().get() : Json();
    std::string flat_dom_text;
    // Records whether the page had elements to show. The step log later reports this flag, not
    // whether the formatted text was empty.
    const bool flat_dom_built = py_truthy(flat_dom);
    if (flat_dom_built) flat_dom_text = accessibility::format_flat_dom_for_prompt(flat_dom, disabled);
    if (const JsonBox* focus = state.focus_info.get(); focus && focus->get().is_object()) {
      o.focus_element_str = str_arg(focus->get(), "description");
    }
    o.scroll_position_str = formatter.format_scroll_position(scroll).value_or("");
    if (!flat_dom_text.empty()) o.dom_list_str = formatter.format_dom_list(flat_dom_text, scroll);
    o.memory_str = formatter.format_memory(memory, variables_map);
    if (py_truthy(variables_map)) o.variables_str = formatter.format_variables(variables_map);

    std::optional<Transaction> current_transaction;
    if (const Transaction* t = state.current_transaction.get()) current_transaction = *t;
    {
      const auto& hist = or_empty(state.history);
      // Stays none on the first action, when the history is empty. Otherwise it is the last
      // entry's type and the first 100 code points of its instruction.
      std::optional<std::string> last_action;
      if (!hist.empty()) {
        const auto& last = hist.back();
        last_action = last.action_type + ": " +
                      head(last.action_instruction, 100);
      }
      o.transaction_str = format_transaction_context(current_transaction, or_empty(state.transaction_history),
                                                     step, last_action);
    }
    // A loaded skill's guidance stays in the context for the step that loaded
    // it and the four after.
    constexpr std::int64_t kSkillTtl = 5;
    std::optional<Json> active_skill;
    if (const JsonBox* a = state.task_skill_active.get(); a && a->get().is_object()) active_skill = a->get();
    if (active_skill) {
      // A record with no load step, or one that is not a number, counts as loaded at step 0, so it
      // ages out once the run reaches step 5.
      const Json loaded = active_skill->contains("step_loaded") ? (*active_skill)["step_loaded"] : Json(0);
      const std::int64_t age = step - (loaded.is_number() ? loaded.get<std::int64_t>() : 0);
      // A skill loaded at step 3 has age 4 at step 7 and is still shown; at step 8 its age is 5
      // and it is left out. The retirement check further down uses the same age and limit, so the
      // two must change together.
      if (age < kSkillTtl) {
        const std::string name = str_arg(*active_skill, "name");
        const std::string content = str_arg(*active_skill, "content");
        o.active_skill_name = name;
        o.active_skill_content = content;
        // The guidance block needs both a name and content, while the two separate fields are set
        // even when empty.
        if (!name.empty() && !content.empty()) {
          o.active_skill_block = "Domain-specific guidance currently active for this page. Follow this guidance when "
                                 "making your action decision.\n\n" + content;
        }
        if (log) {
          log->info("AP: Active skill '" + name + "' injected into context (step " + std::to_string(step) +
                    ", loaded at " + base::pytext::str(loaded) + ")");
        }
      }
    }
    if (log && !flat_dom_text.empty()) {
      log->info("AP: Flat DOM list included (" + std::to_string(flat_dom.is_array() ? flat_dom.size() : 0) +
                " elements)");
    }
    if (log) {
      if (const JsonBox* fe = state.focus_element.get(); fe && py_truthy(fe->get())) {
        log->info("AP: Focus element context included: " + str_arg(fe->get(), "role", "unknown"));
      }
    }
    auto filled = [](const std::optional<std::string>& v) { return v && !v->empty(); };
    if (log && filled(o.observer_str)) log->info("AP: Page observer context included");
    if (log && filled(o.dom_diffs_str)) log->info("AP: DOM diffs context included");
    if (log && filled(o.feedback_str)) log->info("AP: Action feedback context included");
    if (log && filled(o.cm_context_str)) log->info("AP: CM context included");
    if (log && filled(o.transaction_str)) log->info("AP: Transaction context included");
    if (log && !external_tools.empty())
      log->info("AP: External tools included (" + std::to_string(external_tools.size()) + ")");
    if (log && !query_tools.empty())
      log->info("AP: Query tools included (" + std::to_string(query_tools.size()) + ")");
    const Json skill_index = state.task_skill_index.has_value() ? state.task_skill_index.value().get() : Json();
    // Needs both the setting and a non-empty index. When false, a skill request in the answer is
    // not looked at and a loaded skill is not retired.
    const bool task_skills = gc.enable_task_skills.value_or(false) && py_truthy(skill_index);
    // Started before the context and tool list are built, so the reported duration covers that
    // work as well as the first call.
    if (timer) timer->start(phase + "reasoning_api");

    // Names accepted as a direct tool call when the answer holds no decision. The bug-flagging
    // tool joins them only under the two detection modes tested here. Query tools are not added,
    // since they are answered within the step.
    std::set<std::string> external_names;
    for (const auto& t : external_tools) external_names.insert(t.name);
    if (gc.bug_detection == "stop" || gc.bug_detection == "continue") external_names.insert("flag_suspected_bug");
    if (log && task_skills) {
      log->info("AP: Task skill tool registered (" + std::to_string(skill_index.is_array() ? skill_index.size() : 0) +
                " skills)");
    }

    zirizevaz::nodes::ReasoningContext context;
    build_step_context(state, gc, o, context);
    // External and query tools share one list here; their roles are told apart later by name.
    Json tools = Json::array();
    for (const auto& t : external_tools) tools.push_back(tool_entry(t));
    for (const auto& t : query_tools) tools.push_back(tool_entry(t));

    // One controller call of this step: its credits count, it joins the call
    // chain, and its tool calls become the working ones.
    auto call = [&](const zirizevaz::nodes::ReasoningContext& ctx, const std::string& sub_node, bool with_tools = true) {
      // With with_tools false, a null pointer is passed and the controller gets no host tools for
      // that call.
      StepClient::StepOptions options;
      options.external_tools = with_tools ? &tools : nullptr;
      options.sub_node = sub_node;
      const Json answer = gc.step_client->step("reasoning", StepContext(ctx), options, token);
      // Credits are added only when the answer reports a number, so an answer without the figure
      // neither fails nor disturbs the sum.
      if (answer.is_object() && answer.contains("credits_consumed") && answer["credits_consumed"].is_number()) {
        credits += answer["credits_consumed"].get<double>();
      }
      // Appended before parsing, so that the call is already in the chain if parsing throws.
      append_ap_call(chain, answer, sub_node);
      return parse_step_response(answer);
    };
    // The working tool calls. Every follow-up overwrites them, so the code below must not keep
    // pointers into them across such a call.
    Json calls = call(context, "");
    // The primary call's duration is the one the step log reports.
    const double reasoning_ms = timer ? timer->stop(phase + "reasoning_api") * 1000.0 : 0.0;

    // The step's reasoning record: the last call's request id, every call of
    // the step, and the credits of all of them.
    auto log_reasoning = [&](Json raw_response, Json parsed_decision, std::optional<std::string> error) {
      // Without a step logger nothing is recorded. The credits and chain are read when this runs,
      // so it belongs after the last controller call of the step.
      if (!gc.step_logger) return;
      ReasoningLogArgs a;
      a.step = step;
      a.dynamic_context = "(assembled server-side)";
      a.flat_dom_included = flat_dom_built;
      a.raw_response = std::move(raw_response);
      a.parsed_decision = std::move(parsed_decision);
      a.credits_consumed = credits;
      a.duration_ms = reasoning_ms;
      a.error = std::move(error);
      // An empty chain leaves the request id unset, as does a null id; an id that is no string is
      // converted to text.
      if (!chain.empty()) {
        const Json& id = chain.back()["request_id"];
        if (!id.is_null()) a.request_id = id.is_string() ? id.get<std::string>() : base::pytext::str(id);
      }
      a.call_chain = chain;
      gc.step_logger->log_reasoning(a);
    };

    auto follow_up = [&](const std::string& sub_node, auto&& extra, bool with_tools) {
      // Copies the base each time, so a section added for one follow-up is not carried into the
      // next. The focus text is dropped from the copy, while the page, history and objective
      // sections stay as the first call had them.
      StepContextOverrides more = o;
      more.focus_element_str.reset();
      extra(more);
      zirizevaz::nodes::ReasoningContext ctx;
      build_step_context(state, gc, more, ctx);
      // Replaces the previous answer instead of adding to it: a decision made in the earlier call
      // counts no more, and the new answer has to contain one.
      calls = call(ctx, sub_node, with_tools);
    };
    // Stops the timer and rounds seconds to whole milliseconds, so 0.2504 gives 250. Without a
    // timer the result is 0.
    auto stop_ms = [&](const std::string& label) {
      return timer ? std::llround(timer->stop(label) * 1000.0) : 0LL;
    };

    // Dropdown options the decision depends on.
    const std::optional<long long> select_index = prompts::tools::parse_get_select_options_call(calls);
    // Null when no page was captured, in which case the options request is left unanswered and the
    // first answer stands.
    const Json* flat = state.flat_dom_list.has_value() ? &state.flat_dom_list.value().get() : nullptr;
    if (select_index && flat && flat->is_array() && !flat->empty()) {
      Json options = Json::array();
      for (const auto& e : *flat) {
        // The number test comes before the comparison, and the scan ends at the first element with
        // this index, whether or not it has options.
        if (e.is_object() && e.contains("index") && e["index"].is_number() && e["index"] == *select_index) {
          if (e.contains("options") && e["options"].is_array()) options = e["options"];
          break;
        }
      }
      const std::string index_text = std::to_string(*select_index);
      // No second call is made when there is nothing to add; the original tool calls remain the
      // working ones.
      if (options.empty()) {
        if (log) {
          log->warning("AP: get_select_options for element [" + index_text +
                       "] \u2014 no options found, proceeding with original response");
        }
      } else {
        if (log) {
          log->info("AP: get_select_options called for element [" + index_text + "] \u2014 returning " +
                    std::to_string(options.size()) + " options");
        }
        const std::string label = phase + "select_enrichment_api";
        if (timer) timer->start(label);
        // Sent without host tools, so this answer is not offered another lookup or tool and can go
        // straight to the decision.
        follow_up("select", [&](StepContextOverrides& more) {
          more.select_options = JsonBox(options);
          more.select_element_index = *select_index;
        }, false);
        const long long ms = stop_ms(label);
        if (log) log->info("AP: Select enrichment call completed (" + std::to_string(ms) + "ms)");
      }
    }

    // A task skill's guidance, and the retirement of one whose time is up.
    std::optional<Json> skill_update;  // the record to write back, when one was loaded
    // Only set on a step that requests no skill. It keeps the old record out of the update at the
    // end.
    bool skill_expired = false;
    if (task_skills) {
      // Parsed from the current tool calls, which may already come from the select follow-up. A
      // null name is treated like no request.
      const std::optional<Json> requested = prompts::tools::parse_get_task_skill_call(calls);
      if (!requested || requested->is_null()) {
        if (active_skill) {
          const Json loaded = active_skill->contains("step_loaded") ? (*active_skill)["step_loaded"] : Json(0);
          const std::int64_t age = step - (loaded.is_number() ? loaded.get<std::int64_t>() : 0);
          // The age at which the context section above stopped being shown, so a skill is retired
          // on the first step without a request on which its guidance was absent.
          if (age >= kSkillTtl) {
            if (log) {
              log->info("AP: Active skill '" + str_arg(*active_skill, "name") + "' expired (loaded at step " +
                        base::pytext::str(loaded) + ", current step " + std::to_string(step) + ", TTL=5)");
            }
            skill_expired = true;
          }
        }
      } else {
        const std::string name = requested->is_string() ? requested->get<std::string>() : base::pytext::str(*requested);
        std::string text;
        const Json* entry = nullptr;
        // The first entry with this exact name wins; a later duplicate is not reached.
        for (const auto& e : skill_index) {
          if (e.is_object() && e.contains("name") && e["name"] == name) {
            entry = &e;
            break;
          }
        }
        const std::string path = entry ? str_arg(*entry, "file_path") : "";
        std::error_code ec;
        // The overload with an error code returns false for an unreadable or missing path instead
        // of throwing, so such a file leads to the "not found" text and not to a failed step.
        if (entry && !path.empty() && std::filesystem::is_regular_file(path, ec)) {
          const std::string body = prompts::skills::read_body(path);
          text = "\n\nTASK SKILL GUIDANCE (" + name + "):\n" + body + "\n\nUse this guidance to inform your action decision.";
          // Keeps the body itself, so later steps can show the guidance without reading the file
          // again. Loading the same skill anew sets step_loaded to this step and restarts its
          // time.
          skill_update = Json{{"name", name}, {"content", body}, {"step_loaded", step}};
          if (log) {
            log->info("AP: get_task_skill('" + name + "') \u2014 " +
                      std::to_string(code_points(body)) +
                      " chars loaded, active for 5 steps");
          }
        } else {
          // Lists the names on offer, so that the next answer can pick one that exists or decide
          // without a skill.
          std::string names;
          bool first = true;
          for (const auto& e : skill_index) {
            names += (first ? "" : ", ") + str_arg(e, "name");
            first = false;
          }
          text = "\n\nTASK SKILL ERROR: Skill '" + name + "' not found. Available: " + names + "\n";
          if (log) log->warning("AP: get_task_skill('" + name + "') \u2014 not found");
        }
        const std::string label = phase + "task_skill_enrichment_api";
        if (timer) timer->start(label);
        // Made for a loaded skill and for an unknown name alike: the controller gets either the
        // guidance or the error and is asked again, this time with the host tools.
        follow_up("skill_discovery", [&](StepContextOverrides& more) { more.skill_domain_guidance = text; }, true);
        if (timer) timer->stop(label);
        if (log) log->info("AP: Task skill enrichment call completed");
      }
    }

    // A host query tool (such as asking the user) answered within the step.
    bool query_enriched = false;
    std::set<std::string> query_names;
    for (const auto& t : query_tools) query_names.insert(t.name);
    // Skipped when dropdown options were requested, even if none were found, so a step does not
    // combine the two lookups.
    if (!query_names.empty() && !select_index) {
      const Json* query_call = nullptr;
      // Answers the first query call only. Further ones in the same answer are dropped when the
      // follow-up replaces the calls.
      for (const auto& c : calls) {
        if (query_names.count(str_arg(c, "name"))) {
          query_call = &c;
          break;
        }
      }
      if (query_call) {
        // Name and arguments are copied out, because query_call points into the tool calls and the
        // follow-up below overwrites those.
        const std::string name = str_arg(*query_call, "name");
        Json args = query_call->contains("arguments") ? (*query_call)["arguments"] : Json::object();
        // Arguments may arrive as JSON text. This parse lies outside the inner try, so malformed
        // text ends the step in the outer handler instead of being reported to the controller as a
        // query error.
        if (args.is_string()) args = Json::parse(args.get<std::string>());
        if (log) log->info("AP: Query tool '" + name + "' called, dispatching...");
        std::string text;
        // From here on a failure becomes text for the controller, which is then asked to go on by
        // its own judgment. An exception from the store calls inside is caught as well and
        // replaces the response text already built.
        try {
          ToolCallResult result = gc.query_dispatcher->call(token, name, args);
          if (result.success) {
            const Json& value = result.result.get();
            // Strings are passed on as they are and other values as JSON. Null, false, 0 and empty
            // containers leave the text empty, though the query still counts as answered.
            std::string result_text;
            if (value.is_string()) {
              result_text = value.get<std::string>();
            } else if (py_truthy(value)) {
              result_text = base::pytext::dumps(value);
            }
            text = "\n\nQUERY TOOL RESPONSE (" + name + "):\n" + result_text + "\n";
            if (name == "ask_user" && gc.store) {
              // Read, extend and write back, so earlier answers are kept; anything stored there
              // that is no array is replaced by a new list. The memory section of this step was
              // built earlier, so the current controller call learns the answer from the response
              // text instead.
              Json memories = gc.store->get(token, "ask_user_memories");
              if (!memories.is_array()) memories = Json::array();
              memories.push_back(Json{{"query", str_arg(args, "question")}, {"response", result_text}});
              gc.store->set(token, "ask_user_memories", memories);
            }
            if (log) {
              const bool longer = code_points(result_text) > 120;
              log->info("AP: Query '" + name + "' result: " + head(result_text, 120) + (longer ? "..." : ""));
            }
          } else {
            text = "\n\nQUERY TOOL RESPONSE (" + name + "):\n(query failed \u2014 proceed with your best judgment)\n";
            if (log) log->warning("AP: Query tool '" + name + "' failed: " + result.error.value_or("None"));
          }
        } catch (const std::exception& e) {
          text = "\n\nQUERY TOOL RESPONSE (" + name + "):\n(query error \u2014 proceed with your best judgment)\n";
          if (log) log->warning("AP: Query tool '" + name + "' dispatch error: " + e.what());
        }
        const std::string label = phase + "query_enrichment_api";
        if (timer) timer->start(label);
        follow_up("query", [&](StepContextOverrides& more) { more.query_refinement_results = text; }, true);
        const long long ms = stop_ms(label);
        if (log) log->info("AP: Query enrichment call completed (" + std::to_string(ms) + "ms)");
        query_enriched = true;
      }
    }

    // Read only now, after the follow-ups above, because each of them may have replaced the tool
    // calls.
    std::optional<Json> decide = prompts::tools::parse_reasoning_tool_call(calls);

    // A decision may name only variables the run defines; an invented one is
    // sent back for correction twice at most, then the step is stuck.
    const Json variables = state.variables.has_value() ? state.variables.value().get() : Json();
    constexpr int kMaxVarRetries = 2;
    // Checks at most three decisions. The first with invented names raises retry to 1 and gets the
    // ERROR text, the second raises it to 2 and gets the FINAL WARNING, and the third meets the
    // limit and forces stuck. The loop also ends when the names are all known or an answer has no
    // decision.
    for (int retry = 0; decide; ) {
      std::vector<std::string> invented;
      // A missing entry counts as empty, but one present in any other form, null included, throws
      // and ends the step in the outer handler.
      const Json params = decide->contains("action_params") ? (*decide)["action_params"] : Json::object();
      if (!params.is_object()) throw std::invalid_argument("action_params is not a mapping");
      // Only these three texts are searched for variable references. Names are collected across
      // all of them, so a single message can report them together.
      for (const std::string& text : {str_arg(params, "text"), str_arg(params, "url"),
                                     str_arg(*decide, "action_instruction")}) {
        for (auto& name : find_invented_variables(text, variables)) invented.push_back(std::move(name));
      }
      if (invented.empty()) break;
      std::string invented_text;
      // Puts the braces back around each name: user and pin become "{{user}}, {{pin}}".
      for (size_t i = 0; i < invented.size(); ++i) invented_text += (i ? ", {{" : "{{") + invented[i] + "}}";
      if (retry == kMaxVarRetries) {
        if (log) log->error("AP: Invented variables after 2 retries \u2014 forcing stuck");
        // Returned directly, without passing the recovery branch at the end, so this stuck status
        // stands even if no recovery has been tried. The update carries the last screenshot and
        // the credits of all calls made so far.
        ReasoningDecision forced;
        forced.status = AgentStatus::STUCK;
        forced.action_type = ActionType::WAIT;
        forced.rationale = "AP invented variable references that do not exist: " + invented_text;
        log_reasoning(Json{{"error", "invented_variables: " + invented_text}},
                      Json{{"status", "stuck"}, {"action_type", "wait"}, {"rationale", forced.rationale}},
                      "Invented variables: " + invented_text);
        ReasoningResult out;
        out.update.reasoning_decision = forced;
        out.update.status = AgentStatus::STUCK;
        out.update.final_screenshot_b64 = state.screenshot_b64.value_or("");
        out.update.human_description = std::string("Stuck: invented variable references");
        out.update.credits_consumed = credits;
        return out;
      }
      ++retry;
      std::string available;
      if (variables.is_object() && !variables.empty()) {
        bool first = true;
        for (const auto& [name, entry] : variables.items()) {
          // Shows the syntax an entry declares, or its plain name when it declares none.
          available += (first ? "" : ", ") + str_arg(entry, "syntax", name);
          first = false;
        }
      } else {
        available = "none";
      }
      const std::string feedback =
          retry < kMaxVarRetries
              ? "ERROR: You referenced " + invented_text + " but these variables do not exist. Available variables: [" +
                    available +
                    "]. You MUST either use the ask_user tool to get the value, use a variable from the available "
                    "list, or set status=stuck if you cannot proceed. Do NOT invent {{variable}} syntax."
              : "FINAL WARNING: You again referenced invented variables: " + invented_text +
                    ". This is not allowed. Available variables: [" + available +
                    "]. Set status=stuck if you cannot authenticate.";
      if (log) {
        log->warning("AP: Invented variable refs detected: " + invented_text + " (retry " + std::to_string(retry) +
                     "/2)");
      }
      const std::string retry_phase = phase + "var_validation_retry_" + std::to_string(retry);
      if (timer) timer->start(retry_phase);
      follow_up("variable_validation", [&](StepContextOverrides& more) { more.variable_feedback = feedback; }, true);
      if (timer) timer->stop(retry_phase);
      // Parsed from the replaced tool calls. If the controller answered with something other than
      // a decision, the loop ends and the branch below looks for a host tool.
      decide = prompts::tools::parse_reasoning_tool_call(calls);
    }

    ReasoningResult out;
    if (!decide) {
      // A host tool the controller called in place of a decision.
      for (const auto& c : calls) {
        const std::string name = str_arg(c, "name");
        // Tool calls with other names are passed over, and the first match returns, so one step
        // yields at most one direct tool call.
        if (!external_names.count(name)) continue;
        Json args = c.contains("arguments") ? c["arguments"] : Json::object();
        if (args.is_string()) args = Json::parse(args.get<std::string>());
        if (log) log->info("AP: LLM called external tool '" + name + "' directly");
        ReasoningDecision d;
        d.status = AgentStatus::CONTINUE;
        d.action_type = ActionType::TOOL_CALL;
        d.action_instruction = "Call external tool: " + name;
        d.rationale = "LLM invoked external tool '" + name + "' directly";
        // Carries the arguments as parsed, whether they came as an object or as JSON text.
        d.tool_call = ToolCallRequest{.tool_name = name, .parameters = JsonBox(args)};
        Json parsed = Json::object();
        parsed["status"] = "continue";
        parsed["action_type"] = "tool_call";
        parsed["action_instruction"] = d.action_instruction;
        parsed["action_params"] = Json::object();
        parsed["rationale"] = d.rationale;
        parsed["target_element"] = nullptr;
        parsed["tool_call"] = Json{{"tool_name", name}, {"parameters", args}};
        parsed["human_description"] = d.human_description.empty() ? d.action_instruction : d.human_description;
        log_reasoning(Json{{"external_tool_call", name}, {"arguments", args}}, std::move(parsed), std::nullopt);
        out.update.reasoning_decision = d;
        out.update.credits_consumed = credits;
        out.current_goal = "External tool: " + name;
        return out;
      }
      if (log) {
        log->warning(std::string("AP: No decide_action (") +
                     (query_enriched ? "after query enrichment" : "no decide_action tool call") +
                     ") \u2014 deferring to merge");
      }
      // Neither status nor decision is set, but the credits already spent are still reported.
      out.update.credits_consumed = credits;
      out.current_goal = "";
      return out;
    }

    // The arguments as the step log reports them: with the target's locator
    // taken from the page.
    Json args = std::move(*decide);
    ReasoningDecision d;
    // A missing or unknown status lets the run continue. An unknown action type, by contrast,
    // leaves the type unset.
    d.status = member_of<AgentStatus>(str_arg(args, "status", "continue")).value_or(AgentStatus::CONTINUE);
    if (std::string t = str_arg(args, "action_type"); !t.empty()) d.action_type = member_of<ActionType>(t);
    if (args.contains("target_element") && args["target_element"].is_object() && !args["target_element"].empty()) {
      TargetCheck check = validate_target(args["target_element"], state.flat_dom_list);
      // On a match, the arguments take the resolved target too, so log and decision agree. On a
      // miss the decision has no target, while the arguments keep what the controller sent.
      if (check.element) args["target_element"] = check.element->get();
      d.target_element = check.element;
      if (!check.element && !check.reason.empty() && log)
        log->debug("AP: Target element validation failed: " + check.reason);
    }
    d.action_instruction = str_arg(args, "action_instruction");
    if (args.contains("action_params") && args["action_params"].is_object()) d.action_params = args["action_params"];
    d.rationale = str_arg(args, "rationale");
    d.human_description = str_arg(args, "human_description");

    if (log) {
      const std::string outcome = str_arg(args, "previous_action_outcome", "unknown");
      if (!outcome.empty() && outcome != "n/a") {
        log->info("AP: Previous action outcome: " + outcome);
        if (std::string ev = str_arg(args, "outcome_evidence"); !ev.empty()) log->info("AP: Evidence: " + head(ev, 150));
      }
      log->info("AP decision: " + std::string(to_string(d.status)) + " - " + head(d.rationale, 200));
      if (d.action_type)
        log->info("AP action: " + std::string(to_string(*d.action_type)) + " - " + head(d.action_instruction, 200));
      if (d.target_element)
        log->info("AP: target_element [#" + str_arg(d.target_element->get(), "index", "None") +
                  "] locator (resolved): " + str_arg(d.target_element->get(), "locator", "N/A"));
    }

    {
      Json parsed = Json::object();
      parsed["status"] = std::string(to_string(d.status));
      parsed["action_type"] = d.action_type ? Json(std::string(to_string(*d.action_type))) : Json();
      parsed["action_instruction"] = d.action_instruction;
      parsed["action_params"] = d.action_params.get();
      parsed["rationale"] = d.rationale;
      // The label stands in for an empty description in the log only; the state update below
      // receives the description as the controller gave it.
      parsed["human_description"] = d.human_description.empty() ? template_label(d) : d.human_description;
      parsed["target_element"] = d.target_element ? d.target_element->get() : Json();
      if (args.contains("transaction") && py_truthy(args["transaction"])) parsed["transaction"] = args["transaction"];
      // Logged before transactions and recovery are handled, so the record shows the status the
      // controller chose even if the update later turns stuck into continue.
      log_reasoning(args, std::move(parsed), std::nullopt);
    }

    AgentState& u = out.update;
    u.reasoning_decision = d;
    u.human_description = d.human_description;
    u.status = d.status;
    u.credits_consumed = credits;
    out.reasoning_current_goal = str_arg(args, "current_goal");

    // Works on the transaction copied from the state earlier. A missing success flag counts as
    // success.
    TransactionOutcome tx = process_transaction_decision(args, current_transaction, step,
                                                         state.last_action_success.value_or(true));
    if (log && args.contains("transaction") && py_truthy(args["transaction"])) {
      const Json& t = args["transaction"];
      std::string line = "AP: Transaction action=" + str_arg(t, "action", "?");
      if (std::string goal = str_arg(t, "goal"); !goal.empty()) line += " goal=\"" + head(goal, 80) + "\"";
      log->info(line);
    }
    if (log && tx.completed_task_step)
      log->info("AP: Completed task step " + std::to_string(*tx.completed_task_step));
    if (tx.current) {
      u.current_transaction = *tx.current;
    } else {
      // Assigned explicitly, so the update says that no transaction is open instead of leaving the
      // field unset.
      u.current_transaction = nullptr;
    }
    u.transaction_history = tx.closed;
    // A skill loaded in this step takes precedence over the active one. Otherwise the active
    // record is written back unchanged, with its original load step, so its age keeps growing; an
    // expired one is left out.
    if (skill_update) {
      u.task_skill_active = JsonBox(*skill_update);
    } else if (active_skill && !skill_expired) {
      u.task_skill_active = JsonBox(*active_skill);
    }
    // Holds just the step completed now, not the whole set from the state.
    if (tx.completed_task_step) u.completed_task_steps = std::set<std::int64_t>{*tx.completed_task_step};

    // The first stuck is turned into continue and marked, so a second one, with the mark in the
    // state, falls through and ends the run. The stored decision still says stuck; only the
    // update's status changes.
    if (d.status == AgentStatus::STUCK && !state.recovery_attempted.value_or(false)) {
      if (log) log->info("AP: Agent stuck - attempting recovery (will retry with different approach)");
      u.status = AgentStatus::CONTINUE;
      u.recovery_attempted = true;
      return out;
    }
    // Uses the decision's status, so a complete, or a stuck after a recovery attempt, closes the
    // total timing and ends the step in the log. Other statuses return with both untouched.
    if (d.status == AgentStatus::COMPLETE || d.status == AgentStatus::STUCK) {
      u.final_screenshot_b64 = state.screenshot_b64.value_or("");
      if (timer) timer->stop(phase + "total");
      if (gc.step_logger) gc.step_logger->end_step(step, to_string(d.status));
    }
    return out;
  } catch (const std::exception& e) {
    if (timer) {
      // Both timings are stopped as failed, wherever the exception arose.
      timer->stop(phase + "reasoning_api", false);
      timer->stop(phase + "total", false);
    }
    ReasoningResult out;
    // Starts from a fresh update, so nothing half built before the exception gets out, including
    // the credits counted so far.
    AgentState& u = out.update;
    u.status = AgentStatus::ERROR;
    // Errors recognised as coming from the controller keep their own message and codes. All others
    // get the general reasoning failure codes below, with the exception's text.
    if (auto refused = controller_error_state(e)) {
      if (log) log->error("AP: controller error \u2014 " + refused->error_message);
      u.error_message = refused->error_message;
      u.result_code = refused->result_code;
      u.reason_code = refused->reason_code;
      return out;
    }
    if (log) log->error(std::string("AP failed: ") + e.what());
    u.error_message = std::string("AP failed: ") + e.what();
    u.result_code = ResultCode::REASONING_FAILURE;
    u.reason_code = ReasonCode::REASONING_FAILURE;
    return out;
  }
}

}  // namespace agent::graph::nodes
