/*
 * Two independent test aids: a fixture that swaps environment variables out and back, and a fake
 * HTTP transport. A test pushes answers first and lets the code under test use the transport;
 * open() records the request, takes the oldest answer and wraps it in a Stream that replays it.
 * Afterwards the test reads the recorded requests, with header_list turning header fields into
 * pairs that are easy to compare. One mutex guards both the answer queue and the request log.
 */
#pragma once
// Shared by the controller-client tests: a clean ONDRELAI_* environment per
// test, restored afterwards, and a transport that records requests and
// answers from a script.

#include "base/env.hpp"
#include "base/http.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace step_test {

inline const std::vector<std::string>& controller_variables() {
  static const std::vector<std::string> names = {"ONDRELAI_ENV",        "ONDRELAI_BASE_URL", "ONDRELAI_API_KEY",
                                                 "ONDRELAI_BASIC_AUTH", "ONDRELAI_SESSION_ID", "ONDRELAI_SOURCE"};
  return names;
}

// Clears the controller variables for the test and puts them back after it.
class CleanEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& name : controller_variables()) {
      // A variable without a value is saved as nullopt; TearDown then unsets it, which also
      // removes anything the test put there.
      saved_.emplace_back(name, base::env::get(name));
      base::env::unset(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) base::env::set(name, *value); else base::env::unset(name);
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct ScriptedAnswer {
  int status = 200;
  std::string body = "{}";
  base::http::Headers headers;
};

class ScriptedTransport : public base::http::Transport {
 public:
  void push(ScriptedAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  std::vector<base::http::Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Needs at least one recorded request. The reference points into the vector, so a later open()
  // can invalidate it; requests() returns a copy instead.
  const base::http::Request& last() const {
    std::lock_guard lock(mutex_);
    return requests_.back();
  }

  std::unique_ptr<base::http::TransportStream> open(const base::http::Request& request,
                                                    const base::CancelToken& token) override {
    // Checked before anything is recorded, so a cancelled call neither appears in requests() nor
    // uses up an answer.
    token.throw_if_cancelled();
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // Once the script runs out, requests get the defaults: status 200 and body {}.
    ScriptedAnswer answer = answers_.empty() ? ScriptedAnswer{} : answers_.front();
    if (!answers_.empty()) answers_.pop_front();
    return std::make_unique<Stream>(std::move(answer));
  }

 private:
  class Stream : public base::http::TransportStream {
   public:
    explicit Stream(ScriptedAnswer answer) : body_(std::move(answer.body)) {
      head_.status = answer.status;
      head_.headers = std::move(answer.headers);
    }
    const base::http::ResponseHead& head() const override { return head_; }
    std::optional<std::string> read_chunk() override {
      // The whole body comes as one chunk, then nullopt; an empty body ends at the first read.
      if (done_ || body_.empty()) return std::nullopt;
      done_ = true;
      return body_;
    }

   private:
    base::http::ResponseHead head_;
    std::string body_;
    bool done_ = false;
  };

  mutable std::mutex mutex_;
  std::deque<ScriptedAnswer> answers_;
  std::vector<base::http::Request> requests_;
};

// The header fields of a request as (name, value) pairs, in order.
inline std::vector<std::pair<std::string, std::string>> header_list(const base::http::Request& request) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : request.headers) out.emplace_back(f.name, f.value);
  return out;
}

}  // namespace step_test
