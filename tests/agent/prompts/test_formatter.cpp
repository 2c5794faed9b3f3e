// The context texts that the reasoning node sends to the controller, in the
// three forms the controller asks for.

#include "agent/prompts/prompts.hpp"
#include "base/pytext.hpp"
#include "tests/agent/prompts/python_oracle.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace {

using agent::ExternalToolSchema;
using agent::Json;
using agent::prompts::PromptFormat;
using agent::prompts::PromptFormatter;
namespace pytext = base::pytext;

// These three shorthands cover both kinds of test here: parameterised cases name one format next
// to the text it must produce, while tests whose output should not depend on the format loop over
// the trio. A new enum value has to be added to those loops by hand, since nothing here enumerates
// the formats.
const PromptFormat kPlain = PromptFormat::PLAIN;
const PromptFormat kXml = PromptFormat::XML;
const PromptFormat kMarkdown = PromptFormat::MARKDOWN;

// Test data goes through pytext::loads because some of it is outside strict JSON: the Python
// comparison at the end uses NaN, Infinity and a lone surrogate escape. The argument is a C
// string, so a NUL has to be written as a JSON escape, not as a raw byte.
Json j(const char* text) { return pytext::loads(text); }

// The provider name is matched exactly, including case: "XML" and the unknown name "json" both
// fall back to plain instead of failing. A default-constructed formatter is plain too, which later
// tests rely on.
TEST(PromptFormat, ValuesAndTheProviderNames) {
  EXPECT_EQ(value(kPlain), "plain");
  EXPECT_EQ(value(kXml), "xml");
  EXPECT_EQ(value(kMarkdown), "markdown");
  EXPECT_EQ(agent::prompts::prompt_format_for("xml"), kXml);
  EXPECT_EQ(agent::prompts::prompt_format_for("markdown"), kMarkdown);
  EXPECT_EQ(agent::prompts::prompt_format_for("plain"), kPlain);
  EXPECT_EQ(agent::prompts::prompt_format_for("XML"), kPlain);
  EXPECT_EQ(agent::prompts::prompt_format_for("json"), kPlain);
  EXPECT_EQ(PromptFormatter().format(), kPlain);
}

// One title and content with the exact text they must become; the format belongs to the case
// because headings and tags differ.
struct SectionCase {
  PromptFormat format;
  // True calls subsection(), false calls section(). The two differ by heading depth in plain and
  // markdown (### against ##) and give the same tag in XML.
  bool sub;
  const char* title;
  const char* content;
  const char* expected;
};

// Empty on purpose: TEST_P needs a fixture class to tie the suite name to its parameter type, and
// the cases need no shared set-up.
class Sections : public testing::TestWithParam<SectionCase> {};

TEST_P(Sections, WrapContentUnderItsTitle) {
  const auto& c = GetParam();
  PromptFormatter f(c.format);
  EXPECT_EQ(c.sub ? f.subsection(c.title, c.content) : f.section(c.title, c.content), c.expected);
}

// The XML tag is the title lower-cased with spaces and slashes each turned into an underscore, so
// the three characters " / " give three underscores in page_state___dom. Lower-casing reaches
// beyond ASCII (É becomes é), and other characters such as < and > stay in the tag. Empty content
// still gets its own line, hence the two newlines in a row.
INSTANTIATE_TEST_SUITE_P(
    AllFormats, Sections,
    testing::Values(SectionCase{kXml, false, "Page State / DOM", "x", "<page_state___dom>\nx\n</page_state___dom>"},
                    SectionCase{kXml, true, "Page State / DOM", "x", "<page_state___dom>\nx\n</page_state___dom>"},
                    SectionCase{kXml, false, "\u00c9TAT <a>", "", "<\u00e9tat_<a>>\n\n</\u00e9tat_<a>>"},
                    SectionCase{kPlain, false, "Page State / DOM", "x", "## Page State / DOM\nx"},
                    SectionCase{kMarkdown, false, "Page State / DOM", "x", "## Page State / DOM\nx"},
                    SectionCase{kPlain, true, "Memory", "a\nb", "### Memory\na\nb"},
                    SectionCase{kMarkdown, true, "Memory", "a", "### Memory\na"}));

struct MemoryCase {
  // Serves as the readable label of the case in test output and has no part in the check.
  const char* what;
  PromptFormat format;
  const char* memory;
  const char* variables;  // nullptr: none given
  const char* expected;   // nullptr: must fail
};
// GoogleTest finds this operator through the parameter's namespace and prints the label for a
// case; without it the struct would be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const MemoryCase& c) { return os << c.what; }

class Memory : public testing::TestWithParam<MemoryCase> {};

// Runs one store through format_memory, either comparing the whole text or requiring
// std::invalid_argument, depending on whether the case has an expected text.
TEST_P(Memory, ShowsTheStoreWithSecretsMasked) {
  const auto& c = GetParam();
  PromptFormatter f(c.format);
  const Json memory = j(c.memory);
  // The call is wrapped in a lambda so that it runs inside EXPECT_THROW or EXPECT_EQ and not
  // before the branch is chosen. Without variables the one-argument form is used, which also
  // covers the default for the second parameter.
  auto run = [&] { return c.variables ? f.format_memory(memory, j(c.variables)) : f.format_memory(memory); };
  if (!c.expected) {
    EXPECT_THROW(run(), std::invalid_argument);
  } else {
    EXPECT_EQ(run(), c.expected);
  }
}

// One secret and one ordinary variable, so a single map can show that "hunter2" is masked while
// "ann" stays readable.
const char* const kSecretVars = R"({"pw": {"syntax": "{{pw}}", "value": "hunter2", "secret": true},
                                    "user": {"syntax": "{{user}}", "value": "ann", "secret": false}})";
// Two records are the least that make the separator visible: a newline in plain and XML, "; " in a
// markdown row.
const char* const kQueries = R"({"q": [{"query": "q1", "response": "r1"}, {"query": "q2", "response": "r2"}]})";

// Masking goes by value, not by key: "p" is hidden because it holds the value of pw. The
// comparison uses text forms, so the secret number 1234 hides both an extracted 1234 and the
// string "1234", and an empty secret matches nothing. A map with extracted_value shows just that
// value. A list whose first item is a query record is treated as records throughout, so a later
// item of another shape throws, whereas a list starting with a different map falls back to
// Python's list text.
INSTANTIATE_TEST_SUITE_P(
    AllFormats, Memory,
    testing::Values(
        MemoryCase{"empty map, plain", kPlain, "{}", nullptr, "(No data stored yet)"},
        MemoryCase{"absent, xml", kXml, "null", nullptr, "(No data stored yet)"},
        MemoryCase{"absent, markdown", kMarkdown, "null", nullptr, "(No data stored yet)"},
        MemoryCase{"plain lines", kPlain, R"({"a": "x", "n": 2, "f": 1.0, "b": true, "z": null})", nullptr,
                   "  a: x\n  n: 2\n  f: 1.0\n  b: True\n  z: None"},
        MemoryCase{"xml entries, nothing escaped", kXml, R"({"k\"<": "v|<b>\nline"})", nullptr,
                   "  <entry key=\"k\"<\">v|<b>\nline</entry>"},
        MemoryCase{"markdown row, nothing escaped", kMarkdown, R"({"k|\"<": "v|<b>\nline"})", nullptr,
                   "| Key | Value |\n|-----|-------|\n| k|\"< | v|<b>\nline |"},
        MemoryCase{"plain line, nothing escaped", kPlain, R"({"k|\"<": "v|<b>\nline"})", nullptr,
                   "  k|\"<: v|<b>\nline"},
        MemoryCase{"markdown table", kMarkdown, R"({"a": "x", "b": "y"})", nullptr,
                   "| Key | Value |\n|-----|-------|\n| a | x |\n| b | y |"},
        MemoryCase{"secret text masked", kPlain, R"({"p": "hunter2", "u": "ann"})", kSecretVars,
                   "  p: ***\n  u: ann"},
        MemoryCase{"secret extracted value masked", kPlain,
                   R"({"r": {"extracted_value": "hunter2", "operator": "equals"}})", kSecretVars, "  r: ***"},
        MemoryCase{"nothing masked without variables", kPlain, R"({"p": "hunter2"})", nullptr, "  p: hunter2"},
        MemoryCase{"nothing masked for non-secret variables", kPlain, R"({"p": "ann"})", kSecretVars, "  p: ann"},
        MemoryCase{"secret with an empty value masks nothing", kPlain, R"({"p": "", "q": "x"})",
                   R"({"pw": {"value": "", "secret": true}})", "  p: \n  q: x"},
        MemoryCase{"secret number masked through its text form", kPlain, R"({"r": {"extracted_value": 1234}, "s": "1234"})",
                   R"({"pin": {"value": 1234, "secret": true}})", "  r: ***\n  s: ***"},
        MemoryCase{"extracted value alone", kPlain, R"({"r": {"operator": "x", "extracted_value": 42}})", nullptr,
                   "  r: 42"},
        MemoryCase{"map without extracted value", kPlain, R"({"r": {"a": 1}})", nullptr, "  r: {'a': 1}"},
        MemoryCase{"query records on lines, plain", kPlain, kQueries, nullptr,
                   "  q: Q: q1 \u2192 A: r1\nQ: q2 \u2192 A: r2"},
        MemoryCase{"query records on lines, xml", kXml, kQueries, nullptr,
                   "  <entry key=\"q\">Q: q1 \u2192 A: r1\nQ: q2 \u2192 A: r2</entry>"},
        MemoryCase{"query records on one row, markdown", kMarkdown, kQueries, nullptr,
                   "| Key | Value |\n|-----|-------|\n| q | Q: q1 \u2192 A: r1; Q: q2 \u2192 A: r2 |"},
        MemoryCase{"empty list", kPlain, R"({"q": []})", nullptr, "  q: (none)"},
        MemoryCase{"list not of query records", kPlain, R"({"q": [{"a": 1}, "b"]})", nullptr, "  q: [{'a': 1}, 'b']"},
        MemoryCase{"later query record not a map", kPlain, R"({"q": [{"query": "a", "response": 1}, 5]})", nullptr,
                   nullptr},
        MemoryCase{"later query record lacks response", kPlain, R"({"q": [{"query": "a", "response": 1}, {"query": "b"}]})",
                   nullptr, nullptr}));

// There is no variables field as in MemoryCase, because format_assertion_memory is called with the
// store alone.
struct AssertionMemoryCase {
  PromptFormat format;
  const char* memory;
  const char* expected;
};

class AssertionMemory : public testing::TestWithParam<AssertionMemoryCase> {};

// Compares the full listing, including the lack of a trailing newline after the last item.
TEST_P(AssertionMemory, ListsPlainTextForms) {
  const auto& c = GetParam();
  EXPECT_EQ(PromptFormatter(c.format).format_assertion_memory(j(c.memory)), c.expected);
}

// These rules differ from format_memory: an empty store gives an empty string and not a
// placeholder, an extracted_value map is printed whole as {'extracted_value': 1}, and an empty
// list shows as [] and not as (none). Markdown uses a bold bullet list here, not a table. Keys and
// values are again inserted without escaping.
INSTANTIATE_TEST_SUITE_P(
    AllFormats, AssertionMemory,
    testing::Values(AssertionMemoryCase{kPlain, "{}", ""}, AssertionMemoryCase{kXml, "{}", ""},
                    AssertionMemoryCase{kXml, R"({"a": "x", "b": [1]})",
                                        "  <item key=\"a\">x</item>\n  <item key=\"b\">[1]</item>"},
                    AssertionMemoryCase{kMarkdown, R"({"a": {"extracted_value": 1}})",
                                        "- **a**: {'extracted_value': 1}"},
                    AssertionMemoryCase{kPlain, R"({"a": [], "b": false})", "- a: []\n- b: False"},
                    AssertionMemoryCase{kMarkdown, R"({"k|\"<": "v|<b>\nline"})", "- **k|\"<**: v|<b>\nline"},
                    AssertionMemoryCase{kXml, R"({"k|\"<": "v|<b>\nline"})",
                                        "  <item key=\"k|\"<\">v|<b>\nline</item>"}));

struct ScrollCase {
  const char* context;
  // nullopt means the formatter must return no value at all, which is different from returning an
  // empty string.
  std::optional<std::string> expected;
};

class ScrollPosition : public testing::TestWithParam<ScrollCase> {};

// The sentence must be identical in the three formats, so each context is tried with all of them;
// the streamed context tells which input failed.
TEST_P(ScrollPosition, ReadsTheVerticalPosition) {
  const auto& c = GetParam();
  for (PromptFormat format : {kPlain, kXml, kMarkdown}) {
    EXPECT_EQ(PromptFormatter(format).format_scroll_position(j(c.context)), c.expected) << c.context;
  }
}

// The percentage is up / (up + down): 1080 / 2400 gives 45%. Near the ends it snaps, so 1 / 40
// (2.5%) reads as top (0%) and 39 / 40 (97.5%) as bottom (100%), while 7 / 200 (3.5%) is still
// reported as 4%. Halves round to the even number, as in Python: 12.5% becomes 12%. A missing
// distance counts as 0, and when both are 0 or missing there is no position to report, which also
// avoids dividing by zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScrollPosition,
    testing::Values(
        ScrollCase{R"({"remaining_up": 0, "remaining_down": 2400})",
                   "Page: top (0%). 2400px below, 0px above. Scroll DOWN to see more content."},
        ScrollCase{R"({"remaining_up": 2400, "remaining_down": 0})",
                   "Page: bottom (100%). 0px below, 2400px above. Scroll UP to see earlier content."},
        ScrollCase{R"({"remaining_up": 1080, "remaining_down": 1320})", "Page: 45% scrolled. 1320px below, 1080px above."},
        ScrollCase{R"({"remaining_up": 1, "remaining_down": 39})",
                   "Page: top (0%). 39px below, 1px above. Scroll DOWN to see more content."},
        ScrollCase{R"({"remaining_up": 7, "remaining_down": 193})",
                   "Page: 4% scrolled. 193px below, 7px above."},
        ScrollCase{R"({"remaining_up": 39, "remaining_down": 1})",
                   "Page: bottom (100%). 1px below, 39px above. Scroll UP to see earlier content."},
        ScrollCase{R"({"remaining_up": 12.5, "remaining_down": 87.5})", "Page: 12% scrolled. 87.5px below, 12.5px above."},
        ScrollCase{R"({"remaining_down": 500})", "Page: top (0%). 500px below, 0px above. Scroll DOWN to see more content."},
        ScrollCase{R"({"remaining_up": 0, "remaining_down": 0})", std::nullopt},
        ScrollCase{R"({"viewport_width": 1280})", std::nullopt}, ScrollCase{R"({"other": 1})", std::nullopt}, ScrollCase{"{}", std::nullopt},
        ScrollCase{"null", std::nullopt}));

// Compared character by character, arrows and dashes included, so a change to the prompt wording
// has to be made here as well. It ends without a newline; the page block or the listing brings its
// own.
const std::string kDomPreamble =
    "These elements are visible and interactive. Each has an index [#N].\nFor click/select/scroll actions, provide the "
    "element's index in target_element.\nElements marked [disabled] cannot be interacted with — do NOT click or type "
    "into them. Choose an alternative or wait.\nState tags: [checked], [expanded], [collapsed], [selected], [focused], "
    "[pressed], [required] show the element's current state.\nScroll tags: [scrollable ↓Npx ↑Npx →Npx ←Npx] show "
    "remaining scrollable distance.";
// Starts with the blank line that separates it from the listing, so the listing itself needs no
// trailing newline.
const std::string kDomSuffix =
    "\n\nIf your target element is NOT in this list, set target_element to null and describe it visually.\nIMPORTANT: "
    "This list may be incomplete — some buttons, links, or controls visible in the screenshot might not appear "
    "here.\nOnly set target_element to an index when the element's name, value, or text in the list confirms it "
    "matches your intended target. If no element's text confirms the match, you MUST set target_element to null and "
    "describe the target visually — never guess based on role alone.";

struct DomListCase {
  const char* context;  // nullptr: no scroll context given
  // The text between preamble and listing, or empty when no page line is expected. A non-empty
  // block starts and ends with a newline; together with the newline the test adds, that leaves a
  // blank line before the listing.
  const char* page_block;
};

class DomList : public testing::TestWithParam<DomListCase> {};

// The framing does not vary with the format, so the same expected string is used for the three of
// them. A null context pointer checks the one-argument call, which must behave like a JSON null.
TEST_P(DomList, FramesTheListingWithItsInstructions) {
  const auto& c = GetParam();
  const std::string listing = "[1] button \"Go\"\n[2] link \"Home\"";
  for (PromptFormat format : {kPlain, kXml, kMarkdown}) {
    PromptFormatter f(format);
    const std::string got = c.context ? f.format_dom_list(listing, j(c.context)) : f.format_dom_list(listing);
    EXPECT_EQ(got, kDomPreamble + c.page_block + "\n" + listing + kDomSuffix);
  }
}

// Null and an empty map give no page line, but a map with just an unknown key does, with absent
// numbers taken as 0. The viewport is printed height first. A distance of 30 is left out and 31 is
// shown, and when nothing passes that limit the text is [no scroll]. Directions come out in the
// order down, up, right, left, whatever order the context uses.
INSTANTIATE_TEST_SUITE_P(
    Cases, DomList,
    testing::Values(
        DomListCase{nullptr, ""}, DomListCase{"null", ""}, DomListCase{"{}", ""},
        DomListCase{R"({"viewport_width": 1280, "viewport_height": 800, "remaining_down": 30})",
                    "\nPage: 800x1280 viewport [no scroll]\n"},
        DomListCase{R"({"viewport_width": 1280, "viewport_height": 800, "remaining_down": 30, "remaining_up": 0,
                        "remaining_right": 0, "remaining_left": 0})",
                    "\nPage: 800x1280 viewport [no scroll]\n"},
        DomListCase{R"({"viewport_width": 1280, "viewport_height": 800, "remaining_down": 31, "remaining_left": 500})",
                    "\nPage: 800x1280 viewport [scrollable ↓31px ←500px]\n"},
        DomListCase{R"({"remaining_left": 40, "remaining_right": 50, "remaining_up": 60.5, "remaining_down": 70})",
                    "\nPage: 0x0 viewport [scrollable ↓70px ↑60.5px →50px ←40px]\n"},
        DomListCase{R"({"other": 1})", "\nPage: 0x0 viewport [no scroll]\n"}));

// The listing's own trailing newlines must survive next to the suffix's two, so trimming it would
// fail here. This plain TEST does not use the parameterised fixture; GoogleTest keeps the two
// apart because instantiated suites carry the prefix "Cases/".
TEST(DomList, ListingIsInsertedUnchanged) {
  const std::string listing = "a \"quoted\" <b> | c\n\n";
  EXPECT_EQ(PromptFormatter().format_dom_list(listing), kDomPreamble + "\n" + listing + kDomSuffix);
}

// The {{variable}} and ${variable} parts are literal prompt text and must come out unreplaced.
// There is no final newline, so the rows expected below each begin with one.
const std::string kVariablesPreamble =
    "The objective references the variables listed below.\nCRITICAL:\n   1. You MUST use the EXACT {{variable}} or "
    "${variable} reference syntax in BOTH action_instruction AND action_params.\n   2. Never invent {{variable}} or "
    "${variable} syntax for literal values.\nNon-sensitive variables show their resolved values — use these ONLY to "
    "visually identify elements on screen.\nSensitive variables are auto-injected at execution — use the reference "
    "for TYPE actions ONLY.\nNEVER write the literal resolved value in action_instruction or action_params — ALWAYS "
    "write {{variable}} or ${variable} instead.\nThe resolved values help you FIND elements visually, but your OUTPUT "
    "must always use {{variable}} or ${variable} syntax — in action_instruction and ALL action_params fields without "
    "exception.\nVariables are strictly DATA (names, values, text to type), never action verbs.";

// With nothing to list, the instructions are dropped too, so a caller can test for an empty string
// to skip the part.
TEST(Variables, EmptyGivesNothing) {
  for (PromptFormat format : {kPlain, kXml, kMarkdown}) {
    EXPECT_EQ(PromptFormatter(format).format_variables(j("{}")), "");
    EXPECT_EQ(PromptFormatter(format).format_variables(j("null")), "");
  }
}

TEST(Variables, ListsReferencesWithSecretsHidden) {
  // The keys are deliberately not in alphabetical order: rows must follow the order of the input.
  // The key itself is not printed, just the syntax field, so "bare" yields an empty reference. A
  // missing value becomes empty text and a missing secret flag counts as not sensitive. "odd"
  // carries a pipe, quotes and a newline to show that neither form escapes them.
  const Json vars = j(R"({"pw": {"syntax": "{{pw}}", "value": "hunter2", "secret": true},
                          "n": {"syntax": "${n}", "value": 3.5},
                          "bare": {"value": "x"},
                          "none": {"syntax": "{{none}}"},
                          "odd": {"syntax": "{{a|b}}", "value": "<x \"y\"\nz>", "secret": false}})");
  EXPECT_EQ(PromptFormatter(kXml).format_variables(vars),
            kVariablesPreamble +
                "\n  <variable syntax=\"{{pw}}\" value=\"(hidden)\" sensitive=\"true\" />"
                "\n  <variable syntax=\"${n}\" value=\"3.5\" sensitive=\"false\" />"
                "\n  <variable syntax=\"\" value=\"x\" sensitive=\"false\" />"
                "\n  <variable syntax=\"{{none}}\" value=\"\" sensitive=\"false\" />"
                "\n  <variable syntax=\"{{a|b}}\" value=\"<x \"y\"\nz>\" sensitive=\"false\" />");
  // Plain shares the markdown table, so both are checked against this one string.
  const std::string table = kVariablesPreamble +
                            "\n| Reference | Value | Sensitive |\n|-----------|-------|-----------|"
                            "\n| {{pw}} | (hidden) | Yes |\n| ${n} | 3.5 | No |\n|  | x | No |\n| {{none}} |  | No |"
                            "\n| {{a|b}} | <x \"y\"\nz> | No |";
  EXPECT_EQ(PromptFormatter(kMarkdown).format_variables(vars), table);
  EXPECT_EQ(PromptFormatter(kPlain).format_variables(vars), table);
}

// Ends in a blank line, the same gap that separates one tool's block from the next.
const std::string kToolsHeader =
    "In addition to browser actions, you have access to these external tools.\nEach tool is available as a separate "
    "function you can call directly (instead of decide_action) with its own parameters.\n\n";

TEST(ExternalTools, BlocksPerTool) {
  // Has a description, a required and an optional parameter, and a note. "verbose" lacks a
  // description, so its expected line ends in a colon and a space.
  ExternalToolSchema lookup{"lookup_order", "Finds an order.",
                            Json(j(R"({"type": "object",
                                       "properties": {"order_id": {"type": "string", "description": "The order id"},
                                                      "verbose": {"type": "boolean"}},
                                       "required": ["order_id"]})")),
                            "Use only for orders."};
  // Covers the empty description: the heading keeps its newline with nothing after it, and empty
  // properties suppress the "Parameters:" line.
  ExternalToolSchema ping{"ping", "", Json(j(R"({"properties": {}})")), std::nullopt};
  // An empty note is treated like an absent one, so no "Note:" line may appear.
  ExternalToolSchema empty_note{"noop", "Does nothing.", agent::JsonBox::object(), ""};
  const std::string expected = kToolsHeader +
                               "### lookup_order\nFinds an order.\nParameters:\n  - order_id (required): The order id\n"
                               "  - verbose: \nNote: Use only for orders."
                               "\n\n### ping\n"
                               "\n\n### noop\nDoes nothing.";
  for (PromptFormat format : {kPlain, kXml, kMarkdown}) {
    EXPECT_EQ(PromptFormatter(format).format_external_tools({lookup, ping, empty_note}), expected);
    // Without tools even the header is left out.
    EXPECT_EQ(PromptFormatter(format).format_external_tools({}), "");
  }
}

TEST(FocusElement, HeaderAndJsonPerFormat) {
  // The name holds é, and the values include an empty map, a nested map and a list mixing a float
  // with an integer, which are places where JSON writers tend to differ in escaping and layout.
  const Json element = j(R"({"tag": "input", "role": "textbox", "name": "E-mail \u00e9", "state": {"focused": true},
                             "attributes": {}, "bounding_box": [1.5, 2]})");
  // The expected body comes from Python's json.dumps with indent=2, which by default writes é as
  // an ASCII escape. The script reads the element from standard input, so no quoting inside the
  // program text is needed.
  const std::string json = prompts_test::run_python(
      "import json,sys\nsys.stdout.write(json.dumps(json.loads(sys.stdin.read()), indent=2))", pytext::dumps(element));
  EXPECT_EQ(PromptFormatter(kXml).format_focus_element(element),
            "The following describes the currently focused element on the page.\nThis indicates which element has "
            "keyboard focus and can receive input.\n" + json);
  // Markdown and plain share this header with its opening fence, while XML has slightly different
  // wording and no fence.
  const std::string fenced_header =
      "The following JSON describes the currently focused element on the page.\nThis indicates which element has "
      "keyboard focus and can receive input.\n```json\n";
  EXPECT_EQ(PromptFormatter(kMarkdown).format_focus_element(element), fenced_header + json + "\n```");
  EXPECT_EQ(PromptFormatter(kPlain).format_focus_element(element), fenced_header + json + "\n```");

  // A default-constructed value and an empty map both mean no focus. XML replaces its whole text
  // with one sentence, while the other formats keep header and fence and put a placeholder inside.
  EXPECT_EQ(PromptFormatter(kXml).format_focus_element(Json()), "No element currently has keyboard focus.");
  EXPECT_EQ(PromptFormatter(kXml).format_focus_element(j("{}")), "No element currently has keyboard focus.");
  EXPECT_EQ(PromptFormatter(kMarkdown).format_focus_element(Json()), fenced_header + "No focused element\n```");
  EXPECT_EQ(PromptFormatter(kPlain).format_focus_element(j("{}")), fenced_header + "No focused element\n```");
}

// The text form of memory values is Python's str(): ask CPython over values
// with awkward quotes, escapes, numbers and characters.
TEST(Memory, ValueTextFormsAreThoseOfPython) {
  // Strings at the top level print as they are, while those inside lists and maps are quoted and
  // escaped by Python's repr rules, so the awkward ones sit in lists. The floats straddle the
  // switch to exponent form: 9999999999999998.0 prints in full and 1e16 as 1e+16. The large
  // integer is the maximum of an unsigned 64-bit type. Keep out top-level empty lists, query
  // records and maps with extracted_value: format_memory has its own forms for those, which would
  // differ from str().
  const Json memory = j(R"({
    "quote1": "it's", "mixed": ["it's", "say \"hi\"", "both ' \""], "esc": ["a\\b", "t\tn\nr\r", "\u007f\u0000"],
    "floats": [1e-05, 1e16, 0.1, -0.0, 1.5, 123456789.125, 1e-4, 9999999999999998.0], "ints": [0, -7, 18446744073709551615],
    "consts": [true, false, null], "nested": {"a": {"b": [1, {"c": "d"}]}, "": {}},
    "uni": ["é", "😀", "\u200b", "\u00a0", "\ud800", "\u0378", "\u2028"], "specials": [NaN, Infinity, -Infinity],
    "plain": "no quotes at all", "top_float": 2.50, "top_bool": false, "empty_map": {}
  })");
  // The f-string applies str() to each value and adds the two-space indent of the plain form.
  // Writing encoded bytes to the buffer makes the output independent of the locale, and
  // surrogatepass would let an unescaped lone surrogate through instead of raising.
  const std::string expected = prompts_test::run_python(
      "import json,sys\n"
      "m=json.loads(sys.stdin.read())\n"
      "out='\\n'.join(f'  {k}: {v}' for k,v in m.items())\n"
      "sys.stdout.buffer.write(out.encode('utf-8','surrogatepass'))\n",
      pytext::dumps(memory));
  // Called without variables, so masking cannot alter a value and the comparison is purely about
  // text forms.
  EXPECT_EQ(PromptFormatter(kPlain).format_memory(memory), expected);
}

}  // namespace
