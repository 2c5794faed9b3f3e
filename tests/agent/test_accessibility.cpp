// The DOM-list text of the reasoning step: one line per flat-DOM element,
// container lines of their own form, and the disabled elements at the end.

#include "agent/accessibility.hpp"
#include "base/pytext.hpp"
#include "tests/agent/prompts/python_oracle.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using agent::accessibility::format_flat_dom_for_prompt;
using agent::accessibility::Json;
namespace pytext = base::pytext;

Json j(const char* text) { return pytext::loads(text); }

const char* const kSevenCountries = R"(["Austria", "Belgium", "Canada", "Denmark", "Egypt", "France", "Greece"])";

TEST(FlatDomPrompt, WorkedExample) {
  Json elements = j(R"([
    {"index": 1, "role": "button", "name": "Search", "focused": true, "position_hint": "top-right",
     "locator": "#search", "bounding_box": {"x": 1, "y": 2, "width": 3, "height": 4}},
    {"index": 2, "role": "link", "name": "Sign In", "position_hint": "top-right"},
    {"index": 3, "role": "spinbutton", "name": "", "description": "Amount", "value": 2, "position_hint": "center"},
    {"index": 4, "role": "checkbox", "name": "Accept terms", "checked": "true", "scroll_info": {"down": 900, "up": 300},
     "position_hint": "center", "scrollable_parent_index": 7},
    {"index": 5, "role": "combobox", "name": "Country", "haspopup": "listbox", "options": [],
     "action_hint": "click-select", "position_hint": "center"},
    {"index": 6, "role": "tab", "name": "Inbox", "selected": true, "position_hint": "top-left"},
    {"index": 7, "role": "scrollable", "name": "#list", "description": "Results",
     "bounding_box": {"x": 0, "y": 0, "width": 600, "height": 400},
     "scroll_state": {"client_height": 400, "scroll_top": 300, "scroll_height": 1600,
                      "scroll_left": 0, "scroll_width": 600, "client_width": 600},
     "is_iframe": false, "is_cross_origin": false}
  ])");
  // elements[4] is the record with index 5, as the array counts from 0. Its empty options list is
  // replaced here; left empty, the line would have no options part.
  elements[4]["options"] = j(kSevenCountries);
  const Json disabled = j(R"([{"role": "button", "name": "Submit", "position_hint": "bottom-center",
                               "bounding_box": {"x": 1}}])");
  // Both 25% figures describe the same position. Record 4 has 300px above and 900px below, and 300
  // / (300 + 900) is 25%. Container 7 gives only its geometry: its range is 1600 - 400 = 1200, of
  // which scroll_top 300 is 25% and leaves 900 below. The disabled record carries no index and
  // starts with a dash.
  EXPECT_EQ(format_flat_dom_for_prompt(elements, disabled),
            "[1] button \"Search\" [focused] [top-right]\n"
            "[2] link \"Sign In\" [top-right]\n"
            "[3] spinbutton \"\" [center] desc=\"Amount\" value=\"2\"\n"
            "[4] checkbox \"Accept terms\" [checked] [scrollable 25% ↓900px ↑300px] [center] (inside [7])\n"
            "[5] combobox \"Country\" [center] haspopup=\"listbox\" options: ['Austria', 'Belgium', 'Canada', "
            "'Denmark', 'Egypt', '...+2 more'] [click-select]\n"
            "[6] tab \"Inbox\" [selected] [top-left]\n"
            "[7] scrollable \"#list\" (Results) 600x400 [25% ↓900px ↑300px]\n"
            "\n"
            "Disabled (not interactive until prerequisites are met):\n"
            "- button \"Submit\" [bottom-center]");
}

// A null list and an empty array count as the same. The fixed sentence is then the whole answer,
// so disabled records are dropped instead of being listed below it.
TEST(FlatDomPrompt, EmptyListIgnoresTheDisabledOnes) {
  const Json disabled = j(R"([{"role": "button", "name": "Submit"}])");
  EXPECT_EQ(format_flat_dom_for_prompt(Json()), "(No interactive elements found)");
  EXPECT_EQ(format_flat_dom_for_prompt(j("[]"), disabled), "(No interactive elements found)");
  EXPECT_EQ(format_flat_dom_for_prompt(Json(), disabled), "(No interactive elements found)");
}

TEST(FlatDomPrompt, NoDisabledSectionWithoutDisabledRecords) {
  const Json one = j(R"([{"index": 1, "role": "button", "name": "Go"}])");
  EXPECT_EQ(format_flat_dom_for_prompt(one), "[1] button \"Go\"");
  EXPECT_EQ(format_flat_dom_for_prompt(one, j("[]")), "[1] button \"Go\"");
  // An empty disabled record isn't skipped: it gives a dash, an empty role and an empty quoted
  // name, which is why two spaces stand before the quotes. The heading is set off by one blank
  // line, and the last line has no newline.
  EXPECT_EQ(format_flat_dom_for_prompt(one, j(R"([{"role": "link", "name": "x"}, {}])")),
            "[1] button \"Go\"\n\nDisabled (not interactive until prerequisites are met):\n- link \"x\"\n-  \"\"");
}

// The capture appends containers after the elements, but a container given
// between two elements keeps its place: no record is moved or merged.
TEST(FlatDomPrompt, ContainersStandAtTheirOwnPlaces) {
  // Record 3 stands twice, with equal fields, and both copies must be printed. Container 2 has no
  // scroll_state, so its line ends after the size 5x6.
  const Json list = j(R"([{"index": 1, "role": "button", "name": "Go"},
                          {"index": 2, "role": "scrollable", "name": "#a", "bounding_box": {"width": 5, "height": 6}},
                          {"index": 3, "role": "link", "name": "Home", "scrollable_parent_index": 2},
                          {"index": 3, "role": "link", "name": "Home", "scrollable_parent_index": 2}])");
  EXPECT_EQ(format_flat_dom_for_prompt(list),
            "[1] button \"Go\"\n[2] scrollable \"#a\" 5x6\n[3] link \"Home\" (inside [2])\n"
            "[3] link \"Home\" (inside [2])");
}

// A single object is refused where a list is expected, though it looks like a record, and one item
// that isn't an object fails the whole call instead of being passed over. A null list, by
// contrast, is accepted as empty.
TEST(FlatDomPrompt, WrongKindsFail) {
  EXPECT_THROW(format_flat_dom_for_prompt(j(R"({"index": 1})")), std::invalid_argument);
  EXPECT_THROW(format_flat_dom_for_prompt(j(R"([{"index": 1}, 5])")), std::invalid_argument);
}

// One record and the exact line it must give. The pointers refer to string literals, so nothing
// here owns memory, and the label in what takes no part in the comparison.
struct LineCase {
  const char* what;
  const char* record;
  const char* line;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in LineCase's namespace.
// Without it a failing case would be shown as raw bytes instead of its label.
std::ostream& operator<<(std::ostream& os, const LineCase& c) { return os << c.what; }

class FlatDomLine : public testing::TestWithParam<LineCase> {};

TEST_P(FlatDomLine, ReadsAsTheModelIsTold) {
  const auto& c = GetParam();
  // Each record is formatted alone, so the whole output must equal the line, with no trailing
  // newline. Json::array makes the one-item list explicit, because Json{value} may be read as a
  // copy of the value by some compilers.
  Json list = Json::array({j(c.record)});
  EXPECT_EQ(format_flat_dom_for_prompt(list), c.line);
}

// Flags come out in a fixed order whatever the key order, but differ in strictness: checked 1
// shows nothing, while required 1 shows [required]. A vertical position is up / (up + down): 30 of
// 1500 is 2% and reads top, 1470 of 1500 is 98% and reads bottom, and 30 of 240 is 12.5%, rounded
// to the even 12%. The horizontal figure is used only without a vertical one and has no top or
// bottom, so 1 of 100 stays 1%. When the sum is 0 the percentage is left out. Parent index 0 is
// shown, null is not.
INSTANTIATE_TEST_SUITE_P(
    Elements, FlatDomLine,
    testing::Values(
        LineCase{"no keys at all", "{}", "[0]  \"\""},
        LineCase{"checked false", R"({"index": 1, "role": "checkbox", "name": "a", "checked": "false"})", "[1] checkbox \"a\""},
        LineCase{"checked mixed", R"({"index": 1, "role": "checkbox", "name": "a", "checked": "mixed"})",
                 "[1] checkbox \"a\" [partially-checked]"},
        LineCase{"checked true", R"({"index": 1, "role": "checkbox", "name": "a", "checked": true})", "[1] checkbox \"a\" [checked]"},
        LineCase{"checked 1", R"({"index": 1, "role": "checkbox", "name": "a", "checked": 1})", "[1] checkbox \"a\""},
        LineCase{"expanded false", R"({"index": 1, "role": "button", "name": "m", "expanded": false})", "[1] button \"m\" [collapsed]"},
        LineCase{"expanded text false", R"({"index": 1, "role": "button", "name": "m", "expanded": "false"})",
                 "[1] button \"m\" [collapsed]"},
        LineCase{"expanded text true", R"({"index": 1, "role": "button", "name": "m", "expanded": "true"})",
                 "[1] button \"m\" [expanded]"},
        LineCase{"expanded null", R"({"index": 1, "role": "button", "name": "m", "expanded": null})", "[1] button \"m\""},
        LineCase{"expanded 0", R"({"index": 1, "role": "button", "name": "m", "expanded": 0})", "[1] button \"m\""},
        LineCase{"pressed mixed", R"({"index": 1, "role": "button", "name": "b", "pressed": "mixed"})", "[1] button \"b\""},
        LineCase{"pressed text true", R"({"index": 1, "role": "button", "name": "b", "pressed": "true"})",
                 "[1] button \"b\" [pressed]"},
        LineCase{"flags in table order",
                 R"({"required": true, "focused": true, "checked": "true", "index": 2, "role": "checkbox", "name": "c"})",
                 "[2] checkbox \"c\" [checked] [focused] [required]"},
        LineCase{"every flag",
                 R"({"index": 2, "role": "r", "name": "n", "required": 1, "pressed": true, "focused": "yes",
                     "selected": true, "expanded": true, "checked": true})",
                 "[2] r \"n\" [checked] [expanded] [selected] [focused] [pressed] [required]"},
        LineCase{"scroll near the top", R"({"index": 1, "role": "list", "name": "l", "scroll_info": {"down": 1470, "up": 30}})",
                 "[1] list \"l\" [scrollable top ↓1470px ↑30px]"},
        LineCase{"scroll near the bottom", R"({"index": 1, "role": "list", "name": "l", "scroll_info": {"up": 1470, "down": 30}})",
                 "[1] list \"l\" [scrollable bottom ↓30px ↑1470px]"},
        LineCase{"scroll tie to even", R"({"index": 1, "role": "list", "name": "l", "scroll_info": {"down": 210, "up": 30}})",
                 "[1] list \"l\" [scrollable 12% ↓210px ↑30px]"},
        LineCase{"only down", R"({"index": 1, "role": "list", "name": "l", "scroll_info": {"down": 90}})",
                 "[1] list \"l\" [scrollable top ↓90px]"},
        LineCase{"only up", R"({"index": 1, "role": "list", "name": "l", "scroll_info": {"up": 90}})",
                 "[1] list \"l\" [scrollable bottom ↑90px]"},
        LineCase{"only right", R"({"index": 1, "role": "row", "name": "r", "scroll_info": {"right": 240}})",
                 "[1] row \"r\" [scrollable 0% →240px]"},
        LineCase{"left and right", R"({"index": 1, "role": "row", "name": "r", "scroll_info": {"left": 100, "right": 300}})",
                 "[1] row \"r\" [scrollable 25% →300px ←100px]"},
        LineCase{"horizontal percentage without thresholds",
                 R"({"index": 1, "role": "row", "name": "r", "scroll_info": {"left": 1, "right": 99}})",
                 "[1] row \"r\" [scrollable 1% →99px ←1px]"},
        LineCase{"vertical decides when both", R"({"index": 1, "role": "g", "name": "g", "scroll_info": {"right": 120, "down": 900}})",
                 "[1] g \"g\" [scrollable top ↓900px →120px]"},
        LineCase{"present keys with nothing to scroll", R"({"index": 1, "role": "g", "name": "g", "scroll_info": {"down": 0}})",
                 "[1] g \"g\" [scrollable ↓0px]"},
        LineCase{"empty scroll info", R"({"index": 1, "role": "g", "name": "g", "scroll_info": {}})", "[1] g \"g\""},
        LineCase{"scroll info without directions", R"({"index": 1, "role": "g", "name": "g", "scroll_info": {"x": 5}})",
                 "[1] g \"g\""},
        LineCase{"name hides description", R"({"index": 1, "role": "img", "name": "Logo", "description": "d"})", "[1] img \"Logo\""},
        LineCase{"description when no name", R"({"index": 1, "role": "img", "description": "A \"cat\""})",
                 "[1] img \"\" desc=\"A \"cat\"\""},
        LineCase{"falsy values show nothing", R"({"index": 1, "role": "textbox", "name": "t", "value": 0})", "[1] textbox \"t\""},
        LineCase{"empty value shows nothing", R"({"index": 1, "role": "textbox", "name": "t", "value": ""})", "[1] textbox \"t\""},
        LineCase{"role description and value, kept as written",
                 R"({"index": 1, "role": "textbox", "name": "a\nb", "roledescription": "slide", "value": "x]\"y"})",
                 "[1] textbox \"a\nb\" roledescription=\"slide\" value=\"x]\"y\""},
        LineCase{"five options, no remainder",
                 R"({"index": 1, "role": "listbox", "name": "n", "options": ["a", "b", "c", "d", "e"]})",
                 "[1] listbox \"n\" options: ['a', 'b', 'c', 'd', 'e']"},
        LineCase{"six options", R"({"index": 1, "role": "listbox", "name": "n", "options": ["a", "b", "c", "d", "e", "f"]})",
                 "[1] listbox \"n\" options: ['a', 'b', 'c', 'd', 'e', '...+1 more']"},
        LineCase{"combobox without options", R"({"index": 1, "role": "combobox", "name": "c", "haspopup": "listbox"})",
                 "[1] combobox \"c\" haspopup=\"listbox\" [no-select]"},
        LineCase{"combobox chosen by clicking",
                 R"({"index": 1, "role": "combobox", "name": "c", "haspopup": "listbox", "action_hint": "click-select"})",
                 "[1] combobox \"c\" haspopup=\"listbox\" [click-select]"},
        LineCase{"listbox with empty options", R"({"index": 1, "role": "listbox", "name": "c", "haspopup": "menu", "options": []})",
                 "[1] listbox \"c\" haspopup=\"menu\" [no-select]"},
        LineCase{"button with a popup", R"({"index": 1, "role": "button", "name": "b", "haspopup": "menu"})",
                 "[1] button \"b\" haspopup=\"menu\""},
        LineCase{"inside container 0", R"({"index": 1, "role": "row", "name": "r", "scrollable_parent_index": 0})",
                 "[1] row \"r\" (inside [0])"},
        LineCase{"inside container null", R"({"index": 1, "role": "row", "name": "r", "scrollable_parent_index": null})",
                 "[1] row \"r\""},
        LineCase{"position hint null", R"({"index": 1, "role": "row", "name": "r", "position_hint": null})", "[1] row \"r\""}));

// Here the position is derived: the range is scroll_height - client_height, so 1400 and 400 give
// 1000, and scroll_top is taken as a share of it. 125 gives 12.5%, rounded to the even 12%, with
// 1000 - 125 = 875 below; 25 gives top and 975 gives bottom. A container leaves out an arrow for a
// distance of 25px, though an element's scroll_info prints even 0px. A client height of 0 or none
// at all drops the whole bracket, and a cross-origin container shows its tag in place of a
// position.
INSTANTIATE_TEST_SUITE_P(
    Containers, FlatDomLine,
    testing::Values(
        LineCase{"scrolled a little",
                 R"({"index": 8, "role": "scrollable", "name": "#a", "bounding_box": {"width": 300, "height": 400},
                     "scroll_state": {"client_height": 400, "scroll_top": 125, "scroll_height": 1400}})",
                 "[8] scrollable \"#a\" 300x400 [12% ↓875px ↑125px]"},
        LineCase{"near the top, up below the arrow threshold",
                 R"({"index": 8, "role": "scrollable", "name": "#a", "bounding_box": {"width": 300, "height": 400},
                     "scroll_state": {"client_height": 400, "scroll_top": 25, "scroll_height": 1400}})",
                 "[8] scrollable \"#a\" 300x400 [top ↓975px]"},
        LineCase{"near the bottom",
                 R"({"index": 8, "role": "scrollable", "name": "#a", "bounding_box": {"width": 300, "height": 400},
                     "scroll_state": {"client_height": 400, "scroll_top": 975, "scroll_height": 1400}})",
                 "[8] scrollable \"#a\" 300x400 [bottom ↑975px]"},
        LineCase{"no client height",
                 R"({"index": 8, "role": "scrollable", "name": "#a", "bounding_box": {"width": 300, "height": 400},
                     "scroll_state": {"client_height": 0, "scroll_top": 500, "scroll_height": 1400}})",
                 "[8] scrollable \"#a\" 300x400"},
        LineCase{"client height absent",
                 R"({"index": 8, "role": "scrollable", "name": "#a", "bounding_box": {"width": 300, "height": 400},
                     "scroll_state": {"scroll_top": 500, "scroll_height": 1400}})",
                 "[8] scrollable \"#a\" 300x400"},
        LineCase{"cross-origin hides the position",
                 R"({"index": 8, "role": "scrollable", "name": "#f", "bounding_box": {"width": 10, "height": 20},
                     "scroll_state": {"client_height": 400, "scroll_top": 125, "scroll_height": 1400}, "is_cross_origin": true})",
                 "[8] scrollable \"#f\" 10x20 [cross-origin]"},
        LineCase{"cross-origin iframe",
                 R"({"index": 8, "role": "scrollable", "name": "#f", "bounding_box": {"width": 10, "height": 20},
                     "scroll_state": {"client_height": -1, "scroll_top": -1, "scroll_height": -1},
                     "is_cross_origin": true, "is_iframe": true})",
                 "[8] scrollable \"#f\" 10x20 [cross-origin] [iframe]"},
        LineCase{"same-origin iframe that scrolls",
                 R"({"index": 8, "role": "scrollable", "name": "#f", "bounding_box": {"width": 10, "height": 20},
                     "scroll_state": {"client_height": 400, "scroll_top": 125, "scroll_height": 1400}, "is_iframe": true})",
                 "[8] scrollable \"#f\" 10x20 [12% ↓875px ↑125px] [iframe]"},
        LineCase{"no description, no tags", R"({"index": 9, "role": "scrollable", "name": "#list",
                                               "bounding_box": {"width": 300, "height": 200}})",
                 "[9] scrollable \"#list\" 300x200"},
        LineCase{"nothing known", R"({"role": "scrollable"})", "[0] scrollable \"\" 0x0"}));

// URLs are cut to 80 code points, not bytes.
TEST(FlatDomPrompt, UrlsCutToEightyCodePoints) {
  auto line_for = [](const std::string& url) {
    Json el = {{"index", 1}, {"role", "link"}, {"name", "l"}, {"url", url}};
    return format_flat_dom_for_prompt(Json::array({el}));
  };
  const std::string head = "https://example.test/";  // 21 characters
  const std::string exact = head + std::string(59, 'a');
  // Guards the hand count of 21 + 59: with another length the two cases below would no longer
  // stand on either side of the limit.
  ASSERT_EQ(exact.size(), 80u);
  EXPECT_EQ(line_for(exact), "[1] link \"l\" url=\"" + exact + "\"");
  // The 81st character is cut and the three dots are added after the 80 that stay, so the shown
  // text is 83 characters long.
  EXPECT_EQ(line_for(exact + "b"), "[1] link \"l\" url=\"" + exact + "...\"");

  std::string accented = head;
  // The accented letter takes two bytes in UTF-8, so the text is 80 code points but 21 + 2 * 59 =
  // 139 bytes. A limit on bytes would cut it.
  for (int i = 0; i < 59; ++i) accented += "\u00e9";
  EXPECT_EQ(line_for(accented), "[1] link \"l\" url=\"" + accented + "\"");
  EXPECT_EQ(line_for(accented + "\u20ac\U0001F600"), "[1] link \"l\" url=\"" + accented + "...\"");
  std::string emoji;
  for (int i = 0; i < 81; ++i) emoji += "\U0001F600";
  // Each emoji is one code point of four bytes, so 80 of them are the first 320 bytes. A count in
  // UTF-16 units, two for each emoji, would keep only 40.
  EXPECT_EQ(line_for(emoji), "[1] link \"l\" url=\"" + emoji.substr(0, 80 * 4) + "...\"");
}

// Option labels are written as Python writes a list of texts: ask CPython
// for labels with quotes, backslashes, control and non-printable characters.
TEST(FlatDomPrompt, OptionListIsPythonsListLiteral) {
  const std::vector<Json> label_sets = {
      j(R"(["it's", "say \"hi\"", "both ' \"", "back\\slash", "tab\tnl\ncr\r"])"),
      j(R"(["\u0000\u001f\u007f", "\u00a0nbsp", "é", "😀", "\u200b"])"),
      j(R"(["\u0378", "\ud800", "\u2028", "\ufeff", "x", "y", "z"])"),
  };
  for (const Json& labels : label_sets) {
    Json element = {{"index", 1}, {"role", "listbox"}, {"name", "n"}, {"options", labels}};
    // The script makes the same cut at five labels and leaves the quoting to str() of the list.
    // The remainder is itself a list item, so it is quoted too: seven labels end in '...+2 more'.
    // Writing bytes to stdout.buffer keeps the platform's text encoding and newline translation
    // out of the expected value.
    const std::string expected = prompts_test::run_python(
        "import json,sys\n"
        "o=json.loads(sys.stdin.read())\n"
        "shown=o[:5]+([f'...+{len(o)-5} more'] if len(o)>5 else [])\n"
        "sys.stdout.buffer.write(('[1] listbox \"n\" options: '+str(shown)).encode('utf-8','surrogatepass'))\n",
        pytext::dumps(labels));
    EXPECT_EQ(format_flat_dom_for_prompt(Json::array({element})), expected);
  }
}

// A large page: 2,000 records of the shapes the DOM capture produces.
Json large_flat_dom() {
  Json list = Json::array();
  // Counting starts at 1, so each index is the record's place plus one, and the container appended
  // later takes 2001 without a clash.
  for (int i = 1; i <= 2000; ++i) {
    // The test for 7 comes first, so record 21 is a combobox and not a link, yet it still gets a
    // url below because that depends on 3 alone.
    Json el = {{"index", i},
               {"role", i % 7 == 0 ? "combobox" : i % 3 == 0 ? "link" : "button"},
               {"name", "Element number " + std::to_string(i) + " with a label"},
               {"locator", "#main > div:nth-child(" + std::to_string(i) + ") > button"},
               {"bounding_box", {{"x", i}, {"y", 2 * i}, {"width", 120}, {"height", 32}}},
               {"position_hint", i % 2 ? "top-left" : "center"},
               {"backend_dom_node_id", 1000 + i}};
    if (i % 5 == 0) el["focused"] = false;
    if (i % 11 == 0) el["expanded"] = "false";
    if (i % 3 == 0) el["url"] = "https://shop.example.test/catalogue/items/" + std::to_string(i) + "?ref=list&page=1";
    if (i % 7 == 0) {
      el["haspopup"] = "listbox";
      // A braced list of plain strings becomes an array. Seven entries send each combobox through
      // the shortening to five and '...+2 more'.
      el["options"] = {"One", "Two", "Three", "Four", "Five", "Six", "Seven"};
    }
    if (i % 13 == 0) {
      el["scroll_info"] = {{"down", 900}, {"up", 300}};
      // Must match the index of the container appended after the loop, which is the 2001st record.
      el["scrollable_parent_index"] = 2001;
    }
    list.push_back(std::move(el));
  }
  list.push_back({{"index", 2001}, {"role", "scrollable"}, {"name", "#results"}, {"description", "Results"},
                  {"bounding_box", {{"x", 0}, {"y", 0}, {"width", 600}, {"height", 400}}},
                  {"scroll_state", {{"scroll_top", 300}, {"scroll_left", 0}, {"scroll_height", 1600},
                                    {"scroll_width", 600}, {"client_height", 400}, {"client_width", 600}}},
                  {"is_iframe", false}, {"is_cross_origin", false}});
  return list;
}

// Times the formatter alone: the page and the disabled record are built once before the loop, and
// every run formats the same input.
TEST(FlatDomPrompt, LargePageFormatsInMilliseconds) {
  const Json elements = large_flat_dom();
  const Json disabled = j(R"([{"role": "button", "name": "Pay", "position_hint": "bottom-right"}])");
  std::size_t size = 0;
  std::vector<double> micros;
  for (int run = 0; run < 41; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const std::string text = format_flat_dom_for_prompt(elements, disabled);
    // steady_clock never runs backwards, so a change of the system time can't give a negative
    // duration. The string is still alive when the clock is read, so freeing it is not counted.
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    size = text.size();
  }
  std::sort(micros.begin(), micros.end());
  // With 41 runs, index 41 / 2 = 20 has twenty values on each side, so a few runs slowed by other
  // work don't move the result far. This holds only after the sort, which also puts the best time
  // at micros[0].
  const double median = micros[micros.size() / 2];
  // The 2001 in the text is typed by hand and must follow the size of large_flat_dom().
  std::printf("[ timing ] 2001 flat-DOM records -> %zu bytes: median %.0f us, best %.0f us\n", size, median, micros[0]);
  // The goal is 2 ms on an optimised build; the bound leaves room for slow,
  // shared or unoptimised test machines.
  EXPECT_LT(median, 6000.0);
}

}  // namespace
