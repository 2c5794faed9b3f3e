/*
 * Turns control lines from standard input into queues and flags for the loop thread, and events
 * from the loop into lines on standard output. One detached thread reads and routes input, and
 * another drains the event buffer, joining reasoning text and numbering turn events as it writes.
 * Each thread shares ownership of its state with the object that started it, so that state
 * outlives whichever goes first. The blocking requests tie both directions together: they emit an
 * event, then poll a queue in short waits and look at the flags between waits.
 */
#include "surety_agent/stdio.hpp"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/pytext.hpp"

namespace surety_agent {

namespace {

using Clock = std::chrono::steady_clock;
// The request loops below charge a literal 0.05 s for each empty poll of this length, so the two
// values must change together.
constexpr auto kPoll = std::chrono::milliseconds(50);

// Puts the type first, then copies the members of `fields` over it. A "type" member in `fields`
// would therefore replace the given one; a non-object adds nothing.
Json payload_of(std::string_view type, const Json& fields) {
  Json p = Json::object();
  p["type"] = std::string(type);
  if (fields.is_object()) {
    for (auto it = fields.begin(); it != fields.end(); ++it) p[it.key()] = it.value();
  }
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------
// Byte streams

std::optional<std::string> LineReader::read_line() {
  for (;;) {
    size_t nl = buf_.find('\n', pos_);
    if (nl != std::string::npos) {
      std::string line = buf_.substr(pos_, nl - pos_);
      pos_ = nl + 1;
      // Erases the consumed prefix only once it is over 64 KiB and more than half the buffer, so
      // the bytes moved never outnumber those already consumed. With 200000 bytes buffered, a
      // position of 70000 keeps the prefix and 100001 drops it.
      if (pos_ > 65536 && pos_ * 2 > buf_.size()) {
        buf_.erase(0, pos_);
        pos_ = 0;
      }
      return line;
    }
    // A last line without a line feed is still delivered, once: "a\nb" gives "a", "b", then
    // nullopt, while "a\n" gives "a", then nullopt.
    if (eof_) {
      if (pos_ < buf_.size()) {
        std::string line = buf_.substr(pos_);
        pos_ = buf_.size();
        return line;
      }
      return std::nullopt;
    }
    char chunk[65536];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // A read error counts as end of input. The loop goes round again instead of returning, so that
    // buffered leftover text is handed out first.
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    // When everything buffered has been consumed, starting afresh is free and keeps a stream of
    // short lines from growing the buffer.
    if (pos_ > 0 && pos_ == buf_.size()) {
      buf_.clear();
      pos_ = 0;
    }
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

LineSink fd_sink(int fd) {
  return [fd](std::string_view line) {
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      // write may accept only part of the line, so the loop goes on from where it stopped. A
      // failure can thus come after a part has already gone out.
      ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error(std::string("write failed: ") + std::strerror(errno));
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  };
}

std::string event_line(const Json& payload) {
  base::pytext::DumpOptions o;
  o.ensure_ascii = false;
  std::string line;
  base::pytext::dumps_to(line, payload, o);
  line += '\n';
  return line;
}

// ---------------------------------------------------------------------------
// Queues

struct MessageQueue::Impl {
  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<JsonBox> items;
};

MessageQueue::MessageQueue(size_t capacity) : capacity_(capacity), impl_(std::make_unique<Impl>()) {}
MessageQueue::~MessageQueue() = default;

// Ignores the capacity, so nothing put this way is ever discarded here. The lock is released
// before the notify so that the woken consumer need not wait for it.
void MessageQueue::put(JsonBox item) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->items.push_back(std::move(item));
  }
  impl_->cv.notify_one();
}

void MessageQueue::put_keep_newest(JsonBox item) {
  {
    // The capacity test below also guards the unbounded case: with capacity 0 the size comparison
    // would always hold and the loop would pop from an empty deque. At capacity 4 with 4 items
    // held, the oldest goes and the new one becomes the fourth.
    std::lock_guard lock(impl_->mu);
    while (capacity_ > 0 && impl_->items.size() >= capacity_) impl_->items.pop_front();
    impl_->items.push_back(std::move(item));
  }
  impl_->cv.notify_one();
}

std::optional<JsonBox> MessageQueue::try_get() {
  std::lock_guard lock(impl_->mu);
  if (impl_->items.empty()) return std::nullopt;
  JsonBox item = std::move(impl_->items.front());
  impl_->items.pop_front();
  return item;
}

std::optional<JsonBox> MessageQueue::get_for(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(impl_->mu);
  // The predicate is checked before sleeping and after each wake-up, so an item already queued
  // returns at once and a spurious wake-up does not end the wait.
  if (!impl_->cv.wait_for(lock, timeout, [&] { return !impl_->items.empty(); })) return std::nullopt;
  JsonBox item = std::move(impl_->items.front());
  impl_->items.pop_front();
  return item;
}

size_t MessageQueue::size() const {
  std::lock_guard lock(impl_->mu);
  return impl_->items.size();
}

// ---------------------------------------------------------------------------
// Dispatcher

struct StdinDispatcher::Shared {
  MessageQueue responses;
  MessageQueue graph_results;
  MessageQueue user_messages{64};
  MessageQueue token_refreshes{4};
  Event cancelled;
  Event session_complete;
  Event paused;
  // Set after the last line has been routed, so whoever sees it set can rely on every message
  // already being in its queue.
  Event ended;

  void route(std::string_view raw) {
    std::string_view text = base::pytext::strip(raw);
    if (text.empty()) return;
    Json msg;
    try {
      msg = base::pytext::loads(text);
    } catch (const std::exception&) {
      return;  // not JSON: dropped silently
    }
    if (!msg.is_object()) return;
    auto it = msg.find("type");
    // get_ref throws on a non-string, and an exception leaving the reader thread would terminate
    // the process, so the kind is tested first.
    if (it == msg.end() || !it->is_string()) return;
    const auto& type = it->get_ref<const std::string&>();
    if (type == "cancel") {
      cancelled.set();
    } else if (type == "session_complete") {
      session_complete.set();
    } else if (type == "pause") {
      paused.set();
    } else if (type == "user_response") {
      // `type` refers into `msg`, so nothing may read it after this move; the same holds for the
      // branches below.
      responses.put(JsonBox(std::move(msg)));
    } else if (type == "graph_result") {
      graph_results.put(JsonBox(std::move(msg)));
    } else if (type == "user_message") {
      user_messages.put_keep_newest(JsonBox(std::move(msg)));
    } else if (type == "token_refresh") {
      token_refreshes.put_keep_newest(JsonBox(std::move(msg)));
    }
  }
};

StdinDispatcher::StdinDispatcher(std::unique_ptr<LineReader> stream)
    : StdinDispatcher(std::make_shared<Shared>(), std::move(stream)) {}

// Members are initialised in declaration order, and `shared_` is declared last. Declared ahead of
// the references, it would empty `shared` before they could bind through it.
StdinDispatcher::StdinDispatcher(std::shared_ptr<Shared> shared, std::unique_ptr<LineReader> stream)
    : responses(shared->responses),
      graph_results(shared->graph_results),
      user_messages(shared->user_messages),
      token_refreshes(shared->token_refreshes),
      cancelled(shared->cancelled),
      session_complete(shared->session_complete),
      paused(shared->paused),
      shared_(std::move(shared)) {
  std::thread([shared = shared_, stream = std::move(stream)]() mutable {
    // With a null stream the thread only marks the input as ended, and lines can then come in
    // through route_line alone.
    if (stream) {
      while (auto line = stream->read_line()) shared->route(*line);
    }
    shared->ended.set();
  }).detach();
}

// Does not stop the reader; it only gives up this object's share of the state, which the thread
// keeps alive while it runs.
StdinDispatcher::~StdinDispatcher() = default;

bool StdinDispatcher::input_ended() const { return shared_->ended.is_set(); }
bool StdinDispatcher::wait_input_ended(std::chrono::steady_clock::duration d) const {
  return shared_->ended.wait(d);
}
void StdinDispatcher::route_line(std::string_view line) { shared_->route(line); }

// ---------------------------------------------------------------------------
// Emitters

void Emitter::emit(std::string_view type) { emit(type, Json::object()); }

struct StreamEmitter::Impl {
  LineSink sink;
  std::mutex mu;
};

StreamEmitter::StreamEmitter(LineSink stream) : impl_(std::make_unique<Impl>()) { impl_->sink = std::move(stream); }
StreamEmitter::~StreamEmitter() = default;

void StreamEmitter::emit(std::string_view type, const Json& fields) {
  std::string line = event_line(payload_of(type, fields));
  // Serialising is done before locking; the mutex covers just the write, so lines from concurrent
  // callers cannot mix.
  std::lock_guard lock(impl_->mu);
  impl_->sink(line);
}

namespace {

struct Entry {
  Json payload;  // control: the whole event; turn: the caller's fields only
  std::string type;
  long long turn_id = 0;
  long long attempt = 0;
  bool envelope = false;
  bool coalescable = false;
};

// The text of a reasoning delta when it has one we can append to.
const std::string* delta_text(const Json& fields) {
  auto it = fields.find("text");
  if (it == fields.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

struct BoundedEmitter::Impl {
  LineSink sink;
  size_t maxsize;
  Clock::duration interval;
  size_t max_bytes;

  // Guards `buf`, `closed` and `dropped`. The writer-thread state below is touched by that thread
  // alone and needs no lock.
  std::mutex mu;
  std::condition_variable cond;
  std::deque<Entry> buf;
  bool closed = false;
  long long dropped = 0;

  // Writer-thread state.
  std::map<std::pair<long long, long long>, long long> seqs;
  std::optional<Entry> pending;
  Clock::time_point pending_ts{};

  // A separate lock for `finished`, so that close() can wait for the drain without holding up the
  // writer's use of `mu`.
  std::mutex done_mu;
  std::condition_variable done_cv;
  bool finished = false;

  void enqueue(Entry e) {
    {
      std::lock_guard lock(mu);
      if (closed) return;
      // Only a coalescable entry is subject to the limit; others are appended even beyond
      // `maxsize`. At a full buffer the oldest coalescable entry makes room, and if there is none
      // the new one is discarded. Either way one delta is lost and counted once.
      if (e.coalescable && buf.size() >= maxsize) {
        auto it = buf.begin();
        for (; it != buf.end(); ++it) {
          if (it->coalescable) break;
        }
        ++dropped;
        if (it == buf.end()) return;
        buf.erase(it);
      }
      buf.push_back(std::move(e));
    }
    cond.notify_one();
  }

  void write(const Entry& e) {
    try {
      std::string line;
      if (e.envelope) {
        // A new turn and attempt pair starts from zero, so its first event gets 1. Numbering
        // happens here and not in enqueue, so dropped deltas leave no gap and merged ones share
        // one number. A failed write still uses its number up.
        long long& seq = seqs[{e.turn_id, e.attempt}];
        ++seq;
        Json obj = Json::object();
        obj["type"] = e.type;
        obj["turn_id"] = e.turn_id;
        obj["attempt"] = e.attempt;
        obj["seq"] = seq;
        if (e.payload.is_object()) {
          for (auto it = e.payload.begin(); it != e.payload.end(); ++it) {
            // The envelope's own members win over members of the same name in the caller's fields.
            if (it.key() == "type" || it.key() == "turn_id" || it.key() == "attempt" || it.key() == "seq") continue;
            obj[it.key()] = it.value();
          }
        }
        line = event_line(obj);
      } else {
        line = event_line(e.payload);
      }
      sink(line);
    } catch (...) {
      // A closed or broken standard output loses this event only.
    }
  }

  void flush_pending() {
    if (!pending) return;
    write(*pending);
    pending.reset();
  }

  void run() {
    for (;;) {
      std::deque<Entry> batch;
      bool closing;
      {
        std::unique_lock lock(mu);
        // With no pending text the writer sleeps until notified; with pending text it sleeps no
        // later than the moment that text is due. It can therefore leave this loop with an empty
        // buffer, just to flush.
        while (buf.empty() && !closed) {
          if (pending) {
            auto due = pending_ts + interval;
            if (Clock::now() >= due) break;
            cond.wait_until(lock, due);
          } else {
            cond.wait(lock);
          }
        }
        // Takes the whole buffer in one step, so producers are not blocked while the batch is
        // written. `closing` is read under the same lock, so once it is true no later entry can be
        // accepted.
        batch.swap(buf);
        closing = closed;
      }
      for (auto& e : batch) {
        const std::string* text = e.coalescable ? delta_text(e.payload) : nullptr;
        if (text) {
          std::pair<long long, long long> key{e.turn_id, e.attempt};
          // Text is merged only within one turn and attempt; a delta from another pair first sends
          // out what was gathered.
          if (pending && (pending->turn_id != key.first || pending->attempt != key.second)) flush_pending();
          if (!pending) {
            pending = std::move(e);
            // The age counts from the first fragment and is not renewed by later ones, so a steady
            // flow of deltas cannot postpone the flush for ever.
            pending_ts = Clock::now();
          } else {
            // Only the text is appended; the merged event keeps the other fields of its first
            // delta.
            pending->payload["text"].get_ref<std::string&>() += *text;
          }
          // Looks the text up again because `e` may just have been moved into `pending`. Fragments
          // are not split: at a limit of 1024, 1000 bytes plus 30 go out as one event of 1030.
          if (delta_text(pending->payload)->size() >= max_bytes) flush_pending();
        } else {
          // Gathered text goes out before any other event, which keeps the order in which the
          // producers emitted them.
          flush_pending();
          write(e);
        }
      }
      if (pending && (closing || Clock::now() - pending_ts >= interval)) flush_pending();
      if (closing && !pending) {
        std::lock_guard lock(mu);
        if (buf.empty()) break;
      }
    }
    {
      // Set under the lock so that close() cannot miss the notification between testing the flag
      // and going to sleep.
      std::lock_guard lock(done_mu);
      finished = true;
    }
    done_cv.notify_all();
  }
};

BoundedEmitter::BoundedEmitter(LineSink stream, size_t maxsize, double coalesce_interval, size_t coalesce_bytes)
    : impl_(std::make_shared<Impl>()) {
  impl_->sink = std::move(stream);
  impl_->maxsize = maxsize;
  impl_->interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(coalesce_interval));
  impl_->max_bytes = coalesce_bytes;
  // Started last, because the writer reads the settings above without a lock.
  std::thread([impl = impl_] { impl->run(); }).detach();
}

BoundedEmitter::~BoundedEmitter() {
  // The writer holds the stream's sink: let it drain before the owner of the
  // stream goes away. A writer blocked for good is left behind after the limit.
  close();
}

void BoundedEmitter::emit(std::string_view type, const Json& fields) {
  Entry e;
  e.payload = payload_of(type, fields);
  impl_->enqueue(std::move(e));
}

void BoundedEmitter::emit_turn_event(std::string_view type, long long turn_id, long long attempt,
                                     const Json& fields) {
  Entry e;
  e.type = std::string(type);
  e.turn_id = turn_id;
  e.attempt = attempt;
  e.envelope = true;
  e.coalescable = type == "reasoning_delta";
  e.payload = fields.is_object() ? fields : Json::object();
  impl_->enqueue(std::move(e));
}

void BoundedEmitter::close(double timeout) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->closed = true;
  }
  impl_->cond.notify_one();
  // Returns silently even if the limit passes first. After a completed drain, another call returns
  // at once.
  std::unique_lock lock(impl_->done_mu);
  impl_->done_cv.wait_for(lock, std::chrono::duration<double>(timeout), [&] { return impl_->finished; });
}

long long BoundedEmitter::dropped() const {
  std::lock_guard lock(impl_->mu);
  return impl_->dropped;
}

// ---------------------------------------------------------------------------
// Blocking requests

std::optional<std::vector<Answer>> ask_user(Emitter& emitter, StdinDispatcher& dispatcher,
                                            const QuestionBatch& batch, std::optional<double> timeout) {
  Json questions = Json::array();
  for (const auto& q : batch.questions) questions.push_back(q.to_json());
  emitter.emit("ask_user", Json{{"questions", std::move(questions)}});
  std::optional<double> budget = timeout;
  for (;;) {
    // Setting a flag does not wake the queue wait below, so it is noticed at the next round,
    // within about one poll. It also takes precedence over a response already queued.
    if (dispatcher.cancelled.is_set()) return std::nullopt;
    if (dispatcher.paused.is_set()) return std::nullopt;
    // Without a limit, a closed standard input would otherwise leave this
    // wait with nothing that could ever end it.
    bool ended = !budget && dispatcher.input_ended();
    // `ended` was sampled before this poll, so a response routed just ahead of the end of input is
    // still found here. Only an empty poll after the end proves that nothing more can come.
    auto item = dispatcher.responses.get_for(kPoll);
    if (!item) {
      if (ended) return std::nullopt;
      if (budget) {
        *budget -= 0.05;
        // Just the empty polls are charged: a timeout of 0.1 runs out at the second one. Even a
        // timeout of 0 gets one poll, so a queued response is still returned.
        if (*budget <= 0) return std::nullopt;
      }
      continue;
    }
    return UserResponse::validate(item->get()).answers;
  }
}

std::optional<JsonBox> graph_query(Emitter& emitter, StdinDispatcher& dispatcher, const std::string& query_id,
                                   const std::string& method, const Json& params, std::optional<double> timeout) {
  emitter.emit("graph_query", Json{{"id", query_id}, {"method", method}, {"params", params}});
  std::optional<double> budget = timeout;
  for (;;) {
    if (dispatcher.cancelled.is_set()) return std::nullopt;
    auto item = dispatcher.graph_results.get_for(kPoll);
    if (!item) {
      if (budget) {
        *budget -= 0.05;
        if (*budget <= 0) return std::nullopt;
      }
      continue;
    }
    const Json& reply = item->get();
    auto id = reply.find("id");
    // A reply without an id is skipped as well. Skipping costs nothing from the budget, since a
    // poll that yields an item is not charged.
    if (id == reply.end() || *id != query_id) continue;  // a late reply to an earlier query
    return item;
  }
}

}  // namespace surety_agent
