/*
 * Tests the functions that turn a run's JSON config into an agent config, exported environment
 * variables, a resolved credential and evidence settings. Inputs are JSON text parsed by J;
 * results are compared as values or as dumped text, which also pins the key order. Tests that
 * change the process environment run on EnvTest, which clears and restores the names in kNames.
 * Where both run, _set_ruvo_env goes before _resolve_auth, because the check can accept a
 * credential that the export left in the environment.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "base/pytext.hpp"
#include "ruvo_runner/cli/harness.hpp"
#include "ruvo_runner/cli/run_config.hpp"

namespace {

using ruvo_runner::cli::Json;
namespace fs = std::filesystem;
namespace cli = ruvo_runner::cli;

Json J(const char* text) { return base::pytext::loads(text); }

// The optional keeps an unset variable apart from one set to empty text, and the export tests
// depend on that difference.
std::optional<std::string> env(const char* name) { return base::env::get(name); }

// Every variable the export and the credential check may touch, cleared
// around each test, with HOME on an empty folder so no real credential store
// is ever read.
class EnvTest : public ::testing::Test {
 protected:
  // The short lowercase names are those that the secret variables in the export test turn into. A
  // test that makes the code write a further name has to add it here, or the value stays set for
  // the tests that follow.
  static constexpr const char* kNames[] = {
      "CX_USERNAME",      "CX_ACCESS_KEY",        "ONDRELAI_BASIC_AUTH", "ONDRELAI_API_KEY",
      "ONDRELAI_SESSION_ID", "ONDRELAI_SOURCE",   "ONDREL_AI_API_HOST",  "RUVO_SERVER_API_HOST",
      "VELM_URL",         "ONDREL_SMART",         "RUVO_BIFURCATION_PHASES", "RUVO_NETWORK_WS",
      "RUVO_NETWORK_SSE", "pw",                   "token",               "zero",
      "empty",            "plain",                "HOME"};
  // Each value is saved before it is unset, and HOME is set only after the loop, because the loop
  // clears HOME too.
  void SetUp() override {
    for (const char* n : kNames) {
      if (auto v = base::env::get(n)) saved_.emplace_back(n, *v);
      base::env::unset(n);
    }
    // Process id and test name keep runs in parallel processes apart. For a parameterised test the
    // name contains a slash, as in ExportThenCheck/UserWithoutKeyWritesNothing, so the path has
    // one more level, which create_directories builds as well.
    home_ = fs::temp_directory_path() / ("run_config_home_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short may have left a folder under the same name, and its files would be
    // read as this test's own store.
    fs::remove_all(home_);
    fs::create_directories(home_);
    base::env::set("HOME", home_.string());
  }
  // Unsetting everything first removes variables that the test created and that had no value
  // before; restoring alone would leave those behind. HOME comes back through saved_ like the
  // others.
  void TearDown() override {
    for (const char* n : kNames) base::env::unset(n);
    for (auto& [n, v] : saved_) base::env::set(n, v);
    fs::remove_all(home_);
  }
  // Creates missing parent folders, so a test can name a deep path directly, and replaces an
  // existing file, so the loops can reuse one path. Binary mode keeps the bytes as given. The
  // temporary stream closes at the end of its statement, so the text is on file before the code
  // under test opens it.
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  fs::path home_;
  // Holds only the variables that had a value at SetUp; a name missing here stays unset after
  // TearDown.
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Gets the expected value from a real Python interpreter instead of a table. The text travels as
// one single-quoted shell argument, so it must not contain a single quote itself. The script uses
// sys.stdout.write, which adds no newline, so the output can be compared as it is.
std::string python_b64(const std::string& text) {
  std::string cmd = std::string(RUVO_TEST_PYTHON) +
                    " -c \"import base64,sys; sys.stdout.write(base64.b64encode(sys.argv[1].encode()).decode())\" '" +
                    text + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(BasicCredential, MatchesPythonBase64ForEveryPaddingLength) {
  // The joined text decides the padding: "a:b" has 3 bytes and needs none, "user:key" has 8 and
  // ends in one =, "ab:c" has 4 and ends in two. The accented name counts in UTF-8 bytes, 13 in
  // all, and an empty pair still encodes the lone colon.
  for (auto [u, k] : std::vector<std::pair<std::string, std::string>>{
           {"a", "b"}, {"ab", "c"}, {"user", "key"}, {"jos\xc3\xa9", "s3cr3t!"}, {"", ""}, {"u", "k:with:colons"}}) {
    EXPECT_EQ(cli::basic_credential(u, k), python_b64(u + ":" + k)) << u << ":" << k;
  }
}

TEST(StripApiSuffix, RemovesOneTrailingApiOnly) {
  struct Case { const char* in; const char* out; };
  // The suffix has to be a whole last path segment in lower case, so /rapi and /API stay. A slash
  // after it goes too, and /api/api loses just one of its two segments.
  for (auto c : {Case{"https://t.example/api", "https://t.example"}, Case{"https://t.example/api/", "https://t.example"},
                 Case{"https://t.example/api/v1", "https://t.example/api/v1"},
                 Case{"https://t.example/api/api", "https://t.example/api"}, Case{"https://t.example/API", "https://t.example/API"},
                 Case{"https://t.example/rapi", "https://t.example/rapi"}, Case{"https://t.example", "https://t.example"},
                 Case{"", ""}}) {
    EXPECT_EQ(cli::_strip_api_suffix(c.in), c.out) << c.in;
  }
}

TEST(AgentConfig, DefaultsKeyOrderAndMissingVersusNull) {
  Json cfg = cli::_build_agent_config(J("{}"), "ruvo-alpha");
  // Comparing the dumped text fixes names, order and defaults together, so adding or moving a key
  // in the agent config fails here.
  EXPECT_EQ(base::pytext::dumps(cfg),
            "{\"url\": null, \"require_start_url\": false, \"headless\": false, \"width\": 1280, \"height\": 800, "
            "\"max_steps\": 50, \"wait_after_action_ms\": 2000, \"verbose\": false, \"debug\": false, "
            "\"screenshot_dir\": \"./screenshots\", \"run_id\": \"run\", \"test_id\": \"test\", \"model\": "
            "\"ruvo-alpha\", \"browser_mode\": \"default\", \"cdp_endpoint\": null, \"ws_endpoint\": null, "
            "\"variables\": {}, \"global_context\": null, \"local_context\": null, \"enable_task_skills\": false, "
            "\"bifurcation_phases\": false, \"network_ws\": false, \"network_sse\": false, \"bug_detection\": \"off\"}");
  // A default fills in for an absent key only: width given as null stays null instead of becoming
  // 1280, and the text "tall" passes through without a type check. The verbose flag is the
  // exception, since true in the config still comes out as false.
  Json given = cli::_build_agent_config(J(R"({"width": null, "height": "tall", "verbose": true, "max_steps": 3})"), "m");
  EXPECT_TRUE(given["width"].is_null());
  EXPECT_EQ(given["height"], "tall");
  EXPECT_EQ(given["verbose"], false);
  EXPECT_EQ(given["max_steps"], 3);
  EXPECT_EQ(given["model"], "m");
}

TEST_F(EnvTest, AgentConfigSwitchesAreBooleansAndEnvironmentOnlySwitchesOn) {
  // The value "1" switches network_ws on although the config says false, while "true" does not
  // switch network_sse on. Config values go by truthiness, so 2 becomes true and 0 becomes a real
  // false, not the number 0.
  base::env::set("RUVO_NETWORK_WS", "1");
  base::env::set("RUVO_NETWORK_SSE", "true");
  Json cfg = cli::_build_agent_config(J(R"({"network_ws": false, "bifurcation_phases": 2, "network_sse": 0})"), "m");
  EXPECT_EQ(cfg["network_ws"], true);
  EXPECT_EQ(cfg["bifurcation_phases"], true);
  EXPECT_EQ(cfg["network_sse"], false);
  EXPECT_TRUE(cfg["network_sse"].is_boolean());
}

TEST(AgentConfig, BugDetectionKeepsOnlyTheTwoPolicies) {
  struct Case { const char* value; const char* want; };
  // The value column is JSON text, quotes included, so the table can also pass true and null.
  // Matching is exact and case-sensitive, and whatever does not match turns into "off" without an
  // error.
  for (auto c : {Case{"\"stop\"", "stop"}, Case{"\"continue\"", "continue"}, Case{"\"STOP\"", "off"},
                 Case{"true", "off"}, Case{"null", "off"}}) {
    Json cfg = cli::_build_agent_config(J((std::string("{\"bug_detection\": ") + c.value + "}").c_str()), "m");
    EXPECT_EQ(cfg["bug_detection"], c.want) << c.value;
  }
}

TEST_F(EnvTest, AgentConfigVariablesComeFromOneSourceOnly) {
  fs::path file = home_ / "vars.json";
  write(file, R"({"username": {"value": "john"}, "pw": {"value": "x", "secret": true, "syntax": "${pw}"}})");
  ::testing::internal::CaptureStderr();
  // The file named here does not exist, so looking for it would print the not-found warning; an
  // empty stderr shows that the inline variables ended the search. They are also taken as given,
  // with no syntax or secret member added.
  Json inline_wins = cli::_build_agent_config(
      Json{{"variables", J(R"({"a": {"value": 1}})")}, {"variables_file", (home_ / "missing.json").string()}}, "m");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the file is not even looked for";
  EXPECT_EQ(base::pytext::dumps(inline_wins["variables"]), "{\"a\": {\"value\": 1}}");
  // An empty or null variables value counts as not given, so the file is used. The list is among
  // them because emptiness is tested, not type.
  for (const char* falsy : {"{}", "null", "[]"}) {
    Json from_file = cli::_build_agent_config(Json{{"variables", J(falsy)}, {"variables_file", file.string()}}, "m");
    // Members absent from the file are appended: username gets the syntax {{username}} and secret
    // false. The pw record keeps its own ${pw} syntax and its member order.
    EXPECT_EQ(base::pytext::dumps(from_file["variables"]),
              "{\"username\": {\"value\": \"john\", \"syntax\": \"{{username}}\", \"secret\": false}, "
              "\"pw\": {\"value\": \"x\", \"secret\": true, \"syntax\": \"${pw}\"}}")
        << falsy;
  }
}

// Shared by the two validator suites. The name becomes part of the test name, so it must be unique
// within its suite and hold only letters, digits and underscores.
struct TextCase {
  const char* name;
  const char* input;
  const char* error;  // empty: accepted
};

class SessionContextCheck : public ::testing::TestWithParam<TextCase> {};
TEST_P(SessionContextCheck, FirstFailingRuleWins) {
  // The validator returns no text when it accepts the input; value_or maps that to the empty
  // string used in the table.
  auto got = cli::_validate_session_context(J(GetParam().input));
  EXPECT_EQ(got.value_or(""), GetParam().error);
}
// The rules run from the outside in: object, prior_runs present, array, then each entry in turn. A
// null context passes, but null prior_runs is reported like a missing field. Inside an entry
// presence alone counts: in SecondEntry the null summary and the numeric status of entry 0 pass,
// so the error names entry 1, and index comes first among its missing fields.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionContextCheck,
    ::testing::Values(
        TextCase{"Null", "null", ""}, TextCase{"List", "[]", "session_context must be a JSON object"},
        TextCase{"NoRuns", "{}", "session_context missing required 'prior_runs' field"},
        TextCase{"NullRuns", R"({"prior_runs": null})", "session_context missing required 'prior_runs' field"},
        TextCase{"ObjectRuns", R"({"prior_runs": {}})", "session_context.prior_runs must be an array"},
        TextCase{"EmptyRuns", R"({"prior_runs": []})", ""},
        TextCase{"NotObject", R"({"prior_runs": [1]})", "session_context.prior_runs[0] must be an object"},
        TextCase{"NoSummary", R"({"prior_runs": [{"index": 0, "objective": "a", "status": "passed"}]})",
                 "session_context.prior_runs[0] missing required 'summary' field"},
        TextCase{"SecondEntry",
                 R"({"prior_runs": [{"index": 0, "objective": "a", "summary": null, "status": 1}, {"objective": "b"}]})",
                 "session_context.prior_runs[1] missing required 'index' field"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionContextImport, PointerEntriesAndPriorVariablesUnderTheRunsOwn) {
  // The four runs differ in one point each: an empty summary, no summary, a null summary, and an
  // entry without objective or status. The last would fail _validate_session_context, yet the
  // import handles it.
  Json ctx = J(R"({"prior_runs": [
      {"index": 0, "objective": "first", "summary": "", "status": "passed", "variables": {"a": {"value": 1}, "c": {"value": 0}}},
      {"index": 1, "objective": "second", "status": "PASSED", "final_url": "https://x.example", "variables": {"a": {"value": 2}}},
      {"index": 2, "objective": "third", "summary": null, "status": "complete", "variables": {}},
      {"index": 3, "summary": "no status"}]})");
  Json agent_config = J(R"({"variables": {"b": {"value": 3}, "c": {"value": 4}}, "model": "m"})");
  Json entries = cli::_import_session_context(ctx, agent_config);
  // The summary is used whenever its key exists, even if empty or null; the objective stands in
  // only when the key is absent, as for "second". Just the exact text "passed" maps to "complete".
  // "PASSED", "complete" and a missing status all give "failed", and a missing final_url becomes
  // empty text.
  EXPECT_EQ(base::pytext::dumps(entries),
            "[{\"index\": 0, \"one_liner\": \"\", \"status\": \"complete\", \"final_url\": \"\"}, "
            "{\"index\": 1, \"one_liner\": \"second\", \"status\": \"failed\", \"final_url\": \"https://x.example\"}, "
            "{\"index\": 2, \"one_liner\": null, \"status\": \"failed\", \"final_url\": \"\"}, "
            "{\"index\": 3, \"one_liner\": \"no status\", \"status\": \"failed\", \"final_url\": \"\"}]");
  // Prior variables are laid down first and the run's own on top. Later runs beat earlier ones, so
  // a is 2, while c keeps its early place but takes the run's own 4 instead of 0, and b follows at
  // the end.
  EXPECT_EQ(base::pytext::dumps(agent_config["variables"]),
            "{\"a\": {\"value\": 2}, \"c\": {\"value\": 4}, \"b\": {\"value\": 3}}");
  // Looks at the prior runs alone, so c still shows 0 here, before the run's own value covers it.
  EXPECT_EQ(cli::_prior_run_variables(ctx), J(R"({"a": {"value": 2}, "c": {"value": 0}})"));

  // Without variables in the prior runs the merge must leave the agent config exactly as it was.
  Json untouched = J(R"({"variables": {"b": {"value": 3}}})");
  EXPECT_EQ(cli::_import_session_context(J(R"({"prior_runs": [{"index": 0, "objective": "o", "summary": "s", "status": "passed"}]})"),
                                         untouched).size(), 1u);
  EXPECT_EQ(untouched, J(R"({"variables": {"b": {"value": 3}}})"));
  // Nothing to import gives an empty list or object instead of an error, even when the agent
  // config has no variables member at all.
  for (const char* none : {"null", "{}", R"({"prior_runs": []})"}) {
    Json cfg = J("{}");
    EXPECT_EQ(cli::_import_session_context(J(none), cfg), Json::array()) << none;
    EXPECT_EQ(cli::_prior_run_variables(J(none)), Json::object()) << none;
  }
}

class VariablesCheck : public ::testing::TestWithParam<TextCase> {};
TEST_P(VariablesCheck, FirstFailingRuleWins) {
  auto got = cli::_validate_variables(J(GetParam().input));
  EXPECT_EQ(got.value_or(""), GetParam().error);
}
// Messages use Python type names, hence NoneType and str, and 1e3 counts as float because of its
// exponent although its value is whole. A null value is accepted, as only the presence of the key
// is checked. FirstInOrder shows that variables are checked in the order written: b is reported
// before a, although a sorts first.
INSTANTIATE_TEST_SUITE_P(
    Cases, VariablesCheck,
    ::testing::Values(
        TextCase{"Null", "null", ""}, TextCase{"List", "[]", "variables must be a JSON object"},
        TextCase{"Text", "\"x\"", "variables must be a JSON object"},
        TextCase{"Int", R"({"a": 1})", "variable 'a' must be an object with a 'value' field, got: int"},
        TextCase{"Float", R"({"a": 1.5})", "variable 'a' must be an object with a 'value' field, got: float"},
        TextCase{"Exponent", R"({"a": 1e3})", "variable 'a' must be an object with a 'value' field, got: float"},
        TextCase{"None", R"({"a": null})", "variable 'a' must be an object with a 'value' field, got: NoneType"},
        TextCase{"Str", R"({"a": "v"})", "variable 'a' must be an object with a 'value' field, got: str"},
        TextCase{"Bool", R"({"a": true})", "variable 'a' must be an object with a 'value' field, got: bool"},
        TextCase{"ListRecord", R"({"a": []})", "variable 'a' must be an object with a 'value' field, got: list"},
        TextCase{"NoValue", R"({"a": {}})", "variable 'a' missing required 'value' field"},
        TextCase{"NullValue", R"({"a": {"value": null}})", ""},
        TextCase{"FirstInOrder", R"({"z": {"value": 1}, "b": {}, "a": 2})", "variable 'b' missing required 'value' field"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnvTest, VariablesFileLoadsCompletesAndRefusesMalformedFiles) {
  fs::path file = home_ / "v.json";
  write(file, R"({"u": {"value": "john", "secret": null, "type": "text"}, "k": {"syntax": "${k}", "value": 2}})");
  // Completion adds only what is absent: the null secret of u stays null and just the syntax is
  // appended, while k keeps its syntax and gains secret false. The extra type member is carried
  // along.
  EXPECT_EQ(base::pytext::dumps(cli::_load_variables_file(file.string())),
            "{\"u\": {\"value\": \"john\", \"secret\": null, \"type\": \"text\", \"syntax\": \"{{u}}\"}, "
            "\"k\": {\"syntax\": \"${k}\", \"value\": 2, \"secret\": false}}");
  // Both a null path and an empty one mean that no file was asked for, which gives an empty
  // object.
  EXPECT_EQ(cli::_load_variables_file(nullptr), Json::object());
  EXPECT_EQ(cli::_load_variables_file(""), Json::object());

  ::testing::internal::CaptureStderr();
  // A path that was given but does not exist is only a warning on stderr, and the run goes on with
  // no variables. The whole line is compared, newline included.
  Json missing = cli::_load_variables_file((home_ / "nope.json").string());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(missing, Json::object());
  EXPECT_EQ(err, "Warning: variables file not found: " + (home_ / "nope.json").string() + "\n");

  // Text that is not JSON, an empty file included, is reported as invalid JSON.
  for (const char* not_json : {"{\"u\": ", "", " \n"}) {
    write(file, not_json);
    EXPECT_THROW(cli::_load_variables_file(file.string()), cli::JsonParseError) << not_json;
  }
  // These files parse as JSON but have the wrong shape. One bad record rejects the file even when
  // the first is good, and a list holding the text "value" does not pass for a record with that
  // key.
  for (const char* bad : {"[]", R"({"u": {"value": 1}, "k": 3})", R"({"u": ["value"]})"}) {
    write(file, bad);
    EXPECT_THROW(cli::_load_variables_file(file.string()), std::runtime_error) << bad;
  }
  // A file that cannot be read is a failure of its own, not invalid JSON.
  fs::create_directories(home_ / "a-folder");
  // Written as a try block, since EXPECT_THROW with std::runtime_error could not tell the two
  // kinds of failure apart. The JsonParseError handler stands first so that such an error fails
  // the test instead of reaching the wider handler.
  try {
    cli::_load_variables_file((home_ / "a-folder").string());
    ADD_FAILURE() << "a folder was read as a variables file";
  } catch (const cli::JsonParseError& e) {
    ADD_FAILURE() << "reported as invalid JSON: " << e.what();
  } catch (const std::runtime_error&) {
  }
}

TEST_F(EnvTest, ExportWritesCredentialsEndpointsAndDefaults) {
  // The config names no source, so the default one is expected. One ruvo_server_url feeds both
  // host variables, and tms_base_url loses its /api/ ending on the way to VELM_URL.
  cli::_set_ruvo_env(J(R"({"username": "u", "access_key": "k", "session_id": "s-1",
                         "tms_base_url": "https://tms.example/api/", "ruvo_server_url": "https://agent.example"})"));
  EXPECT_EQ(env("CX_USERNAME"), "u");
  EXPECT_EQ(env("CX_ACCESS_KEY"), "k");
  EXPECT_EQ(env("ONDRELAI_BASIC_AUTH"), cli::basic_credential("u", "k"));
  EXPECT_EQ(env("ONDRELAI_SESSION_ID"), "s-1");
  EXPECT_EQ(env("ONDRELAI_SOURCE"), "pellan-cli");
  EXPECT_EQ(env("ONDREL_AI_API_HOST"), "https://agent.example");
  EXPECT_EQ(env("RUVO_SERVER_API_HOST"), "https://agent.example");
  EXPECT_EQ(env("VELM_URL"), "https://tms.example");
  EXPECT_EQ(env("ONDREL_SMART"), "1");
}

TEST_F(EnvTest, ExportFallsBackToTheEnvironmentThenTheDeploymentDefaults) {
  base::env::set("RUVO_SERVER_API_HOST", "https://from-env.example");
  base::env::set("ONDRELAI_SOURCE", "ide");
  base::env::set("ONDRELAI_BASIC_AUTH", "old");
  // Empty text counts as absent: the empty username gives way to cx_username, and the empty source
  // leaves "ide" in place. An ONDRELAI_BASIC_AUTH that is already set is kept, even though the
  // export has a fresh pair of keys to encode.
  cli::_set_ruvo_env(J(R"({"cx_username": "cu", "cx_access_key": "ck", "username": "", "source": ""})"));
  EXPECT_EQ(env("ONDREL_AI_API_HOST"), "https://from-env.example");
  EXPECT_EQ(env("RUVO_SERVER_API_HOST"), "https://from-env.example");
  EXPECT_EQ(env("VELM_URL"), cli::_strip_api_suffix(cli::_DEFAULT_VELM_URL));
  EXPECT_EQ(env("ONDRELAI_SOURCE"), "ide");
  EXPECT_EQ(env("CX_USERNAME"), "cu");
  EXPECT_EQ(env("ONDRELAI_BASIC_AUTH"), "old");

  // The first export wrote both host variables, so both are cleared; otherwise the next call could
  // find its own earlier value and never reach the built-in default.
  base::env::unset("RUVO_SERVER_API_HOST");
  base::env::unset("ONDREL_AI_API_HOST");
  cli::_set_ruvo_env(J(R"({"username": "only-user"})"));
  EXPECT_EQ(env("ONDREL_AI_API_HOST"), cli::_DEFAULT_RUVO_SERVER_URL);
  EXPECT_EQ(env("CX_USERNAME"), "cu");  // no key: the user alone writes nothing
}

TEST_F(EnvTest, ExportWritesNothingWhenAUrlIsNotText) {
  // The username and key in this config are valid, yet neither may be written: both URLs have to
  // be checked before the first variable is set, or a failed export would leave a half-changed
  // environment.
  EXPECT_THROW(cli::_set_ruvo_env(J(R"({"username": "u", "access_key": "k", "tms_base_url": 5})")), std::runtime_error);
  EXPECT_THROW(cli::_set_ruvo_env(J(R"({"ruvo_server_url": ["x"]})")), std::runtime_error);
  for (const char* n : {"CX_USERNAME", "ONDRELAI_BASIC_AUTH", "ONDRELAI_SOURCE", "ONDREL_SMART"}) {
    EXPECT_FALSE(env(n).has_value()) << n;
  }
  // A config that is not an object is refused as well.
  EXPECT_THROW(cli::_set_ruvo_env(J("[1]")), std::runtime_error);
}

TEST_F(EnvTest, ExportSecretVariablesUnderTheirBareNames) {
  base::env::set("plain", "keep");
  // The bare name is the part after the last dot, so login.user.pw is exported as pw. Secret goes
  // by truthiness, so 1 counts, and the number 0 is written as the text "0". Empty values are
  // skipped and a variable that is already set is kept. The last three entries, with an empty bare
  // name, an = in the name, and a list for a record, must not make the export throw.
  cli::_set_ruvo_env(J(R"({"variables": {
      "login.user.pw": {"value": "hunter2", "secret": true},
      "token": {"value": "t", "secret": false},
      "zero": {"value": 0, "secret": 1},
      "empty": {"value": "", "secret": true},
      "plain": {"value": "new", "secret": true},
      "trailing.": {"value": "x", "secret": true},
      "a=b": {"value": "x", "secret": true},
      "list": [1]}})"));
  EXPECT_EQ(env("pw"), "hunter2");
  EXPECT_FALSE(env("token"));
  EXPECT_EQ(env("zero"), "0");
  EXPECT_FALSE(env("empty"));
  EXPECT_EQ(env("plain"), "keep");
}

TEST_F(EnvTest, CredentialCheckOrder) {
  // Bearer first: only the API key is written.
  EXPECT_TRUE(cli::_resolve_auth(J(R"({"auth": {"type": "bearer", "token": "T"}, "username": "u", "access_key": "k"})")));
  EXPECT_EQ(env("ONDRELAI_API_KEY"), "T");
  EXPECT_FALSE(env("ONDRELAI_BASIC_AUTH"));
  // Removed so that the check further down, that basic auth writes no API key, does not see the
  // bearer token.
  base::env::unset("ONDRELAI_API_KEY");

  // Basic overwrites what the export kept.
  base::env::set("ONDRELAI_BASIC_AUTH", "old");
  // The token is ignored for the basic type; the credential is built from username and access_key.
  EXPECT_TRUE(cli::_resolve_auth(J(R"({"auth": {"type": "basic", "token": "T"}, "username": "u", "access_key": "k"})")));
  EXPECT_EQ(env("ONDRELAI_BASIC_AUTH"), cli::basic_credential("u", "k"));
  EXPECT_FALSE(env("ONDRELAI_API_KEY"));

  // The cx_ names count only through the environment the export wrote.
  base::env::unset("ONDRELAI_BASIC_AUTH");
  Json cx = J(R"({"cx_username": "cu", "cx_access_key": "ck"})");
  cli::_set_ruvo_env(cx);
  EXPECT_TRUE(cli::_resolve_auth(cx));
  EXPECT_EQ(env("ONDRELAI_BASIC_AUTH"), cli::basic_credential("cu", "ck"));

  // CX_USERNAME and CX_ACCESS_KEY are still set from the export above, yet they do not
  // authenticate by themselves once the basic credential is gone. An empty API key counts as none,
  // and the empty HOME holds no stored profile, so a username without a key fails.
  base::env::unset("ONDRELAI_BASIC_AUTH");
  base::env::set("ONDRELAI_API_KEY", "");
  EXPECT_FALSE(cli::_resolve_auth(J(R"({"username": "u"})")));
}

// The export and the credential check together, as every mode runs them:
// what each leaves in the three credential variables and the two keys.
struct CredentialCase {
  const char* name;
  const char* config;
  const char* basic_before;  // ONDRELAI_BASIC_AUTH before the export, nullptr: unset
  const char* cx_user;       // after the export; nullptr: not written
  const char* cx_key;
  // Kept apart from basic_after_check so that an overwrite by the check shows: in
  // TheCheckOverwritesWhatTheExportKept the value goes from "old" to "dTpr".
  const char* basic_after_export;
  // The expected return value of _resolve_auth.
  bool authenticated;
  const char* basic_after_check;
  const char* api_key_after_check;
};

// Combines the fixture with the parameter interface rather than TestWithParam, which would bring
// in a second ::testing::Test base. Each case therefore starts from a cleared environment.
class CredentialFlow : public EnvTest, public ::testing::WithParamInterface<CredentialCase> {};

TEST_P(CredentialFlow, ExportThenCheck) {
  const auto& c = GetParam();
  // Turns nullptr into an empty optional, so the comparison demands an unset variable and would
  // not accept an empty one.
  auto opt = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
  if (c.basic_before) base::env::set("ONDRELAI_BASIC_AUTH", c.basic_before);
  Json config = J(c.config);
  cli::_set_ruvo_env(config);
  // Read between the two calls, because _resolve_auth may change the credential afterwards.
  // Username and key are chosen separately: in RunKeysWinOverCxNames the username u wins, but the
  // empty access_key yields to ck, and "u:ck" encodes to dTpjaw==.
  EXPECT_EQ(env("CX_USERNAME"), opt(c.cx_user));
  EXPECT_EQ(env("CX_ACCESS_KEY"), opt(c.cx_key));
  EXPECT_EQ(env("ONDRELAI_BASIC_AUTH"), opt(c.basic_after_export));
  EXPECT_EQ(cli::_resolve_auth(config), c.authenticated);
  EXPECT_EQ(env("ONDRELAI_BASIC_AUTH"), opt(c.basic_after_check));
  EXPECT_EQ(env("ONDRELAI_API_KEY"), opt(c.api_key_after_check));
}

// base64("u:k") and base64("cu:ck"), as Python writes them.
INSTANTIATE_TEST_SUITE_P(
    Cases, CredentialFlow,
    ::testing::Values(
        CredentialCase{"UserWithoutKeyWritesNothing", R"({"username": "u"})", nullptr, nullptr, nullptr, nullptr, false,
                       nullptr, nullptr},
        CredentialCase{"CxNamesAloneAreAcceptedThroughTheEnvironment", R"({"cx_username": "cu", "cx_access_key": "ck"})",
                       nullptr, "cu", "ck", "Y3U6Y2s=", true, "Y3U6Y2s=", nullptr},
        // Had the check used the cx_ names itself, it would have overwritten the kept value.
        CredentialCase{"CxNamesKeepAnEarlierBasicCredential", R"({"cx_username": "cu", "cx_access_key": "ck"})", "old",
                       "cu", "ck", "old", true, "old", nullptr},
        CredentialCase{"TheCheckOverwritesWhatTheExportKept", R"({"username": "u", "access_key": "k"})", "old", "u", "k",
                       "old", true, "dTpr", nullptr},
        CredentialCase{"BearerWithBasicKeysLeavesBothSet",
                       R"({"auth": {"type": "bearer", "token": "T"}, "username": "u", "access_key": "k"})", nullptr, "u",
                       "k", "dTpr", true, "dTpr", "T"},
        CredentialCase{"RunKeysWinOverCxNames",
                       R"({"username": "u", "cx_username": "cu", "access_key": "", "cx_access_key": "ck"})", nullptr, "u",
                       "ck", "dTpjaw==", true, "dTpjaw==", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnvTest, CredentialCheckFallsBackOnTheActiveStoredProfile) {
  // The lookup takes two steps: config.json names the profile and the environment, here work and
  // stage, and those two form the path to the credentials file below profiles.
  fs::path store = home_ / ".ondrelai" / "pellanai";
  write(store / "config.json", R"({"active_profile": "work", "default_env": "stage"})");
  EXPECT_FALSE(cli::_resolve_auth(Json::object()));  // active profile, no credentials file
  write(store / "profiles" / "work" / "stage" / "credentials", R"({"access_token": "stored", "refresh_token": null})");
  EXPECT_TRUE(cli::_resolve_auth(Json::object()));
  EXPECT_EQ(env("ONDRELAI_API_KEY"), "stored");

  // The stored token was copied into this variable, and left there it would fail the checks below
  // that nothing is written.
  base::env::unset("ONDRELAI_API_KEY");
  // Without a token text the store's data is broken: never sent as the key "None".
  for (const char* broken : {R"({"refresh_token": "r"})", R"({"access_token": null})", R"({"access_token": ["t"]})"}) {
    write(store / "profiles" / "work" / "stage" / "credentials", broken);
    EXPECT_THROW(cli::_resolve_auth(Json::object()), std::runtime_error) << broken;
    EXPECT_FALSE(env("ONDRELAI_API_KEY")) << broken;
  }

  base::env::unset("ONDRELAI_API_KEY");
  // With no active profile the broken credentials file from the loop is not reached: the result is
  // a plain false, not an exception.
  write(store / "config.json", R"({"default_env": "stage"})");
  EXPECT_FALSE(cli::_resolve_auth(Json::object()));
}

TEST(EvidenceSettings, OffUnlessAPackFolderIsGiven) {
  // The pack folder is the switch: an offset alone, or an empty folder name, leaves evidence off.
  for (const char* off : {"{}", R"({"evidence": null})", R"({"evidence": {"ordinal_offset": 3}})",
                          R"({"evidence": {"pack_test_dir": ""}})", R"({"evidence": {}})"}) {
    EXPECT_FALSE(cli::parse_evidence_config(J(off))) << off;
  }
  struct Case { const char* offset; long long want; };
  // An absent offset is 0 and numeric text is parsed. Fractions are cut toward zero, so 12.9 gives
  // 12 and -2.5 gives -2, where rounding down would give -3.
  for (auto c : {Case{"", 0}, Case{R"(, "ordinal_offset": "12")", 12}, Case{R"(, "ordinal_offset": 12.9)", 12},
                 Case{R"(, "ordinal_offset": -2.5)", -2}, Case{R"(, "ordinal_offset": 7)", 7}}) {
    auto e = cli::parse_evidence_config(J((std::string(R"({"evidence": {"pack_test_dir": "/p")") + c.offset + "}}").c_str()));
    // A fatal check, because the next line dereferences the optional.
    ASSERT_TRUE(e) << c.offset;
    EXPECT_EQ(*e, (cli::EvidenceConfig{"/p", c.want})) << c.offset;
  }
  // Offsets beyond 64 bits cannot number a step here: refused, never wrapped.
  for (const char* bad : {R"("x1")", "[]", "null", "1e20", "-1e20", "18446744073709551615"}) {
    EXPECT_THROW(cli::parse_evidence_config(
                     J((std::string(R"({"evidence": {"pack_test_dir": "/p", "ordinal_offset": )") + bad + "}}").c_str())),
                 std::invalid_argument)
        << bad;
  }
}

TEST(EvidenceCounters, OrdinalsRiseAcrossLoggersAndRunIndexesFollowTheBase) {
  // The first argument is the last ordinal already used, so 7 makes the next one 8; the second is
  // the first run index handed out. The callables from next_ordinal draw on one shared count,
  // which is why first continues with 11 after second took 10.
  cli::EvidenceCounters counters(7, 2);
  EXPECT_EQ(counters.take_run_index(), 2);
  auto first = counters.next_ordinal();
  EXPECT_EQ(first(), 8);
  EXPECT_EQ(first(), 9);
  EXPECT_EQ(counters.take_run_index(), 3);
  auto second = counters.next_ordinal();
  EXPECT_EQ(second(), 10);
  EXPECT_EQ(first(), 11);
  // Base run index 0: the loggers take 0 and 1; a third ordinal after two
  // steps of the first logger is offset + 3.
  cli::EvidenceCounters fresh(0, 0);
  EXPECT_EQ(fresh.take_run_index(), 0);
  auto one = fresh.next_ordinal();
  EXPECT_EQ(one(), 1);
  EXPECT_EQ(one(), 2);
  EXPECT_EQ(fresh.take_run_index(), 1);
  EXPECT_EQ(fresh.next_ordinal()(), 3);
}

TEST(ReplayResultCodes, OnlySuccessAndConfirmedProductBugsCarryCodes) {
  struct Case { bool success; const char* verdict; const char* want; };
  // Success yields 100 whatever the verdict says. A failure needs both a truthy confirmed and the
  // family application_issue to get 740; if either is missing, or the verdict is null, the result
  // is an empty object with no codes.
  for (auto c : {Case{true, R"({"confirmed": true, "family": "flaky"})", R"({"result_code": 100, "reason_code": "success.complete"})"},
                 Case{true, "null", R"({"result_code": 100, "reason_code": "success.complete"})"},
                 Case{false, R"({"confirmed": true, "family": "application_issue"})",
                      R"({"result_code": 740, "reason_code": "assertion_error.confirmed_product_bug"})"},
                 Case{false, R"({"confirmed": true, "family": "flaky"})", "{}"},
                 Case{false, R"({"confirmed": 0, "family": "application_issue"})", "{}"},
                 Case{false, "null", "{}"}}) {
    EXPECT_EQ(cli::replay_result_codes(c.success, J(c.verdict)), J(c.want)) << c.verdict;
  }
}

TEST(ReplayRunLog, EvidencePackLogsFolderOrBesideTheRunFolder) {
  fs::path root = fs::temp_directory_path() / ("replay_log_" + std::to_string(::getpid()));
  fs::remove_all(root);
  // Without an evidence target the log lies beside the run folder: for runs/r1 it is runs/run.log,
  // not a file inside r1.
  EXPECT_EQ(cli::_replay_run_log_path(std::nullopt, root / "runs" / "r1"), (root / "runs" / "run.log").string());
  EXPECT_EQ(cli::_replay_run_log_path(cli::EvidenceLogTarget{root / "pack", 3}, root / "runs" / "r1"),
            (root / "pack" / "logs" / "3-run.log").string());
  // The root was deleted at the start, so this folder can exist only because the path function
  // creates it, ready for the log to be opened.
  EXPECT_TRUE(fs::is_directory(root / "pack" / "logs"));
  fs::remove_all(root);
}

}  // namespace
