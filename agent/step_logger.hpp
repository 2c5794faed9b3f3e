#pragma once
// The per-step structured logger of a run: it keeps the record of every step
// (what the page showed, what the reasoning decided, what the action did) and
// the run's master record, and the streaming form reports the same as step
// events. The graph nodes make these calls; the host builds the logger, opens
// and closes the run, and hands it to the graph through the run configuration.
//
// This is not the `LoggerProtocol`, which prints human-readable lines.
//
// Every call is synchronous, returns nothing that callers use and lets its
// errors reach the caller. The nodes of one graph step run side by side, so an
// implementation guards its own state.
//
// Operations with many named values take one argument record each. Records
// hold their values, except the screenshot record, which borrows the large
// screenshot and element list from the caller for the length of the call.

#include "agent/json_box.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace agent {

struct BeginRunArgs {
  std::string objective;
  std::string start_url;
  std::int64_t max_steps = 0;
  std::string run_id;
  std::string test_id;  // empty: the run folder is named by the run id alone
  std::string reasoning_provider;
  std::string reasoning_model;
  std::string vision_provider;
  std::string vision_model;
  std::int64_t screen_width = 0;
  std::int64_t screen_height = 0;
  JsonBox environment;  // a map, or null
};

struct EndRunArgs {
  std::string final_status;
  std::int64_t total_steps = 0;
  std::string reason;
  std::string final_url;
  std::optional<double> credits_consumed;
  double total_duration_ms = 0.0;
};

struct ScreenshotLogArgs {
  std::int64_t step = 0;
  std::string_view screenshot_b64;
  std::string_view current_url;
  const Json* focus_element = nullptr;  // nullptr: none
  const Json* flat_dom_list = nullptr;
  const Json* dom_diffs = nullptr;  // a map, or none
};

struct DagLogArgs {
  std::int64_t step = 0;
  JsonBox dag_state;
  std::optional<std::string> cycle_feedback;
  std::string diagram;
};

struct VisionLogArgs {
  std::int64_t step = 0;
  std::string action_instruction;
  std::string action_type;
  std::string prompt;
  JsonBox raw_result;   // a map, or null when absent
  JsonBox coordinates;  // {x, y, confidence}, or null when absent
  std::optional<std::string> vision_error;
  double duration_ms = 0.0;
  double credits_consumed = 0.0;
};

struct ReasoningLogArgs {
  std::int64_t step = 0;
  std::string dynamic_context;
  bool flat_dom_included = false;
  JsonBox raw_response;
  JsonBox parsed_decision;
  double credits_consumed = 0.0;
  double duration_ms = 0.0;
  std::optional<std::string> error;
  std::optional<std::string> request_id;
  JsonBox call_chain;  // a list of call entries, or null
};

struct ActionLogArgs {
  std::int64_t step = 0;
  std::string action_type;
  JsonBox action_params;
  std::string action_instruction;
  JsonBox coordinates;  // {x, y}, or null
  bool success = false;
  std::string details;
  std::optional<std::string> error;
  JsonBox focus_info;
  JsonBox history_entry;  // the history entry's map form, or null
  double duration_ms = 0.0;
  std::string human_description;
};

class StepLogger {
 public:
  virtual ~StepLogger() = default;

  // The run: its directory and master record, opened once before the graph
  // runs and closed once after it.
  virtual void begin_run(const BeginRunArgs& args) = 0;
  virtual void end_run(const EndRunArgs& args) = 0;
  // The run directory; empty before `begin_run`.
  virtual std::string get_run_dir() const = 0;
  // Marks step 1 on the capture logs before the graph starts, so that the
  // first navigation's traffic counts to it.
  virtual void stamp_initial_step() = 0;
  // The logger of a child agent's run, kept beside this run's files.
  virtual std::shared_ptr<StepLogger> create_child_logger(const std::string& child_id) = 0;

  // One step: opened by the node that captures the page, filled by the nodes
  // that run in it, closed with the status text the step ended with.
  virtual void begin_step(std::int64_t step) = 0;
  virtual void end_step(std::int64_t step, std::string_view status) = 0;
  virtual void log_screenshot(const ScreenshotLogArgs& args) = 0;
  virtual void log_dag(const DagLogArgs& args) = 0;
  virtual void log_reasoning(const ReasoningLogArgs& args) = 0;
  virtual void log_vision(const VisionLogArgs& args) = 0;
  virtual void log_action(const ActionLogArgs& args) = 0;
  // The browser's narration hook: the step, the run objective and the last
  // few actions (maps with step, action_type, instruction and success).
  virtual void log_describe_trigger(std::int64_t step, std::string_view objective, const Json& recent_actions) = 0;
};

}  // namespace agent
