/*
 * Pins down how line anchors such as L2-L4 are resolved against numbered text and what messages
 * the citation, enum, required-field and reference checks produce. Two tables of cases feed
 * parameterized tests, and plain tests cover the rest. The meaning of an empty optional flips
 * between them: from anchored_lines it is a refusal, while from verify_cite, check_enum and
 * check_ref_exists it is a pass. Messages are compared as whole strings, so a change of wording
 * breaks these tests. The tests share only constant text and can run in any order.
 */
#include "surety_agent/validation/validation.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace {

using surety_agent::validation::anchored_lines;
using surety_agent::validation::check_enum;
using surety_agent::validation::check_ref_exists;
using surety_agent::validation::check_required;
using surety_agent::validation::CiteView;
using surety_agent::validation::verify_cite;
using Json = nlohmann::ordered_json;

// There is no line feed after "five", so the text has exactly five lines and L1-L6 is past the
// end. A final line feed would add an empty sixth line and make that anchor resolve.
const std::string kFive = "1| one\n2| two\n3| three\n4| four\n5| five";

struct AnchorCase {
  // Becomes part of the test name, so it must be unique within its table and hold only letters,
  // digits and underscores.
  const char* name;
  std::string text;
  std::string anchor;
  // std::nullopt means the anchor is refused; an empty string means it resolved to a line with no
  // content. The two must not be merged.
  std::optional<std::string> want;
};

class AnchoredLines : public testing::TestWithParam<AnchorCase> {};

TEST_P(AnchoredLines, ResolvesOrRefuses) {
  const auto& c = GetParam();
  EXPECT_EQ(anchored_lines(c.text, c.anchor), c.want) << c.anchor;
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, AnchoredLines,
    testing::Values(
        AnchorCase{"single_line", kFive, "L3-L3", "three"},
        AnchorCase{"range_joined_by_line_feeds", kFive, "L2-L4", "two\nthree\nfour"},
        AnchorCase{"whole_text", kFive, "L1-L5", "one\ntwo\nthree\nfour\nfive"},
        AnchorCase{"past_the_end", kFive, "L1-L6", std::nullopt},
        AnchorCase{"line_zero", kFive, "L0-L2", std::nullopt},
        AnchorCase{"reversed", kFive, "L5-L3", std::nullopt},
        AnchorCase{"leading_zeros", kFive, "L03-L05", "three\nfour\nfive"},
        AnchorCase{"one_trailing_line_feed_tolerated", kFive, "L3-L5\n", "three\nfour\nfive"},
        AnchorCase{"two_trailing_line_feeds", kFive, "L3-L5\n\n", std::nullopt},
        AnchorCase{"no_second_number", kFive, "L3", std::nullopt},
        AnchorCase{"second_number_empty", kFive, "L3-L", std::nullopt},
        AnchorCase{"lower_case", kFive, "l3-l5", std::nullopt},
        AnchorCase{"blanks_round_hyphen", kFive, "L3 - L5", std::nullopt},
        AnchorCase{"leading_blank", kFive, " L3-L5", std::nullopt},
        AnchorCase{"trailing_blank", kFive, "L3-L5 ", std::nullopt},
        AnchorCase{"huge_number", kFive, "L1-L" + std::string(300, '9'), std::nullopt},
        AnchorCase{"huge_first_number", kFive, "L" + std::string(300, '9') + "-L1", std::nullopt},
        AnchorCase{"hundreds_of_leading_zeros", kFive, "L" + std::string(300, '0') + "2-L2", "two"},
        // Arabic-Indic digits are decimal digits too: L٢-L٣ is lines 2 to 3.
        AnchorCase{"other_script_digits", kFive, "L\u0662-L\u0663", "two\nthree"},
        AnchorCase{"trailing_line_feed_adds_an_empty_line", "1| alpha\n2| beta\n", "L3-L3", ""},
        AnchorCase{"prefix_without_blank_kept", "1|alpha\n2| beta", "L1-L2", "1|alpha\nbeta"},
        AnchorCase{"two_blanks_keep_one", "1|  alpha", "L1-L1", " alpha"},
        AnchorCase{"blank_before_digits_kept", " 1| alpha", "L1-L1", " 1| alpha"},
        AnchorCase{"carriage_return_stays", "1| a\r\n2| b", "L1-L2", "a\r\nb"},
        AnchorCase{"empty_text_is_one_empty_line", "", "L1-L1", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct CiteCase {
  const char* name;
  std::string source_id;
  std::string anchor;
  std::string quote;
  std::set<std::string> images;
  // The expected complaint, or std::nullopt when the cite is accepted.
  std::optional<std::string> want;
};

class VerifyCite : public testing::TestWithParam<CiteCase> {};

TEST_P(VerifyCite, FirstFailingCheckWins) {
  const auto& c = GetParam();
  // The final line feed gives this text an empty third line, which the L3-L3 cases rely on.
  const std::string text = "1| alpha\n2| beta\n";
  EXPECT_EQ(verify_cite(CiteView{c.source_id, c.anchor, c.quote}, text, c.images), c.want);
}

// A quote is searched for in the resolved lines after their prefixes are gone: L1-L2 yields
// "alpha\nbeta", which contains "ha\nbe" but neither "alpha beta" nor "1| alpha". For img#whole
// the source id must be in the image set, and the quote is then not compared at all.
INSTANTIATE_TEST_SUITE_P(
    Cites, VerifyCite,
    testing::Values(
        CiteCase{"verbatim", "doc", "L1-L2", "ha\nbe", {}, std::nullopt},
        CiteCase{"blank_for_line_feed", "doc", "L1-L2", "alpha beta", {}, "quote is not verbatim within L1-L2"},
        CiteCase{"line_prefix_in_quote", "doc", "L1-L2", "1| alpha", {}, "quote is not verbatim within L1-L2"},
        CiteCase{"case_differs", "doc", "L1-L1", "Alpha", {}, "quote is not verbatim within L1-L1"},
        CiteCase{"empty_quote_on_empty_line", "doc", "L3-L3", "", {}, std::nullopt},
        CiteCase{"quote_on_empty_line", "doc", "L3-L3", "a", {}, "quote is not verbatim within L3-L3"},
        CiteCase{"unresolved", "doc", "L2-L9", "beta", {}, "anchor L2-L9 does not resolve in the source"},
        // A text anchor is resolved against the given text whatever the source id.
        CiteCase{"source_id_ignored_for_text", "other", "L2-L2", "beta", {}, std::nullopt},
        CiteCase{"image_against_image", "img1", "img#whole", "anything at all", {"img1"}, std::nullopt},
        CiteCase{"image_against_text_source", "doc", "img#whole", "", {"img1"},
                 "img#whole cite against non-image source doc"},
        CiteCase{"image_without_image_sources", "img1", "img#whole", "", {},
                 "img#whole cite against non-image source img1"},
        CiteCase{"image_word_in_capitals", "img1", "IMG#WHOLE", "", {"img1"},
                 "anchor IMG#WHOLE does not resolve in the source"},
        CiteCase{"other_image_anchor", "img1", "img#part", "", {"img1"},
                 "anchor img#part does not resolve in the source"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unrelated to CiteView except for the field names, which is what verify_cite needs from its
// argument.
struct AnyCite {
  std::string source_id, anchor, quote;
};

// The image set is left out here, so that argument must stay optional. The quote is wrong from the
// start, yet the anchor is reported first; only once L4-L5 resolves to "four\nfive" does the quote
// complaint appear.
TEST(VerifyCite, AcceptsAnyRecordWithTheThreeFields) {
  AnyCite c{"doc", "L4-L6", "nowhere"};
  EXPECT_EQ(verify_cite(c, kFive), "anchor L4-L6 does not resolve in the source");
  c.anchor = "L4-L5";
  EXPECT_EQ(verify_cite(c, kFive), "quote is not verbatim within L4-L5");
  c.quote = "four\nfi";
  EXPECT_EQ(verify_cite(c, kFive), std::nullopt);
}

// Matching is case-sensitive, and the allowed values are printed in the order given, not sorted.
// An empty list allows nothing and prints as {}.
TEST(CheckEnum, NamesFieldValueAndAllowedInOrder) {
  EXPECT_EQ(check_enum("med", {"high", "med", "low"}, "risk"), std::nullopt);
  EXPECT_EQ(check_enum("extreme", {"high", "med", "low"}, "risk"), "risk 'extreme' not in {high, med, low}");
  EXPECT_EQ(check_enum("High", {"high", "med", "low"}, "risk"), "risk 'High' not in {high, med, low}");
  EXPECT_EQ(check_enum("x", {}, "f"), "f 'x' not in {}");
}

TEST(CheckRequired, EmptyTextListAndNullAreMissingZeroFalseAndEmptyMapAreNot) {
  const Json obj = Json::parse(R"({"zero": 0, "no": false, "map": {}, "null": null, "text": "", "list": [],
                                  "full": "x"})");
  EXPECT_EQ(check_required(obj, {"zero", "no", "map", "full"}, "UC-1"), std::vector<std::string>{});
  // Complaints follow the order of the requested names, not that of the object, where "null" and
  // "text" come before "list". The parentheses round the expected vector keep the macro from
  // splitting it at its commas.
  EXPECT_EQ(check_required(obj, {"list", "absent", "full", "null", "text"}, "UC-1"),
            (std::vector<std::string>{"UC-1: missing required field 'list'", "UC-1: missing required field 'absent'",
                                      "UC-1: missing required field 'null'", "UC-1: missing required field 'text'"}));
}

// The last argument only labels the message; the lookup is exact, so "t-1" does not match "T-1".
TEST(CheckRefExists, UnknownRefNamed) {
  EXPECT_EQ(check_ref_exists("T-1", {"T-1", "T-2"}, "test"), std::nullopt);
  EXPECT_EQ(check_ref_exists("t-1", {"T-1"}, "test"), "test: unknown ref 't-1'");
}

}  // namespace
