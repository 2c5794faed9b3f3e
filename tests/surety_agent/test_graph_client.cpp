/*
 * Checks how tool names map to graph methods, how the two GraphClient bindings answer, and how the
 * lexical score behind the seeded search is computed. Calls go through call_graph_method, which
 * binds JSON arguments to a method and runs it on the given client. The live StdioGraphClient
 * sends queries through a GraphExchange callback, and Wire plays the far end with replies queued
 * beforehand. SeededGraphClient answers from the use cases in RunConfig. Tokens and scores are
 * pinned by worked examples, then compared with the same rule run in Python.
 */
#include "surety_agent/graph_client.hpp"

#include "surety_agent/validation/arguments.hpp"
#include "tests/support/process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <fstream>

namespace {

using namespace surety_agent;
using validation::ArgumentError;

// Skips RunConfig::validate and leaves the other fields at their defaults. The order of the seed
// matters: duplicate ids and equal scores are settled by it.
RunConfig config_with(std::vector<ExistingUseCase> seed) {
  RunConfig c;
  c.existing_use_cases = std::move(seed);
  return c;
}

// ---------------------------------------------------------------------------
// Routing helpers

TEST(GraphPort, ToolNamesReachTheirMethods) {
  EXPECT_EQ(graph_method_for_tool("graph_get_node"), "get_node");
  EXPECT_EQ(graph_method_for_tool("graph_source_read"), "source_read");
  EXPECT_EQ(graph_method_for_tool("source_grep"), "source_grep");
  // The prefix alone leaves an empty method name. That is still a value, unlike the nullopt below,
  // which means the name is no graph tool.
  EXPECT_EQ(graph_method_for_tool("graph_"), "");
  EXPECT_EQ(graph_method_for_tool("get_node"), std::nullopt);
  EXPECT_EQ(graph_method_for_tool("Graph_get_node"), std::nullopt);
  EXPECT_TRUE(is_graph_method("search_similar"));
  EXPECT_TRUE(is_graph_method("source_read"));
  // The client has this method, but it can't be reached by name from a tool call.
  EXPECT_FALSE(is_graph_method("existing_use_cases"));
  EXPECT_FALSE(is_graph_method("nope"));
  EXPECT_EQ(available_graph_methods(),
            "get_node, get_edges, find_by_provenance, match_by_type, stale_nodes, search_similar, source_read, "
            "source_grep");
}

// ---------------------------------------------------------------------------
// Live binding over a scripted exchange

struct Sent {
  std::string id, method;
  Json params;
  std::optional<double> timeout;
};

// Scripted far end of the exchange. The callback holds a pointer to this Wire, so the Wire must
// not move and must outlive the client; declaring it first gives that order.
struct Wire {
  std::vector<Sent> sent;
  std::deque<std::optional<Json>> replies;  // nullopt: no reply
  GraphExchange exchange() {
    return [this](const std::string& id, const std::string& method, const Json& params, std::optional<double> timeout,
                  Json& reply) {
      sent.push_back({id, method, params, timeout});
      // An empty queue and a queued nullopt both mean no reply, but only the nullopt is removed.
      // The query is already in sent by then, so failed ones are recorded too.
      if (replies.empty() || !replies.front()) {
        if (!replies.empty()) replies.pop_front();
        return false;
      }
      reply = *replies.front();
      replies.pop_front();
      return true;
    };
  }
};

// The id is a fixed x while the client numbers its queries g1, g2 and so on, and the calls still
// succeed: pairing a reply with its query is left to the exchange.
Json ok_reply(Json result) { return Json{{"type", "graph_result"}, {"id", "x"}, {"ok", true}, {"result", result}}; }

// Parameters go out in the order the method declares, whatever order the caller used. For the
// graph queries an omitted optional is sent with its default or as null; for source_read and
// source_grep it is left out altogether.
TEST(StdioGraphClient, SendsParamsWithDefaultsInDeclaredOrder) {
  RunConfig cfg;
  Wire wire;
  for (int i = 0; i < 9; ++i) wire.replies.push_back(ok_reply(Json::array({1})));
  StdioGraphClient g(cfg, wire.exchange());
  call_graph_method(g, "get_edges", Json{{"cid", "n1"}});
  call_graph_method(g, "match_by_type", Json{{"limit", 3}, {"label", "usecase"}});
  call_graph_method(g, "stale_nodes", Json::object());
  call_graph_method(g, "search_similar", Json{{"text", "log in"}});
  call_graph_method(g, "source_read", Json{{"source_id", "s1"}});
  call_graph_method(g, "source_read", Json{{"line_range", {3, 4}}, {"anchor", "L3-L4"}, {"source_id", "s1"}});
  call_graph_method(g, "source_grep", Json{{"pattern", "x+"}});
  // An explicit null source_id counts as omitted, so dumped(7) equals dumped(6).
  call_graph_method(g, "source_grep", Json{{"pattern", "x+"}, {"source_id", nullptr}});
  call_graph_method(g, "get_node", Json{{"cid", 7}});  // values go out as given
  ASSERT_EQ(wire.sent.size(), 9u);
  auto dumped = [&](std::size_t i) { return wire.sent[i].params.dump(); };
  EXPECT_EQ(dumped(0), R"({"cid":"n1","type":null,"direction":"both","limit":50})");
  EXPECT_EQ(dumped(1), R"({"label":"usecase","trust":null,"freshness":null,"limit":3})");
  EXPECT_EQ(dumped(2), "{}");
  EXPECT_EQ(dumped(3), R"({"text":"log in","label":null,"k":10})");
  EXPECT_EQ(dumped(4), R"({"source_id":"s1"})");
  EXPECT_EQ(dumped(5), R"({"source_id":"s1","anchor":"L3-L4","line_range":[3,4]})");
  EXPECT_EQ(dumped(6), R"({"pattern":"x+"})");
  EXPECT_EQ(dumped(7), R"({"pattern":"x+"})");
  EXPECT_EQ(dumped(8), R"({"cid":7})");
  for (std::size_t i = 0; i < wire.sent.size(); ++i) {
    EXPECT_EQ(wire.sent[i].id, "g" + std::to_string(i + 1));
    EXPECT_EQ(wire.sent[i].timeout, 10.0);
  }
  EXPECT_EQ(wire.sent[3].method, "search_similar");
  EXPECT_EQ(g.queries_sent(), 9);
}

// A query without a reply still spends its id, so the next one is g2. With a reused id, a late
// reply to the first query could not be told from the reply to the second.
TEST(StdioGraphClient, FailedQueryUsesUpItsId) {
  RunConfig cfg;
  Wire wire;
  wire.replies = {std::nullopt, ok_reply(Json{{"cid", "n2"}})};
  StdioGraphClient g(cfg, wire.exchange(), 2.5);
  try {
    call_graph_method(g, "stale_nodes", Json::object());
    FAIL() << "no reply must be a transport error";
  } catch (const GraphTransportError& e) {
    EXPECT_STREQ(e.what(), "graph_query stale_nodes: no reply (timeout or cancelled)");
  }
  // The client stays usable after a failure. The outer parentheses keep the commas inside the
  // braces from splitting the macro's arguments.
  EXPECT_EQ(call_graph_method(g, "get_node", Json{{"cid", "n2"}}), (Json{{"cid", "n2"}}));
  ASSERT_EQ(wire.sent.size(), 2u);
  EXPECT_EQ(wire.sent[0].id, "g1");
  EXPECT_EQ(wire.sent[1].id, "g2");
  EXPECT_EQ(wire.sent[1].timeout, 2.5);
}

struct ReplyCase {
  const char* name;
  const char* method;
  Json args;
  Json reply;
  // Either the result, or the GraphMethodError text.
  std::optional<Json> result;
  // Empty unless a refusal is expected. In result, Json(nullptr) is a set value and means that
  // null is expected, while {} means no result at all.
  std::optional<std::string> error;
};

class StdioReplies : public testing::TestWithParam<ReplyCase> {};

TEST_P(StdioReplies, ResultOrRefusal) {
  const auto& c = GetParam();
  RunConfig cfg;
  Wire wire;
  wire.replies.push_back(c.reply);
  StdioGraphClient g(cfg, wire.exchange());
  if (c.error) {
    try {
      call_graph_method(g, c.method, c.args);
      FAIL() << "expected a refusal";
    } catch (const GraphMethodError& e) {
      EXPECT_EQ(e.what(), *c.error);
    }
  } else {
    EXPECT_EQ(call_graph_method(g, c.method, c.args).dump(), c.result->dump());
  }
}

// Accepted, but without a result member. The method decides what that gives: null for get_node, an
// empty list for search_similar, an empty object for source_grep.
const Json kNoResult = Json{{"type", "graph_result"}, {"id", "g1"}, {"ok", true}};

// An empty or zero result becomes the method's own empty value: 0 from get_edges gives [], and []
// from source_read gives {}. get_node differs and keeps {} and false. ok is judged by truth, so 1
// accepts, while null, false or a missing member refuses. The error is passed on as text, 42 as
// "42"; an empty or missing one falls back to a message that names the method.
INSTANTIATE_TEST_SUITE_P(
    Replies, StdioReplies,
    testing::Values(
        ReplyCase{"get_node_without_result", "get_node", {{"cid", "a"}}, kNoResult, Json(nullptr), {}},
        ReplyCase{"get_node_empty_map_kept", "get_node", {{"cid", "a"}}, ok_reply(Json::object()), Json::object(), {}},
        ReplyCase{"get_node_false_kept", "get_node", {{"cid", "a"}}, ok_reply(false), Json(false), {}},
        ReplyCase{"search_without_result", "search_similar", {{"text", "a"}}, kNoResult, Json::array(), {}},
        ReplyCase{"provenance_empty_map", "find_by_provenance", {{"source_id", "s"}}, ok_reply(Json::object()),
                  Json::array(), {}},
        ReplyCase{"edges_zero", "get_edges", {{"cid", "a"}}, ok_reply(0), Json::array(), {}},
        ReplyCase{"grep_without_result", "source_grep", {{"pattern", "p"}}, kNoResult, Json::object(), {}},
        ReplyCase{"read_empty_list", "source_read", {{"source_id", "s"}}, ok_reply(Json::array()), Json::object(), {}},
        ReplyCase{"result_passed_unchecked", "stale_nodes", Json::object(), ok_reply("odd"), Json("odd"), {}},
        ReplyCase{"ok_one_counts", "stale_nodes", Json::object(),
                  Json{{"ok", 1}, {"result", Json::array({Json{{"cid", "x"}}})}}, Json::array({Json{{"cid", "x"}}}),
                  {}},
        ReplyCase{"refused_with_text", "get_node", {{"cid", "a"}},
                  Json{{"id", "g1"}, {"ok", false}, {"error", "no such node: a"}}, {}, "no such node: a"},
        ReplyCase{"refused_empty_error", "get_edges", {{"cid", "a"}}, Json{{"ok", false}, {"error", ""}}, {},
                  "graph_query get_edges failed"},
        ReplyCase{"refused_null_ok", "get_edges", {{"cid", "a"}}, Json{{"ok", nullptr}, {"result", {1}}}, {},
                  "graph_query get_edges failed"},
        ReplyCase{"no_ok_member_is_refusal", "match_by_type", {{"label", "usecase"}},
                  Json{{"id", "g1"}, {"result", {1}}}, {}, "graph_query match_by_type failed"},
        ReplyCase{"error_not_text", "stale_nodes", Json::object(), Json{{"ok", false}, {"error", 42}}, {}, "42"}),
    [](const auto& info) { return std::string(info.param.name); });

// The seed is out of id order, so a client that sorted it would fail here.
TEST(StdioGraphClient, ExistingUseCasesComeFromTheSeedWithoutTraffic) {
  RunConfig cfg = config_with({{"uc-2", "B", "b"}, {"uc-1", "A", "a"}});
  Wire wire;
  StdioGraphClient g(cfg, wire.exchange());
  const auto seed = g.existing_use_cases();
  ASSERT_EQ(seed.size(), 2u);
  EXPECT_EQ(seed[0].id, "uc-2");
  EXPECT_EQ(seed[1].id, "uc-1");
  EXPECT_TRUE(wire.sent.empty());
  EXPECT_EQ(g.queries_sent(), 0);
}

struct BadArgsCase {
  const char* name;
  const char* method;
  Json args;
};

class GraphArguments : public testing::TestWithParam<BadArgsCase> {};

// Refusal has to come before an id is used or anything is sent. No reply is queued, so a query
// that did go out would end in a transport error and not in ArgumentError.
TEST_P(GraphArguments, RefusedBeforeAnyQuery) {
  const auto& c = GetParam();
  RunConfig cfg;
  Wire wire;
  StdioGraphClient g(cfg, wire.exchange());
  EXPECT_THROW(call_graph_method(g, c.method, c.args), ArgumentError);
  EXPECT_TRUE(wire.sent.empty());
  EXPECT_EQ(g.queries_sent(), 0);
}

// An extra key is refused even when the required one is present, an optional such as k or
// source_id doesn't make up for a missing text or pattern, and the arguments must be an object
// even for stale_nodes, which takes none.
INSTANTIATE_TEST_SUITE_P(Binding, GraphArguments,
                         testing::Values(BadArgsCase{"unknown_key", "get_node", {{"cid", "a"}, {"id", "a"}}},
                                         BadArgsCase{"missing_required", "get_node", Json::object()},
                                         BadArgsCase{"stale_nodes_takes_none", "stale_nodes", {{"label", "x"}}},
                                         BadArgsCase{"search_without_text", "search_similar", {{"k", 3}}},
                                         BadArgsCase{"grep_without_pattern", "source_grep", {{"source_id", "s"}}},
                                         BadArgsCase{"not_an_object", "stale_nodes", Json::array()}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Seeded binding

TEST(SeededGraphClient, EmptySeedAnswersEmpty) {
  RunConfig cfg;
  SeededGraphClient g(cfg);
  EXPECT_TRUE(g.existing_use_cases().empty());
  // A node that isn't found is null, whereas the list queries below answer with an empty array.
  EXPECT_TRUE(call_graph_method(g, "get_node", {{"cid", "uc-1"}}).is_null());
  EXPECT_EQ(call_graph_method(g, "match_by_type", {{"label", "usecase"}}), Json::array());
  EXPECT_EQ(call_graph_method(g, "search_similar", {{"text", "login"}}), Json::array());
  EXPECT_EQ(call_graph_method(g, "get_edges", {{"cid", "uc-1"}}), Json::array());
  EXPECT_EQ(call_graph_method(g, "find_by_provenance", {{"source_id", "s"}}), Json::array());
  EXPECT_EQ(call_graph_method(g, "stale_nodes", Json::object()), Json::array());
}

TEST(SeededGraphClient, NodesFromTheSeed) {
  // uc-1 appears twice to show how duplicates are treated: get_node returns the first, Login,
  // while match_by_type lists both.
  RunConfig cfg = config_with({{"uc-1", "Login", "first"}, {"uc-1", "Shadow", "second"}, {"uc-2", "Pay", "p"}});
  SeededGraphClient g(cfg);
  EXPECT_EQ(call_graph_method(g, "get_node", {{"cid", "uc-1"}}).dump(),
            R"({"cid":"uc-1","label":"usecase","content":{"title":"Login","summary":"first"}})");
  // Ids are compared with their case. A number, as in the next line, matches no id and is not an
  // argument error.
  EXPECT_TRUE(call_graph_method(g, "get_node", {{"cid", "UC-1"}}).is_null());
  EXPECT_TRUE(call_graph_method(g, "get_node", {{"cid", 1}}).is_null());

  auto cids = [&](const Json& args) {
    std::vector<std::string> out;
    for (const auto& n : call_graph_method(g, "match_by_type", args)) out.push_back(n["cid"]);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(cids({{"label", "usecase"}}), (V{"uc-1", "uc-1", "uc-2"}));
  // The limit takes from the front of the seed, here both uc-1 entries. Zero and negative limits
  // give nothing; 99 simply returns all three, and trust does not narrow the answer.
  EXPECT_EQ(cids({{"label", "usecase"}, {"limit", 2}}), (V{"uc-1", "uc-1"}));
  EXPECT_EQ(cids({{"label", "usecase"}, {"limit", 0}}), V{});
  EXPECT_EQ(cids({{"label", "usecase"}, {"limit", -4}}), V{});
  EXPECT_EQ(cids({{"label", "usecase"}, {"limit", 99}, {"trust", "high"}}), (V{"uc-1", "uc-1", "uc-2"}));
  EXPECT_EQ(cids({{"label", "scenario"}}), V{});
  EXPECT_EQ(cids({{"label", "scenario"}, {"limit", "x"}}), V{});  // the limit is never read
  // Once the limit is read it has to be an integer: the text 2 and the float 2.0 are both refused.
  EXPECT_THROW(call_graph_method(g, "match_by_type", {{"label", "usecase"}, {"limit", "2"}}), ArgumentError);
  EXPECT_THROW(call_graph_method(g, "match_by_type", {{"label", "usecase"}, {"limit", 2.0}}), ArgumentError);
}

// The arguments are valid, so the error comes from the binding itself. An empty answer instead
// could be taken for a search without matches.
TEST(SeededGraphClient, ReadBacksNeedTheLiveGraph) {
  RunConfig cfg;
  SeededGraphClient g(cfg);
  try {
    call_graph_method(g, "source_read", {{"source_id", "s1"}, {"anchor", "L1-L2"}, {"line_range", {1, 2}}});
    FAIL();
  } catch (const GraphMethodError& e) {
    EXPECT_STREQ(e.what(), "source_read requires the live graph plane (enable graph_reads)");
  }
  try {
    call_graph_method(g, "source_grep", {{"pattern", "x"}});
    FAIL();
  } catch (const GraphMethodError& e) {
    EXPECT_STREQ(e.what(), "source_grep requires the live graph plane (enable graph_reads)");
  }
}

std::vector<std::pair<std::string, double>> hits(GraphClient& g, const Json& args) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& h : call_graph_method(g, "search_similar", args)) out.emplace_back(h["cid"], h["score"]);
  return out;
}

TEST(SeededGraphClient, SearchRanksByRoundedScoreKeepingSeedOrderOnTies) {
  RunConfig cfg = config_with({
      {"uc-a", "Reset password", "User resets a forgotten password"},
      {"uc-b", "Login page", "User logs in with email"},
      {"uc-c", "Checkout", "Pay for the cart"},
      {"uc-d", "login page", "duplicate title"},
  });
  SeededGraphClient g(cfg);
  using H = std::vector<std::pair<std::string, double>>;
  // Both titles give the tokens login and page, the same set as the query, so both score 2/2 = 1.0
  // and stay in seed order. uc-a and uc-c score 0 and are left out.
  EXPECT_EQ(hits(g, {{"text", "LOGIN, page!"}}), (H{{"uc-b", 1.0}, {"uc-d", 1.0}}));
  // k cuts after the ranking, so of two equal hits the earlier seed entry stays.
  EXPECT_EQ(hits(g, {{"text", "LOGIN, page!"}, {"k", 1}}), (H{{"uc-b", 1.0}}));
  EXPECT_EQ(hits(g, {{"text", "LOGIN, page!"}, {"k", 0}}), H{});
  EXPECT_EQ(hits(g, {{"text", "LOGIN, page!"}, {"k", -1}}), H{});
  EXPECT_EQ(hits(g, {{"text", "login page"}, {"label", "usecase"}}), (H{{"uc-b", 1.0}, {"uc-d", 1.0}}));
  EXPECT_EQ(hits(g, {{"text", "login page"}, {"label", "scenario"}}), H{});
  EXPECT_EQ(hits(g, {{"text", "  ,;  "}}), H{});
  EXPECT_THROW(call_graph_method(g, "search_similar", {{"text", "login"}, {"k", "3"}}), ArgumentError);

  const Json first = call_graph_method(g, "search_similar", {{"text", "checkout"}});
  EXPECT_EQ(first.dump(), R"([{"cid":"uc-c","title":"Checkout","summary":"Pay for the cart","score":1.0}])");
}

TEST(SeededGraphClient, ScoresAreRoundedToThreeDecimals) {
  // 1/16 ties to the even digit; 1/34 and 1/35 both round to 0.029 and keep seed order.
  std::string q17, f18, f19;
  // The numbers in the names count tokens, including the word shared put in front later: 17, 18
  // and 19. With one token in common the unions are 17 + 18 - 1 = 34 and 17 + 19 - 1 = 35.
  for (int i = 0; i < 16; ++i) q17 += " q" + std::to_string(i);
  for (int i = 0; i < 17; ++i) f18 += " a" + std::to_string(i);
  for (int i = 0; i < 18; ++i) f19 += " b" + std::to_string(i);
  RunConfig cfg = config_with({
      {"uc-35", "shared" + f19, ""},
      {"uc-16", "zeta i j k l m n o p", ""},
      {"uc-34", "shared" + f18, ""},
  });
  SeededGraphClient g(cfg);
  using H = std::vector<std::pair<std::string, double>>;
  // 8 query tokens and 9 title tokens share zeta: 1/16 = 0.0625, which is exact in binary and so a
  // true tie. Rounding halves up would give 0.063.
  EXPECT_EQ(hits(g, {{"text", "zeta b c d e f g h"}}), (H{{"uc-16", 0.062}}));
  // 1/34 is about 0.0294 and 1/35 about 0.0286. Sorting by the unrounded scores would put uc-34
  // first.
  EXPECT_EQ(hits(g, {{"text", "shared" + q17}}), (H{{"uc-35", 0.029}, {"uc-34", 0.029}}));
}

// ---------------------------------------------------------------------------
// Lexical score

TEST(LexicalScore, WorkedExamples) {
  // Neither log nor in is a token of the field, and the text log in, with its space, is not a
  // substring of it.
  EXPECT_EQ(lexical_score("log in", {"Login page"}), 0.0);
  // No token in common, but log is a substring of login, which lifts the score to 0.9.
  EXPECT_EQ(lexical_score("log", {"login"}), 0.9);
  EXPECT_EQ(lexical_score("Login, page", {"login PAGE"}), 1.0);
  EXPECT_EQ(lexical_score("cart", {"pay for the cart now"}), 0.9);  // not the Jaccard index 0.2
  // 1/3 for the first field and 1/2 for the second; they are not added up.
  EXPECT_EQ(lexical_score("alpha beta", {"alpha gamma", "beta"}), 0.5);  // the best field counts
  EXPECT_EQ(lexical_score("alpha", {}), 0.0);
  EXPECT_EQ(lexical_score("...", {"..."}), 0.0);  // no query token, no substring boost
  EXPECT_EQ(lexical_score("a", {"", "!!"}), 0.0);
}

TEST(Tokens, LettersAndNumbersOfAnyScript) {
  using S = std::set<std::string>;
  EXPECT_EQ(_tokens("b12 b-12 b_12"), (S{"b12", "b", "12"}));
  // Characters are tested and lowered one by one. İ becomes i plus a combining dot, which stays
  // because the test was made on İ itself; the last Σ becomes σ and not the word-final ς; ß is not
  // turned into ss.
  EXPECT_EQ(_tokens("Straße İ ΣΑΣ"), (S{"straße", "i\u0307", "σασ"}));
  EXPECT_EQ(_tokens("caf\u00e9 cafe\u0301"), (S{"caf\u00e9", "cafe"}));  // a combining mark separates
  EXPECT_EQ(_tokens("\u0663\u0664 \u2167"), (S{"\u0663\u0664", "\u2177"}));
  EXPECT_EQ(_tokens(""), S{});
}

// CPython scores the same texts with the rule written out in Python.
TEST(LexicalScore, AgreesWithCPython) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> corpus = {
      {"log in", {"Login page", "User logs in"}},
      {"Reset PASSWORD", {"reset your password", "Password reset flow"}},
      {"  Σίσυφος  ", {"ΣΊΣΥΦΟΣ rolls", "sisyphus"}},
      {"İstanbul trip", {"istanbul", "i\u0307stanbul trip!"}},
      {"b-12 b_12", {"b12", "B 12"}},
      {"straße", {"STRASSE", "Straße café"}},
      {"\u0663 items", {"\u0663\u0664 items", "Ⅻ roman"}},
      {"naïve café", {"naive cafe", "NAÏVE CAFÉ menu"}},
      {"x", {"y"}},
      {"one two three four five six seven", {"one", "two three", "eight nine ten one"}},
  };
  Json input = Json::array();
  for (const auto& [q, fields] : corpus) input.push_back(Json{{"q", q}, {"f", fields}});
  const auto dir = std::filesystem::temp_directory_path() / ("lexical_oracle_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // script before Python reads it. cases.json is written the same way.
  std::ofstream(dir / "oracle.py") << R"PY(
import json, sys, unicodedata
def tokens(s):
    out = "".join(c.lower() if unicodedata.category(c)[0] in "LN" else " " for c in s)
    return set(p for p in out.split(" ") if p)
def score(query, *fields):
    q = tokens(query)
    if not q:
        return 0.0
    needle = query.strip().lower()
    best = 0.0
    for f in fields:
        ft = tokens(f)
        if not ft:
            continue
        ov = len(q & ft) / len(q | ft)
        if needle and needle in f.lower():
            ov = max(ov, 0.9)
        best = max(best, ov)
    return best
cases = json.load(open(sys.argv[1], encoding="utf-8"))
print(json.dumps([[score(c["q"], *c["f"]), round(score(c["q"], *c["f"]), 3)] for c in cases]))
)PY";
  std::ofstream(dir / "cases.json") << input.dump();
  const auto r = test_support::run_process({RUVO_TEST_PYTHON, (dir / "oracle.py").string(), (dir / "cases.json").string()});
  // Removed before the status check, because a failing ASSERT returns from the test and would
  // leave the files behind.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const Json want = Json::parse(r.out);
  ASSERT_EQ(want.size(), corpus.size());
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const auto& [q, f] = corpus[i];
    const double got = f.size() == 1 ? lexical_score(q, {f[0]})
                       : f.size() == 2 ? lexical_score(q, {f[0], f[1]})
                                       : lexical_score(q, {f[0], f[1], f[2]});
    // Python prints a float with enough digits to restore the same double, so exact comparison
    // works. want[i][0] is the raw score, want[i][1] the rounded one.
    EXPECT_EQ(got, want[i][0].get<double>()) << q;
    // The seeded search reports the rounded score; compare it through a one-use-case seed.
    RunConfig cfg = config_with({{"uc", f[0], f.size() > 1 ? f[1] : ""}});
    SeededGraphClient g(cfg);
    // The search sees just title and summary, so this score tells whether a hit is due.
    const double two_fields = f.size() > 1 ? lexical_score(q, {f[0], f[1]}) : lexical_score(q, {f[0], ""});
    const Json h = call_graph_method(g, "search_similar", {{"text", q}});
    if (two_fields > 0) {
      ASSERT_EQ(h.size(), 1u) << q;
      // A use case holds two of a row's three fields, while Python's score covers all three, so
      // the two may differ and are not compared.
      if (f.size() <= 2) {
        EXPECT_EQ(h[0]["score"].get<double>(), want[i][1].get<double>()) << q;
      }
    } else {
      EXPECT_TRUE(h.empty()) << q;
    }
  }
}

}  // namespace
