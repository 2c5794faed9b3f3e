/*
 * Checks how loose JSON becomes API specs and how those specs are requested from the controller.
 * The first tests call the name cleanup, the spec parsing and the tool schema directly. The
 * fixture tests send an objective through a step client to a scripted fake controller, then
 * compare the request body, the parsed specs and the log. Answers must be scripted before the call
 * that uses them and are consumed in that order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/api_extraction.hpp"
#include "agent/api_tools.hpp"
#include "agent/logging_utils.hpp"
#include "agent/step_client.hpp"
#include "base/pytext.hpp"
#include "tests/fakes/controller/fake_controller.hpp"

namespace {

using agent::Json;
using test_fakes::Answer;
using test_fakes::ToolCall;
Json J(const char* text) { return base::pytext::loads(text); }

// Cleaning works on characters, not bytes: é takes two bytes in UTF-8 but gives one underscore, so
// "café crème" becomes caf__cr_me. Runs are not collapsed, and trimming comes last, which is why
// -.- turns into three underscores and then into nothing.
TEST(CanonicalApiName, OneUnderscorePerForeignCharacterThenTrimmed) {
  struct Case { const char* in; const char* want; };
  for (auto c : {Case{"order-id", "order_id"}, Case{"_internal", "internal"}, Case{"a--b", "a__b"},
                 Case{"-.-", ""}, Case{"", ""}, Case{"caf\xc3\xa9 cr\xc3\xa8me", "caf__cr_me"},
                 Case{"\xc3\xa9t\xc3\xa9", "t"}, Case{"Get User 2", "Get_User_2"}}) {
    EXPECT_EQ(agent::canonical_api_name(std::string(c.in)), c.want) << c.in;
  }
  EXPECT_EQ(agent::canonical_api_name(Json(nullptr)), "");
  EXPECT_EQ(agent::canonical_api_name(Json(12)), "12");
}

// A name that cleans to nothing, such as !!, falls back to api_call, and an absent or empty
// output_variable takes the cleaned name. The two fields follow different rules: the name loses
// its leading underscore, while the output variable keeps it (_keep) and gains one before a digit,
// so 9lives becomes _9lives.
TEST(ApiSpecFromDict, DefaultsAndDerivedNames) {
  struct Case { const char* dict; const char* name; const char* output; };
  for (auto c : {Case{"{}", "api_call", "api_call"}, Case{R"({"name": "!!"})", "api_call", "api_call"},
                 Case{R"({"name": "_internal"})", "internal", "internal"},
                 Case{R"({"name": "x", "output_variable": "_keep"})", "x", "_keep"},
                 Case{R"({"name": "x", "output_variable": "9lives"})", "x", "_9lives"},
                 Case{R"({"name": "x", "output_variable": 123})", "x", "_123"},
                 Case{R"({"name": "x", "output_variable": "a-b"})", "x", "a_b"},
                 Case{R"({"name": "get-user", "output_variable": ""})", "get_user", "get_user"}}) {
    auto spec = agent::ApiSpec::from_dict(J(c.dict));
    EXPECT_EQ(spec.name, c.name) << c.dict;
    EXPECT_EQ(spec.output_variable, c.output) << c.dict;
  }
  auto empty = agent::ApiSpec::from_dict(J("{}"));
  EXPECT_EQ(empty, (agent::ApiSpec{"api_call", "", "api_call", base::JsonBox::object(), "", base::JsonBox::object()}));
  Json d = J(R"({"name": "n", "request": {"method": "POST"}, "id": 7, "source_fragment": "call it", "other": 1})");
  auto spec = agent::ApiSpec::from_dict(d);
  // Changing the source after parsing shows that the spec holds its own copy of the request; a
  // shared object would now read GET.
  d["request"]["method"] = "GET";
  EXPECT_EQ(*spec.request, J(R"({"method": "POST"})"));
  EXPECT_EQ(spec.id, "7");
  EXPECT_EQ(spec.source_fragment, "call it");
  EXPECT_THROW(agent::ApiSpec::from_dict(J("[]")), std::invalid_argument);
}

TEST(ExecuteApiSchema, FixedTextsAndAFreshParameterObjectPerCall) {
  auto a = agent::build_execute_api_schema();
  auto b = agent::build_execute_api_schema();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.name, "execute_api");
  EXPECT_EQ(base::pytext::dumps(*a.parameters),
            "{\"type\": \"object\", \"properties\": {\"name\": {\"type\": \"string\", \"description\": \"The [API:name] "
            "identifier of the API task step.\"}}, \"required\": [\"name\"]}");
  EXPECT_EQ(a.instruction, "Call this tool to perform the API request for an API task step. Pass the step's `name`. Never navigate to the URL.");
  EXPECT_NE(a.description.find("NEVER navigate the browser to an API URL \xe2\x80\x94 call this tool instead."), std::string::npos);
  // If the calls shared one parameters object, b would lose the key together with a, and the last
  // check would find them equal.
  a.parameters->erase("required");
  EXPECT_EQ(agent::build_execute_api_schema(), b);
  EXPECT_FALSE(a == b);
}

class ApiExtraction : public ::testing::Test {
 protected:
  ApiExtraction() : client_(agent::StepClient::Args{fake_.base_url(), "key"}), logger_("x", true) {}
  std::vector<agent::ApiSpec> run(const std::string& objective, const Json* vars = nullptr) {
    return agent::extract_api_specs(objective, client_, vars, &logger_, base::CancelToken());
  }
  void answer(Answer a) { fake_.script("api_extraction", "", std::move(a)); }
  std::vector<std::string> names(const std::vector<agent::ApiSpec>& specs) {
    std::vector<std::string> out;
    for (const auto& s : specs) out.push_back(s.name);
    return out;
  }
  // Declared before client_ because members are built in declaration order and the client needs
  // the base URL of a fake that already exists.
  test_fakes::FakeController fake_;
  agent::StepClient client_;
  agent::BufferLogger logger_;
};

TEST_F(ApiExtraction, BlankObjectivesAskNothing) {
  EXPECT_TRUE(run("").empty());
  EXPECT_TRUE(run("   ").empty());
  EXPECT_TRUE(fake_.requests().empty());
}

// Calls with another name are skipped and the first extract_api_specs call decides, so neither
// "no" nor "later" shows up. The objective travels with its outer spaces, while the variable names
// go out sorted and without their values.
TEST_F(ApiExtraction, SendsSortedNamesAndParsesTheFirstMatchingCall) {
  answer(Answer::step({ToolCall{"other", R"({"specs": [{"name": "no"}]})"},
                       ToolCall{"extract_api_specs", R"({"specs": [{"name": "get-user"}, {"name": "b"}]})"},
                       ToolCall{"extract_api_specs", R"({"specs": [{"name": "later"}]})"}}));
  Json vars = J(R"({"b": {"value": 1}, "a": {"value": 2}})");
  auto specs = run(" objective ", &vars);
  EXPECT_EQ(names(specs), (std::vector<std::string>{"get_user", "b"}));
  auto reqs = fake_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body_json()["context_json"], J(R"({"objective": " objective ", "existing_variable_names": ["a", "b"]})"));
  EXPECT_EQ(reqs[0].body_json()["external_tools"], Json::array());
  EXPECT_NE(logger_.contents().find("api_extraction: 2 spec(s): ['get_user', 'b']"), std::string::npos);
}

TEST_F(ApiExtraction, AnEmptyAnswerIsFinalAndSilent) {
  // No tool call at all, and a call of another name only: each is one answer without specs.
  answer(Answer::step({}));
  answer(Answer::step({ToolCall{"other_tool", R"({"specs": [{"name": "no"}]})"}}));
  answer(Answer::step({ToolCall{"extract_api_specs", R"({"specs": [{"name": "never"}]})"}}));
  for (std::size_t i = 1; i <= 2; ++i) {
    EXPECT_TRUE(run("call the api").empty());
    EXPECT_EQ(fake_.requests().size(), i);
  }
  // The third answer is still queued, so an empty result did not trigger the retry that a
  // malformed one gets.
  EXPECT_EQ(fake_.unused_answers(), 1u);
  EXPECT_EQ(logger_.contents(), "");
}

// A spec that is not an object (3) fails the whole attempt, and the second attempt supplies the
// result. When both attempts fail, here by a 500 and then by arguments that are a list, the caller
// gets an empty result instead of an exception.
TEST_F(ApiExtraction, OneRetryThenDegrade) {
  answer(Answer::step({ToolCall{"extract_api_specs", R"({"specs": [3]})"}}));
  answer(Answer::step({ToolCall{"extract_api_specs", R"({"specs": [{"name": "ok"}]})"}}));
  EXPECT_EQ(names(run("call")), std::vector<std::string>{"ok"});
  std::string log = logger_.contents();
  EXPECT_NE(log.find("api_extraction attempt 1 failed: "), std::string::npos) << log;
  EXPECT_LT(log.find("attempt 1 failed"), log.find("1 spec(s): ['ok']"));

  // A separate logger keeps the lines of the first half out of the searches below.
  agent::BufferLogger second("y", true);
  answer(Answer::text(500, "down"));
  answer(Answer::step({ToolCall{"extract_api_specs", "[1]"}}));
  EXPECT_TRUE(agent::extract_api_specs("call", client_, nullptr, &second, base::CancelToken()).empty());
  log = second.contents();
  auto a1 = log.find("api_extraction attempt 1 failed"), a2 = log.find("api_extraction attempt 2 failed"),
       d = log.find("api_extraction degraded: proceeding without API tools");
  // A failed find gives npos, the largest value, so once d is known to be found the two
  // comparisons also prove that both attempt lines exist.
  ASSERT_NE(d, std::string::npos) << log;
  EXPECT_LT(a1, a2);
  EXPECT_LT(a2, d);
}

}  // namespace
