/*
 * Checks how selectors, data values and selector groups are rendered as text, written to maps and
 * read back, and which inputs they refuse. The text tests build each case twice, once as a C++
 * record passed to to_text and once as JSON for a small Python script that prints the repr of the
 * matching record. ask_python runs that script and returns its output lines, which must line up
 * one for one with the C++ texts, so both sides have to add their cases in the same order. The
 * remaining tests compare against literals written in place.
 */
#include "abstract_syntax_tree/action/data.hpp"
#include "abstract_syntax_tree/action/selector.hpp"

#include "base/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace abstract_syntax_tree::action;
using base::pytext::Json;

// Runs `script` under CPython with `input` on standard input; one output line
// per answer.
std::vector<std::string> ask_python(const std::string& script, const std::string& input) {
  // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not a
  // string literal. The pointer it returns refers to this same array.
  char dir_template[] = "/tmp/ast_action_oracle_XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) throw std::runtime_error("mkdtemp failed");
  std::string script_path = std::string(dir) + "/oracle.py";
  std::string input_path = std::string(dir) + "/input.json";
  // Each stream is a temporary that is destroyed at the end of its statement, which flushes and
  // closes the file. Python therefore finds complete files when it starts.
  std::ofstream(script_path) << script;
  std::ofstream(input_path, std::ios::binary) << input;
  // The encoding is forced to UTF-8 because the awkward texts hold non-ASCII characters. Under
  // another locale Python could print different bytes or fail to print them.
  std::string command = std::string("PYTHONIOENCODING=utf-8 ") + RUVO_TEST_PYTHON + " " + script_path + " < " +
                        input_path;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot start python");
  std::string output;
  // The pipe is drained until fread returns 0, before pclose waits for the child. A child blocked
  // on a full pipe would otherwise never exit.
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // The status is kept and judged after the clean-up, so a failing script leaves no files behind.
  // rmdir needs an empty directory, hence both files go first.
  int status = pclose(pipe);
  std::remove(script_path.c_str());
  std::remove(input_path.c_str());
  rmdir(dir);
  if (status != 0) throw std::runtime_error("python failed: " + output);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A line counts once its newline is found, so "a\nb\n" gives "a" and "b", and a last piece
  // without a newline is dropped. The scripts print with print, which ends each answer with a
  // newline, and repr escapes newlines inside a text, so one answer stays one line.
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(output.substr(start, end - start));
  }
  return lines;
}

// Texts whose literal forms exercise quote choice, escapes and printability.
const std::vector<std::string> kAwkward = {
    "",          "#login",           "it's",          "say \"hi\"",       "both ' and \"",
    "back\\slash", "line\nbreak\ttab", "\x7f del",      "caf\xc3\xa9",      "\xf0\x9f\x98\x80 face",
    "nbsp\xc2\xa0", "nel\xc2\x85",      "zw\xe2\x80\x8bsp", "ls\xe2\x80\xa8", "//div[@id='x']"};

// Fifteen texts go through the quote and escape rules of Python's %r, both as a selector's value
// and, for each third one, as its kind.
TEST(SelectorTextTest, MatchesPythonLiteralFormsOverAwkwardTexts) {
  Json cases = Json::array();
  std::vector<std::string> ours;
  for (std::size_t i = 0; i < kAwkward.size(); ++i) {
    const std::string& text = kAwkward[i];
    bool flag = i % 2 == 0;
    // The cast comes before the subtraction so that the first case gives -3. Unsigned arithmetic
    // would wrap there. The second case gives 4.
    int score = static_cast<int>(i * 7) - 3;
    // Alternate between a member kind and a kind held as text.
    SelectorKind kind = i % 3 == 0 ? SelectorKind(text) : SelectorKind(SelectorType::XPATH);
    Selector selector(kind, text, score, flag);
    ours.push_back(to_text(selector));
    cases.push_back({std::string(kind_text(kind)), text, score, flag});
  }
  auto expected = ask_python(
      "import json, sys\n"
      "for kind, value, score, flag in json.load(sys.stdin):\n"
      "    print('Selector(type=%r, value=%r, score=%r, isXPath=%r)' % (kind, value, score, flag))\n",
      cases.dump());
  // This must be fatal: the loop below indexes expected by the size of ours and would run past its
  // end if Python printed fewer lines.
  ASSERT_EQ(expected.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << "case " << i;
}

TEST(SelectorTextTest, LoginExample) {
  EXPECT_EQ(to_text(Selector(SelectorType::CSS, "#login", 90, false)),
            "Selector(type='css', value='#login', score=90, isXPath=False)");
  // A kind held as text reads the same as the member.
  EXPECT_EQ(to_text(Selector(std::string("css"), "#login", 90, false)),
            to_text(Selector(SelectorType::CSS, "#login", 90, false)));
}

// Each text yields two lines, a literal value and one with a reference, and an empty value closes
// the run: 15 * 2 + 1 = 31 lines. The script prints in that same order.
TEST(DataTextTest, MatchesPythonDataclassForms) {
  Json cases = Json::array();
  std::vector<std::string> ours;
  for (std::size_t i = 0; i < kAwkward.size(); ++i) {
    std::optional<std::string> text = kAwkward[i];
    std::optional<std::string> none;
    // The "v" in front keeps the name non-empty for the first text, which is "". DataReference
    // refuses an empty name.
    DataReference reference(std::string("v") + kAwkward[i], i % 2 ? text : none, none, text);
    DataValue literal{text, std::nullopt};
    DataValue dynamic{i % 3 ? none : text, reference};
    ours.push_back(to_text(literal));
    ours.push_back(to_text(dynamic));
    // The two flags repeat the choices made above, a path for odd i and a static value next to the
    // reference when i is divisible by 3, so the script can rebuild the same record.
    cases.push_back({kAwkward[i], i % 2 == 1, i % 3 == 0});
  }
  ours.push_back(to_text(DataValue{}));
  auto expected = ask_python(
      "import json, sys\n"
      "from dataclasses import dataclass\n"
      "from typing import Optional\n"
      "@dataclass\n"
      "class DataReference:\n"
      "    variable_name: Optional[str] = None\n"
      "    path: Optional[str] = None\n"
      "    transform: Optional[str] = None\n"
      "    default_value: Optional[str] = None\n"
      "@dataclass\n"
      "class DataValue:\n"
      "    static_value: Optional[str] = None\n"
      "    reference: Optional[DataReference] = None\n"
      "for text, with_path, both in json.load(sys.stdin):\n"
      "    ref = DataReference('v' + text, text if with_path else None, None, text)\n"
      "    print(repr(DataValue(text)))\n"
      "    print(repr(DataValue(text if both else None, ref)))\n"
      "print(repr(DataValue()))\n",
      cases.dump());
  ASSERT_EQ(expected.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << "case " << i;
}

TEST(MultiSelectorTextTest, MatchesPythonDataclassForm) {
  // These doubles cover the forms of Python's float repr: a whole number keeps its ".0", while
  // 1e-05 and 1e16 switch to an exponent.
  std::vector<double> timeouts = {2.0, 0.1, 1e-05, 1e16, 123456.789, 3.0};
  Json cases = Json::array();
  std::vector<std::string> ours;
  for (std::size_t i = 0; i < timeouts.size(); ++i) {
    MultiSelector group;
    group.timeout_per_selector = timeouts[i];
    group.strategy = kAwkward[i + 2];
    // The groups hold 0, 1, 2, 0, 1 and 2 selectors. Score and isXPath are left at their defaults,
    // which the script spells out as 100 and True.
    for (std::size_t k = 0; k < i % 3; ++k) group.add_selector(SelectorType::CSS, kAwkward[k + i]);
    ours.push_back(to_text(group));
    Json selectors = Json::array();
    for (const auto& s : group.selectors) selectors.push_back(s.value);
    cases.push_back({selectors, group.strategy, timeouts[i]});
  }
  auto expected = ask_python(
      "import json, sys\n"
      "from dataclasses import dataclass, field\n"
      "class Selector:\n"
      "    def __init__(self, value): self.value = value\n"
      "    def __repr__(self):\n"
      "        return 'Selector(type=%r, value=%r, score=%r, isXPath=%r)' % ('css', self.value, 100, True)\n"
      "@dataclass\n"
      "class MultiSelector:\n"
      "    selectors: list = field(default_factory=list)\n"
      "    strategy: str = 'first_found'\n"
      "    timeout_per_selector: float = 2.0\n"
      "for values, strategy, timeout in json.load(sys.stdin):\n"
      "    print(repr(MultiSelector([Selector(v) for v in values], strategy, timeout)))\n",
      cases.dump());
  ASSERT_EQ(expected.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << "case " << i;
}

// A selector has three map forms. to_dict calls the value "selector" and drops the kind,
// to_runtime_dict drops the score as well, and to_field_map keeps all four fields, so it is the
// one that reads back to an equal selector.
TEST(SelectorTest, DefaultsAndMapForms) {
  Selector plain(SelectorType::CSS, "#a");
  EXPECT_EQ(plain.score, 100);
  // The flag does not follow from the kind: a CSS selector built without it still has isXPath
  // true.
  EXPECT_TRUE(plain.isXPath);
  Selector xpath(SelectorType::XPATH, "//button[1]", 80, true);
  EXPECT_EQ(base::pytext::dumps(xpath.to_dict()), R"({"selector": "//button[1]", "score": 80, "isXPath": true})");
  EXPECT_EQ(base::pytext::dumps(xpath.to_runtime_dict()), R"({"isXPath": true, "selector": "//button[1]"})");
  EXPECT_EQ(base::pytext::dumps(to_field_map(xpath)),
            R"({"type": "xpath", "value": "//button[1]", "score": 80, "isXPath": true})");
  EXPECT_EQ(selector_from_field_map(to_field_map(xpath)), xpath);
  // An unknown kind text stays a text.
  Selector custom(std::string("role"), "button", 5, false);
  EXPECT_EQ(selector_from_field_map(to_field_map(custom)), custom);
  // The unknown key "rank" is refused instead of being ignored.
  EXPECT_THROW((void)selector_from_field_map(Json::parse(R"({"type":"css","value":"a","rank":1})")),
               std::invalid_argument);
}

TEST(MultiSelectorTest, FromListConvertsKindTextsByValueInInputOrder) {
  auto group = MultiSelector::from_list({{std::string("xpath"), "//a"}, {std::string("css"), "#b"},
                                         {SelectorType::TEXT, "Sign in"}, {std::string("css"), "#b"}});
  ASSERT_EQ(group.selectors.size(), 4u);
  EXPECT_EQ(group.selectors[0].type, SelectorKind(SelectorType::XPATH));
  EXPECT_EQ(group.selectors[1].type, SelectorKind(SelectorType::CSS));
  EXPECT_EQ(group.selectors[2].type, SelectorKind(SelectorType::TEXT));
  // Duplicates are kept. The second "#b" stays as a fourth entry equal to the first one.
  EXPECT_EQ(group.selectors[3], group.selectors[1]);
  for (const auto& selector : group.selectors) EXPECT_EQ(selector.score, 100);
  EXPECT_EQ(group.strategy, "first_found");
  EXPECT_EQ(group.timeout_per_selector, 2.0);
  EXPECT_TRUE(MultiSelector::from_list(std::vector<std::pair<SelectorKind, std::string>>{}).selectors.empty());
}

// Kind texts are matched by value, so "xpath" is accepted while the member name "XPATH" is not.
// Lists of one or three elements are not pairs and are refused too.
TEST(MultiSelectorTest, FromListRefusesMemberNamesAndNonPairs) {
  try {
    (void)MultiSelector::from_list({{std::string("XPATH"), "//a"}});
    ADD_FAILURE() << "accepted a member name";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()), "'XPATH' is not a valid SelectorType");
  }
  EXPECT_THROW((void)MultiSelector::from_json_list(Json::parse(R"([["css"]])")), std::invalid_argument);
  EXPECT_THROW((void)MultiSelector::from_json_list(Json::parse(R"([["css","a","b"]])")), std::invalid_argument);
  EXPECT_EQ(MultiSelector::from_json_list(Json::parse(R"([["id","main"]])")).selectors.at(0).type,
            SelectorKind(SelectorType::ID));
}

TEST(MultiSelectorTest, RecordsDoNotShareTheirLists) {
  MultiSelector first;
  MultiSelector second;
  first.add_selector(SelectorType::CSS, "#a");
  EXPECT_EQ(first.selectors.size(), 1u);
  EXPECT_TRUE(second.selectors.empty());
}

TEST(DataReferenceTest, RequiresANonEmptyVariableName) {
  for (const auto& name : std::vector<std::optional<std::string>>{std::nullopt, std::string()}) {
    try {
      DataReference reference(name);
      ADD_FAILURE() << "accepted an empty name";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), "DataReference must have either variable_name");
    }
  }
  // The name is tested for being empty and is not trimmed, so a single space passes.
  DataReference blank(" ");
  EXPECT_EQ(blank.variable_name, " ");
  DataReference named("user");
  EXPECT_EQ(named.path, std::nullopt);
  EXPECT_EQ(named.transform, std::nullopt);
  EXPECT_EQ(named.default_value, std::nullopt);
}

// is_static and is_dynamic look at whether their field is present, not at its content. An empty
// static text is therefore static, and a value with both fields set answers true to both.
TEST(DataValueTest, TestsLookAtOneFieldEach) {
  struct Case {
    DataValue value;
    bool is_static;
    bool is_dynamic;
  };
  const std::vector<Case> cases = {
      {DataValue{}, false, false},
      {DataValue{std::string(), std::nullopt}, true, false},
      {DataValue{std::nullopt, DataReference("x")}, false, true},
      {DataValue{std::string("x"), DataReference("x")}, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.is_static(), c.is_static) << to_text(c.value);
    EXPECT_EQ(c.value.is_dynamic(), c.is_dynamic) << to_text(c.value);
    EXPECT_EQ(data_value_from_dict(to_dict(c.value)), c.value);
  }
  EXPECT_EQ((DataValue{std::string("a"), std::nullopt}), (DataValue{std::string("a"), std::nullopt}));
  // The same text "a" as a static value and as a reference's default does not make two values
  // equal.
  EXPECT_NE((DataValue{std::string("a"), std::nullopt}),
            (DataValue{std::nullopt, DataReference("v", std::nullopt, std::nullopt, std::string("a"))}));
}

TEST(DataValueTest, FieldMapsKeepDeclarationOrderAndRefuseBadShapes) {
  DataValue value{std::nullopt, DataReference("user", std::string("a.b"), std::nullopt, std::string("{{user}}"))};
  // Unset fields are written as null, not left out, and the keys follow the order of declaration.
  EXPECT_EQ(base::pytext::dumps(to_dict(value)),
            R"({"static_value": null, "reference": {"variable_name": "user", "path": "a.b", )"
            R"("transform": null, "default_value": "{{user}}"}})");
  // A number is not converted to text here; it is refused, as is an unknown key.
  EXPECT_THROW((void)data_value_from_dict(Json::parse(R"({"static_value": 3})")), std::invalid_argument);
  EXPECT_THROW((void)data_value_from_dict(Json::parse(R"({"value": "x"})")), std::invalid_argument);
  // Reading from JSON reports a nameless reference with the same message as the constructor.
  try {
    (void)data_value_from_dict(Json::parse(R"({"static_value": null, "reference": {"variable_name": ""}})"));
    ADD_FAILURE() << "accepted a reference without a name";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()), "DataReference must have either variable_name");
  }
}

}  // namespace
