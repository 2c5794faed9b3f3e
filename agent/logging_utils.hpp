#pragma once
// The agent's console logger and its step timer.
//
// `Logger` writes one line per call: the logger's name in brackets, coloured
// by level, a level symbol for success, warning and error, then the message.
// Writing to a stream it always writes the colour codes (no terminal
// detection, so redirected standard error keeps them); writing to a log file
// or to its memory buffer it removes them. Standard error is the default so
// that standard output stays free for the event stream.

#include "agent/json_box.hpp"
#include "agent/logger_protocol.hpp"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace agent {

// ECMA-48 select-graphic-rendition sequences.
struct Colors {
  static constexpr std::string_view HEADER = "\x1b[95m";
  static constexpr std::string_view BLUE = "\x1b[94m";
  static constexpr std::string_view CYAN = "\x1b[96m";
  static constexpr std::string_view GREEN = "\x1b[92m";
  static constexpr std::string_view YELLOW = "\x1b[93m";
  static constexpr std::string_view RED = "\x1b[91m";
  static constexpr std::string_view BOLD = "\x1b[1m";
  static constexpr std::string_view DIM = "\x1b[2m";
  static constexpr std::string_view RESET = "\x1b[0m";
};

// Removes every SGR sequence (ESC "[", digits and semicolons, "m"); other
// escape sequences stay.
std::string strip_ansi(std::string_view line);

// Python's printf-style `message % args`: flags, width, precision and the
// conversions s r a d i u o x X e E f F g G c %. Throws std::invalid_argument
// with Python's message for too few or too many values or a bad conversion.
std::string percent_format(std::string_view message, const std::vector<JsonBox>& args);

// Named stopwatches of one run. Every stopped label keeps its last duration;
// the two reports read the step and phase labels ("step_<n>_total",
// "step_<n>_reasoning_api", ..., "total_execution", "browser_startup",
// "browser_shutdown", "graph_execution"). Safe to use from several threads.
class TimeLogger {
 public:
  using LineWriter = std::function<void(std::string_view)>;
  // Seconds on a monotonic counter; only differences mean anything.
  using Clock = std::function<double()>;

  // Without a writer, stopwatch lines go to standard error (standard output
  // belongs to the event stream).
  explicit TimeLogger(LineWriter log_func = nullptr, Clock clock = nullptr);
  TimeLogger(TimeLogger&& other) noexcept;
  TimeLogger& operator=(TimeLogger&& other) noexcept;
  ~TimeLogger();

  // (Re)starts `label`; nothing is recorded.
  void start(const std::string& label);
  // Records and returns the seconds since `label` started, announces them as
  // "⏱️  [label] completed in 1.500s" when `log`, and ends the label. A label
  // that is not running gives 0.0 and records nothing.
  double stop(const std::string& label, bool log = true);
  // Seconds since `label` started (0.0 when not running); it keeps running.
  double elapsed(const std::string& label) const;

  // Label to seconds, in the order labels were first recorded.
  std::vector<std::pair<std::string, double>> get_recorded_times() const;
  std::optional<double> get_time(const std::string& label) const;

  // Per step n = 1, 2, ... while step n has a total or a reasoning label:
  // {"step", "screenshot_ms", "reasoning_api_ms", "vision_api_ms" (null
  // without a vision label), "action_ms", "wait_ms"}, whole milliseconds.
  Json get_step_timings() const;
  // {"total_execution_ms", "browser_startup_ms", "browser_shutdown_ms",
  // "graph_execution_ms", "total_reasoning_ms", "total_vision_ms"}.
  Json get_timing_summary() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The console logger. Level lines: info (blue name), success ("✓ ", green),
// warning ("⚠ ", yellow), error ("✗ ", red), debug (faint). Error lines are
// always written; the others, headers, step banners and timing lines only
// when verbose or in debug; debug lines only in debug.
class Logger : public LoggerProtocol {
 public:
  // With a non-empty `log_file` the logger appends plain lines to that file
  // (opened now; a failure throws std::system_error); otherwise it writes
  // coloured lines to `file`, or to standard error when none is given, and
  // never closes that stream.
  explicit Logger(std::string name, bool verbose = true, bool debug = false, std::ostream* file = nullptr,
                  const std::optional<std::string>& log_file = std::nullopt);
  ~Logger() override;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // The message as given, percent signs included.
  void info(std::string_view message, const LogFields& fields = {}) override;
  void success(std::string_view message, const LogFields& fields = {}) override;
  void warning(std::string_view message, const LogFields& fields = {}) override;
  void error(std::string_view message, const LogFields& fields = {}) override;
  void debug(std::string_view message, const LogFields& fields = {}) override;

  // With positional values the message is formatted printf-style, once:
  // log.info("Step %d took %.2fs", 3, 1.5).
  template <class A, class... Rest>
    requires(!std::is_convertible_v<const A&, const LogFields&>)
  void info(std::string_view message, const A& a, const Rest&... rest) {
    level_line(Level::Info, message, args_of(a, rest...), nullptr);
  }
  template <class A, class... Rest>
    requires(!std::is_convertible_v<const A&, const LogFields&>)
  void success(std::string_view message, const A& a, const Rest&... rest) {
    level_line(Level::Success, message, args_of(a, rest...), nullptr);
  }
  template <class A, class... Rest>
    requires(!std::is_convertible_v<const A&, const LogFields&>)
  void warning(std::string_view message, const A& a, const Rest&... rest) {
    level_line(Level::Warning, message, args_of(a, rest...), nullptr);
  }
  template <class A, class... Rest>
    requires(!std::is_convertible_v<const A&, const LogFields&>)
  void error(std::string_view message, const A& a, const Rest&... rest) {
    level_line(Level::Error, message, args_of(a, rest...), nullptr);
  }
  template <class A, class... Rest>
    requires(!std::is_convertible_v<const A&, const LogFields&>)
  void debug(std::string_view message, const A& a, const Rest&... rest) {
    if (!debug_enabled_) return;  // formats nothing
    level_line(Level::Debug, message, args_of(a, rest...), nullptr);
  }

  // Positional values and keyword fields together.
  void info(std::string_view message, const std::vector<JsonBox>& args, const LogFields& fields);
  void success(std::string_view message, const std::vector<JsonBox>& args, const LogFields& fields);
  void warning(std::string_view message, const std::vector<JsonBox>& args, const LogFields& fields);
  void error(std::string_view message, const std::vector<JsonBox>& args, const LogFields& fields);
  void debug(std::string_view message, const std::vector<JsonBox>& args, const LogFields& fields);

  // A blank line, a rule of 60 "=", the title, the rule, a blank line.
  void header(std::string_view title) override;
  // A blank line, a rule of 50 "─", "  Step n/max", the rule.
  void step(std::int64_t step_num, std::int64_t max_steps) override;
  // One faint line without the bracketed name.
  void time(std::string_view message) override;
  // A timer that writes its stopwatch lines through `time`.
  TimeLogger create_timer() override;

  // Flushes and closes a log file this logger opened (once; errors ignored).
  // A stream it was given stays open.
  void close();

  const std::string& name() const { return name_; }
  bool verbose() const { return verbose_; }
  bool debug_enabled() const { return debug_enabled_; }

 protected:
  enum class Level { Info, Success, Warning, Error, Debug };

  // Writes one line, without SGR sequences when stripping, then a line break.
  void print_line(std::string_view line);

  std::string name_;
  bool verbose_;
  bool debug_enabled_;
  std::ostream* file_ = nullptr;
  std::unique_ptr<std::ofstream> owned_file_;
  bool owns_file_ = false;
  bool strip_ansi_ = false;
  std::mutex mutex_;

 private:
  template <class... A>
  static std::vector<JsonBox> args_of(const A&... a) {
    std::vector<JsonBox> out;
    out.reserve(sizeof...(A));
    (out.push_back(box(a)), ...);
    return out;
  }
  static JsonBox box(bool v);
  static JsonBox box(int v);
  static JsonBox box(long v);
  static JsonBox box(long long v);
  static JsonBox box(unsigned v);
  static JsonBox box(unsigned long v);
  static JsonBox box(unsigned long long v);
  static JsonBox box(double v);
  static JsonBox box(const char* v);
  static JsonBox box(std::string_view v);
  static JsonBox box(const std::string& v);
  static JsonBox box(const Json& v);
  static JsonBox box(const JsonBox& v) { return v; }

  void level_line(Level level, std::string_view message, const std::vector<JsonBox>& args,
                  const LogFields* fields);
  void log_line(Level level, std::string_view message, const LogFields* fields);
  bool shows_banners() const { return verbose_ || debug_enabled_; }
};

// A logger that keeps its plain lines in memory and appends them to a file
// once, when the destination becomes known (the log of a bifurcation that runs
// before the first run directory exists).
class BufferLogger : public Logger {
 public:
  explicit BufferLogger(std::string name, bool debug = true);

  // Appends everything collected so far to `path` (UTF-8), once: later calls
  // do nothing, also after a failed write; errors are ignored. The buffer is
  // kept, and lines logged afterwards are never written.
  void flush_to(const std::string& path);

  bool flushed() const { return flushed_; }
  std::string contents() const;

 private:
  std::ostringstream buffer_;
  bool flushed_ = false;
};

}  // namespace agent
