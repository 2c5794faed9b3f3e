/*
 * Checks how a frame path, the list of hops through iframes and shadow roots, is read from JSON,
 * validated and written back. Accepted inputs go through frame_info_list_from_dict and to_dict,
 * are compared as text, and are then read again to show that the written form is stable. Refused
 * inputs must raise FrameValidationError with a dotted path to the bad field, such as
 * frameInfo.0.selectors.0.score. The last tests cover several violations in one input, and records
 * built from fields instead of JSON.
 */
#include "abstract_syntax_tree/ui_types/frame.hpp"

#include "base/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using namespace abstract_syntax_tree::ui_types;
using base::pytext::Json;

// The name becomes the test name's suffix, so it must be unique within the suite and made of
// characters GoogleTest accepts.
struct Accepted {
  std::string name;
  std::string input;
  std::string written;  // the validated record written back out
};

void PrintTo(const Accepted& c, std::ostream* out) { *out << c.input; }

class FrameAcceptTest : public testing::TestWithParam<Accepted> {};

TEST_P(FrameAcceptTest, ValidatesAndWritesEveryFieldBack) {
  const auto& c = GetParam();
  FrameInfoList path = frame_info_list_from_dict(Json::parse(c.input));
  // Comparing text also pins key order and number form. A box side given as 2 comes back as 2.0,
  // while a score of 100 stays an integer.
  EXPECT_EQ(base::pytext::dumps_compact(to_dict(path)), c.written);
  // The written form validates into the same record.
  EXPECT_EQ(frame_info_list_from_dict(to_dict(path)), path);
}

// Optional parts that are missing, such as the box or its width, are written as null. Undeclared
// keys vanish at the path, hop and selector levels. Null selectors and an empty selector array
// stay distinct, and the scores 0 and 100 are both inside the range.
INSTANTIATE_TEST_SUITE_P(
    Paths, FrameAcceptTest,
    testing::Values(
        Accepted{"EmptyPathIsNoPath", R"({"frameInfo":[]})", R"({"frameInfo":[]})"},
        Accepted{"NullSelectorsAndMissingBox", R"({"frameInfo":[{"type":"iframe","selectors":null}]})",
                 R"({"frameInfo":[{"type":"iframe","selectors":null,"boundingBox":null}]})"},
        Accepted{"ScoreBoundsIncluded",
                 R"({"frameInfo":[{"type":"shadow","selectors":[{"selector":"#a","score":0,"isXPath":false},)"
                 R"({"selector":"//b","score":100,"isXPath":true}]}]})",
                 R"({"frameInfo":[{"type":"shadow","selectors":[{"selector":"#a","score":0,"isXPath":false},)"
                 R"({"selector":"//b","score":100,"isXPath":true}],"boundingBox":null}]})"},
        Accepted{"BoxWithoutSize",
                 R"({"frameInfo":[{"type":"iframe","selectors":[],"boundingBox":{"top":1.5,"left":2}}]})",
                 R"({"frameInfo":[{"type":"iframe","selectors":[],"boundingBox":{"top":1.5,"left":2.0,)"
                 R"("width":null,"height":null}}]})"},
        Accepted{"UndeclaredKeysDropped",
                 R"({"frameInfo":[{"type":"iframe","selectors":[{"selector":"f","score":5,"isXPath":false,"x":1}],)"
                 R"("extra":true}],"more":1})",
                 R"({"frameInfo":[{"type":"iframe","selectors":[{"selector":"f","score":5,"isXPath":false}],)"
                 R"("boundingBox":null}]})"},
        Accepted{"TwoHopsKeepTheirOrder",
                 R"({"frameInfo":[{"type":"iframe","selectors":[{"selector":"#outer","score":100,"isXPath":false}]},)"
                 R"({"type":"shadow","selectors":[{"selector":"my-host","score":90,"isXPath":false}],)"
                 R"("boundingBox":{"top":0,"left":0,"width":10,"height":20.25}}]})",
                 R"({"frameInfo":[{"type":"iframe","selectors":[{"selector":"#outer","score":100,"isXPath":false}],)"
                 R"("boundingBox":null},{"type":"shadow","selectors":[{"selector":"my-host","score":90,"isXPath":false}],)"
                 R"("boundingBox":{"top":0.0,"left":0.0,"width":10.0,"height":20.25}}]})"}),
    [](const auto& info) { return info.param.name; });

// The error text has to match one reported violation in full, path and wording together.
struct Refused {
  std::string name;
  std::string input;
  std::string error;  // the violation named in the message
};

void PrintTo(const Refused& c, std::ostream* out) { *out << c.input; }

class FrameRefuseTest : public testing::TestWithParam<Refused> {};

TEST_P(FrameRefuseTest, NamesTheOffendingField) {
  const auto& c = GetParam();
  try {
    (void)frame_info_list_from_dict(Json::parse(c.input));
    // Reached only if the input was accepted. An exception of another type is not caught below, so
    // GoogleTest reports it as a failure too.
    ADD_FAILURE() << "accepted " << c.input;
  } catch (const FrameValidationError& error) {
    // The expected violation may stand anywhere in the list, so a case does not depend on what
    // else is reported. The message from what() must contain the same text.
    bool found = false;
    for (const auto& text : error.errors()) found = found || text == c.error;
    EXPECT_TRUE(found) << error.what();
    EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos);
  }
}

// The selectors key may hold null but may not be left out. Values are not converted: "IFRAME", the
// score 9.5 and the text "true" are all refused. The index in the path counts from zero, so a bad
// second hop is named frameInfo.1.
INSTANTIATE_TEST_SUITE_P(
    Paths, FrameRefuseTest,
    testing::Values(
        Refused{"EmptyObject", "{}", "frameInfo: field required"},
        Refused{"NullPath", R"({"frameInfo":null})", "frameInfo: expected an array, got null"},
        Refused{"HopWithoutSelectorsKey", R"({"frameInfo":[{"type":"iframe"}]})",
                "frameInfo.0.selectors: field required"},
        Refused{"UpperCaseType", R"({"frameInfo":[{"type":"IFRAME","selectors":null}]})",
                "frameInfo.0.type: expected 'iframe' or 'shadow'"},
        Refused{"ScoreBelowZero",
                R"({"frameInfo":[{"type":"iframe","selectors":[{"selector":"a","score":-1,"isXPath":false}]}]})",
                "frameInfo.0.selectors.0.score: must be greater than or equal to 0"},
        Refused{"ScoreAboveHundred",
                R"({"frameInfo":[{"type":"iframe","selectors":[{"selector":"a","score":101,"isXPath":false}]}]})",
                "frameInfo.0.selectors.0.score: must be less than or equal to 100"},
        Refused{"FractionalScore",
                R"({"frameInfo":[{"type":"iframe","selectors":[{"selector":"a","score":9.5,"isXPath":false}]}]})",
                "frameInfo.0.selectors.0.score: expected an integer, got a fractional number"},
        Refused{"BoxWithoutLeft",
                R"({"frameInfo":[{"type":"iframe","selectors":null,"boundingBox":{"top":1}}]})",
                "frameInfo.0.boundingBox.left: field required"},
        Refused{"NullSelectorText",
                R"({"frameInfo":[{"type":"iframe","selectors":[{"selector":null,"score":1,"isXPath":true}]}]})",
                "frameInfo.0.selectors.0.selector: expected a string, got null"},
        Refused{"TextFlag",
                R"({"frameInfo":[{"type":"iframe","selectors":[{"selector":"a","score":1,"isXPath":"true"}]}]})",
                "frameInfo.0.selectors.0.isXPath: expected a boolean, got a string"},
        Refused{"SecondHopBroken",
                R"({"frameInfo":[{"type":"iframe","selectors":null},{"type":"frame","selectors":null}]})",
                "frameInfo.1.type: expected 'iframe' or 'shadow'"}),
    [](const auto& info) { return info.param.name; });

// Validation carries on after the first fault and reports in reading order. Hop 0 gives its bad
// type, then the score of 200, then the missing isXPath; hop 1 gives only its missing type,
// because its null selectors are allowed.
TEST(FrameRecordsTest, EveryViolationIsReportedAndNoRecordIsMade) {
  try {
    (void)frame_info_list_from_dict(Json::parse(
        R"({"frameInfo":[{"type":"x","selectors":[{"selector":"a","score":200}]},{"selectors":null}]})"));
    ADD_FAILURE() << "accepted";
  } catch (const FrameValidationError& error) {
    EXPECT_EQ(error.errors(),
              (std::vector<std::string>{"frameInfo.0.type: expected 'iframe' or 'shadow'",
                                        "frameInfo.0.selectors.0.score: must be less than or equal to 100",
                                        "frameInfo.0.selectors.0.isXPath: field required",
                                        "frameInfo.1.type: field required"}));
  }
}

// Covers the two ways to build a record in code. The make function checks the score at once, while
// plain aggregate initialisation does not, so a path built that way needs a call to validate.
TEST(FrameRecordsTest, BuildingFromFieldsChecksTheScore) {
  EXPECT_EQ(Selector::make("#a", 100, false).score, 100);
  EXPECT_THROW((void)Selector::make("#a", 101, false), FrameValidationError);
  EXPECT_THROW((void)Selector::make("#a", -1, false), FrameValidationError);
  // The score of 150 gets in unchecked here, and only validate notices it.
  FrameInfoList path{{FrameInfo{FrameType::IFRAME, std::vector<Selector>{{"#a", 150, false}}, std::nullopt}}};
  EXPECT_THROW(validate(path), FrameValidationError);
  // Fields stay writable after construction, so validate judges the current values. Once the score
  // is 50 the same path passes.
  path.frameInfo[0].selectors->at(0).score = 50;
  EXPECT_NO_THROW(validate(path));
  EXPECT_TRUE(path.has_hops());
  // A default-built path is empty and means that there are no hops to go through.
  EXPECT_FALSE(FrameInfoList{}.has_hops());
}

}  // namespace
