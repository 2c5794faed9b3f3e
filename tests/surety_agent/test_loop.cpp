/*
 * Routes the tool calls of one assistant turn and checks what is left behind: the outcome, the
 * results in the conversation and the emitted events. Rig owns the parts that routing needs and
 * records the turn before routing it. Cancel, pause and user answers reach the dispatcher as JSON
 * lines, either ahead of the routing or from inside a hook or a graph read. Some smaller helpers
 * of the loop, such as the step budget, are tested on their own first.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "surety_agent/conversation.hpp"
#include "surety_agent/graph_client.hpp"
#include "surety_agent/loop.hpp"
#include "surety_agent/stdio.hpp"
#include "surety_agent/verbs.hpp"

namespace sa = surety_agent;
using Json = sa::Json;

namespace {

// The code stands between single quotes for the shell, so it must not contain one. If Python
// fails, the output is empty or cut short and the caller's comparison fails.
std::string run_python(const std::string& code) {
  std::string cmd = std::string(RUVO_TEST_PYTHON) + " -c '" + code + "'";
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return "(python did not start)";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

TEST(BlobFingerprint, MatchesSha256OfTheDomainThenTheBytes) {
  std::string domain(sa::BLOB_DOMAIN);
  ASSERT_EQ(domain.size(), 15u);
  EXPECT_EQ(domain.back(), '\0');
  // The domain ends in a zero byte that is part of the hashed input. A command line can't carry
  // one, so the prefix goes without it and the Python code adds it back.
  std::string prefix = domain.substr(0, 14);
  for (std::string data : {std::string(), std::string("\x89PNG\r\n\x1a\n", 8), std::string(20000, 'x')}) {
    std::string hex;
    // unsigned matters: where char is signed, 0x89 would be widened to ffffff89 and not print as
    // 89.
    for (unsigned char c : data) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", c);
      hex += b;
    }
    std::string expected = run_python("import hashlib,sys; sys.stdout.write(\"sha256:\" + hashlib.sha256(b\"" + prefix +
                                       "\\x00\" + bytes.fromhex(\"" + hex + "\")).hexdigest())");
    EXPECT_EQ(sa::blob_fingerprint(data), expected) << data.size();
  }
}

// The expected values fit four steps per turn: from 32 to 200 turns is 168 more, and 811 - 139 =
// 672 = 4 * 168. At 32 turns that leaves 139 - 128 = 11 on top. At 16 turns the sum would be 64 +
// 11 = 75, which the floor lifts to 128.
TEST(StepBudget, FloorAndGrowthWithTheCaps) {
  struct Case {
    int turns, repairs, expected;
  } cases[] = {{16, 1, 128}, {32, 1, 139}, {200, 1, 811}, {0, 0, 128}};
  for (const auto& c : cases) {
    sa::VerbProfile p = sa::EXTRACT_PROFILE;
    p.caps.max_turns = c.turns;
    p.caps.max_outcome_repairs = c.repairs;
    EXPECT_EQ(sa::_recursion_limit(p), c.expected) << c.turns;
  }
}

// Prose with words is enough. At the top level narrative is heard before summary, and a nonzero
// number or a filled list counts as speech. Without such a voice each item needs words of its own:
// text, summary, intent or rationale will do, a title won't, and an empty list or an item that is
// no object fails.
TEST(FinalizeSpeaks, ProseTopVoiceOrRationaleOnEveryItem) {
  struct Case {
    const char* args;
    std::optional<std::string> prose;
    bool speaks;
  } cases[] = {
      {"{}", std::string(" \t "), false},
      {"{}", std::string("We found two."), true},
      {R"({"narrative": "  "})", std::nullopt, false},
      {R"({"narrative": "  ", "summary": "words"})", std::nullopt, false},  // blanks are set: summary unheard
      {R"({"narrative": "", "summary": "words"})", std::nullopt, true},
      {R"({"narrative": 3})", std::nullopt, true},
      {R"({"narrative": [0]})", std::nullopt, true},
      {R"({"narrative": 0})", std::nullopt, false},
      {R"({"narrative": ""})", std::nullopt, false},  // an empty text is not set and has no words
      {R"({"narrative": 0, "summary": "words"})", std::nullopt, true},  // zero is not set: summary heard
      {R"({"use_cases": [{"summary": " ", "intent": ""}]})", std::nullopt, false},
      {R"({"use_cases": [{"text": 7}]})", std::nullopt, true},
      {R"({"use_cases": [{"summary": "a"}, {"rationale": "b"}]})", std::nullopt, true},
      {R"({"use_cases": [{"summary": "a"}, {"title": "b"}]})", std::nullopt, false},
      {R"({"use_cases": ["x"]})", std::nullopt, false},
      {R"({"use_cases": []})", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sa::_finalize_speaks(Json::parse(c.args), c.prose), c.speaks) << c.args;
  }
}

TEST(CapArgs, OneAsciiLineCutToTheLimit) {
  EXPECT_EQ(sa::_cap_args(Json::object()), "{}");
  std::string long_text(3000, 'a');
  // The dump is 3002 characters with its quotes, and the cut keeps 2048: the opening quote and
  // 2047 letters. The closing quote is lost, so the result may not parse as JSON.
  EXPECT_EQ(sa::_cap_args(Json(long_text)), "\"" + std::string(2047, 'a'));
  EXPECT_EQ(sa::_cap_args(Json{{"t", "caf\xc3\xa9"}, {"n", 1}}), R"({"t": "caf\u00e9", "n": 1})");
}

// ---- routing

sa::StdinDispatcher* g_dispatcher = nullptr;

sa::HookResult accept_with_use_cases(const Json&, const sa::RunConfig&) {
  return {Json{{"use_cases", Json::array({1, 2})}}, {}};
}
sa::HookResult reject_twice(const Json&, const sa::RunConfig&) { return {Json(), {"bad a", "bad b"}}; }
// Cancels while the finalize is being judged, so before the next call of the turn. The hook has no
// dispatcher among its parameters and goes through g_dispatcher.
sa::HookResult accept_then_cancel(const Json&, const sa::RunConfig&) {
  g_dispatcher->route_line(R"({"type": "cancel"})");
  return {Json{{"ok", true}}, {}};
}

// The order of the members counts: graph is built from config, the emitter's sink uses mu and
// lines, and convo takes its verb from profile. Destruction runs the other way, so mu and lines
// outlive the emitter. The sink and g_dispatcher point into the Rig, so it must not be moved.
struct Rig {
  sa::RunConfig config = sa::RunConfig::validate(Json::parse(R"({"type": "run_config", "version": 1,
      "session_id": "s1", "mode": "m", "read_basis": null, "max_free_text_rounds": 1,
      "source": {"source_id": "src", "source_cid": "c", "kind": "md", "numbered_text": "1| a"},
      "existing_use_cases": [{"id": "uc-1", "title": "Sign in", "summary": "by email"}]})"));
  sa::VerbProfile profile;
  sa::SeededGraphClient graph{config};
  std::mutex mu;
  std::vector<Json> lines;
  sa::BoundedEmitter emitter{[this](std::string_view l) {
    std::lock_guard lock(mu);
    lines.push_back(Json::parse(l));
  }};
  sa::StdinDispatcher dispatcher{nullptr};
  sa::Conversation convo;

  // p has been moved from by the time convo is built, so the verb is read from profile.
  explicit Rig(sa::VerbProfile p) : profile(std::move(p)), convo(profile.verb) { g_dispatcher = &dispatcher; }

  // A test may point this at another client before calling route; that client must live until
  // route returns.
  sa::GraphClient* graph_in_use = &graph;

  // Routes one turn made of (tool name, JSON arguments) pairs. reads_used and repairs_used stand
  // for what earlier turns have spent, so a test can start just below a cap.
  sa::RouteOutcome route(const std::vector<std::pair<std::string, std::string>>& calls, long long reads_used = 0,
                         long long repairs_used = 0, std::optional<std::string> prose = std::nullopt,
                         bool nudged = false) {
    sa::AssistantTurnItem turn;
    turn.data.turn_id = convo.next_turn_id();
    turn.data.attempt = 1;
    turn.data.provider_state = "{}";
    for (size_t i = 0; i < calls.size(); ++i) {
      turn.data.tool_calls.push_back(
          {"c" + std::to_string(i + 1), calls[i].first, sa::SharedJson(Json::parse(calls[i].second))});
    }
    convo.accept_turn(turn, sa::Binding{"p", "m", "t", "d", "i"}, {});
    sa::RouteArgs a{convo, profile, config, *graph_in_use, emitter, dispatcher};
    a.turn_id = turn.data.turn_id;
    a.attempt = 1;
    a.graph_reads_used = reads_used;
    a.validator_repairs_used = repairs_used;
    a.turn_summary_text = prose;
    a.narrative_nudged = nudged;
    return sa::route_tool_calls(turn.data.tool_calls, a);
  }

  // The tool results in the conversation: (status, payload).
  std::vector<std::pair<std::string, Json>> results() const {
    // A call left unanswered adds nothing, so an index into this list counts results and not
    // calls.
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& item : convo.items()) {
      if (auto r = item.get_if<sa::ToolResultItem>()) {
        out.emplace_back(std::string(sa::to_string(r->data.status)), r->data.payload.get());
      }
    }
    return out;
  }

  std::vector<Json> events() {
    // Closed before the lock is taken: the sink locks mu as well, so holding it while close waited
    // for a last line would block both. Read the events after the last route.
    emitter.close();
    std::lock_guard lock(mu);
    return lines;
  }
};

// Shortens an event to its type plus action or status. Events with neither, such as progress, keep
// the bare type.
std::vector<std::string> event_kinds(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    std::string k = e.at("type");
    if (e.contains("action")) k += ":" + e.at("action").get<std::string>();
    if (e.contains("status")) k += ":" + e.at("status").get<std::string>();
    out.push_back(k);
  }
  return out;
}

TEST(RouteToolCalls, NoCallsNoEffects) {
  Rig rig(sa::EXTRACT_PROFILE);
  auto out = rig.route({});
  EXPECT_FALSE(out.finished || out.error || out.cancelled || out.paused || out.narrative_nudged);
  EXPECT_EQ(out.graph_reads + out.validator_repairs, 0);
  EXPECT_TRUE(rig.events().empty());
}

// Calls behind an accepted finalize still get a result, so none stays open, but they emit no
// events and the outcome remains that of the finalize.
TEST(RouteToolCalls, CallsAfterAnAcceptedFinalizeAreAbortedQuietly) {
  sa::VerbProfile p = sa::EXTRACT_PROFILE;
  p.validator_hook = accept_with_use_cases;
  Rig rig(p);
  auto out = rig.route({{"finalize_proposal", "{}"}, {"graph_get_node", R"({"cid": "uc-1"})"}, {"ask_user", "{}"}});
  ASSERT_TRUE(out.finished);
  EXPECT_EQ(out.emit_as, "proposal");
  auto results = rig.results();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], (std::pair<std::string, Json>{"ok", Json{{"accepted", true}}}));
  Json aborted = {{"error_code", "run_complete"}, {"message", "terminal tool already accepted"}};
  EXPECT_EQ(results[1], (std::pair<std::string, Json>{"aborted", aborted}));
  EXPECT_EQ(results[2], (std::pair<std::string, Json>{"aborted", aborted}));
  auto events = rig.events();
  EXPECT_EQ(event_kinds(events), (std::vector<std::string>{"decision_activity:finalize", "tool_activity:ok"}));
  // The count does not come from the hook, which returned two use cases; the arguments of the call
  // hold none.
  EXPECT_EQ(events[1].at("detail"), "0 use-cases");
}

TEST(RouteToolCalls, RefusedAndUnknownToolsGetErrorResults) {
  sa::VerbProfile p = sa::EXTRACT_PROFILE;
  // On the allowlist, these names get past the first check and fail at the next, the search for a
  // handler.
  p.tool_allowlist.push_back("mystery");
  p.tool_allowlist.push_back("graph_nonsense");
  Rig rig(p);
  // Four failures, none fatal: a name whose case doesn't match the allowlist, a tool without a
  // handler, an unknown graph method, and a read without its cid. The last counts as a read
  // although its arguments are refused.
  auto out = rig.route({{"Ask_User", "{}"}, {"mystery", "{}"}, {"graph_nonsense", "{}"}, {"graph_get_node", "{}"}});
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.graph_reads, 1);  // an unknown method is not a read
  auto results = rig.results();
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].second, (Json{{"error_code", "tool_not_allowed"},
                                     {"message", "tool Ask_User is not allowed for verb extract"}}));
  EXPECT_EQ(results[1].second, (Json{{"error_code", "tool_unroutable"}, {"message", "no handler for tool mystery"}}));
  EXPECT_EQ(results[2].second.at("message"),
            "unknown graph method: nonsense \xe2\x80\x94 available: get_node, get_edges, find_by_provenance, "
            "match_by_type, stale_nodes, search_similar, source_read, source_grep");
  EXPECT_EQ(results[3].second.at("error_code"), "bad_arguments");
  // rfind from position 0 can match only at the start, so 0 means the text begins with this
  // prefix.
  EXPECT_EQ(results[3].second.at("message").get<std::string>().rfind("bad arguments: ", 0), 0u);
  auto events = rig.events();
  // The first two calls emit an error without a decision. A graph name is announced as graph_read
  // even if the method is unknown.
  EXPECT_EQ(event_kinds(events),
            (std::vector<std::string>{"tool_activity:error", "tool_activity:error", "decision_activity:graph_read",
                                      "tool_activity:error", "decision_activity:graph_read", "tool_activity:error"}));
  EXPECT_EQ(events[2].at("reason_code"), "context_read");
  EXPECT_EQ(events[2].at("target"), "graph_nonsense");
}

TEST(RouteToolCalls, GraphReadCapCountsEarlierReadsOfTheRunAndTurn) {
  Rig rig(sa::EXTRACT_PROFILE);  // cap 16
  // 15 reads are spent, so the first call takes the 16th and last one. The others get an error
  // that tells the model to finalize. The outcome reports the 1 read of this turn, not the total.
  auto out = rig.route({{"graph_search_similar", R"({"text": "sign"})"},
                        {"graph_stale_nodes", "{}"},
                        {"graph_find_by_provenance", R"({"source_id": "src"})"}},
                       15);
  EXPECT_EQ(out.graph_reads, 1);
  auto results = rig.results();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].first, "ok");
  EXPECT_EQ(results[0].second.at(0).at("cid"), "uc-1");
  Json capped = {{"error_code", "graph_read_cap"},
                 {"message", "graph-read cap (16) reached \xe2\x80\x94 stop exploring and finalize"}};
  EXPECT_EQ(results[1], (std::pair<std::string, Json>{"error", capped}));
  EXPECT_EQ(results[2], (std::pair<std::string, Json>{"error", capped}));
  auto events = rig.events();
  // Reads over the cap still announce their decision, each with the reason that belongs to its
  // method.
  EXPECT_EQ(events[0].at("reason_code"), "dedup_candidate");
  EXPECT_EQ(events[2].at("reason_code"), "freshness_check");
  EXPECT_EQ(events[4].at("reason_code"), "provenance_check");
}

TEST(RouteToolCalls, SeededReadbackIsAMethodErrorForTheModel) {
  Rig rig(sa::DESIGN_PROFILE);
  auto out = rig.route({{"source_grep", R"({"pattern": "lock"})"}, {"budget_cut", R"({"nope": 1})"}});
  EXPECT_FALSE(out.error);
  auto results = rig.results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].second, (Json{{"error_code", "graph_method_error"},
                                     {"message", "source_grep requires the live graph plane (enable graph_reads)"}}));
  EXPECT_EQ(results[1].second.at("error_code"), "bad_arguments");
  auto events = rig.events();
  EXPECT_EQ(events[0].at("reason_code"), "evidence_search");
  // seq runs across both kinds of event, so the third event, at index 2, has 3.
  EXPECT_EQ(events[2], (Json{{"type", "decision_activity"}, {"turn_id", 1}, {"attempt", 1}, {"seq", 3},
                             {"action", "local_tool"}, {"reason_code", "mechanics"}, {"target", "budget_cut"}}));
}

TEST(RouteToolCalls, LocalToolResultsAndFailures) {
  sa::VerbProfile p = sa::EXTRACT_PROFILE;
  // A local tool needs its handler here and its name on the allowlist. Returning null is a success
  // with a null payload.
  p.local_tools["quiet"] = [](const Json&) { return Json(); };
  p.local_tools["boom"] = [](const Json&) -> Json { throw std::runtime_error("kaput"); };
  p.tool_allowlist.push_back("quiet");
  p.tool_allowlist.push_back("boom");
  Rig rig(p);
  auto out = rig.route({{"quiet", "{}"}, {"boom", R"({"x": 1})"}});
  EXPECT_FALSE(out.error || out.cancelled);
  auto results = rig.results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], (std::pair<std::string, Json>{"ok", Json()}));
  EXPECT_EQ(results[1], (std::pair<std::string, Json>{
                            "error", Json{{"error_code", "local_tool_failed"}, {"message", "boom failed: kaput"}}}));
  EXPECT_EQ(event_kinds(rig.events()),
            (std::vector<std::string>{"decision_activity:local_tool", "tool_activity:ok", "decision_activity:local_tool",
                                      "tool_activity:error"}));
}

// Over the outer tool's graph plane: a read that ends without a reply is fatal
// unless a cancellation explains it; a reply that comes after a cancellation
// is dropped. Either way the call stays unanswered.
TEST(RouteToolCalls, GraphReadsMeetingACancellationOrNoReply) {
  struct Case {
    const char* name;
    bool reply;
    bool cancel_during_read;
    bool cancelled;
    const char* error;
  } cases[] = {
      {"no reply", false, false, false, "graph data plane failed: "},
      {"no reply after a cancel", false, true, true, nullptr},
      {"reply after a cancel", true, true, true, nullptr},
  };
  for (const auto& c : cases) {
    Rig rig(sa::EXTRACT_PROFILE);
    // The cancel is routed from inside the exchange, so it arrives while the read is under way.
    sa::StdioGraphClient live(rig.config, [&](const std::string& id, const std::string&, const Json&,
                                              std::optional<double>, Json& reply) {
      if (c.cancel_during_read) rig.dispatcher.route_line(R"({"type": "cancel"})");
      if (!c.reply) return false;
      reply = Json{{"type", "graph_result"}, {"id", id}, {"ok", true}, {"result", Json::array()}};
      return true;
    });
    rig.graph_in_use = &live;
    // The second call shows that nothing more runs once the first has ended the turn.
    auto out = rig.route({{"graph_stale_nodes", "{}"}, {"graph_stale_nodes", "{}"}});
    EXPECT_EQ(out.cancelled, c.cancelled) << c.name;
    EXPECT_EQ(out.graph_reads, 1) << c.name;  // the read counts whatever became of it
    if (c.error) {
      ASSERT_TRUE(out.error) << c.name;
      EXPECT_EQ(out.error->rfind(c.error, 0), 0u) << *out.error;
    } else {
      EXPECT_FALSE(out.error) << c.name;
    }
    EXPECT_TRUE(rig.results().empty()) << c.name;
    EXPECT_EQ(event_kinds(rig.events()), (std::vector<std::string>{"decision_activity:graph_read"})) << c.name;
  }
}

TEST(RouteToolCalls, RepairsUntilTheBudgetIsSpent) {
  sa::VerbProfile p = sa::EXTRACT_PROFILE;  // 3 repairs
  p.validator_hook = reject_twice;
  Rig rig(p);
  Json args = {{"use_cases", Json::array({1})}};
  // Two of the three repairs are spent. The first refusal uses the third and goes back to the
  // model; the second finds none left and becomes the error of the run.
  auto out = rig.route({{"finalize_proposal", args.dump()}, {"finalize_proposal", args.dump()}}, 0, 2);
  EXPECT_EQ(out.validator_repairs, 1);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(*out.error, "proposal failed validation after repair: bad a; bad b");
  // The failed proposal is reported as the model sent it; the hook itself returned null.
  EXPECT_EQ(out.error_extra.get(), (Json{{"failed_proposal", args}}));
  auto results = rig.results();
  ASSERT_EQ(results.size(), 1u);  // the call that spent the budget stays unanswered
  EXPECT_EQ(results[0].second, (Json{{"error_code", "validation_failed"}, {"message", "bad a; bad b"}}));
  EXPECT_EQ(event_kinds(rig.events()),
            (std::vector<std::string>{"decision_activity:finalize", "decision_activity:validator_repair", "progress",
                                      "tool_activity:error", "decision_activity:finalize"}));
}

TEST(RouteToolCalls, ChatToolWithoutValidatorIsAlwaysRefused) {
  sa::VerbProfile p = sa::CHAT_PROFILE;
  p.chat_validator = nullptr;
  Rig rig(p);
  // Three repairs are already spent, so the first refusal is fatal and its reason shows in the
  // error.
  auto out = rig.route({{"chat_turn", R"({"ops": [], "text": "hi"})"}}, 0, 3);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(*out.error, "chat_turn failed validation after repair: no chat validator");
}

TEST(RouteToolCalls, ChatSessionNudgesOnceThenNeedsSpeakingItems) {
  sa::VerbProfile p = sa::CHAT_PROFILE;
  p.validator_hook = accept_with_use_cases;
  {
    Rig rig(p);
    // Blank prose and an empty top-level narrative are no voice.
    auto out = rig.route({{"finalize_proposal", R"({"narrative": "", "use_cases": [{"summary": "why"}]})"}}, 0, 0,
                         std::string("  "));
    // The item has a summary and the hook would accept, yet a finalize without a top-level voice
    // is first sent back to ask for one.
    EXPECT_TRUE(out.narrative_nudged);
    EXPECT_FALSE(out.finished);
    std::string msg = rig.results().at(0).second.at("message");
    EXPECT_EQ(msg.rfind("add a top-level `narrative` to your finalize call \xe2\x80\x94 1-3 sentences", 0), 0u) << msg;
  }
  {
    Rig rig(p);
    // After the nudge, items may speak for themselves. The first proposal has an item with only a
    // title and costs a repair; in the second, summary and intent are enough.
    auto out = rig.route({{"finalize_proposal", R"({"use_cases": [{"summary": "why"}, {"title": "t"}]})"},
                          {"finalize_proposal", R"({"use_cases": [{"summary": "why"}, {"intent": "how"}]})"}},
                         0, 0, std::nullopt, true);
    EXPECT_FALSE(out.narrative_nudged);
    EXPECT_EQ(out.validator_repairs, 1);
    ASSERT_TRUE(out.finished);
    auto results = rig.results();
    EXPECT_EQ(results.at(0).second.at("message").get<std::string>().rfind("speak a narrative with your proposal", 0), 0u);
    EXPECT_EQ(results.at(1).first, "ok");
  }
  sa::VerbProfile d = sa::DESIGN_CHAT_PROFILE;
  d.validator_hook = accept_with_use_cases;
  Rig rig(d);
  rig.route({{"finalize_design", R"({"acs": [{"text": "x"}]})"}});
  EXPECT_EQ(rig.results().at(0).second.at("message").get<std::string>().rfind(
                "add a top-level `narrative` to finalize_design", 0),
            0u);
}

TEST(RouteToolCalls, CancelAfterTheFinalizeKeepsTheResult) {
  sa::VerbProfile p = sa::EXTRACT_PROFILE;
  p.validator_hook = accept_then_cancel;
  Rig rig(p);
  // The accepted proposal survives the cancel, so both flags are set. The second call gets no
  // result, where without the cancel it would get an aborted one.
  auto out = rig.route({{"finalize_proposal", "{}"}, {"graph_stale_nodes", "{}"}});
  EXPECT_TRUE(out.finished);
  EXPECT_TRUE(out.cancelled);
  EXPECT_EQ(rig.results().size(), 1u);
}

TEST(RouteToolCalls, QuestionsEndOnPauseOrAMalformedBatch) {
  Json q = Json::parse(R"({"id": "q1", "text": "t", "risk": "low", "rationale": "r",
      "options": [{"label": "a", "detail": "b"}], "recommended_index": 0, "allow_free_text": false})");
  {
    Rig rig(sa::EXTRACT_PROFILE);
    // Queued before routing, so it is there when ask_user waits for an answer. The questions come
    // back in pending_questions and the call stays open.
    rig.dispatcher.route_line(R"({"type": "pause"})");
    auto out = rig.route({{"ask_user", Json{{"questions", {q}}}.dump()}});
    EXPECT_TRUE(out.paused);
    ASSERT_TRUE(out.pending_questions);
    EXPECT_EQ(out.pending_questions->at(0).get(), q);
    EXPECT_TRUE(rig.results().empty());
    EXPECT_EQ(event_kinds(rig.events()), (std::vector<std::string>{"decision_activity:ask_user", "ask_user"}));
  }
  {
    Rig rig(sa::EXTRACT_PROFILE);
    Json bad = q;
    // With one option, 0 is the only index in range. The batch is refused before its ask_user
    // event goes out, and the run ends with an error.
    bad["recommended_index"] = 4;
    auto out = rig.route({{"ask_user", Json{{"questions", {bad}}}.dump()}});
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->rfind("the agent produced a malformed question batch: ", 0), 0u);
    EXPECT_NE(out.error->find("recommended_index out of range"), std::string::npos);
    EXPECT_EQ(event_kinds(rig.events()), (std::vector<std::string>{"decision_activity:ask_user"}));
  }
  {
    Rig rig(sa::EXTRACT_PROFILE);
    // This answer is queued ahead too, and becomes the result of the call.
    rig.dispatcher.route_line(R"({"type": "user_response", "answers": [{"id": "q1", "selected_index": null, "free_text": "x"}]})");
    auto out = rig.route({{"ask_user", Json{{"questions", {q}}}.dump()}});
    EXPECT_FALSE(out.paused || out.cancelled || out.error);
    EXPECT_EQ(rig.results().at(0).second,
              Json::parse(R"({"answers": [{"id": "q1", "selected_index": null, "free_text": "x"}]})"));
    auto events = rig.events();
    EXPECT_EQ(events.back().at("detail"), "1 question");
  }
}

}  // namespace
