/*
 * Starts the runner binary as a child process in bifurcate mode and checks the JSON lines it
 * prints, its exit status and the requests it sends. A fake controller inside the test process
 * supplies the model's answers, so each test scripts an answer first, then runs the child, then
 * inspects both sides. The shared fixture supplies that controller and a temporary home directory.
 * Refusals expect no request at all, while splits that reach the controller also have their
 * credentials or request count checked.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/pytext.hpp"
#include "tests/fakes/controller/fake_controller.hpp"
#include "tests/support/process.hpp"

namespace {

using Json = nlohmann::ordered_json;
using test_fakes::Answer;
using test_fakes::ToolCall;

std::string runner() { return std::string(RUVO_BINARY_DIR) + "/ruvo-runner"; }

// A newline at the very end yields no extra event. An empty line in between would be handed to the
// parser like any other, so it is not skipped silently.
std::vector<Json> lines(const std::string& out) {
  std::vector<Json> events;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) events.push_back(base::pytext::loads(line));
  return events;
}

// The `duration` of a run_end line, as written: a measured time in seconds
// with exactly one decimal place.
bool one_decimal_duration(const std::string& out) {
  // The last match is taken because run_end is the final line. The 12 skipped characters are the
  // length of the key with its quotes, colon and space.
  auto at = out.rfind("\"duration\": ");
  if (at == std::string::npos) return false;
  std::string rest = out.substr(at + 12);
  auto end = rest.find('}');
  std::string number = rest.substr(0, end);
  auto dot = number.find('.');
  // For "12.3}" the number is "12.3", the dot is at 2 and the size is 4, which equals 2 + 2, so
  // one character follows the point. A missing closing brace is rejected here too, since the
  // earlier substr accepts npos and simply takes the remainder.
  return end != std::string::npos && dot != std::string::npos && dot > 0 && number.size() == dot + 2 &&
         number.find_first_not_of("0123456789.") == std::string::npos;
}

// GoogleTest builds a new fixture for each test, so scripted answers and recorded requests do not
// carry over from one test to the next.
class BifurcateRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Tests within one
    // process reuse the name, which works because each TearDown removes the directory.
    home_ = std::filesystem::temp_directory_path() / ("bifurcate_home_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  // The runner path is appended to the prefix, so a caller can wrap the runner in another program
  // such as a tracer. With an empty prefix the runner is started directly.
  test_support::ProcessResult run(const std::string& config, std::vector<std::string> env = {},
                                  std::vector<std::string> prefix = {}) {
    test_support::ProcessOptions o;
    // Parsing and dumping again folds configurations written over several source lines into one,
    // which matters because the runner takes its configuration from a single line of input.
    o.input = base::pytext::dumps(base::pytext::loads(config)) + "\n";  // one line
    // The credential variables are passed empty, so the credential a run uses has to come from its
    // configuration.
    o.extra_env = {"ONDRELAI_BASE_URL=" + fake_.base_url(), "HOME=" + home_.string(), "ONDRELAI_API_KEY=",
                   "ONDRELAI_BASIC_AUTH=", "ONDRELAI_ENV="};
    for (auto& e : env) o.extra_env.push_back(std::move(e));
    o.timeout = std::chrono::milliseconds(20000);
    prefix.push_back(runner());
    return test_support::run_process(prefix, o);
  }

  test_fakes::FakeController fake_;
  std::filesystem::path home_;
};

// The answer lists "Check out" first but gives it index 1, and the output has "Log in" at index 0
// in front, so the flows are sorted by index. Omitted fields get defaults: 8 estimated steps and
// no clean start. The variable list turns into an object keyed by name, and start_url and name do
// not appear in the output.
TEST_F(BifurcateRun, ReportsTheSplitAndEnds) {
  fake_.script("bifurcation", "", Answer::step({ToolCall{"bifurcation_result", R"({"is_single_flow": false,
      "sub_objectives": [{"objective": "Check out", "sequence_index": 1, "start_url": "https://shop.example/cart", "name": "pay", "estimated_steps": 3},
                         {"objective": "Log in as {{user}}", "sequence_index": 0, "requires_clean_start": true}],
      "extracted_variables": [{"name": "order", "source": "runtime"}]})"}},
                                                 0.25));
  auto r = run(R"({"mode": "bifurcate", "objective": "  Log in and check out  ", "username": "alice", "access_key": "s3cret-key",
                  "variables": {"user": {"value": "alice", "secret": true, "syntax": "{{user}}"}}})");
  ASSERT_EQ(r.status, 0) << r.err;
  auto events = lines(r.out);
  ASSERT_EQ(events.size(), 2u) << r.out;
  // Comparing raw text pins key order and spacing as well as values. Just the first line is
  // compared this way, because the second holds a measured duration.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "{\"type\": \"bifurcation_result\", \"is_single_flow\": false, \"total_flows\": 2, \"credits_consumed\": 0.25, "
            "\"extracted_variables\": {\"order\": {\"syntax\": \"{{order}}\", \"value\": \"\", \"type\": \"text\", \"secret\": "
            "false, \"source\": \"runtime\"}}, \"sub_objectives\": [{\"objective\": \"Log in as {{user}}\", \"sequence_index\": 0, "
            "\"requires_clean_start\": true, \"estimated_steps\": 8}, {\"objective\": \"Check out\", \"sequence_index\": 1, "
            "\"requires_clean_start\": false, \"estimated_steps\": 3}]}");
  EXPECT_EQ(events[1]["type"], "run_end");
  EXPECT_EQ(events[1]["status"], "passed");
  EXPECT_TRUE(events[1]["duration"].is_number_float());
  EXPECT_TRUE(one_decimal_duration(r.out)) << r.out;
  // The three keys are type, status and duration, so a passed run carries no reason.
  EXPECT_EQ(events[1].size(), 3u);

  auto reqs = fake_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The objective arrives without its surrounding blanks, and of the variables the request context
  // holds just the names, not the values.
  EXPECT_EQ(reqs[0].body_json()["context_json"],
            base::pytext::loads(R"({"objective": "Log in and check out", "existing_variable_names": ["user"]})"));
  // The credential check overwrote the empty Basic credential with the run's own.
  EXPECT_EQ(reqs[0].header("authorization").value_or(""), "Basic YWouH4U7qvUhzaM2ELmbmA==");
  // Secrets stay out of the event stream and the log.
  for (const char* secret : {"s3cret-key", "YWouH4U7qvUhzaM2ELmbmA"}) {
    // The encoded credential is searched for without its padding, so a copy printed with or
    // without the padding would be found.
    EXPECT_EQ(r.out.find(secret), std::string::npos);
    EXPECT_EQ(r.err.find(secret), std::string::npos);
  }
}

// The message is expected twice in the output: as the text of the error event and as the reason of
// the failed run_end.
struct Refusal {
  const char* name;
  const char* config;
  const char* message;
};

// The base fixture already derives from ::testing::Test, so the parameter support is added through
// WithParamInterface; TestWithParam would bring in a second Test base.
class BifurcateRefusal : public BifurcateRun, public ::testing::WithParamInterface<Refusal> {};

TEST_P(BifurcateRefusal, ErrorThenFailedRunEndWithZeroDuration) {
  auto r = run(GetParam().config);
  ASSERT_EQ(r.status, 0) << r.err;
  auto events = lines(r.out);
  ASSERT_EQ(events.size(), 2u) << r.out;
  // The whole output can be compared exactly because a refused run reports the fixed duration 0.0
  // instead of a measured one. The exit status is still 0, since the refusal is reported through
  // events.
  EXPECT_EQ(r.out, std::string("{\"type\": \"error\", \"message\": \"") + GetParam().message +
                       "\"}\n{\"type\": \"run_end\", \"status\": \"failed\", \"reason\": \"" + GetParam().message +
                       "\", \"duration\": 0.0}\n");
  EXPECT_TRUE(fake_.requests().empty());
}

// AuthFirst lacks both credential and objective and must complain about the credential, which
// fixes the order of the two checks. A username without an access key counts as no credential.
INSTANTIATE_TEST_SUITE_P(
    Cases, BifurcateRefusal,
    ::testing::Values(Refusal{"NoCredential", R"({"mode": "bifurcate", "objective": "x", "username": "only"})", "Not authenticated"},
                      Refusal{"AuthFirst", R"({"mode": "bifurcate"})", "Not authenticated"},
                      Refusal{"BlankObjective", R"({"mode": "bifurcate", "objective": " \t ", "auth": {"type": "bearer", "token": "t"}})",
                              "No objective provided"},
                      Refusal{"NullObjective", R"({"mode": "bifurcate", "objective": null, "username": "u", "access_key": "k"})",
                              "No objective provided"},
                      // Any falsy objective counts as empty text, whatever its JSON type.
                      Refusal{"FalseObjective", R"({"mode": "bifurcate", "objective": false, "username": "u", "access_key": "k"})",
                              "No objective provided"},
                      Refusal{"ZeroObjective", R"({"mode": "bifurcate", "objective": 0, "username": "u", "access_key": "k"})",
                              "No objective provided"},
                      Refusal{"MissingObjective", R"({"mode": "bifurcate", "username": "u", "access_key": "k"})",
                              "No objective provided"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BifurcateRun, AnAnswerOfTheWrongShapeFailsTheSplit) {
  // The sequence index is text that is no number, so the answer arrives properly but cannot be
  // turned into a split.
  fake_.script("bifurcation", "", Answer::step({ToolCall{"bifurcation_result",
                                                         R"({"sub_objectives": [{"objective": "a", "sequence_index": "abc"}]})"}}));
  auto r = run(R"({"mode": "bifurcate", "objective": "x", "auth": {"type": "bearer", "token": "tok-123"}})");
  ASSERT_EQ(r.status, 0) << r.err;
  auto events = lines(r.out);
  ASSERT_EQ(events.size(), 2u) << r.out;
  EXPECT_EQ(events[0]["type"], "error");
  const std::string message = events[0]["message"];
  // A reverse search limited to position 0 is a starts-with test. The text after the prefix
  // varies, so it is checked next by comparing it with the reason in run_end.
  ASSERT_EQ(message.rfind("bifurcation failed: ", 0), 0u) << message;
  EXPECT_EQ(events[1]["reason"], message.substr(std::string("bifurcation failed: ").size()));
  EXPECT_EQ(events[1]["status"], "failed");
  // Unlike the refusals, this run got as far as asking the controller, so its duration is a
  // measured value.
  EXPECT_TRUE(one_decimal_duration(r.out)) << r.out;
  EXPECT_EQ(fake_.requests().at(0).header("authorization").value_or(""), "Bearer tok-123");
}

TEST_F(BifurcateRun, AnUnreachableControllerFallsBackToOneFlow) {
  fake_.set_default(Answer::text(503, "busy"));
  auto r = run(R"({"mode": "bifurcate", "objective": "Do the thing", "username": "u", "access_key": "k"})");
  ASSERT_EQ(r.status, 0) << r.err;
  // The fallback turns the objective itself into the one sub-objective, with index 0, the default
  // 8 steps and no credits consumed.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "{\"type\": \"bifurcation_result\", \"is_single_flow\": true, \"total_flows\": 1, \"credits_consumed\": 0.0, "
            "\"extracted_variables\": {}, \"sub_objectives\": [{\"objective\": \"Do the thing\", \"sequence_index\": 0, "
            "\"requires_clean_start\": false, \"estimated_steps\": 8}]}");
  // The first 503 is followed by exactly one more request before the fallback applies.
  EXPECT_EQ(fake_.requests().size(), 2u);
}

TEST_F(BifurcateRun, AUrlThatIsNotTextIsRefusedBeforeAnythingRuns) {
  // Bad input of the environment export ends the spawn with one error line.
  auto r = run(R"({"mode": "bifurcate", "objective": "x", "tms_base_url": 7, "username": "u", "access_key": "k"})");
  // This failure differs from the refusals above: the exit status is 1 and no run_end follows the
  // error.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\"type\": \"error\", \"message\": \"tms_base_url must be a string, got: int\"}\n");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(BifurcateRun, NeverStartsThePythonInterpreterOrAnotherProgram) {
  const std::string strace = "/usr/bin/strace";
  const std::string trace = (home_ / "trace.txt").string();
  // Finding the program is not enough, because a container may forbid tracing. The trial run on a
  // trivial command detects that, and the test is then skipped rather than failed.
  if (access(strace.c_str(), X_OK) != 0 ||
      test_support::run_process({strace, "-qq", "-o", "/dev/null", "/bin/true"}).status != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  fake_.script("bifurcation", "", Answer::step({ToolCall{"bifurcation_result", R"({"sub_objectives": [{"objective": "a"}]})"}}));
  // The -f option follows child processes as well, so a program started by a child would also
  // appear in the trace.
  auto r = run(R"({"mode": "bifurcate", "objective": "a", "username": "u", "access_key": "k"})", {},
               {strace, "-f", "-qq", "-e", "trace=openat,open,execve", "-o", trace});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_NE(r.out.find("\"type\": \"bifurcation_result\""), std::string::npos) << r.out;
  std::ifstream in(trace);
  int execs = 0, lines_read = 0;
  for (std::string line; std::getline(in, line); ++lines_read) {
    if (line.find("execve(") != std::string::npos) ++execs;
    for (const char* python_file : {"/encodings", "site-packages", "pyvenv.cfg", "/lib/python3"}) {
      EXPECT_EQ(line.find(python_file), std::string::npos) << line;
    }
  }
  // An empty or absent trace would let the file checks in the loop pass without having looked at
  // anything.
  EXPECT_GT(lines_read, 0);
  // The one expected execve is the tracer starting the runner itself; anything the runner launched
  // would raise the count.
  EXPECT_EQ(execs, 1);
}

}  // namespace
