/*
 * Exercises the line-based JSON channel of the agent: the emitter whose writer thread turns events
 * into output lines, the dispatcher that sorts input lines into queues and flags, and the two
 * calls that emit a request and wait for its reply. Emitter tests often park the writer on a
 * locked gate, so that what piles up in the buffer is known, then open the gate and call close
 * before reading the lines. Dispatcher tests send text through a real pipe, or call route_line
 * directly when no reader thread is needed. Time bounds leave slack for scheduling.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "surety_agent/stdio.hpp"

namespace sa = surety_agent;
using Json = sa::Json;
using namespace std::chrono_literals;

namespace {

// Collects the emitted lines; can hold the writer to let the buffer fill up.
struct Capture {
  // Guards lines, which the writer thread appends to while the test thread may be reading them.
  std::mutex mu;
  std::vector<std::string> lines;
  std::mutex gate;  // locked: the writer blocks on its next line

  sa::LineSink sink() {
    return [this](std::string_view line) {
      std::lock_guard hold(gate);
      // Taken after the gate, so a writer parked at the gate does not hold mu and raw() can still
      // be called meanwhile.
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    };
  }
  std::vector<Json> events() {
    std::lock_guard lock(mu);
    std::vector<Json> out;
    // A line that is not valid JSON makes parse throw, which fails the test that asked for the
    // events.
    for (const auto& l : lines) out.push_back(Json::parse(l));
    return out;
  }
  std::vector<std::string> raw() {
    std::lock_guard lock(mu);
    return lines;
  }
};

// Returns the member names in iteration order, so a test can check the order in which the fields
// were written.
std::vector<std::string> keys(const Json& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(EventLine, PythonSeparatorsAndNonAsciiUnescaped) {
  Json p = {{"type", "text_delta"}, {"text", "caf\xc3\xa9 \xf0\x9f\x98\x80"}, {"n", 1}};
  EXPECT_EQ(sa::event_line(p), "{\"type\": \"text_delta\", \"text\": \"caf\xc3\xa9 \xf0\x9f\x98\x80\", \"n\": 1}\n");
}

TEST(BoundedEmitter, CoalescesDeltasAndNumbersTurnEventsPerAttempt) {
  Capture cap;
  // Must be locked before the first emit, or the writer could finish that line at once and take
  // the later events in unpredictable batches.
  cap.gate.lock();
  sa::BoundedEmitter em(cap.sink());
  // The writer blocks on the first line, so the rest arrive in one batch.
  em.emit("progress", {{"stage", "x"}});
  // Gives the writer time to take "progress" out of the buffer, so that it is not part of the
  // batch checked below.
  std::this_thread::sleep_for(30ms);
  // The deltas a, b and c are neighbours of one type, turn and attempt, so they leave as one event
  // "abc" with seq 1. The tool event gets seq 2 and ends the run, which is why d stays apart with
  // seq 3. Delta e belongs to attempt 2, where seq starts at 1 again. With "progress" and "done"
  // that makes six lines.
  em.emit_turn_event("reasoning_delta", 1, 1, {{"text", "a"}, {"extra", 7}});
  em.emit_turn_event("reasoning_delta", 1, 1, {{"text", "b"}});
  em.emit_turn_event("reasoning_delta", 1, 1, {{"text", "c"}});
  em.emit_turn_event("tool_activity", 1, 1, {{"tool_call_id", "t"}, {"name", "n"}, {"status", "started"}});
  em.emit_turn_event("reasoning_delta", 1, 1, {{"text", "d"}});
  em.emit_turn_event("reasoning_delta", 1, 2, {{"text", "e"}});
  em.emit("done", {{"status", "ok"}});
  cap.gate.unlock();
  em.close();
  auto ev = cap.events();
  ASSERT_EQ(ev.size(), 6u) << ::testing::PrintToString(cap.raw());
  EXPECT_EQ(ev[1], Json::parse(R"({"type":"reasoning_delta","turn_id":1,"attempt":1,"seq":1,"text":"abc","extra":7})"));
  // The numbering fields come between type and the event's own fields, and a merged event keeps
  // the extra field of its first delta.
  EXPECT_EQ(keys(ev[1]), (std::vector<std::string>{"type", "turn_id", "attempt", "seq", "text", "extra"}));
  EXPECT_EQ(ev[2]["seq"], 2);
  EXPECT_EQ(ev[2]["type"], "tool_activity");
  EXPECT_EQ(ev[3]["text"], "d");
  EXPECT_EQ(ev[3]["seq"], 3);
  EXPECT_EQ(ev[4]["attempt"], 2);
  EXPECT_EQ(ev[4]["seq"], 1);
  // A plain emit adds no turn_id, attempt or seq.
  EXPECT_EQ(keys(ev[5]), (std::vector<std::string>{"type", "status"}));
}

TEST(BoundedEmitter, LoneDeltaIsWrittenAfterTheIntervalAndLargeOnesAtOnce) {
  Capture cap;
  sa::BoundedEmitter em(cap.sink());
  auto t0 = std::chrono::steady_clock::now();
  em.emit_turn_event("reasoning_delta", 3, 1, {{"text", "x"}});
  while (cap.raw().empty() && std::chrono::steady_clock::now() - t0 < 2s) std::this_thread::sleep_for(2ms);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(cap.raw().size(), 1u);
  // The lower bound shows that the delta was held back for possible merging, the upper one that it
  // goes out without a second event or a close to push it.
  EXPECT_GE(took, 40ms);
  EXPECT_LT(took, 400ms);

  // 1024 bytes made of two-byte characters: written without waiting; 1023 bytes held back.
  std::string big;
  for (int i = 0; i < 512; ++i) big += "\xc3\xa9";
  std::string held(1023, 'z');
  Capture cap2;
  // With an interval of 10 seconds, a delta that shows up within 100 ms can only have been written
  // because of its size.
  sa::BoundedEmitter em2(cap2.sink(), 256, 10.0);
  em2.emit_turn_event("reasoning_delta", 1, 1, {{"text", big}});
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cap2.raw().size(), 1u);
  em2.emit_turn_event("reasoning_delta", 1, 2, {{"text", held}});
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cap2.raw().size(), 1u);
  // Closing writes the held delta without waiting for the interval to run out.
  em2.close();
  EXPECT_EQ(cap2.raw().size(), 2u);
}

TEST(BoundedEmitter, FullBufferDropsOnlyReasoning) {
  Capture cap;
  cap.gate.lock();
  sa::BoundedEmitter em(cap.sink(), 4);
  em.emit("first");
  std::this_thread::sleep_for(30ms);  // the writer is now stuck on "first"
  // Fills the four places of the buffer. Deltas take a place each while they wait, since merging
  // happens when the writer takes the batch.
  for (int i = 0; i < 4; ++i) em.emit_turn_event("reasoning_delta", 1, 1, {{"text", std::to_string(i)}});
  em.emit_turn_event("reasoning_delta", 1, 1, {{"text", "4"}});  // replaces "0"
  EXPECT_EQ(em.dropped(), 1);
  Capture cap2;
  // The second emitter has its buffer filled with control events. There is no older reasoning
  // delta to push out, so the new delta is itself the one that is lost.
  cap2.gate.lock();
  sa::BoundedEmitter em2(cap2.sink(), 4);
  em2.emit("first");
  std::this_thread::sleep_for(30ms);
  for (int i = 0; i < 4; ++i) em2.emit("control", {{"i", i}});
  em2.emit_turn_event("reasoning_delta", 1, 1, {{"text", "lost"}});
  em2.emit("control", {{"i", 4}});  // control events pass a full buffer
  EXPECT_EQ(em2.dropped(), 1);
  // Both gates must be open before the closes, which wait for writers that could not move
  // otherwise.
  cap.gate.unlock();
  cap2.gate.unlock();
  em.close();
  em2.close();
  auto ev = cap.events();
  ASSERT_EQ(ev.size(), 2u);
  // "0" was pushed out by "4", and the four survivors merged into one event.
  EXPECT_EQ(ev[1]["text"], "1234");
  auto ev2 = cap2.events();
  // "first" plus five control events: the buffer limit of 4 does not apply to the last of them.
  ASSERT_EQ(ev2.size(), 6u);
  for (const auto& e : ev2) EXPECT_NE(e["type"], "reasoning_delta");
}

TEST(BoundedEmitter, BrokenOutputLosesEventsSilentlyAndCloseReturns) {
  // Atomic because the writer thread counts while the test thread reads; declared before the
  // emitter so that it outlives it.
  std::atomic<int> calls{0};
  sa::BoundedEmitter em([&](std::string_view) {
    ++calls;
    throw std::runtime_error("broken pipe");
  });
  em.emit("a");
  em.emit_turn_event("usage", 1, 1, {{"credits", 1}});
  em.close(1.0);
  // The second line is still tried after the first one threw, and neither exception leaves the
  // writer thread, where it would end the process.
  EXPECT_EQ(calls, 2);
  em.emit("after close");
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(calls, 2);
}

TEST(BoundedEmitter, CloseGivesUpAfterItsTimeout) {
  // The writer outlives this test while it is stuck, so it owns what it waits on.
  auto stuck = std::make_shared<std::timed_mutex>();
  stuck->lock();
  // One write outlasts the 200 ms that close is given below. The wait is still bounded, so the
  // writer thread can finish by itself afterwards.
  sa::BoundedEmitter em([stuck](std::string_view) { (void)stuck->try_lock_for(500ms); });
  em.emit("a");
  auto t0 = std::chrono::steady_clock::now();
  em.close(0.2);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 1s);
}

// ---- dispatcher

struct Pipe {
  // -1 marks an end that is not open, which the destructor skips.
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    if (w >= 0) ::close(w);
    if (r >= 0) ::close(r);
  }
  // A fatal assertion needs a function returning void, and it leaves only send: the calling test
  // goes on after a failure.
  void send(const std::string& text) { ASSERT_EQ(::write(w, text.data(), text.size()), (ssize_t)text.size()); }
  void close_write() {
    ::close(w);
    // Keeps the destructor from closing the number again, which by then might belong to another
    // descriptor.
    w = -1;
  }
};

// A dispatcher on its own pipe. The reader must see the end of input before
// the read end is closed, or it would go on reading a reused descriptor.
struct Wired {
  // Declared before the dispatcher because the reader needs its read end, and so also destroyed
  // after it.
  Pipe p;
  sa::StdinDispatcher d{std::make_unique<sa::LineReader>(p.r)};
  ~Wired() {
    // A test may have closed the write end already; closing it here is what lets the reader see
    // the end of input.
    if (p.w >= 0) p.close_write();
    d.wait_input_ended(2s);
  }
};

TEST(StdinDispatcher, RoutesLinesAndSkipsNoise) {
  Wired w;
  auto& p = w.p;
  auto& d = w.d;
  std::string lines =
      "   \n\nnot json\n[1,2]\n{\"no\": \"type\"}\n{\"type\": 3}\n{\"type\": \"other\"}\n"
      "{\"type\": \"graph_result\", \"id\": \"g1\", \"ok\": true}\n"
      "{\"type\": \"user_response\", \"answers\": []}\n";
  // The queue keeps 64 messages, so the 65th pushes out the oldest, m0, and m1 comes first. In the
  // same way five token refreshes in a queue of four leave t1 in front.
  for (int i = 0; i < 65; ++i) lines += "{\"type\": \"user_message\", \"message_id\": \"m" + std::to_string(i) + "\"}\n";
  for (int i = 0; i < 5; ++i) lines += "{\"type\": \"token_refresh\", \"token\": \"t" + std::to_string(i) + "\"}\n";
  lines += "{\"type\": \"pause\"}\n";
  p.send(lines);
  p.close_write();
  // Lines are routed on another thread, so the checks below hold only once the end of input was
  // seen.
  ASSERT_TRUE(d.wait_input_ended(2s));
  EXPECT_TRUE(d.paused.is_set());
  EXPECT_FALSE(d.cancelled.is_set());  // end of input is not a cancellation
  EXPECT_FALSE(d.session_complete.is_set());
  EXPECT_EQ(d.graph_results.size(), 1u);
  EXPECT_EQ(d.responses.size(), 1u);
  ASSERT_EQ(d.user_messages.size(), 64u);
  EXPECT_EQ((*d.user_messages.try_get())->at("message_id"), "m1");
  ASSERT_EQ(d.token_refreshes.size(), 4u);
  EXPECT_EQ((*d.token_refreshes.try_get())->at("token"), "t1");
}

TEST(StdinDispatcher, CancelWithBlanksAndCarriageReturn) {
  Wired w;
  auto& p = w.p;
  auto& d = w.d;
  p.send("  {\"type\": \"cancel\"}  \r\n");
  EXPECT_TRUE(d.cancelled.wait(2s));
}

struct RecordingEmitter : sa::Emitter {
  std::mutex mu;
  std::vector<Json> events;
  using sa::Emitter::emit;
  // Puts type first and then the fields in their given order, on the caller's thread. An override
  // hides other emit overloads of the base class, hence the using-declaration.
  void emit(std::string_view type, const Json& fields) override {
    Json p = {{"type", std::string(type)}};
    for (auto it = fields.begin(); it != fields.end(); ++it) p[it.key()] = it.value();
    std::lock_guard l(mu);
    events.push_back(p);
  }
};

// One question, q1, with a single option, so index 0 is the one that an answer can select.
sa::QuestionBatch one_question() {
  return sa::QuestionBatch::validate(Json::parse(R"({"questions": [{"id": "q1", "text": "t", "risk": "low",
      "rationale": "r", "options": [{"label": "a", "detail": "b"}], "recommended_index": 0, "allow_free_text": false}]})"));
}

TEST(AskUser, AnswersCancelPauseAndBadResponses) {
  {
    Wired w;
    auto& d = w.d;
    RecordingEmitter em;
    // An answer queued before the ask is taken as its answer.
    d.route_line(R"({"type": "user_response", "answers": [{"id": "q1", "selected_index": 0, "free_text": null}]})");
    auto a = sa::ask_user(em, d, one_question());
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ((*a)[0].selected_index, 0);
    ASSERT_EQ(em.events.size(), 1u);
    EXPECT_EQ(em.events[0]["questions"][0]["allow_free_text"], false);

    // This answer lacks the selected_index and free_text members, and the error reaches the caller
    // instead of passing for "no answer".
    d.route_line(R"({"type": "user_response", "answers": [{"id": "q1"}]})");
    EXPECT_THROW(sa::ask_user(em, d, one_question()), sa::ValidationError);
  }
  for (const char* flag : {"cancel", "pause"}) {
    Wired w;
    auto& p = w.p;
    auto& d = w.d;
    RecordingEmitter em;
    std::thread later([&] {
      std::this_thread::sleep_for(100ms);
      p.send(std::string("{\"type\": \"") + flag + "\"}\n");
    });
    auto t0 = std::chrono::steady_clock::now();
    auto a = sa::ask_user(em, d, one_question());
    auto took = std::chrono::steady_clock::now() - t0;
    // Joined before the checks, since the thread uses the pipe and flag of this loop round by
    // reference.
    later.join();
    EXPECT_FALSE(a.has_value()) << flag;
    EXPECT_LT(took, 300ms) << flag;
  }
}

TEST(GraphQuery, DiscardsLateRepliesAndCountsEmptyPolls) {
  Wired w;
  auto& d = w.d;
  RecordingEmitter em;
  // The reply to g1 waits in front of the one to g2, so the query must throw it away and read on.
  d.route_line(R"({"type": "graph_result", "id": "g1", "ok": true, "result": 1})");
  d.route_line(R"({"type": "graph_result", "id": "g2", "ok": false, "error": "nope"})");
  d.route_line(R"({"type": "pause"})");  // a pause does not end a graph read
  auto r = sa::graph_query(em, d, "g2", "get_node", {{"cid", "x"}});
  ASSERT_TRUE(r.has_value());
  // A reply that reports a failure is still returned; judging ok is left to the caller.
  EXPECT_EQ((*r)->at("ok"), false);
  EXPECT_EQ(em.events[0], Json::parse(R"({"type":"graph_query","id":"g2","method":"get_node","params":{"cid":"x"}})"));
  EXPECT_EQ(keys(em.events[0]), (std::vector<std::string>{"type", "id", "method", "params"}));

  auto t0 = std::chrono::steady_clock::now();
  // No reply to g3 ever comes, so the call ends with an empty result after its 0.2 seconds.
  EXPECT_FALSE(sa::graph_query(em, d, "g3", "stale_nodes", Json::object(), 0.2).has_value());
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 180ms);
  EXPECT_LT(took, 600ms);

  d.route_line(R"({"type": "cancel"})");
  // The cancel flag ends the query although no shorter timeout is passed here.
  EXPECT_FALSE(sa::graph_query(em, d, "g4", "stale_nodes", Json::object()).has_value());
}

}  // namespace
