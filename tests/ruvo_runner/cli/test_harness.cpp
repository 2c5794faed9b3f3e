/*
 * Drives the runner's command-line harness through pipes and temporary files and checks what comes
 * out. In the dispatch tests the first input line is the configuration that selects a mode, and
 * later lines stay available to that mode through its context. Stub modes record which one ran, so
 * the output, error text and exit status can be checked without real work. The control-line tests
 * skip the dispatch and feed the reader directly, once on its own thread. Separate tests cover the
 * precedence of environment files and rounding that must agree with CPython.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "base/pytext.hpp"
#include "ruvo_runner/cli/control_input.hpp"
#include "ruvo_runner/cli/harness.hpp"

using Json = nlohmann::ordered_json;
using namespace ruvo_runner::cli;

namespace {

// A pipe holding `text`, closed for writing: the reader sees it, then the end.
int pipe_with(const std::string& text) {
  // The whole text is written before anyone reads, so it must fit the pipe's buffer or the write
  // would block for good. The caller owns the returned read end and closes it.
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  return fds[0];
}

// Reads the file from the start, whatever was written last. C requires a flush or a reposition
// between writing and reading on the same stream.
std::string slurp(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

struct ControlCase {
  const char* name;
  const char* input;
  // When false, the reader gets a null queue pointer.
  bool with_queue;
  bool cancelled;
  // The expected queue content, in order. A JSON null is also the marker that a cancel leaves
  // behind.
  std::vector<Json> queued;
  const char* left_unread;  // the next line after the reader stopped, or nullptr
};

class ControlInput : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlInput, RoutesEachControlLine) {
  const auto& c = GetParam();
  int fd = pipe_with(c.input);
  InputLines input(fd);
  base::CancelToken cancel;
  UserResponseQueue queue;
  // Runs on the test's own thread and returns at a cancel or at the end of input, so the token and
  // the queue can be checked without waiting.
  _run(input, cancel, c.with_queue ? &queue : nullptr);
  EXPECT_EQ(cancel.cancelled(), c.cancelled);
  // The size check ends the loop before get() is asked for an item that is not there, because an
  // empty result must not be dereferenced.
  std::vector<Json> got;
  while (queue.size()) got.push_back(*queue.get(base::CancelToken(), std::chrono::milliseconds(0)));
  EXPECT_EQ(got, c.queued);
  // The same InputLines is asked, not the descriptor, so a line already taken from the pipe but
  // not handed out still counts as unread.
  auto next = input.next_line();
  if (c.left_unread) {
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, c.left_unread);
  } else {
    EXPECT_FALSE(next.has_value());
  }
  ::close(fd);
}

// A null answer and a cancel both leave null in the queue; only the cancel sets the token. The
// last input has no newline, so an unfinished final line must still be delivered.
INSTANTIATE_TEST_SUITE_P(
    Lines, ControlInput,
    ::testing::Values(
        ControlCase{"CancelStopsReadingAndLeavesTheEmptyMarker",
                    "{\"type\":\"cancel\"}\n{\"type\":\"user_response\",\"answer\":\"late\"}\n", true, true,
                    {Json(nullptr)}, "{\"type\":\"user_response\",\"answer\":\"late\"}"},
        ControlCase{"AnswersAreQueuedInOrderAsParsed",
                    "{\"type\":\"user_response\",\"answer\":\"yes\"}\n{\"type\":\"user_response\",\"answer\":3}\n",
                    true, false, {Json("yes"), Json(3)}, nullptr},
        ControlCase{"NullAnswerIsQueuedWithoutCancelling", "{\"type\":\"user_response\",\"answer\":null}\n", true,
                    false, {Json(nullptr)}, nullptr},
        ControlCase{"MissingAnswerQueuesTheEmptyText", "{\"type\":\"user_response\"}\n", true, false, {Json("")},
                    nullptr},
        ControlCase{"BlankAndInvalidLinesAreSkipped",
                    "   \n{not json\n[1,2]\n\"text\"\n{\"type\":\"other\"}\n{\"type\":\"cancel\"}\n", true, true,
                    {Json(nullptr)}, nullptr},
        ControlCase{"WithoutAQueueAnswersAreDroppedAndCancelStillWorks",
                    "{\"type\":\"user_response\",\"answer\":\"x\"}\n{\"type\":\"cancel\"}\n", false, true, {},
                    nullptr},
        ControlCase{"EndOfInputLeavesTheEventCleared", "{\"type\":\"user_response\",\"answer\":\"a\"}", true,
                    false, {Json("a")}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControlInputThread, CancelWakesAWaitingQuestion) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The dispatcher reads on another thread, so the input and the queue are passed as shared
  // pointers.
  auto input = std::make_shared<InputLines>(fds[0]);
  base::CancelToken cancel;
  auto queue = std::make_shared<UserResponseQueue>();
  _start_cancel_dispatcher(input, cancel, queue);
  std::thread writer([&] {
    // The pause makes it likely that the main thread is already waiting in get() when the cancel
    // arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const char line[] = "{\"type\": \"cancel\"}\n";
    // sizeof counts the closing NUL of the literal, which must not be sent.
    EXPECT_EQ(::write(fds[1], line, sizeof line - 1), static_cast<ssize_t>(sizeof line - 1));
  });
  // The wait uses a fresh token, not `cancel`, so only an item in the queue can end it early. A
  // timeout would give an empty optional, unlike the null marker.
  auto answer = queue->get(base::CancelToken(), std::chrono::milliseconds(5000));
  // Joined before the first ASSERT: an early return with a joinable thread would terminate the
  // program.
  writer.join();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->is_null());
  // The null may arrive before the token is set, so the token gets up to a second instead of being
  // read once.
  EXPECT_TRUE(cancel.wait_for(std::chrono::seconds(1)));
  ::close(fds[1]);
}

struct DispatchCase {
  const char* name;
  const char* input;
  int status;
  // Compared with the recorded name, which stays empty when no mode was called.
  const char* mode_run;        // which mode ran, "" for none
  const char* out_prefix;      // expected start of standard output
  const char* err_has = "";    // a text standard error holds; "": standard error stays empty
};

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, PicksOneModeAndTheExitStatus) {
  const auto& c = GetParam();
  std::string ran;
  // The inner lambda outlives this call, so it copies `name` but keeps a reference to `ran`, which
  // lives as long as the test.
  auto recorder = [&](const char* name) {
    return [&ran, name](const Json&, const ModeContext&) {
      ran = name;
      Json r = Json::object();
      r["mode"] = name;
      return r;
    };
  };
  // Starts from the defaults and puts a recorder in place of the four modes, so nothing real is
  // run.
  HarnessModes modes = default_modes();
  modes.replay = recorder("replay");
  modes.bifurcate = recorder("bifurcate");
  modes.stream = recorder("stream");
  modes.legacy = recorder("legacy");
  HarnessIo io;
  io.in_fd = pipe_with(c.input);
  io.out = std::tmpfile();
  io.err = std::tmpfile();
  // The terminal check is replaced, so the result does not depend on how the tests are started.
  io.is_terminal = [](int) { return false; };
  int status = run_harness(modes, io);
  std::string out = slurp(io.out);
  std::string err = slurp(io.err);
  if (*c.err_has == '\0') {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_NE(err.find(c.err_has), std::string::npos) << err;
  }
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(ran, c.mode_run);
  // A prefix test. An empty prefix matches any output, so those rows leave the text itself
  // unchecked.
  EXPECT_EQ(out.rfind(c.out_prefix, 0), 0u) << out;
  if (!out.empty()) {
    EXPECT_EQ(out.back(), '\n');
    // The first newline must also be the last character, which rules out a second line.
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "exactly one line";
  }
  ::close(io.in_fd);
  std::fclose(io.out);
  std::fclose(io.err);
}

// `stream` follows Python's truth rules: the text "false" is true because it is not empty, and 0
// is false. Broken JSON is reported on standard output alone, while an array or a number parses
// but is no object, so it counts as a crash and also leaves text on standard error.
INSTANTIATE_TEST_SUITE_P(
    Configs, Dispatch,
    ::testing::Values(
        DispatchCase{"ReplayWinsOverStream", "{\"mode\": \"replay\", \"stream\": true}\n", 0, "replay", ""},
        DispatchCase{"ReplayWithoutStreamIsStillReplay", "{\"mode\": \"replay\", \"stream\": false}\n", 0, "replay", ""},
        DispatchCase{"ModeIsCaseSensitive", "{\"mode\": \"Replay\"}\n", 0, "legacy", "{\"mode\": \"legacy\"}"},
        DispatchCase{"Bifurcate", "{\"mode\": \"bifurcate\", \"stream\": true}\n", 0, "bifurcate", ""},
        DispatchCase{"TheTextFalseIsTrue", "{\"stream\": \"false\"}\n", 0, "stream", ""},
        DispatchCase{"ZeroIsFalse", "{\"stream\": 0}\n", 0, "legacy", "{\"mode\": \"legacy\"}"},
        DispatchCase{"EmptyObjectRunsLegacy", "{}", 0, "legacy", "{\"mode\": \"legacy\"}"},
        DispatchCase{"BlankLineIsSilent", "\n", 0, "", ""},
        DispatchCase{"NoInputIsSilent", "", 0, "", ""},
        DispatchCase{"BrokenObjectIsInvalidJson", "{\"stream\": tr\n", 1, "",
                     "{\"type\": \"error\", \"message\": \"Invalid JSON: "},
        DispatchCase{"ArrayIsACrash", "[1, 2]\n", 1, "", "{\"type\": \"error\", \"message\": \"",
                     "ruvo-runner harness crashed"},
        DispatchCase{"NumberIsACrash", "7\n", 1, "", "{\"type\": \"error\", \"message\": \"",
                     "ruvo-runner harness crashed"},
        DispatchCase{"TrailingTextIsInvalidJson", "{} {}\n", 1, "", "{\"type\": \"error\", \"message\": \"Invalid JSON: "},
        DispatchCase{"SurroundingBlanksAreStripped", " \t{\"stream\": 1} \r\n", 0, "stream", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Dispatch, ATerminalIsRefused) {
  HarnessIo io;
  // The configuration is valid, so the terminal is the only reason to refuse.
  io.in_fd = pipe_with("{}\n");
  io.out = std::tmpfile();
  io.err = std::tmpfile();
  io.is_terminal = [](int) { return true; };
  // The default modes can stay in place because the refusal comes before any mode is chosen.
  // Standard output stays empty, and the message goes to standard error.
  EXPECT_EQ(run_harness(default_modes(), io), 1);
  EXPECT_EQ(slurp(io.out), "");
  EXPECT_EQ(slurp(io.err), "ruvo-runner is a pure execution backend. Use pellan-cli for interactive mode.\n");
  ::close(io.in_fd);
  std::fclose(io.out);
  std::fclose(io.err);
}

TEST(Dispatch, LinesAfterTheConfigurationStayForTheReader) {
  HarnessModes modes = default_modes();
  // Stays empty both when the mode does not run and when it finds no line.
  std::optional<std::string> seen;
  modes.stream = [&](const Json&, const ModeContext& ctx) {
    // The mode reads through the harness's own input object. If the harness had consumed more than
    // the configuration line, the cancel would be missing here.
    seen = ctx.input->next_line();
    return Json::object();
  };
  HarnessIo io;
  io.in_fd = pipe_with("{\"stream\": true}\n{\"type\":\"cancel\"}\n");
  io.out = std::tmpfile();
  io.err = std::tmpfile();
  io.is_terminal = [](int) { return false; };
  EXPECT_EQ(run_harness(modes, io), 0);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, "{\"type\":\"cancel\"}");
  ::close(io.in_fd);
  std::fclose(io.out);
  std::fclose(io.err);
}

TEST(Dispatch, FailuresInsideAModeBecomeOneErrorLine) {
  struct Case {
    std::function<Json(const Json&, const ModeContext&)> mode;
    std::string expected;
  };
  // The explicit return type is needed because a body that only throws would be deduced as void,
  // which does not fit the function type. The second case shows that a JsonParseError from within
  // a mode gets the same prefix as a broken configuration.
  std::vector<Case> cases = {
      {[](const Json&, const ModeContext&) -> Json { throw std::runtime_error("browser went away"); },
       "{\"type\": \"error\", \"message\": \"browser went away\"}\n"},
      {[](const Json&, const ModeContext&) -> Json { throw JsonParseError("Expecting value"); },
       "{\"type\": \"error\", \"message\": \"Invalid JSON: Expecting value\"}\n"},
  };
  for (const auto& c : cases) {
    HarnessModes modes = default_modes();
    // The empty object selects the legacy mode, so replacing that one is enough.
    modes.legacy = c.mode;
    HarnessIo io;
    io.in_fd = pipe_with("{}\n");
    io.out = std::tmpfile();
    io.err = std::tmpfile();
    io.is_terminal = [](int) { return false; };
    EXPECT_EQ(run_harness(modes, io), 1);
    EXPECT_EQ(slurp(io.out), c.expected);
    ::close(io.in_fd);
    std::fclose(io.out);
    std::fclose(io.err);
  }
}

}  // namespace

namespace {

TEST(EnvFiles, ProcessWinsThenTheFirstFileThenTheSecond) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's folders.
  fs::path root = fs::temp_directory_path() / ("harness-env-" + std::to_string(::getpid()));
  fs::create_directories(root / "prog");
  fs::create_directories(root / "quarrin");
  {
    std::FILE* f = std::fopen((root / ".env").c_str(), "w");
    std::fputs("HX_A=file1\nHX_B=file1\n", f);
    std::fclose(f);
    f = std::fopen((root / "quarrin" / ".env").c_str(), "w");
    std::fputs("HX_B=file2\nHX_C=file2\n", f);
    std::fclose(f);
  }
  ::setenv("HX_A", "process", 1);
  ::unsetenv("HX_B");
  ::unsetenv("HX_C");
  // The argument is the `prog` folder, yet both files lie outside it: .env in its parent and
  // quarrin/.env beside it. HX_A tests process against file, HX_B the first file against the
  // second, and HX_C a name that only the second file has.
  load_env_files(root / "prog");
  EXPECT_STREQ(std::getenv("HX_A"), "process");
  EXPECT_STREQ(std::getenv("HX_B"), "file1");
  EXPECT_STREQ(std::getenv("HX_C"), "file2");
  // The variables belong to the whole test process, so they are removed before other tests run.
  for (const char* n : {"HX_A", "HX_B", "HX_C"}) ::unsetenv(n);
  fs::remove_all(root);
}

}  // namespace

namespace {

// Durations are reported as Python's round() writes them. Measured durations
// sit on every half-tenth (and half-hundredth) boundary, where multiplying,
// rounding half away from zero and dividing back goes wrong.
TEST(PyRound, AgreesWithCPythonOnDurationsAtTheRoundingBoundaries) {
  // 0.125 is exact in binary, so it is a true tie and goes to the even digit, 0.12. 2.675 is
  // stored slightly below its decimal value, so it gives 2.67.
  std::vector<double> values = {0.0, 0.05, 0.15, 0.25, 0.35, 0.45, 1.45, 2.675, 0.125, 1e-7, 123.456, 9.95, 1e16, -0.35};
  for (long long j = 0; j < 400; ++j) {
    long long ns = 5'000'000LL * (2 * j + 1);  // 5 ms, 15 ms, ...: half-hundredths, and every other one a half-tenth
    // One nanosecond to either side of each boundary must round down or up accordingly, so a
    // tolerance that is too generous would be noticed.
    for (long long d : {-1LL, 0LL, 1LL}) {
      values.push_back(std::chrono::duration<double>(std::chrono::nanoseconds(ns + d)).count());
    }
  }
  // The script must not contain a single quote, because the shell command below wraps it in them.
  std::string script = "import sys\nfor line in sys.stdin:\n    v = float(line)\n    print(repr(round(v, 1)), repr(round(v, 2)))\n";
  std::string in_path = std::filesystem::temp_directory_path() / ("py_round_in_" + std::to_string(::getpid()));
  {
    std::FILE* f = std::fopen(in_path.c_str(), "w");
    // The text must read back as exactly the same double, or the two sides would round different
    // numbers.
    for (double v : values) std::fprintf(f, "%s\n", base::pytext::float_repr(v).c_str());
    std::fclose(f);
  }
  std::string cmd = std::string(RUVO_TEST_PYTHON) + " -c '" + script + "' < " + in_path;
  // popen opens the pipe in one direction only, so the values come from a file and the pipe
  // carries the results.
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // The output has been read to its end by now, so Python cannot be stuck on a full pipe. A
  // nonzero status means that the script failed.
  ASSERT_EQ(::pclose(p), 0);
  std::filesystem::remove(in_path);
  std::istringstream lines(out);
  int mismatches = 0;
  for (double v : values) {
    std::string one, two;
    // Python prints two words per input line, so reading by words keeps step with `values`.
    ASSERT_TRUE(lines >> one >> two);
    std::string got = base::pytext::float_repr(py_round(v, 1)) + " " + base::pytext::float_repr(py_round(v, 2));
    // The counter goes up only on a mismatch, and only the first five are printed in full. The
    // check after the loop reports the total.
    if (got != one + " " + two && ++mismatches <= 5) {
      ADD_FAILURE() << base::pytext::float_repr(v) << ": " << got << ", CPython " << one << " " << two;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
