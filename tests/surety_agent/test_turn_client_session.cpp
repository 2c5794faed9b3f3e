// A long chat session against an endpoint that answers at once: the whole
// conversation is posted on every turn, so the agent's own work per turn must
// not grow with the session.

#include "surety_agent/conversation.hpp"
#include "surety_agent/turn_client.hpp"

#include "base/pytext.hpp"
#include "tests/fakes/turn/fake_turn_endpoint.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <time.h>

#include <algorithm>
#include <cstdio>

namespace surety_agent {
namespace {

// Counts CPU time of the calling thread alone, so time spent waiting for the endpoint and work
// done on other threads stay out of the figures.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Takes the samples by value because sorting would otherwise destroy the turn order that
// encode_only.back() relies on. The rank is cut down, not rounded: 200 samples at 0.9 give 0.9 *
// 199 = 179.1, so index 179. An empty vector would make size() - 1 wrap round, so at least one
// sample is needed.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

TEST(TurnSession, TwoHundredTurnsCostTheAgentLittleCpuEach) {
  test_fakes::FakeTurnEndpoint fake;
  // Each answer asks for one tool call, with an id made from the turn number, so every turn leaves
  // a call for the loop to answer and the conversation keeps growing.
  fake.set_default([](const test_fakes::TurnRequestRecord& r) {
    test_fakes::DoneFrame done;
    done.tool_calls = {{"c" + std::to_string(r.turn_id), "graph_search_similar", R"({"text":"sign in","k":5})"}};
    done.summary_text = "looked up similar use cases";
    return test_fakes::TurnAnswer::stream({test_fakes::sse_event("reasoning.delta", R"({"text":"thinking"})"),
                                           test_fakes::sse_event("text.delta", R"({"text":"ok"})"),
                                           test_fakes::turn_done(done)});
  });

  TurnClientOptions options;
  options.base_url = fake.base_url();
  options.log = [](std::string_view, std::string_view, const Json&) {};
  TurnClient client(options);

  Conversation conversation("extract");
  Json source = Json::object();
  source["source_id"] = "src-1";
  source["source_cid"] = "cid-1";
  source["doc_kind"] = "guide";
  std::string text;
  for (int i = 1; i <= 400; ++i) text += std::to_string(i) + ": the user signs in and opens the r\xC3\xA9sum\xC3\xA9 page\n";
  source["numbered_text"] = text;
  conversation.add_source_context(source);
  conversation.add_user_message("m-1", "extract the use cases");

  Json rows = Json::array();
  for (int i = 0; i < 10; ++i)
    rows.push_back({{"cid", "uc-" + std::to_string(i)}, {"title", "Sign in " + std::to_string(i)},
                    {"summary", "A user signs in with a password and lands on the dashboard."}, {"score", 0.125}});

  std::size_t deltas = 0;
  const OnEvent on_event = [&](std::string_view, std::int64_t, const Json&) { ++deltas; };
  std::vector<double> per_turn, encode_only;
  constexpr int kTurns = 200;
  for (int t = 1; t <= kTurns; ++t) {
    // Both readings below are taken from this start: the first covers only the encoding, the
    // second the request and the bookkeeping as well.
    const double start = thread_cpu_ms();
    const std::string body = conversation.wire_text();
    encode_only.push_back(thread_cpu_ms() - start);
    AcceptedTurn turn = client.call_turn({conversation.next_turn_id(), "sess-bench", body, on_event, nullptr});
    // The turn has to be accepted before its calls can be read as pending, and the result has to
    // be added before the next wire_text() so that the next body carries it.
    conversation.accept_turn(turn.assistant_item, turn.binding, turn.usage);
    for (const auto& call : conversation.pending_tool_calls())
      conversation.add_tool_result(call.id, call.name, ToolResultStatus::ok, rows);
    per_turn.push_back(thread_cpu_ms() - start);
  }

  const std::size_t final_body = conversation.wire_text().size();
  std::printf("[ session  ] %d turns, final body %zu bytes; agent CPU per turn: median %.3f ms, p90 %.3f ms, "
              "max %.3f ms; body encoding alone: median %.3f ms, last %.3f ms\n",
              kTurns, final_body, percentile(per_turn, 0.5), percentile(per_turn, 0.9),
              *std::max_element(per_turn.begin(), per_turn.end()), percentile(encode_only, 0.5), encode_only.back());

  EXPECT_EQ(conversation.next_turn_id(), kTurns + 1);
  // One reasoning.delta and one text.delta per turn reach the callback, 400 in all; the closing
  // frame is not counted.
  EXPECT_EQ(deltas, 2u * kTurns);
  EXPECT_EQ(fake.requests().size(), static_cast<std::size_t>(kTurns));
  EXPECT_GT(final_body, 300000u);  // the last turns really post a large conversation
  // The limit is on the median, so a few slow turns cannot fail the test.
  EXPECT_LT(percentile(per_turn, 0.5), 2.0);
  // The last body the endpoint saw is exactly the conversation the agent held then.
  const auto last = fake.requests().back();
  // After the last post the conversation gained the assistant item and one tool result, hence two
  // fewer items in the body.
  EXPECT_EQ(last.body_json()["conversation"]["items"].size(), conversation.items().size() - 2);
}

}  // namespace
}  // namespace surety_agent
