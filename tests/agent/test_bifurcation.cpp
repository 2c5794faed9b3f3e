/*
 * Checks how one objective is split into ordered flows, and what is returned when the split cannot
 * be had. The fixture scripts a fake controller, calls bifurcate through a step client and
 * inspects the result, the credits and the log. Two attempts are made: a failed call or a reply
 * without usable flows uses one up, and after the second the whole objective comes back as a
 * single flow. Values of the wrong kind inside a usable reply, and cancellation, reach the caller
 * as exceptions instead. Answers must be scripted before the run that consumes them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/bifurcation.hpp"
#include "agent/logging_utils.hpp"
#include "agent/models/reasoning.hpp"
#include "agent/step_client.hpp"
#include "base/pytext.hpp"
#include "tests/fakes/controller/fake_controller.hpp"

namespace {

using agent::Json;
using test_fakes::Answer;
using test_fakes::ToolCall;
Json J(const char* text) { return base::pytext::loads(text); }

ToolCall result_call(const char* args) { return ToolCall{"bifurcation_result", args}; }

class Bifurcation : public ::testing::Test {
 protected:
  Bifurcation() : client_(agent::StepClient::Args{fake_.base_url(), "key"}), logger_("Bifurcation", true) {}

  // Fills in the model and the client only where the test left them null, but always replaces the
  // logger, so that log() sees the run. The options are taken by value, which leaves the caller's
  // object unchanged for a second run.
  agent::BifurcationResult run(const std::string& objective, agent::BifurcateOptions o = {}) {
    if (o.model_instance == nullptr) o.model_instance = &model_;
    if (o.step_client == nullptr) o.step_client = &client_;
    o.logger = &logger_;
    return agent::bifurcate(objective, o, base::CancelToken());
  }
  void answer(Answer a) { fake_.script("bifurcation", "", std::move(a)); }
  std::string log() const { return logger_.contents(); }
  // Positions of the texts in the log, in order; fails when one is missing or out of order.
  void expect_in_order(const std::vector<std::string>& texts) const {
    std::string l = log();
    std::size_t at = 0;
    for (const auto& t : texts) {
      std::size_t found = l.find(t, at);
      ASSERT_NE(found, std::string::npos) << "missing or out of order: " << t << "\nlog:\n" << l;
      // Continuing behind the match means that a text listed twice must also occur twice in the
      // log.
      at = found + t.size();
    }
  }

  test_fakes::FakeController fake_;
  agent::StepClient client_;
  agent::models::ReasoningModel model_;
  agent::BufferLogger logger_;
};

// The shape of every fallback: the untouched objective at index 0 with the default of 8 steps, no
// start URL, no name and no variables. Only the credits differ, since replies that were received
// but unusable are still charged.
void expect_single_flow(const agent::BifurcationResult& r, const std::string& objective, double credits) {
  ASSERT_EQ(r.sub_objectives.size(), 1u);
  EXPECT_EQ(r.sub_objectives[0], (agent::SubObjective{objective, 0, false, 8, std::nullopt, ""}));
  EXPECT_EQ(r.total_flows, 1);
  EXPECT_TRUE(r.is_single_flow);
  EXPECT_EQ(*r.extracted_variables, Json::object());
  EXPECT_DOUBLE_EQ(r.credits_consumed, credits);
}

// Calls bifurcate directly because run() would fill in the missing model. Without one, the client
// is left unused even though it is set.
TEST_F(Bifurcation, NoModelMeansOneFlowWithoutAControllerCall) {
  agent::BifurcateOptions o;
  o.step_client = &client_;
  o.logger = &logger_;
  expect_single_flow(agent::bifurcate("do it", o, base::CancelToken()), "do it", 0.0);
  EXPECT_TRUE(fake_.requests().empty());
}

// Flows are sorted by index, and ties keep the order of the answer. "second" has no index and
// takes its array position, 1; 0.9 is cut to 0 and so ties with "first-tie", which comes later in
// the answer. Loose values are converted: 1 becomes true and "4" becomes 4.
TEST_F(Bifurcation, SendsTheContextAndSortsTheFlows) {
  answer(Answer::step({result_call(R"({"is_single_flow": false, "sub_objectives": [
      {"objective": "third", "sequence_index": 5, "start_url": "https://a.example", "name": "n"},
      {"objective": "second", "requires_clean_start": 1, "estimated_steps": "4"},
      {"objective": "first", "sequence_index": 0.9, "start_url": null},
      {"objective": "first-tie", "sequence_index": 0},
      {"objective": "huge", "sequence_index": 18446744073709551615},
      {"objective": "huger", "sequence_index": 1e300, "estimated_steps": -1e300}]})")},
                      0.5));
  Json vars = J(R"({"b": {"value": 1}, "a": {"value": 2}})");
  agent::BifurcateOptions o;
  o.variables = &vars;
  auto r = run("whole", o);
  auto reqs = fake_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].node, "bifurcation");
  EXPECT_EQ(reqs[0].sub_node, "");
  // The names keep the order of the variables object, b before a; they are not sorted here.
  EXPECT_EQ(reqs[0].body_json()["context_json"], J(R"({"objective": "whole", "existing_variable_names": ["b", "a"]})"))
      << reqs[0].body;
  ASSERT_EQ(r.sub_objectives.size(), 6u);
  EXPECT_EQ(r.sub_objectives[0], (agent::SubObjective{"first", 0, false, 8, std::nullopt, ""}));
  EXPECT_EQ(r.sub_objectives[1].objective, "first-tie");
  EXPECT_EQ(r.sub_objectives[2], (agent::SubObjective{"second", 1, true, 4, std::nullopt, ""}));
  EXPECT_EQ(r.sub_objectives[3], (agent::SubObjective{"third", 5, false, 8, "https://a.example", "n"}));
  // Indexes beyond 64 bits still sort after every smaller one, in the answer's order.
  EXPECT_EQ(r.sub_objectives[4].objective, "huge");
  EXPECT_EQ(r.sub_objectives[5].objective, "huger");
  EXPECT_LT(r.sub_objectives[5].estimated_steps, 0);
  EXPECT_EQ(r.total_flows, 6);
  EXPECT_FALSE(r.is_single_flow);
  EXPECT_DOUBLE_EQ(r.credits_consumed, 0.5);
  expect_in_order({"bifurcate: objective split into 6 flows: ['first', 'first-tie', 'second', 'third', 'huge', 'huger']"});
}

// The first reply lacks the expected call. In the second, the first bifurcation_result has no
// flows and decides the attempt, although a well-formed one follows it. Both replies are paid for:
// 1.5 + 1.5 = 3.0.
TEST_F(Bifurcation, TwoUnusableRepliesFallBackWithTheirCredits) {
  answer(Answer::step({ToolCall{"other", "{}"}}, 1.5));
  answer(Answer::step({result_call(R"({"sub_objectives": []})"), result_call(R"({"sub_objectives": [{"objective": "x"}]})")}, 1.5));
  expect_single_flow(run("obj"), "obj", 3.0);
  expect_in_order({"bifurcate: degenerate result (attempt 1/2) \xe2\x80\x94 retrying", "exhausted retries",
                   "bifurcate: no well-formed bifurcation_result after retries, falling back to single flow"});
}

// The first answer arrives after 800 ms against a limit of 300 ms, so its 9.0 credits are not
// counted and only the 2.0 of the retry remain. The single-flow flag is taken from the reply even
// though it lists two flows; both are kept, but the split is not logged.
TEST_F(Bifurcation, ATimedOutFirstCallIsRetried) {
  answer(Answer::step({result_call(R"({"sub_objectives": [{"objective": "late"}]})")}, 9.0).after(std::chrono::milliseconds(800)));
  answer(Answer::step({result_call(R"({"is_single_flow": true, "sub_objectives": [{"objective": "a"}, {"objective": "b"}]})")}, 2.0));
  agent::BifurcateOptions o;
  o.step_timeout = std::chrono::milliseconds(300);
  auto r = run("obj", o);
  ASSERT_EQ(r.sub_objectives.size(), 2u);
  EXPECT_EQ(r.total_flows, 2);
  EXPECT_TRUE(r.is_single_flow);
  EXPECT_DOUBLE_EQ(r.credits_consumed, 2.0);
  expect_in_order({"bifurcate: step call failed (attempt 1/2): \n"});
  EXPECT_EQ(log().find("objective split"), std::string::npos);
}

// The credits of the first reply survive the failure of the second call. The "no well-formed" line
// is absent because the last attempt failed as a call, not by its content.
TEST_F(Bifurcation, AnUnusableReplyThenAFailedCallKeepsTheFirstCredits) {
  answer(Answer::step({}, 1.25));
  answer(Answer::text(500, "down"));
  expect_single_flow(run("obj"), "obj", 1.25);
  EXPECT_EQ(log().find("no well-formed"), std::string::npos);
  expect_in_order({"bifurcate: step call failed (attempt 2/2): "});
}

// A name of blanks counts as missing in phase mode, so both attempts are used up and the fallback
// is returned. Outside phase mode the same reply is accepted, with the name kept as it came. Phase
// requests use their own sub-node, hence the direct calls to script().
TEST_F(Bifurcation, PhaseModeNeedsANameOnEveryFlow) {
  const char* blank = R"({"sub_objectives": [{"objective": "a", "name": "  "}]})";
  fake_.script("bifurcation", "phases", Answer::step({result_call(blank)}));
  fake_.script("bifurcation", "phases", Answer::step({result_call(blank)}));
  agent::BifurcateOptions phases;
  phases.phase_mode = true;
  expect_single_flow(run("obj", phases), "obj", 0.0);
  answer(Answer::step({result_call(blank)}));
  auto r = run("obj");
  ASSERT_EQ(r.sub_objectives.size(), 1u);
  EXPECT_EQ(r.sub_objectives[0].name, "  ");
}

// By default literal values are written into the objectives and left out of the returned
// variables, so {{city}} becomes Paris. Runtime and set variables stay as references and are
// returned with an empty value; the 42 of "total" appears only in the log. "user" is skipped
// because the caller already has it, yet its reference still counts as resolvable.
TEST_F(Bifurcation, VariablesOfTheAnswer) {
  const char* args = R"({"sub_objectives": [
      {"objective": "Go to {{city}} and store it in {{saved}} then use {{token}} and {{user}}"},
      {"objective": "Read {{ghost}} and {{empty}}"}],
    "extracted_variables": [
      {"name": "city", "value": "Paris"}, {"name": "token", "source": "runtime"},
      {"name": "user", "source": "runtime"}, {"name": "total", "value": 42, "source": "set"},
      {"name": "empty", "value": ""}, {"name": "novalue"}, {"value": "nameless"}, {"name": "city2", "value": "Rome", "source": "other"}]})";
  Json vars = J(R"({"user": {"value": "u"}})");
  agent::BifurcateOptions o;
  o.variables = &vars;
  answer(Answer::step({result_call(args)}));
  auto inlined = run("whole objective", o);
  ASSERT_EQ(inlined.sub_objectives.size(), 2u);
  EXPECT_EQ(inlined.sub_objectives[0].objective, "Go to Paris and store it in {{saved}} then use {{token}} and {{user}}");
  // {{ghost}} was never declared and {{empty}} has no text to insert, so this flow falls back to
  // the whole objective. {{saved}} above is undeclared too, but it follows "store it in" and does
  // not cause a fallback.
  EXPECT_EQ(inlined.sub_objectives[1].objective, "whole objective");
  EXPECT_EQ(base::pytext::dumps(*inlined.extracted_variables),
            "{\"token\": {\"syntax\": \"{{token}}\", \"value\": \"\", \"type\": \"text\", \"secret\": false, \"source\": \"runtime\"}, "
            "\"total\": {\"syntax\": \"{{total}}\", \"value\": \"\", \"type\": \"text\", \"secret\": false, \"source\": \"set\"}}");
  expect_in_order({"bifurcate: skipping runtime variable 'user' \xe2\x80\x94 collides with user variable",
                   "bifurcate: SET variable 'total' = 42 (stored at runtime)",
                   "bifurcate: inlined {{city}} \xe2\x86\x92 'Paris' in sub-objective",
                   "bifurcate: sub-objective still has unresolvable refs {'empty', 'ghost'} after inlining, falling back to original objective"});

  answer(Answer::step({result_call(args)}));
  // With extraction on, nothing is inlined and unresolved references no longer cause a fallback.
  // Literals are returned as variables instead, and the unknown source "other" is recorded as
  // literal.
  o.extract_variables = true;
  auto kept = run("whole objective", o);
  EXPECT_EQ(kept.sub_objectives[0].objective, "Go to {{city}} and store it in {{saved}} then use {{token}} and {{user}}");
  EXPECT_EQ(kept.sub_objectives[1].objective, "Read {{ghost}} and {{empty}}");
  const Json& ex = *kept.extracted_variables;
  EXPECT_EQ(ex["city"], J(R"({"syntax": "{{city}}", "value": "Paris", "type": "text", "secret": false, "source": "literal"})"));
  EXPECT_EQ(ex["city2"]["source"], "literal");
  EXPECT_FALSE(ex.contains("empty"));
  EXPECT_FALSE(ex.contains("novalue"));
  EXPECT_EQ(ex.size(), 4u);  // city, token, total, city2
  EXPECT_FALSE(ex.contains("user"));
}

// These replies do contain flows, so they are not treated as degenerate: the conversion error
// leaves bifurcate instead of leading to a retry or the single-flow fallback.
TEST_F(Bifurcation, WrongKindsInAUsableAnswerRaise) {
  for (const char* bad : {R"({"sub_objectives": [{"objective": "a", "sequence_index": "abc"}]})",
                          R"({"sub_objectives": [3]})", R"({"sub_objectives": [{"objective": 5}]})",
                          R"({"sub_objectives": [{"objective": "a"}], "extracted_variables": ["x"]})"}) {
    answer(Answer::step({result_call(bad)}));
    EXPECT_THROW(run("obj"), std::exception) << bad;
  }
  // The body is written out by hand to place a string in credits_consumed, which the step answers
  // above fill from a number.
  answer(Answer::json(J(R"({"tool_calls": [{"name": "bifurcation_result", "arguments_json": "{\"sub_objectives\": [{}]}"}],
                           "credits_consumed": "lots"})")));
  EXPECT_THROW(run("obj"), std::exception);
}

// The controller does not answer, so the call can end early only through the token, cancelled from
// another thread after about 100 ms. Treating that as a failed attempt would return a single flow;
// Cancelled has to come through instead.
TEST_F(Bifurcation, CancellationIsNotAbsorbed) {
  answer(Answer::hang());
  base::CancelToken token;
  agent::BifurcateOptions o;
  o.model_instance = &model_;
  o.step_client = &client_;
  o.logger = &logger_;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    token.cancel("stop");
  });
  EXPECT_THROW(agent::bifurcate("obj", o, token), base::Cancelled);
  // Needed before token leaves scope, as the thread refers to it, and because destroying a
  // joinable std::thread ends the process.
  canceller.join();
  fake_.stop();
}

}  // namespace
