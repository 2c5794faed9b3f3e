/*
 * Checks the exact bytes the loggers write and when they write them. Most tests point a Logger at
 * a string stream, a temporary file or a redirected standard error, make a few calls and compare
 * the text that arrives. BufferLogger is held to a different life cycle: it collects plain lines
 * in memory and appends them to a file once. The formatting tests send the same formats and values
 * to a Python interpreter and to the C++ code, so Python's own answers serve as the expected
 * results.
 */
#include "agent/logging_utils.hpp"

#include "python_oracle.hpp"

#include "base/files.hpp"
#include "base/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace agent {
namespace {

namespace fs = std::filesystem;
using base::pytext::dumps;
using base::pytext::loads;

// A std::string rather than a character literal, so that ESC + "[0m" joins text. It also has a
// size, which the slicing of a log line further down uses.
const std::string ESC = "\x1b";

std::string read_all(const fs::path& p) { return base::files::read_file(p); }

// ---- gating ---------------------------------------------------------------

struct GateCase {
  // Doubles as the suffix of the generated test name, so it must be unique in the table and hold
  // just letters, digits and underscores.
  const char* op;
  std::function<void(Logger&)> call;
  // Written for (verbose, debug) = (F,F), (F,T), (T,F), (T,T).
  bool shown[4];
};

class LoggerGate : public ::testing::TestWithParam<GateCase> {};

// Runs one log call under the four combinations of the two switches and looks only at whether
// anything was written. The exact text is left to the line tests.
TEST_P(LoggerGate, WritesOnlyWhenItsLevelIsOn) {
  const GateCase& c = GetParam();
  for (int i = 0; i < 4; ++i) {
    // The loop index encodes the switches in the order of the shown array: bit 1 is verbose and
    // bit 0 is debug. For example, i = 2 means verbose on and debug off, the third entry.
    const bool verbose = i & 2, debug = i & 1;
    // A fresh stream and logger for each combination, so output from one cannot make the next look
    // as if it wrote.
    std::ostringstream out;
    Logger log("R", verbose, debug, &out);
    c.call(log);
    EXPECT_EQ(!out.str().empty(), c.shown[i]) << c.op << " verbose=" << verbose << " debug=" << debug;
  }
}

// Three patterns appear: error ignores both switches, debug lines follow the debug switch alone,
// and the remaining calls are shown when either switch is on. Turning debug on therefore also
// brings out info lines while verbose is off.
INSTANTIATE_TEST_SUITE_P(
    Levels, LoggerGate,
    ::testing::Values(GateCase{"error", [](Logger& l) { l.error("boom"); }, {true, true, true, true}},
                      GateCase{"info", [](Logger& l) { l.info("hi"); }, {false, true, true, true}},
                      GateCase{"success", [](Logger& l) { l.success("ok"); }, {false, true, true, true}},
                      GateCase{"warning", [](Logger& l) { l.warning("hm"); }, {false, true, true, true}},
                      GateCase{"debug", [](Logger& l) { l.debug("dbg"); }, {false, true, false, true}},
                      GateCase{"debug_formatted", [](Logger& l) { l.debug("n=%d", 1); }, {false, true, false, true}},
                      GateCase{"header", [](Logger& l) { l.header("T"); }, {false, true, true, true}},
                      GateCase{"step", [](Logger& l) { l.step(1, 2); }, {false, true, true, true}},
                      GateCase{"time", [](Logger& l) { l.time("t"); }, {false, true, true, true}}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.op); });

// ---- line bytes -----------------------------------------------------------

struct LineCase {
  const char* what;
  std::function<void(Logger&)> call;
  std::string expected;
};

class LoggerLine : public ::testing::TestWithParam<LineCase> {};

// Both switches are on, so gating cannot hide a line and a mismatch can only come from the text
// itself. The comparison covers the whole output, including the newline.
TEST_P(LoggerLine, StreamModeKeepsColourCodes) {
  std::ostringstream out;
  Logger log("R", true, true, &out);
  GetParam().call(log);
  EXPECT_EQ(out.str(), GetParam().expected);
}

// The percent cases fix when formatting happens. With no values the message is copied as it
// stands, so "100% sure %d" survives. With values it is formatted exactly once, so a "%d" that
// arrives as a value stays literal. Keyword fields follow the message in faint text.
INSTANTIATE_TEST_SUITE_P(
    Levels, LoggerLine,
    ::testing::Values(
        LineCase{"info", [](Logger& l) { l.info("hello"); }, ESC + "[94m[R]" + ESC + "[0m hello\n"},
        LineCase{"success", [](Logger& l) { l.success("done"); }, ESC + "[92m[R]" + ESC + "[0m \u2713 done\n"},
        LineCase{"warning", [](Logger& l) { l.warning("careful"); },
                 ESC + "[93m[R]" + ESC + "[0m \u26A0 careful\n"},
        LineCase{"error", [](Logger& l) { l.error("bad"); }, ESC + "[91m[R]" + ESC + "[0m \u2717 bad\n"},
        LineCase{"debug", [](Logger& l) { l.debug("d"); }, ESC + "[2m[R]" + ESC + "[0m d\n"},
        LineCase{"positional_values", [](Logger& l) { l.info("Step %d done", 3); },
                 ESC + "[94m[R]" + ESC + "[0m Step 3 done\n"},
        LineCase{"lone_percent_without_values", [](Logger& l) { l.info("100% sure %d"); },
                 ESC + "[94m[R]" + ESC + "[0m 100% sure %d\n"},
        LineCase{"formatted_once", [](Logger& l) { l.success("got %s", "%d"); },
                 ESC + "[92m[R]" + ESC + "[0m \u2713 got %d\n"},
        LineCase{"keyword_fields",
                 [](Logger& l) { l.info("go", LogFields{{"url", Json("x")}, {"n", Json(3)}}); },
                 ESC + "[94m[R]" + ESC + "[0m go " + ESC + "[2m{'url': 'x', 'n': 3}" + ESC + "[0m\n"},
        LineCase{"values_and_fields",
                 [](Logger& l) { l.warning("%s!", {JsonBox(Json("a"))}, LogFields{{"k", Json(nullptr)}}); },
                 ESC + "[93m[R]" + ESC + "[0m \u26A0 a! " + ESC + "[2m{'k': None}" + ESC + "[0m\n"},
        LineCase{"time", [](Logger& l) { l.time("took 2s"); }, ESC + "[2mtook 2s" + ESC + "[0m\n"},
        LineCase{"step_banner", [](Logger& l) { l.step(3, 20); },
                 [] {
                   // The lambda is called on the spot to build the expected text. The rule
                   // character takes several bytes in UTF-8, so it is appended 50 times as a
                   // string, where the count-and-char constructor used for the header would not
                   // work.
                   std::string rule = ESC + "[1m" + ESC + "[96m";
                   for (int i = 0; i < 50; ++i) rule += "\u2500";
                   rule += ESC + "[0m\n";
                   return "\n" + rule + ESC + "[1m" + ESC + "[96m  Step 3/20" + ESC + "[0m\n" + rule;
                 }()},
        LineCase{"header", [](Logger& l) { l.header("Run"); },
                 [] {
                   // The header differs from the step banner in its rule, 60 equals signs, and in
                   // the blank line that follows the closing rule.
                   const std::string rule = ESC + "[1m" + ESC + "[95m" + std::string(60, '=') + ESC + "[0m\n";
                   return "\n" + rule + ESC + "[1m" + ESC + "[95m  Run" + ESC + "[0m\n" + rule + "\n";
                 }()}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.what); });

// Cuts the mapping out of a real log line and compares it with the repr Python prints for the same
// dictionary. The values cover what differs from JSON text: quote choice, a float in exponent
// form, True, None and a non-ASCII letter.
TEST(Logger, KeywordFieldsReadAsPythonsMappingText) {
  const LogFields fields = {{"url", Json("it's")}, {"n", Json(3)}, {"f", Json(1e16)}, {"b", Json(true)},
                            {"l", loads(R"([1, "\u00e9", null])")}};
  std::ostringstream out;
  Logger log("R", true, false, &out);
  log.info("m", fields);
  const std::string line = out.str();
  const std::string prefix = ESC + "[94m[R]" + ESC + "[0m m " + ESC + "[2m";
  ASSERT_EQ(line.rfind(prefix, 0), 0u);
  // The tail removed is the reset code and the newline: the escape character, counted by
  // ESC.size(), plus the four characters "[0m" and "\n".
  const std::string mapping = line.substr(prefix.size(), line.size() - prefix.size() - ESC.size() - 4);
  // Printing with an empty end keeps Python from adding a newline that the sliced mapping lacks.
  const std::string python = contracts_test::run_python(
      "import sys\nprint(repr({'url': \"it's\", 'n': 3, 'f': 1e16, 'b': True, 'l': [1, '\\u00e9', None]}), end='')",
      "");
  EXPECT_EQ(mapping, python);
}

TEST(Logger, FormattingErrorsReachTheCaller) {
  std::ostringstream out;
  Logger quiet("R", false, false, &out);
  EXPECT_THROW(quiet.info("%d and %d", 1), std::invalid_argument);  // formatted before the gate
  EXPECT_NO_THROW(quiet.debug("%d and %d", 1));                    // debug off formats nothing
  // An error line is never gated, so the empty stream below shows that the surplus value is
  // detected before any part of the line is written.
  EXPECT_THROW(quiet.error("%s", 1, 2), std::invalid_argument);
  EXPECT_EQ(out.str(), "");
}

// In a file, colour sequences, which end in "m", are dropped, including those with several
// parameters such as "[1;32m". The clear-screen sequence "[2J" is not a colour code and stays in
// the text.
TEST(Logger, FileModeWritesPlainLinesAndKeepsOtherEscapes) {
  base::files::TempDir dir;
  const fs::path path = dir.path() / "run.log";
  {
    Logger log("R", true, false, nullptr, path.string());
    log.info("a " + ESC + "[31mred" + ESC + "[0m word " + ESC + "[2J clear " + ESC + "[1;32m");
    log.error("x", LogFields{{"k", Json("v")}});
    log.step(1, 5);
    log.close();
    log.close();  // a second close does nothing
    log.info("after close");
  }
  std::string rule;
  for (int i = 0; i < 50; ++i) rule += "\u2500";
  // The space before the first newline is left over from the message, whose final colour code was
  // removed. The text logged after close is missing, so a closed file logger discards what it is
  // given.
  EXPECT_EQ(read_all(path), "[R] a red word " + ESC + "[2J clear \n[R] \u2717 x {'k': 'v'}\n\n" + rule +
                                "\n  Step 1/5\n" + rule + "\n");
  // The file is appended to, not replaced.
  {
    Logger again("R", true, false, nullptr, path.string());
    again.info("more");
  }
  // The read comes after the logger's scope has ended, so the check does not depend on when the
  // logger hands its text to the file.
  EXPECT_TRUE(read_all(path).ends_with("\n[R] more\n"));
}

TEST(Logger, UnopenableLogFileFailsConstruction) {
  base::files::TempDir dir;
  // The parent directory does not exist and the logger does not create it, so opening fails. The
  // error comes from the constructor, before a caller could lose any lines.
  EXPECT_THROW(Logger("R", true, false, nullptr, (dir.path() / "missing" / "run.log").string()),
               std::system_error);
}

TEST(Logger, EmptyLogFilePathMeansColouredStandardError) {
  std::ostringstream captured;
  // Swapping the buffer lets the test see what goes to std::cerr. The old buffer must be put back
  // before captured is destroyed, or std::cerr would be left writing to a dead object.
  std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
  {
    Logger log("R", true, false, nullptr, std::string());
    log.info("hi");
    log.close();  // never closes standard error
    log.info("still");
  }
  std::cerr.rdbuf(old);
  EXPECT_EQ(captured.str(), ESC + "[94m[R]" + ESC + "[0m hi\n" + ESC + "[94m[R]" + ESC + "[0m still\n");
}

TEST(Logger, TimerLinesGoThroughTheFaintTimingLine) {
  std::ostringstream out;
  Logger log("R", true, false, &out);
  TimeLogger timer = log.create_timer();
  timer.start("x");
  timer.stop("x");
  const std::string line = out.str();
  // With a start position of 0, rfind can only match at the beginning, so this is a prefix test.
  // The duration varies from run to run, hence only the text around it is compared.
  EXPECT_EQ(line.rfind(ESC + "[2m\u23F1\uFE0F  [x] completed in ", 0), 0u) << line;
  EXPECT_TRUE(line.ends_with("s" + ESC + "[0m\n")) << line;

  std::ostringstream silent_out;
  Logger silent("R", false, false, &silent_out);
  TimeLogger quiet = silent.create_timer();
  quiet.start("y");
  EXPECT_GE(quiet.stop("y"), 0.0);
  EXPECT_EQ(silent_out.str(), "");
  // The silent logger suppresses the line but not the measurement, so the recorded time can still
  // be read afterwards.
  EXPECT_TRUE(quiet.get_time("y").has_value());
}

TEST(BufferLogger, KeepsPlainLinesAndFlushesThemOnce) {
  base::files::TempDir dir;
  const fs::path path = dir.path() / "bifurcation.log";
  BufferLogger log("Bifurcation");
  log.debug("d %d", 1);  // debug is on by default
  log.success("split");
  EXPECT_EQ(log.contents(), "[Bifurcation] d 1\n[Bifurcation] \u2713 split\n");
  // Existing content is put in the file first, so the comparison below can tell appending from
  // overwriting.
  base::files::write_file_atomic(path, "before\n");
  log.flush_to(path.string());
  log.info("late");
  // The second flush writes nothing, although "late" was added since the first. Lines logged after
  // a flush stay in memory and do not reach the file by this route.
  log.flush_to(path.string());
  EXPECT_TRUE(log.flushed());
  EXPECT_EQ(read_all(path), "before\n[Bifurcation] d 1\n[Bifurcation] \u2713 split\n");
  log.close();  // owns no file: nothing happens
  log.info("after close");
  EXPECT_TRUE(log.contents().ends_with("[Bifurcation] after close\n"));
}

// A flush into a missing directory neither throws nor counts as still pending: flushed() turns
// true. The second call, with a usable path, therefore does nothing, and the absence of the file
// proves it.
TEST(BufferLogger, AFailedFlushIsNeverRetried) {
  base::files::TempDir dir;
  BufferLogger log("B", false);
  log.debug("hidden");
  log.info("kept");
  EXPECT_EQ(log.contents(), "[B] kept\n");
  EXPECT_NO_THROW(log.flush_to((dir.path() / "missing" / "x.log").string()));
  EXPECT_TRUE(log.flushed());
  const fs::path good = dir.path() / "x.log";
  log.flush_to(good.string());
  EXPECT_FALSE(fs::exists(good));
}

// Four threads write 500 lines each to one logger. If two writes could mix, some line would begin
// without the prefix or the number of lines would not come to 2000.
TEST(Logger, LinesFromSeveralThreadsStayWhole) {
  std::ostringstream out;
  Logger log("R", true, false, &out);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 500; ++i) log.info("thread %d line %d", t, i);
    });
  // The stream is read only after the joins, since std::ostringstream has no locking of its own.
  for (std::thread& th : threads) th.join();
  std::istringstream lines(out.str());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_EQ(line.rfind(ESC + "[94m[R]" + ESC + "[0m thread ", 0), 0u) << line;
  }
  EXPECT_EQ(count, 2000);
}

// When both a stream and a path are given, the file receives the line and the stream stays empty.
// The text is plain, so colour follows the destination in use.
TEST(Logger, ALogFileWinsOverAGivenStream) {
  base::files::TempDir dir;
  std::ostringstream stream;
  Logger log("R", true, false, &stream, (dir.path() / "a.log").string());
  log.info("x");
  log.close();
  EXPECT_EQ(stream.str(), "");
  EXPECT_EQ(read_all(dir.path() / "a.log"), "[R] x\n");
}

// A TimeLogger built without a writer reports to standard error. Both streams are captured, so a
// stray line on standard output would be seen too.
TEST(TimeLoggerDefault, StopwatchLinesStayOffStandardOutput) {
  std::ostringstream err, out;
  std::streambuf* old_err = std::cerr.rdbuf(err.rdbuf());
  std::streambuf* old_out = std::cout.rdbuf(out.rdbuf());
  {
    TimeLogger timer;
    timer.start("x");
    timer.stop("x");
  }
  // Both buffers go back before the assertions, so that a failure report printed to the console is
  // not swallowed by the captured streams.
  std::cerr.rdbuf(old_err);
  std::cout.rdbuf(old_out);
  EXPECT_EQ(out.str(), "");
  // The prefix stops after "0.0", leaving the last two decimals open. The test thus expects the
  // start and stop pair to take less than about a tenth of a second.
  EXPECT_EQ(err.str().rfind("\u23F1\uFE0F  [x] completed in 0.0", 0), 0u) << err.str();
}

// ---- printf-style formatting against CPython -----------------------------

TEST(PercentFormat, MatchesPython) {
  // Each entry pairs a format with a JSON array of its values. Some are meant to fail, such as too
  // few values, too many, or a text given to %d. No expected result is written down, because
  // Python supplies it. For example, "%d" with 3.99 gives 3, and "%*d" with a width of -4 pads on
  // the right.
  const char* cases[][2] = {
      {"%d", "[3]"},          {"%i|%u", "[-7, 8]"},     {"%5d|%-5d|%05d", "[42, 42, -42]"},
      {"%+d % d", "[5, 5]"},  {"%.3d", "[7]"},          {"%d", "[3.99]"},
      {"%d", "[-3.99]"},      {"%d", "[true]"},         {"%x %X %o", "[255, 255, 8]"},
      {"%#x %#X %#o", "[255, -255, 8]"}, {"%08.3f", "[-3.14159]"}, {"%.2f", "[2.675]"},
      {"%f", "[1e20]"},       {"%e|%E", "[12345.678, 0.000123]"}, {"%g|%G", "[1e-05, 1e16]"},
      {"%g", "[100000.0]"},   {"%g", "[1000000.0]"}, {"%#g", "[1.0]"}, {"%.0f|%.0e", "[2.5, 2.5]"},
      {"%f|%F|%e", "[\"inf\", \"-inf\", \"nan\"]"}, {"%s", "[1.0]"}, {"%s", "[null]"},
      {"%s|%r", "[\"it's\", \"it's\"]"}, {"%r", "[[1, \"a\", {\"k\": null}]]"}, {"%a", "[\"\u00e9\"]"},
      {"%10s|%-10s|", "[\"ab\", \"\u00e9\u00e9\"]"}, {"%.2s", "[\"\u00e9\u00e9\u00e9\"]"},
      {"%*d|%-*d|%.*f", "[4, 1, 4, 2, 2, 3.14159]"}, {"%*d", "[-4, 1]"}, {"%c%c", "[65, \"\u00e9\"]"},
      {"100%%", "[]"},        {"%ld %hd", "[1, 2]"},    {"%s", "[true]"},
      {"%d %d", "[1]"},       {"%d", "[1, 2]"},        {"%d", "[\"x\"]"},
      {"%x", "[1.5]"},        {"%f", "[\"x\"]"},       {"%q", "[1]"},
      {"abc %", "[1]"},       {"%c", "[\"ab\"]"},      {"%d", "[\"nan\"]"},
      // Beyond 64 bits: unsigned values and huge floats keep their whole digits.
      {"%d|%u", "[18446744073709551615, 9223372036854775808]"}, {"%d|%i|%d", "[1e300, -1e20, 9.3e18]"},
      {"%f|%x|%o", "[18446744073709551615, 18446744073709551615, 9223372036854775808]"},
      {"%+025d", "[-1e20]"},
      {"%-05d|%#.0f|%#o|%#x", "[3, 2.0, 0, 0]"}, {"%x|%.0d|%.3d|%#5x", "[-255, 0, -5, 255]"},
      {"%s|%r|%r", "[{\"k\": [1.5, null]}, 1e16, \"\u00e9\"]"}, {"%.*s|%.*f", "[-1, \"abc\", -2, 1.5]"},
      {"%e|%g|%.3g|%G|%F", "[12345, 0.0001, 1234567, 1e-10, \"inf\"]"}, {"% 05d|%-+8.3f|%+.0f", "[-3, 2.5, 0.5]"},
      {"%a|%a", "[[\"\u00e9\"], {\"\u00e9\": \"x\"}]"}, {"%-5c|%x|%#.3g", "[66, true, 1]"},
      {"%s|%d", "[18446744073709551615, -0.5]"}, {"%.2e|%f", "[9.999, -0.0]"},
      {"%5%", "[3]"}, {"%-%", "[]"}, {"%*%", "[1, 2]"}, {"%a", "[[\"\\ud83d\\ude00\", \"\\u0101\"]]"},
  };
  // Non-finite numbers travel as the texts "inf", "-inf" and "nan" and are read back as floats.
  std::string input;
  // Kept in the order of the cases, since answers are matched to formats by index alone.
  std::vector<std::vector<JsonBox>> all_args;
  for (const auto& [fmt, args_json] : cases) {
    Json args = loads(args_json);
    std::vector<JsonBox> boxed;
    // The loop variable refers into args, so replacing a text by a float changes both the boxed
    // value and the array sent to Python. Only top-level values are replaced, not those nested in
    // lists or objects.
    for (Json& a : args) {
      if (a.is_string() && (a == "inf" || a == "-inf" || a == "nan"))
        a = a == "inf" ? Json(HUGE_VAL) : a == "-inf" ? Json(-HUGE_VAL) : Json(NAN);
      boxed.emplace_back(a);
    }
    all_args.push_back(std::move(boxed));
    Json line = Json::object();
    line["f"] = fmt;
    line["a"] = args;
    // One JSON object per line matches the script, which reads its input line by line. Newlines
    // inside texts are escaped by JSON and cannot split a case.
    input += dumps(line) + "\n";
  }
  // The tuple call spreads the array over the conversions the way a Python caller would pass them.
  // A failing case is answered with an err object instead of ending the script, so there is one
  // output line for each input line.
  const std::string script = R"(import json, sys
for line in sys.stdin:
    case = json.loads(line)
    try:
        print(json.dumps({"ok": case["f"] % tuple(case["a"])}))
    except Exception as e:
        print(json.dumps({"err": True}))
)";
  std::istringstream answers(contracts_test::run_python(script, input));
  std::string answer;
  for (std::size_t i = 0; i < all_args.size(); ++i) {
    // A fatal assertion, because a missing answer would leave nothing to compare the remaining
    // cases with.
    ASSERT_TRUE(std::getline(answers, answer));
    const Json expected = loads(answer);
    const char* fmt = cases[i][0];
    if (expected.contains("ok")) {
      EXPECT_EQ(percent_format(fmt, all_args[i]), expected["ok"].get<std::string>()) << fmt << " " << cases[i][1];
    } else {
      // The kinds of Python exception are not told apart: whatever Python refuses must surface
      // here as std::invalid_argument.
      EXPECT_THROW(percent_format(fmt, all_args[i]), std::invalid_argument) << fmt << " " << cases[i][1];
    }
  }
}

}  // namespace
}  // namespace agent
