/*
 * Checks that StreamEmitter writes each event as one line of ASCII JSON, type first, to a file
 * descriptor or a stdio stream, and that failures reach the caller. The usual test gives it the
 * write end of a Pipe, emits, then drains the read end and compares exact bytes. This needs no
 * waiting, because a line has to be in the pipe by the time emit returns. A line longer than the
 * pipe can hold needs a reader thread instead.
 */
#include "ruvo_runner/cli/stream_emitter.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <cctype>
#include <unistd.h>

namespace {

using ruvo_runner::cli::StreamEmitter;
using Json = StreamEmitter::Json;

constexpr double kInf = std::numeric_limits<double>::infinity();

// A pipe whose read end the test drains after each event.
struct Pipe {
  // The value -1 marks an end that is not open. A test that closes an end early must store -1, or
  // the destructor closes that number again, which may by then belong to another file.
  int fds[2] = {-1, -1};
  Pipe() {
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // Without this, drain would hang on an empty pipe whose write end is still open.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
  }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  // Stops when read gives 0, with the writers gone, or -1, with the pipe empty for now. Nothing
  // written thus gives an empty string.
  std::string drain() const {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
    return out;
  }
};

struct LineCase {
  const char* what;
  std::string event_type;
  Json fields;
  // The expected text without its final newline, which the test adds.
  std::string line;
};

class StreamEmitterLines : public testing::TestWithParam<LineCase> {};

TEST_P(StreamEmitterLines, WritesExactlyOneLine) {
  const LineCase& c = GetParam();
  Pipe p;
  StreamEmitter(p.fds[1]).emit(c.event_type, c.fields);
  EXPECT_EQ(p.drain(), c.line + "\n");
}

// Starts from an explicit object, so the result is an object even with no members; a name given
// twice keeps its last value.
Json object(std::initializer_list<std::pair<std::string, Json>> members) {
  Json o = Json::object();
  for (const auto& [k, v] : members) o[k] = v;
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Events, StreamEmitterLines,
    testing::Values(
        LineCase{"run end", "run_end", object({{"status", "passed"}, {"duration", 1.5}}),
                 R"({"type": "run_end", "status": "passed", "duration": 1.5})"},
        LineCase{"accent and newline stay one ASCII line", "step_event", object({{"text", "caf\xc3\xa9\nnext"}}),
                 R"({"type": "step_event", "text": "caf\u00e9\nnext"})"},
        LineCase{"DEL and astral characters escaped", "step_event",
                 object({{"text", "\x7f\xf0\x9f\x98\x80/"}}),
                 R"({"type": "step_event", "text": "\u007f\ud83d\ude00/"})"},
        LineCase{"float keeps its fraction, infinity is bare", "step_end",
                 object({{"two", 2.0}, {"inf", kInf}, {"neg", -kInf}, {"tiny", 1e-07}, {"big", 1e16}}),
                 R"({"type": "step_end", "two": 2.0, "inf": Infinity, "neg": -Infinity, "tiny": 1e-07, "big": 1e+16})"},
        LineCase{"a field named type takes the first member", "step_start",
                 object({{"a", 1}, {"type", "custom"}, {"b", nullptr}}),
                 R"({"type": "custom", "a": 1, "b": null})"},
        LineCase{"nested values keep order and separators", "bifurcation",
                 object({{"z", Json::array({1, "x", true, Json::object(), Json::array()})},
                         {"a", object({{"k", Json::array({false, -3})}})}}),
                 R"({"type": "bifurcation", "z": [1, "x", true, {}, []], "a": {"k": [false, -3]}})"},
        LineCase{"no fields", "run_start", Json(), R"({"type": "run_start"})"},
        LineCase{"a value without a JSON form is written as its text form", "step_event",
                 object({{"data", Json::binary({'o', 'k', '\n', 0xC3, 0xA9, '\''})}}),
                 R"({"type": "step_event", "data": "b\"ok\\n\\xc3\\xa9'\""})"}),
    [](const testing::TestParamInfo<LineCase>& info) {
      // Test names allow only letters, digits and underscores, so each run of other characters
      // shrinks to one underscore: "run end" becomes run_end.
      std::string name;
      for (const char* p = info.param.what; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        else if (!name.empty() && name.back() != '_') name += '_';
      }
      return name;
    });

TEST(StreamEmitter, InitializerListFormMatchesObjectForm) {
  Pipe p;
  StreamEmitter emitter(p.fds[1]);
  emitter.emit("run_end", {{"status", "passed"}, {"duration", 1.5}});
  // The type field overrides the event name in the brace form too, so ask_user does not appear in
  // the output.
  emitter.emit("ask_user", {{"type", "question"}, {"options", Json::array({"a", "b"})}});
  EXPECT_EQ(p.drain(),
            "{\"type\": \"run_end\", \"status\": \"passed\", \"duration\": 1.5}\n"
            "{\"type\": \"question\", \"options\": [\"a\", \"b\"]}\n");
}

TEST(StreamEmitter, DisabledWritesNothingAndNeverFails) {
  Pipe p;
  StreamEmitter disabled(p.fds[1], false);
  disabled.emit("run_end", {{"status", "passed"}});
  // An enabled emitter throws for this input, so the disabled one must return before it looks at
  // the fields. The descriptor -1 further down shows that it does not touch its target either.
  disabled.emit("error", Json::array({1}));            // not an object
  disabled.emit("error", {{"blob", Json::binary({1})}});  // no JSON form
  StreamEmitter(-1, false).emit("run_end", {{"status", "failed"}});
  EXPECT_EQ(p.drain(), "");
}

TEST(StreamEmitter, SerialisationErrorsComeBeforeAnyWrite) {
  Pipe p;
  StreamEmitter emitter(p.fds[1]);
  Json deep = Json::array();
  // Each level is moved into the next; copying would repeat the whole nest on every pass.
  for (int i = 0; i < 20000; ++i) deep = Json::array({std::move(deep)});
  // The good field stands before the deep one, so an emitter that wrote members as it went would
  // leave a partial line. The empty drain below rules that out.
  EXPECT_THROW(emitter.emit("step_event", {{"ok", 1}, {"deep", deep}}), std::invalid_argument);
  EXPECT_THROW(emitter.emit("step_event", Json::array({1})), std::invalid_argument);
  EXPECT_EQ(p.drain(), "");
}

TEST(StreamEmitter, EachLineIsFlushedBeforeEmitReturns) {
  Pipe p;
  // The stream gets a duplicate descriptor, so fclose and the Pipe destructor each close their
  // own.
  std::FILE* f = fdopen(dup(p.fds[1]), "w");
  ASSERT_NE(f, nullptr);
  // The stream uses this buffer until fclose, so it must live that long. Both lines are far
  // shorter than it, and without a flush drain would return nothing.
  static char buffer[1 << 16];
  setvbuf(f, buffer, _IOFBF, sizeof buffer);  // fully buffered, as a pipe usually is
  StreamEmitter emitter(f);
  emitter.emit("run_start", {{"n", 1}});
  EXPECT_EQ(p.drain(), "{\"type\": \"run_start\", \"n\": 1}\n");
  emitter.emit("run_end", {{"n", 2}});
  EXPECT_EQ(p.drain(), "{\"type\": \"run_end\", \"n\": 2}\n");
  std::fclose(f);
}

TEST(StreamEmitter, LongLinesArriveWhole) {
  Pipe p;
  // Back to blocking mode: the reader must wait for data, whereas a non-blocking read would fail
  // at once and end the thread early.
  fcntl(p.fds[0], F_SETFL, 0);
  const std::string text(200000, 'x');
  std::string got;
  // The line is longer than a pipe's usual 64 KiB, so emit would block for good unless someone
  // reads meanwhile.
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = read(p.fds[0], buf, sizeof buf)) > 0) got.append(buf, std::size_t(n));
  });
  {
    StreamEmitter emitter(p.fds[1]);
    emitter.emit("step_event", {{"text", text}});
    // Closing the last write end makes read return 0 and ends the loop; otherwise join would wait
    // forever.
    close(p.fds[1]);
    p.fds[1] = -1;
  }
  reader.join();
  EXPECT_EQ(got, "{\"type\": \"step_event\", \"text\": \"" + text + "\"}\n");
}

TEST(StreamEmitter, FailedWritesReachTheCaller) {
  // As in the runner, a vanished reader shows as an error, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  {
    Pipe p;
    // With no reader left, the write fails with EPIPE, which must arrive as the error code of the
    // exception.
    close(p.fds[0]);
    p.fds[0] = -1;
    StreamEmitter emitter(p.fds[1]);
    try {
      emitter.emit("run_end", {{"status", "passed"}});
      ADD_FAILURE() << "no error for a closed pipe";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), EPIPE);
    }
  }
  std::FILE* read_only = std::fopen("/dev/null", "r");
  ASSERT_NE(read_only, nullptr);
  EXPECT_THROW(StreamEmitter(read_only).emit("run_end", {{"status", "passed"}}), std::system_error);
  std::fclose(read_only);
  // This Linux device refuses every write as if the disk were full. Since stdio buffers the line,
  // the failure may show only at the flush, and it must still be reported. Where the device is
  // absent, this part is skipped.
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full) {
    EXPECT_THROW(StreamEmitter(full).emit("run_end", {{"status", "passed"}}), std::system_error);
    std::fclose(full);
  }
}

}  // namespace
