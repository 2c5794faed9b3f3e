/*
 * Checks the short text that describes a tool call, built from the tool's name, its JSON arguments
 * and, where there is one, the result payload. One parameterised test runs over a table of cases:
 * it parses the JSON texts of a row, calls tool_detail with or without a payload and compares the
 * answer. A row without an expected text demands that there is no hint at all, which differs from
 * an empty quoted text. New behaviour is covered by adding a row.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "surety_agent/tool_hints.hpp"

namespace sa = surety_agent;
using Json = sa::Json;

namespace {

struct HintCase {
  // Becomes part of the test's name, so it must be unique in the table and consist of characters
  // GoogleTest allows there: letters, digits and underscores.
  const char* name;
  const char* tool;
  // JSON text, parsed by the test; a row with broken JSON fails through the parser's exception.
  const char* args;
  const char* payload;   // nullptr: no payload
  const char* expected;  // nullptr: no hint
};

class ToolHint : public ::testing::TestWithParam<HintCase> {};

TEST_P(ToolHint, DescribesTheCall) {
  const auto& c = GetParam();
  Json args = Json::parse(c.args);
  // Without a payload the shorter call is made. Parsing must be skipped then, as there is no text
  // behind the null pointer, and no payload is not the same as a JSON null.
  auto got = c.payload ? sa::tool_detail(c.tool, args, Json::parse(c.payload)) : sa::tool_detail(c.tool, args);
  if (c.expected) {
    // Fatal, because the next line reads the value, which must not happen on an empty optional.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.expected);
  } else {
    // The message is evaluated only when the check fails, which is when there is a value to read.
    EXPECT_FALSE(got.has_value()) << *got;
  }
}


// Counts use the singular for 1 and the plural otherwise, 0 included; without a list in the
// payload no count is added. A text of 40 characters is quoted whole, one of 41 is cut and ends in
// an ellipsis, while a cid is cut to 19 characters with no mark. For source_read a non-empty
// anchor beats line_range, but without a source_id there is no hint. In finalize_design empty
// sections are left out, and "wiring" stands in when none remain: phase P1 with two acs and three
// tests gives "P1: 2 ACs · 3 tests".
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolHint,
    ::testing::Values(
        HintCase{"SearchWithoutResult", "graph_search_similar", R"({"text": "login"})", nullptr, "\"login\""},
        HintCase{"SearchNotAList", "graph_search_similar", R"({"text": "login"})", R"({"a": 1})", "\"login\""},
        HintCase{"SearchEmptyResult", "graph_search_similar", R"({"text": "x"})", "[]", "\"x\" \xc2\xb7 0 results"},
        HintCase{"SearchOneResult", "graph_search_similar", R"({"text": "x"})", "[1]", "\"x\" \xc2\xb7 1 result"},
        HintCase{"QuoteOf40Whole", "graph_search_similar",
                 R"({"text": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})", nullptr,
                 "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\""},
        HintCase{"QuoteOf41Capped", "graph_search_similar",
                 R"({"text": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"})", nullptr,
                 "\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\xe2\x80\xa6\""},
        HintCase{"QuoteCountsCodePoints", "source_grep",
                 "{\"pattern\": \"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                 "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\"}",
                 nullptr,
                 "\"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                 "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\""},
        HintCase{"GrepWithoutPattern", "source_grep", "{}", nullptr, "\"\""},
        HintCase{"ReadLineRange", "source_read", R"({"source_id": "s1", "line_range": [3, 9]})", nullptr,
                 "s1 @ [3, 9]"},
        HintCase{"ReadAnchorWins", "source_read", R"({"source_id": "s1", "anchor": "L1-L2", "line_range": [3]})",
                 nullptr, "s1 @ L1-L2"},
        HintCase{"ReadEmptyAnchorUsesLineRange", "source_read",
                 R"({"source_id": "s1", "anchor": "", "line_range": [3, 9]})", nullptr, "s1 @ [3, 9]"},
        HintCase{"ReadAnchorNoSource", "source_read", R"({"anchor": "L1-L2"})", nullptr, nullptr},
        HintCase{"ReadAnchorEmptySource", "source_read", R"({"source_id": "", "anchor": "L1-L2"})", nullptr,
                 nullptr},
        HintCase{"ReadSourceOnly", "source_read", R"({"source_id": "s1"})", nullptr, "s1"},
        HintCase{"NodeCidCapped", "graph_get_node",
                 R"({"cid": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})", nullptr,
                 "0123456789abcdef012"},
        HintCase{"NodeWithoutCid", "graph_get_node", "{}", nullptr, nullptr},
        HintCase{"EdgesCid", "graph_get_edges", R"({"cid": "c1"})", nullptr, "c1"},
        HintCase{"Provenance", "graph_find_by_provenance", R"({"source_id": "doc"})", nullptr, "doc"},
        HintCase{"MatchOne", "graph_match_by_type", R"({"label": "usecase"})", "[{}]",
                 "usecase \xc2\xb7 1 match"},
        HintCase{"MatchTwo", "graph_match_by_type", R"({"label": "usecase"})", "[{}, {}]",
                 "usecase \xc2\xb7 2 matches"},
        HintCase{"MatchNoList", "graph_match_by_type", R"({"label": "usecase"})", nullptr, "usecase"},
        HintCase{"MatchEmptyLabel", "graph_match_by_type", R"({"label": ""})", "[1]", nullptr},
        HintCase{"MatchEmptyLabelNoList", "graph_match_by_type", R"({"label": ""})", nullptr, nullptr},
        HintCase{"AskNone", "ask_user", "{}", nullptr, "0 questions"},
        HintCase{"AskOne", "ask_user", R"({"questions": [{}]})", nullptr, "1 question"},
        HintCase{"DesignWiring", "finalize_design", R"({"acs": [], "gaps": []})", nullptr, "wiring"},
        HintCase{"DesignPhaseWiring", "finalize_design", R"({"phase": "P2"})", nullptr, "P2: wiring"},
        HintCase{"DesignEmptyPhase", "finalize_design", R"({"phase": "", "tests": [1]})", nullptr, "1 test"},
        HintCase{"DesignSections", "finalize_design", R"({"phase": "P1", "acs": [1, 2], "tests": [1, 2, 3]})",
                 nullptr, "P1: 2 ACs \xc2\xb7 3 tests"},
        HintCase{"DesignOneEach", "finalize_design", R"({"scenarios": [1], "gaps": [1]})", nullptr,
                 "1 scenario \xc2\xb7 1 gap"},
        HintCase{"Proposal", "finalize_proposal", R"({"use_cases": [1, 2]})", nullptr, "2 use-cases"},
        HintCase{"ProposalNone", "finalize_proposal", "{}", nullptr, "0 use-cases"},
        HintCase{"ChatOne", "chat_turn", R"({"ops": [1]})", nullptr, "1 change"},
        HintCase{"ChatThree", "chat_turn", R"({"ops": [1, 2, 3]})", nullptr, "3 changes"},
        HintCase{"UnknownTool", "graph_stale_nodes", "{}", nullptr, nullptr},
        HintCase{"CaseMatters", "Ask_User", "{}", nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
