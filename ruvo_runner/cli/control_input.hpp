#pragma once
// Standard input after the run configuration: control lines from the outer tool.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/concurrency.hpp"

namespace ruvo_runner::cli {

// A buffered reader of one file descriptor, shared by the dispatch (which
// takes line 1) and the control-input reader (which takes the rest), so that
// lines that arrived together with line 1 are not lost.
class InputLines {
 public:
  explicit InputLines(int fd);
  // The next line without its line feed; nullopt at the end of input or on a
  // read failure. A last line without a line feed is still returned.
  std::optional<std::string> next_line();

 private:
  int fd_;
  std::string buffer_;
  size_t pos_ = 0;
  bool eof_ = false;
  std::mutex mutex_;
};

// A first-in-first-out queue of the user's answers without size limit. A null
// value is the empty marker a cancellation leaves for a waiting question.
class UserResponseQueue {
 public:
  void put(nlohmann::ordered_json value);
  // Waits for the next answer; nullopt when `token` fires first or `timeout` passes.
  std::optional<nlohmann::ordered_json> get(const base::CancelToken& token,
                                            std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<nlohmann::ordered_json>> items_;
};

// Starts the background reader of control lines: "cancel" fires `cancel_event`
// (and leaves the empty marker in the queue) and ends the reader;
// "user_response" queues its "answer" (the empty text when absent). Other lines
// are ignored. The thread is detached: a reader blocked on input never delays
// the end of the process.
void _start_cancel_dispatcher(std::shared_ptr<InputLines> input, base::CancelToken cancel_event,
                              std::shared_ptr<UserResponseQueue> user_response_queue = nullptr);

// The reader loop itself, run on the calling thread until it ends.
void _run(InputLines& input, const base::CancelToken& cancel_event, UserResponseQueue* user_response_queue);

}  // namespace ruvo_runner::cli
