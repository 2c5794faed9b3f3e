/*
 * Reads JSON messages, one per line, from a file descriptor and turns them into a cancellation or
 * an answer for the run. _start_cancel_dispatcher() puts _run() on a detached thread, which takes
 * lines from InputLines and cancels the token or fills the UserResponseQueue. A caller of get()
 * sleeps until an answer, the cancellation or its timeout ends the wait.
 */
#include "ruvo_runner/cli/control_input.hpp"

#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/pytext.hpp"

namespace ruvo_runner::cli {

using Json = nlohmann::ordered_json;

InputLines::InputLines(int fd) : fd_(fd) {}

std::optional<std::string> InputLines::next_line() {
  std::lock_guard lock(mutex_);
  for (;;) {
    size_t nl = buffer_.find('\n', pos_);
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(pos_, nl - pos_);
      pos_ = nl + 1;
      // The consumed front is dropped only when it exceeds 64 KiB and half the buffer, which
      // limits the copying: with pos_ at 70000 it goes from a buffer of 100000 bytes but stays in
      // one of 200000.
      if (pos_ > 65536 && pos_ * 2 > buffer_.size()) {
        buffer_.erase(0, pos_);
        pos_ = 0;
      }
      return line;
    }
    if (eof_) {
      // Input that ends without a newline returns the remaining text once, then nullopt.
      if (pos_ < buffer_.size()) {
        std::string line = buffer_.substr(pos_);
        pos_ = buffer_.size();
        return line;
      }
      return std::nullopt;
    }
    char chunk[65536];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      eof_ = true;  // the end of input, or a failure of the input itself
    }
  }
}

void UserResponseQueue::put(Json value) {
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::make_unique<Json>(std::move(value)));
  }
  cv_.notify_one();
}

std::optional<Json> UserResponseQueue::get(const base::CancelToken& token,
                                           std::optional<std::chrono::milliseconds> timeout) {
  // Registered before the lock is taken, because the callback takes it too. Locking there keeps
  // the wake-up from slipping between the test of ready and the sleep.
  auto wake = token.on_cancel([this] {
    std::lock_guard lock(mutex_);
    cv_.notify_all();
  });
  std::unique_lock lock(mutex_);
  auto ready = [&] { return !items_.empty() || token.cancelled(); };
  if (timeout) {
    cv_.wait_for(lock, *timeout, ready);
  } else {
    cv_.wait(lock, ready);
  }
  // An answer already queued is delivered even after cancellation; nullopt means the queue was
  // empty.
  if (items_.empty()) return std::nullopt;
  Json v = std::move(*items_.front());
  items_.pop_front();
  return v;
}

size_t UserResponseQueue::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

void _run(InputLines& input, const base::CancelToken& cancel_event, UserResponseQueue* user_response_queue) {
  while (auto line = input.next_line()) {
    std::string_view text = base::pytext::strip(*line);
    if (text.empty()) continue;
    Json msg;
    try {
      msg = base::pytext::loads(text);
    } catch (const std::exception&) {
      continue;  // not JSON: skipped without a report
    }
    // Every control message is an object with a "type"; anything else carries none.
    if (!msg.is_object()) continue;
    auto type = msg.find("type");
    if (type == msg.end() || !type->is_string()) continue;
    if (*type == "cancel") {
      // The token fires before the null is queued, so a reader woken by the null already finds it
      // cancelled.
      cancel_event.cancel("cancelled by the outer tool");
      if (user_response_queue) user_response_queue->put(nullptr);
      return;
    }
    if (*type == "user_response" && user_response_queue) {
      auto answer = msg.find("answer");
      user_response_queue->put(answer == msg.end() ? Json("") : *answer);
    }
  }
}

void _start_cancel_dispatcher(std::shared_ptr<InputLines> input, base::CancelToken cancel_event,
                              std::shared_ptr<UserResponseQueue> user_response_queue) {
  // Detached because read() can block for as long as the input stays open. The lambda owns its
  // shared_ptrs and token, so the thread may outlive the caller.
  std::thread([input = std::move(input), cancel_event = std::move(cancel_event),
               queue = std::move(user_response_queue)] {
    try {
      _run(*input, cancel_event, queue.get());
    } catch (...) {
      // A failing input ends the reader silently.
    }
  }).detach();
}

}  // namespace ruvo_runner::cli
