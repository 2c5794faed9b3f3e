#pragma once
// JSON-lines logging on standard error: one object per line with "level",
// "event" and the caller's extra fields. Standard output is never touched.
//
// The agent never logs a system prompt or the conversation's provider state.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace surety_agent {

using Json = nlohmann::ordered_json;

enum class LogLevel { debug = 10, info = 20, warning = 30, error = 40, critical = 50 };

class Logger {
 public:
  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // `fields` is an object of extra fields, written in its order.
  void log(LogLevel level, std::string_view event, const Json& fields);
  void log(LogLevel level, std::string_view event);
  void debug(std::string_view event, const Json& fields) { log(LogLevel::debug, event, fields); }
  void info(std::string_view event, const Json& fields) { log(LogLevel::info, event, fields); }
  void warning(std::string_view event, const Json& fields) { log(LogLevel::warning, event, fields); }
  void error(std::string_view event, const Json& fields) { log(LogLevel::error, event, fields); }
  void debug(std::string_view event) { log(LogLevel::debug, event); }
  void info(std::string_view event) { log(LogLevel::info, event); }
  void warning(std::string_view event) { log(LogLevel::warning, event); }
  void error(std::string_view event) { log(LogLevel::error, event); }

  bool enabled_for(LogLevel level) const;

  // Where lines go (standard error once configured); a line ends in "\n".
  // Until configured the logger writes nothing.
  void set_threshold(LogLevel level);
  void set_sink(std::function<void(std::string_view line)> sink);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The "surety_agent" logger: the same object on every call.
Logger& get_logger();

// "debug" in any letter case selects DEBUG; any other text selects INFO.
// Replaces any earlier handler with one standard-error sink.
void configure_logging(std::string_view level);

// The line for one record, without its line feed: {"level", "event", extras...}.
// Reserved record attribute names and names beginning with "_" are skipped; an
// extra called "level" or "event" replaces that member in place. Non-ASCII
// characters are escaped; a value without a JSON form is written as its text.
std::string format_log_line(LogLevel level, std::string_view event, const Json& fields);

}  // namespace surety_agent
