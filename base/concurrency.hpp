#pragma once
// Structured concurrency on threads: cancellation tokens chained parent to
// child with optional deadlines, parallel branches that fail together, and
// background tasks that can be awaited or cancelled.
//
// A deadline fires on its own: one shared timer thread (started on first use)
// cancels the token when its deadline passes, so a call blocked on a socket or
// a condition variable is woken through its on_cancel callback even when
// nobody polls.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace base {

// Thrown when a token fires. Deliberately NOT derived from std::exception, so
// that the catch-alls standing for "except Exception" (catch (const
// std::exception&)) let it pass.
class Cancelled {
 public:
  explicit Cancelled(std::string reason = "cancelled");
  const std::string& reason() const noexcept;

 private:
  std::string reason_;
};

class TimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {
struct TokenState;
}

// A cheap copyable handle on shared cancellation state.
class CancelToken {
 public:
  using Clock = std::chrono::steady_clock;

  CancelToken();  // a new root token

  CancelToken child() const;  // fires when this fires
  CancelToken child_with_deadline(Clock::time_point deadline) const;
  CancelToken child_with_timeout(Clock::duration timeout) const;

  void cancel(std::string reason = "cancelled") const;  // idempotent; the first reason stays

  // This or an ancestor cancelled, or a deadline passed.
  bool cancelled() const;
  bool deadline_passed() const;
  // The earliest deadline in the chain.
  std::optional<Clock::time_point> deadline() const;
  // Why the token fired (the reason given to cancel, or the deadline's); empty while live.
  std::string reason() const;

  // TimeoutError if the deadline passed, else Cancelled if cancelled.
  void throw_if_cancelled() const;

  // Keeps a callback registered; destroying it unregisters the callback and
  // waits for a running call of it to finish (unless that call is on the
  // destroying thread itself).
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();
    void reset();

   private:
    friend class CancelToken;
    Registration(std::shared_ptr<detail::TokenState> state, std::uint64_t id);
    std::shared_ptr<detail::TokenState> state_;
    std::uint64_t id_ = 0;
  };

  // The callback runs exactly once when the token fires (at once, on the
  // caller's thread, if it already has); it must not block.
  [[nodiscard]] Registration on_cancel(std::function<void()> fn) const;

  // True when the token fired within `d`.
  bool wait_for(Clock::duration d) const;

 private:
  explicit CancelToken(std::shared_ptr<detail::TokenState> state);
  std::shared_ptr<detail::TokenState> state_;
};

// Sleeps for `d`; throws Cancelled / TimeoutError as soon as the token fires.
void sleep_for(std::chrono::steady_clock::duration d, const CancelToken& token);

// Runs fn(child) with a child token that fires after `d`. When that deadline
// passes, the waiting call inside aborts and TimeoutError reaches the caller;
// a cancellation of the parent stays a Cancelled.
template <class F>
auto with_timeout(std::chrono::steady_clock::duration d, const CancelToken& parent, F&& fn) {
  CancelToken child = parent.child_with_timeout(d);
  try {
    return std::forward<F>(fn)(child);
  } catch (const Cancelled&) {
    if (child.deadline_passed() && !parent.cancelled()) throw TimeoutError("timed out");
    throw;
  }
}

// Runs the branches on threads (the first on the calling thread), each on a
// thread of its own at once; threads are kept between calls, so a call costs
// microseconds rather than a thread start per branch. When one throws,
// cancels the others, waits for all, and rethrows the first failure.
void run_parallel(const CancelToken& parent,
                  std::vector<std::function<void(const CancelToken&)>> branches);

namespace detail {
// The thread and completion state of a background task, whatever its result type.
class TaskCore {
 public:
  TaskCore(const CancelToken& parent, std::function<void(const CancelToken&)> body);
  ~TaskCore();  // cancels a task still running and waits for it
  TaskCore(const TaskCore&) = delete;
  TaskCore& operator=(const TaskCore&) = delete;

  void wait() const;
  bool wait_for(std::chrono::steady_clock::duration d) const;
  bool done() const;
  void cancel(std::string reason) const;
  const CancelToken& token() const;
  std::exception_ptr error() const;  // valid once done

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
}  // namespace detail

// A started background task. get() waits and rethrows what the task threw;
// destroying a task that still runs cancels it and waits for it to end.
template <class T>
class Task {
 public:
  Task(const CancelToken& parent, std::function<T(const CancelToken&)> fn)
      : value_(std::make_unique<std::optional<T>>()) {
    auto* slot = value_.get();
    core_ = std::make_unique<detail::TaskCore>(
        parent, [slot, fn = std::move(fn)](const CancelToken& t) { slot->emplace(fn(t)); });
  }

  // Waits for the result; valid as long as the task lives.
  T& get() {
    core_->wait();
    if (auto e = core_->error()) std::rethrow_exception(e);
    return **value_;
  }
  bool wait_for(std::chrono::steady_clock::duration d) const { return core_->wait_for(d); }
  bool done() const { return core_->done(); }
  void cancel(std::string reason = "cancelled") const { core_->cancel(std::move(reason)); }
  const CancelToken& token() const { return core_->token(); }

 private:
  std::unique_ptr<std::optional<T>> value_;
  std::unique_ptr<detail::TaskCore> core_;  // declared last: joins before value_ goes
};

template <>
class Task<void> {
 public:
  Task(const CancelToken& parent, std::function<void(const CancelToken&)> fn)
      : core_(std::make_unique<detail::TaskCore>(parent, std::move(fn))) {}

  void get() {
    core_->wait();
    if (auto e = core_->error()) std::rethrow_exception(e);
  }
  bool wait_for(std::chrono::steady_clock::duration d) const { return core_->wait_for(d); }
  bool done() const { return core_->done(); }
  void cancel(std::string reason = "cancelled") const { core_->cancel(std::move(reason)); }
  const CancelToken& token() const { return core_->token(); }

 private:
  std::unique_ptr<detail::TaskCore> core_;
};

template <class T>
Task<T> spawn(const CancelToken& parent, std::function<T(const CancelToken&)> fn) {
  return Task<T>(parent, std::move(fn));
}

// The same for any callable, its result type deduced: spawn(token, [](const CancelToken&) {...}).
template <class F>
  requires std::is_invocable_v<F&, const CancelToken&>
auto spawn(const CancelToken& parent, F&& fn) {
  using T = std::invoke_result_t<F&, const CancelToken&>;
  return Task<T>(parent, std::function<T(const CancelToken&)>(std::forward<F>(fn)));
}

}  // namespace base
