#pragma once
// The human-readable runtime output of the graph nodes: step progress, action
// results, timings. The console `Logger` is the default; a host may route
// these lines elsewhere by implementing this interface (all nine operations).
// This is not the step logger, which writes the structured step events.

#include "agent/json_box.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace agent {

class TimeLogger;

// Keyword arguments of a log line, in call order: name and value.
using LogFields = std::vector<std::pair<std::string, JsonBox>>;

class LoggerProtocol {
 public:
  virtual ~LoggerProtocol() = default;

  virtual void info(std::string_view message, const LogFields& fields = {}) = 0;
  virtual void success(std::string_view message, const LogFields& fields = {}) = 0;
  virtual void warning(std::string_view message, const LogFields& fields = {}) = 0;
  virtual void error(std::string_view message, const LogFields& fields = {}) = 0;
  virtual void debug(std::string_view message, const LogFields& fields = {}) = 0;
  virtual void header(std::string_view title) = 0;
  virtual void step(std::int64_t step_num, std::int64_t max_steps) = 0;
  virtual void time(std::string_view message) = 0;
  // A new timer whose stopwatch lines this logger prints; it must not outlive the logger.
  virtual TimeLogger create_timer() = 0;
};

}  // namespace agent
