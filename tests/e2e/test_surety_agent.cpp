// surety-agent as the outer tool sees it: a process fed a run configuration on
// standard-input line 1 and control lines after it, answering with NDJSON
// events, its model turns served by the fake turn endpoint on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/fakes/turn/fake_turn_endpoint.hpp"
#include "tests/support/interactive_process.hpp"
#include "tests/support/process.hpp"

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using test_fakes::DoneFrame;
using test_fakes::FakeToolCall;
using test_fakes::FakeTurnEndpoint;
using test_fakes::TurnAnswer;

namespace {

const std::string kAgent = std::string(RUVO_BINARY_DIR) + "/surety-agent";

const char* kSourceText = "1| Users sign in with their email address.\n2| A locked account shows a warning.";

// Builds a valid extract configuration and applies the patch on top.
Json config(const Json& patch = Json::object()) {
  Json c = {{"type", "run_config"},
            {"version", 1},
            {"session_id", "sess-1"},
            {"mode", "extract"},
            {"source", {{"source_id", "src-1"}, {"source_cid", "cid-1"}, {"kind", "markdown"}, {"numbered_text", kSourceText}}},
            {"existing_use_cases", {{{"id", "uc-1"}, {"title", "Sign in"}, {"summary", "Users sign in by email"}}}},
            {"read_basis", nullptr},
            {"max_free_text_rounds", 2}};
  // A merge patch joins objects key by key but replaces arrays whole. A null in the patch deletes
  // the key instead of storing null, so a null value has to be part of the base, as read_basis is.
  c.merge_patch(patch);
  return c;
}

std::string proposal_args() {
  return Json{{"use_cases",
               {{{"temp_ref", "u1"},
                 {"title", "Sign in"},
                 {"summary", "People reach their account."},
                 {"risk", "high"},
                 {"cite", {{{"source_id", "src-1"}, {"anchor", "L1-L1"}, {"quote", "Users sign in with their email address."}}}}}}}}
      .dump();
}

// Builds a complete streamed answer. Chunks given in `before` are sent first and the done frame
// with the tool calls comes last, so two chunks produce a stream of three.
TurnAnswer turn(std::vector<FakeToolCall> calls, std::optional<std::string> summary = std::nullopt,
                std::vector<test_fakes::TurnChunk> before = {}) {
  DoneFrame done;
  done.tool_calls = std::move(calls);
  done.summary_text = std::move(summary);
  before.push_back(test_fakes::turn_done(done));
  return TurnAnswer::stream(std::move(before));
}

// A last line without a newline is parsed too: its end is set to the size of the text, and the
// next position then lies past it and stops the loop. An empty line makes the parser throw, so
// stray blank output fails the test.
std::vector<Json> parse_lines(const std::string& out) {
  std::vector<Json> events;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    if (nl == std::string::npos) nl = out.size();
    events.push_back(Json::parse(out.substr(pos, nl - pos)));
    pos = nl + 1;
  }
  return events;
}

std::vector<std::string> types(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.at("type").get<std::string>());
  return out;
}

// The pointer refers into the vector passed in and is valid as long as that vector lives and is
// not changed. It is null when no event has the type.
const Json* first_of(const std::vector<Json>& events, const std::string& type) {
  for (const auto& e : events) {
    if (e.at("type") == type) return &e;
  }
  return nullptr;
}

// The items of the conversation a turn request carried.
Json items_of(const test_fakes::TurnRequestRecord& r) { return r.body_json().at("conversation").at("items"); }

// A running agent with its events read one line at a time.
struct Session {
  // Input stays open after the configuration line, which lets a test send control lines at a
  // chosen moment. Each event read by until() or rest() is appended to `events`, so the list is
  // the session's history in order of arrival.
  test_support::InteractiveProcess proc;
  std::vector<Json> events;

  // The configuration is written on construction, so the run starts at once and answers must be
  // scripted on the fake beforehand.
  Session(const Json& cfg, const FakeTurnEndpoint& fake)
      : proc({kAgent}, {"ONDRELAI_BASE_URL=" + fake.base_url(), "SURETY_LOG_LEVEL=info"}) {
    proc.write_line(cfg.dump());
  }
  // Reads events until one of `type` arrives; it is returned (nullopt at the time-out).
  std::optional<Json> until(const std::string& type, std::chrono::milliseconds timeout = 10s) {
    // One deadline covers the whole wait. Each read gets only the time that is left, so a steady
    // flow of other events cannot extend the limit.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = proc.read_line(left);
      if (!line) return std::nullopt;
      // Events passed over on the way are kept as well, so a later check can still find them or
      // prove that they never came.
      events.push_back(Json::parse(*line));
      if (events.back().at("type") == type) return events.back();
    }
  }
  // The result holds all events since the start of the session, not just those read by this call.
  // Reading stops when no further line is delivered, after at most five seconds of silence.
  std::vector<Json> rest() {
    while (auto line = proc.read_line(5s)) events.push_back(Json::parse(*line));
    return events;
  }
};

// ---- start-up

struct StartCase {
  // The message is compared by prefix because a parser's own wording may follow it. logs_start
  // tells whether the configuration was accepted far enough for the start of the session to be
  // logged.
  const char* name;
  std::string input;
  const char* message_prefix;
  bool logs_start;
};

class SuretyStartUp : public ::testing::TestWithParam<StartCase> {};

TEST_P(SuretyStartUp, RejectsWithOneErrorEventAndExitOne) {
  const auto& c = GetParam();
  test_support::ProcessOptions o;
  o.input = c.input;
  // A rejected line 1 must not wait for more input; an empty input is an ended one.
  o.hold_stdin_open = !c.input.empty();
  o.timeout = 10s;
  auto r = test_support::run_process({kAgent}, o);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  auto events = parse_lines(r.out);
  // A fatal assertion is needed because the lines below index the first event.
  ASSERT_EQ(events.size(), 1u) << r.out;
  EXPECT_EQ(events[0].at("type"), "error");
  EXPECT_EQ(events[0].at("message").get<std::string>().rfind(c.message_prefix, 0), 0u) << events[0];
  if (c.logs_start) {
    EXPECT_EQ(r.err, "{\"level\": \"info\", \"event\": \"agent_start\", \"session_id\": \"sess-1\"}\n");
  } else {
    EXPECT_EQ(r.err, "");
  }
}

// A null read_basis is valid, as the base configuration shows, but a missing one is not. The
// unknown verb passes the configuration check, so the session start is logged before the run is
// refused, which the other cases do not reach.
INSTANTIATE_TEST_SUITE_P(
    Cases, SuretyStartUp,
    ::testing::Values(StartCase{"EmptyInput", "", "invalid run_config: ", false},
                      StartCase{"NotJson", "{oops\n", "invalid run_config: ", false},
                      StartCase{"JsonArray", "[1, 2]\n", "invalid run_config: ", false},
                      StartCase{"MissingReadBasis",
                                [] {
                                  Json c = config();
                                  c.erase("read_basis");
                                  return c.dump() + "\n";
                                }(),
                                "invalid run_config: ", false},
                      StartCase{"UnknownVerb", config({{"verb", "summarise"}}).dump() + "\n", "unknown verb: summarise",
                                true}),
    [](const auto& info) { return std::string(info.param.name); });

// Neither argument is the exact switch, so the agent goes on to read its configuration, finds no
// input and rejects that. Had one of them matched, the version would have been printed instead.
TEST(SuretyStartUp, VersionArgumentWithAValueIsNotTheSwitch) {
  test_support::ProcessOptions o;
  o.timeout = 10s;
  auto r = test_support::run_process({kAgent, "--version=1", "--VERSION"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("invalid run_config: "), std::string::npos) << r.out;
}

// ---- one run per verb

TEST(SuretyRun, ExtractWithSeededGraphEmitsProposal) {
  FakeTurnEndpoint fake;
  // The single turn holds a search and the finalizing call together. Both are handled in order
  // within that turn, so one request is enough for the run.
  fake.script(1, 1,
              turn({{"c1", "graph_search_similar", R"({"text": "sign in"})"}, {"c2", "finalize_proposal", proposal_args()}},
                   "  Found one use case.  ",
                   {test_fakes::sse_event("reasoning.delta", R"({"text": "thinking"})"),
                    test_fakes::sse_event("tool.start", R"({"id": "c1", "name": "graph_search_similar"})")}));
  test_support::ProcessOptions o;
  // The `until` helper is not needed here: the agent must end by itself although its input stays
  // open.
  o.input = config().dump() + "\n";
  o.hold_stdin_open = true;
  o.extra_env = {"ONDRELAI_BASE_URL=" + fake.base_url()};
  o.timeout = 20s;
  auto r = test_support::run_process({kAgent}, o);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto events = parse_lines(r.out);
  // The first two events come from the streamed chunks and usage follows the done frame. Then each
  // of the two tool calls gives a decision_activity and a tool_activity, and the accepted proposal
  // and the final status close the run.
  EXPECT_EQ(types(events), (std::vector<std::string>{"reasoning_delta", "tool_activity", "usage", "decision_activity",
                                                     "tool_activity", "decision_activity", "tool_activity", "proposal",
                                                     "done"}))
      << r.out;
  // Turn events carry the envelope with a per-attempt sequence.
  EXPECT_EQ(events[0], Json::parse(R"({"type":"reasoning_delta","turn_id":1,"attempt":1,"seq":1,"text":"thinking"})"));
  // The two escaped bytes are the UTF-8 form of a middle dot. The one result is the seeded use
  // case titled "Sign in", which matches the search text.
  EXPECT_EQ(events[4].at("detail"), "\"sign in\" \xc2\xb7 1 result");  // the seed's use case scores
  const Json& proposal = events[7];
  // The narrative is the turn's summary text passed on unchanged, including the blanks at both
  // ends.
  EXPECT_EQ(proposal.at("narrative"), "  Found one use case.  ");
  EXPECT_EQ(proposal.at("proposal").at("use_cases").at(0).at("temp_ref"), "u1");
  // The configuration gave a null read basis, so the source named here was filled in by the agent.
  EXPECT_EQ(proposal.at("proposal").at("read_basis").at(0).at("source_id"), "src-1");
  EXPECT_EQ(events[8], Json::parse(R"({"type":"done","status":"ok"})"));
  // Without graph_reads in the configuration the search is answered from the seeded use cases, and
  // the outer tool is never asked.
  EXPECT_EQ(first_of(events, "graph_query"), nullptr);
  // The first turn carried the source and the seeded use cases, in that order.
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  Json items = items_of(reqs[0]);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].at("kind"), "source_context");
  EXPECT_EQ(items[0].at("data").at("numbered_text"), kSourceText);
  EXPECT_EQ(items[1].at("kind"), "seed_use_cases");
  EXPECT_EQ(items[1].at("data").at("use_cases").at(0).at("id"), "uc-1");
  EXPECT_NE(r.err.find("\"event\": \"tool_finalized\""), std::string::npos);
}

TEST(SuretyRun, GraphReadsTravelOverStdioAndNoiseNeverKillsTheRun) {
  FakeTurnEndpoint fake;
  DoneFrame first;
  first.tool_calls = {{"c1", "graph_get_node", R"({"cid": "uc-9"})"}};
  // The state contains an escaped letter and the number 2.50. Parsing and writing it again could
  // change both, for example to 2.5, so this text reveals whether the agent treats the state as
  // opaque.
  first.provider_state = R"({"k": "caf\u00e9", "n": [1, 2.50]})";
  fake.script(1, 1, TurnAnswer::stream({test_fakes::turn_done(first)}));
  fake.script(2, 1, turn({{"c2", "finalize_proposal", proposal_args()}}));
  Session s(config({{"graph_reads", true}}), fake);
  // The run cannot continue until this query is answered, which gives the test a fixed point at
  // which to send the noise.
  auto query = s.until("graph_query");
  ASSERT_TRUE(query) << s.proc.err();
  EXPECT_EQ(*query, Json::parse(R"({"type":"graph_query","id":"g1","method":"get_node","params":{"cid":"uc-9"}})"));
  // The noise covers blank lines, invalid JSON, an array, an unknown type, an object without a
  // type, and a well-formed result for the wrong query. If the result for g0 were taken as the
  // answer, the payload checked at the end would be "stale".
  for (const char* noise : {"", "   ", "not json", "[1]", R"({"type": "surprise"})", R"({"no": "type"})",
                            R"({"type": "graph_result", "id": "g0", "ok": true, "result": "stale"})"}) {
    s.proc.write_line(noise);
  }
  // The id must equal that of the open query; this is what links the answer to the waiting tool
  // call.
  s.proc.write_line(R"({"type": "graph_result", "id": "g1", "ok": true, "result": {"cid": "uc-9", "label": "usecase"}})");
  auto proposal = s.until("proposal");
  ASSERT_TRUE(proposal) << s.proc.err();
  auto events = s.rest();
  EXPECT_EQ(events.back(), Json::parse(R"({"type":"done","status":"ok"})"));
  EXPECT_EQ(s.proc.wait(10s), 0);
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The controller gets its provider state back byte for byte, and the read's answer as the tool result.
  EXPECT_NE(reqs[1].body.find(R"(\"k\": \"caf\\u00e9\", \"n\": [1, 2.50]})"), std::string::npos) << reqs[1].body;
  // The read's result is the last item of the second request, so the model sees it as the newest
  // part of the conversation.
  Json items = items_of(reqs[1]);
  const Json& result = items.back();
  EXPECT_EQ(result.at("kind"), "tool_result");
  EXPECT_EQ(result.at("data").at("payload"), Json::parse(R"({"cid": "uc-9", "label": "usecase"})"));
}

TEST(SuretyRun, DesignEmitsDesign) {
  FakeTurnEndpoint fake;
  Json gap = {{"gaps",
               {{{"ref", "g1"},
                 {"title", "Lockout duration unknown"},
                 {"risk_rationale", "Users may stay locked out"},
                 {"question",
                  {{"header", "Lockout duration"},
                   {"prompt", "How long does a lockout last?"},
                   {"options", {"15 minutes", "until reset"}},
                   {"recommended_index", 0}}}}}}};
  fake.script(1, 1, turn({{"c1", "finalize_design", gap.dump()}}, "One gap found."));
  test_support::ProcessOptions o;
  // The keys are deliberately out of alphabetical order and one value holds a non-ASCII letter in
  // UTF-8, which makes the rewriting checked below visible.
  Json topology = {{"schema_version", 2}, {"mint_gate", {"ac"}}, {"surfaces", {{"web", "caf\xc3\xa9"}}}};
  o.input = config({{"verb", "design"}, {"mode", "design"}, {"topology", topology}}).dump() + "\n";
  o.hold_stdin_open = true;
  o.extra_env = {"ONDRELAI_BASE_URL=" + fake.base_url()};
  o.timeout = 20s;
  auto r = test_support::run_process({kAgent}, o);
  auto events = parse_lines(r.out);
  const Json* design = first_of(events, "design");
  auto reqs = fake.requests();
  // On failure the message adds the last item of the second request, if there was one. That item
  // shows how the agent answered the rejected design call.
  ASSERT_NE(design, nullptr) << r.out << (reqs.size() > 1 ? items_of(reqs[1]).back().dump() : "");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(design->at("design").contains("gaps")) << *design;
  EXPECT_EQ(design->at("narrative"), "One gap found.");
  // The design context travels as the source, then the topology as the model
  // reads it; seeded use cases are not a design input.
  Json items = items_of(reqs.at(0));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].at("kind"), "source_context");
  EXPECT_EQ(items[0].at("data").at("source_id"), "src-1");
  const Json& topo = items[1].at("data");
  EXPECT_EQ(topo.at("source_id"), "topology-descriptor");
  // The identifier is derived from the schema_version of the topology, here 2.
  EXPECT_EQ(topo.at("source_cid"), "schema:2");
  EXPECT_EQ(topo.at("doc_kind"), "topology_descriptor");
  // The topology is written with sorted keys, one blank of indentation per level and non-ASCII
  // letters escaped. "mint_gate" therefore comes before "schema_version", although the input had
  // them the other way round.
  EXPECT_EQ(topo.at("numbered_text"),
            "{\n \"mint_gate\": [\n  \"ac\"\n ],\n \"schema_version\": 2,\n \"surfaces\": {\n  \"web\": "
            "\"caf\\u00e9\"\n }\n}");
}

TEST(SuretyRun, ChatSessionParksAfterEachResultUntilComplete) {
  FakeTurnEndpoint fake;
  // The two turns differ in their summary: the first has none, so its event must lack a narrative,
  // and the second has one that must appear.
  fake.script(1, 1, turn({{"c1", "chat_turn", R"({"ops": [], "text": "Hello, what should we look at?"})"}}));
  fake.script(2, 1, turn({{"c2", "chat_turn", R"({"ops": [], "text": "Noted."})"}}, "Noted your point."));
  Session s(config({{"chat", true}}), fake);
  auto ops = s.until("chat_ops");
  ASSERT_TRUE(ops) << s.proc.err();
  EXPECT_EQ(ops->at("chat_ops"), Json::parse(R"({"ops": [], "text": "Hello, what should we look at?"})"));
  EXPECT_FALSE(ops->contains("narrative"));
  // Parked: no further turn until the user writes.
  std::this_thread::sleep_for(150ms);
  // The pause before this check gives an unwanted second turn time to reach the fake; without it
  // the count could be 1 merely because the request was still on its way.
  EXPECT_EQ(fake.requests().size(), 1u);
  s.proc.write_line(R"({"type": "user_message", "message_id": "m1", "text": "Look at lockouts"})");
  auto second = s.until("chat_ops");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->at("narrative"), "Noted your point.");
  // Completion is sent while the session is parked, so it must end the wait just as a user message
  // would. The agent first confirms it with the session id and then reports the usual final
  // status.
  s.proc.write_line(R"({"type": "session_complete"})");
  auto complete = s.until("session_complete");
  ASSERT_TRUE(complete);
  EXPECT_EQ(*complete, Json::parse(R"({"type":"session_complete","sid":"sess-1","status":"ok"})"));
  auto events = s.rest();
  EXPECT_EQ(events.back(), Json::parse(R"({"type":"done","status":"ok"})"));
  EXPECT_EQ(s.proc.wait(10s), 0);
  // The message typed while the agent was parked has to be the last item of the next request.
  Json items = items_of(fake.requests().at(1));
  const Json& steering = items.back();
  EXPECT_EQ(steering.at("kind"), "user_message");
  EXPECT_EQ(steering.at("data").at("text"), "Look at lockouts");
}

// ---- cancellation and pause

TEST(SuretyRun, CancelDuringAStreamingTurnEndsPromptly) {
  FakeTurnEndpoint fake;
  // The answer stays open after one chunk and never sends a done frame, so nothing but the cancel
  // line can end this turn.
  fake.script(1, 1,
              TurnAnswer::stream({test_fakes::sse_event("reasoning.delta", R"({"text": "working"})")}).then_hold());
  Session s(config(), fake);
  ASSERT_TRUE(s.until("reasoning_delta")) << s.proc.err();
  // The clock starts before the line is written, so both measured times include delivering it to
  // the agent and reading the event back.
  auto t0 = std::chrono::steady_clock::now();
  s.proc.write_line(R"({"type": "cancel"})");
  auto done = s.until("done", 5s);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(done) << s.proc.err();
  EXPECT_EQ(*done, Json::parse(R"({"type":"done","status":"cancelled"})"));
  auto code = s.proc.wait(5s);
  auto exited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(code, 0);
  std::printf("cancel line to done event: %.1f ms, to exit: %.1f ms\n",
              std::chrono::duration<double, std::milli>(took).count(),
              std::chrono::duration<double, std::milli>(exited).count());
  // The limits apply from the same start: 150 ms until the event is seen and 300 ms until the
  // process is gone.
  EXPECT_LT(took, 150ms);
  EXPECT_LT(exited, 300ms);
  EXPECT_TRUE(s.rest().size() == s.events.size());
  EXPECT_EQ(s.events.back().at("type"), "done");  // nothing after it
  // Usage is reported when a turn's done frame arrives, and this turn had none.
  EXPECT_EQ(first_of(s.events, "usage"), nullptr);
  // The connection of the first request must close too, which shows that the transfer was broken
  // off and not left running.
  EXPECT_TRUE(fake.wait_for_client_close(0, 2s).has_value());
}

TEST(SuretyRun, PauseWithOpenQuestionsExitsThreeAndTheSnapshotResumes) {
  FakeTurnEndpoint fake;
  Json ask = {{"questions",
               {{{"id", "q1"},
                 {"text", "Which login?"},
                 {"risk", "med"},
                 {"rationale", "Two flows exist"},
                 {"options", {{{"label", "Email"}, {"detail", "email + password"}}}},
                 {"recommended_index", 0},
                 {"allow_free_text", true}}}}};
  fake.script(1, 1, turn({{"c1", "ask_user", ask.dump()}}));
  // Declared outside the block so that it outlives the first session. The block's end destroys
  // that session before the resumed one starts.
  Json snapshot;
  {
    Session s(config(), fake);
    auto asked = s.until("ask_user");
    ASSERT_TRUE(asked) << s.proc.err();
    EXPECT_EQ(asked->at("questions").at(0).at("allow_free_text"), true);
    s.proc.write_line(R"({"type": "pause"})");
    auto paused = s.until("session_paused");
    ASSERT_TRUE(paused) << s.proc.err();
    // Exit status 3 separates a paused run from a finished one with 0 and a failed one with 1.
    EXPECT_EQ(s.proc.wait(10s), 3);
    EXPECT_EQ(paused->at("sid"), "sess-1");
    // The open questions are stored exactly as the model asked them, so the outer tool can show
    // them again from the pause event alone.
    EXPECT_EQ(paused->at("pending").at("questions"), ask.at("questions"));
    EXPECT_EQ(paused->at("pending").at("proposals"), Json::array());
    EXPECT_EQ(paused->at("assumed"), Json::array());
    snapshot = paused->at("agent_state");
    EXPECT_EQ(snapshot.at("schema"), 1);
    // This turn set no provider state of its own, so the value is what the fake supplies by
    // default. It is kept as a string and not expanded into an object.
    EXPECT_EQ(snapshot.at("provider_state"), R"({"fake": "state"})");
    EXPECT_EQ(s.rest().back().at("type"), "session_paused");  // no "done" after a pause
  }
  // The resumed run restores the items and answers the open call as aborted.
  fake.script(2, 1, turn({{"c2", "finalize_proposal", proposal_args()}}));
  // The next answer is scripted for turn 2, so the resumed process has to continue the count from
  // the snapshot. Starting again at turn 1 would meet the question once more and never reach a
  // proposal.
  Session s(config({{"resume", {{"agent_state", snapshot}}}}), fake);
  ASSERT_TRUE(s.until("proposal")) << s.proc.err();
  EXPECT_EQ(s.proc.wait(10s), 0);
  Json items = items_of(fake.requests().at(1));
  // Just one item is added, the aborted result for the unanswered question. The source and the use
  // cases are already among the restored items, and adding them again would make the size larger.
  EXPECT_EQ(items.size(), snapshot.at("items").size() + 1);
  EXPECT_EQ(items.back().at("kind"), "tool_result");
  EXPECT_EQ(items.back().at("data").at("status"), "aborted");
}

TEST(SuretyRun, ResumeOfAnotherSchemaIsRejected) {
  FakeTurnEndpoint fake;
  test_support::ProcessOptions o;
  // Apart from its schema number the state has the expected shape, with an empty list of items and
  // an empty provider state, so the version alone causes the rejection.
  o.input = config({{"resume", {{"agent_state", {{"schema", 2}, {"items", Json::array()}, {"provider_state", ""}}}}}})
                .dump() +
            "\n";
  o.hold_stdin_open = true;
  o.extra_env = {"ONDRELAI_BASE_URL=" + fake.base_url()};
  o.timeout = 10s;
  auto r = test_support::run_process({kAgent}, o);
  EXPECT_EQ(r.status, 1);
  // The entire output is this one line, and no request is made, so the check comes before any
  // turn.
  EXPECT_EQ(r.out, "{\"type\": \"error\", \"message\": \"resume rejected: agent_state schema 2 != supported 1\"}\n");
  EXPECT_TRUE(fake.requests().empty());
}

TEST(SuretyRun, TurnRejectedByTheControllerIsOneErrorEvent) {
  FakeTurnEndpoint fake;
  // The refusal arrives as an HTTP status with a JSON body instead of a stream, so there is no
  // done frame and no tool call to handle.
  fake.script(1, 1, TurnAnswer::status_answer(402, R"({"code": "credit_denied", "message": "no credits left"})"));
  test_support::ProcessOptions o;
  o.input = config().dump() + "\n";
  o.hold_stdin_open = true;
  o.extra_env = {"ONDRELAI_BASE_URL=" + fake.base_url()};
  o.timeout = 20s;
  auto r = test_support::run_process({kAgent}, o);
  EXPECT_EQ(r.status, 1);
  auto events = parse_lines(r.out);
  ASSERT_FALSE(events.empty());
  // Just the last event is fixed, and its message is compared by prefix.
  EXPECT_EQ(events.back().at("type"), "error") << r.out;
  EXPECT_EQ(events.back().at("message").get<std::string>().rfind("turn rejected [", 0), 0u) << r.out;
}

}  // namespace

namespace {

// The conversation is re-posted on every turn, so the agent's own work per
// turn must stay flat as the session grows.
TEST(SuretyRun, LongChatSessionStaysCheapPerTurn) {
  constexpr int kTurns = 200;  // the chat profile's turn cap
  FakeTurnEndpoint fake;
  // The default answers the turns that have no script. Using the turn number in the call id gives
  // each call in the session a different id.
  fake.set_default([](const test_fakes::TurnRequestRecord& r) {
    DoneFrame done;
    done.tool_calls = {{"c" + std::to_string(r.turn_id), "chat_turn",
                        R"({"ops": [], "text": "Reply number )" + std::to_string(r.turn_id) + R"( to the owner."})"}};
    return TurnAnswer::stream({test_fakes::sse_event("reasoning.delta", R"({"text": "ok"})"),
                               test_fakes::sse_event("text.delta", R"({"text": "Reply"})"),
                               test_fakes::turn_done(done)});
  });
  Session s(config({{"chat", true}}), fake);
  // A message follows each reply except the last: 199 messages and the opening turn make 200
  // requests, which reaches the cap without going over it.
  for (int i = 1; i <= kTurns; ++i) {
    ASSERT_TRUE(s.until("chat_ops")) << "turn " << i << "\n" << s.proc.err().substr(0, 2000);
    if (i < kTurns) {
      s.proc.write_line(Json{{"type", "user_message"}, {"message_id", "m" + std::to_string(i)},
                             {"text", "Please go on with point " + std::to_string(i) + "."}}
                            .dump());
    }
  }
  s.proc.write_line(R"({"type": "session_complete"})");
  // The wait passes over the session_complete event and leaves it in the history.
  ASSERT_TRUE(s.until("done"));
  ASSERT_EQ(s.proc.wait(10s), 0);
  // The CPU time is read after the process has ended, so it covers its whole life. Measuring CPU
  // time instead of elapsed time leaves out the waits for the fake endpoint.
  double per_turn_ms = *s.proc.cpu_seconds() * 1000.0 / kTurns;
  std::printf("agent CPU per turn over a %d-turn chat session: %.3f ms (whole process, start-up included)\n", kTurns,
              per_turn_ms);
  // At 200 turns this allows 0.4 seconds of CPU time for the entire process. Work that grew with
  // the length of the conversation would add up over the turns and push the average up.
  EXPECT_LT(per_turn_ms, 2.0);
  EXPECT_EQ(fake.requests().size(), static_cast<size_t>(kTurns));
}

}  // namespace

namespace {

// The outer tool's identifier of an image blob, computed the way it does:
// SHA-256 over the shared domain prefix and the bytes, asked of CPython.
std::string outer_tool_cid(const std::string& path, bool with_domain = true) {
  // The program text is put in single quotes for the shell, so it may use double quotes only. The
  // doubled backslash leaves an escape for Python to read, which becomes one zero byte between the
  // prefix and the data. Without the domain the hash covers the bare bytes, which gives a
  // different identifier for the same file.
  std::string code = std::string("import hashlib,sys; d=open(sys.argv[1],\"rb\").read(); sys.stdout.write(\"sha256:\"+hashlib.sha256(") +
                     (with_domain ? "b\"surety-blob-v1\\x00\"+d" : "d") + ").hexdigest())";
  std::string cmd = std::string(RUVO_TEST_PYTHON) + " -c '" + code + "' " + path;
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  // An empty result matches no real identifier, so a failed start shows up as a failed comparison
  // in the test.
  if (!f) return out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// Binary mode keeps line-end bytes unchanged, and an existing file of that name is replaced. Empty
// content gives an empty file, which one test relies on.
std::string write_blob(const std::string& name, const std::string& bytes) {
  std::string path = ::testing::TempDir() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

// Two identifiers are involved: source_cid is just a label made from the id, while the cid inside
// blob_ref is the fingerprint that the file's bytes are checked against.
Json image(const std::string& id, const std::string& path, const std::string& cid) {
  return {{"source_id", id}, {"source_cid", "c-" + id}, {"media_type", "image/png"}, {"blob_ref", {{"path", path}, {"cid", cid}}}};
}

test_support::ProcessResult run_once(const Json& cfg, const FakeTurnEndpoint& fake) {
  test_support::ProcessOptions o;
  o.input = cfg.dump() + "\n";
  o.hold_stdin_open = true;
  o.extra_env = {"ONDRELAI_BASE_URL=" + fake.base_url()};
  o.timeout = 30s;
  return test_support::run_process({kAgent}, o);
}

TEST(SuretySeeding, ExtractItemsInOrderWithImagesAsBase64) {
  // The content is the eight-byte PNG signature followed by three letters. Its 11 bytes are no
  // multiple of three, so the Base64 text checked below needs one padding character.
  std::string a = write_blob("surety-a.png", std::string("\x89PNG\r\n\x1a\nAAA", 11));
  // An empty image is valid: its fingerprint covers the domain prefix alone and its data is an
  // empty string.
  std::string b = write_blob("surety-b.png", "");
  FakeTurnEndpoint fake;
  fake.script(1, 1, turn({{"c1", "finalize_proposal", proposal_args()}}));
  auto r = run_once(config({{"style_note_digest", "Prefer short titles."},
                            {"topology", {{"mint_gate", {"usecase"}}}},
                            {"image_sources", {image("img-a", a, outer_tool_cid(a)), image("img-b", b, outer_tool_cid(b))}}}),
                    fake);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Json items = items_of(fake.requests().at(0));
  std::vector<std::string> order;
  // Each item is reduced to its kind and source id. The seed item has no source id, so the default
  // leaves nothing after its colon.
  for (const auto& it : items) {
    order.push_back(it.at("kind").get<std::string>() + ":" + it.at("data").value("source_id", std::string()));
  }
  // The order is fixed by the agent and not by the configuration: source, style note, topology,
  // images in the order given, then the use cases.
  EXPECT_EQ(order, (std::vector<std::string>{"source_context:src-1", "source_context:style-note-digest",
                                             "source_context:topology-descriptor", "image_source:img-a",
                                             "image_source:img-b", "seed_use_cases:"}));
  EXPECT_EQ(items[1].at("data").at("source_cid"), "digest:style-note");
  // This topology has no schema_version, and the identifier then falls back to 1.
  EXPECT_EQ(items[2].at("data").at("source_cid"), "schema:1");
  EXPECT_EQ(items[3].at("data").at("data_base64"), "iVBORw0KGgpBQUE=");
  EXPECT_EQ(items[4].at("data").at("data_base64"), "");
  EXPECT_EQ(items[3].at("data").at("media_type"), "image/png");
}

TEST(SuretySeeding, ImageThatDriftedEndsTheRunBeforeAnyTurn) {
  std::string a = write_blob("surety-drift.png", "bytes");
  std::string missing = ::testing::TempDir() + "/surety-missing.png";
  // In the first case the unreadable image stands before a good one, and its made-up fingerprint
  // plays no part because the file cannot be opened. In the second the file is readable but is
  // cited by a hash taken without the domain prefix, so the message shows the computed and the
  // cited value side by side.
  struct Case {
    const char* name;
    Json images;
    std::string message;
  } cases[] = {
      {"Missing", {image("img-m", missing, "sha256:00"), image("img-a", a, outer_tool_cid(a))},
       "SOURCE_DRIFT: cannot read image blob " + missing + ": No such file or directory"},
      {"NoDomainPrefix", {image("img-a", a, outer_tool_cid(a, false))},
       "SOURCE_DRIFT: image img-a bytes fingerprint " + outer_tool_cid(a) + " != cited " + outer_tool_cid(a, false)},
  };
  for (const auto& c : cases) {
    // A fresh fake for each case keeps the request check from counting requests of the case
    // before.
    FakeTurnEndpoint fake;
    auto r = run_once(config({{"image_sources", c.images}}), fake);
    EXPECT_EQ(r.status, 1) << c.name;
    auto events = parse_lines(r.out);
    ASSERT_EQ(events.size(), 1u) << c.name << r.out;
    // Comparing the whole object shows that the event carries a type and a message and no other
    // fields.
    EXPECT_EQ(events[0], (Json{{"type", "error"}, {"message", c.message}})) << c.name;
    EXPECT_TRUE(fake.requests().empty()) << c.name;
  }
}

TEST(SuretyRun, TruncatedTurnGetsOneCorrectionThenARefusalEndsTheRun) {
  FakeTurnEndpoint fake;
  DoneFrame cut;
  cut.outcome = "truncated";
  // The call is complete in itself, but the turn around it was cut off, so it must not be
  // executed.
  cut.tool_calls = {{"c1", "graph_stale_nodes", "{}"}};
  fake.script(1, 1, TurnAnswer::stream({test_fakes::turn_done(cut)}));
  DoneFrame refused;
  refused.outcome = "refusal";
  fake.script(2, 1, TurnAnswer::stream({test_fakes::turn_done(refused)}));
  auto r = run_once(config(), fake);
  EXPECT_EQ(r.status, 1);
  auto events = parse_lines(r.out);
  // No tool_activity appears, which confirms that the call of the truncated turn did not run. A
  // refusal gets no correction of its own; the error follows its usage directly.
  EXPECT_EQ(types(events), (std::vector<std::string>{"usage", "decision_activity", "usage", "error"})) << r.out;
  EXPECT_EQ(events[1].at("action"), "outcome_repair");
  EXPECT_EQ(events[1].at("reason_code"), "truncated");
  EXPECT_EQ(events[2].at("total_credits"), 0.5);
  EXPECT_EQ(events[3].at("message"), "model turn ended with outcome 'refusal'; conversation closed");
  Json items = items_of(fake.requests().at(1));
  // The truncated turn's call was answered as aborted, then the correction.
  EXPECT_EQ(items[items.size() - 2].at("data").at("status"), "aborted");
  // The correction is sent as a user message with an id made by the agent, so the model receives
  // it like any other steering.
  EXPECT_EQ(items.back().at("kind"), "user_message");
  EXPECT_EQ(items.back().at("data").at("message_id"), "outcome-repair-1");
  EXPECT_EQ(items.back().at("data").at("text").get<std::string>().rfind("Your previous turn was truncated", 0), 0u);
}

TEST(SuretyRun, SteeringAndTokenRefreshesApplyAtTheNextBoundary) {
  FakeTurnEndpoint fake;
  // The first turn streams slowly, so the control lines arrive while it is in flight.
  DoneFrame read;
  read.tool_calls = {{"c1", "graph_stale_nodes", "{}"}};
  fake.script(1, 1, TurnAnswer::stream({test_fakes::sse_event("text.delta", R"({"text": "reading"})"),
                                        test_fakes::turn_done(read, 400ms)}));
  fake.script(2, 1, turn({{"c2", "finalize_proposal", proposal_args()}}));
  Session s(config(), fake);
  // Seeing the first text proves that request 1 has already been sent, with the old credential.
  // The done frame is held back for 400 ms, which leaves time for the lines below to arrive during
  // the turn.
  ASSERT_TRUE(s.until("text_delta"));
  s.proc.write_line(R"({"type": "token_refresh", "token": "tok-1"})");
  s.proc.write_line(R"({"type": "token_refresh"})");
  // The later token wins: the first one is replaced before it is ever used, and the line without a
  // token changes nothing.
  s.proc.write_line(R"({"type": "token_refresh", "token": "tok-2"})");
  s.proc.write_line(R"({"type": "user_message", "message_id": "m1", "text": "Focus on lockouts"})");
  s.proc.write_line(R"({"type": "user_message", "text": "no id"})");
  ASSERT_TRUE(s.until("done")) << s.proc.err();
  EXPECT_EQ(s.proc.wait(10s), 0);
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The turn in flight keeps the credential it started with. The new one takes effect with the
  // following request.
  EXPECT_NE(reqs[0].header("Authorization"), std::optional<std::string>("Bearer tok-2"));
  EXPECT_EQ(reqs[1].header("Authorization"), std::optional<std::string>("Bearer tok-2"));
  Json items = items_of(reqs[1]);
  // The complete message is the last item, so the one without an id was dropped and not added
  // behind it.
  EXPECT_EQ(items.back(), Json::parse(R"({"kind": "user_message", "data": {"message_id": "m1", "text": "Focus on lockouts"}})"));
  std::string err = s.proc.err();
  // Each dropped line leaves a warning instead of ending the run. The steering warning is matched
  // up to the start of its error text, because the wording after that is not fixed here.
  EXPECT_NE(err.find(R"({"level": "warning", "event": "drop_token_refresh", "session_id": "sess-1"})" "\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find(R"({"level": "warning", "event": "drop_steering", "session_id": "sess-1", "error": ")"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("tok-2"), std::string::npos);  // credentials never reach the log
}

TEST(SuretyRun, TurnCapEndsARunThatNeverFinalizes) {
  FakeTurnEndpoint fake;
  // Each turn asks for another read and never finalizes, so the agent has a reason to go on until
  // its own limit stops it.
  fake.set_default([](const test_fakes::TurnRequestRecord& r) {
    DoneFrame done;
    done.tool_calls = {{"c" + std::to_string(r.turn_id), "graph_stale_nodes", "{}"}};
    return TurnAnswer::stream({test_fakes::turn_done(done)});
  });
  auto r = run_once(config(), fake);
  EXPECT_EQ(r.status, 1);
  auto events = parse_lines(r.out);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (Json{{"type", "error"}, {"message", "max_turns cap (16) exceeded without a terminal tool call"}}));
  // The error comes once 16 turns have been used, without a seventeenth request. The chat session
  // above ran for 200 turns, so the cap depends on the kind of run.
  EXPECT_EQ(fake.requests().size(), 16u);
}

}  // namespace

namespace {

TEST(SuretyRun, ClosedStandardOutputLosesEventsButNotTheRun) {
  FakeTurnEndpoint fake;
  DoneFrame read;
  read.tool_calls = {{"c1", "graph_stale_nodes", "{}"}};
  // The done frame is delayed by 200 ms so that the output can be closed while the turn is still
  // running. The events of its end and of the second turn then have no reader.
  fake.script(1, 1, TurnAnswer::stream({test_fakes::sse_event("text.delta", R"({"text": "x"})"),
                                        test_fakes::turn_done(read, 200ms)}));
  fake.script(2, 1, turn({{"c2", "finalize_proposal", proposal_args()}}));
  Session s(config(), fake);
  ASSERT_TRUE(s.until("text_delta"));
  s.proc.close_stdout();
  // Writing to a pipe without a reader raises a signal that ends a process by default, so exit
  // status 0 shows that the agent withstands it.
  EXPECT_EQ(s.proc.wait(10s), 0) << s.proc.err();
  EXPECT_EQ(fake.requests().size(), 2u);  // the run went on to its finalize turn
}

// A reader that stops taking standard output holds up the end of the run by
// one close limit of the writer (5 seconds), not by more.
TEST(SuretyRun, StalledStandardOutputHoldsTheExitForOneCloseLimit) {
  FakeTurnEndpoint fake;
  // One line far larger than a pipe's buffer: the writer blocks on it for good.
  std::string big(200000, 'x');
  fake.script(1, 1, turn({{"c1", "finalize_proposal", proposal_args()}}, std::nullopt,
                         {test_fakes::sse_event("text.delta", Json{{"text", big}}.dump())}));
  // No event is read from this session at all. Reading even once would drain the pipe and could
  // let the blocked writer continue.
  Session s(config(), fake);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(s.proc.wait(20s), 0) << s.proc.err();
  auto took = std::chrono::steady_clock::now() - t0;
  // The lower bound shows that the agent really waits for its writer, with a second of tolerance
  // below the limit. The upper bound lies under 10 seconds, so waiting for the limit twice would
  // fail.
  EXPECT_GE(took, 4s);
  EXPECT_LT(took, 8s);
}

}  // namespace

namespace {

// Describes one run that a single control line brings to an end.
struct ControlCase {
  const char* name;
  std::vector<FakeToolCall> calls;  // the first turn's calls; the turn streams slowly
  const char* wait_for;             // the event after which the control line is sent
  const char* control;
  const char* final_type;
  int exit_status;
};

class SuretyControl : public ::testing::TestWithParam<ControlCase> {};

TEST_P(SuretyControl, LineDuringTheRunDecidesItsEnding) {
  const auto& c = GetParam();
  FakeTurnEndpoint fake;
  DoneFrame done;
  done.tool_calls = c.calls;
  // The first text arrives at once and the done frame 300 ms later. A line sent after text_delta
  // therefore falls into the running turn, while one sent after ask_user comes when the turn is
  // over and the agent waits for an answer.
  fake.script(1, 1, TurnAnswer::stream({test_fakes::sse_event("text.delta", R"({"text": "x"})"),
                                        test_fakes::turn_done(done, 300ms)}));
  Session s(config(), fake);
  ASSERT_TRUE(s.until(c.wait_for)) << s.proc.err();
  s.proc.write_line(c.control);
  auto last = s.until(c.final_type);
  ASSERT_TRUE(last) << s.proc.err();
  EXPECT_EQ(s.proc.wait(10s), c.exit_status);
  EXPECT_EQ(s.rest().back().at("type"), c.final_type);  // nothing follows the ending
  // Neither ending may start another turn, although a completed read would normally lead to one.
  EXPECT_EQ(fake.requests().size(), 1u);
  if (std::string(c.final_type) == "session_paused") {
    // The read leaves nothing for the user to decide, so both lists are empty.
    EXPECT_EQ(last->at("pending"), Json::parse(R"({"questions": [], "proposals": []})"));
    EXPECT_EQ(last->at("agent_state").at("provider_state"), R"({"fake": "state"})");
    // The accepted turn and the read's result are part of the snapshot.
    const Json& items = last->at("agent_state").at("items");
    // Because the read has finished, its result is stored as "ok". The question left open in the
    // resume test above is instead answered as aborted.
    EXPECT_EQ(items.back().at("kind"), "tool_result");
    EXPECT_EQ(items.back().at("data").at("status"), "ok");
  } else {
    EXPECT_EQ(*last, Json::parse(R"({"type": "done", "status": "cancelled"})"));
  }
}

// The two rows cover the different endings: a pause saves the state and exits with 3, a cancel
// saves none and exits with 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SuretyControl,
    ::testing::Values(
        // A pause lets the turn in flight finish and its reads complete; the run stops at the boundary.
        ControlCase{"PauseDuringATurn", {{"c1", "graph_stale_nodes", "{}"}}, "text_delta", R"({"type": "pause"})",
                    "session_paused", 3},
        ControlCase{"CancelWhileAsking",
                    {{"c1", "ask_user",
                      R"({"questions": [{"id": "q", "text": "t", "risk": "low", "rationale": "r",
                          "options": [{"label": "a", "detail": "b"}], "recommended_index": 0,
                          "allow_free_text": false}]})"}},
                    "ask_user", R"({"type": "cancel"})", "done", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST(SuretyRun, TurnsWithoutToolCallsGetOneCorrection) {
  FakeTurnEndpoint fake;
  // Each turn is a normal, complete answer that merely lacks a tool call, so a summary text by
  // itself does not count as progress.
  fake.set_default([](const test_fakes::TurnRequestRecord&) { return turn({}, "Just talking."); });
  auto r = run_once(config(), fake);
  EXPECT_EQ(r.status, 1);
  auto events = parse_lines(r.out);
  // The first such turn earns a correction and the second ends the run. The sequence equals that
  // of a truncated turn followed by a refusal, so the reason code is what tells the two apart.
  EXPECT_EQ(types(events), (std::vector<std::string>{"usage", "decision_activity", "usage", "error"})) << r.out;
  EXPECT_EQ(events[1].at("reason_code"), "no_tool_calls");
  EXPECT_EQ(events.back().at("message"),
            "model turn completed with no tool calls (persisted after the outcome-repair budget)");
  Json items = items_of(fake.requests().at(1));
  // The escaped bytes are a dash in UTF-8. The text is compared from its start up to the first
  // sentence, which leaves the rest of the correction open.
  EXPECT_EQ(items.back().at("data").at("text").get<std::string>().rfind(
                "Your previous turn ended without any tool call \xe2\x80\x94 nothing was recorded.", 0),
            0u);
}

}  // namespace
