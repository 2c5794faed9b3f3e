#include "base/concurrency.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace base {

using Clock = std::chrono::steady_clock;

Cancelled::Cancelled(std::string reason) : reason_(std::move(reason)) {}
const std::string& Cancelled::reason() const noexcept { return reason_; }

namespace detail {

namespace {
constexpr const char* kDeadlineReason = "deadline exceeded";
}

struct TokenState {
  std::mutex mu;
  std::condition_variable cv;
  bool fired = false;
  std::string reason;
  // Callbacks not yet run, in registration order.
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t next_id = 1;
  // The callback the firing thread is running now (0 when none).
  std::uint64_t running_id = 0;
  std::thread::id firing_thread;

  std::shared_ptr<TokenState> parent;
  std::optional<Clock::time_point> deadline;  // earliest in the chain
  CancelToken::Registration parent_link;      // forwards the parent's firing
  std::uint64_t timer_key = 0;                // entry in the timer while one is pending

  ~TokenState();

  void fire(const std::string& why) {
    std::unique_lock lk(mu);
    if (fired) return;
    fired = true;
    reason = why;
    firing_thread = std::this_thread::get_id();
    cv.notify_all();
    // One at a time, so that a registration destroyed meanwhile is simply
    // dropped, and one whose callback runs now can wait for exactly that call.
    while (!callbacks.empty()) {
      auto node = callbacks.extract(callbacks.begin());
      running_id = node.key();
      lk.unlock();
      try {
        node.mapped()();
      } catch (...) {
        // A callback must not throw; the remaining ones still have to run.
      }
      lk.lock();
      running_id = 0;
      cv.notify_all();
    }
  }

  // Own flag, or an ancestor's whose firing has not reached this token yet.
  bool fired_in_chain() {
    for (TokenState* s = this; s != nullptr; s = s->parent.get()) {
      std::lock_guard lk(s->mu);
      if (s->fired) return true;
    }
    return false;
  }
};

namespace {

// One thread for every deadline of the process, started on first use. It is
// never stopped: tokens may outlive static destruction at exit, so the timer
// is deliberately leaked rather than torn down under them.
class DeadlineTimer {
 public:
  static DeadlineTimer& instance() {
    static DeadlineTimer* timer = new DeadlineTimer();
    return *timer;
  }

  std::uint64_t add(Clock::time_point when, std::weak_ptr<TokenState> state) {
    std::lock_guard lk(mu_);
    if (!started_) {
      std::thread([this] { run(); }).detach();
      started_ = true;
    }
    std::uint64_t key = next_key_++;
    auto it = queue_.emplace(std::make_pair(when, key), std::move(state)).first;
    if (it == queue_.begin()) cv_.notify_one();
    keys_.emplace(key, when);
    return key;
  }

  void remove(std::uint64_t key) {
    std::lock_guard lk(mu_);
    auto k = keys_.find(key);
    if (k == keys_.end()) return;
    queue_.erase({k->second, key});
    keys_.erase(k);
  }

 private:
  void run() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto first = queue_.begin();
      // A copy: the entry may be removed while this thread waits.
      const Clock::time_point when = first->first.first;
      if (when > Clock::now()) {
        cv_.wait_until(lk, when);
        continue;
      }
      std::weak_ptr<TokenState> weak = std::move(first->second);
      keys_.erase(first->first.second);
      queue_.erase(first);
      lk.unlock();
      // This thread may become the last owner; the state then dies here,
      // outside the timer's lock.
      if (auto state = weak.lock()) state->fire(kDeadlineReason);
      weak.reset();
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::pair<Clock::time_point, std::uint64_t>, std::weak_ptr<TokenState>> queue_;
  std::map<std::uint64_t, Clock::time_point> keys_;
  std::uint64_t next_key_ = 1;
  bool started_ = false;
};

}  // namespace

TokenState::~TokenState() {
  if (timer_key != 0) DeadlineTimer::instance().remove(timer_key);
}

}  // namespace detail

using detail::TokenState;

CancelToken::CancelToken() : state_(std::make_shared<TokenState>()) {}
CancelToken::CancelToken(std::shared_ptr<TokenState> state) : state_(std::move(state)) {}

CancelToken CancelToken::child() const {
  auto state = std::make_shared<TokenState>();
  state->parent = state_;
  state->deadline = state_->deadline;
  CancelToken result(state);
  std::weak_ptr<TokenState> weak = state;
  // Registered last: if the parent has already fired, this runs at once and
  // the child starts out fired.
  state->parent_link = on_cancel([weak, parent = state_.get()] {
    if (auto s = weak.lock()) {
      std::string why;
      {
        std::lock_guard lk(parent->mu);
        why = parent->reason;
      }
      s->fire(why);
    }
  });
  return result;
}

CancelToken CancelToken::child_with_deadline(Clock::time_point when) const {
  CancelToken result = child();
  auto& s = *result.state_;
  // An ancestor's earlier deadline already reaches this token through its parent.
  if (s.deadline && *s.deadline <= when) return result;
  s.deadline = when;
  if (!s.fired_in_chain()) s.timer_key = detail::DeadlineTimer::instance().add(when, result.state_);
  return result;
}

CancelToken CancelToken::child_with_timeout(Clock::duration timeout) const {
  return child_with_deadline(Clock::now() + timeout);
}

void CancelToken::cancel(std::string reason) const { state_->fire(reason); }

bool CancelToken::cancelled() const { return state_->fired_in_chain() || deadline_passed(); }

bool CancelToken::deadline_passed() const {
  return state_->deadline && Clock::now() >= *state_->deadline;
}

std::optional<Clock::time_point> CancelToken::deadline() const { return state_->deadline; }

std::string CancelToken::reason() const {
  for (TokenState* s = state_.get(); s != nullptr; s = s->parent.get()) {
    std::lock_guard lk(s->mu);
    if (s->fired) return s->reason;
  }
  return deadline_passed() ? detail::kDeadlineReason : std::string();
}

void CancelToken::throw_if_cancelled() const {
  if (deadline_passed()) throw TimeoutError(detail::kDeadlineReason);
  if (state_->fired_in_chain()) throw Cancelled(reason());
}

CancelToken::Registration CancelToken::on_cancel(std::function<void()> fn) const {
  std::unique_lock lk(state_->mu);
  if (state_->fired) {
    lk.unlock();
    fn();
    return {};
  }
  std::uint64_t id = state_->next_id++;
  state_->callbacks.emplace(id, std::move(fn));
  return Registration(state_, id);
}

bool CancelToken::wait_for(Clock::duration d) const {
  auto until = Clock::now() + d;
  // Wake at the deadline even if the timer thread is a moment late.
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  {
    std::unique_lock lk(state_->mu);
    state_->cv.wait_until(lk, until, [&] { return state_->fired; });
  }
  return cancelled();
}

CancelToken::Registration::Registration(std::shared_ptr<TokenState> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

CancelToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancelToken::Registration::~Registration() { reset(); }

void CancelToken::Registration::reset() {
  if (!state_) return;
  {
    std::unique_lock lk(state_->mu);
    if (state_->callbacks.erase(id_) == 0 && state_->running_id == id_ &&
        state_->firing_thread != std::this_thread::get_id()) {
      state_->cv.wait(lk, [&] { return state_->running_id != id_; });
    }
  }
  state_.reset();
  id_ = 0;
}

void sleep_for(Clock::duration d, const CancelToken& token) {
  if (token.wait_for(d)) token.throw_if_cancelled();
}

namespace {

// A wake-up through the kernel costs tens of microseconds on a loaded or
// virtual machine, more than a whole superstep of the graph engine. A thread
// that expects to be handed work in a moment therefore polls for a short
// while before it sleeps, yielding its core meanwhile: the scheduler tends to
// place a woken thread on the core of the thread that woke it, and a plain
// busy loop there would keep the very thread it waits for from running. The
// bound keeps an idle thread from burning a core.
constexpr auto kSpinFor = std::chrono::microseconds(50);

template <class Ready>
bool spin_until(Ready ready) {
  const auto until = Clock::now() + kSpinFor;
  for (;;) {
    if (ready()) return true;
    std::this_thread::yield();
    if (Clock::now() >= until) return ready();
  }
}

// Threads for parallel branches, kept when their branch ends so that the next
// branch starts without the cost of a new thread. A branch always gets a
// thread of its own at once, an idle one or a new one: branches wait on each
// other and block on I/O for long, so one is never queued behind another. At
// most kMaxIdle threads wait idle; a thread beyond that ends with its branch.
// Like the deadline timer it is never torn down: its idle threads wait on it
// until the process ends.
class BranchThreads {
 public:
  static BranchThreads& instance() {
    static BranchThreads* threads = new BranchThreads();
    return *threads;
  }

  // Throws std::system_error when no thread can be had.
  void start(std::function<void()> job) {
    std::unique_lock lk(mu_);
    if (!idle_.empty()) {
      Worker* w = idle_.back();
      idle_.pop_back();
      w->job = std::move(job);
      w->has_job.store(true, std::memory_order_release);
      lk.unlock();
      w->cv.notify_one();
      return;
    }
    lk.unlock();
    std::thread([this, job = std::move(job)]() mutable { serve(std::move(job)); }).detach();
  }

 private:
  static constexpr std::size_t kMaxIdle = 8;

  struct Worker {
    std::condition_variable cv;
    // Written only by the thread that takes this worker off the idle list.
    std::function<void()> job;
    std::atomic<bool> has_job{false};
  };

  void serve(std::function<void()> job) {
    Worker self;
    for (;;) {
      job();
      job = nullptr;  // release what the branch held before waiting
      {
        std::lock_guard lk(mu_);
        if (idle_.size() >= kMaxIdle) return;
        idle_.push_back(&self);
      }
      auto handed = [&] { return self.has_job.load(std::memory_order_acquire); };
      if (!spin_until(handed)) {
        std::unique_lock lk(mu_);
        self.cv.wait(lk, handed);
      }
      job = std::move(self.job);
      self.job = nullptr;
      self.has_job.store(false, std::memory_order_relaxed);
    }
  }

  std::mutex mu_;
  std::vector<Worker*> idle_;
};

}  // namespace

void run_parallel(const CancelToken& parent,
                  std::vector<std::function<void(const CancelToken&)>> branches) {
  if (branches.empty()) return;
  // Shared with the branch threads, which may still be leaving the last
  // branch's bookkeeping when the caller returns.
  struct Group {
    CancelToken token;
    std::mutex mu;
    std::condition_variable done;
    std::atomic<std::size_t> running{0};
    std::exception_ptr first;  // under mu
  };
  auto group = std::make_shared<Group>();
  group->token = parent.child();
  auto run = [](Group& g, std::function<void(const CancelToken&)>& branch) {
    try {
      branch(g.token);
    } catch (...) {
      {
        std::lock_guard lk(g.mu);
        if (!g.first) g.first = std::current_exception();
      }
      g.token.cancel("a parallel branch failed");
    }
  };
  auto wait_all = [&] {
    auto finished = [&] { return group->running.load(std::memory_order_acquire) == 0; };
    if (spin_until(finished)) return;
    std::unique_lock lk(group->mu);
    group->done.wait(lk, finished);
  };
  try {
    for (std::size_t i = 1; i < branches.size(); ++i) {
      group->running.fetch_add(1, std::memory_order_relaxed);
      try {
        BranchThreads::instance().start([group, run, &branch = branches[i]] {
          run(*group, branch);
          if (group->running.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard lk(group->mu);
            group->done.notify_all();
          }
        });
      } catch (...) {
        group->running.fetch_sub(1, std::memory_order_relaxed);
        throw;
      }
    }
  } catch (...) {
    // No thread to be had: stop the branches already running.
    group->token.cancel("cannot start a parallel branch");
    wait_all();
    throw;
  }
  run(*group, branches[0]);
  wait_all();
  std::lock_guard lk(group->mu);
  if (group->first) std::rethrow_exception(group->first);
}

namespace detail {

struct TaskCore::Impl {
  CancelToken token;
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  std::exception_ptr error;
  std::thread thread;
};

TaskCore::TaskCore(const CancelToken& parent, std::function<void(const CancelToken&)> body)
    : impl_(std::make_unique<Impl>()) {
  impl_->token = parent.child();
  Impl* impl = impl_.get();
  impl_->thread = std::thread([impl, body = std::move(body)] {
    std::exception_ptr error;
    try {
      body(impl->token);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lk(impl->mu);
    impl->error = error;
    impl->finished = true;
    impl->cv.notify_all();
  });
}

TaskCore::~TaskCore() {
  if (!impl_) return;
  if (!done()) impl_->token.cancel("task dropped");
  if (impl_->thread.joinable()) impl_->thread.join();
}

void TaskCore::wait() const {
  std::unique_lock lk(impl_->mu);
  impl_->cv.wait(lk, [&] { return impl_->finished; });
}

bool TaskCore::wait_for(Clock::duration d) const {
  std::unique_lock lk(impl_->mu);
  return impl_->cv.wait_for(lk, d, [&] { return impl_->finished; });
}

bool TaskCore::done() const {
  std::lock_guard lk(impl_->mu);
  return impl_->finished;
}

void TaskCore::cancel(std::string reason) const { impl_->token.cancel(std::move(reason)); }

const CancelToken& TaskCore::token() const { return impl_->token; }

std::exception_ptr TaskCore::error() const {
  std::lock_guard lk(impl_->mu);
  return impl_->error;
}

}  // namespace detail

}  // namespace base
