// The analyzer's one-line-per-element listing of the whole flat DOM.

#include "agent/prompts/prompts.hpp"
#include "base/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using agent::Json;
using agent::prompts::format_full_dom_for_prompt;

// Turns JSON element lists into listing text and compares the whole text, character for character.
// The table holds each list as JSON text, which base::pytext::loads parses before
// format_full_dom_for_prompt gets it, so a row shows which input values put a word on the line.
// Two plain tests cover a list of millions of characters and an element that is no map.
struct ListingCase {
  const char* what;
  const char* elements;  // a JSON list
  const char* expected;
};
std::ostream& operator<<(std::ostream& os, const ListingCase& c) { return os << c.what; }

// gtest files the table's tests under Cases/FullDomListing, so the plain TEST blocks below can
// reuse the bare name without this fixture.
class FullDomListing : public testing::TestWithParam<ListingCase> {};

TEST_P(FullDomListing, OneLinePerElement) {
  const auto& c = GetParam();
  EXPECT_EQ(format_full_dom_for_prompt(base::pytext::loads(c.elements)), c.expected);
}

// A missing index reads as 0 and a missing role as ?, so [{}] gives "[0] ?", while a role sent as
// null is written None. Disabled, focused, required and readonly go by truthiness, so [0] counts
// as required. Expanded sent as 1 or as the text "true" adds nothing, because it needs the
// boolean. Names go in unescaped, so one with a line break spreads its element over two lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, FullDomListing,
    testing::Values(
        ListingCase{"empty list", "[]", "(empty DOM)"}, ListingCase{"absent list", "null", "(empty DOM)"},
        ListingCase{"disabled button", R"([{"index": 3, "role": "button", "name": "Submit", "disabled": true}])",
                    "[3] button \"Submit\" disabled"},
        ListingCase{"required textbox with value",
                    R"([{"index": 4, "role": "textbox", "name": "Email", "value": "guest", "required": true}])",
                    "[4] textbox \"Email\" value=\"guest\" required"},
        ListingCase{"mixed checkbox", R"([{"index": 7, "role": "checkbox", "checked": "mixed"}])", "[7] checkbox mixed"},
        ListingCase{"no entries at all", "[{}]", "[0] ?"},
        ListingCase{"empty name and falsy values add nothing",
                    R"([{"index": 1, "role": "a", "name": "", "value": 0}, {"index": 2, "role": "b", "value": false},
                        {"index": 3, "role": "c", "value": ""}])",
                    "[1] a\n[2] b\n[3] c"},
        ListingCase{"description, box and node id are not shown",
                    R"([{"index": 1, "role": "img", "name": "Logo", "description": "d", "bounding_box": {"x": 1},
                        "backend_dom_node_id": 9}])",
                    "[1] img \"Logo\""},
        ListingCase{"checked true, false and text",
                    R"([{"index": 1, "role": "c", "checked": true}, {"index": 2, "role": "c", "checked": false},
                        {"index": 3, "role": "c", "checked": "true"}])",
                    "[1] c checked\n[2] c\n[3] c"},
        ListingCase{"expanded, selected and pressed only as the boolean true",
                    R"([{"index": 1, "role": "t", "expanded": "true", "selected": "true", "pressed": "mixed"},
                        {"index": 2, "role": "t", "expanded": true, "selected": true, "pressed": true},
                        {"index": 3, "role": "t", "expanded": 1, "selected": 1, "pressed": 1}])",
                    "[1] t\n[2] t expanded selected pressed\n[3] t"},
        ListingCase{"any truthy value counts for disabled, focused, required, readonly",
                    R"([{"index": 1, "role": "t", "disabled": "yes", "focused": 1, "required": [0], "readonly": {"a": 0}}])",
                    "[1] t disabled focused required readonly"},
        ListingCase{"every flag in fixed order",
                    R"([{"readonly": true, "required": true, "focused": true, "pressed": true, "selected": true,
                         "expanded": true, "checked": true, "disabled": true, "role": "x", "index": 5}])",
                    "[5] x disabled checked expanded selected pressed focused required readonly"},
        ListingCase{"quotes and line breaks kept, values in text form",
                    R"([{"index": 1, "role": "textbox", "name": "Say \"hi\"\nnow", "value": 2.5},
                        {"index": 2, "role": null, "name": ["a"]}])",
                    "[1] textbox \"Say \"hi\"\nnow\" value=\"2.5\"\n[2] None \"['a']\""}));

TEST(FullDomListing, NothingIsCut) {
  Json elements = Json::array();
  const std::string long_name(5000, 'n');
  for (int i = 1; i <= 3000; ++i) elements.push_back({{"index", i}, {"role", "text"}, {"name", long_name}});
  const std::string text = format_full_dom_for_prompt(elements);
  // Line breaks stand between elements, not after each one: 3000 elements give 2999.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2999);
  // Finding the last element with its full name and closing quote shows that neither the list nor
  // that name was shortened.
  EXPECT_NE(text.find("[3000] text \"" + long_name + "\""), std::string::npos);
  EXPECT_NE(text.back(), '\n');
}

TEST(FullDomListing, ElementThatIsNoMapFails) {
  // The map in front is accepted elsewhere, so the error comes from the text "x": one bad element
  // fails the whole listing instead of being skipped.
  EXPECT_THROW(format_full_dom_for_prompt(base::pytext::loads(R"([{"index": 1}, "x"])")), std::invalid_argument);
}

}  // namespace
