/*
 * Pins down the text and message builders that prepare a reasoning step's input. Span stripping is
 * compared with a regular expression run in a Python child process, while the other tests compare
 * against fixed literals. The context test fills a protobuf message from state, graph
 * configuration and overrides, then reads it back to show which source wins. The remaining tests
 * cover the call log and the tab and tool listings, including entries with absent fields.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "agent/graph/nodes/reasoning.hpp"
#include "agent/graph/nodes/step_context.hpp"
#include "nodes/reasoning.pb.h"
#include "tests/support/process.hpp"

using namespace agent::graph;
using namespace agent::graph::nodes;
using agent::Json;

namespace {

// The inline API call as a regular expression, run by CPython: the span
// definition the scanner must agree with.
std::vector<std::string> python_strip(const std::vector<std::string>& objectives) {
  // The lazy body runs to the next opener or the end of input, so text after a call is swallowed
  // too. Group 2 is set only if the bracket closes on the same line; without it, or with a blank
  // name, the placeholder carries no name.
  const std::string code = R"py(
import json, re, sys
R = re.compile(r"@ruvo_api\[([^\]\n]*)(\])?[\s\S]*?(?=@ruvo_api\[|\Z)")
def place(m):
    name = (m.group(1) or "").strip()
    return "[API call: " + name + "]" if m.group(2) and name else "[API call]"
print(json.dumps([R.sub(place, o) for o in json.loads(sys.argv[1])]))
)py";
  auto r = test_support::run_process({RUVO_TEST_PYTHON, "-c", code, nlohmann::json(objectives).dump()});
  // A non-void function can't use ASSERT, so a failed run still reaches the parse below, which
  // throws if the output isn't JSON.
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out).get<std::vector<std::string>>();
}

TEST(ApiSpans, AgreeWithTheSpanExpression) {
  // A name may itself contain an opener: "x @ruvo_api[first @ruvo_api[second] tail" is one span
  // and gives "x [API call: first @ruvo_api[second]". The accented case ends in U+2003, which
  // Python's strip removes, so trimming ASCII blanks alone would not agree.
  const std::vector<std::string> objectives{
      "Buy milk",
      "Log in @ruvo_api[ login ] POST /auth\n  -H 'Authorization: Bearer s3cret'\n  -u admin:pw\nthen check",
      "@ruvo_api[]x",
      "a @ruvo_api[   ] b",
      "open @ruvo_api[token: abc\nnext line",
      "@ruvo_api[one] a\n@ruvo_api[two] b",
      "x @ruvo_api[first @ruvo_api[second] tail",
      "end @ruvo_api[",
      "@ruvo_api[caf\xc3\xa9\xe2\x80\x83]\n",
      "before @ruvo_api[a]@ruvo_api[b]after",
  };
  const auto expected = python_strip(objectives);
  // Must stop here on a mismatch, since the loop indexes both vectors.
  ASSERT_EQ(expected.size(), objectives.size());
  for (size_t i = 0; i < objectives.size(); ++i) {
    EXPECT_EQ(strip_api_spans(objectives[i]), expected[i]) << objectives[i];
  }
  EXPECT_EQ(strip_api_spans(objectives[1]), "Log in [API call: login]");
}

TEST(StepContext, FillsFromStateConfigurationAndTruthyOverrides) {
  AgentState s;
  s.objective = "state objective";
  s.variables = Json::parse(R"({"pw":{"syntax":"{{pw}}","value":"hunter2","secret":true},"n":{"value":3}})");
  s.task_skill_index = Json::parse(R"([{"name":"checkout","domain":"shop"}])");
  GraphConfig gc;
  gc.bug_detection = "continue";
  gc.global_context = std::nullopt;
  StepContextOverrides o;
  o.objective = "";
  o.history_str = "";
  o.progress_str = "Step 1 of 30";
  o.select_element_index = 7;
  zirizevaz::nodes::ReasoningContext m;
  build_step_context(s, gc, o, m);
  EXPECT_EQ(m.objective(), "state objective");  // an empty override falls back
  EXPECT_EQ(m.max_steps(), 30);
  // Stays 0 although the progress text says step 1: the number isn't read from that text.
  EXPECT_EQ(m.step_number(), 0);
  EXPECT_TRUE(m.bug_detection());
  EXPECT_FALSE(m.ws_available());
  EXPECT_EQ(m.history_str(), "");
  EXPECT_EQ(m.progress_str(), "Step 1 of 30");
  // Variables keep document order, "pw" before "n", which sorted keys would reverse.
  ASSERT_EQ(m.variables_size(), 2);
  EXPECT_EQ(m.variables(0).value(), "");  // a secret's value never leaves
  EXPECT_TRUE(m.variables(0).is_secret());
  // The description is the variable's syntax when it has one, otherwise its key, as with "n"
  // below.
  EXPECT_EQ(m.variables(0).description(), "{{pw}}");
  EXPECT_EQ(m.variables(1).value(), "3");
  EXPECT_EQ(m.variables(1).description(), "n");
  ASSERT_EQ(m.task_skill_index_size(), 1);
  EXPECT_EQ(m.task_skill_index(0).domain(), "shop");
  EXPECT_EQ(m.task_skill_index(0).description(), "");
  EXPECT_EQ(m.select_element_index(), 7);

  zirizevaz::nodes::ReasoningContext bare;
  build_step_context(AgentState{}, gc, o, bare);
  EXPECT_EQ(bare.objective(), "");  // neither an override nor a state objective

  // Together with "continue" above, this shows that matching is case-sensitive: "STOP" leaves
  // detection off.
  for (const char* mode : {"off", "STOP", "stop"}) {
    GraphConfig g;
    g.bug_detection = mode;
    zirizevaz::nodes::ReasoningContext c;
    build_step_context(s, g, {}, c);
    EXPECT_EQ(c.bug_detection(), std::string(mode) == "stop") << mode;
  }
}

TEST(ApCallChain, RecordsIndexSubNodeAndRequestId) {
  Json chain = Json::array();
  append_ap_call(chain, Json{{"_request_id", "r-1"}}, "");
  append_ap_call(chain, Json::array(), "select");
  append_ap_call(chain, Json::object(), "query");
  // The index is the chain's length before the append, and a response without an id, even an
  // array, records null. Comparing the dump also fixes the key order.
  EXPECT_EQ(chain.dump(),
            R"([{"call_index":0,"sub_node":"","request_id":"r-1"},{"call_index":1,"sub_node":"select","request_id":null},)"
            R"({"call_index":2,"sub_node":"query","request_id":null}])");
}

TEST(TabList, OnlyForSeveralTabs) {
  EXPECT_EQ(format_tab_list(Json::array()), "");
  EXPECT_EQ(format_tab_list(Json::parse(R"([{"index":0,"title":"A","url":"u","active":true}])")), "");
  // The second tab lacks title, url and active, so it prints blanks around the dash and no marker,
  // trailing space included.
  EXPECT_EQ(format_tab_list(Json::parse(R"([{"index":0,"title":"A","url":"https://a","active":true},{"index":1}])")),
            "2 tabs open:\n[0] A \u2014 https://a (active)\n[1]  \u2014 ");
}

TEST(ExternalTools, BlocksWithUsageAndParametersInSchemaOrder) {
  EXPECT_EQ(format_external_tools({}), "");
  // Tool "b" has empty properties and "c" requires a "q" that has no property entry, so neither
  // gets a Parameters section. In "a", "z" precedes "y" because schema order is kept.
  std::vector<agent::ExternalToolSchema> tools{
      {.name = "b", .description = "B tool", .parameters = Json::parse(R"({"properties":{}})"), .instruction = "use it"},
      {.name = "a", .description = "A tool",
       .parameters = Json::parse(R"({"properties":{"z":{"description":"last"},"y":{}},"required":["y"]})")},
      {.name = "c", .description = "C tool", .parameters = Json::parse(R"({"required":["q"]})")}};
  EXPECT_EQ(format_external_tools(tools),
            "Host-provided tools for actions beyond browser automation. Call these instead of decide_action when "
            "needed.\n\n### b\nB tool\n\nUsage:\nuse it\n### a\nA tool\n\nParameters:\n  - z: last\n  - y (required): "
            "\n### c\nC tool");
}

}  // namespace
