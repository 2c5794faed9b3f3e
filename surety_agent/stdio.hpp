#pragma once
// The standard streams of surety-agent: control lines in on standard input
// (one reader thread routes them into queues and flags), protocol events out
// on standard output (one JSON object per line, flushed per line).
//
// Standard output belongs to the emitters alone; diagnostics go to standard
// error through the logger.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/concurrency.hpp"
#include "surety_agent/json_box.hpp"
#include "surety_agent/types.hpp"

namespace surety_agent {

// ---------------------------------------------------------------------------
// Byte streams

// Reads one line at a time from a file descriptor with its own buffer, so the
// entry can take line 1 and hand the rest of the stream to the dispatcher.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line without its line feed; nullopt at end of input or on a read error.
  std::optional<std::string> read_line();

 private:
  int fd_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
};

// Writes one whole line (the text already ends in a line feed) and flushes it.
// Throws std::runtime_error when the line cannot be written.
using LineSink = std::function<void(std::string_view line)>;
LineSink fd_sink(int fd);

// The one-line JSON form of every event: ", " and ": " separators, keys in
// the producer's order, non-ASCII characters written as themselves.
std::string event_line(const Json& payload);

// ---------------------------------------------------------------------------
// Flags and queues shared between the reader thread and the loop thread

// Set once, never cleared. Backed by a cancellation token so that the turn
// client can abort its request the moment the flag is set.
class Event {
 public:
  void set() const { token_.cancel(); }
  bool is_set() const { return token_.cancelled(); }
  // True when the flag is set within `d`.
  bool wait(std::chrono::steady_clock::duration d) const { return token_.wait_for(d); }
  const base::CancelToken& token() const { return token_; }

 private:
  base::CancelToken token_;
};

// A thread-safe first-in-first-out queue of raw control objects. A capacity of
// 0 means unbounded; a bounded queue keeps the newest items.
class MessageQueue {
 public:
  explicit MessageQueue(size_t capacity = 0);
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  void put(JsonBox item);
  // Puts `item`, dropping the oldest items while the queue is full.
  void put_keep_newest(JsonBox item);
  std::optional<JsonBox> try_get();
  std::optional<JsonBox> get_for(std::chrono::steady_clock::duration timeout);
  size_t size() const;
  size_t capacity() const { return capacity_; }

 private:
  struct Impl;
  size_t capacity_;
  std::unique_ptr<Impl> impl_;
};

// Routes the control lines after line 1. The reader only routes: it validates
// nothing and answers nothing; the loop thread consumes the queues.
class StdinDispatcher {
 public:
  // Starts the reader thread before returning. The thread is detached: the
  // process never waits for it.
  explicit StdinDispatcher(std::unique_ptr<LineReader> stream);
  ~StdinDispatcher();
  StdinDispatcher(const StdinDispatcher&) = delete;
  StdinDispatcher& operator=(const StdinDispatcher&) = delete;

  MessageQueue& responses;        // "user_response" objects, unbounded
  MessageQueue& graph_results;    // "graph_result" objects, unbounded
  MessageQueue& user_messages;    // "user_message" objects, newest 64 kept
  MessageQueue& token_refreshes;  // "token_refresh" objects, newest 4 kept
  const Event& cancelled;
  const Event& session_complete;
  const Event& paused;

  // True once the reader has seen the end of input (or a read error).
  bool input_ended() const;
  // Waits until the reader has ended, at most `d`; true when it has.
  bool wait_input_ended(std::chrono::steady_clock::duration d) const;

  // Routes one raw line as the reader does; the reader calls it for every line.
  void route_line(std::string_view line);

 private:
  struct Shared;
  StdinDispatcher(std::shared_ptr<Shared> shared, std::unique_ptr<LineReader> stream);
  std::shared_ptr<Shared> shared_;
};

// ---------------------------------------------------------------------------
// Emitters

// What the graph client and the blocking requests need of an emitter.
class Emitter {
 public:
  virtual ~Emitter() = default;
  // A control-plane event: {"type": type, then the members of `fields` in order}.
  virtual void emit(std::string_view type, const Json& fields) = 0;
  void emit(std::string_view type);
};

// Synchronous: serialises, writes and flushes before returning; failures reach
// the caller. Used only for the start-up errors.
class StreamEmitter : public Emitter {
 public:
  explicit StreamEmitter(LineSink stream);
  ~StreamEmitter() override;
  using Emitter::emit;
  void emit(std::string_view type, const Json& fields) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The run's writer: producers only append to a buffer; one writer thread
// serialises and writes, coalesces reasoning text, stamps turn events with a
// per-attempt sequence number, and drops reasoning deltas when the buffer is
// full. Control events are never dropped.
class BoundedEmitter : public Emitter {
 public:
  explicit BoundedEmitter(LineSink stream, size_t maxsize = 256, double coalesce_interval = 0.05,
                          size_t coalesce_bytes = 1024);
  ~BoundedEmitter() override;
  BoundedEmitter(const BoundedEmitter&) = delete;
  BoundedEmitter& operator=(const BoundedEmitter&) = delete;

  using Emitter::emit;
  void emit(std::string_view type, const Json& fields) override;
  // {"type", "turn_id", "attempt", "seq", then `fields`}; only "reasoning_delta"
  // may be coalesced or dropped.
  void emit_turn_event(std::string_view type, long long turn_id, long long attempt, const Json& fields);
  // Stops accepting events and waits for the writer to drain, at most `timeout` seconds.
  void close(double timeout = 5.0);
  // Reasoning deltas discarded at a full buffer.
  long long dropped() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // shared with the detached writer thread
};

// ---------------------------------------------------------------------------
// Blocking requests of the loop thread

// Emits "ask_user" and waits for a "user_response". nullopt on cancel, on pause
// or when `timeout` seconds (counted in empty 0.05 s polls) run out; throws
// ValidationError when the response does not validate.
std::optional<std::vector<Answer>> ask_user(Emitter& emitter, StdinDispatcher& dispatcher,
                                            const QuestionBatch& batch,
                                            std::optional<double> timeout = std::nullopt);

// Emits "graph_query" and waits for the "graph_result" with the same id;
// replies with another id are late answers to earlier queries and are
// discarded. nullopt on cancel or when the budget of empty polls runs out.
// A pause does not end a graph read.
std::optional<JsonBox> graph_query(Emitter& emitter, StdinDispatcher& dispatcher, const std::string& query_id,
                                   const std::string& method, const Json& params,
                                   std::optional<double> timeout = 10.0);

}  // namespace surety_agent
