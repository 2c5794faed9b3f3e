/*
 * Checks how the step client picks its settings, builds the body and headers of a call, and turns
 * the answer into tool calls or a terminal error state. Request tests swap the network for a
 * scripted transport that records what is sent, so bytes and header order can be compared exactly.
 * Later tests run the client against a fake controller on loopback to cover round trips,
 * cancellation, deadlines and parallel calls. Credentials, session and source may still arrive in
 * the environment after construction, so the order of environment change, construction and call
 * matters. Where text encoding counts, a Python process supplies the reference.
 */
#include "agent/step_client.hpp"

#include "base/pytext.hpp"
#include "deployment_settings.hpp"
#include "nodes/reasoning.pb.h"
#include "tests/support/process.hpp"
#include "tests/agent/step/step_test_env.hpp"
#include "tests/fakes/controller/fake_controller.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

using agent::Json;
using agent::StepClient;
using step_test::CleanEnv;
using step_test::ScriptedAnswer;
using step_test::ScriptedTransport;
using Fields = std::vector<std::pair<std::string, std::string>>;

// The header tests call this twice, before and after the client is built, to show which settings
// are looked up late.
void set_env(const std::vector<std::pair<std::string, std::string>>& vars) {
  for (const auto& [k, v] : vars) base::env::set(k, v);
}

// ---- settings resolution -------------------------------------------------

struct ResolutionCase {
  // The initialisers let a row stop after the last member it cares about. Left-out credentials
  // then expect no value, and left-out texts expect an empty string.
  std::string name{};
  std::vector<std::pair<std::string, std::string>> env{};
  StepClient::Args args{};
  std::string base_url{};
  std::optional<std::string> api_key{};
  std::optional<std::string> basic_auth_key{};
  std::string session_id{};
  std::string source{};
};

class StepClientResolution : public CleanEnv, public ::testing::WithParamInterface<ResolutionCase> {};

// The accessors are compared one by one, so a setting that takes its value from the wrong variable
// shows up even when the others are right.
TEST_P(StepClientResolution, SettingsComeFromArgumentThenEnvironmentThenDefault) {
  const auto& c = GetParam();
  set_env(c.env);
  StepClient client(c.args);
  EXPECT_EQ(client.base_url(), c.base_url);
  // The two credentials are optional and report "not set" as no value, while session id and source
  // report it as an empty string.
  EXPECT_EQ(client.api_key(), c.api_key);
  EXPECT_EQ(client.basic_auth_key(), c.basic_auth_key);
  EXPECT_EQ(client.session_id(), c.session_id);
  EXPECT_EQ(client.source(), c.source);
}

const std::string kProd = deployment::kControllerUrlProd;
const std::string kStage = deployment::kControllerUrlStage;

// An argument beats its variable and the variable beats the default. Empty text counts as not set
// at both levels: an api_key argument of "" gives way to "k-env", and an empty base URL variable
// lets the environment name decide. Only the exact word "stage" selects the stage address, so
// "STAGE", "dev" and "" all mean production. A base URL from either source ranks above the
// environment name.
INSTANTIATE_TEST_SUITE_P(
    Cases, StepClientResolution,
    ::testing::Values(
        ResolutionCase{"nothing_set", {}, {}, kProd, std::nullopt, std::nullopt, "", ""},
        ResolutionCase{"stage_env", {{"ONDRELAI_ENV", "stage"}}, {}, kStage},
        ResolutionCase{"prod_env", {{"ONDRELAI_ENV", "prod"}}, {}, kProd},
        ResolutionCase{"stage_in_capitals_is_prod", {{"ONDRELAI_ENV", "STAGE"}}, {}, kProd},
        ResolutionCase{"unknown_env_is_prod", {{"ONDRELAI_ENV", "dev"}}, {}, kProd},
        ResolutionCase{"empty_env_is_prod", {{"ONDRELAI_ENV", ""}}, {}, kProd},
        ResolutionCase{"env_argument_wins", {{"ONDRELAI_ENV", "prod"}}, {.env = "stage"}, kStage},
        ResolutionCase{"empty_base_url_variable_ignored", {{"ONDRELAI_BASE_URL", ""}, {"ONDRELAI_ENV", "stage"}}, {}, kStage},
        ResolutionCase{"base_url_variable", {{"ONDRELAI_BASE_URL", "http://h/x"}}, {}, "http://h/x"},
        ResolutionCase{"base_url_argument_wins", {{"ONDRELAI_BASE_URL", "http://h/x"}}, {.base_url = "http://a/b"}, "http://a/b"},
        ResolutionCase{"empty_argument_falls_through", {{"ONDRELAI_API_KEY", "k-env"}}, {.api_key = ""}, kProd, "k-env"},
        ResolutionCase{"all_from_environment",
                       {{"ONDRELAI_API_KEY", "k"}, {"ONDRELAI_BASIC_AUTH", "b"}, {"ONDRELAI_SESSION_ID", "s"},
                        {"ONDRELAI_SOURCE", "server"}},
                       {}, kProd, "k", "b", "s", "server"},
        ResolutionCase{"arguments_win",
                       {{"ONDRELAI_API_KEY", "k"}, {"ONDRELAI_BASIC_AUTH", "b"}, {"ONDRELAI_SESSION_ID", "s"}},
                       {.api_key = "k2", .basic_auth_key = "b2", .session_id = "s2"}, kProd, "k2", "b2", "s2"}),
    [](const auto& info) { return info.param.name; });

// ---- the request: body bytes and headers ---------------------------------

class StepRequest : public CleanEnv {
 protected:
  // Shared with the client, so the test can still read the recorded requests after the call.
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  // Adds the recording transport to a test's own arguments. The address is filled in only when
  // none was given, which lets a test try a special base URL.
  StepClient::Args args(StepClient::Args a = {}) {
    a.transport = transport;
    if (!a.base_url) a.base_url = "http://controller.test/v1";
    return a;
  }
  base::CancelToken token;
};

TEST_F(StepRequest, BodyIsCompactUtf8WithMembersInOrder) {
  StepClient client(args({.session_id = "s-1"}));
  // The members are out of alphabetical order, one is not a known field, and the accents are
  // written as escapes. The body must keep the order, pass the unknown field on and carry the
  // characters as raw UTF-8.
  Json context = Json::parse(R"({"zeta":1,"alpha":"caf\u00e9 \u2603","not_a_field":[1.5,null,true]})");
  StepClient::StepOptions options;
  options.sub_node = "select";
  client.step("reasoning", context, options, token);

  // The session id given at construction shows up inside the body, and debug is true although the
  // options never set it.
  const auto& request = transport->last();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://controller.test/v1/ruvo-alpha/step");
  // The expected bytes are spelled out: c3 a9 is U+00E9 and e2 98 83 is U+2603 in UTF-8. No space
  // follows a comma or colon, and external_tools is an empty array when no tools were given.
  EXPECT_EQ(request.body,
            "{\"node\":\"reasoning\",\"sub_node\":\"select\",\"session_id\":\"s-1\","
            "\"context_json\":{\"zeta\":1,\"alpha\":\"caf\xc3\xa9 \xe2\x98\x83\",\"not_a_field\":[1.5,null,true]},"
            "\"external_tools\":[],\"debug\":true}");

  // The same bytes as CPython's compact, non-ASCII-preserving dump.
  const std::string script =
      "import json,sys\n"
      "b=sys.stdin.buffer.read().decode()\n"
      "sys.stdout.write(json.dumps(json.loads(b),ensure_ascii=False,separators=(',',':')))";
  // The body goes in through standard input and not the command line, so no shell or locale can
  // alter its bytes. Python parses it and dumps it again, and getting the same bytes back means
  // both writers agree on spacing, order and number format.
  test_support::ProcessOptions feed;
  feed.input = request.body;
  auto r = test_support::run_process({RUVO_TEST_PYTHON, "-c", script}, feed);
  // Stops here if Python failed, since its output would then say nothing about the body. The
  // process's error text is shown as the reason.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, request.body);
}

// With debug off the key is absent, not sent as false. A server that only tests for its presence
// would otherwise read it wrongly.
TEST_F(StepRequest, DebugFalseLeavesTheKeyOutAndToolsGoUnchanged) {
  StepClient client(args());
  Json tools = Json::parse(R"([{"type":"function","function":{"name":"t","parameters":{"type":"object"}}}])");
  StepClient::StepOptions options;
  options.debug = false;
  // The options hold a pointer, so the Json behind it must stay alive until the step call returns.
  options.external_tools = &tools;
  client.step("vision", Json::object(), options, token);
  Json body = Json::parse(transport->last().body);
  EXPECT_FALSE(body.contains("debug"));
  EXPECT_EQ(body["external_tools"], tools);
  // An empty context is sent as {} and never as null.
  EXPECT_EQ(body["context_json"], Json::object());

  // The same options object is reused with a different target. An empty list gives the same [] as
  // passing no tools.
  Json empty = Json::array();
  options.external_tools = &empty;
  client.step("vision", Json::object(), options, token);
  EXPECT_EQ(Json::parse(transport->last().body)["external_tools"], Json::array());
}

// The overload for protobuf messages converts the context to JSON. Field names stay in their
// snake_case form. A step_number of 0 equals the field's default and is left out, so the receiver
// cannot tell "zero" from "not set".
TEST_F(StepRequest, MessageContextIsNestedAsItsJsonForm) {
  StepClient client(args());
  zirizevaz::nodes::ReasoningContext context;
  context.set_objective("Buy milk");
  context.set_step_number(0);
  context.set_max_steps(30);
  client.step("reasoning", context, token);
  Json body = Json::parse(transport->last().body);
  EXPECT_EQ(body["context_json"].dump(), R"({"objective":"Buy milk","max_steps":30})");
}

// JSON has no form for NaN or infinity, and nlohmann's dump would quietly write null. The client
// therefore has to look for such numbers itself, in the context and, nested inside, in the tools.
TEST_F(StepRequest, NonFiniteNumberIsRefusedBeforeSending) {
  StepClient client(args());
  Json context = Json::object();
  context["score"] = std::nan("");
  EXPECT_THROW(client.step("reasoning", context, token), std::invalid_argument);
  Json tools = Json::array({Json::object({{"limit", INFINITY}})});
  StepClient::StepOptions options;
  options.external_tools = &tools;
  EXPECT_THROW(client.step("reasoning", Json::object(), options, token), std::invalid_argument);
  // Both calls failed before reaching the transport, so nothing half-built was sent.
  EXPECT_TRUE(transport->requests().empty());
}

// A row has two environment steps with the construction of the client between them. The expected
// headers are the full list in order, and the session id of the body is checked apart from them.
struct HeaderCase {
  std::string name{};
  std::vector<std::pair<std::string, std::string>> env_before;  // before construction
  StepClient::Args args{};
  std::vector<std::pair<std::string, std::string>> env_after;   // between construction and the call
  std::optional<agent::AuthHeaders> auth_headers{};
  Fields headers{};
  std::string body_session{};
};

class StepHeaders : public StepRequest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(StepHeaders, HeaderSetAndOrder) {
  const auto& c = GetParam();
  set_env(c.env_before);
  // The row's arguments are completed with the recording transport before use. The client is built
  // exactly between the two environment changes.
  StepClient client(args(c.args));
  set_env(c.env_after);
  StepClient::StepOptions options;
  options.auth_headers = c.auth_headers;
  client.step("reasoning", Json::object(), options, token);
  // The whole list is compared, so a missing header, an extra one or a changed order fails the
  // row.
  EXPECT_EQ(step_test::header_list(transport->last()), c.headers);
  // Body and headers must agree on the session. The row with "X-Session-Id" is the exception: the
  // header goes out, yet the body holds an empty id.
  EXPECT_EQ(Json::parse(transport->last().body)["session_id"], c.body_session);
}

// Opens the list in each row except the one where a forwarded Content-Type takes its place.
const std::pair<std::string, std::string> kJson{"Content-Type", "application/json"};
const std::pair<std::string, std::string> kCaps{"x-client-caps", "self-label"};

// Without forwarded headers the client sends content type, session and source, even when those two
// are empty, then Authorization if there is a credential, then its caps. Basic beats Bearer, even
// when the Bearer key is found later in the environment. Forwarded headers replace session, source
// and credentials altogether. Names are compared by case, and a repeated name keeps its first
// position with the last value: a=1 then a=2 leaves one a with 2. The caps entry follows the same
// rule, so a forwarded one is overwritten in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, StepHeaders,
    ::testing::Values(
        HeaderCase{"no_credentials", {}, {}, {}, std::nullopt,
                   {kJson, {"x-session-id", ""}, {"x-source", ""}, kCaps}, ""},
        HeaderCase{"basic_wins_over_bearer", {{"ONDRELAI_API_KEY", "key"}, {"ONDRELAI_BASIC_AUTH", "dXNlcjpwYXNz"}}, {}, {},
                   std::nullopt,
                   {kJson, {"x-session-id", ""}, {"x-source", ""}, {"Authorization", "Basic dXNlcjpwYXNz"}, kCaps}, ""},
        HeaderCase{"key_exported_after_construction", {}, {}, {{"ONDRELAI_API_KEY", "late"}, {"ONDRELAI_SOURCE", "cli"},
                   {"ONDRELAI_SESSION_ID", "sess"}}, std::nullopt,
                   {kJson, {"x-session-id", "sess"}, {"x-source", "cli"}, {"Authorization", "Bearer late"}, kCaps}, "sess"},
        HeaderCase{"argument_key_wins_over_environment", {}, {.api_key = "mine"}, {{"ONDRELAI_API_KEY", "env"}},
                   std::nullopt,
                   {kJson, {"x-session-id", ""}, {"x-source", ""}, {"Authorization", "Bearer mine"}, kCaps}, ""},
        HeaderCase{"argument_basic_wins_over_environment_bearer", {}, {.basic_auth_key = "b64"},
                   {{"ONDRELAI_API_KEY", "env"}}, std::nullopt,
                   {kJson, {"x-session-id", ""}, {"x-source", ""}, {"Authorization", "Basic b64"}, kCaps}, ""},
        HeaderCase{"client_session_wins", {}, {.session_id = "own"}, {{"ONDRELAI_SESSION_ID", "env"}}, std::nullopt,
                   {kJson, {"x-session-id", "own"}, {"x-source", ""}, kCaps}, "own"},
        HeaderCase{"empty_forwarded_headers_count_as_none", {}, {}, {{"ONDRELAI_API_KEY", "k"}}, agent::AuthHeaders{},
                   {kJson, {"x-session-id", ""}, {"x-source", ""}, {"Authorization", "Bearer k"}, kCaps}, ""},
        HeaderCase{"forwarded_headers_only", {}, {.api_key = "ignored"}, {{"ONDRELAI_SESSION_ID", "env"}},
                   agent::AuthHeaders{{"Authorization", "Bearer theirs"}, {"x-session-id", "fwd"}},
                   {kJson, {"Authorization", "Bearer theirs"}, {"x-session-id", "fwd"}, kCaps}, "fwd"},
        HeaderCase{"forwarded_session_key_is_case_sensitive", {}, {}, {},
                   agent::AuthHeaders{{"X-Session-Id", "upper"}},
                   {kJson, {"X-Session-Id", "upper"}, kCaps}, ""},
        HeaderCase{"forwarded_same_name_replaces_in_place", {}, {}, {},
                   agent::AuthHeaders{{"Content-Type", "text/plain"}, {"a", "1"}, {"a", "2"}},
                   {{"Content-Type", "text/plain"}, {"a", "2"}, kCaps}, ""},
        HeaderCase{"client_caps_replace_a_forwarded_entry_in_place", {}, {}, {},
                   agent::AuthHeaders{{"x-client-caps", "other"}, {"z", "1"}},
                   {kJson, kCaps, {"z", "1"}}, ""}),
    [](const auto& info) { return info.param.name; });

// A line break in a value could start a new header, so the call is refused. The message names the
// header but leaves out its value, which may be a credential.
TEST_F(StepRequest, LineBreakInAHeaderValueIsRefusedWithoutShowingIt) {
  // The bad value comes through the environment, which shows that the check covers looked-up
  // settings as well as arguments.
  base::env::set("ONDRELAI_API_KEY", "sk-1\r\nX-Evil: 1");
  StepClient client(args());
  try {
    client.step("reasoning", Json::object(), token);
    ADD_FAILURE() << "sent a header with a line break";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "header Authorization holds a line break or NUL");
  }
  StepClient::StepOptions options;
  // Forwarded headers go through the same check, and a lone line feed is enough to be refused.
  options.auth_headers = agent::AuthHeaders{{"x-session-id", "a\nb"}};
  EXPECT_THROW(client.step("reasoning", Json::object(), options, token), std::invalid_argument);
  EXPECT_TRUE(transport->requests().empty());
}

TEST_F(StepRequest, TrailingSlashOfBaseUrlIsKept) {
  StepClient client(args({.base_url = "http://h/v1/"}));
  client.step("wait", Json::object(), token);
  EXPECT_EQ(transport->last().url, "http://h/v1//ruvo-alpha/step");
}

TEST_F(StepRequest, AnswerGetsRequestIdOnlyWhenItIsAnObject) {
  StepClient client(args());
  base::http::Headers with_id;
  with_id.add("X-Request-ID", "req-7");
  // The three answers are used in order: an object with the id header, an object without it, and
  // an array with it.
  transport->push({200, R"({"tool_calls":[]})", with_id});
  transport->push({200, R"({"tool_calls":[]})", {}});
  transport->push({200, R"([1,2])", with_id});
  EXPECT_EQ(client.step("a", Json::object(), token)["_request_id"], "req-7");
  Json no_id = client.step("a", Json::object(), token);
  // Checked before the member is read, because operator[] on a non-const Json inserts a null for a
  // missing key and the next check would then pass for the wrong reason.
  ASSERT_TRUE(no_id.contains("_request_id"));
  EXPECT_TRUE(no_id["_request_id"].is_null());
  // An array has no place for the id, so it is returned untouched and the id is lost.
  EXPECT_EQ(client.step("a", Json::object(), token), Json::parse("[1,2]"));
}

// Only status 200 is a success. Even 201 and 204 raise the error, so code that adds another
// success status has to change this list.
TEST_F(StepRequest, AnyStatusButOkIsAStepApiErrorCarryingTheBody) {
  StepClient client(args({.api_key = "secret-key"}));
  for (int status : {201, 204, 302, 401, 402, 403, 500}) {
    // The text differs per status, so an error that carried an earlier answer's body would be
    // noticed.
    transport->push({status, "nope " + std::to_string(status), {}});
    try {
      client.step("reasoning", Json::object(), token);
      ADD_FAILURE() << status << " did not raise";
    } catch (const agent::StepAPIError& e) {
      EXPECT_EQ(e.status, status);
      EXPECT_EQ(e.message, "nope " + std::to_string(status));
      // The full text is compared, which also shows that the API key given above is not part of
      // it.
      EXPECT_EQ(std::string(e.what()), "Step API error " + std::to_string(status) + ": nope " + std::to_string(status));
    }
  }
  // Seven statuses and seven requests: the step client leaves any retry to its caller.
  EXPECT_EQ(transport->requests().size(), 7u);  // nothing retried

  // A body that is not UTF-8 (a proxy's Latin-1 page) is decoded with
  // replacement characters, as CPython's decode(errors="replace") does, so
  // the refusal state can be written out.
  const std::string latin1 = "Zugriff verweigert: Schl\xfcssel ung\xfcltig \xed\xa0\x80 \xe2\x82";
  // Python decodes the same bytes and its output becomes the expected text. That spares the test
  // from fixing by hand how many replacement characters each broken sequence yields.
  test_support::ProcessOptions feed;
  feed.input = latin1;
  auto python = test_support::run_process(
      {RUVO_TEST_PYTHON, "-c", "import sys; sys.stdout.buffer.write(sys.stdin.buffer.read().decode('utf-8', 'replace').encode())"},
      feed);
  ASSERT_EQ(python.status, 0) << python.err;
  // Status 401 is used because it leads to a terminal state, which lets the decoded text be
  // followed into the state as well.
  transport->push({401, latin1, {}});
  try {
    client.step("reasoning", Json::object(), token);
    ADD_FAILURE() << "401 did not raise";
  } catch (const agent::StepAPIError& e) {
    EXPECT_EQ(e.message, python.out);
    auto state = agent::controller_error_state(e);
    ASSERT_TRUE(state);
    // The state is written as JSON and read back. Raw bytes that are not UTF-8 would make the
    // writing fail, so decoding has to happen before this point.
    EXPECT_EQ(Json::parse(base::pytext::dumps(state->to_json()))["error_message"],
              "Controller auth failed: " + python.out);
  }
}

// Closing is not final: the next step opens a new connection object as needed. Calling close on an
// unused client must do no harm.
TEST_F(StepRequest, CloseThenStepUsesAFreshClient) {
  StepClient client(args());
  client.close();  // before any call: nothing to do
  client.step("a", Json::object(), token);
  client.close();
  client.step("a", Json::object(), token);
  EXPECT_EQ(transport->requests().size(), 2u);
}

// ---- answers of the step API ---------------------------------------------

struct ParseCase {
  // Answer and expected calls are kept as JSON text, and the test reads both with the same parser,
  // so differences in spacing do not count.
  std::string name{};
  std::string answer{};
  std::string calls;  // expected, as JSON text
};

class ParseStepResponse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseStepResponse, ToolCallsWithDecodedArguments) {
  const auto& c = GetParam();
  EXPECT_EQ(agent::parse_step_response(base::pytext::loads(c.answer)), base::pytext::loads(c.calls));
}

// Argument text is decoded, and an object is taken as it is. Missing arguments, null, a number or
// a bare array become {}. The text "[1,2]" still gives the array [1,2], because decoded text is
// passed on whatever its type. A missing name becomes an empty one. Order and repeated names are
// kept, since each entry is a separate call.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseStepResponse,
    ::testing::Values(
        ParseCase{"empty_answer", "{}", "[]"},
        ParseCase{"text_arguments",
                  R"({"tool_calls":[{"name":"decide_action","arguments_json":"{\"status\":\"continue\",\"n\":1}"}]})",
                  R"([{"name":"decide_action","arguments":{"status":"continue","n":1}}])"},
        ParseCase{"object_arguments", R"({"tool_calls":[{"name":"a","arguments_json":{"x":[1]}}]})",
                  R"([{"name":"a","arguments":{"x":[1]}}])"},
        ParseCase{"array_text_passes_through", R"({"tool_calls":[{"name":"a","arguments_json":"[1,2]"}]})",
                  R"([{"name":"a","arguments":[1,2]}])"},
        ParseCase{"missing_arguments", R"({"tool_calls":[{"name":"a"}]})", R"([{"name":"a","arguments":{}}])"},
        ParseCase{"null_number_array_become_empty_maps",
                  R"({"tool_calls":[{"name":"a","arguments_json":null},{"name":"b","arguments_json":3},{"name":"c","arguments_json":[1]}]})",
                  R"([{"name":"a","arguments":{}},{"name":"b","arguments":{}},{"name":"c","arguments":{}}])"},
        ParseCase{"missing_name", R"({"tool_calls":[{"arguments_json":"{}"}]})", R"([{"name":"","arguments":{}}])"},
        ParseCase{"order_and_duplicates_kept",
                  R"({"tool_calls":[{"name":"b"},{"name":"a"},{"name":"b"}]})",
                  R"([{"name":"b","arguments":{}},{"name":"a","arguments":{}},{"name":"b","arguments":{}}])"}),
    [](const auto& info) { return info.param.name; });

// One bad entry fails the whole answer, even when a good one comes before it, so no caller acts on
// half a list. Empty argument text is an error although missing arguments are not, and tool_calls
// must be an array even when it is empty.
TEST(ParseStepResponseErrors, MalformedAnswersFailWithoutAPartialList) {
  for (const char* answer : {R"({"tool_calls":{}})", R"({"tool_calls":[{"name":"a"},"x"]})",
                             R"({"tool_calls":[{"name":"a","arguments_json":""}]})",
                             R"({"tool_calls":[{"name":"a","arguments_json":"{not json"}]})"}) {
    EXPECT_THROW(agent::parse_step_response(base::pytext::loads(answer)), std::invalid_argument) << answer;
  }
}

// Arguments may also arrive as bytes. They are decoded to the same result as text would be.
TEST(ParseStepResponseBytes, ByteArgumentsAreDecodedAsUtf8Json) {
  Json answer = Json::object();
  std::string text = R"({"q":"é"})";
  Json call = Json::object();
  call["name"] = "t";
  // JSON text has no form for a binary value, so this answer is assembled by hand and not parsed
  // from a string.
  call["arguments_json"] = Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()));
  answer["tool_calls"] = Json::array({call});
  EXPECT_EQ(agent::parse_step_response(answer), Json::parse(R"([{"name":"t","arguments":{"q":"é"}}])"));
}

// Only 401 and 402 end a run with a state of their own. The overload for exception_ptr has to
// judge a stored exception in the same way.
TEST(ControllerErrorState, RefusalsBecomeTerminalStatesOthersNone) {
  auto auth = agent::controller_error_state(agent::StepAPIError(401, "bad key"));
  ASSERT_TRUE(auth);
  // Pins the wire form of the state: the server's text behind a fixed prefix, the number 550 and
  // the reason code, in this order.
  EXPECT_EQ(auth->to_json().dump(),
            R"({"error_message":"Controller auth failed: bad key","result_code":550,"reason_code":"infra_error.controller_auth"})");
  // The body is itself JSON here. It is appended as text and not unpacked.
  auto credits = agent::controller_error_state(agent::StepAPIError(402, "{\"detail\":\"0 left\"}"));
  ASSERT_TRUE(credits);
  EXPECT_EQ(credits->error_message, "Credits exhausted: {\"detail\":\"0 left\"}");
  EXPECT_EQ(credits->result_code, agent::ResultCode::CREDITS_EXHAUSTED);
  EXPECT_EQ(credits->reason_code, agent::ReasonCode::CREDITS_EXHAUSTED);

  EXPECT_FALSE(agent::controller_error_state(agent::StepAPIError(403, "x")));
  EXPECT_FALSE(agent::controller_error_state(agent::StepAPIError(500, "x")));
  // A timeout or a cancellation is no refusal by the controller, so both give no state and the
  // caller must handle them otherwise.
  EXPECT_FALSE(agent::controller_error_state(base::TimeoutError("timed out")));
  EXPECT_FALSE(agent::controller_error_state(std::make_exception_ptr(base::Cancelled())));
  // An empty body still gives a state, because the status alone decides.
  EXPECT_TRUE(agent::controller_error_state(std::make_exception_ptr(agent::StepAPIError(402, ""))));
}

// ---- against the fake controller on loopback ------------------------------

class StepAgainstController : public CleanEnv {
 protected:
  // The tests below build their client without an address argument, so this variable is what leads
  // them to the fake controller. It is set after the base fixture's own setup.
  void SetUp() override {
    CleanEnv::SetUp();
    base::env::set("ONDRELAI_BASE_URL", controller.base_url());
  }
  test_fakes::FakeController controller;
  base::CancelToken token;
};

TEST_F(StepAgainstController, ScriptedAnswerRoundTrip) {
  // Answers are scripted per node and sub-node, and an empty sub-node matches a step sent without
  // one.
  controller.script("reasoning", "", test_fakes::Answer::step({{"decide_action", R"({"status":"done"})"}}, 1.5)
                                         .with_header("x-request-id", "abc"));
  StepClient client;
  // Exported after the client exists, yet the Authorization header below carries it, so the lookup
  // happens per call over real HTTP too.
  base::env::set("ONDRELAI_API_KEY", "exported-later");
  Json answer = client.step("reasoning", Json::parse(R"({"objective":"é"})"), token);
  EXPECT_EQ(answer["_request_id"], "abc");
  EXPECT_EQ(answer["credits_consumed"], 1.5);
  // The extra members _request_id and credits_consumed do not disturb the parsing of the tool
  // calls.
  EXPECT_EQ(agent::parse_step_response(answer), Json::parse(R"([{"name":"decide_action","arguments":{"status":"done"}}])"));

  auto requests = controller.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/ruvo-controller/v1/ruvo-alpha/step");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer exported-later");
  EXPECT_EQ(requests[0].header("x-client-caps"), "self-label");
  EXPECT_EQ(requests[0].body_json()["context_json"]["objective"], "é");
}

TEST_F(StepAgainstController, RefusalsMapToTerminalStatesWithoutSecrets) {
  // Both credentials are set so that either of them could slip into an error text. The loop
  // searches each message for both.
  base::env::set("ONDRELAI_API_KEY", "sk-very-secret");
  base::env::set("ONDRELAI_BASIC_AUTH", "YmFzaWM6c2VjcmV0");
  controller.script("reasoning", "", test_fakes::Answer::text(401, "unauthorised"));
  controller.script("reasoning", "", test_fakes::Answer::text(402, "no credits"));
  controller.script("reasoning", "", test_fakes::Answer::text(500, "boom"));
  StepClient client;
  // An empty message in a row means that no terminal state is expected, as for status 500. The
  // rows must follow the order in which the answers were scripted.
  for (auto [status, message] : std::vector<std::pair<int, std::string>>{
           {401, "Controller auth failed: unauthorised"}, {402, "Credits exhausted: no credits"}, {500, ""}}) {
    try {
      client.step("reasoning", Json::object(), token);
      ADD_FAILURE() << "no error for " << status;
    } catch (const agent::StepAPIError& e) {
      EXPECT_EQ(e.status, status);
      std::string text = e.what();
      EXPECT_EQ(text.find("sk-very-secret"), std::string::npos);
      EXPECT_EQ(text.find("YmFzaWM6c2VjcmV0"), std::string::npos);
      auto state = agent::controller_error_state(e);
      EXPECT_EQ(state.has_value(), !message.empty());
      if (state) {
        EXPECT_EQ(state->error_message, message);
      }
    }
  }
}

// The status is 200, so the call passes the status check and fails while reading the body. The
// caller gets an invalid_argument and not a StepAPIError.
TEST_F(StepAgainstController, AnswerThatIsNotJsonFailsTheCall) {
  controller.script("summary", "success", test_fakes::Answer::text(200, "<html>oops</html>", "text/html"));
  StepClient client;
  StepClient::StepOptions options;
  // Must match the sub-node in the script line above for the HTML answer to be used.
  options.sub_node = "success";
  EXPECT_THROW(client.step("summary", Json::object(), options, token), std::invalid_argument);
}

TEST_F(StepAgainstController, HangingCallAbortsPromptlyWhenCancelled) {
  controller.script("reasoning", "", test_fakes::Answer::hang());
  StepClient client;
  base::CancelToken run;
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    // Waits until the request has arrived, so the cancel interrupts a call already in progress and
    // not one that never started.
    controller.wait_for_requests(1, std::chrono::seconds(5));
    // Noted before the cancel, so the measured time covers the whole way from the cancel to the
    // exception.
    cancelled_at = std::chrono::steady_clock::now();
    run.cancel("user stop");
  });
  EXPECT_THROW(client.step("reasoning", Json::object(), run), base::Cancelled);
  // Taken before the join, which would otherwise add the end of the helper thread to the
  // measurement.
  auto took = std::chrono::steady_clock::now() - cancelled_at;
  canceller.join();
  EXPECT_LT(took, std::chrono::milliseconds(100));
}

// The client gets no timeout of its own. The deadline comes from with_timeout, which passes its
// own token to the call, and the caller sees a TimeoutError where a user's cancel would give
// Cancelled.
TEST_F(StepAgainstController, HangingCallAbortsAtItsDeadline) {
  controller.script("wait", "", test_fakes::Answer::hang());
  StepClient client;
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(base::with_timeout(std::chrono::milliseconds(200), token,
                                  [&](const base::CancelToken& t) { return client.step("wait", Json::object(), t); }),
               base::TimeoutError);
  auto took = std::chrono::steady_clock::now() - start;
  // The deadline of 200 ms plus 100 ms for the abort itself.
  EXPECT_LT(took, std::chrono::milliseconds(300));
}

// Two nodes are stepped at the same time through one client object, each with the token handed to
// its callback. The client must therefore keep nothing per call that the other call could
// overwrite.
TEST_F(StepAgainstController, ConcurrentStepsShareOneClient) {
  controller.script("reasoning", "", test_fakes::Answer::step({}).meet("both"));
  controller.script("page_observer", "", test_fakes::Answer::step({}).meet("both"));
  StepClient client;
  base::run_parallel(token, {[&](const base::CancelToken& t) { client.step("reasoning", Json::object(), t); },
                             [&](const base::CancelToken& t) { client.step("page_observer", Json::object(), t); }});
  EXPECT_EQ(controller.requests().size(), 2u);
}

}  // namespace
