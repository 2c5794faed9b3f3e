/*
 * Runs a scripted HTTP server on loopback whose answers are prepared in advance. The handler turns
 * each request into a record, picks an answer by path and body, stores the record, carries out the
 * answer's waits and then fills in the response. Test threads and server workers share the queues,
 * the record list and the wait counters under one mutex, and one condition variable announces
 * arrivals, filled meetings, releases and the stop. Answers are plain values built by the static
 * functions and refined by modifiers that copy. The stop has to wake the waiting handlers before
 * it joins the listener, because they occupy the server's workers.
 */
#include "tests/fakes/controller/fake_controller.hpp"
#include "tests/support/loopback_listen.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace test_fakes {

using ordered_json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Used both for matching routes in pick() and for building base_url(), so the two cannot drift
// apart.
constexpr std::string_view kBasePath = "/ruvo-controller/v1";

}  // namespace

// ---- answers ---------------------------------------------------------------

Answer Answer::json(const ordered_json& body, int status) {
  Answer a;
  a.status = status;
  a.body = body.dump();
  return a;
}

Answer Answer::text(int status, std::string body, std::string content_type) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  a.content_type = std::move(content_type);
  return a;
}

// The arguments stay JSON text inside a JSON string, so the dump escapes them: {"x":1} goes out as
// "{\"x\":1}".
Answer Answer::step(const std::vector<ToolCall>& calls, double credits_consumed) {
  ordered_json tool_calls = ordered_json::array();
  for (const auto& c : calls) tool_calls.push_back({{"name", c.name}, {"arguments_json", c.arguments_json}});
  return json({{"tool_calls", std::move(tool_calls)},
               {"usage", {{"input_tokens", 0}, {"output_tokens", 0}, {"total_tokens", 0}}},
               {"model_version", "fake-controller"},
               {"credits_consumed", credits_consumed}});
}

Answer Answer::chat(const std::vector<ToolCall>& calls) {
  ordered_json message = {{"role", "assistant"}, {"content", nullptr}};
  // With no calls the message has no "tool_calls" key at all, and finish_reason below becomes
  // "stop" to match.
  if (!calls.empty()) {
    ordered_json tool_calls = ordered_json::array();
    for (std::size_t i = 0; i < calls.size(); ++i)
      tool_calls.push_back({{"id", "call_" + std::to_string(i)},
                            {"type", "function"},
                            {"function", {{"name", calls[i].name}, {"arguments", calls[i].arguments_json}}}});
    message["tool_calls"] = std::move(tool_calls);
  }
  return json({{"id", "chatcmpl-fake"},
               {"object", "chat.completion"},
               {"created", 0},
               {"model", "ruvo-alpha"},
               {"choices", {{{"index", 0},
                             {"message", std::move(message)},
                             {"finish_reason", calls.empty() ? "stop" : "tool_calls"}}}},
               {"usage", {{"prompt_tokens", 0}, {"completion_tokens", 0}, {"total_tokens", 0}}}});
}

// The 503 is what the client gets after release(); until then the hold keeps the request waiting.
Answer Answer::hang() { return text(503, "released").until_released(); }

Answer Answer::after(std::chrono::milliseconds d) const {
  Answer a = *this;
  a.delay = d;
  return a;
}

// Appends to the list, so an earlier header of the same name stays in it.
Answer Answer::with_header(std::string name, std::string value) const {
  Answer a = *this;
  a.headers.emplace_back(std::move(name), std::move(value));
  return a;
}

Answer Answer::until_released() const {
  Answer a = *this;
  a.held = true;
  return a;
}

Answer Answer::meet(std::string point, int parties, std::chrono::milliseconds timeout) const {
  // An empty name is how wait_for_turn() recognises an answer without a meeting, so it cannot name
  // one. One party is allowed and fills its meeting on arrival.
  if (point.empty() || parties < 1) throw std::invalid_argument("a meeting needs a name and at least one party");
  Answer a = *this;
  a.meeting = std::move(point);
  a.parties = parties;
  a.meeting_timeout = timeout;
  return a;
}

// ---- recorded requests -----------------------------------------------------

// ---- the server ------------------------------------------------------------

struct FakeController::Impl {
  httplib::Server server;
  std::thread listener;
  int port = 0;

  // Guards the members below it. Handlers give it up while they wait, so other requests and the
  // test's calls can proceed.
  mutable std::mutex mu;
  // Shared by every kind of wait, hence notify_all everywhere and a predicate on each wait: a
  // thread woken by someone else's event goes back to sleep.
  mutable std::condition_variable cv;
  bool stopping = false;
  // A drained queue stays in the map as an empty deque, so finding the key does not mean there is
  // an answer.
  std::map<std::pair<std::string, std::string>, std::deque<Answer>> step_queues;
  std::optional<Answer> step_default;
  std::deque<Answer> chat_queue;
  std::optional<Answer> chat_default;
  std::vector<RecordedRequest> recorded;
  // Counts calls of release(). A held request remembers the value it saw and waits for a different
  // one.
  std::uint64_t release_generation = 0;
  struct Meeting {
    // Requests now waiting in the current round; back to 0 when the round fills up.
    int waiting = 0;
    // Goes up by one per filled round, which is how the waiting requests learn that theirs is
    // complete.
    std::uint64_t generation = 0;
  };
  std::map<std::string, Meeting> meetings;

  void handle(const httplib::Request& req, httplib::Response& res);
  Answer pick(const RecordedRequest& r);
  // Runs the answer's waits. Sets stopped_out when the server stopped
  // meanwhile; returns the 504 to send instead when a meeting did not fill up.
  std::optional<Answer> wait_for_turn(const Answer& a, std::unique_lock<std::mutex>& lock, bool& stopped_out);
};

// The caller must hold mu, since this takes from the queues. The body is checked before any queue
// is touched, so a malformed step request uses up no scripted answer.
Answer FakeController::Impl::pick(const RecordedRequest& r) {
  const std::string step_path = std::string(kBasePath) + "/ruvo-alpha/step";
  const std::string chat_path = std::string(kBasePath) + "/chat/completions";
  // Needs a non-empty queue; both callers test for that first.
  auto take = [](std::deque<Answer>& q) {
    Answer a = std::move(q.front());
    q.pop_front();
    return a;
  };
  if (r.path == step_path && r.method == "POST") {
    // The order matters: each test makes the next one valid, and [] is reached just for a key that
    // is present.
    if (!r.json || !r.json->is_object() || !r.json->contains("node") || !(*r.json)["node"].is_string())
      return Answer::text(400, "step body must be a JSON object with a text \"node\"");
    // The exact pair is looked up. An empty (reasoning, select) queue goes on to the default, not
    // to the queue of (reasoning, "").
    auto it = step_queues.find({r.node, r.sub_node});
    if (it != step_queues.end() && !it->second.empty()) return take(it->second);
    if (step_default) return *step_default;
    return Answer::text(500, "fake controller: no answer scripted for node=" + r.node + " sub_node=" + r.sub_node);
  }
  if (r.path == chat_path && r.method == "POST") {
    if (!chat_queue.empty()) return take(chat_queue);
    if (chat_default) return *chat_default;
    return Answer::text(500, "fake controller: no chat answer scripted");
  }
  return Answer::text(404, "fake controller: no route " + r.method + " " + r.path);
}

// The lock is held on entry and on return, and given up during each wait. With parties = 2, the
// first request raises waiting to 1 and sleeps at generation 0; the second makes it 2, resets it
// to 0, moves the generation to 1 and goes on without sleeping, and the first wakes because 1
// differs from 0.
std::optional<Answer> FakeController::Impl::wait_for_turn(const Answer& a, std::unique_lock<std::mutex>& lock,
                                                          bool& stopped_out) {
  if (!a.meeting.empty()) {
    // The reference stays valid while the lock is given up, because inserting into a std::map does
    // not move its other elements.
    Meeting& m = meetings[a.meeting];
    if (++m.waiting >= a.parties) {
      // Reset before the sleepers run, so the next arrival opens a new round. They look at the
      // generation, since this count may already belong to that round.
      m.waiting = 0;
      ++m.generation;
      cv.notify_all();
    } else {
      const auto mine = m.generation;
      const bool met = cv.wait_for(lock, a.meeting_timeout, [&] { return stopping || m.generation != mine; });
      // Tested before the meeting's result, because the predicate is also true on a stop.
      if (stopping) {
        stopped_out = true;
        return std::nullopt;
      }
      if (!met) {
        // Read before withdrawing, so the message counts this request too, as in "1 of 2".
        const int arrived = m.waiting;
        --m.waiting;  // withdraw, so that a latecomer does not count this one as present
        return Answer::text(504, "fake controller: meeting '" + a.meeting + "' had " + std::to_string(arrived) +
                                     " of " + std::to_string(a.parties) + " requests after " +
                                     std::to_string(a.meeting_timeout.count()) + " ms");
      }
    }
  }
  if (a.held) {
    const auto mine = release_generation;
    cv.wait(lock, [&] { return stopping || release_generation != mine; });
  }
  // Wake-ups meant for others do not shorten the delay; a stop ends it early.
  if (a.delay > 0ms && !stopping) cv.wait_for(lock, a.delay, [&] { return stopping; });
  stopped_out = stopping;
  return std::nullopt;
}

void FakeController::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest r;
  record_http_request(req, r);
  r.target = req.target;
  if (r.json && r.json->is_object()) {
    if (auto it = r.json->find("node"); it != r.json->end() && it->is_string()) r.node = it->get<std::string>();
    if (auto it = r.json->find("sub_node"); it != r.json->end() && it->is_string())
      r.sub_node = it->get<std::string>();
  }

  // Picking, recording and the start of the wait happen under one lock. A held answer without a
  // meeting has therefore noted its release count before wait_for_requests() can show the request,
  // and a release() after that is sure to free it.
  std::unique_lock lock(mu);
  Answer answer = pick(r);
  recorded.push_back(std::move(r));
  // Wakes wait_for_requests(), which sees a request before it is answered.
  cv.notify_all();
  bool stopped_meanwhile = false;
  if (auto replaced = wait_for_turn(answer, lock, stopped_meanwhile)) answer = std::move(*replaced);
  lock.unlock();

  if (stopped_meanwhile) {
    // Promise a body and deliver none: httplib then closes the connection, and
    // the client sees a broken response rather than an answer.
    res.status = 503;
    res.set_content_provider(
        1, "text/plain", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return;
  }
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  res.set_content(answer.body, answer.content_type);
}

FakeController::FakeController() : impl_(std::make_unique<Impl>()) {
  // A client that gives up mid-answer must not kill the test process.
  std::signal(SIGPIPE, SIG_IGN);
  Impl& s = *impl_;
  // Held and meeting requests occupy a worker each; leave room for many.
  s.server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  s.server.set_keep_alive_timeout(2);
  auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.handle(req, res); };
  // The pattern matches every path, so pick() decides what is unknown and such requests are
  // recorded as well.
  for (auto add : {&httplib::Server::Get, &httplib::Server::Delete, &httplib::Server::Options})
    (s.server.*add)(".*", handler);
  // Naming the Handler type selects the overload that runs with the body already read, not the
  // content-reader one.
  s.server.Post(".*", httplib::Server::Handler(handler));
  s.server.Put(".*", httplib::Server::Handler(handler));
  s.server.Patch(".*", httplib::Server::Handler(handler));
  // Comes last, since requests can arrive as soon as the port is open.
  s.port = test_support::listen_on_loopback(s.server, s.listener, "fake controller");
}

FakeController::~FakeController() { stop(); }

int FakeController::port() const { return impl_->port; }

std::string FakeController::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(kBasePath);
}

void FakeController::script(std::string node, std::string sub_node, Answer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->step_queues[{std::move(node), std::move(sub_node)}].push_back(std::move(answer));
}

void FakeController::set_default(Answer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->step_default = std::move(answer);
}

void FakeController::script_chat(Answer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->chat_queue.push_back(std::move(answer));
}

void FakeController::set_chat_default(Answer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->chat_default = std::move(answer);
}

std::size_t FakeController::unused_answers() const {
  std::lock_guard lock(impl_->mu);
  std::size_t n = impl_->chat_queue.size();
  for (const auto& [key, q] : impl_->step_queues) n += q.size();
  return n;
}

// Affects just the requests held at this moment. One that arrives afterwards notes the new count
// and waits for the next call.
void FakeController::release() {
  {
    std::lock_guard lock(impl_->mu);
    ++impl_->release_generation;
  }
  impl_->cv.notify_all();
}

std::vector<RecordedRequest> FakeController::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded;
}

std::vector<RecordedRequest> FakeController::wait_for_requests(std::size_t n,
                                                               std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= n; });
  return impl_->recorded;
}

// The flag and the wake-up come first so that waiting handlers can leave; joining before that
// would block on them. The mutex is free again by then, because they need it to wake.
void FakeController::stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return;
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->server.stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

}  // namespace test_fakes
