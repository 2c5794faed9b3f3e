/*
 * Runs reasoning_node against a scripted fake controller and checks three results: the partial
 * state update it returns, the lines it logs and the request bodies it sends. A test queues
 * answers with fake.script under a node and a sub-node name, builds a state and a config, calls
 * the node once per scenario, then inspects the result, the log and the recorded requests. The
 * empty sub-node is the primary call; "select", "query", "skill_discovery" and
 * "variable_validation" are follow-ups made within the same step. Answers must be queued before
 * the node runs. A test that swaps in a fresh log must do so before config(), which hands the
 * current one to the node.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>
#include <vector>

#include "agent/browser_protocol.hpp"
#include "agent/graph/graph_config.hpp"
#include "agent/graph/nodes/reasoning.hpp"
#include "agent/logger_protocol.hpp"
#include "agent/logging_utils.hpp"
#include "agent/models/reasoning.hpp"
#include "agent/models/vision.hpp"
#include "agent/step_client.hpp"
#include "agent/step_logger.hpp"
#include "tests/fakes/controller/fake_controller.hpp"
#include "tests/support/python_oracle.hpp"

using namespace agent::graph;
using namespace agent::graph::nodes;
using agent::Json;
using test_fakes::Answer;
using test_fakes::FakeController;
using test_fakes::ToolCall;

namespace {

// Gives a non-null shared_ptr<T> without constructing a T: the aliasing constructor shares
// ownership of a heap int and stores that int's address under the type T. The last release frees
// the int and runs no T destructor. The pointer may be passed on and tested for null, but calling
// or reading through it would be undefined behaviour, so use it just for services the node does
// not touch.
template <class T>
std::shared_ptr<T> opaque() {
  auto owner = std::make_shared<int>(0);
  return std::shared_ptr<T>(owner, reinterpret_cast<T*>(owner.get()));
}

// Keeps each message as one "level: message" string in arrival order, so tests can check exact
// text, prefixes and relative position. Log fields are dropped, and header, step and time lines
// leave no trace, so nothing can be asserted about them here.
class Lines : public agent::LoggerProtocol {
 public:
  void info(std::string_view m, const agent::LogFields& = {}) override { add("info", m); }
  void success(std::string_view m, const agent::LogFields& = {}) override { add("success", m); }
  void warning(std::string_view m, const agent::LogFields& = {}) override { add("warning", m); }
  void error(std::string_view m, const agent::LogFields& = {}) override { add("error", m); }
  void debug(std::string_view m, const agent::LogFields& = {}) override { add("debug", m); }
  void header(std::string_view) override {}
  void step(std::int64_t, std::int64_t) override {}
  void time(std::string_view) override {}
  // The timer's sink discards its text, so timing lines do not mix with the recorded messages.
  agent::TimeLogger create_timer() override { return agent::TimeLogger([](std::string_view) {}); }

  // Matches the whole line, not a part of it: has("info", "AP action") is false for the line
  // "info: AP action: click - Click Sign in". For a message whose ending varies, use position()
  // instead.
  bool has(const std::string& level, const std::string& text) {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_) {
      if (l == level + ": " + text) return true;
    }
    return false;
  }
  // Index of the first line at `level` that begins with `prefix`; -1 when none.
  long position(const std::string& level, const std::string& prefix) {
    // The readers and add() take the same non-recursive mutex, so none of them may call another
    // while holding it.
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < lines_.size(); ++i) {
      // rfind with start position 0 can match at the beginning of the line and nowhere else, which
      // makes it a prefix test. As the level is part of the prefix, an info query does not find a
      // warning with the same text.
      if (lines_[i].rfind(level + ": " + prefix, 0) == 0) return static_cast<long>(i);
    }
    return -1;
  }
  // Joins the log for failure messages. One test also searches the joined text to prove that a
  // warning occurs a single time.
  std::string all() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }

 private:
  void add(const char* level, std::string_view m) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(level) + ": " + std::string(m));
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Host tool dispatcher with a fixed list, or one whose listing fails. Tests that pass it check how
// tools are offered and how a decision to call one is formed; call() returns an empty result, so
// nothing may depend on its content.
class StaticTools : public agent::ToolDispatcherProtocol {
 public:
  explicit StaticTools(std::vector<agent::ExternalToolSchema> tools, bool fail = false)
      : tools_(std::move(tools)), fail_(fail) {}
  std::vector<agent::ExternalToolSchema> list_tools(const base::CancelToken&) override {
    // Thrown before the list is returned, so the vector given together with fail = true has no
    // effect. The text "listing down" is expected again at the end of the node's warning.
    if (fail_) throw std::runtime_error("listing down");
    return tools_;
  }
  agent::ToolCallResult call(const base::CancelToken&, const std::string&, const Json&) override { return {}; }

 private:
  std::vector<agent::ExternalToolSchema> tools_;
  bool fail_;
};

// Query dispatcher that offers the single tool ask_user and answers it at once. Its public fields
// select the behaviour and must be set before the run: by default it succeeds with the given
// answer, succeed = false returns a failed result with the optional error, and fail = true throws.
class AnsweringTools : public agent::ToolDispatcherProtocol {
 public:
  std::vector<agent::ExternalToolSchema> list_tools(const base::CancelToken&) override {
    return {{.name = "ask_user", .description = "Ask the user"}};
  }
  agent::ToolCallResult call(const base::CancelToken&, const std::string& name, const Json& params) override {
    // Recorded before the possible throw, so a failing call counts as well. The parameters are
    // dumped as compact JSON, which gives entries such as ask_user {"question":"Which password?"}.
    calls.push_back(name + " " + params.dump());
    if (fail) throw std::runtime_error("user gone");
    return {.success = succeed, .result = answer, .error = error};
  }
  // Held as Json and not as a string, so that tests can answer with arrays, objects, null or false
  // and check how each is turned into text.
  Json answer = "hunter2";
  bool fail = false;
  bool succeed = true;
  std::optional<std::string> error;
  std::vector<std::string> calls;
};

// Shared fixture. The test framework builds a new object for each test, so scripts, recorded
// requests and log lines start empty. Within a test that loops over cases the fake lives on and
// its requests add up, which is why such loops read the last request or compare with a count taken
// before the run.
class ReasoningNode : public testing::Test {
 protected:
  // Takes the options by value, so a test can pass the same options twice and change them in
  // between. The step client and the logger are overwritten here whatever the caller set; the
  // dispatchers, store, timer, step logger and flags pass through. The logger is the object
  // `lines` points to at this moment, so a later replacement of `lines` would not see the node's
  // messages.
  RunnableConfig config(GraphConfigOptions o = {}) {
    o.step_client = std::make_shared<agent::StepClient>(agent::StepClient::Args{.base_url = fake.base_url()});
    o.logger = lines;
    // The node reads the reasoning model's prompt format; nothing calls the vision model.
    auto model = std::make_shared<agent::models::ReasoningModel>(
        agent::models::ReasoningModel::Args{.base_url = fake.base_url(), .provider = "ondrelai"});
    return create_graph_config(std::make_shared<agent::BrowserActions>(), model, opaque<agent::models::VisionModel>(),
                               std::move(o));
  }
  // Base state the expected values are tied to. Step 3 appears in timer names and log entries, and
  // the screenshot text must come back unchanged when a run ends. The page holds one element,
  // index 4 with locator "#go", so index 4 is a valid target and index 9 is not. The objective
  // carries an inline API call with a header to show that neither is sent on.
  AgentState state() {
    AgentState s = create_initial_state("Log in @ruvo_api[ login ] POST /auth\n  -H 'Authorization: secret'");
    s.step = 3;
    s.screenshot_b64 = "c2hvdA==";
    s.flat_dom_list = Json::parse(R"([{"index":4,"role":"button","locator":"#go"}])");
    return s;
  }
  // Queues a primary answer that holds one decide_action call. The arguments are dumped to a
  // string because a tool call carries them as JSON text.
  void decide(const Json& args, double credits = 0.0) {
    fake.script("reasoning", "", Answer::step({ToolCall{"decide_action", args.dump()}}, credits));
  }
  // Yields a null Json when nothing was sent. Indexing a null value by key gives null again, so a
  // missing request shows up as a failed comparison and not as a crash.
  Json last_body() {
    auto requests = fake.requests();
    return requests.empty() ? Json() : requests.back().body_json();
  }

  FakeController fake;
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  base::CancelToken token;
};

// Builds a decision that carries the text in two places. typing("{{a}}") gives the instruction
// "Type {{a}}" and the parameter {"text":"{{a}}"}, so the messages about unknown variables are
// expected to list the same reference twice.
Json typing(const std::string& text) {
  return {{"status", "continue"},
          {"action_type", "type"},
          {"action_instruction", "Type " + text},
          {"action_params", {{"text", text}}}};
}

// The plain path: one primary call, one decision, no follow-up. The scripted target has the right
// index 4 but the wrong locator "#invented", so the assertion on "#go" proves that the index
// selects the element and the page supplies its data.
TEST_F(ReasoningNode, DecisionBecomesTheUpdateWithItsCreditsAndValidatedTarget) {
  decide({{"status", "continue"},
          {"action_type", "click"},
          {"action_instruction", "Click Sign in"},
          {"action_params", {{"button", "left"}}},
          {"rationale", "the form is filled"},
          {"human_description", "Sign in"},
          {"current_goal", "log in"},
          {"target_element", {{"index", 4}, {"locator", "#invented"}}},
          {"previous_action_outcome", "success"}},
         1.25);
  ReasoningResult r = reasoning_node(state(), config(), token);

  const ReasoningDecision& d = r.update.reasoning_decision.value();
  EXPECT_EQ(d.status, AgentStatus::CONTINUE);
  EXPECT_EQ(d.action_type, ActionType::CLICK);
  EXPECT_EQ(d.action_instruction, "Click Sign in");
  EXPECT_EQ(d.action_params.get(), Json({{"button", "left"}}));
  ASSERT_TRUE(d.target_element);
  EXPECT_EQ(d.target_element->get()["locator"], "#go");  // the page's locator, not the model's
  EXPECT_FALSE(d.tool_call);
  EXPECT_EQ(r.update.status.value(), AgentStatus::CONTINUE);
  EXPECT_EQ(r.update.human_description.value(), "Sign in");
  EXPECT_DOUBLE_EQ(r.update.credits_consumed.value(), 1.25);
  EXPECT_EQ(r.reasoning_current_goal, "log in");
  // A field of the update can be absent, null or set. Absent means that the node leaves the
  // state's value alone, which is what a step that continues does with the final screenshot.
  EXPECT_TRUE(r.update.final_screenshot_b64.absent());
  EXPECT_TRUE(lines->has("info", "AP: Previous action outcome: success")) << lines->all();
  EXPECT_TRUE(lines->has("info", "AP decision: continue - the form is filled"));
  EXPECT_TRUE(lines->has("info", "AP action: click - Click Sign in"));

  Json body = last_body();
  EXPECT_EQ(body["node"], "reasoning");
  // The empty name marks the primary call; a follow-up would carry its own sub-node name here.
  EXPECT_EQ(body["sub_node"], "");
  // The inline API call and its credentials never reach the controller.
  EXPECT_EQ(body["context_json"]["objective"], "Log in [API call: login]");
  EXPECT_EQ(body["context_json"]["step_number"], 3);
}

// One failing controller answer and the outcome it must produce. `message` is the whole error
// text, except for status 200, where it is just the beginning. `name` becomes part of the test
// name, so it may hold only letters, digits and underscores.
struct RefusalCase {
  const char* name;
  int status;
  std::string message;
  agent::ResultCode result;
  agent::ReasonCode reason;
};

class ReasoningRefusal : public ReasoningNode, public testing::WithParamInterface<RefusalCase> {};

// Refusals do not escape as exceptions: they come back as an update with status ERROR, a message
// and two codes. The body "nope" is the same in each row, so the differences in the message come
// from the status alone. For 500 two prefixes stack up: "AP failed: " in front of "Step API error
// 500: nope".
TEST_P(ReasoningRefusal, EndsTheRunWithTheControllersCodes) {
  const RefusalCase& c = GetParam();
  fake.script("reasoning", "", Answer::text(c.status, "nope"));
  ReasoningResult r = reasoning_node(state(), config(), token);
  EXPECT_EQ(r.update.status.value(), AgentStatus::ERROR);
  // A body that is not JSON fails with the decoder's own text after the prefix.
  if (c.status == 200) {
    EXPECT_EQ(r.update.error_message.value().rfind(c.message, 0), 0u) << r.update.error_message.value();
  } else {
    EXPECT_EQ(r.update.error_message.value(), c.message);
  }
  EXPECT_EQ(r.update.result_code.value(), c.result);
  EXPECT_EQ(r.update.reason_code.value(), c.reason);
  // A failed step reports neither credits nor a decision.
  EXPECT_TRUE(r.update.credits_consumed.absent());
  EXPECT_TRUE(r.update.reasoning_decision.absent());
}

// 401 and 402 have codes of their own. A 500 and a 200 whose body cannot be decoded share
// REASONING_FAILURE, so a successful HTTP status is not enough for a usable answer.
INSTANTIATE_TEST_SUITE_P(
    Controller, ReasoningRefusal,
    testing::Values(RefusalCase{"unauthorised", 401, "Controller auth failed: nope", agent::ResultCode::CONTROLLER_AUTH,
                                agent::ReasonCode::CONTROLLER_AUTH},
                    RefusalCase{"credits", 402, "Credits exhausted: nope", agent::ResultCode::CREDITS_EXHAUSTED,
                                agent::ReasonCode::CREDITS_EXHAUSTED},
                    RefusalCase{"server_error", 500, "AP failed: Step API error 500: nope",
                                agent::ResultCode::REASONING_FAILURE, agent::ReasonCode::REASONING_FAILURE},
                    RefusalCase{"not_json", 200, "AP failed: ", agent::ResultCode::REASONING_FAILURE,
                                agent::ReasonCode::REASONING_FAILURE}),
    [](const auto& info) { return std::string(info.param.name); });

// The scripted answer is held back, so the node sits inside the HTTP call when the token is
// cancelled. Cancellation leaves as an exception, unlike a controller failure, which becomes an
// ERROR update.
TEST_F(ReasoningNode, CancellationDuringTheCallLeavesTheNode) {
  fake.script("reasoning", "", Answer::step({}).until_released());
  std::thread canceller([&] {
    // Waiting until the fake has seen the request makes the cancel land during the call and not
    // before it. Should the request not arrive, this wait of 5 seconds alone exceeds the 4 second
    // bound below and the test fails.
    fake.wait_for_requests(1, std::chrono::seconds(5));
    token.cancel();
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(reasoning_node(state(), config(), token), base::Cancelled);
  // Joined before anything else can end the test: the thread uses the fake and the token by
  // reference, and destroying a joinable thread would terminate the process.
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  // Lets the held answer go after the node has already left, so that no scripted answer is still
  // pending when the fixture is torn down.
  fake.release();
}

// An incomplete config is reported by an exception, not by an ERROR update. The empty request list
// shows that the check comes before the first call, so a misconfigured run sends nothing.
TEST_F(ReasoningNode, AMissingServiceIsTheCallersError) {
  RunnableConfig c = config();
  c.configurable->set("store", std::any());
  EXPECT_THROW(reasoning_node(state(), c, token), std::invalid_argument);
  EXPECT_TRUE(fake.requests().empty());
}

// Expected outcome for a status word and the recovery flag. The decision's status is what the
// model said after parsing; the update's status is what the graph acts on. The two differ in one
// row: a first "stuck" keeps STUCK in the decision but sends CONTINUE to the graph.
struct StatusCase {
  const char* name;
  std::string status;
  bool recovery_attempted;
  AgentStatus decision_status;
  AgentStatus update_status;
  bool final_screenshot;
};

class ReasoningStatus : public ReasoningNode, public testing::WithParamInterface<StatusCase> {};

// With "stuck" and no earlier recovery, the decision is STUCK, the update says CONTINUE, the
// recovery flag is written and no final screenshot is set. With the flag already set, the same
// word gives STUCK in both and ends the run with the screenshot. "teleport" is in each row, so an
// unknown action type must not disturb the handling of the status.
TEST_P(ReasoningStatus, StatusRecoveryAndTerminalHandling) {
  const StatusCase& c = GetParam();
  decide({{"status", c.status}, {"action_type", "teleport"}, {"rationale", "why"}});
  AgentState s = state();
  s.recovery_attempted = c.recovery_attempted;
  ReasoningResult r = reasoning_node(s, config(), token);
  const ReasoningDecision& d = r.update.reasoning_decision.value();
  EXPECT_EQ(d.status, c.decision_status);
  EXPECT_EQ(d.action_type, std::nullopt);  // not an action type
  // An action line is logged just for a known action type, so none may appear for "teleport".
  EXPECT_EQ(lines->position("info", "AP action: "), -1) << lines->all();
  EXPECT_EQ(r.update.human_description.value(), "");  // the step log's label is not written back
  EXPECT_EQ(r.update.status.value(), c.update_status);
  EXPECT_EQ(r.update.final_screenshot_b64.has_value(), c.final_screenshot);
  if (c.final_screenshot) {
    EXPECT_EQ(r.update.final_screenshot_b64.value(), "c2hvdA==");
  }
  // The flag is written at the first stuck and left absent otherwise. On a second stuck it is
  // already true in the state, so there is nothing to change.
  EXPECT_EQ(r.update.recovery_attempted.has_value(), c.decision_status == AgentStatus::STUCK && !c.recovery_attempted);
}

// Status words are compared with their case: "COMPLETE" counts as unknown, just like "done", and
// an unknown word keeps the run going instead of ending or failing it.
INSTANTIATE_TEST_SUITE_P(
    Decision, ReasoningStatus,
    testing::Values(
        StatusCase{"upper_case_is_not_a_status", "COMPLETE", false, AgentStatus::CONTINUE, AgentStatus::CONTINUE, false},
        StatusCase{"unknown_word", "done", false, AgentStatus::CONTINUE, AgentStatus::CONTINUE, false},
        StatusCase{"complete", "complete", false, AgentStatus::COMPLETE, AgentStatus::COMPLETE, true},
        StatusCase{"first_stuck_recovers", "stuck", false, AgentStatus::STUCK, AgentStatus::CONTINUE, false},
        StatusCase{"second_stuck_ends", "stuck", true, AgentStatus::STUCK, AgentStatus::STUCK, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The model may call a host tool without going through decide_action. Of the three calls "other"
// is skipped because it is not offered, the first search_api call is taken with "milk", and the
// second one with "late" is ignored. The node then builds the decision itself, including its
// instruction and goal.
TEST_F(ReasoningNode, HostToolCalledDirectlyBecomesAToolDecision) {
  fake.script("reasoning", "",
              Answer::step({ToolCall{"other", "{}"}, ToolCall{"search_api", R"({"q":"milk"})"},
                            ToolCall{"search_api", R"({"q":"late"})"}},
                           0.5));
  GraphConfigOptions o;
  o.tool_dispatcher = std::make_shared<StaticTools>(std::vector<agent::ExternalToolSchema>{
      {.name = "search_api", .description = "Search",
       .parameters = Json::parse(R"({"properties":{"q":{"description":"query"}},"required":["q"]})")}});
  ReasoningResult r = reasoning_node(state(), config(o), token);
  const ReasoningDecision& d = r.update.reasoning_decision.value();
  EXPECT_EQ(d.action_type, ActionType::TOOL_CALL);
  EXPECT_EQ(d.action_instruction, "Call external tool: search_api");
  ASSERT_TRUE(d.tool_call);
  EXPECT_EQ(d.tool_call->parameters.get(), Json({{"q", "milk"}}));
  EXPECT_EQ(r.current_goal, "External tool: search_api");
  // A tool decision does not write the status, in contrast to a decision made through
  // decide_action.
  EXPECT_TRUE(r.update.status.absent());
  EXPECT_DOUBLE_EQ(r.update.credits_consumed.value(), 0.5);

  Json body = last_body();
  // The tool is sent in two forms: as a function schema, and as text inside the context. The line
  // "q (required): query" combines the property name, its entry in the required list and its
  // description.
  ASSERT_EQ(body["external_tools"].size(), 1u);
  EXPECT_EQ(body["external_tools"][0]["function"]["name"], "search_api");
  EXPECT_EQ(body["context_json"]["external_tools_str"],
            "Host-provided tools for actions beyond browser automation. Call these instead of decide_action when "
            "needed.\n\n### search_api\nSearch\n\nParameters:\n  - q (required): query");
}

// The position in the answer does not matter: search_api comes first here, and the decide_action
// call still wins. The missing log line at the end confirms that the host tool path was not taken.
TEST_F(ReasoningNode, ADecisionOutranksHostToolCalls) {
  fake.script("reasoning", "",
              Answer::step({ToolCall{"search_api", R"({"q":"milk"})"}, ToolCall{"decide_action", typing("x").dump()}}));
  GraphConfigOptions o;
  o.tool_dispatcher = std::make_shared<StaticTools>(
      std::vector<agent::ExternalToolSchema>{{.name = "search_api", .description = "Search"}});
  ReasoningResult r = reasoning_node(state(), config(o), token);
  const ReasoningDecision& d = r.update.reasoning_decision.value();
  EXPECT_EQ(d.action_type, ActionType::TYPE);
  EXPECT_FALSE(d.tool_call);
  EXPECT_EQ(lines->position("info", "AP: LLM called external tool"), -1);
}

// Without a usable call the node returns no decision and no error, and leaves the outcome to a
// later merge. Both requested names are known from other tests as host tools, so this also checks
// that the set of accepted tools depends on the config.
TEST_F(ReasoningNode, NoDecisionDefersToTheMerge) {
  // Neither is a host tool here: one is not offered, and with bug detection
  // off the defect flag is none either.
  fake.script("reasoning", "", Answer::step({ToolCall{"search_api", "{}"}, ToolCall{"flag_suspected_bug", "{}"}}));
  ReasoningResult r = reasoning_node(state(), config(), token);
  // Lists the fields that are present at all. Credits are reported even when the answer leads
  // nowhere, because the call was still made; here they are 0.0.
  EXPECT_EQ(present_keys(r.update), std::vector<std::string>{"credits_consumed"});
  EXPECT_EQ(r.current_goal, "");
  EXPECT_EQ(r.update.credits_consumed.value(), 0.0);
  EXPECT_TRUE(lines->has("warning", "AP: No decide_action (no decide_action tool call) \u2014 deferring to merge"));
}

// A dispatcher that cannot list its tools must not stop the step; the node goes on with an empty
// list. Both bug detection modes are run, as each must turn the flag on in the context and accept
// flag_suspected_bug.
TEST_F(ReasoningNode, AFailedToolListingIsOnlyAWarning) {
  for (const char* mode : {"stop", "continue"}) {
    // A fresh log for each mode, since the check for a single occurrence would otherwise count the
    // warning of the previous round.
    lines = std::make_shared<Lines>();
    GraphConfigOptions o;
    o.tool_dispatcher = std::make_shared<StaticTools>(std::vector<agent::ExternalToolSchema>{}, true);
    o.bug_detection = mode;
    fake.script("reasoning", "", Answer::step({ToolCall{"flag_suspected_bug", R"({"bug":"x"})"}}));
    ReasoningResult r = reasoning_node(state(), config(o), token);
    EXPECT_TRUE(lines->has("warning", "AP: Failed to list external tools: listing down"));
    // The first and the last match lie at the same place when there is exactly one. Both searches
    // would also agree if there were none, which the assertion above rules out.
    EXPECT_EQ(lines->all().find("warning: AP: Failed to list external tools"),
              lines->all().rfind("warning: AP: Failed to list external tools"));  // once
    // With bug detection on the defect flag is a host tool even without a schema.
    ASSERT_TRUE(r.update.reasoning_decision.has_value()) << mode << lines->all();
    EXPECT_EQ(r.update.reasoning_decision.value().tool_call->tool_name, "flag_suspected_bug");
    // With nothing to offer, the list is sent as an empty array, while the text section is left
    // out of the context altogether.
    EXPECT_EQ(last_body()["external_tools"], Json::array());
    EXPECT_FALSE(last_body()["context_json"].contains("external_tools_str"));
    EXPECT_EQ(last_body()["context_json"]["bug_detection"], true);
  }
}

// When a structured objective is set it replaces the free text from state(). That text would be
// sent as "Log in [API call: login]"; the similar tag in the planner's text must survive.
TEST_F(ReasoningNode, AStructuredObjectiveWithoutCheckpointsIsSentUnchanged) {
  decide(typing("x"));
  AgentState s = state();
  // The planner's text is taken as it is: its tags are not the free text's.
  s.structured_objective = "TASK STEPS:\n  1. Log in @ruvo_api[login] POST /auth";
  reasoning_node(s, config(), token);
  EXPECT_EQ(last_body()["context_json"]["objective"], "TASK STEPS:\n  1. Log in @ruvo_api[login] POST /auth");
}

// One answer both closes the active transaction and reports a finished task step. The transaction
// text in the request was rendered before the answer arrived, so it still shows the transaction as
// active with one step taken, while the update already moves it to the history.
TEST_F(ReasoningNode, TransactionDirectiveIsAppliedAndShownBack) {
  decide({{"status", "continue"},
          {"transaction", {{"action", "succeed"}, {"goal", "sign in"}, {"completed_task_step", 2}}}});
  AgentState s = state();
  s.current_transaction = Transaction{.goal = "sign in", .approach = "form", .actions_taken = 1};
  // The newest history entry supplies the "Last action" line of the rendered text, as action type,
  // colon, instruction.
  s.history = std::vector<agent::HistoryEntry>{{.step = 2, .action_type = "type", .action_instruction = "Type the name"}};
  ReasoningResult r = reasoning_node(s, config(), token);
  // Null is written on purpose to clear the transaction. An absent field would keep the old one
  // active.
  EXPECT_TRUE(r.update.current_transaction.is_null());
  ASSERT_EQ(r.update.transaction_history.value().size(), 1u);
  // The summary is built from the outcome and the stored approach "form", not from the goal.
  EXPECT_EQ(r.update.transaction_history.value()[0].summary, "Succeeded: form");
  EXPECT_EQ(r.update.completed_task_steps.value(), (std::set<std::int64_t>{2}));
  EXPECT_TRUE(lines->has("info", "AP: Transaction action=succeed goal=\"sign in\""));
  EXPECT_TRUE(lines->has("info", "AP: Completed task step 2"));
  EXPECT_EQ(last_body()["context_json"]["transaction_str"],
            "ACTIVE TRANSACTION: \"sign in\"\n  Approach: form\n  Steps taken: 1\n\nLast action: type: Type the name");
}

// One round of the variable check. The first answer types {{coupon}}, which the state does not
// define, so the node asks again under "variable_validation" with an explanation. The second
// answer uses {{email}} and is taken. The credits of both calls count: 1.0 + 0.5 = 1.5.
TEST_F(ReasoningNode, InventedVariableIsSentBackOnceAndACleanAnswerAccepted) {
  decide(typing("{{coupon}}"), 1.0);
  fake.script("reasoning", "variable_validation",
              Answer::step({ToolCall{"decide_action", typing("{{email}}").dump()}}, 0.5));
  AgentState s = state();
  s.variables = Json::parse(R"({"email":{"syntax":"{{email}}","value":"a@b.c"}})");
  ReasoningResult r = reasoning_node(s, config(), token);
  EXPECT_EQ(r.update.reasoning_decision.value().action_params.get()["text"], "{{email}}");
  EXPECT_DOUBLE_EQ(r.update.credits_consumed.value(), 1.5);
  // Typed and in the instruction: the name counts twice.
  EXPECT_TRUE(lines->has("warning", "AP: Invented variable refs detected: {{coupon}}, {{coupon}} (retry 1/2)"))
      << lines->all();
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].sub_node, "variable_validation");
  // The feedback names the unknown references and lists the usable ones by their "syntax" text.
  // Its wording goes to the model as it stands, so the test pins the full sentence.
  EXPECT_EQ(requests[1].body_json()["context_json"]["variable_feedback"],
            "ERROR: You referenced {{coupon}}, {{coupon}} but these variables do not exist. Available variables: "
            "[{{email}}]. You MUST either use the ask_user tool to get the value, use a variable from the available "
            "list, or set status=stuck if you cannot proceed. Do NOT invent {{variable}} syntax.");
}

// A dotted reference is accepted when the name before the dot is defined: for {{email.domain}}
// that is "email". The single request shows that no correction was asked for.
TEST_F(ReasoningNode, DefinedVariablePassesWithoutARetry) {
  decide(typing("{{email.domain}}"));
  AgentState s = state();
  s.variables = Json::parse(R"({"email":{"syntax":"{{email}}"}})");
  ReasoningResult r = reasoning_node(s, config(), token);
  EXPECT_TRUE(r.update.reasoning_decision.has_value());
  EXPECT_EQ(fake.requests().size(), 1u);
}

// Follows the check to its limit of two corrections. {{a}} leads to retry 1, {{b}} to retry 2, and
// after ${c} the node stops asking and makes its own decision: STUCK with action WAIT. That is
// three calls and 3.0 credits.
TEST_F(ReasoningNode, InventingAfterTwoCorrectionsForcesStuck) {
  decide(typing("{{a}}"), 1.0);
  fake.script("reasoning", "variable_validation", Answer::step({ToolCall{"decide_action", typing("{{b}}").dump()}}, 1.0));
  // The other placeholder form is detected too and reported as {{c}}, so both forms share one
  // notation in logs and messages.
  fake.script("reasoning", "variable_validation",
              Answer::step({ToolCall{"decide_action", typing("${c}").dump()}}, 1.0));
  ReasoningResult r = reasoning_node(state(), config(), token);
  const ReasoningDecision& d = r.update.reasoning_decision.value();
  EXPECT_EQ(d.status, AgentStatus::STUCK);
  EXPECT_EQ(d.action_type, ActionType::WAIT);
  EXPECT_EQ(d.rationale, "AP invented variable references that do not exist: {{c}}, {{c}}");
  // This stuck ends the run at once, with status STUCK and the final screenshot. A stuck that the
  // model reports for the first time would go out as CONTINUE to allow a recovery.
  EXPECT_EQ(r.update.status.value(), AgentStatus::STUCK);
  EXPECT_EQ(r.update.human_description.value(), "Stuck: invented variable references");
  EXPECT_EQ(r.update.final_screenshot_b64.value(), "c2hvdA==");
  EXPECT_DOUBLE_EQ(r.update.credits_consumed.value(), 3.0);
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].body_json()["context_json"]["variable_feedback"],
            "ERROR: You referenced {{a}}, {{a}} but these variables do not exist. Available variables: [none]. You "
            "MUST either use the ask_user tool to get the value, use a variable from the available list, or set "
            "status=stuck if you cannot proceed. Do NOT invent {{variable}} syntax.");
  EXPECT_TRUE(lines->has("warning", "AP: Invented variable refs detected: {{a}}, {{a}} (retry 1/2)")) << lines->all();
  EXPECT_TRUE(lines->has("warning", "AP: Invented variable refs detected: {{b}}, {{b}} (retry 2/2)"));
  // The retry warning belongs to a correction that is about to be sent. The third failure is
  // followed by none, so it shows up as an error line instead.
  EXPECT_EQ(lines->position("warning", "AP: Invented variable refs detected: {{c}}"), -1);
  // The second correction uses a sharper text than the first and names just the latest references,
  // {{b}}, not {{a}} again. Without defined variables the list reads "[none]".
  EXPECT_EQ(requests[2].body_json()["context_json"]["variable_feedback"],
            "FINAL WARNING: You again referenced invented variables: {{b}}, {{b}}. This is not allowed. Available "
            "variables: [none]. Set status=stuck if you cannot authenticate.");
  EXPECT_TRUE(lines->has("error", "AP: Invented variables after 2 retries \u2014 forcing stuck"));
}

// When a correction brings no decision, the node defers as it does after an empty primary answer.
// The rejected decision with {{a}} is not brought back, and the unused second retry is not spent.
TEST_F(ReasoningNode, RetryAnswerWithoutDecisionDefers) {
  decide(typing("{{a}}"));
  fake.script("reasoning", "variable_validation", Answer::step({}));
  ReasoningResult r = reasoning_node(state(), config(), token);
  EXPECT_TRUE(r.update.reasoning_decision.absent());
  EXPECT_EQ(fake.requests().size(), 2u);
}

// A request for dropdown options outranks a decision in the same answer: "early" was chosen
// without seeing the options, so it is dropped and the follow-up decides "Large". The credits add
// up to 0.5 + 0.25 = 0.75.
TEST_F(ReasoningNode, DropdownOptionsAreFetchedAndTheFollowUpDecides) {
  fake.script("reasoning", "",
              Answer::step({ToolCall{"get_select_options", R"({"element_index":7})"},
                            ToolCall{"decide_action", typing("early").dump()}},
                           0.5));
  fake.script("reasoning", "select", Answer::step({ToolCall{"decide_action", typing("Large").dump()}}, 0.25));
  GraphConfigOptions o;
  o.query_dispatcher = std::make_shared<AnsweringTools>();
  AgentState s = state();
  s.flat_dom_list = Json::parse(R"([{"index":7,"role":"combobox","options":["Small","Large"]}])");
  ReasoningResult r = reasoning_node(s, config(o), token);
  EXPECT_EQ(r.update.reasoning_decision.value().action_params.get()["text"], "Large");
  EXPECT_DOUBLE_EQ(r.update.credits_consumed.value(), 0.75);
  EXPECT_TRUE(lines->has("info", "AP: get_select_options called for element [7] \u2014 returning 2 options"));
  // No timer is configured here, so the duration is reported as 0.
  EXPECT_TRUE(lines->has("info", "AP: Select enrichment call completed (0ms)"));
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  const Json select = requests[1].body_json();
  EXPECT_EQ(select["sub_node"], "select");
  EXPECT_EQ(select["external_tools"], Json::array());
  EXPECT_EQ(select["context_json"]["select_element_index"], 7);
  // The page lists the options as plain strings; the follow-up receives them as objects with a
  // "text" field.
  EXPECT_EQ(select["context_json"]["select_options"][1]["text"], "Large");
}

// If the options cannot be found, there is no follow-up and the decision from the same answer is
// used after all. The ask_user call in that answer is skipped as well, since the dropdown request
// has already been picked over it. In each case exactly one request goes out.
TEST_F(ReasoningNode, DropdownWithoutOptionsKeepsTheAnswerAndSkipsTheQuery) {
  struct Case {
    const char* flat_dom;
    bool warned;  // an empty page says nothing
  };
  const Case cases[] = {
      {R"([{"index":4,"role":"combobox"}])", true},  // the element has no options
      {R"([{"index":5,"role":"combobox","options":["S"]}])", true},  // no element of that index
      {"[]", false},
  };
  for (const Case& c : cases) {
    lines = std::make_shared<Lines>();
    fake.script("reasoning", "",
                Answer::step({ToolCall{"get_select_options", R"({"element_index":4})"},
                              ToolCall{"ask_user", R"({"question":"size?"})"},
                              ToolCall{"decide_action", typing("x").dump()}}));
    auto tools = std::make_shared<AnsweringTools>();
    GraphConfigOptions o;
    o.query_dispatcher = tools;
    AgentState s = state();
    s.flat_dom_list = Json::parse(c.flat_dom);
    // The fake collects requests across the cases, so the count is compared with its value before
    // this run.
    const size_t before = fake.requests().size();
    ReasoningResult r = reasoning_node(s, config(o), token);
    EXPECT_EQ(lines->has("warning", "AP: get_select_options for element [4] \u2014 no options found, proceeding "
                                    "with original response"),
              c.warned)
        << c.flat_dom << "\n" << lines->all();
    // The info line about returned options must not appear when there are none.
    EXPECT_EQ(lines->position("info", "AP: get_select_options"), -1);
    EXPECT_EQ(fake.requests().size(), before + 1) << c.flat_dom;
    EXPECT_TRUE(tools->calls.empty()) << c.flat_dom;
    // The primary answer's decision stands.
    EXPECT_EQ(r.update.reasoning_decision.value().action_params.get()["text"], "x") << c.flat_dom;
  }
}

// A question is passed to the query dispatcher, its answer goes back to the model in a follow-up,
// and the pair is stored for later steps. One question per step is the limit: the second call in
// the first answer, "again?", is not dispatched, and neither is "more?" from the follow-up.
TEST_F(ReasoningNode, AskUserAnswerIsSentBackAndRemembered) {
  fake.script("reasoning", "", Answer::step({ToolCall{"ask_user", R"({"question":"Which password?"})"},
                                             ToolCall{"ask_user", R"({"question":"again?"})"}}));
  fake.script("reasoning", "query", Answer::step({ToolCall{"ask_user", R"({"question":"more?"})"}}));
  auto tools = std::make_shared<AnsweringTools>();
  auto store = std::make_shared<DefaultStore>();
  store->set(token, "ask_user_memories", Json::parse(R"([{"query":"Name?","response":"Ann"}])"));
  GraphConfigOptions o;
  o.query_dispatcher = tools;
  o.store = store;
  double now = 0.0;
  // A clock that moves on by 0.25 seconds with each reading. One reading at the start and one at
  // the end of a phase give exactly 250 ms, so durations can be compared as fixed text. The lambda
  // holds `now` by reference, so the variable must outlive the run.
  o.timer = std::make_shared<agent::TimeLogger>([](std::string_view) {}, [&] { return now += 0.25; });
  ReasoningResult r = reasoning_node(state(), config(o), token);
  EXPECT_EQ(tools->calls, (std::vector<std::string>{R"(ask_user {"question":"Which password?"})"}));
  // Appended after the earlier answers.
  EXPECT_EQ(store->get(token, "ask_user_memories"),
            Json::parse(R"([{"query":"Name?","response":"Ann"},{"query":"Which password?","response":"hunter2"}])"));
  EXPECT_TRUE(lines->has("info", "AP: Query enrichment call completed (250ms)")) << lines->all();
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].sub_node, "query");
  EXPECT_EQ(requests[1].body_json()["context_json"]["query_refinement_results"],
            "\n\nQUERY TOOL RESPONSE (ask_user):\nhunter2\n");
  // The primary request already tells the model which query tools exist.
  EXPECT_EQ(requests[0].body_json()["context_json"]["query_tools"][0]["name"], "ask_user");
  // The follow-up asked again instead of deciding: no second round trip.
  EXPECT_TRUE(r.update.reasoning_decision.absent());
  EXPECT_TRUE(lines->has("warning", "AP: No decide_action (after query enrichment) \u2014 deferring to merge"));
}

// Pins how an answer value becomes text. Strings are sent without quotes, other values in the
// style of Python's json.dumps, so [1,2] becomes "[1, 2]"; null and false become an empty text. A
// failed query sends a fixed hint in place of the result "no".
TEST_F(ReasoningNode, QueryAnswerTextsAndTheirLogs) {
  struct Case {
    Json answer;
    bool success;
    std::optional<std::string> error;
    std::string sent;    // the result part of the follow-up's text; empty: json.dumps of the answer
    std::string logged;  // at info, or at warning when the query failed
  };
  // Longer than the log allows: the model receives all 200 characters, while the log line stops
  // after 120 and adds "...".
  const std::string long_text(200, 'y');
  const Case cases[] = {
      {Json::array({1, 2}), true, std::nullopt, "[1, 2]\n", "AP: Query 'ask_user' result: [1, 2]"},
      {Json::parse(R"({"caf\u00e9":[1.5,null,"\u2603"],"n":{"t":true}})"), true, std::nullopt, "", ""},
      {nullptr, true, std::nullopt, "\n", "AP: Query 'ask_user' result: "},
      {false, true, std::nullopt, "\n", "AP: Query 'ask_user' result: "},
      {long_text, true, std::nullopt, long_text + "\n", "AP: Query 'ask_user' result: " + std::string(120, 'y') + "..."},
      {"no", false, "timed out", "(query failed \u2014 proceed with your best judgment)\n",
       "AP: Query tool 'ask_user' failed: timed out"},
      {"no", false, std::nullopt, "(query failed \u2014 proceed with your best judgment)\n",
       "AP: Query tool 'ask_user' failed: None"},
  };
  // Copied, not referenced, because the two expected texts are filled in below for the row that
  // leaves them empty.
  for (Case c : cases) {
    if (c.sent.empty()) {
      // The expected text comes from Python itself, so spacing and the escaping of non-ASCII
      // characters are compared with the real json.dumps and not with a handwritten guess. The
      // script prints no newline; the one the node adds is appended afterwards.
      const std::string dumped =
          test_support::run_python("import json, sys\nprint(json.dumps(json.loads(sys.stdin.read())), end='')",
                                   c.answer.dump());
      c.sent = dumped + "\n";
      c.logged = "AP: Query 'ask_user' result: " + dumped;
    }
    lines = std::make_shared<Lines>();
    fake.script("reasoning", "", Answer::step({ToolCall{"ask_user", R"({"question":"q?"})"}}));
    fake.script("reasoning", "query", Answer::step({ToolCall{"decide_action", typing("x").dump()}}));
    auto tools = std::make_shared<AnsweringTools>();
    tools->answer = c.answer;
    tools->succeed = c.success;
    tools->error = c.error;
    auto store = std::make_shared<DefaultStore>();
    GraphConfigOptions o;
    o.query_dispatcher = tools;
    o.store = store;
    reasoning_node(state(), config(o), token);
    EXPECT_EQ(fake.requests().back().body_json()["context_json"]["query_refinement_results"],
              "\n\nQUERY TOOL RESPONSE (ask_user):\n" + c.sent)
        << c.answer;
    EXPECT_TRUE(lines->has(c.success ? "info" : "warning", c.logged)) << lines->all();
    // Only an answered question is remembered.
    if (c.success) {
      // What is stored is the text sent to the model without its closing newline, not the original
      // JSON value. For a null answer the stored response is therefore an empty string.
      EXPECT_EQ(store->get(token, "ask_user_memories"),
                Json::array({Json{{"query", "q?"}, {"response", c.sent.substr(0, c.sent.size() - 1)}}}));
    } else {
      EXPECT_TRUE(store->get(token, "ask_user_memories").is_null()) << store->get(token, "ask_user_memories");
    }
  }
}

// A dispatcher that throws is handled apart from one that reports a failure: the log says
// "dispatch error" and the model reads "query error" instead of "query failed". In both cases the
// follow-up still runs, so the step can reach a decision.
TEST_F(ReasoningNode, FailingQueryToolStillGetsAFollowUp) {
  fake.script("reasoning", "", Answer::step({ToolCall{"ask_user", "{}"}}));
  fake.script("reasoning", "query", Answer::step({ToolCall{"decide_action", typing("x").dump()}}));
  auto tools = std::make_shared<AnsweringTools>();
  tools->fail = true;
  GraphConfigOptions o;
  o.query_dispatcher = tools;
  ReasoningResult r = reasoning_node(state(), config(o), token);
  EXPECT_TRUE(lines->has("warning", "AP: Query tool 'ask_user' dispatch error: user gone"));
  EXPECT_EQ(fake.requests().back().body_json()["context_json"]["query_refinement_results"],
            "\n\nQUERY TOOL RESPONSE (ask_user):\n(query error \u2014 proceed with your best judgment)\n");
  EXPECT_TRUE(r.update.reasoning_decision.has_value());
}

// Adds a directory with one real skill file to the fixture. SetUp creates it before each test and
// TearDown removes it even after a failed assertion, so no test sees files left by another.
class TaskSkills : public ReasoningNode {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir = std::filesystem::temp_directory_path() / ("skills-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The part between the --- lines is a header that must not reach the model; what remains is
    // "Use the SSO button.", 19 characters without the final newline. The temporary stream closes
    // at the end of the statement, so the file is complete before the node reads it.
    std::ofstream(dir / "login.md") << "---\nname: login\n---\nUse the SSO button.\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // The index names two skills, but the file of "checkout" is never created. It stands for a skill
  // that is listed and cannot be loaded. The step is a parameter because the age of an active
  // skill depends on it.
  AgentState skill_state(std::int64_t step) {
    AgentState s = state();
    s.step = step;
    s.task_skill_index = Json::array({Json{{"name", "login"}, {"file_path", (dir / "login.md").string()}},
                                      Json{{"name", "checkout"}, {"file_path", (dir / "gone.md").string()}}});
    return s;
  }
  // Skills must be switched on explicitly; the plain config() leaves them off.
  RunnableConfig skills_on() {
    GraphConfigOptions o;
    o.enable_task_skills = true;
    return config(o);
  }
  std::filesystem::path dir;
};

// At step 9 the active skill from step 2 is 7 steps old, beyond the limit of 5, and would normally
// be retired with a log line. As the model asks for "login" in the same step, the new skill takes
// its place and starts its own life with step_loaded 9.
TEST_F(TaskSkills, RequestedSkillIsLoadedAndActive) {
  fake.script("reasoning", "", Answer::step({ToolCall{"get_task_skill", R"({"name":"login"})"}}));
  fake.script("reasoning", "skill_discovery", Answer::step({ToolCall{"decide_action", typing("x").dump()}}));
  // An older skill, past its time, is replaced without being retired.
  AgentState s = skill_state(9);
  s.task_skill_active = Json::parse(R"({"name":"checkout","content":"Pay.","step_loaded":2})");
  ReasoningResult r = reasoning_node(s, skills_on(), token);
  EXPECT_EQ(r.update.task_skill_active.value().get(),
            Json::parse(R"({"name":"login","content":"Use the SSO button.","step_loaded":9})"));
  EXPECT_EQ(lines->position("info", "AP: Active skill 'checkout' expired"), -1) << lines->all();
  EXPECT_EQ(fake.requests().back().body_json()["context_json"]["skill_domain_guidance"],
            "\n\nTASK SKILL GUIDANCE (login):\nUse the SSO button.\n\nUse this guidance to inform your action decision.");
  EXPECT_TRUE(lines->has("info", "AP: get_task_skill('login') \u2014 19 chars loaded, active for 5 steps"));
  // The count comes from the index. The entry whose file does not exist is included, since files
  // are read when a skill is requested.
  EXPECT_TRUE(lines->has("info", "AP: Task skill tool registered (2 skills)"));
}

// Both kinds of miss look the same to the model: a follow-up with an error text and the list of
// indexed names. That list still contains "checkout" even when its own file is the one that is
// gone.
TEST_F(TaskSkills, MissingSkillFileIsNotFound) {
  // A file that is gone, and a name the index does not hold.
  for (const std::string name : {"checkout", "search"}) {
    lines = std::make_shared<Lines>();
    fake.script("reasoning", "", Answer::step({ToolCall{"get_task_skill", Json({{"name", name}}).dump()}}));
    fake.script("reasoning", "skill_discovery", Answer::step({ToolCall{"decide_action", typing("x").dump()}}));
    AgentState s = skill_state(3);
    // Loaded at step 2 and looked at in step 3, so it is still in force. A failed request must not
    // push it out.
    const Json active = Json::parse(R"({"name":"login","content":"Use SSO.","step_loaded":2})");
    s.task_skill_active = active;
    ReasoningResult r = reasoning_node(s, skills_on(), token);
    EXPECT_EQ(r.update.task_skill_active.value().get(), active) << name;  // unchanged
    const agent::Json request = fake.requests().back().body_json();
    EXPECT_EQ(request["sub_node"], "skill_discovery");
    EXPECT_EQ(request["context_json"]["skill_domain_guidance"],
              "\n\nTASK SKILL ERROR: Skill '" + name + "' not found. Available: login, checkout\n");
    EXPECT_TRUE(lines->has("warning", "AP: get_task_skill('" + name + "') \u2014 not found")) << lines->all();
    EXPECT_TRUE(lines->has("info", "AP: Task skill enrichment call completed"));
  }
}

// At step 20 a skill loaded at step 3 is long past its time, yet with the feature off it is
// neither injected nor retired. The get_task_skill call is passed over without a follow-up, and
// the decision in the same answer is used.
TEST_F(TaskSkills, WithSkillsOffARequestIsIgnoredAndNothingExpires) {
  fake.script("reasoning", "", Answer::step({ToolCall{"get_task_skill", R"({"name":"login"})"},
                                             ToolCall{"decide_action", typing("x").dump()}}));
  AgentState s = skill_state(20);
  s.task_skill_active = Json::parse(R"({"name":"login","content":"Use SSO.","step_loaded":3})");
  const size_t before = fake.requests().size();
  ReasoningResult r = reasoning_node(s, config(), token);
  EXPECT_EQ(fake.requests().size(), before + 1);
  EXPECT_EQ(lines->position("info", "AP: Active skill 'login' expired"), -1) << lines->all();
  EXPECT_EQ(lines->position("info", "AP: get_task_skill"), -1);
  EXPECT_TRUE(r.update.reasoning_decision.has_value());
}

// A skill stays active while the current step minus the loading step is below 5. Loaded at 3, it
// is injected at step 7 (difference 4) and retired at step 8 (difference 5). The two rows on
// either side of the limit guard against an error by one.
TEST_F(TaskSkills, ActiveSkillIsInjectedForFiveStepsThenRetired) {
  struct Case {
    const char* skill;
    std::int64_t step;
    bool injected;
    const char* injected_log;
    const char* expired_log;  // empty: no expiry
  };
  const Case cases[] = {
      {R"({"name":"login","content":"Use SSO.","step_loaded":3})", 3, true,
       "AP: Active skill 'login' injected into context (step 3, loaded at 3)", ""},
      {R"({"name":"login","content":"Use SSO.","step_loaded":3})", 7, true,
       "AP: Active skill 'login' injected into context (step 7, loaded at 3)", ""},
      {R"({"name":"login","content":"Use SSO.","step_loaded":3})", 8, false, "",
       "AP: Active skill 'login' expired (loaded at step 3, current step 8, TTL=5)"},
      // Without a loading step the skill counts as loaded at step 0.
      {R"({"name":"login","content":"Use SSO."})", 4, true,
       "AP: Active skill 'login' injected into context (step 4, loaded at 0)", ""},
      {R"({"name":"login","content":"Use SSO."})", 5, false, "",
       "AP: Active skill 'login' expired (loaded at step 0, current step 5, TTL=5)"},
  };
  for (const Case& c : cases) {
    lines = std::make_shared<Lines>();
    decide(typing("x"));
    AgentState s = skill_state(c.step);
    s.task_skill_active = Json::parse(c.skill);
    ReasoningResult r = reasoning_node(s, skills_on(), token);
    const Json context = fake.requests().back().body_json()["context_json"];
    if (c.injected) {
      EXPECT_EQ(context["active_skill_name"], "login") << c.step;
      EXPECT_EQ(context["active_skill_block"],
                "Domain-specific guidance currently active for this page. Follow this guidance when making your "
                "action decision.\n\nUse SSO.");
      EXPECT_TRUE(r.update.task_skill_active.has_value());
      // The skill is announced before the sections that go into the context.
      const long injected = lines->position("info", c.injected_log);
      // Must stop the test here: a missing line gives -1, which is smaller than any real position,
      // so the order check below would pass for the wrong reason.
      ASSERT_NE(injected, -1) << lines->all();
      EXPECT_LT(injected, lines->position("info", "AP: Flat DOM list included")) << lines->all();
    } else {
      EXPECT_FALSE(context.contains("active_skill_name")) << c.step;
      EXPECT_FALSE(context.contains("active_skill_block"));
      // A retired skill is not written to the update, whereas one that is still in force is
      // written again at each step.
      EXPECT_TRUE(r.update.task_skill_active.absent());
      EXPECT_EQ(lines->position("info", "AP: Active skill 'login' injected"), -1);
    }
    // Looks at the first character, which is the terminating zero when the row expects no expiry
    // line.
    if (*c.expired_log) {
      EXPECT_TRUE(lines->has("info", c.expired_log)) << lines->all();
    } else {
      EXPECT_EQ(lines->position("info", "AP: Active skill 'login' expired"), -1) << c.step << lines->all();
    }
  }
}

// Checks that data from three sources meets in one request: the element list and the focus from
// the state, and remembered values from the store. The focus text in the context uses the
// description, while the log line uses the role of the focused element.
TEST_F(ReasoningNode, PageSectionsAndMemoryReachTheContext) {
  decide(typing("x"));
  auto store = std::make_shared<DefaultStore>();
  store->set(token, "order_id", "A-17");
  GraphConfigOptions o;
  o.store = store;
  AgentState s = state();
  s.focus_info = Json{{"description", "input#q focused"}};
  s.focus_element = Json{{"role", "textbox"}};
  ReasoningResult r = reasoning_node(s, config(o), token);
  ASSERT_TRUE(r.update.reasoning_decision.has_value()) << lines->all();
  const Json context = last_body()["context_json"];
  EXPECT_EQ(context["focus_element_str"], "input#q focused");
  // The context is const, and reading a missing key from a const JSON object is undefined, so the
  // presence of the key is checked first.
  ASSERT_TRUE(context.contains("dom_list_str"));
  EXPECT_NE(context["dom_list_str"].get<std::string>().find("[4] button"), std::string::npos) << context["dom_list_str"];
  EXPECT_NE(context["memory_str"].get<std::string>().find("A-17"), std::string::npos) << context["memory_str"];
  EXPECT_TRUE(lines->has("info", "AP: Flat DOM list included (1 elements)"));
  EXPECT_TRUE(lines->has("info", "AP: Focus element context included: textbox"));
}

// Run once with a terminal decision and once with a failed call, because both ways out of the step
// must stop the same timer phases. A phase left running would have no time to report.
TEST_F(ReasoningNode, TimerPhasesOfTheStep) {
  for (const bool fails : {false, true}) {
    if (fails) {
      fake.script("reasoning", "", Answer::text(500, "down"));
    } else {
      decide({{"status", "complete"}});
    }
    double now = 0.0;
    auto timer = std::make_shared<agent::TimeLogger>([](std::string_view) {}, [&] { return now += 0.25; });
    // The total is started by the test, in the place of whatever opens the step; the node is
    // expected to stop it. The name contains the step number, so it has to match the 3 set in
    // state().
    timer->start("step_3_total");
    GraphConfigOptions o;
    o.timer = timer;
    reasoning_node(state(), config(o), token);
    // Both phases end with the step: the call's own, and the step's total at
    // a terminal decision or a failure.
    EXPECT_TRUE(timer->get_time("step_3_reasoning_api").has_value()) << fails;
    EXPECT_TRUE(timer->get_time("step_3_total").has_value()) << fails;
  }
}

// A target that cannot be tied to an element on the page is removed, and the rest of the decision
// stays valid. The index alone identifies an element: {"role":"button","locator":"#go"} is
// rejected although the locator exists on the page, and a null index counts as a missing one.
TEST_F(ReasoningNode, TargetOutsideThePageIsDropped) {
  struct Case {
    Json target;
    Json flat_dom;
    const char* reason;  // of the debug line; empty: no line
  };
  const Json page = Json::parse(R"([{"index":4,"role":"button","locator":"#go"}])");
  const Case cases[] = {
      {{{"index", 9}}, page, "Element not found (index=9)"},
      {{{"index", 4}}, Json::array(), "DOM list not available"},
      {{{"role", "button"}, {"locator", "#go"}}, page, "Target element missing index"},
      {{{"index", nullptr}, {"locator", "#go"}}, page, "Target element missing index"},
      // Not a map: dropped without validation.
      {"the blue button", page, ""},
  };
  for (const Case& c : cases) {
    lines = std::make_shared<Lines>();
    decide({{"status", "continue"}, {"action_type", "click"}, {"target_element", c.target}});
    AgentState s = state();
    s.flat_dom_list = c.flat_dom;
    ReasoningResult r = reasoning_node(s, config(), token);
    EXPECT_FALSE(r.update.reasoning_decision.value().target_element) << c.target;
    if (*c.reason) {
      EXPECT_TRUE(lines->has("debug", std::string("AP: Target element validation failed: ") + c.reason))
          << lines->all();
    } else {
      EXPECT_EQ(lines->position("debug", "AP: Target element validation failed"), -1) << lines->all();
    }
    EXPECT_EQ(lines->position("info", "AP: target_element"), -1);
  }
}

// Evidence without an outcome is logged with the outcome "unknown". An outcome of "n/a" suppresses
// both lines, evidence included. Long evidence is cut: of 160 characters 150 are logged, which the
// exact match in has() confirms, as a longer line would not be equal.
TEST_F(ReasoningNode, PreviousOutcomeLogs) {
  struct Case {
    Json args;
    std::vector<std::string> logged, not_logged;
  };
  const Case cases[] = {
      {{{"status", "continue"}, {"outcome_evidence", "cart badge shows 1"}},
       {"AP: Previous action outcome: unknown", "AP: Evidence: cart badge shows 1"},
       {}},
      {{{"status", "continue"}, {"previous_action_outcome", "n/a"}, {"outcome_evidence", "nothing yet"}},
       {},
       {"AP: Previous action outcome: ", "AP: Evidence: "}},
      {{{"status", "continue"}, {"previous_action_outcome", "failure"}, {"outcome_evidence", std::string(160, 'e')}},
       {"AP: Previous action outcome: failure", "AP: Evidence: " + std::string(150, 'e')},
       {}},
  };
  for (const Case& c : cases) {
    lines = std::make_shared<Lines>();
    decide(c.args);
    reasoning_node(state(), config(), token);
    for (const auto& l : c.logged) EXPECT_TRUE(lines->has("info", l)) << l << "\n" << lines->all();
    // Searched by prefix, so the line is ruled out whatever value would follow it.
    for (const auto& l : c.not_logged) EXPECT_EQ(lines->position("info", l), -1) << l << "\n" << lines->all();
  }
}

// Every call the node makes on its step logger, with its named values.
class RecordingStepLogger : public agent::StepLogger {
 public:
  // Calls without values of interest record their name alone. The tests compare the complete list,
  // so an unexpected call still shows up as an extra entry.
  void begin_run(const agent::BeginRunArgs&) override { add({{"op", "begin_run"}}); }
  void end_run(const agent::EndRunArgs&) override { add({{"op", "end_run"}}); }
  std::string get_run_dir() const override { return ""; }
  void stamp_initial_step() override { add({{"op", "stamp_initial_step"}}); }
  std::shared_ptr<agent::StepLogger> create_child_logger(const std::string&) override {
    add({{"op", "create_child_logger"}});
    return nullptr;
  }
  void begin_step(std::int64_t step) override { add({{"op", "begin_step"}, {"step", step}}); }
  void end_step(std::int64_t step, std::string_view status) override {
    add({{"op", "end_step"}, {"step", step}, {"status", std::string(status)}});
  }
  void log_screenshot(const agent::ScreenshotLogArgs&) override { add({{"op", "log_screenshot"}}); }
  void log_dag(const agent::DagLogArgs&) override { add({{"op", "log_dag"}}); }
  // Optional fields are stored as null when unset, so the expected JSON can tell a missing error
  // or request id from an empty one.
  void log_reasoning(const agent::ReasoningLogArgs& a) override {
    add({{"op", "log_reasoning"},
         {"step", a.step},
         {"dynamic_context", a.dynamic_context},
         {"flat_dom_included", a.flat_dom_included},
         {"raw_response", a.raw_response.get()},
         {"parsed_decision", a.parsed_decision.get()},
         {"credits_consumed", a.credits_consumed},
         {"duration_ms", a.duration_ms},
         {"error", a.error ? Json(*a.error) : Json()},
         {"request_id", a.request_id ? Json(*a.request_id) : Json()},
         {"call_chain", a.call_chain.get()}});
  }
  void log_vision(const agent::VisionLogArgs&) override { add({{"op", "log_vision"}}); }
  void log_action(const agent::ActionLogArgs&) override { add({{"op", "log_action"}}); }
  void log_describe_trigger(std::int64_t, std::string_view, const Json&) override {
    add({{"op", "log_describe_trigger"}});
  }

  Json calls = Json::array();

 private:
  void add(Json call) {
    // Calls are added under the lock; tests read the public list without it, and therefore only
    // after the node has returned.
    std::lock_guard lock(mutex_);
    calls.push_back(std::move(call));
  }
  std::mutex mutex_;
};

// One path through the node and the full list of step log calls it must make, in order. `arrange`
// is run twice by the test, so it must be repeatable and may not depend on anything left from its
// first run.
struct StepLogCase {
  const char* name;
  // Scripts the controller and adjusts the state and options of the run.
  std::function<void(FakeController&, AgentState&, GraphConfigOptions&)> arrange;
  const char* expected_calls;  // JSON list
};

class ReasoningStepLog : public ReasoningNode, public testing::WithParamInterface<StepLogCase> {};

TEST_P(ReasoningStepLog, RecordsEachPathOfTheStep) {
  const StepLogCase& c = GetParam();
  AgentState s = state();
  GraphConfigOptions o;
  c.arrange(fake, s, o);

  // The same run twice: without a step logger nothing else changes.
  double now = 0.0;
  // Each timed phase is one tick long, so the expected logs contain 250.0 however far the clock
  // has run. Both runs can therefore share the timer. The forced stuck also shows 250.0 despite
  // its three calls, so the corrections add nothing to this phase.
  o.timer = std::make_shared<agent::TimeLogger>([](std::string_view) {}, [&] { return now += 0.25; });
  const ReasoningResult without = reasoning_node(s, config(o), token);
  // A spare state and spare options: this second call matters just for the answers it queues,
  // because the first run has used up its own. The second run takes the same `s` and `o` as the
  // first, so the step logger is the one difference between them.
  AgentState again = state();
  GraphConfigOptions more;
  c.arrange(fake, again, more);  // the same answers once more

  auto logger = std::make_shared<RecordingStepLogger>();
  o.step_logger = logger;
  const ReasoningResult with = reasoning_node(s, config(o), token);

  EXPECT_EQ(logger->calls, Json::parse(c.expected_calls)) << logger->calls.dump(1);
  // The step logger sees a completed description and other extras; comparing both runs proves that
  // none of this leaks into the update.
  EXPECT_EQ(with.update.reasoning_decision, without.update.reasoning_decision);
  EXPECT_EQ(with.update.status, without.update.status);
  EXPECT_EQ(with.update.final_screenshot_b64, without.update.final_screenshot_b64);
  EXPECT_EQ(with.update.credits_consumed, without.update.credits_consumed);
}


// Common rule of the rows: a decision gives one log_reasoning entry, and end_step follows it only
// when the decision is terminal. The raw answer and the parsed decision are logged side by side,
// so a reader can see what the node changed. The context is logged as a fixed phrase, since the
// prompt is not put together on this side.
const StepLogCase kStepLogCases[] = {
        // A terminal decision: the resolved locator in the raw answer, the
        // template label for the missing description, then the step closed.
        StepLogCase{"complete_closes_the_step",
                    [](FakeController& f, AgentState&, GraphConfigOptions&) {
                      // "Typing milk" is made from the action type and the text parameter and
                      // appears in the log entry alone. The response header x-request-id supplies
                      // the request id, both for the entry as a whole and for its place in the
                      // call chain.
                      f.script("reasoning", "",
                               Answer::step({ToolCall{"decide_action",
                                                      Json({{"status", "complete"},
                                                            {"action_type", "type"},
                                                            {"action_instruction", "PRIMARY: search box; role=textbox"},
                                                            {"action_params", {{"text", "milk"}}},
                                                            {"rationale", "done"},
                                                            {"target_element", {{"index", 4}, {"locator", "#made-up"}}}})
                                                          .dump()}},
                                            1.5)
                                   .with_header("x-request-id", "req-1"));
                    },
                    R"json([{"op":"log_reasoning","step":3,"dynamic_context":"(assembled server-side)",
                         "flat_dom_included":true,
                         "raw_response":{"status":"complete","action_type":"type",
                           "action_instruction":"PRIMARY: search box; role=textbox","action_params":{"text":"milk"},
                           "rationale":"done","target_element":{"index":4,"locator":"#go"}},
                         "parsed_decision":{"status":"complete","action_type":"type",
                           "action_instruction":"PRIMARY: search box; role=textbox","action_params":{"text":"milk"},
                           "rationale":"done","human_description":"Typing milk",
                           "target_element":{"index":4,"locator":"#go"}},
                         "credits_consumed":1.5,"duration_ms":250.0,"error":null,"request_id":"req-1",
                         "call_chain":[{"call_index":0,"sub_node":"","request_id":"req-1"}]},
                        {"op":"end_step","step":3,"status":"complete"}])json"},
        // Recovery from a first stuck: logged, carrying its transaction, not closed.
        StepLogCase{"first_stuck_is_logged_but_not_closed",
                    [](FakeController& f, AgentState& s, GraphConfigOptions&) {
                      // An empty page turns flat_dom_included to false. The unknown action
                      // "teleport" stays in the raw answer and becomes null in the parsed
                      // decision.
                      s.flat_dom_list = Json::array();
                      f.script("reasoning", "",
                               Answer::step({ToolCall{"decide_action",
                                                      Json({{"status", "stuck"},
                                                            {"action_type", "teleport"},
                                                            {"human_description", "Giving up"},
                                                            {"transaction", {{"action", "create"}, {"goal", "pay"}}}})
                                                          .dump()}}));
                    },
                    R"json([{"op":"log_reasoning","step":3,"dynamic_context":"(assembled server-side)",
                         "flat_dom_included":false,
                         "raw_response":{"status":"stuck","action_type":"teleport","human_description":"Giving up",
                           "transaction":{"action":"create","goal":"pay"}},
                         "parsed_decision":{"status":"stuck","action_type":null,"action_instruction":"",
                           "action_params":{},"rationale":"","human_description":"Giving up","target_element":null,
                           "transaction":{"action":"create","goal":"pay"}},
                         "credits_consumed":0.0,"duration_ms":250.0,"error":null,"request_id":null,
                         "call_chain":[{"call_index":0,"sub_node":"","request_id":null}]}])json"},
        StepLogCase{"second_stuck_closes_the_step",
                    [](FakeController& f, AgentState& s, GraphConfigOptions&) {
                      // With recovery already tried, this stuck is final and the step is closed.
                      // The answer has a single field, so the row also shows the defaults of a
                      // parsed decision: empty strings, an empty parameter object and null for
                      // action type and target.
                      s.recovery_attempted = true;
                      f.script("reasoning", "", Answer::step({ToolCall{"decide_action", R"({"status":"stuck"})"}}));
                    },
                    R"json([{"op":"log_reasoning","step":3,"dynamic_context":"(assembled server-side)",
                         "flat_dom_included":true,"raw_response":{"status":"stuck"},
                         "parsed_decision":{"status":"stuck","action_type":null,"action_instruction":"",
                           "action_params":{},"rationale":"","human_description":"","target_element":null},
                         "credits_consumed":0.0,"duration_ms":250.0,"error":null,"request_id":null,
                         "call_chain":[{"call_index":0,"sub_node":"","request_id":null}]},
                        {"op":"end_step","step":3,"status":"stuck"}])json"},
        StepLogCase{"host_tool_called_directly",
                    [](FakeController& f, AgentState&, GraphConfigOptions& o) {
                      // There is no decide_action answer to log here, so the raw response is put
                      // together from the tool's name and arguments. The tool still has to run, so
                      // the step is not closed.
                      o.tool_dispatcher = std::make_shared<StaticTools>(
                          std::vector<agent::ExternalToolSchema>{{.name = "search_api", .description = "Search"}});
                      f.script("reasoning", "",
                               Answer::step({ToolCall{"search_api", R"({"q":"milk"})"}}, 0.5)
                                   .with_header("x-request-id", "req-9"));
                    },
                    R"json([{"op":"log_reasoning","step":3,"dynamic_context":"(assembled server-side)",
                         "flat_dom_included":true,
                         "raw_response":{"external_tool_call":"search_api","arguments":{"q":"milk"}},
                         "parsed_decision":{"status":"continue","action_type":"tool_call",
                           "action_instruction":"Call external tool: search_api","action_params":{},
                           "rationale":"LLM invoked external tool 'search_api' directly","target_element":null,
                           "tool_call":{"tool_name":"search_api","parameters":{"q":"milk"}},
                           "human_description":"Call external tool: search_api"},
                         "credits_consumed":0.5,"duration_ms":250.0,"error":null,"request_id":"req-9",
                         "call_chain":[{"call_index":0,"sub_node":"","request_id":"req-9"}]}])json"},
        // Forced stuck after two corrections: the last call's request id, all
        // three calls and their credits; the step stays open.
        StepLogCase{"invented_variables_force_stuck",
                    [](FakeController& f, AgentState&, GraphConfigOptions&) {
                      // This answer has no request id header, so the first link of the call chain
                      // carries null while the two corrections carry r1 and r2.
                      f.script("reasoning", "", Answer::step({ToolCall{"decide_action", typing("{{a}}").dump()}}, 1.0));
                      f.script("reasoning", "variable_validation",
                               Answer::step({ToolCall{"decide_action", typing("{{b}}").dump()}}, 1.0)
                                   .with_header("x-request-id", "r1"));
                      f.script("reasoning", "variable_validation",
                               Answer::step({ToolCall{"decide_action", typing("${c}").dump()}}, 1.0)
                                   .with_header("x-request-id", "r2"));
                    },
                    R"json([{"op":"log_reasoning","step":3,"dynamic_context":"(assembled server-side)",
                         "flat_dom_included":true,
                         "raw_response":{"error":"invented_variables: {{c}}, {{c}}"},
                         "parsed_decision":{"status":"stuck","action_type":"wait",
                           "rationale":"AP invented variable references that do not exist: {{c}}, {{c}}"},
                         "credits_consumed":3.0,"duration_ms":250.0,"error":"Invented variables: {{c}}, {{c}}",
                         "request_id":"r2",
                         "call_chain":[{"call_index":0,"sub_node":"","request_id":null},
                                       {"call_index":1,"sub_node":"variable_validation","request_id":"r1"},
                                       {"call_index":2,"sub_node":"variable_validation","request_id":"r2"}]}])json"},
        StepLogCase{"deferral_logs_nothing",
                    [](FakeController& f, AgentState&, GraphConfigOptions&) {
                      // An answer without calls yields no decision, hence nothing to log and no
                      // step to close.
                      f.script("reasoning", "", Answer::step({}));
                    },
                    "[]"},
        StepLogCase{"failed_call_logs_nothing",
                    [](FakeController& f, AgentState&, GraphConfigOptions&) {
                      // The failure is reported through the update alone; the step log gets
                      // neither an entry nor an end_step from the node.
                      f.script("reasoning", "", Answer::text(500, "down"));
                    },
                    "[]"}};

INSTANTIATE_TEST_SUITE_P(Paths, ReasoningStepLog, testing::ValuesIn(kStepLogCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The answer is written as a raw JSON body because it must lack the credits field. The missing
// value is read as 0.0, and so is the duration when no timer is configured. Neither gap may stop
// the step from being logged and closed.
TEST_F(ReasoningNode, WithoutATimerTheReasoningDurationIsZero) {
  // An answer that carries no credits at all.
  fake.script("reasoning", "",
              Answer::json({{"tool_calls", {{{"name", "decide_action"}, {"arguments_json", R"({"status":"complete"})"}}}}}));
  auto logger = std::make_shared<RecordingStepLogger>();
  GraphConfigOptions o;
  o.step_logger = logger;
  ReasoningResult r = reasoning_node(state(), config(o), token);
  EXPECT_EQ(r.update.status.value(), AgentStatus::COMPLETE);
  EXPECT_DOUBLE_EQ(r.update.credits_consumed.value(), 0.0);
  // Checked first and fatally, because the entries are read by index below.
  ASSERT_EQ(logger->calls.size(), 2u) << logger->calls.dump(1);
  EXPECT_EQ(logger->calls[0]["duration_ms"], 0.0);
  EXPECT_EQ(logger->calls[0]["credits_consumed"], 0.0);
  EXPECT_EQ(logger->calls[1], Json::parse(R"({"op":"end_step","step":3,"status":"complete"})"));
}

// Combines a dropdown round trip with the variable check, to show that the check applies to the
// follow-up's answer. With one retry the credits are 1.0 + 0.5 + 0.25 = 1.75; the second retry
// adds another 0.25 and gives 2.0.
TEST_F(ReasoningNode, ACleanAnswerToEitherRetryIsAccepted) {
  for (const int retries : {1, 2}) {
    lines = std::make_shared<Lines>();
    // A dropdown round trip first: its answer is the one checked.
    fake.script("reasoning", "", Answer::step({ToolCall{"get_select_options", R"({"element_index":7})"}}, 1.0));
    fake.script("reasoning", "select", Answer::step({ToolCall{"decide_action", typing("{{coupon}}").dump()}}, 0.5));
    // In the second round one more bad answer is queued ahead of the good one. Answers for the
    // same sub-node are served in the order they were queued.
    if (retries == 2) {
      fake.script("reasoning", "variable_validation",
                  Answer::step({ToolCall{"decide_action", typing("${phone}").dump()}}, 0.25));
    }
    fake.script("reasoning", "variable_validation",
                Answer::step({ToolCall{"decide_action", typing("{{email}}").dump()}}, 0.25));
    AgentState s = state();
    s.flat_dom_list = Json::parse(R"([{"index":7,"role":"combobox","options":["S"]}])");
    s.variables = Json::parse(R"({"email":{"syntax":"{{email}}"}})");
    auto logger = std::make_shared<RecordingStepLogger>();
    GraphConfigOptions o;
    o.step_logger = logger;
    ReasoningResult r = reasoning_node(s, config(o), token);
    EXPECT_EQ(r.update.reasoning_decision.value().action_params.get()["text"], "{{email}}") << retries;
    EXPECT_EQ(r.update.status.value(), AgentStatus::CONTINUE);
    EXPECT_DOUBLE_EQ(r.update.credits_consumed.value(), 1.75 + 0.25 * (retries - 1));
    ASSERT_FALSE(logger->calls.empty());
    // Taken from the step log, the sequence of sub-nodes proves the order of the calls: primary,
    // dropdown, then the corrections.
    Json sub_nodes = Json::array();
    for (const auto& entry : logger->calls[0]["call_chain"]) sub_nodes.push_back(entry["sub_node"]);
    EXPECT_EQ(sub_nodes, retries == 1 ? Json::parse(R"(["","select","variable_validation"])")
                                      : Json::parse(R"(["","select","variable_validation","variable_validation"])"));
    EXPECT_EQ(lines->has("warning", "AP: Invented variable refs detected: {{phone}}, {{phone}} (retry 2/2)"),
              retries == 2)
        << lines->all();
    if (retries == 2) {
      EXPECT_EQ(fake.requests().back().body_json()["context_json"]["variable_feedback"],
                "FINAL WARNING: You again referenced invented variables: {{phone}}, {{phone}}. This is not allowed. "
                "Available variables: [{{email}}]. Set status=stuck if you cannot authenticate.");
    }
  }
}

// An exception from the step logger is treated like a failed call. Although the model said
// "complete", the update carries ERROR with the exception's text after "AP failed: ", and no final
// screenshot.
TEST_F(ReasoningNode, AFailingStepLoggerEndsTheStepAsAFailure) {
  class Broken : public RecordingStepLogger {
    // Overridden in the private part of the class, which still works because the node calls it
    // through the base class.
    void log_reasoning(const agent::ReasoningLogArgs&) override { throw std::runtime_error("disk full"); }
  };
  decide({{"status", "complete"}});
  GraphConfigOptions o;
  o.step_logger = std::make_shared<Broken>();
  ReasoningResult r = reasoning_node(state(), config(o), token);
  EXPECT_EQ(r.update.status.value(), AgentStatus::ERROR);
  EXPECT_EQ(r.update.error_message.value(), "AP failed: disk full");
  EXPECT_TRUE(r.update.final_screenshot_b64.absent());
}

}  // namespace
