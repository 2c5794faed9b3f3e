/*
 * Writes the human-readable log lines of a run and measures named durations. A message passes from
 * a level method to `level_line`, which decides whether it shows and formats it by Python's %
 * rules, then to `log_line` for colour and fields, then to `print_line`, which writes it under the
 * logger's mutex. `TimeLogger` keeps running and finished labels behind its own mutex and builds
 * the timing reports from the finished ones; a timer made by a `Logger` prints through that
 * logger. `BufferLogger` collects the lines in memory and appends them to a file at most once.
 */
#include "agent/logging_utils.hpp"

#include "base/pytext.hpp"
#include "base/utf8.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace agent {

// ---- strip_ansi ------------------------------------------------------------

std::string strip_ansi(std::string_view line) {
  // Removes colour sequences only: ESC, "[", any digits and semicolons, then "m". ESC"[1;31mX"
  // becomes "X", and the form without parameters, ESC"[m", goes too.
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < line.size() && ((line[j] >= '0' && line[j] <= '9') || line[j] == ';')) ++j;
      // A sequence with another ending, such as ESC"[2K", or one cut off by the end of the line is
      // not skipped: the ESC is copied below and the rest follows as ordinary characters.
      if (j < line.size() && line[j] == 'm') {
        i = j + 1;
        continue;
      }
    }
    out.push_back(line[i]);
    ++i;
  }
  return out;
}

// ---- percent_format --------------------------------------------------------

namespace {

// One parsed % specifier. An unset precision differs from 0: a float then gets six decimals
// instead of none, and a text is left whole instead of being cut to nothing.
struct Conversion {
  bool left = false, plus = false, space = false, zero = false, alt = false;
  std::optional<long long> width;
  std::optional<long long> precision;
  char conv = 0;
};

// Gives the Python type name for error messages; JSON kinds not listed, such as binary, fall to
// "bytes".
std::string type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "NoneType";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "float";
    case Json::value_t::string: return "str";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "dict";
    default: return "bytes";
  }
}

// Booleans count as integers, as in Python, so `%d` prints true as 1. `is_number_integer` also
// accepts unsigned values.
bool is_int_like(const Json& v) { return v.is_boolean() || v.is_number_integer(); }

// `format_int` and `format_float` handle unsigned values before calling this, because one above
// the signed range does not fit the result.
long long as_int(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  return v.get<long long>();
}

// The width is a minimum counted in code points, not bytes: "é" takes two bytes but with width 3
// still gets two spaces. A longer body is written whole.
void pad(std::string& out, std::string_view body, const Conversion& s) {
  const long long len = static_cast<long long>(base::utf8::length(body));
  const long long w = s.width.value_or(0);
  if (len >= w) {
    out.append(body);
  } else if (s.left) {
    out.append(body);
    out.append(static_cast<std::size_t>(w - len), ' ');
  } else {
    out.append(static_cast<std::size_t>(w - len), ' ');
    out.append(body);
  }
}

// Sign, prefix and digits, with zero padding between sign/prefix and digits.
void pad_number(std::string& out, bool negative, std::string_view prefix, std::string digits, const Conversion& s) {
  // A minus wins over "+", and "+" over a space. For `%+06d` with 42 the sign and digits use 3
  // places, so three zeros go before the digits and the result is "+00042". Left alignment
  // switches the zeros off, and `pad` then fills with spaces.
  std::string sign = negative ? "-" : s.plus ? "+" : s.space ? " " : "";
  const long long w = s.width.value_or(0);
  const long long used = static_cast<long long>(sign.size() + prefix.size() + digits.size());
  if (s.zero && !s.left && used < w) digits.insert(0, static_cast<std::size_t>(w - used), '0');
  std::string body = sign;
  body.append(prefix).append(digits);
  pad(out, body, s);
}

// The magnitude comes from one of three places: `n`, `unsigned_mag` for unsigned values, or
// `big_digits` for huge floats. In the last two cases `n` serves only to tell the sign. Floats are
// accepted for the decimal conversions, but not for octal or hexadecimal.
void format_int(std::string& out, const Json& v, const Conversion& s) {
  long long n = 0;
  // Python's int has no bound: an unsigned value above the signed range, or a
  // float beyond 64 bits, keeps its whole magnitude instead of wrapping.
  std::optional<unsigned long long> unsigned_mag;
  std::string big_digits;
  // Must precede the `is_int_like` test, which is true for unsigned values as well and would send
  // them through the signed conversion.
  if (v.is_number_unsigned()) {
    unsigned_mag = v.get<unsigned long long>();
  } else if (is_int_like(v)) {
    n = as_int(v);
  } else if (v.is_number_float() && (s.conv == 'd' || s.conv == 'i' || s.conv == 'u')) {
    const double d = v.get<double>();
    if (std::isnan(d)) throw std::invalid_argument("cannot convert float NaN to integer");
    if (std::isinf(d)) throw std::invalid_argument("cannot convert float infinity to integer");
    // Cuts toward zero, so -3.7 prints as -3 and -0.5 as 0 without a sign.
    const double whole = std::trunc(d);
    // The bound is 2 to the power 63, and converting a double outside the range of `long long` is
    // undefined behaviour. The cast therefore runs only strictly below it.
    if (std::fabs(whole) < 9223372036854775808.0) {
      n = static_cast<long long>(whole);
    } else {
      char buf[400];  // a double's integer part has at most 309 digits
      std::snprintf(buf, sizeof buf, "%.0f", std::fabs(whole));
      big_digits = buf;
      // Only the sign of this value is used; the digits are already in `big_digits`.
      n = whole < 0 ? -1 : 1;
    }
  } else if (s.conv == 'd' || s.conv == 'i' || s.conv == 'u') {
    throw std::invalid_argument(std::string("%") + s.conv + " format: a real number is required, not " +
                                type_name(v));
  } else {
    throw std::invalid_argument(std::string("%") + s.conv + " format: an integer is required, not " +
                                type_name(v));
  }
  const bool negative = n < 0;
  // The negation is done in unsigned arithmetic because the most negative `long long` has no
  // positive counterpart in its own type. For n = -5 this gives 5.
  unsigned long long mag = unsigned_mag ? *unsigned_mag
                           : negative   ? 0ULL - static_cast<unsigned long long>(n)
                                        : static_cast<unsigned long long>(n);
  const int radix = (s.conv == 'o') ? 8 : (s.conv == 'x' || s.conv == 'X') ? 16 : 10;
  const char* digit_chars = s.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string digits = big_digits;
  if (digits.empty()) {
    // Runs at least once so that 0 yields "0". Digits come lowest first and are therefore inserted
    // at the front.
    do {
      digits.insert(digits.begin(), digit_chars[mag % radix]);
      mag /= radix;
    } while (mag);
  }
  // For integers the precision is a minimum number of digits: `%.5d` with 42 gives "00042". It
  // does not count the sign or the prefix.
  if (s.precision && static_cast<long long>(digits.size()) < *s.precision)
    digits.insert(0, static_cast<std::size_t>(*s.precision - digits.size()), '0');
  std::string_view prefix;
  // `%#x` with 255 gives "0xff" and `%#o` with 8 gives "0o10", the Python prefix and not C's plain
  // "0"; decimal conversions get none.
  if (s.alt) prefix = s.conv == 'o' ? "0o" : s.conv == 'x' ? "0x" : s.conv == 'X' ? "0X" : "";
  pad_number(out, negative, prefix, std::move(digits), s);
}

// Formats the magnitude with `snprintf` and leaves sign, width and zero padding to `pad_number`.
// For `%+08.2f` with 3.14159 the digits are "3.14", and the result is "+0003.14".
void format_float(std::string& out, const Json& v, const Conversion& s) {
  double d;
  if (v.is_number_float()) d = v.get<double>();
  else if (v.is_number_unsigned()) d = static_cast<double>(v.get<unsigned long long>());
  else if (is_int_like(v)) d = static_cast<double>(as_int(v));
  else throw std::invalid_argument("must be real number, not " + type_name(v));
  const bool upper = s.conv == 'E' || s.conv == 'F' || s.conv == 'G';
  if (std::isnan(d) || std::isinf(d)) {
    std::string word = std::isnan(d) ? "nan" : "inf";
    if (upper) word = std::isnan(d) ? "NAN" : "INF";
    // Works on a copy without the zero flag, so infinity under `%06f` is padded with spaces to "
    // inf" instead of with zeros. The sign of a NaN is dropped.
    Conversion no_zero = s;
    no_zero.zero = false;
    pad_number(out, std::signbit(d) && !std::isnan(d), "", word, no_zero);
    return;
  }
  std::string fmt = "%";
  if (s.alt) fmt += '#';
  fmt += '.';
  fmt += std::to_string(s.precision.value_or(6));
  fmt += s.conv == 'F' ? 'f' : s.conv;
  char buf[512];
  const double mag = std::fabs(d);
  std::string digits;
  const int n = std::snprintf(buf, sizeof buf, fmt.c_str(), mag);
  if (n < 0) throw std::invalid_argument("float formatting failed");
  // `snprintf` returns the length the full text needs, even if it did not fit. A large precision,
  // such as `%.600f`, exceeds the buffer and takes the second pass, with one extra byte for the
  // terminator that is removed afterwards.
  if (static_cast<std::size_t>(n) < sizeof buf) {
    digits.assign(buf, static_cast<std::size_t>(n));
  } else {
    digits.resize(static_cast<std::size_t>(n) + 1);
    std::snprintf(digits.data(), digits.size(), fmt.c_str(), mag);
    digits.resize(static_cast<std::size_t>(n));
  }
  if (s.conv == 'F')
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // `signbit` instead of a comparison with zero keeps the minus of negative zero: `%.1f` gives
  // "-0.0".
  pad_number(out, std::signbit(d), "", std::move(digits), s);
}

// For text the precision is a maximum, applied before the padding: `%5.2s` with "abc" gives "ab"
// after three spaces. The zero flag has no effect here, since `pad` uses spaces.
void format_text(std::string& out, std::string text, const Conversion& s) {
  if (s.precision) text = std::string(base::utf8::truncate(text, static_cast<std::size_t>(std::max(0LL, *s.precision))));
  pad(out, text, s);
}

// Accepts a code point number or a text of one character, so 65 and "A" both print "A".
void format_char(std::string& out, const Json& v, const Conversion& s) {
  if (is_int_like(v)) {
    const long long n = as_int(v);
    if (n < 0 || n > 0x10FFFF) throw std::invalid_argument("%c arg not in range(0x110000)");
    // Passes on only the alignment and the width. A precision must not reach `format_text`, where
    // `%.0c` would cut the character away.
    format_text(out, base::utf8::encode(static_cast<char32_t>(n)), Conversion{s.left, false, false, false, false, s.width, {}, 'c'});
    return;
  }
  // Counts code points, so a single non-ASCII character of several bytes is accepted.
  if (v.is_string() && base::utf8::length(v.get_ref<const std::string&>()) == 1) {
    format_text(out, v.get<std::string>(), Conversion{s.left, false, false, false, false, s.width, {}, 'c'});
    return;
  }
  throw std::invalid_argument("%c requires int or char");
}

// ascii(): the repr with every non-ASCII character written as its \x, \u or \U escape.
std::string ascii_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : base::utf8::code_points(text)) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    char buf[16];
    if (cp < 0x100) std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
    else if (cp < 0x10000) std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
    else std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
    out.append(buf);
  }
  return out;
}

}  // namespace

// Formats as Python's % operator does with a tuple of arguments. Each argument must be consumed
// exactly once: too few, too many or a wrong type throws `std::invalid_argument`, and named
// `%(key)` fields are refused.
std::string percent_format(std::string_view message, const std::vector<JsonBox>& args) {
  std::string out;
  out.reserve(message.size() + 16);
  std::size_t next = 0;
  // Widths and precisions given as "*" draw from the same sequence as the values, so `%*d` takes
  // its width first and then its number.
  auto take = [&]() -> const Json& {
    if (next >= args.size()) throw std::invalid_argument("not enough arguments for format string");
    return *args[next++];
  };
  std::size_t i = 0;
  while (i < message.size()) {
    const char c = message[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    if (i >= message.size()) throw std::invalid_argument("incomplete format");
    if (message[i] == '(') throw std::invalid_argument("format requires a mapping");
    const std::size_t spec_start = i;
    Conversion s;
    // Flags may come in any order and may repeat. The loop takes leading zeros as the zero flag,
    // so the width starts at the first digit from 1 to 9.
    for (; i < message.size(); ++i) {
      const char f = message[i];
      if (f == '-') s.left = true;
      else if (f == '+') s.plus = true;
      else if (f == ' ') s.space = true;
      else if (f == '#') s.alt = true;
      else if (f == '0') s.zero = true;
      else break;
    }
    auto read_number = [&](std::optional<long long>& slot, bool is_precision) {
      if (i < message.size() && message[i] == '*') {
        const Json& v = take();
        if (!is_int_like(v)) throw std::invalid_argument("* wants int");
        long long n = as_int(v);
        // A negative "*" width means left alignment with its absolute value: `%*d` with -5 and 42
        // gives "42" and three spaces. A negative precision counts as 0.
        if (!is_precision && n < 0) {
          s.left = true;
          n = -n;
        }
        if (is_precision && n < 0) n = 0;
        slot = n;
        ++i;
        return;
      }
      // A dot with no digits after it means precision 0, so `%.f` prints no decimals.
      if (is_precision) slot = 0;
      while (i < message.size() && message[i] >= '0' && message[i] <= '9') {
        slot = slot.value_or(0) * 10 + (message[i] - '0');
        ++i;
      }
    };
    read_number(s.width, false);
    if (i < message.size() && message[i] == '.') {
      ++i;
      read_number(s.precision, true);
    }
    while (i < message.size() && (message[i] == 'h' || message[i] == 'l' || message[i] == 'L')) ++i;
    if (i >= message.size()) throw std::invalid_argument("incomplete format");
    s.conv = message[i];
    ++i;
    switch (s.conv) {
      case '%':
        // Python takes "%%" only as two adjacent characters; flags, a width
        // or a precision in between make it an unsupported conversion.
        if (i - 1 != spec_start)
          throw std::invalid_argument("unsupported format character '%' (0x25) at index " + std::to_string(i - 1));
        out.push_back('%');
        break;
      case 's':
        format_text(out, base::pytext::str(take()), s);
        break;
      case 'r':
        format_text(out, base::pytext::repr(take()), s);
        break;
      case 'a': {
        const Json& v = take();
        // `ascii_str` gets a string as it is; other values are turned into their repr first and
        // then escaped, which covers non-ASCII text nested in lists and maps.
        format_text(out, v.is_string() ? base::pytext::ascii_str(v.get_ref<const std::string&>())
                                       : ascii_escaped(base::pytext::repr(v)),
                    s);
        break;
      }
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
        format_int(out, take(), s);
        break;
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
        format_float(out, take(), s);
        break;
      case 'c':
        format_char(out, take(), s);
        break;
      default: {
        // The unsigned type keeps a byte above 0x7F from being sign-extended to eight hex digits,
        // which `hex` has no room for. The index in the message is a byte offset, and `i` has
        // already moved one past the character.
        const auto byte = static_cast<unsigned char>(s.conv);
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", byte);
        std::string ch = byte < 0x80 ? std::string(1, s.conv) : std::string("\\x") + hex;
        throw std::invalid_argument("unsupported format character '" + ch + "' (0x" + hex + ") at index " +
                                    std::to_string(i - 1));
      }
    }
  }
  if (next < args.size()) throw std::invalid_argument("not all arguments converted during string formatting");
  return out;
}

// ---- TimeLogger ------------------------------------------------------------

struct TimeLogger::State {
  // The state lives behind a pointer, which lets a `TimeLogger` be moved although a mutex cannot.
  LineWriter log_func;
  Clock clock;
  mutable std::mutex mutex;
  // Labels now running, with the clock reading at their start; a finished label moves on to
  // `recorded`.
  std::unordered_map<std::string, double> start_times;
  std::vector<std::pair<std::string, double>> recorded;  // first-recording order
  // Maps a label to its position in `recorded`. Entries are never removed there, so positions stay
  // valid, while pointers would not survive growth of the vector.
  std::unordered_map<std::string, std::size_t> recorded_index;

  // The caller must hold the mutex and use the returned pointer only while holding it, since a new
  // recording may relocate the entries.
  const double* find(const std::string& label) const {
    auto it = recorded_index.find(label);
    return it == recorded_index.end() ? nullptr : &recorded[it->second].second;
  }
};

namespace {

// A steady clock, so changes to the system time cannot distort or reverse a duration.
double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Integer milliseconds, truncated toward zero; 0 for a label never recorded.
long long to_ms(const double* seconds) {
  // For example 1.2345 seconds becomes 1234.
  return seconds ? static_cast<long long>(*seconds * 1000.0) : 0;
}

}  // namespace

TimeLogger::TimeLogger(LineWriter log_func, Clock clock) : state_(std::make_unique<State>()) {
  // Standard output carries the event stream, so a timer without a writer
  // prints its lines to standard error instead.
  state_->log_func = log_func ? std::move(log_func) : LineWriter([](std::string_view line) {
    std::cerr << line << '\n';
  });
  state_->clock = clock ? std::move(clock) : Clock(monotonic_seconds);
}
// Defined where `State` is complete, because destroying the owning pointer needs the full type. A
// moved-from timer has no state left and may only be destroyed or assigned to.
TimeLogger::TimeLogger(TimeLogger&& other) noexcept = default;
TimeLogger& TimeLogger::operator=(TimeLogger&& other) noexcept = default;
TimeLogger::~TimeLogger() = default;

void TimeLogger::start(const std::string& label) {
  const double now = state_->clock();
  std::lock_guard lock(state_->mutex);
  // Starting a label that is already running restarts it: the earlier start time is lost.
  state_->start_times[label] = now;
}

// Works in three steps: record the duration under the lock, print without it, then lock again to
// remove the running label. A label that is not running gives 0.0, with no record and no line.
double TimeLogger::stop(const std::string& label, bool log) {
  // Read before locking, so time spent waiting for the mutex is not counted.
  const double now = state_->clock();
  double duration;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->start_times.find(label);
    if (it == state_->start_times.end()) return 0.0;
    duration = now - it->second;
    auto idx = state_->recorded_index.find(label);
    // A label recorded before keeps its place and gets the new duration: after a, b and a again,
    // the order is still a, b, and only the latest time of a remains.
    if (idx == state_->recorded_index.end()) {
      state_->recorded_index.emplace(label, state_->recorded.size());
      state_->recorded.emplace_back(label, duration);
    } else {
      state_->recorded[idx->second].second = duration;
    }
  }
  // The writer runs without the lock because it is foreign code: the mutex is not recursive, so a
  // writer that asked this timer for a value would otherwise block itself.
  if (log) {
    char secs[64];
    std::snprintf(secs, sizeof secs, "%.3f", duration);
    std::string line = "\u23F1\uFE0F  [";
    line.append(label).append("] completed in ").append(secs).append("s");
    // A failing writer leaves the label running, its duration already kept.
    state_->log_func(line);
  }
  std::lock_guard lock(state_->mutex);
  state_->start_times.erase(label);
  return duration;
}

// Reads a running label without stopping it; a label that is not running, even a finished one,
// gives 0.0.
double TimeLogger::elapsed(const std::string& label) const {
  const double now = state_->clock();
  std::lock_guard lock(state_->mutex);
  auto it = state_->start_times.find(label);
  return it == state_->start_times.end() ? 0.0 : now - it->second;
}

std::vector<std::pair<std::string, double>> TimeLogger::get_recorded_times() const {
  std::lock_guard lock(state_->mutex);
  return state_->recorded;
}

std::optional<double> TimeLogger::get_time(const std::string& label) const {
  std::lock_guard lock(state_->mutex);
  const double* d = state_->find(label);
  return d ? std::optional<double>(*d) : std::nullopt;
}

// Rebuilds rows from labels of the form "step_3_action". Counting starts at 1 and ends at the
// first number with neither a "total" nor a "reasoning_api" time, so with steps 1, 2 and 4
// recorded only 1 and 2 appear.
Json TimeLogger::get_step_timings() const {
  std::lock_guard lock(state_->mutex);
  Json steps = Json::array();
  for (long long n = 1;; ++n) {
    const std::string prefix = "step_" + std::to_string(n) + "_";
    if (!state_->find(prefix + "total") && !state_->find(prefix + "reasoning_api")) break;
    Json row = Json::object();
    row["step"] = n;
    row["screenshot_ms"] = to_ms(state_->find(prefix + "screenshot"));
    row["reasoning_api_ms"] = to_ms(state_->find(prefix + "reasoning_api"));
    const double* vision = state_->find(prefix + "vision_api");
    // Null tells a step without a vision call from one that took under a millisecond; the other
    // columns show 0 in both cases.
    row["vision_api_ms"] = vision ? Json(to_ms(vision)) : Json();
    row["action_ms"] = to_ms(state_->find(prefix + "action"));
    row["wait_ms"] = to_ms(state_->find(prefix + "wait"));
    steps.push_back(std::move(row));
  }
  return steps;
}

// The fixed labels appear even when not recorded, as 0. The two totals add up the labels that
// contain the matching text, whatever step they belong to.
Json TimeLogger::get_timing_summary() const {
  std::lock_guard lock(state_->mutex);
  Json summary = Json::object();
  for (const char* label : {"total_execution", "browser_startup", "browser_shutdown", "graph_execution"})
    summary[std::string(label) + "_ms"] = to_ms(state_->find(label));
  long long reasoning = 0, vision = 0;
  // Each entry is cut to whole milliseconds before adding: two reasoning times of 1.0006 seconds
  // give 2000, not 2001. The sum thus equals that of the same entries in the step rows.
  for (const auto& [label, seconds] : state_->recorded) {
    if (label.find("_reasoning_api") != std::string::npos) reasoning += to_ms(&seconds);
    else if (label.find("_vision_api") != std::string::npos) vision += to_ms(&seconds);
  }
  summary["total_reasoning_ms"] = reasoning;
  summary["total_vision_ms"] = vision;
  return summary;
}

// ---- Logger ----------------------------------------------------------------

Logger::Logger(std::string name, bool verbose, bool debug, std::ostream* file,
               const std::optional<std::string>& log_file)
    : name_(std::move(name)), verbose_(verbose), debug_enabled_(debug) {
  // A non-empty path wins over the `file` argument. Such a log is opened for appending, belongs to
  // this object and is written without colours.
  if (log_file && !log_file->empty()) {
    // Cleared so that an error left by an earlier call is not reported as the cause; if the failed
    // open sets none, ENOENT stands in.
    errno = 0;
    auto stream = std::make_unique<std::ofstream>(std::filesystem::path(*log_file),
                                                  std::ios::out | std::ios::app | std::ios::binary);
    if (!stream->is_open()) {
      const int err = errno ? errno : ENOENT;
      throw std::system_error(err, std::generic_category(), "cannot open log file '" + *log_file + "'");
    }
    owned_file_ = std::move(stream);
    file_ = owned_file_.get();
    owns_file_ = true;
    strip_ansi_ = true;
  } else {
    // A stream passed in is only borrowed: it must outlive its use here, and `close` leaves it
    // alone.
    file_ = file ? file : &std::cerr;
    strip_ansi_ = false;
  }
}

// A log file still open is closed by its own stream object, so calling `close` first is optional.
Logger::~Logger() = default;

// These overloads keep the kind of each argument, which `percent_format` later needs to tell
// integers, floats and texts apart.
JsonBox Logger::box(bool v) { return JsonBox(Json(v)); }
JsonBox Logger::box(int v) { return JsonBox(Json(v)); }
JsonBox Logger::box(long v) { return JsonBox(Json(v)); }
JsonBox Logger::box(long long v) { return JsonBox(Json(v)); }
JsonBox Logger::box(unsigned v) { return JsonBox(Json(v)); }
JsonBox Logger::box(unsigned long v) { return JsonBox(Json(v)); }
JsonBox Logger::box(unsigned long long v) { return JsonBox(Json(v)); }
JsonBox Logger::box(double v) { return JsonBox(Json(v)); }
// Without this overload a string literal would convert to bool, which C++ prefers to a conversion
// to a string class.
JsonBox Logger::box(const char* v) { return JsonBox(Json(v)); }
JsonBox Logger::box(std::string_view v) { return JsonBox(Json(std::string(v))); }
JsonBox Logger::box(const std::string& v) { return JsonBox(Json(v)); }
JsonBox Logger::box(const Json& v) { return JsonBox(v); }

// The text and its newline go out in a single write under the lock, so lines from several threads
// do not mix. After `close` lines are silently dropped.
void Logger::print_line(std::string_view line) {
  std::string text = strip_ansi_ ? strip_ansi(line) : std::string(line);
  text.push_back('\n');
  std::lock_guard lock(mutex_);
  if (!file_) return;  // closed
  // No flush: the stream's own buffering applies.
  file_->write(text.data(), static_cast<std::streamsize>(text.size()));
}

void Logger::log_line(Level level, std::string_view message, const LogFields* fields) {
  // Errors pass even when both flags are off, as in `level_line`.
  if (!verbose_ && !debug_enabled_ && level != Level::Error) return;
  // Indexed by Level: the colour of the bracketed name.
  static constexpr std::string_view kColors[] = {Colors::BLUE, Colors::GREEN, Colors::YELLOW, Colors::RED,
                                                 Colors::DIM};
  std::string line;
  line.reserve(message.size() + name_.size() + 24);
  // The order of `Level` and of the table must agree; reordering one alone gives lines the wrong
  // colour.
  line.append(kColors[static_cast<int>(level)]).append("[").append(name_).append("]").append(Colors::RESET);
  line.push_back(' ');
  line.append(message);
  if (fields && !fields->empty()) {
    line.push_back(' ');
    line.append(Colors::DIM);
    line.push_back('{');
    bool first = true;
    // Fields are written like a Python dict in call order, for example {'step': 3, 'name': 'a'}.
    for (const auto& [key, value] : *fields) {
      if (!first) line.append(", ");
      first = false;
      base::pytext::repr_str_to(line, key);
      line.append(": ");
      line.append(base::pytext::repr(*value));
    }
    line.push_back('}');
    line.append(Colors::RESET);
  }
  print_line(line);
}

// Debug lines need the debug flag, errors are shown regardless, and the other levels need either
// flag.
void Logger::level_line(Level level, std::string_view message, const std::vector<JsonBox>& args,
                        const LogFields* fields) {
  // Returns before formatting, so a switched-off debug message whose values do not fit does not
  // throw, unlike the other hidden levels below.
  if (level == Level::Debug && !debug_enabled_) return;
  if (level != Level::Error && !verbose_ && !debug_enabled_) {
    // Python formats before the gate; the outcome differs only for a message
    // whose values do not fit it, which must still reach the caller.
    if (!args.empty()) (void)percent_format(message, args);
    return;
  }
  std::string text;
  switch (level) {
    case Level::Success: text = "\u2713 "; break;
    case Level::Warning: text = "\u26A0 "; break;
    case Level::Error: text = "\u2717 "; break;
    default: break;
  }
  // Without arguments the message is taken literally, so a text such as "50% done" prints as it is
  // instead of failing as a bad format.
  text.append(args.empty() ? std::string(message) : percent_format(message, args));
  log_line(level, text, fields);
}

// The overloads without an argument list pass an empty one, so a % in their message has no special
// meaning.
void Logger::info(std::string_view message, const LogFields& fields) { level_line(Level::Info, message, {}, &fields); }
void Logger::success(std::string_view message, const LogFields& fields) {
  level_line(Level::Success, message, {}, &fields);
}
void Logger::warning(std::string_view message, const LogFields& fields) {
  level_line(Level::Warning, message, {}, &fields);
}
void Logger::error(std::string_view message, const LogFields& fields) { level_line(Level::Error, message, {}, &fields); }
void Logger::debug(std::string_view message, const LogFields& fields) { level_line(Level::Debug, message, {}, &fields); }

// With a non-empty list the message is a format, and a mismatch throws `std::invalid_argument` to
// the caller.
void Logger::info(std::string_view message, const std::vector<JsonBox>& args, const LogFields& fields) {
  level_line(Level::Info, message, args, &fields);
}
void Logger::success(std::string_view message, const std::vector<JsonBox>& args, const LogFields& fields) {
  level_line(Level::Success, message, args, &fields);
}
void Logger::warning(std::string_view message, const std::vector<JsonBox>& args, const LogFields& fields) {
  level_line(Level::Warning, message, args, &fields);
}
void Logger::error(std::string_view message, const std::vector<JsonBox>& args, const LogFields& fields) {
  level_line(Level::Error, message, args, &fields);
}
void Logger::debug(std::string_view message, const std::vector<JsonBox>& args, const LogFields& fields) {
  level_line(Level::Debug, message, args, &fields);
}

void Logger::header(std::string_view title) {
  if (!shows_banners()) return;
  std::string rule;
  rule.append(Colors::BOLD).append(Colors::HEADER).append(60, '=').append(Colors::RESET);
  std::string middle;
  middle.append(Colors::BOLD).append(Colors::HEADER).append("  ").append(title).append(Colors::RESET);
  print_line("");
  print_line(rule);
  print_line(middle);
  print_line(rule);
  print_line("");
}

void Logger::step(std::int64_t step_num, std::int64_t max_steps) {
  if (!shows_banners()) return;
  std::string rule;
  rule.append(Colors::BOLD).append(Colors::CYAN);
  // The line character takes three bytes in UTF-8, so it is appended as a string in a loop, not
  // with the repeat-a-char form used in `header`.
  for (int i = 0; i < 50; ++i) rule.append("\u2500");
  rule.append(Colors::RESET);
  std::string middle;
  middle.append(Colors::BOLD).append(Colors::CYAN).append("  Step ").append(std::to_string(step_num));
  middle.append("/").append(std::to_string(max_steps)).append(Colors::RESET);
  print_line("");
  print_line(rule);
  print_line(middle);
  print_line(rule);
}

void Logger::time(std::string_view message) {
  if (!shows_banners()) return;
  std::string line;
  line.append(Colors::DIM).append(message).append(Colors::RESET);
  print_line(line);
}

TimeLogger Logger::create_timer() {
  // The lambda holds a pointer to this logger. Its lines go through `time` and so vanish when
  // banners are off, while the durations are still recorded.
  return TimeLogger([this](std::string_view line) { time(line); });
}

// Acts only on a file opened by this object; a borrowed stream stays in use. A second call returns
// at once, because the first resets both members.
void Logger::close() {
  std::lock_guard lock(mutex_);
  if (!owns_file_ || !file_) return;
  // Errors on closing are swallowed, and the logger counts as closed either way.
  try {
    owned_file_->flush();
    owned_file_->close();
  } catch (...) {
  }
  owns_file_ = false;
  file_ = nullptr;
}

// ---- BufferLogger ----------------------------------------------------------

BufferLogger::BufferLogger(std::string name, bool debug) : Logger(std::move(name), true, debug, &buffer_) {
  // Set after the base constructor, which turns stripping off for a stream passed in. The base
  // receives the address of `buffer_` before that member is constructed and only stores it.
  strip_ansi_ = true;
}

std::string BufferLogger::contents() const {
  // The cast is needed because the method is const while locking changes the mutex. The caller
  // gets a copy, unaffected by later lines.
  std::lock_guard lock(const_cast<std::mutex&>(mutex_));
  return buffer_.str();
}

// Only the first call writes; lines logged after it stay in memory. The text is copied under the
// lock and written without it, so other threads can go on logging during the file access. A
// failure to open or write is not reported, and existing file content is kept.
void BufferLogger::flush_to(const std::string& path) {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    if (flushed_) return;
    flushed_ = true;  // never retried, even when the write fails
    text = buffer_.str();
  }
  try {
    std::ofstream out(std::filesystem::path(path), std::ios::out | std::ios::app | std::ios::binary);
    if (!out) return;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  } catch (...) {
  }
}

}  // namespace agent
