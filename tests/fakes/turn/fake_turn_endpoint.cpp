/*
 * Runs a scripted HTTP server on loopback that answers turn requests with event streams, plain
 * error bodies, dropped connections or held-open ones. A test queues answers per turn and attempt,
 * or installs a responder; each GET or POST is then recorded, matched to an answer and sent back
 * on an httplib worker thread. Done frames stay unrendered until sending, because their default
 * ids come from the request. One mutex guards the queues, responder, records and stop flag, and
 * one condition variable wakes both waiting tests and sleeping answers. Stopping raises the flag
 * first, so that sleeping answers give up before the listener is joined.
 */
#include "tests/fakes/turn/fake_turn_endpoint.hpp"
#include "tests/support/loopback_listen.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

namespace test_fakes {

using ordered_json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kBasePath = "/ruvo-controller/v1";
constexpr std::string_view kTurnPath = "/surety/turn";

int port_of(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  // Other socket families give -1, which equals no real port, so a Unix socket can't match in the
  // search below.
  return -1;
}

// httplib does not hand the connection's socket to a handler. It is the one
// of this process whose local port is the server's and whose peer port is the
// request's remote port.
int find_connection_socket(int local_port, int remote_port) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", which are not numbers. Descriptors that aren't connected sockets drop
    // out at the two calls below.
    if (end == e->d_name || *end != '\0') continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    // The direction matters when the client lives in this same process: its socket has the same
    // two ports swapped, and must not be taken for the server's end.
    if (port_of(local) == local_port && port_of(peer) == remote_port) {
      found = static_cast<int>(fd);
      break;
    }
  }
  closedir(dir);
  return found;
}

// True once the peer has closed (or reset) its end of the connection.
bool peer_closed(int fd) {
  pollfd p{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
  // A zero timeout makes this a snapshot, so the caller has to poll repeatedly.
  if (poll(&p, 1, 0) <= 0) return false;
  // POLLRDHUP reports the peer's close even while unread bytes are still buffered, where the peek
  // below would only see data. A descriptor that is no longer open counts as closed too.
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
  char c;
  // Peeking leaves any byte in the buffer for httplib to read. A result of 0 is an orderly close;
  // "would block" means the connection is still open.
  ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Writes one data line per line of the payload, since a raw newline would end the field. "a\nb"
// becomes "data: a\ndata: b\n", and empty data still gives one "data: " line.
void append_data_lines(std::string& out, std::string_view data) {
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = data.find('\n', start);
    out += "data: ";
    out += data.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    out += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

}  // namespace

// ---- frames ----------------------------------------------------------------

std::string sse_event(std::string_view event, std::string_view data) {
  std::string out;
  if (!event.empty()) {
    out += "event: ";
    out += event;
    out += '\n';
  }
  append_data_lines(out, data);
  // The blank line ends the event; without it a client keeps waiting for more fields.
  out += '\n';
  return out;
}

std::string turn_error(std::string_view code, std::string_view message, bool retryable) {
  // ordered_json keeps members in insertion order, so "type" comes first in the text.
  ordered_json p = {{"type", "turn.error"}, {"code", code}, {"message", message}, {"retryable", retryable}};
  return sse_event("turn.error", p.dump());
}

// Builds the JSON of a done event. The ids given are those of the request, and a value set in the
// frame overrides them, so a script can answer turn 3 with turn_id 4. The JSON text fields are
// parsed and nested as values, so malformed text throws here, while the answer is being rendered.
std::string done_payload(const DoneFrame& done, int turn_id, int attempt) {
  ordered_json calls = ordered_json::array();
  for (const auto& c : done.tool_calls)
    calls.push_back({{"id", c.id}, {"name", c.name}, {"arguments", ordered_json::parse(c.arguments_json)}});
  ordered_json data = {{"turn_id", done.turn_id.value_or(turn_id)},
                       {"attempt", done.attempt.value_or(attempt)},
                       {"outcome", done.outcome},
                       {"provider_state", done.provider_state},
                       {"tool_calls", std::move(calls)}};
  // Without a summary the member is left out entirely, not sent as null.
  if (done.summary_text) data["summary_text"] = *done.summary_text;
  ordered_json payload = {{"type", "turn.done"},
                          {"turn_id", done.turn_id.value_or(turn_id)},
                          {"assistant_item", {{"kind", "assistant_turn"}, {"data", std::move(data)}}},
                          {"binding", ordered_json::parse(done.binding_json)},
                          {"usage", ordered_json::parse(done.usage_json)}};
  return payload.dump();
}

TurnChunk turn_done(DoneFrame done, std::chrono::milliseconds delay) {
  TurnChunk c;
  c.delay = delay;
  // The frame is shared and const, so copies of an answer can refer to the same one.
  c.done = std::make_shared<const DoneFrame>(std::move(done));
  return c;
}

// ---- answers ---------------------------------------------------------------

TurnAnswer TurnAnswer::stream(std::vector<TurnChunk> chunks) {
  TurnAnswer a;
  a.chunks = std::move(chunks);
  return a;
}

TurnAnswer TurnAnswer::status_answer(int status, std::string body, std::string content_type) {
  TurnAnswer a;
  a.status = status;
  a.content_type = std::move(content_type);
  a.chunks.emplace_back(std::move(body));
  return a;
}

// Like the other modifiers below, this changes a copy and returns it, so one base answer can be
// extended in several ways.
TurnAnswer TurnAnswer::then(std::string bytes, std::chrono::milliseconds delay) const {
  TurnAnswer a = *this;
  a.chunks.emplace_back(std::move(bytes), delay);
  return a;
}

TurnAnswer TurnAnswer::then_drop() const {
  TurnAnswer a = *this;
  a.end = End::drop;
  return a;
}

TurnAnswer TurnAnswer::then_hold() const {
  TurnAnswer a = *this;
  a.end = End::hold;
  return a;
}

TurnAnswer TurnAnswer::with_header(std::string name, std::string value) const {
  TurnAnswer a = *this;
  a.headers.emplace_back(std::move(name), std::move(value));
  return a;
}

TurnAnswer TurnAnswer::after(std::chrono::milliseconds d) const {
  TurnAnswer a = *this;
  a.head_delay = d;
  return a;
}

// ---- recorded requests -----------------------------------------------------

// ---- the server ------------------------------------------------------------

struct FakeTurnEndpoint::Impl {
  httplib::Server server;
  std::thread listener;
  int port = 0;

  // Guards stopping, queues, responder and recorded.
  mutable std::mutex mu;
  // Shared by waiters with different conditions, so signals use notify_all and each wait rechecks
  // its own predicate.
  mutable std::condition_variable cv;
  bool stopping = false;
  std::map<std::pair<int, int>, std::deque<TurnAnswer>> queues;
  Responder responder;
  // Only ever appended to, so an index stays valid for a running answer even when the vector
  // reallocates.
  std::vector<TurnRequestRecord> recorded;

  void handle(const httplib::Request& req, httplib::Response& res);
  // Sleeps for d unless the server stops first; false when it stopped.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, d, [&] { return stopping; });
  }
  bool is_stopping() const {
    std::lock_guard lock(mu);
    return stopping;
  }
};

void FakeTurnEndpoint::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  TurnRequestRecord r;
  record_http_request(req, r);
  if (r.json && r.json->is_object()) {
    // A missing or non-integer id leaves the record's initial value in place.
    if (auto it = r.json->find("turn_id"); it != r.json->end() && it->is_number_integer()) r.turn_id = it->get<int>();
    if (auto it = r.json->find("attempt"); it != r.json->end() && it->is_number_integer()) r.attempt = it->get<int>();
  } else {
    // A body that this parser refuses (a lone surrogate escape, which Python
    // accepts) still names its turn in the envelope's leading members.
    static const std::regex lead(R"re(^\{"turn_id":(\d+),"attempt":(\d+),)re");
    std::smatch m;
    // The ids lead the body, so a short prefix is enough. {"turn_id":7,"attempt":2, gives 7 and 2;
    // the comma required after each number rejects one cut off at the end of the prefix.
    const std::string head = req.body.substr(0, 64);
    if (std::regex_search(head, m, lead)) {
      r.turn_id = std::stoi(m[1].str());
      r.attempt = std::stoi(m[2].str());
    }
  }

  TurnAnswer answer;
  std::size_t index = 0;
  {
    // Answers are chosen in order: 404 for a wrong route, then the next scripted answer for this
    // turn and attempt, then the responder, then a 400 naming the unscripted turn.
    std::unique_lock lock(mu);
    const bool routed = r.method == "POST" && r.path == std::string(kBasePath) + std::string(kTurnPath);
    if (!routed) {
      answer = TurnAnswer::status_answer(404, "fake turn endpoint: no route " + r.method + " " + r.path, "text/plain");
    } else if (auto it = queues.find({r.turn_id, r.attempt}); it != queues.end() && !it->second.empty()) {
      answer = std::move(it->second.front());
      it->second.pop_front();
    } else if (responder) {
      // The responder runs as a copy and without the lock, so it may call back into this endpoint,
      // and a concurrent set_default can't replace it mid-call.
      Responder fn = responder;
      lock.unlock();
      answer = fn(r);
      lock.lock();
    } else {
      ordered_json body = {{"code", "fake_unscripted"},
                           {"message", "no answer scripted for turn " + std::to_string(r.turn_id) + " attempt " +
                                           std::to_string(r.attempt)}};
      answer = TurnAnswer::status_answer(400, body.dump());
    }
    // Taken after the lock is held again, because other requests may have been recorded while the
    // responder ran. Recording happens before any delay or output, so a test can see the request
    // while its answer is still pending.
    index = recorded.size();
    recorded.push_back(r);
    cv.notify_all();
  }

  if (answer.head_delay > 0ms && !pause(answer.head_delay)) {
    res.status = 503;
    // One byte is promised and none delivered, so a client caught by the stop sees a broken
    // response, not a complete 503.
    res.set_content_provider(1, "text/plain", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return;
  }

  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  const int turn_id = r.turn_id, attempt = r.attempt;
  // The ids are captured by value because the content provider runs after this method has returned
  // and the record is gone.
  auto render = [turn_id, attempt](const TurnChunk& c) {
    return c.done ? sse_event("turn.done", done_payload(*c.done, turn_id, attempt)) : c.bytes;
  };
  // An undelayed non-200 answer that finishes normally goes out as one ordinary body. Anything
  // else, including every 200, is streamed: a 503 with one chunk delayed by 10 ms takes the path
  // below.
  if (answer.status != 200 && answer.end == TurnAnswer::End::finish &&
      std::all_of(answer.chunks.begin(), answer.chunks.end(), [](const TurnChunk& c) { return c.delay == 0ms; })) {
    std::string body;
    for (const auto& c : answer.chunks) body += render(c);
    res.set_content(body, answer.content_type);
    return;
  }

  const int local_port = port, remote_port = req.remote_port;
  const std::string content_type = answer.content_type;  // read before the answer moves into the provider
  res.set_chunked_content_provider(
      content_type,
      [this, answer = std::move(answer), render, index, local_port, remote_port](std::size_t,
                                                                                 httplib::DataSink& sink) {
        // A single provider call sends the whole answer. Returning false abandons the response
        // without the final chunk, so the client can tell it was cut off.
        for (const auto& c : answer.chunks) {
          if (c.delay > 0ms && !pause(c.delay)) return false;
          if (is_stopping()) return false;
          std::string bytes = render(c);
          // An empty chunk contributes only its delay; in chunked coding a zero-length chunk would
          // mark the end of the body.
          if (!bytes.empty() && !sink.write(bytes.data(), bytes.size())) return false;
        }
        if (answer.end == TurnAnswer::End::finish) {
          sink.done();
          return true;
        }
        const int fd = find_connection_socket(local_port, remote_port);
        if (answer.end == TurnAnswer::End::drop) {
          // The descriptor belongs to httplib, so the connection is shut down but not closed here;
          // closing it would free the number for reuse while httplib still holds it.
          if (fd >= 0) shutdown(fd, SHUT_RDWR);
          return false;
        }
        while (fd >= 0 && !peer_closed(fd)) {
          // Sets the polling interval, so the recorded close time can lag the real one by about 5
          // ms. A stop ends the hold with client_closed left unset.
          if (!pause(5ms)) return false;
        }
        std::lock_guard lock(mu);
        recorded[index].client_closed = Clock::now();
        cv.notify_all();
        return false;
      });
}

FakeTurnEndpoint::FakeTurnEndpoint() : impl_(std::make_unique<Impl>()) {
  // A client that gives up mid-answer must not kill the test process.
  std::signal(SIGPIPE, SIG_IGN);
  Impl& s = *impl_;
  // A connection occupies a worker while its answer is delayed or held, so the pool size limits
  // how many such answers can overlap. httplib takes ownership of the pool.
  s.server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  s.server.set_keep_alive_timeout(5);
  // Frames go out as separate small writes; without this, Nagle's algorithm
  // holds each one back until the client's delayed acknowledgement.
  s.server.set_tcp_nodelay(true);
  auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.handle(req, res); };
  // Catching all paths lets handle record and answer wrong routes itself.
  s.server.Get(".*", handler);
  s.server.Post(".*", httplib::Server::Handler(handler));
  // Comes after the handlers and options are set, so the first request already finds them.
  s.port = test_support::listen_on_loopback(s.server, s.listener, "fake turn endpoint");
}

FakeTurnEndpoint::~FakeTurnEndpoint() { stop(); }

int FakeTurnEndpoint::port() const { return impl_->port; }

std::string FakeTurnEndpoint::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(kBasePath);
}

// Answers for the same turn and attempt are used in the order they were scripted, one per request.
// Once they run out, the responder or the 400 takes over.
void FakeTurnEndpoint::script(int turn_id, int attempt, TurnAnswer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->queues[{turn_id, attempt}].push_back(std::move(answer));
}

void FakeTurnEndpoint::set_default(Responder responder) {
  std::lock_guard lock(impl_->mu);
  impl_->responder = std::move(responder);
}

// Counts scripted answers no request has taken; emptied queues stay in the map and add 0.
std::size_t FakeTurnEndpoint::unused_answers() const {
  std::lock_guard lock(impl_->mu);
  std::size_t n = 0;
  for (const auto& [key, q] : impl_->queues) n += q.size();
  return n;
}

std::vector<TurnRequestRecord> FakeTurnEndpoint::requests() const {
  std::lock_guard lock(impl_->mu);
  // Returns a copy made under the lock, since handlers may append at the same time.
  return impl_->recorded;
}

std::vector<TurnRequestRecord> FakeTurnEndpoint::wait_for_requests(std::size_t n,
                                                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // A timeout is not reported: the caller gets whatever has been recorded, which may be fewer than
  // n records, or more.
  impl_->cv.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= n; });
  return impl_->recorded;
}

// The index may name a request that hasn't arrived yet; the wait covers both its arrival and its
// close. Only an answer that ends in a hold records a close, so for others this waits out the
// timeout and returns nullopt.
std::optional<Clock::time_point> FakeTurnEndpoint::wait_for_client_close(std::size_t index,
                                                                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait_for(lock, timeout,
                     [&] { return index < impl_->recorded.size() && impl_->recorded[index].client_closed; });
  if (index < impl_->recorded.size()) return impl_->recorded[index].client_closed;
  return std::nullopt;
}

// Later calls return at once, which lets the destructor follow an explicit stop. The flag is never
// cleared, so a stopped endpoint can't be restarted.
void FakeTurnEndpoint::stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return;
    impl_->stopping = true;
  }
  // Wakes delayed and held answers before the join; otherwise shutdown would have to wait for
  // them. The lock is already released, because those answers need it to see the flag.
  impl_->cv.notify_all();
  impl_->server.stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

}  // namespace test_fakes
