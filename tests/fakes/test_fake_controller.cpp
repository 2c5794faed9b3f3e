// The controller stand-in, driven over real loopback HTTP by the programs'
// own HTTP client.

#include "tests/fakes/controller/fake_controller.hpp"

#include "base/http.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace {

using test_fakes::Answer;
using test_fakes::FakeController;
using test_fakes::ToolCall;
using ordered_json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The read timeout is longer than any wait these tests expect to end in an answer, so a scripted
// delay or a 504 gets through before the client gives up. The 60 s waits further down are ended by
// stop() instead.
base::http::Client make_client() {
  base::http::ClientOptions options;
  options.connect_timeout = 5s;
  options.read_timeout = 20s;
  return base::http::Client(options);
}

// Puts "node" first and dumps without changes, so tests can compare a recorded body with this text
// and check that key order survives parsing.
std::string step_body(const std::string& node, const std::string& sub_node = "") {
  return ordered_json{{"node", node},
                      {"sub_node", sub_node},
                      {"session_id", "s-1"},
                      {"context_json", {{"objective", "log in"}}},
                      {"external_tools", ordered_json::array()},
                      {"debug", true}}
      .dump();
}

// Makes a new client per call, so tests can call it from several threads without sharing one.
base::http::Response post_step(const std::string& base_url, const std::string& node, const std::string& sub_node = "",
                               base::http::Headers headers = {{"Content-Type", "application/json"}}) {
  return make_client().post(base_url + "/ruvo-alpha/step", step_body(node, sub_node), base::CancelToken(), headers);
}

// Cuts off to whole milliseconds, one reason why some lower bounds below leave a little slack.
long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// ---- each kind of answer as the client receives it --------------------------

struct AnswerCase {
  // Also becomes the last part of the test's name, where GoogleTest accepts just letters, digits
  // and underscores.
  const char* name;
  Answer answer;
  int status;
  std::string content_type;
  std::string body;
  std::pair<std::string, std::string> header;  // expected answer header; empty name: none
  // A lower bound alone; 0 asks for nothing. There is no upper bound, so a slow machine cannot
  // fail the case.
  long long min_ms = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AnswerKinds : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerKinds, ClientReceivesTheScriptedAnswer) {
  const auto& c = GetParam();
  FakeController fc;
  // One answer and no default: a second request in the same case would get a 500.
  fc.script("reasoning", "", c.answer);
  // Taken before sending, so the measured time covers the whole round trip, the scripted delay
  // included.
  const auto start = Clock::now();
  const auto res = post_step(fc.base_url(), "reasoning");
  EXPECT_GE(ms_since(start), c.min_ms);
  EXPECT_EQ(res.status, c.status);
  EXPECT_EQ(res.body, c.body);
  EXPECT_EQ(res.headers.get("Content-Type").value_or(""), c.content_type);
  if (!c.header.first.empty()) {
    EXPECT_EQ(res.headers.get(c.header.first).value_or("<absent>"), c.header.second);
  }
  EXPECT_EQ(fc.unused_answers(), 0u);
}

// The first case lists "b" before "a" on purpose: a JSON type that sorts its keys would send "a"
// first and fail the comparison. The header case scripts a lower-case name and looks it up in
// mixed case, and the delayed one relies on its trailing 150 as min_ms.
INSTANTIATE_TEST_SUITE_P(
    FakeController, AnswerKinds,
    ::testing::Values(
        AnswerCase{"json_keeps_key_order",
                   Answer::json({{"tool_calls", ordered_json::array()}, {"usage", nullptr}, {"b", 1}, {"a", 2.5}}),
                   200, "application/json", R"({"tool_calls":[],"usage":null,"b":1,"a":2.5})", {}},
        AnswerCase{"json_with_error_status", Answer::json({{"detail", "bad key"}}, 401), 401, "application/json",
                   R"({"detail":"bad key"})", {}},
        AnswerCase{"text_error_402", Answer::text(402, "credits exhausted"), 402, "text/plain", "credits exhausted", {}},
        AnswerCase{"text_error_500", Answer::text(500, "boom"), 500, "text/plain", "boom", {}},
        AnswerCase{"raw_non_json_200", Answer::text(200, "<html>oops</html>", "text/html"), 200, "text/html",
                   "<html>oops</html>", {}},
        AnswerCase{"step_answer", Answer::step({{"click", R"({"x":1})"}, {"done", "{}"}}, 0.25), 200,
                   "application/json",
                   R"({"tool_calls":[{"name":"click","arguments_json":"{\"x\":1}"},{"name":"done","arguments_json":"{}"}],)"
                   R"("usage":{"input_tokens":0,"output_tokens":0,"total_tokens":0},"model_version":"fake-controller",)"
                   R"("credits_consumed":0.25})",
                   {}},
        AnswerCase{"answer_header", Answer::json(ordered_json::object()).with_header("x-request-id", "req-7"), 200,
                   "application/json", "{}", {"X-Request-Id", "req-7"}},
        AnswerCase{"delayed", Answer::text(200, "late").after(150ms), 200, "text/plain", "late", {}, 150}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- which answer a request takes -------------------------------------------

TEST(FakeController, QueuesPerNodeAndSubNodeThenTheDefault) {
  FakeController fc;
  fc.script("reasoning", "", Answer::text(200, "r1"));
  fc.script("reasoning", "", Answer::text(200, "r2"));
  fc.script("reasoning", "select", Answer::text(200, "sel"));
  EXPECT_EQ(fc.unused_answers(), 3u);

  // Unscripted and no default yet: a loud error naming the request.
  auto res = post_step(fc.base_url(), "vision");
  EXPECT_EQ(res.status, 500);
  EXPECT_NE(res.body.find("node=vision"), std::string::npos) << res.body;

  fc.set_default(Answer::text(200, "dflt"));
  // Traces the lookup. The select queue holds one answer, so its second request gets the default
  // although "r2" still waits under (reasoning, ""). That queue then gives "r2" and afterwards
  // falls back to the default as well.
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> order = {
      {{"reasoning", "select"}, "sel"}, {{"reasoning", ""}, "r1"},     {{"reasoning", "select"}, "dflt"},
      {{"reasoning", ""}, "r2"},        {{"reasoning", ""}, "dflt"},   {{"vision", ""}, "dflt"}};
  for (const auto& [key, want] : order) {
    res = post_step(fc.base_url(), key.first, key.second);
    EXPECT_EQ(res.body, want) << key.first << "/" << key.second;
  }
  EXPECT_EQ(fc.unused_answers(), 0u);
}

TEST(FakeController, ChatCompletionsHaveTheirOwnQueue) {
  FakeController fc;
  fc.script_chat(Answer::chat({{"click", R"({"x":1})"}}));
  // Stays in its queue throughout, which shows that chat requests do not draw on step answers.
  fc.script("reasoning", "", Answer::text(200, "step"));
  auto client = make_client();
  const std::string chat_url = fc.base_url() + "/chat/completions";
  const std::string body = R"({"model":"ruvo-alpha","messages":[{"role":"user","content":"hi"}]})";

  auto res = client.post(chat_url, body, base::CancelToken(), {{"x-model-role", "vision"}});
  ASSERT_EQ(res.status, 200);
  const auto completion = ordered_json::parse(res.body);
  const auto& call = completion.at("choices").at(0).at("message").at("tool_calls").at(0);
  EXPECT_EQ(call.at("function").at("name"), "click");
  EXPECT_EQ(call.at("function").at("arguments"), R"({"x":1})");  // JSON text, not an object
  EXPECT_EQ(fc.unused_answers(), 1u);  // the step answer is untouched

  // The one chat answer is used up and there is no chat default yet, so the same request now
  // fails.
  res = client.post(chat_url, body, base::CancelToken());
  EXPECT_EQ(res.status, 500);
  fc.set_chat_default(Answer::chat({}));
  res = client.post(chat_url, body, base::CancelToken());
  ASSERT_EQ(res.status, 200);
  const auto& message = ordered_json::parse(res.body).at("choices").at(0).at("message");
  EXPECT_FALSE(message.contains("tool_calls"));
  EXPECT_EQ(fc.requests().at(0).header("X-Model-Role").value_or(""), "vision");
}

TEST(FakeController, RefusesWhatTheControllerWouldNotServe) {
  FakeController fc;
  // With a default in place, a well-formed step request would get 200, so each 400 or 404 below
  // comes from the checks made before the default is considered.
  fc.set_default(Answer::text(200, "ok"));
  auto client = make_client();
  const base::CancelToken token;
  const std::string step = fc.base_url() + "/ruvo-alpha/step";
  struct Case {
    std::string method, url, body;
    int status;
  };
  // The step route needs the exact path and the POST method: a doubled slash, a missing base path
  // or a GET ends in 404. The last case is the counterpart that must succeed, and it shows that
  // "sub_node" may be left out.
  const std::vector<Case> cases = {
      {"POST", step, "not json", 400},
      {"POST", step, R"(["reasoning"])", 400},
      {"POST", step, R"({"node":7})", 400},
      {"GET", step, "", 404},
      {"POST", fc.base_url() + "//ruvo-alpha/step", step_body("reasoning"), 404},
      {"POST", "http://127.0.0.1:" + std::to_string(fc.port()) + "/ruvo-alpha/step", step_body("reasoning"), 404},
      {"POST", step, R"({"node":"reasoning"})", 200},
  };
  for (const auto& c : cases) {
    base::http::Request request;
    request.method = c.method;
    request.url = c.url;
    request.body = c.body;
    const auto res = client.send(request, token);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.url << " " << c.body;
  }
  EXPECT_EQ(fc.requests().size(), cases.size());  // refused requests are recorded too
}

// ---- recording --------------------------------------------------------------

TEST(FakeController, RecordsEveryRequest) {
  FakeController fc;
  fc.set_default(Answer::step({}));
  post_step(fc.base_url(), "cm_init", "task_plan",
            {{"Content-Type", "application/json"}, {"x-session-id", "s-1"}, {"Authorization", "Basic abc=="}});
  // No chat answer is scripted, so this gets a 500; it is recorded all the same. The query is
  // there to tell path from target further down.
  make_client().post(fc.base_url() + "/chat/completions?x=1", "plain words", base::CancelToken());

  const auto recorded = fc.requests();
  ASSERT_EQ(recorded.size(), 2u);
  const auto& s = recorded[0];
  EXPECT_EQ(s.method, "POST");
  EXPECT_EQ(s.path, "/ruvo-controller/v1/ruvo-alpha/step");
  EXPECT_EQ(s.node, "cm_init");
  EXPECT_EQ(s.sub_node, "task_plan");
  // The client sent "Authorization"; asking in capitals shows that the lookup ignores case.
  EXPECT_EQ(s.header("AUTHORIZATION").value_or(""), "Basic abc==");
  EXPECT_EQ(s.header("x-session-id").value_or(""), "s-1");
  EXPECT_FALSE(s.header("REMOTE_ADDR"));  // not sent by the client
  EXPECT_FALSE(s.header("x-absent"));
  // Compares the raw text, so any re-serialising between arrival and record would show up.
  EXPECT_EQ(s.body, step_body("cm_init", "task_plan"));
  EXPECT_EQ(s.body_json().at("context_json").at("objective"), "log in");
  EXPECT_EQ(s.body_json().begin().key(), "node");  // parsed in arrival order

  const auto& c = recorded[1];
  EXPECT_EQ(c.path, "/ruvo-controller/v1/chat/completions");
  EXPECT_EQ(c.target, "/ruvo-controller/v1/chat/completions?x=1");
  EXPECT_EQ(c.body, "plain words");
  // A body that does not parse leaves the pointer null, and body_json() on the next line throws
  // instead of dereferencing it.
  EXPECT_EQ(c.json, nullptr);
  EXPECT_THROW(c.body_json(), std::logic_error);
  EXPECT_TRUE(c.node.empty());
  // Allows equality, since two quick requests may carry the same clock reading.
  EXPECT_LE(s.arrived, c.arrived);
}

TEST(FakeController, TakesLargeAndNonAsciiBodies) {
  FakeController fc;
  fc.set_default(Answer::step({}));
  // A screenshot-sized context, and text that is not ASCII, as the step client sends them.
  const ordered_json body = {{"node", "vision"},
                             {"sub_node", ""},
                             {"context_json", {{"screenshot_b64", std::string(3 << 20, 'A')}, {"goal", "caf\u00e9 \u65e5\u672c"}}}};
  // The screenshot field is 3 << 20 = 3,145,728 characters, so the body is a little over 3 MiB.
  // dump() leaves non-ASCII text as raw UTF-8 by default, so multi-byte characters cross the wire
  // too.
  const auto res = make_client().post(fc.base_url() + "/ruvo-alpha/step", body.dump(), base::CancelToken(),
                                      {{"Content-Type", "application/json"}});
  EXPECT_EQ(res.status, 200);
  const auto recorded = fc.requests();
  ASSERT_EQ(recorded.size(), 1u);
  // Comparing the whole body would reveal truncation, which a 200 alone would not.
  EXPECT_EQ(recorded[0].body, body.dump());
  EXPECT_EQ(recorded[0].node, "vision");
  EXPECT_EQ(recorded[0].body_json().at("context_json").at("goal"), "caf\u00e9 \u65e5\u672c");
}

TEST(FakeController, WaitsForRequestsUpToATimeout) {
  FakeController fc;
  fc.set_default(Answer::step({}));
  // launch::async forces a separate thread. With the default policy the call could be put off
  // until get(), and the wait below would find no request.
  auto late = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(100ms);
    return post_step(fc.base_url(), "reasoning").status;
  });
  auto start = Clock::now();
  EXPECT_EQ(fc.wait_for_requests(1, 10s).size(), 1u);
  // Less than the 100 ms sleep, because the other thread may have begun it before the clock was
  // read here.
  EXPECT_GE(ms_since(start), 90);
  EXPECT_EQ(late.get(), 200);

  start = Clock::now();
  // Nobody sends a second request, so this runs into the time-out and returns the one recorded
  // earlier instead of failing.
  EXPECT_EQ(fc.wait_for_requests(2, 200ms).size(), 1u);
  EXPECT_GE(ms_since(start), 190);
}

// ---- meetings ---------------------------------------------------------------

TEST(FakeController, MeetingAnswersOnlyOnceBothRequestsAreIn) {
  FakeController fc;
  fc.script("left", "", Answer::text(200, "L").meet("branches"));
  fc.script("right", "", Answer::text(200, "R").meet("branches"));

  // The finishing time is taken in the same thread as the answer, so it is not delayed until the
  // test collects the result.
  auto left = std::async(std::launch::async, [&] {
    auto res = post_step(fc.base_url(), "left");
    return std::make_pair(res, Clock::now());
  });
  // Makes sure the left request is in before the pause starts; otherwise the check after it could
  // pass just because the request was late.
  ASSERT_EQ(fc.wait_for_requests(1, 5s).size(), 1u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(left.wait_for(0ms), std::future_status::timeout) << "answered before its partner arrived";

  // Sent from the test's own thread. It is the second of two parties, so it fills the meeting and
  // both answers go out.
  const auto right = post_step(fc.base_url(), "right");
  const auto [left_res, left_done] = left.get();
  EXPECT_EQ(left_res.status, 200);
  EXPECT_EQ(left_res.body, "L");
  EXPECT_EQ(right.status, 200);
  EXPECT_EQ(right.body, "R");
  const auto recorded = fc.requests();
  ASSERT_EQ(recorded.size(), 2u);
  // Both times come from a steady clock: the left answer came no earlier than the right request
  // arrived.
  EXPECT_GE(left_done, recorded[1].arrived);
}

TEST(FakeController, MeetingOfRequestsThatDoNotOverlapTimesOut) {
  FakeController fc;
  // A short meeting time-out keeps the test quick, since both meetings here are meant to run into
  // it.
  fc.script("left", "", Answer::text(200, "L").meet("branches", 2, 300ms));
  fc.script("right", "", Answer::text(200, "R").meet("branches", 2, 300ms));

  auto start = Clock::now();
  // Returns before the second request is sent, so the two are never in flight together.
  const auto first = post_step(fc.base_url(), "left");
  EXPECT_GE(ms_since(start), 290);
  EXPECT_EQ(first.status, 504);
  EXPECT_NE(first.body.find("1 of 2"), std::string::npos) << first.body;
  // The one that gave up is no longer waiting, so the latecomer waits alone.
  start = Clock::now();
  // The first request lowered the waiting count from 1 to 0 when it gave up, so this one makes it
  // 1 again and also times out. Had the count stayed at 1, this would be the second of two and get
  // a 200 at once.
  const auto second = post_step(fc.base_url(), "right");
  EXPECT_EQ(second.status, 504);
  EXPECT_GE(ms_since(start), 290);
}

TEST(FakeController, MeetingPointIsReusableForTheNextPair) {
  FakeController fc;
  // The default is copied for each request, so "a" and "b" carry the same meeting point without a
  // script of their own.
  fc.set_default(Answer::text(200, "met").meet("pair", 2, 5s));
  // The second round fails if the first leaves its count behind or if its waiters mistake a later
  // round for their own.
  for (int round = 0; round < 2; ++round) {
    auto a = std::async(std::launch::async, [&] { return post_step(fc.base_url(), "a").status; });
    auto b = std::async(std::launch::async, [&] { return post_step(fc.base_url(), "b").status; });
    EXPECT_EQ(a.get(), 200) << "round " << round;
    EXPECT_EQ(b.get(), 200) << "round " << round;
  }
}

// ---- holding and stopping ---------------------------------------------------

TEST(FakeController, HeldRequestsAnswerOnRelease) {
  FakeController fc;
  fc.script("reasoning", "", Answer::hang());
  fc.script("vision", "", Answer::text(200, "seen").until_released());

  auto hung = std::async(std::launch::async, [&] { return post_step(fc.base_url(), "reasoning"); });
  auto held = std::async(std::launch::async, [&] { return post_step(fc.base_url(), "vision"); });
  // Both requests must be recorded before release(), because a release does nothing for later
  // ones.
  ASSERT_EQ(fc.wait_for_requests(2, 5s).size(), 2u);
  // This wait gives both requests 200 ms to answer wrongly, so the next line can look without
  // waiting.
  EXPECT_EQ(hung.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(held.wait_for(0ms), std::future_status::timeout);

  fc.release();
  const auto h = hung.get();
  EXPECT_EQ(h.status, 503);
  EXPECT_EQ(h.body, "released");
  EXPECT_EQ(held.get().body, "seen");

  // A request held after the release waits for the next one.
  fc.script("vision", "", Answer::text(200, "again").until_released());
  // The release above moved the count from 0 to 1. This request notes 1 on arrival and is freed
  // when the count becomes 2.
  auto next = std::async(std::launch::async, [&] { return post_step(fc.base_url(), "vision"); });
  // Counts from the start of the server, so 3 means the two earlier requests and this one.
  ASSERT_EQ(fc.wait_for_requests(3, 5s).size(), 3u);
  EXPECT_EQ(next.wait_for(200ms), std::future_status::timeout);
  fc.release();
  EXPECT_EQ(next.get().body, "again");
}

struct StopCase {
  const char* name;
  // Must make a lone request wait far longer than the test's two-second limit for stopping.
  Answer answer;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopWhileWaiting : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopWhileWaiting, StopsPromptlyAndTheClientGetsNoAnswer) {
  FakeController fc;
  // Given as the default, so the case does not depend on which node the request names.
  fc.set_default(GetParam().answer);
  auto pending = std::async(std::launch::async, [&]() -> std::string {
    // The outcome is returned as text instead of thrown, so that a wrong result shows the status
    // and body that came back.
    try {
      const auto res = post_step(fc.base_url(), "reasoning");
      return "answered " + std::to_string(res.status) + ": " + res.body;
    } catch (const base::http::HttpError&) {
      return "broken";
    }
  });
  // Stopping before the request has arrived would test a refused connection, not a waiting
  // handler.
  ASSERT_EQ(fc.wait_for_requests(1, 5s).size(), 1u);

  const auto start = Clock::now();
  fc.stop();
  // Far below the 60 s of the delay and the meeting, so passing means the stop cut the wait short.
  EXPECT_LT(ms_since(start), 2000);
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pending.get(), "broken");
  fc.stop();  // again: nothing left to do
}

// One case for each wait an answer can contain: the hold, the delay and the meeting. The last
// names two parties, but just one request is ever sent.
INSTANTIATE_TEST_SUITE_P(
    FakeController, StopWhileWaiting,
    ::testing::Values(StopCase{"hang", Answer::hang()},
                      StopCase{"long_delay", Answer::text(200, "late").after(60s)},
                      StopCase{"meeting_alone", Answer::text(200, "met").meet("never", 2, 60s)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FakeController, DestructorDoesNotWaitForHeldRequests) {
  // Declared outside the block so that it outlives the server. The destructor of a future from
  // std::async blocks until its thread ends, so inside the block it would be destroyed before the
  // server and wait for a request that is still held.
  std::future<std::string> pending;
  const auto start = Clock::now();
  {
    FakeController fc;
    fc.set_default(Answer::hang());
    // Copies the URL, because the thread may still be running while the server object is
    // destroyed.
    pending = std::async(std::launch::async, [url = fc.base_url()]() -> std::string {
      try {
        return std::to_string(post_step(url, "reasoning").status);
      } catch (const base::http::HttpError&) {
        return "broken";
      }
    });
    // The request has to be held already when the block ends, or the destructor would have nothing
    // to wake.
    ASSERT_EQ(fc.wait_for_requests(1, 5s).size(), 1u);
  }
  EXPECT_LT(ms_since(start), 3000);
  EXPECT_EQ(pending.get(), "broken");
}

// ---- scripts as data --------------------------------------------------------

TEST(FakeController, LoadsAScript) {
  FakeController fc;
  fc.load_script(ordered_json::parse(R"([
    {"node": "reasoning", "tool_calls": [{"name": "click", "arguments": {"x": 1}},
                                          {"name": "type", "arguments": "{\"text\":\"a\"}"}],
     "credits_consumed": 1.5, "headers": {"x-request-id": "r-1"}},
    {"node": "reasoning", "sub_node": "select", "status": 402, "body": "credits exhausted"},
    {"node": "vision", "json": {"coordinate_scale": 1000}, "delay_ms": 100},
    {"default": true, "body": "<html>", "content_type": "text/html"},
    {"chat": true, "tool_calls": [{"name": "done"}]},
    {"chat": true, "default": true, "json": {"choices": []}, "status": 500}
  ])"));
  // Six entries, of which the two defaults are not counted.
  EXPECT_EQ(fc.unused_answers(), 4u);

  auto res = post_step(fc.base_url(), "reasoning");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.get("x-request-id").value_or(""), "r-1");
  const auto step = ordered_json::parse(res.body);
  // The object was dumped to text, while the next call's arguments were text already and came
  // through as written. The client sees the same form for both.
  EXPECT_EQ(step.at("tool_calls").at(0).at("arguments_json"), R"({"x":1})");
  EXPECT_EQ(step.at("tool_calls").at(1).at("arguments_json"), R"({"text":"a"})");
  EXPECT_EQ(step.at("credits_consumed"), 1.5);

  res = post_step(fc.base_url(), "reasoning", "select");
  EXPECT_EQ(res.status, 402);
  EXPECT_EQ(res.body, "credits exhausted");

  const auto start = Clock::now();
  res = post_step(fc.base_url(), "vision");
  // The entry's "delay_ms" is 100 and the clock started before the request was sent.
  EXPECT_GE(ms_since(start), 100);
  EXPECT_EQ(res.body, R"({"coordinate_scale":1000})");

  // The one answer for vision is used up, so this takes the step default. The chat default plays
  // no part in step requests.
  res = post_step(fc.base_url(), "vision");
  EXPECT_EQ(res.body, "<html>");
  EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "text/html");

  auto client = make_client();
  // The chat route does not look into the body, so an empty object is enough to take the queued
  // answer. Its call was scripted without arguments, which become "{}".
  res = client.post(fc.base_url() + "/chat/completions", "{}", base::CancelToken());
  EXPECT_EQ(ordered_json::parse(res.body).at("choices").at(0).at("message").at("tool_calls").at(0).at("function").at(
                "arguments"),
            "{}");
  res = client.post(fc.base_url() + "/chat/completions", "{}", base::CancelToken());
  EXPECT_EQ(res.status, 500);
  // An unscripted request would also get a 500, so it is the body that shows this answer came from
  // the chat default.
  EXPECT_EQ(res.body, R"({"choices":[]})");
}

TEST(FakeController, LoadedHoldAndMeetBehaveLikeTheirModifiers) {
  FakeController fc;
  fc.load_script(ordered_json::parse(R"([
    {"node": "a", "body": "A", "meet": "m", "meet_timeout_ms": 5000},
    {"node": "b", "body": "B", "meet": "m", "meet_timeout_ms": 5000},
    {"node": "c", "hang": true},
    {"node": "d", "body": "D", "hold": true}
  ])"));
  auto a = std::async(std::launch::async, [&] { return post_step(fc.base_url(), "a").body; });
  auto c = std::async(std::launch::async, [&] { return post_step(fc.base_url(), "c").status; });
  auto d = std::async(std::launch::async, [&] { return post_step(fc.base_url(), "d").body; });
  // Requests a, c and d are all waiting from here on; b is kept back so that the meeting stays one
  // short.
  ASSERT_EQ(fc.wait_for_requests(3, 5s).size(), 3u);
  EXPECT_EQ(a.wait_for(200ms), std::future_status::timeout);
  // Completes the meeting and so frees a. The next check on d shows that a filled meeting does not
  // release held requests, although all of them sleep on the same condition variable.
  EXPECT_EQ(post_step(fc.base_url(), "b").body, "B");
  EXPECT_EQ(a.get(), "A");
  EXPECT_EQ(d.wait_for(0ms), std::future_status::timeout);
  fc.release();
  // The 503 is the status a hang carries once released; the hold on d keeps its own body and
  // status.
  EXPECT_EQ(c.get(), 503);
  EXPECT_EQ(d.get(), "D");
}

TEST(FakeController, RejectsAMalformedScriptWhole) {
  // Pairs of a script and a piece of the message it must produce. In the second, entry 0 is valid
  // and entry 1 is not, so it also checks that the valid one is not kept.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"node": "a", "body": "x"})", "list"},
      {R"([{"node": "a", "body": "x"}, {"node": "b"}])", "entry 1: needs exactly one"},
      {R"([{"node": "a", "body": "x", "json": {}}])", "exactly one"},
      {R"([{"body": "x"}])", "needs \"node\""},
      {R"([{"node": "a", "body": "x", "delay": 5}])", "unknown key \"delay\""},
      {R"([{"node": 3, "body": "x"}])", "\"node\" must be text"},
      {R"([{"node": "a", "status": "500", "body": "x"}])", "\"status\" must be an integer"},
      {R"([{"node": "a", "body": "x", "delay_ms": -1}])", "negative"},
      {R"([{"node": "a", "body": "x", "meet": "m", "parties": 0}])", "at least one party"},
      {R"([{"node": "a", "hang": false}])", "\"hang\""},
      {R"([{"node": "a", "tool_calls": [{"arguments": {}}]}])", "\"name\""},
      {R"([{"node": "a", "json": 1, "credits_consumed": 1}])", "\"credits_consumed\""},
      {R"([{"chat": true, "node": "a", "json": 1}])", "chat entry has no \"node\""},
      {R"([{"default": true, "node": "a", "json": 1}])", "default entry has no \"node\""},
      {R"([{"node": "a", "json": 1, "headers": {"x": 1}}])", "header values"},
  };
  for (const auto& [script, message] : bad) {
    // A fresh server for each script, so an answer left by one case cannot hide in the next.
    FakeController fc;
    try {
      fc.load_script(ordered_json::parse(script));
      ADD_FAILURE() << "accepted " << script;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << script << " -> " << e.what();
    }
    // Covers the queues; the request after it would also notice a default that had been set, as it
    // would then not get a 500.
    EXPECT_EQ(fc.unused_answers(), 0u) << script;
    EXPECT_EQ(post_step(fc.base_url(), "a").status, 500) << script;  // nothing scripted, no default
  }
}

// ---- the standalone program -------------------------------------------------

class ChildProcess {
 public:
  // Starts argv[0], which must be a path because PATH is not searched, with two pipes as its
  // standard input and output. The pipe ends are close-on-exec, while the copies made by dup2 are
  // not, so the child keeps just descriptors 0 and 1 of them. If it also held the writing end of
  // its own input, closing ours would never give it an end of file.
  explicit ChildProcess(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> args;
    // The pointers refer to the caller's strings, which live until the spawn has returned. The
    // cast is needed because the interface takes char* for historical C reasons, though it does
    // not write to the text.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent gives up the child's ends. Keeping out[1] open would stop read_line() from ever
    // seeing the end of the output after the child exits.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc != 0) throw std::runtime_error("spawn " + argv[0]);
  }
  ~ChildProcess() {
    close_stdin();
    if (stdout_ >= 0) close(stdout_);
    // A child already collected by wait() must not be signalled, since the system may have given
    // its process id to another process. Otherwise it is killed and then collected, so that no
    // zombie remains.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The next line of standard output, or nullopt at its end or the time-out.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
    // Fixed once, so that output arriving in small pieces does not extend the total time.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      // Looks in the buffer before reading, because one read may have brought several lines, and
      // waiting for more output could then block needlessly.
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      // Covers both a time-out and an interrupted call: the loop goes round and the time left
      // decides.
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[512];
      const ssize_t n = read(stdout_, buf, sizeof buf);
      // At the end of the output, text without a final newline is not returned.
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Tells the program to finish, as it serves until its input ends. Setting -1 makes a second call
  // harmless, which the destructor relies on.
  void close_stdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }

  // The exit status, or nullopt when the child is still running at the time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    // waitpid has no time-out of its own, so the child is polled every 10 ms until the deadline.
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        // A child ended by a signal has no exit status and gives -1, which cannot be confused with
        // a real status of 0 to 255.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool reaped_ = false;
  // Bytes read beyond the last returned line, kept for the next read_line().
  std::string buffer_;
};

// The program has to be built at this place before these tests run.
const std::string kProgram = std::string(RUVO_BINARY_DIR) + "/tests/fake-controller";

// The process id and the test's name keep parallel runs and different tests apart. Files of one
// test share a directory, so removing the parent path of one clears them all. It works just inside
// a running test, because current_test_info() is null elsewhere.
std::filesystem::path temp_file(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("fake-controller-test-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(dir);
  return dir / name;
}

TEST(FakeControllerProgram, ServesItsScriptUntilStandardInputCloses) {
  const auto script = temp_file("script.json");
  const auto record = temp_file("record.json");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the child opens it.
  std::ofstream(script) << R"([
    {"node": "reasoning", "tool_calls": [{"name": "done", "arguments": {"ok": true}}]},
    {"node": "reasoning", "status": 401, "body": "who are you"},
    {"node": "slow", "hang": true}
  ])";
  ChildProcess child({kProgram, script.string(), "--record", record.string()});
  // The program prints this line after loading its script and opening its port, so requests can be
  // sent as soon as it is here.
  const auto first = child.read_line(10s);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->rfind("listening ", 0), 0u) << *first;
  // "listening " is 10 characters long, so the port begins at index 10.
  const int port = std::stoi(first->substr(10));
  ASSERT_GT(port, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/ruvo-controller/v1";

  // The mixed-case header is there for the record, which writes names in lower case.
  auto res = post_step(base, "reasoning", "", {{"Content-Type", "application/json"}, {"X-Source", "e2e"}});
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(ordered_json::parse(res.body).at("tool_calls").at(0).at("arguments_json"), R"({"ok":true})");
  res = post_step(base, "reasoning");
  EXPECT_EQ(res.status, 401);
  EXPECT_EQ(res.body, "who are you");

  // A request still hanging when standard input closes must not keep it alive.
  auto hung = std::async(std::launch::async, [&]() -> std::string {
    try {
      return std::to_string(post_step(base, "slow").status);
    } catch (const base::http::HttpError&) {
      return "broken";
    }
  });
  // The test cannot ask another process which requests have arrived, so it allows time for this
  // one to get there before the input is closed.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(child.wait(0ms), std::nullopt) << "exited while standard input was open";

  child.close_stdin();
  // Status 0 shows that the held request did not block the shutdown. The record is written before
  // the program exits, so the file is complete once this has returned.
  EXPECT_EQ(child.wait(5s), 0);
  EXPECT_EQ(hung.get(), "broken");

  std::ifstream in(record);
  const auto recorded = ordered_json::parse(in);
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].at("method"), "POST");
  EXPECT_EQ(recorded[0].at("path"), "/ruvo-controller/v1/ruvo-alpha/step");
  EXPECT_EQ(recorded[0].at("headers").at("x-source"), "e2e");
  EXPECT_EQ(recorded[0].at("body").at("node"), "reasoning");
  EXPECT_EQ(recorded[0].at("body_is_json"), true);
  // The request that got no answer is in the record too, since recording comes before waiting.
  EXPECT_EQ(recorded[2].at("body").at("node"), "slow");
  std::filesystem::remove_all(script.parent_path());
}

TEST(FakeControllerProgram, FailsOnABadScript) {
  const auto script = temp_file("script.json");
  // The entry names a node but no kind of answer, which load_script() refuses. That happens before
  // the program prints its port.
  std::ofstream(script) << R"([{"node": "reasoning"}])";
  ChildProcess child({kProgram, script.string()});
  // The child's exit closes the pipe, so this normally returns at the end of the output, well
  // before the five seconds are over.
  EXPECT_EQ(child.read_line(5s), std::nullopt);  // never says it is listening
  EXPECT_EQ(child.wait(5s), 1);
  std::filesystem::remove_all(script.parent_path());
}

}  // namespace
