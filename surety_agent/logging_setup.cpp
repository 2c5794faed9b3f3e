/*
 * Turns a log call into one JSON line and hands it to a replaceable sink. Logger::log asks
 * enabled_for, formats the record with format_log_line, then calls the sink under the mutex that
 * also guards the threshold. configure_logging must run before lines appear, because a new logger
 * has no sink.
 */
#include "surety_agent/logging_setup.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/pytext.hpp"

namespace surety_agent {

namespace {

// Attribute names the logging record keeps for itself; never written as extras.
constexpr std::array<std::string_view, 22> kStd = {
    "args",    "created",  "exc_info", "exc_text",    "filename",    "funcName",        "levelname", "levelno",
    "lineno",  "message",  "module",   "msecs",       "msg",         "name",            "pathname",  "process",
    "processName", "relativeCreated", "stack_info", "taskName", "thread", "threadName"};

// The empty test protects front(), which needs at least one character. An empty name is not
// reserved.
bool reserved(std::string_view name) {
  if (!name.empty() && name.front() == '_') return true;
  for (auto s : kStd) {
    if (s == name) return true;
  }
  return false;
}

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::warning: return "warning";
    case LogLevel::error: return "error";
    case LogLevel::critical: return "critical";
  }
  return "info";
}

// One write may take only part of the line, so the rest is sent in further rounds. An interrupted
// write is repeated; after another error the remainder is dropped, as there is no other place to
// report it.
void write_stderr(std::string_view line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(2, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

struct Logger::Impl {
  std::mutex mu;
  LogLevel threshold = LogLevel::info;
  std::function<void(std::string_view)> sink;
};

Logger::Logger() : impl_(std::make_unique<Impl>()) {}
Logger::~Logger() = default;

std::string format_log_line(LogLevel level, std::string_view event, const Json& fields) {
  Json obj = Json::object();
  obj["level"] = std::string(level_name(level));
  obj["event"] = std::string(event);
  if (fields.is_object()) {
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      if (reserved(it.key())) continue;
      obj[it.key()] = it.value();
    }
  }
  base::pytext::DumpOptions o;
  o.default_str = true;
  try {
    return base::pytext::dumps(obj, o);
  } catch (const std::exception&) {
    // NaN and other values refused by the writer still make a line.
    o.allow_nan = true;
    // Each member is tried alone, so one value the writer refuses is turned into text while the
    // others keep their JSON form.
    Json safe = Json::object();
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      try {
        base::pytext::dumps(it.value(), o);
        safe[it.key()] = it.value();
      } catch (const std::exception&) {
        safe[it.key()] = base::pytext::str(it.value());
      }
    }
    return base::pytext::dumps(safe, o);
  }
}

bool Logger::enabled_for(LogLevel level) const {
  std::lock_guard lock(impl_->mu);
  // Without a sink the answer is false for each level, which spares log the formatting.
  return impl_->sink && static_cast<int>(level) >= static_cast<int>(impl_->threshold);
}

void Logger::log(LogLevel level, std::string_view event, const Json& fields) {
  if (!enabled_for(level)) return;
  std::string line = format_log_line(level, event, fields);
  line += '\n';
  // Formatting runs outside the lock, so the sink may have been replaced meanwhile and is tested
  // again. Holding the lock during the call keeps lines of different threads apart; the mutex is
  // not recursive, so a sink must not call this logger.
  std::lock_guard lock(impl_->mu);
  if (impl_->sink) impl_->sink(line);
}

void Logger::log(LogLevel level, std::string_view event) { log(level, event, Json::object()); }

void Logger::set_threshold(LogLevel level) {
  std::lock_guard lock(impl_->mu);
  impl_->threshold = level;
}

void Logger::set_sink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(impl_->mu);
  impl_->sink = std::move(sink);
}

Logger& get_logger() {
  // Never destroyed: detached threads may still log while the process exits.
  static Logger* logger = new Logger();
  return *logger;
}

void configure_logging(std::string_view level) {
  Logger& log = get_logger();
  log.set_threshold(base::pytext::lower(level) == "debug" ? LogLevel::debug : LogLevel::info);
  log.set_sink(write_stderr);
}

}  // namespace surety_agent
