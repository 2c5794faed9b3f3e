// Headers as they leave the process through libcurl, read by a raw socket
// server: empty values must still be sent, since the controller reads them.

#include "agent/providers/ondrelai/adapter.hpp"
#include "agent/step_client.hpp"

#include "tests/agent/step/step_test_env.hpp"
#include "tests/support/http_test_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using agent::Json;

// Points both clients at one local server, whose recorded requests the test then examines in the
// order sent. The server picks its reply by path, and each client is expected to send a single
// request.
class WireHeaders : public step_test::CleanEnv {
 protected:
  test_support::HttpTestServer server{[](const test_support::ReceivedRequest& request, test_support::ServerConnection& c) {
    if (request.target.ends_with("/chat/completions")) {
      c.respond(200, R"({"choices":[{"message":{"role":"assistant","content":"hi"}}]})",
                {{"Content-Type", "application/json"}});
    } else {
      c.respond(200, R"({"tool_calls":[]})", {{"Content-Type", "application/json"}});
    }
  }};
  base::CancelToken token;
};

TEST_F(WireHeaders, EmptySessionAndSourceHeadersReachTheServer) {
  agent::StepClient step({.base_url = server.url("/v1")});
  step.step("reasoning", Json::object(), token);
  auto chat = agent::providers::OndrelaiProvider::create("ruvo-alpha", [&] {
    agent::providers::ProviderConfig config;
    config.base_url = server.url("/v1");
    return config;
  }());
  // The canned message has no tool_calls key, so the provider has to return an empty array.
  EXPECT_EQ(chat->chat_with_tools(Json::array(), Json::array(), "", std::nullopt, token), Json::array());

  auto requests = server.requests();
  // ASSERT stops the test on a wrong count, before requests[0] and requests[1] are indexed.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/ruvo-alpha/step");
  EXPECT_EQ(requests[1].target, "/v1/chat/completions");
  for (const auto& r : requests) {
    // libcurl drops a header passed as "Name:" with nothing after it and sends an empty one only
    // for "Name;". Authorization must be missing altogether, not empty.
    EXPECT_EQ(r.header("x-session-id"), "") << r.target;
    EXPECT_EQ(r.header("x-source"), "") << r.target;
    EXPECT_FALSE(r.header("authorization")) << r.target;
  }
  EXPECT_EQ(requests[1].header("x-model-role"), "reasoning");
}

}  // namespace
