// What every step shares: the dispatch by kind and the refusal of kinds
// without a conversion, frame switches around a step, the step label and
// attributes, failure routing, programs and the converter's lasting state;
// and that every kind the action pipeline records converts.

#include "abstract_syntax_tree/convertor/convertor.hpp"
#include "abstract_syntax_tree/node/walk.hpp"
#include "abstract_syntax_tree/ui_types/enum_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace ast = abstract_syntax_tree;
namespace act = abstract_syntax_tree::action;
namespace ui_types = abstract_syntax_tree::ui_types;
using namespace abstract_syntax_tree::node;
using act::ActionType;
using act::DataReference;
using act::DataValue;
using ast::convertor::ActionToASTConverter;
using ast::convertor::Statements;

namespace {

// One candidate with fixed remaining arguments. Expected trees call this helper again with the
// same css, so a change here alters steps and expectations together.
std::vector<act::Selector> sel(const std::string& css) {
  return {act::Selector(act::SelectorType::CSS, css, 90, false)};
}
// A data value has two slots, a literal and a reference. This fills the first and leaves the
// reference unset.
DataValue lit(std::string text) { return DataValue{std::move(text), std::nullopt}; }
// The counterpart of lit: the literal slot stays unset and the name goes into the reference. The
// default is its last argument, and a call such as ref("v") leaves it out altogether, which is a
// different input from an empty default.
DataValue ref(std::string name, std::optional<std::string> default_value = std::nullopt) {
  return DataValue{std::nullopt, DataReference(std::move(name), std::nullopt, std::nullopt, std::move(default_value))};
}

// A path of exactly one frame. The steps and entry_switch both use it, so the switch a test
// expects carries the same list as the step it encloses.
ui_types::FrameInfoList frame_path() {
  return ui_types::FrameInfoList{{ui_types::FrameInfo{
      .type = ui_types::FrameType::IFRAME,
      .selectors = std::vector<ui_types::Selector>{{"iframe#checkout", 100, false}},
      .boundingBox = std::nullopt}}};
}

// A hover on an element: two statements (locate, then hover).
act::HoverAction hover_on(const std::string& css) {
  act::HoverAction a;
  a.selector = sel(css);
  return a;
}

// Comparing rendered text instead of nodes makes a mismatch readable in the test output. Each
// statement ends with a newline, and an empty list gives an empty string.
std::string text_of(const Statements& statements) {
  std::string out;
  for (const StatementNode& s : statements) out += to_text(s) + "\n";
  return out;
}

// Runs the test interpreter on `script` with `input` in the file named by
// argv[1] and returns what it printed.
std::string run_python(const std::string& script, const std::string& input) {
  // Writes the content to a new file of its own and returns the path. The suffix comes after the
  // X's, so the file keeps its extension.
  auto temp = [](const std::string& content, const char* suffix) {
    std::string path = testing::TempDir() + "convertor_XXXXXX" + suffix;
    // mkstemps overwrites the six X's in place, so path holds the real name afterwards. It needs
    // the suffix length to find them: 3 for ".py", 5 for ".json".
    const int fd = mkstemps(path.data(), static_cast<int>(std::string(suffix).size()));
    if (fd < 0) throw std::runtime_error("mkstemps failed");
    ::close(fd);
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before the interpreter opens it. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  };
  const std::string script_path = temp(script, ".py");
  const std::string input_path = temp(input, ".json");
  // The quotes keep each path a single shell argument even when the temp directory contains
  // spaces.
  const std::string command = std::string(RUVO_TEST_PYTHON) + " '" + script_path + "' '" + input_path + "'";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // pclose waits for the interpreter to end, so the files may be removed only after it. A Python
  // traceback gives a nonzero status and fails the test here, yet as an EXPECT it still lets the
  // cleanup below run.
  EXPECT_EQ(::pclose(pipe), 0);
  std::remove(script_path.c_str());
  std::remove(input_path.c_str());
  return out;
}

// ---------------------------------------------------------------------------
// Kinds without a conversion

class UnsupportedKind : public testing::TestWithParam<ActionType> {};

// The record is a click with a usable selector and only its type is overwritten, so the refusal
// has to come from the type. The counter starts at 3 because a reset to 0 would go unnoticed if it
// started at 0.
TEST_P(UnsupportedKind, IsRefusedByNameAndChangesNothing) {
  act::ClickAction record;
  record.type = GetParam();
  record.selector = sel("#x");
  ActionToASTConverter converter;
  converter.variable_counter = 3;
  try {
    converter.convert_actions_to_program({record});
    FAIL() << "converted";
  } catch (const std::invalid_argument& e) {
    // The text joins a fixed prefix with the member's name, as in "Unsupported action type:
    // ActionType.EXTRACT".
    EXPECT_EQ(std::string(e.what()),
              "Unsupported action type: ActionType." + std::string(ui_types::to_name(GetParam())));
  }
  EXPECT_EQ(converter.variable_counter, 3);
  EXPECT_TRUE(converter._required_imports.empty());
}

// The same five kinds appear in without_conversion in the EveryKind test, so a kind that gains a
// conversion must leave both lists. The last argument names each case after its member, which
// suits gtest because its test names must be made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Dispatch, UnsupportedKind,
                         testing::Values(ActionType::CLICK_DRAG, ActionType::EXTRACT, ActionType::INPUT,
                                         ActionType::OPEN, ActionType::SCROLL_ELEMENT_PIXELS),
                         [](const auto& info) { return std::string(ui_types::to_name(info.param)); });

// Calls the single-step conversion directly, so the message is checked without a program around
// it.
TEST(Dispatch, ClickDragMessageEndsWithTheEnumerationAndMember) {
  act::ClickAction record;
  record.type = ActionType::CLICK_DRAG;
  ActionToASTConverter converter;
  EXPECT_THROW(
      {
        try {
          converter._convert_action(record);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "Unsupported action type: ActionType.CLICK_DRAG");
          // Rethrown so that the enclosing EXPECT_THROW still sees the exception; swallowing it
          // here would make that check report that nothing was thrown.
          throw;
        }
      },
      std::invalid_argument);
}

// HOVER does have a conversion, but the record holding it is a click. The type value and the
// record class must agree, and a mismatch ends in the same exception type as an unsupported kind.
TEST(Dispatch, AKindCarriedByAnotherRecordClassFails) {
  act::ClickAction record;
  record.type = ActionType::HOVER;
  ActionToASTConverter converter;
  EXPECT_THROW(converter._convert_action(record), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Frames, label, attributes, routing

StatementNode entry_switch() {
  // The statement expected before a step that has a frame path: it enters the path without going
  // through default content first, as its flag is false. No label or step attribute is set on it.
  return StatementNode{.expression = FrameSwitchNode{.frame_info_list = frame_path(),
                                                     .switch_using_default_content = false,
                                                     .timeout_per_frame = 5.0}};
}
StatementNode exit_switch() {
  // The statement expected after such a step: an empty frame list with the default content flag
  // set, which leaves the frames again.
  return StatementNode{.expression = FrameSwitchNode{.frame_info_list = ValueList{}, .switch_using_default_content = true}};
}

// The path is assigned but holds no frames. The result must be the plain two statements of a
// hover, with no entry or exit switch around them.
TEST(Frames, AnEmptyFramePathGetsNoSwitches) {
  act::HoverAction a = hover_on("#menu");
  a.frame_info = ui_types::FrameInfoList{};
  ActionToASTConverter converter;
  const Statements out = converter._convert_action(a);
  ASSERT_EQ(out.size(), 2u);
  for (const auto& s : out) EXPECT_FALSE(s.expression.is<FrameSwitchNode>());
}

// Timeout and retries are 0 on purpose: a conversion that took 0 for "not set" would drop them and
// the texts would differ.
TEST(Frames, StepsInAFrameAreEnclosedByTheSwitchesAndOnlyTheFirstCarriesTheLabel) {
  act::HoverAction a = hover_on("#menu");
  a.frame_info = frame_path();
  a.description = std::string("Open the menu");
  a.timeout_ms = 0;
  a.retries = 0;
  a.retries_delay = 0.5;
  a.instruction_id = "ins-7";
  a.optional_flag = true;
  ActionToASTConverter converter;
  const Statements out = converter._convert_action(a);

  // A fresh converter numbers from 0, hence element_0. The label appears twice for this step, once
  // inside the locating node and once on the statement set further down.
  StatementNode find{.expression = VariableNode{
                         .name = "element_0",
                         .value = FindElementNode{.selector = sel("#menu"), .description = "Open the menu"}}};
  StatementNode hover{.expression = HoverNode{.element_variable = "element_0"}};
  // Both statements of the step receive the attributes, since each of them can time out or be
  // retried by itself. The label is left out of this loop because only the first statement gets
  // it.
  for (StatementNode* s : {&find, &hover}) {
    s->timeout_ms = 0;
    s->retries = 0;
    s->retries_delay = 0.5;
    s->instruction_id = "ins-7";
    s->optional_flag = true;
  }
  find.description = "Open the menu";
  EXPECT_EQ(text_of(out), text_of({entry_switch(), find, hover, exit_switch()}));
}

// The expected order is entry switch, wrapped locate, wrapped hover, exit switch. With the
// switches outside the try blocks, a routed failure in either wrapped statement still reaches the
// exit switch.
TEST(Frames, UnderAFailureConditionEachStepIsWrappedAndTheSwitchesStayOutside) {
  act::HoverAction a = hover_on("#menu");
  a.frame_info = frame_path();
  a.failure_condition = "Warn but continue executing";
  ActionToASTConverter converter;
  const Statements out = converter._convert_action(a);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out.front(), entry_switch());
  EXPECT_EQ(out.back(), exit_switch());
  // Indexes 1 and 2 are the two wrapped statements; 0 and 3 are the switches checked above.
  for (std::size_t i = 1; i <= 2; ++i) {
    const auto* wrapper = out[i].expression.get_if<TryExceptNode>();
    ASSERT_NE(wrapper, nullptr) << i;
    EXPECT_EQ(out[i].failure_condition, std::nullopt) << "the wrapper statement keeps its defaults";
    EXPECT_EQ(out[i].description, std::nullopt);
    ASSERT_EQ(wrapper->try_block.statements.size(), 1u);
    const StatementNode& inner = wrapper->try_block.statements[0];
    EXPECT_EQ(inner.failure_condition, "Warn but continue executing");
    // The step has no description, so its first statement carries an empty label while the second
    // has no label at all. The two are different values, and both reach the route call as the
    // literal ''.
    EXPECT_EQ(inner.description, i == 1 ? std::optional<std::string>("") : std::nullopt);
    ASSERT_EQ(wrapper->except_blocks.size(), 1u);
    const ExceptBlock& handler = wrapper->except_blocks[0];
    EXPECT_EQ(handler.exception_type, "Exception");
    EXPECT_EQ(handler.variable_name, "_failure_exc");
    EXPECT_EQ(wrapper->finally_block, std::nullopt);
    ASSERT_EQ(handler.block.statements.size(), 1u);
    // The route call receives the condition as a quoted Python literal, the name the exception is
    // bound to, and the label as a literal. The middle argument has no quotes because it refers to
    // the variable _failure_exc.
    EXPECT_EQ(to_text(handler.block.statements[0]),
              to_text(StatementNode{.expression = FunctionCallNode{
                                        .method = "_route_failure",
                                        .args = {ExpressionNode{.value = "'Warn but continue executing'"},
                                                 ExpressionNode{.value = "_failure_exc"},
                                                 ExpressionNode{.value = "''"}}}}));
  }
  // Wrapping must not reorder the step: the variable from the first try block is used by the hover
  // in the second.
  EXPECT_TRUE(out[1].expression.as<TryExceptNode>().try_block.statements[0].expression.is<VariableNode>());
  EXPECT_TRUE(out[2].expression.as<TryExceptNode>().try_block.statements[0].expression.is<HoverNode>());
}

// The step itself becomes a frame switch, so the three statements are all switches. Its label,
// timeout and failure condition are set here to show that none of them reaches a statement.
TEST(Frames, AnExplicitFrameSwitchStepIsNeitherLabelledNorWrapped) {
  act::SwitchFrameAction a;
  a.frame_info = frame_path();
  a.description = std::string("Enter the payment frame");
  a.failure_condition = "Fail but continue executing";
  a.timeout_ms = 100;
  ActionToASTConverter converter;
  const Statements out = converter._convert_action(a);
  ASSERT_EQ(out.size(), 3u);
  for (const StatementNode& s : out) {
    EXPECT_TRUE(s.expression.is<FrameSwitchNode>());
    EXPECT_EQ(s.description, std::nullopt);
    EXPECT_EQ(s.timeout_ms, std::nullopt);
    EXPECT_EQ(s.failure_condition, std::nullopt);
  }
}

// A case pairs a change to the step with the matching change to the expected statement. An expect
// that does nothing states that the step's change must leave no trace. The name becomes part of
// the test name.
struct AttributeCase {
  std::string name;
  std::function<void(act::BaseAction&)> set;
  std::function<void(StatementNode&)> expect;
};

class StepAttributes : public testing::TestWithParam<AttributeCase> {};

// A refresh without settings converts to one statement with an empty label, which is the baseline
// here. Each case then changes one thing on both sides, so any difference in text comes from that
// attribute.
TEST_P(StepAttributes, AreCopiedOnlyWhenSet) {
  act::RefreshAction a;
  GetParam().set(a);
  StatementNode expected{.expression = RefreshNode{}, .description = ""};
  GetParam().expect(expected);
  ActionToASTConverter converter;
  EXPECT_EQ(text_of(converter._convert_action(a)), text_of({expected}));
}

// For numbers and the instruction id, being set is what counts, so 0, 0.0 and "" are copied. The
// optional flag and the failure condition count only when true or non-empty. For labels a
// reference wins over a literal: the case holding both "literal" and the default "{{v}} page"
// expects the latter.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, StepAttributes,
    testing::Values(
        AttributeCase{"ZeroTimeoutIsCopied", [](auto& a) { a.timeout_ms = 0; }, [](auto& s) { s.timeout_ms = 0; }},
        AttributeCase{"ZeroRetriesAreCopied", [](auto& a) { a.retries = 0; }, [](auto& s) { s.retries = 0; }},
        AttributeCase{"ZeroRetryDelayIsCopied", [](auto& a) { a.retries_delay = 0.0; },
                      [](auto& s) { s.retries_delay = 0.0; }},
        AttributeCase{"InstructionIdIsCopied", [](auto& a) { a.instruction_id = ""; },
                      [](auto& s) { s.instruction_id = ""; }},
        AttributeCase{"OptionalFalseIsNotCopied", [](auto& a) { a.optional_flag = false; }, [](auto&) {}},
        AttributeCase{"EmptyFailureConditionIsNotCopiedNorRouted", [](auto& a) { a.failure_condition = ""; },
                      [](auto&) {}},
        AttributeCase{"LabelFromALiteral", [](auto& a) { a.description = lit("Reload"); },
                      [](auto& s) { s.description = "Reload"; }},
        AttributeCase{"LabelFromAReferenceDefault",
                      [](auto& a) { a.description = DataValue{"literal", DataReference("v", {}, {}, "{{v}} page")}; },
                      [](auto& s) { s.description = "{{v}} page"; }},
        AttributeCase{"LabelOfAReferenceWithoutDefaultIsEmpty", [](auto& a) { a.description = ref("v"); },
                      [](auto& s) { s.description = ""; }}),
    [](const auto& info) { return info.param.name; });

// The timeout of a wait is used twice, as the length held by the node and as the statement's own
// timeout, so 2000 shows up in both places.
TEST(Dispatch, AWaitIsOneStatementWithLabelAndAttributes) {
  act::WaitAction a;
  a.timeout_ms = 2000;
  a.profile_id = "p2";
  a.description = std::string("Let the page settle");
  a.retries = 1;
  ActionToASTConverter converter;
  EXPECT_EQ(text_of(converter._convert_action(a)),
            text_of({StatementNode{.expression = WaitNode{.timeout_ms = 2000, .profile_id = "p2"},
                                   .description = "Let the page settle",
                                   .timeout_ms = 2000,
                                   .retries = 1}}));
  // With nothing set, the node must equal a default-built one, so the conversion adds no values of
  // its own.
  EXPECT_EQ(converter._convert_wait(act::WaitAction{}), (WaitNode{}));
}

// The route call's two texts are Python literals that the generators read
// back; the step values' JSON texts are read back as JSON. CPython decides
// both forms.
TEST(Dispatch, RouteLiteralsAndValueTextsAreWhatPythonWrites) {
  // The samples cover what decides the form of a literal: which quotes occur, control characters
  // and backslashes, and text outside ASCII. The empty string is included because it takes special
  // care below.
  const std::vector<std::string> samples = {
      "", "plain", "it's", "say \"hi\"", "both ' and \"", "line\nbreak\ttab\rret", "back\\slash",
      "caf\xC3\xA9", "\xE2\x80\xA8 sep", "\x01\x7f ctl", "emoji \xF0\x9F\x98\x80", "\xC2\xA0nbsp", "\xE0\xA4\x95 devanagari"};
  nlohmann::json input = samples;
  // Each sample comes back as a pair, its repr at index 0 and its JSON text at index 1. The script
  // prints the pairs through json.dumps, which writes ASCII by default, so the console encoding
  // cannot alter them.
  const nlohmann::json python = nlohmann::json::parse(run_python(
      "import json, sys\n"
      "samples = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "print(json.dumps([[repr(s), json.dumps(s)] for s in samples]))\n",
      input.dump()));
  // Fatal on a mismatch, because the loop indexes the result by sample number.
  ASSERT_EQ(python.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    act::NavigateAction a;
    a.url = lit(samples[i]);
    a.description = samples[i];
    // The added "!" keeps the condition non-empty for the empty sample. An empty condition is not
    // routed, and the lookups below would then find no TryExceptNode.
    a.failure_condition = samples[i] + "!";
    ActionToASTConverter converter;
    const Statements out = converter._convert_action(a);
    ASSERT_EQ(out.size(), 1u);
    const auto& wrapper = out[0].expression.as<TryExceptNode>();
    const auto& route = wrapper.except_blocks[0].block.statements[0].expression.as<FunctionCallNode>();
    const std::string expected_label = python[i][0].get<std::string>();
    // Argument 2 of the route call is the label, which must match Python's repr of the sample.
    EXPECT_EQ(*route.args[2].node_if<ExpressionNode>()->value.as_text(), expected_label) << i;
    const auto& navigate = wrapper.try_block.statements[0].expression.as<FunctionCallNode>();
    // The url takes the other form, JSON text, and sits in the navigate call inside the try block.
    EXPECT_EQ(*navigate.args[0].node_if<ExpressionNode>()->value.as_text(), python[i][1].get<std::string>()) << i;
  }
  // The condition literal follows the same rules (it carries a trailing "!").
  act::RefreshAction a;
  a.failure_condition = "it's\nhere";
  ActionToASTConverter converter;
  const Statements out = converter._convert_action(a);
  const auto& route =
      out[0].expression.as<TryExceptNode>().except_blocks[0].block.statements[0].expression.as<FunctionCallNode>();
  // The text has a single quote and no double quote, so Python's repr encloses it in double quotes
  // and leaves the single quote alone. The newline becomes a backslash followed by n.
  EXPECT_EQ(*route.args[0].node_if<ExpressionNode>()->value.as_text(), "\"it's\\nhere\"");
}

// ---------------------------------------------------------------------------
// Programs and lasting state

TEST(Programs, StateCarriesOverFromOneProgramToTheNext) {
  // One converter serves all three programs below, so each expectation depends on the calls before
  // it and the order cannot be changed.
  ActionToASTConverter converter;
  act::UploadFileAction upload;
  upload.selector = sel("input[type=file]");
  upload.file_path = lit("report.pdf");
  upload.resolve_downloads_path = true;
  const ProgramNode first = converter.convert_actions_to_program({upload, upload});
  // Two uploads need the same import, and it is listed once.
  ASSERT_EQ(first.imports.size(), 1u);
  EXPECT_EQ(first.imports[0], (ImportNode{.module = "pathlib", .imports = {"Path"}}));
  EXPECT_EQ(first.main.statements.size(), 4u);

  const ProgramNode second = converter.convert_actions_to_program({hover_on("#a")});
  EXPECT_EQ(second.imports, first.imports) << "an import once required stays";
  // The two uploads took element_0 and element_1, so numbering goes on at 2 in the next program
  // and the counter then stands at 3.
  EXPECT_EQ(second.main.statements[0].expression.as<VariableNode>().name, "element_2");
  EXPECT_EQ(converter.variable_counter, 3);
  EXPECT_TRUE(second.setup.statements.empty());
  EXPECT_TRUE(second.teardown.statements.empty());
  EXPECT_EQ(second.pellan_version, "v4");

  act::VisaroScreenshotAction snapshot;
  snapshot.name = "caf\u00e9 home";
  const ProgramNode third = converter.convert_actions_to_program({snapshot, snapshot});
  ASSERT_EQ(third.main.statements.size(), 2u);
  for (const StatementNode& s : third.main.statements) {
    // The name is held as JSON text: the quotes belong to the value, and the accented letter is
    // written as a six-character escape.
    EXPECT_EQ(s.expression.as<VisaroScreenshotNode>().name, Node(ExpressionNode{.value = "\"caf\\u00e9 home\""}));
  }
  // The import from the first program stays in front and the new one follows, so the list is not
  // sorted by module name. Two snapshots again add only one entry.
  ASSERT_EQ(third.imports.size(), 2u);
  EXPECT_EQ(third.imports[1], (ImportNode{.module = "corvenna_playwright_driver",
                                          .imports = {"visaro_snapshot_async as visaro_snapshot"}}));
}

// The middle hover has no selector and throws. The count of 1 comes from the first hover, which is
// not undone; had the third step been reached, it would be 2.
TEST(Programs, AFailingStepEndsTheCallButKeepsWhatEarlierStepsDid) {
  ActionToASTConverter converter;
  act::HoverAction nowhere;
  EXPECT_THROW(converter.convert_actions_to_program({hover_on("#a"), nowhere, hover_on("#b")}), std::invalid_argument);
  EXPECT_EQ(converter.variable_counter, 1);
}

// The hover gives two statements and the snapshot one. The snapshot's import is noted while the
// list is converted, and the program built afterwards by the same converter still reports it.
TEST(Programs, StatementListsAndReadyStatements) {
  ActionToASTConverter converter;
  act::VisaroScreenshotAction snapshot;
  const Statements statements = converter.convert_actions({hover_on("#a"), snapshot});
  EXPECT_EQ(statements.size(), 3u);
  const ProgramNode program = converter.get_program_node_for_statements(statements);
  EXPECT_EQ(program.main.statements, statements);
  ASSERT_EQ(program.imports.size(), 1u);
  EXPECT_EQ(program.imports[0].module, "corvenna_playwright_driver");
}

TEST(Programs, NestedStepsKeepTheirOwnNumbersStoresAndReportTheirImports) {
  ActionToASTConverter converter;
  act::StoreAction before;
  before.action_id = "store-1";
  before.variable_name = "first";
  act::StoreAction inside;
  inside.action_id = "store-2";
  inside.variable_name = "second";
  act::VisaroScreenshotAction snapshot;
  act::WhileAction loop;
  loop.body_actions = {hover_on("#more"), inside, snapshot};
  act::ConditionalAction branch;
  branch.true_actions = {hover_on("#yes")};
  branch.false_actions = {hover_on("#no")};

  // A start value of 9 tells the two numberings apart: nested steps begin at element_0, and the
  // outer counter is still 9 afterwards because the outer steps here take no number.
  converter.variable_counter = 9;
  const ProgramNode program = converter.convert_actions_to_program({before, loop, branch});
  EXPECT_EQ(converter.variable_counter, 9);
  EXPECT_EQ(converter.action_data_map.size(), 1u) << "a nested store writes only the nested copy";
  EXPECT_EQ(converter.action_data_map.at("store-1"), "first");
  // The snapshot sits inside the loop body, yet its import has to reach the outer program, where
  // the imports are listed.
  ASSERT_EQ(program.imports.size(), 1u);
  EXPECT_EQ(program.imports[0].module, "corvenna_playwright_driver");

  const auto& body = program.main.statements[1].expression.as<WhileNode>().body;
  EXPECT_EQ(body.statements[0].expression.as<VariableNode>().name, "element_0");
  const auto& conditional = program.main.statements[2].expression.as<ConditionalNode>();
  EXPECT_EQ(conditional.true_block.statements[0].expression.as<VariableNode>().name, "element_0");
  // The false branch also starts at 0 and does not continue from the true branch, since each block
  // is numbered separately.
  EXPECT_EQ(conditional.false_block->statements[0].expression.as<VariableNode>().name, "element_0");
}

// The map is keyed by action id. The second step is a copy that keeps the id, so its name replaces
// "one" with "two".
TEST(Programs, TwoStoresUnderOneIdKeepTheLastName) {
  ActionToASTConverter converter;
  act::StoreAction a;
  a.action_id = "same";
  a.variable_name = "one";
  act::StoreAction b = a;
  b.variable_name = "two";
  converter.convert_actions({a, b});
  EXPECT_EQ(converter.action_data_map.at("same"), "two");
}

// The value has neither a literal nor a reference. It must be resolved before the name is
// recorded, otherwise the map would keep an entry for a store that failed.
TEST(Programs, AStoreWhoseValueCannotResolveRecordsNothing) {
  ActionToASTConverter converter;
  act::StoreAction a;
  a.value = DataValue{};
  EXPECT_THROW(converter.convert_actions({a}), std::invalid_argument);
  EXPECT_TRUE(converter.action_data_map.empty());
}

// The converter is also reachable directly from the outer namespace, and a new one counts from 0.
TEST(Programs, ThePackageOffersTheConverterUnderOneName) {
  ASSERT_EQ(ast::convertor::kPublicNames.size(), 1u);
  EXPECT_EQ(ast::convertor::kPublicNames[0], "ActionToASTConverter");
  ast::ActionToASTConverter converter;
  EXPECT_EQ(converter.variable_counter, 0);
}

// ---------------------------------------------------------------------------
// Every kind the pipeline records converts, also in a frame and under a
// failure condition, and its program reads back as JSON.

act::Action recorded(ActionType type) {
  // Starts from the default record of the kind and fills in what its conversion needs. A new kind
  // that needs a field must get it in the visitor, or EveryKind fails on it.
  act::Action action = act::make_action(type);
  std::visit(
      [](auto& a) {
        using R = std::decay_t<decltype(a)>;
        a.description = std::string("step");
        // The requires check selects record classes by member, so any class with coordinates gets
        // a point, while the is_same_v checks below name their classes one by one.
        if constexpr (requires { a.coordinates; }) a.coordinates = act::Point{12, 34};
        if constexpr (requires { a.text; }) {
          if constexpr (std::is_same_v<R, act::SetClipboardAction>) {
            a.text = ref("clip", "{{clip}}");
          } else {
            a.text = ref("user", "{{user}}");
          }
        }
        if constexpr (std::is_same_v<R, act::NavigateAction> || std::is_same_v<R, act::NewTabAction>) {
          a.url = lit("https://shop.test/");
        }
        if constexpr (std::is_same_v<R, act::SendKeysAction>) a.button = std::string("Enter");
        if constexpr (std::is_same_v<R, act::DragDropAction>) {
          a.source_coordinates = act::Point{1, 2};
          a.target_coordinates = act::Point{3, 4};
        }
        if constexpr (std::is_same_v<R, act::SelectAction> || std::is_same_v<R, act::FillAction> ||
                      std::is_same_v<R, act::UploadFileAction> || std::is_same_v<R, act::SearchAction>) {
          a.selector = sel("#field");
        }
        if constexpr (std::is_same_v<R, act::UploadFileAction>) a.file_path = lit("a.txt");
        if constexpr (std::is_same_v<R, act::WhileAction>) a.body_actions = {act::RefreshAction{}};
        if constexpr (std::is_same_v<R, act::ConditionalAction>) a.true_actions = {act::RefreshAction{}};
        if constexpr (std::is_same_v<R, act::JavaScriptAction>) a.script = std::string("return 1");
        if constexpr (std::is_same_v<R, act::SetCookiesAction>) {
          // One cookie mixes a plain value and a reference, so both forms of entry are converted.
          a.cookies = {{{"name", act::AnyValue("sid")}, {"value", ref("sid")}}};
        }
        if constexpr (std::is_same_v<R, act::SetLocalStorageAction>) a.items = {{"k", lit("v")}};
        if constexpr (std::is_same_v<R, act::StoreAction>) a.variable_name = "kept";
      },
      static_cast<act::ActionVariant&>(action));
  // Set after the visit through the common base, so each kind gets the same frame path and failure
  // condition whatever its class.
  action.base().frame_info = frame_path();
  action.base().failure_condition = "Fail but continue executing";
  return action;
}

TEST(EveryKind, ConvertsWithinAFrameAndUnderRouting) {
  const std::set<ActionType> without_conversion = {ActionType::CLICK_DRAG, ActionType::EXTRACT, ActionType::INPUT,
                                                   ActionType::OPEN, ActionType::SCROLL_ELEMENT_PIXELS};
  std::size_t converted = 0;
  for (const auto& entry : ui_types::members<ActionType>()) {
    if (without_conversion.contains(entry.member)) continue;
    SCOPED_TRACE(std::string(entry.name));
    // A fresh converter for each kind keeps imports, numbers and stored names of one kind from
    // affecting the next.
    ActionToASTConverter converter;
    ProgramNode program;
    ASSERT_NO_THROW(program = converter.convert_actions_to_program({recorded(entry.member)}));
    const auto& statements = program.main.statements;
    // The least possible is an entry switch, one statement and an exit switch.
    ASSERT_GE(statements.size(), 3u);
    EXPECT_TRUE(statements.front().expression.is<FrameSwitchNode>());
    EXPECT_TRUE(statements.back().expression.is<FrameSwitchNode>());
    for (std::size_t i = 1; i + 1 < statements.size(); ++i) {
      if (statements[i].expression.is<FrameSwitchNode>()) continue;  // an explicit frame step
      const auto* wrapper = statements[i].expression.get_if<TryExceptNode>();
      ASSERT_NE(wrapper, nullptr);
      EXPECT_EQ(wrapper->try_block.statements[0].failure_condition, "Fail but continue executing");
    }
    // parse throws on malformed text, so this also proves that the output is valid JSON.
    const nlohmann::ordered_json stored = nlohmann::ordered_json::parse(program.to_json());
    EXPECT_EQ(stored["main"]["statements"].size(), statements.size());
    ++converted;
  }
  // Guards against the loop passing over too little. A kind that is added and converts changes
  // this number, which then has to be raised by hand.
  EXPECT_EQ(converted, 58u);
}

TEST(EveryKind, ProgramJsonShowsTheWholeTree) {
  ActionToASTConverter converter;
  act::TypeAction a;
  a.selector = sel("#name");
  a.text = lit("J\xC3\xA9r\xC3\xB4me");
  a.description = std::string("Name");
  const std::string json = converter.convert_actions_to_program({a}).to_json();
  const nlohmann::ordered_json tree = nlohmann::ordered_json::parse(json);
  const auto& statements = tree["main"]["statements"];
  ASSERT_EQ(statements.size(), 2u);
  EXPECT_EQ(statements[0]["expression"]["name"], "element_0");
  EXPECT_EQ(statements[0]["description"], "Name");
  // The parsed value still contains quotes and escapes, because the node holds the text as JSON
  // and to_json encodes that string once more. Parsing removes only the outer layer.
  EXPECT_EQ(statements[1]["expression"]["text"]["value"], "\"J\\u00e9r\\u00f4me\"");
  EXPECT_EQ(statements[1]["expression"]["element_variable"], "element_0");
}

}  // namespace
