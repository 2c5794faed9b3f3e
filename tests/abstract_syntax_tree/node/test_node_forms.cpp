// Text and stored forms of the node kinds and of a whole program.

#include "abstract_syntax_tree/node/node.hpp"
#include "base/pytext.hpp"
#include "python_oracle.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <sstream>

namespace ast = abstract_syntax_tree;
using namespace abstract_syntax_tree::node;
using ast::action::SelectorType;
namespace node = abstract_syntax_tree::node;

namespace {

// The text is used for more than the to_text comparison: the kind's name is cut from its start and
// the expected stored keys are read from its fields, so one string fixes both output forms of a
// node.
struct FormCase {
  Node node;
  // Has to be written in the layout of a Python repr, with parentheses, quotes and brackets
  // balanced, because top_level_names scans it character by character.
  std::string text;
};

// One row per kind, built the way producers build them (required fields
// given, the rest left at their defaults).
std::vector<FormCase> kind_cases() {
  // The text of a default BlockNode, spliced into the rows whose block was left unset, such as
  // true_block, body and try_block. Those fields hold an empty block by default, while false_block
  // and finally_block read None.
  const std::string empty_block = "BlockNode(profile_id='default', statements=[])";
  // A new node kind needs a row here, or the count at the end of the first test falls short.
  // Expression values carry their own double quotes as part of the string, so their expected text
  // shows them inside single quotes, as in value='"abc"'.
  return {
      {ImportNode{.module = "pathlib", .imports = {"Path"}},
       "ImportNode(profile_id='default', module='pathlib', imports=['Path'], alias=None)"},
      {BlockNode{}, empty_block},
      {ExpressionNode{.value = "\"abc\""}, "ExpressionNode(profile_id='default', value='\"abc\"')"},
      {KeyNode{.key = "END"}, "KeyNode(profile_id='default', key='END')"},
      {ReservedKeywordNode{.value = "tab"}, "ReservedKeywordNode(profile_id='default', value='tab')"},
      {DriverAttributeNode{.attribute = "title"},
       "DriverAttributeNode(profile_id='default', attribute='title')"},
      {VariableReferenceNode{.name = "rack_count", .default_value = "{{rack_count}}"},
       "VariableReferenceNode(profile_id='default', name='rack_count', default_value='{{rack_count}}')"},
      {ResolveVariableNode{.variable_name = ExpressionNode{.value = "\"rack_count\""},
                           .default_value = ExpressionNode{.value = "\"{{rack_count}}\""}},
       "ResolveVariableNode(profile_id='default', variable_name=ExpressionNode(profile_id='default', "
       "value='\"rack_count\"'), default_value=ExpressionNode(profile_id='default', "
       "value='\"{{rack_count}}\"'))"},
      {VariableNode{.name = "element_0"}, "VariableNode(profile_id='default', name='element_0', value=None)"},
      {TestLevelVariableNode{.name = "page_url", .value = GetUrlNode{}},
       "TestLevelVariableNode(profile_id='default', name='page_url', value=GetUrlNode(profile_id='default', "
       "output_variable=None, code_js=None), condition_expression=None)"},
      {FunctionCallNode{}, "FunctionCallNode(profile_id='default', object=None, method=None, args=[], kwargs={})"},
      {ChainedCallNode{.base_call = FindElementNode{.selector = std::vector<ast::action::Selector>{}},
                       .chained_calls = {ClickNode{}}},
       "ChainedCallNode(profile_id='default', base_call=FindElementNode(profile_id='default', selector=[], "
       "description=None), chained_calls=[ClickNode(profile_id='default', modifiers=[], click_modifier=None)])"},
      {StatementNode{.expression = RefreshNode{}},
       "StatementNode(profile_id='default', expression=RefreshNode(profile_id='default'), description=None, "
       "timeout_ms=None, failure_condition=None, instruction_id=None, retries=None, retries_delay=None, "
       "optional_flag=False)"},
      {ConditionalNode{.condition = ExpressionNode{.value = "True"}},
       "ConditionalNode(profile_id='default', condition=ExpressionNode(profile_id='default', value='True'), "
       "true_block=" + empty_block + ", false_block=None)"},
      {BranchConditionNode{}, "BranchConditionNode(profile_id='default', sub_checks=[], composite_operator='and')"},
      {WhileNode{.condition = ExpressionNode{.value = "done"}},
       "WhileNode(profile_id='default', condition=ExpressionNode(profile_id='default', value='done'), body=" +
           empty_block + ", max_iterations=10, settle_ms=500)"},
      {TryExceptNode{},
       "TryExceptNode(profile_id='default', try_block=" + empty_block + ", except_blocks=[], finally_block=None)"},
      {ExceptBlock{},
       "ExceptBlock(profile_id='default', exception_type='Exception', variable_name=None, block=" + empty_block +
           ")"},
      {FindElementNode{.selector = std::vector{ast::action::Selector(SelectorType::CSS, "#login", 90, false)},
                       .description = "Login button"},
       "FindElementNode(profile_id='default', selector=[Selector(type='css', value='#login', score=90, "
       "isXPath=False)], description='Login button')"},
      {SelectorFallbackNode{.action_type = "CLICK"},
       "SelectorFallbackNode(profile_id='default', selectors=[], action_type='CLICK', action_params={}, "
       "timeout_per_selector=2.0, element_variable='element', frame_context=None)"},
      {FrameSwitchNode{},
       "FrameSwitchNode(profile_id='default', frame_info_list=None, switch_using_default_content=False, "
       "timeout_per_frame=5.0)"},
      {ClickNode{}, "ClickNode(profile_id='default', modifiers=[], click_modifier=None)"},
      {HoverNode{}, "HoverNode(profile_id='default', element_variable='element')"},
      {ScrollNode{.scroll_direction = ScrollDirection::UP, .value = 300, .scroll_type = ScrollType::TIMES},
       "ScrollNode(profile_id='default', scroll_direction=<ScrollDirection.UP: 'up'>, value=300, "
       "scroll_type=<ScrollType.TIMES: 'times'>, find_element=None)"},
      {DragDropNode{},
       "DragDropNode(profile_id='default', source_element_variable='source_element', "
       "target_element_variable='target_element')"},
      {FillNode{},
       "FillNode(profile_id='default', text=None, element_variable='element', multiple_inputs=False, "
       "manual_interaction_tag='', timeout_ms=None)"},
      {SelectNode{},
       "SelectNode(profile_id='default', element_variable='element', value=None, label=None, index=None, "
       "click_child_role=None)"},
      {PressKeyNode{}, "PressKeyNode(profile_id='default', key='', selector=None, description=None)"},
      {ScrollIntoViewNode{},
       "ScrollIntoViewNode(profile_id='default', element_variable=None, description=None, selectorless=False)"},
      {ElementDragNode{.dx = -30}, "ElementDragNode(profile_id='default', element_variable='', dx=-30, dy=0)"},
      {SetInputFilesNode{},
       "SetInputFilesNode(profile_id='default', element_variable='element', file_path=None, file_paths=None, "
       "description=None, resolve_downloads_path=False, selector=None)"},
      {ClickAtCoordinateNode{},
       "ClickAtCoordinateNode(profile_id='default', x=0, y=0, description=None, modifiers=[], "
       "click_modifier=None)"},
      {HoverAtCoordinateNode{.x = 10, .y = 20},
       "HoverAtCoordinateNode(profile_id='default', x=10, y=20, description=None)"},
      {ClearAtCoordinateNode{}, "ClearAtCoordinateNode(profile_id='default', x=0, y=0, description=None)"},
      {ScrollAtCoordinateNode{.delta_y = -120},
       "ScrollAtCoordinateNode(profile_id='default', x=0, y=0, delta_x=0, delta_y=-120)"},
      {DragDropAtCoordinateNode{},
       "DragDropAtCoordinateNode(profile_id='default', start_x=0, start_y=0, end_x=0, end_y=0, description=None, "
       "source_description=None, target_description=None)"},
      {NewTabNode{}, "NewTabNode(profile_id='default', url=None, tab_identifier=None)"},
      {SwitchTabNode{.tab_index = 2}, "SwitchTabNode(profile_id='default', tab_index=2, tab_identifier=None)"},
      {CloseTabNode{}, "CloseTabNode(profile_id='default', tab_index=None, tab_identifier=None)"},
      {RefreshNode{}, "RefreshNode(profile_id='default')"},
      {GoBackNode{}, "GoBackNode(profile_id='default')"},
      {GoForwardNode{.profile_id = "work"}, "GoForwardNode(profile_id='work')"},
      {WaitNode{}, "WaitNode(profile_id='default', timeout_ms=None)"},
      {WaitUntilNode{}, "WaitUntilNode(profile_id='default', query='', timeout=30000)"},
      {WaitForLoadNode{}, "WaitForLoadNode(profile_id='default', state='load')"},
      {GetUrlNode{}, "GetUrlNode(profile_id='default', output_variable=None, code_js=None)"},
      {GetTitleNode{}, "GetTitleNode(profile_id='default', output_variable=None, code_js=None)"},
      {GetWindowCountNode{}, "GetWindowCountNode(profile_id='default', output_variable=None)"},
      {JavaScriptNode{}, "JavaScriptNode(profile_id='default', script=None)"},
      {JsDialogNode{},
       "JsDialogNode(profile_id='default', dialog_action='dismiss', dialog_type='alert', prompt_value='')"},
      {VisionQueryNode{},
       "VisionQueryNode(profile_id='default', description=None, return_type=None, expected_value=None, "
       "code_js=None)"},
      {TextualQueryNode{},
       "TextualQueryNode(profile_id='default', description=None, return_type=None, expected_value=None, "
       "code_js=None, selector=None, selected_attribute_name=None, regex_pattern=None)"},
      {AssertionNode{}, "AssertionNode(profile_id='default', assertion_tree={}, description=None, return_result=False)"},
      {MathmaticNode{}, "MathmaticNode(profile_id='default', mathmatic_tree={}, description=None)"},
      {NetworkQueryNode{},
       "NetworkQueryNode(profile_id='default', method='', url='', index=0, network_log_id='', output_variable='', "
       "polling_interval=2, max_polling_time=10)"},
      {NetworkAssertionNode{}, "NetworkAssertionNode(profile_id='default', assertion_tree={}, return_result=False)"},
      {DevToolsNetworkQueryNode{},
       "DevToolsNetworkQueryNode(profile_id='default', code='', code_js='', output_variable='', description='', "
       "uses_websocket=False, uses_sse=False)"},
      {TextualAnalyzerQueryNode{},
       "TextualAnalyzerQueryNode(profile_id='default', wrapped_js='', locators=[], operator='contains', "
       "transforms=[], query='', expected_value=None, needs_unit_conversion=False, output_variable='', "
       "description='')"},
      {ApiCallsQueryNode{},
       "ApiCallsQueryNode(profile_id='default', code='', code_js='', output_variable='', description='')"},
      {DevToolsConsoleQueryNode{},
       "DevToolsConsoleQueryNode(profile_id='default', code='', code_js='', output_variable='', description='')"},
      {DevToolsPerformanceQueryNode{},
       "DevToolsPerformanceQueryNode(profile_id='default', code='', code_js='', output_variable='', "
       "description='')"},
      {DevToolsCookiesQueryNode{},
       "DevToolsCookiesQueryNode(profile_id='default', code='', code_js='', output_variable='', description='')"},
      {DevToolsStorageQueryNode{},
       "DevToolsStorageQueryNode(profile_id='default', code='', code_js='', output_variable='', description='')"},
      {DevToolsClipboardQueryNode{},
       "DevToolsClipboardQueryNode(profile_id='default', code='', code_js='', output_variable='', "
       "description='')"},
      {ApiNode{},
       "ApiNode(profile_id='default', method=None, url=None, headers=None, body=None, params=None, "
       "authorization=None, timeout=None, verify=True)"},
      {DbQueryNode{.query = ExpressionNode{.value = "\"U0VMRUNUIDE=\""}},
       "DbQueryNode(profile_id='default', query=ExpressionNode(profile_id='default', value='\"U0VMRUNUIDE=\"'), "
       "db_id=None, db_name=None, timeout=None, tunnel_id=None, auth_header=None, vantor_url=None)"},
      {PellanCliNode{}, "PellanCliNode(profile_id='default', objective='')"},
      {VisaroScreenshotNode{}, "VisaroScreenshotNode(profile_id='default', name=None)"},
      // The browser-state kinds take the profile first, by position too.
      {SetCookiesNode{"work"}, "SetCookiesNode(profile_id='work', cookies=[], description='')"},
      {DeleteCookiesNode{}, "DeleteCookiesNode(profile_id='default', names=[], description='')"},
      {ClearCookiesNode{}, "ClearCookiesNode(profile_id='default', description='')"},
      {GetCookiesNode{},
       "GetCookiesNode(profile_id='default', attributes=[], field='', output_variable='', description='')"},
      {SetLocalStorageNode{}, "SetLocalStorageNode(profile_id='default', items={}, description='')"},
      {DeleteLocalStorageNode{}, "DeleteLocalStorageNode(profile_id='default', keys=[], description='')"},
      {ClearLocalStorageNode{}, "ClearLocalStorageNode(profile_id='default', description='')"},
      {SetClipboardNode{}, "SetClipboardNode(profile_id='default', text='', html=None, description='')"},
      {PasteClipboardNode{}, "PasteClipboardNode(profile_id='default', description='')"},
      {ClearClipboardNode{}, "ClearClipboardNode(profile_id='default', description='')"},
  };
}

// Field names at the top level of a text form, in order.
std::vector<std::string> top_level_names(const std::string& text) {
  // Scans the text once while tracking quotes and bracket depth, and takes a name at an equals
  // sign found outside both. For "KeyNode(profile_id='default', key='END')" the result is
  // profile_id, key.
  std::vector<std::string> names;
  // Counted from just after the opening parenthesis of the node, so its own fields sit at depth 0.
  // The closing parenthesis of the node takes it to -1, which does no harm because the text ends
  // there.
  int depth = 0;
  // Holds the character that opened the current string, or 0 outside one. Knowing which quote it
  // was matters for '"abc"', where the inner double quotes must not end the string.
  char quote = 0;
  std::string current;
  for (std::size_t i = text.find('(') + 1; i < text.size(); ++i) {
    char c = text[i];
    // Everything inside a string is skipped, so the braces in '{{rack_count}}' do not change the
    // depth and an equals sign in a value is not taken for a field.
    if (quote) {
      // A backslash also consumes the character after it, so an escaped quote does not close the
      // string early.
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    // Angle brackets count as nesting because enumeration members are written as
    // <ScrollDirection.UP: 'up'>. A node, list or map used as a value raises the depth in the same
    // way.
    if (c == '\'' || c == '"') quote = c;
    else if (c == '(' || c == '[' || c == '{' || c == '<') ++depth;
    else if (c == ')' || c == ']' || c == '}' || c == '>') --depth;
    // Fields of nested nodes fail the depth test. In "value=GetUrlNode(profile_id='default'" only
    // value is taken, since the inner profile_id stands at depth 1.
    if (depth == 0 && c == '=') {
      // Searches backwards from the equals sign to the space or parenthesis before the name. In
      // "KeyNode(profile_id='default'" the parenthesis is at 7 and the equals sign at 18, so start
      // is 8 and the name is the 10 characters from there.
      std::size_t start = text.find_last_of(" (", i) + 1;
      names.push_back(text.substr(start, i - start));
    }
  }
  return names;
}

// Runs each row through to_text and to_dict and holds the two forms against each other: the text
// must match the row, and the stored keys must be the text's top-level fields in the same order. A
// field added to only one of the forms therefore fails here.
TEST(NodeForms, EveryKindHasItsTextFormAndItsStoredFieldsInFieldOrder) {
  // A set, so that two rows of the same kind count once and cannot make up for a kind that has no
  // row.
  std::set<NodeKind> seen;
  for (const auto& c : kind_cases()) {
    // Adds the expected text to failure messages, which is how a failing row is told from the
    // others in this loop.
    SCOPED_TRACE(c.text);
    seen.insert(c.node.kind());
    EXPECT_EQ(to_text(c.node), c.text);
    EXPECT_EQ(c.text.substr(0, c.text.find('(')), c.node.kind_name());

    // The keys are compared as a sequence, so Json has to keep them in the order they were added.
    // A plain nlohmann::json sorts its object keys by default and would not do here.
    const Json stored = to_dict(c.node);
    std::vector<std::string> keys;
    for (const auto& item : stored.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, top_level_names(c.text));
    // ASSERT leaves the test at once, which keeps front() from being called on an empty vector.
    // The remaining rows and the final count are then not checked.
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), "profile_id");
  }
  // Ties the table to the size of the kind list: a kind that is added to the count but not to
  // kind_cases() makes the two numbers differ.
  EXPECT_EQ(seen.size(), kNodeKindCount);
}

// Spells out whole stored forms, where the table test compares only key names. The values matter
// here: unset optional fields are written as null and not left out, and defaults are written in
// full.
TEST(NodeForms, StoredFormsOfTheDocumentedShapes) {
  // The value's own double quotes are part of the data, so they come out escaped inside the JSON
  // string.
  EXPECT_EQ(base::pytext::dumps(to_dict(ExpressionNode{.value = "\"abc\""})),
            R"({"profile_id": "default", "value": "\"abc\""})");
  // description was not set and still appears, as null. Readers of the stored form can count on
  // the key being there.
  EXPECT_EQ(base::pytext::dumps(to_dict(HoverAtCoordinateNode{.x = 10, .y = 20})),
            R"({"profile_id": "default", "x": 10, "y": 20, "description": null})");
  EXPECT_EQ(base::pytext::dumps(to_dict(DevToolsNetworkQueryNode{})),
            R"({"profile_id": "default", "code": "", "code_js": "", "output_variable": "", )"
            R"("description": "", "uses_websocket": false, "uses_sse": false})");
  // A re-declared profile keeps its first place.
  EXPECT_EQ(base::pytext::dumps(to_dict(SetCookiesNode{.cookies = {ValueMap{{"name", "sid"}}}})),
            R"({"profile_id": "default", "cookies": [{"name": "sid"}], "description": ""})");
  // Selectors as their attribute maps, enumeration members as their values,
  // recorded data values as their field maps.
  ScrollNode scroll{.scroll_direction = ScrollDirection::LEFT,
                    .value = 5,
                    .scroll_type = ScrollType::NONE,
                    .find_element = FindElementNode{
                        .selector = std::vector{ast::action::Selector(SelectorType::XPATH, "//div", 80, true)},
                        .description = DataValue{.static_value = "list", .reference = std::nullopt}}};
  // ScrollType::NONE is stored as the string "none", not as null. The description of the nested
  // element is a DataValue here, so it becomes an object with static_value and reference, where
  // other nodes have a plain string or null.
  EXPECT_EQ(base::pytext::dumps(to_dict(scroll)),
            R"({"profile_id": "default", "scroll_direction": "left", "value": 5, "scroll_type": "none", )"
            R"("find_element": {"profile_id": "default", "selector": [{"type": "xpath", "value": "//div", )"
            R"("score": 80, "isXPath": true}], "description": {"static_value": "list", "reference": null}}})");
}

// frame_info_list can hold a FrameInfoList or a plain list of values, and each has its own stored
// form. The selectors inside a frame are ui_types::Selector, written with a selector key, unlike
// the action selectors that are written with type and value.
TEST(NodeForms, FramePathsInBothShapesAFrameSwitchHolds) {
  ast::ui_types::FrameInfoList path{.frameInfo = {
      {.type = ast::ui_types::FrameType::IFRAME,
       .selectors = std::vector{ast::ui_types::Selector{"#outer", 100, false}},
       .boundingBox = std::nullopt},
      {.type = ast::ui_types::FrameType::SHADOW,
       .selectors = std::nullopt,
       .boundingBox = ast::ui_types::BoundingBox{.top = 1.5, .left = 2, .width = {}, .height = {}}}}};
  // The path form: a list of frames from the outside in, here an iframe found by a selector and a
  // shadow frame that has only a partly filled bounding box.
  FrameSwitchNode enter{.frame_info_list = path, .timeout_per_frame = 5.0};
  // The list form: an empty list together with the default-content flag. An empty list is not the
  // same as an unset field, which the table above shows as None.
  FrameSwitchNode back{.frame_info_list = ValueList{}, .switch_using_default_content = true};

  // Numbers in the bounding box are written as floats, so the left value given as 2 comes out as
  // 2.0. The width and height without a value become null instead of 0.
  EXPECT_EQ(base::pytext::dumps(to_dict(enter)),
            R"({"profile_id": "default", "frame_info_list": {"frameInfo": [{"type": "iframe", )"
            R"("selectors": [{"selector": "#outer", "score": 100, "isXPath": false}], "boundingBox": null}, )"
            R"({"type": "shadow", "selectors": null, "boundingBox": {"top": 1.5, "left": 2.0, "width": null, )"
            R"("height": null}}]}, "switch_using_default_content": false, "timeout_per_frame": 5.0})");
  // The frame type reads as the plain string 'iframe' in the text form, whereas scroll directions
  // read as <ScrollDirection.UP: 'up'>. Both Selector types also print under the same name and
  // differ only in their fields.
  EXPECT_EQ(to_text(enter),
            "FrameSwitchNode(profile_id='default', frame_info_list=FrameInfoList(frameInfo=[FrameInfo("
            "type='iframe', selectors=[Selector(selector='#outer', score=100, isXPath=False)], boundingBox=None), "
            "FrameInfo(type='shadow', selectors=None, boundingBox=BoundingBox(top=1.5, left=2.0, width=None, "
            "height=None))]), switch_using_default_content=False, timeout_per_frame=5.0)");
  // timeout_per_frame was not set on this node, so 5.0 is the default being written.
  EXPECT_EQ(base::pytext::dumps(to_dict(back)),
            R"({"profile_id": "default", "frame_info_list": [], "switch_using_default_content": true, )"
            R"("timeout_per_frame": 5.0})");
}

// Goes through text because the two JSON types differ. Object keys arrive sorted, as
// nlohmann::json keeps them, and Python is sent a dump of the same object, so both sides see one
// order. The node:: prefix selects the library function instead of this one of the same name.
Value value_from_json(const nlohmann::json& j) { return node::value_from_json(Json::parse(j.dump())); }

// Takes the expected texts from the running interpreter's repr, so the rules for quotes, escapes
// and floats are not copied into the test. Results are matched by position, which is why the lists
// must reach Python unchanged.
TEST(NodeForms, ValuesReadAsPythonWritesThem) {
  // Texts that exercise quote choice, escapes and the printability test.
  const nlohmann::json texts = {"plain", "it's", "say \"hi\"", "both ' and \"", "back\\slash", "tab\there",
                                "line\nbreak", "\x7f del", "caf\u00e9", "\u00a0nbsp", "\u200bzero width",
                                "emoji \U0001F600", "\u2028sep", ""};
  // Parsed from text instead of built from braces, because nlohmann::json turns a braced list of
  // string-led pairs into an object and {} would be ambiguous. It also keeps 1.0 and -0.0 as
  // floats, which Python writes differently from integers.
  const nlohmann::json values = nlohmann::json::parse(R"([
      null, true, false, 0, -7, 1.0, 0.5, 1e-05, 1e16, 123456789.125, -0.0,
      [], {}, [1, "a", [null]], {"kind": "multi_click", "frequency": 2, "duration": 0.1},
      {"nested": {"list": [true, 2.5, "x"]}, "empty": ""}
  ])");
  // One interpreter run handles the whole list. The script opens its first argument as a file to
  // get the input, and the line break that print adds is harmless because the reply is parsed as
  // JSON.
  const auto repr_of_texts = node_test::ask_python(
      "import json, sys\nprint(json.dumps([repr(s) for s in json.load(open(sys.argv[1]))]))", texts);
  const auto repr_of_values = node_test::ask_python(
      "import json, sys\nprint(json.dumps([repr(v) for v in json.load(open(sys.argv[1]))]))", values);

  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string s = texts[i].get<std::string>();
    // Each text goes through two different kinds, so the quoting is shown to hold for KeyNode and
    // for ExpressionNode alike.
    EXPECT_EQ(to_text(KeyNode{.key = s}),
              "KeyNode(profile_id='default', key=" + repr_of_texts[i].get<std::string>() + ")");
    EXPECT_EQ(to_text(ExpressionNode{.value = s}),
              "ExpressionNode(profile_id='default', value=" + repr_of_texts[i].get<std::string>() + ")");
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Here to_text is given a bare Value, so nested lists and maps are compared without a node
    // around them. The source JSON is printed on failure.
    EXPECT_EQ(to_text(value_from_json(values[i])), repr_of_values[i].get<std::string>()) << values[i].dump();
  }
}

// Defines matching enumerations in Python and compares their repr with the member text cut out of
// a ScrollNode. Python lists members in the order they are defined, so members() has to yield the
// same order: four directions, then four scroll types.
TEST(NodeForms, EnumerationMembersReadAsPythonEnumMembers) {
  const auto expected = node_test::ask_python(
      "import json, sys\nfrom enum import Enum\n"
      "class ScrollDirection(Enum):\n  UP='up'\n  DOWN='down'\n  LEFT='left'\n  RIGHT='right'\n"
      "class ScrollType(Enum):\n  PIXELS='pixels'\n  PERCENTAGE='percentage'\n  TIMES='times'\n  NONE='none'\n"
      "print(json.dumps([repr(m) for m in ScrollDirection] + [repr(m) for m in ScrollType]))",
      nullptr);
  std::vector<std::string> ours;
  for (const auto& e : ast::ui_types::members<ScrollDirection>()) {
    std::string text = to_text(ScrollNode{.scroll_direction = e.member});
    // 17 is the length of "scroll_direction=", so start points at the member's text. The cut ends
    // at the next field, ", value=", so a change in the field order of ScrollNode means changing
    // these markers.
    auto start = text.find("scroll_direction=") + 17;
    ours.push_back(text.substr(start, text.find(", value=") - start));
  }
  for (const auto& e : ast::ui_types::members<ScrollType>()) {
    std::string text = to_text(ScrollNode{.scroll_type = e.member});
    // Same cut with a 12-character name. The end marker is ", find_element=" because that field
    // follows scroll_type.
    auto start = text.find("scroll_type=") + 12;
    ours.push_back(text.substr(start, text.find(", find_element=") - start));
  }
  // Both enumerations are compared as one list of eight texts, so a missing or extra member shows
  // up as well as a wrong one.
  EXPECT_EQ(nlohmann::json(ours), expected);
}

// Fixes the exact layout: four spaces per level, an empty list kept on its line as [], the three
// blocks present even when empty, and no line break after the last brace.
TEST(ProgramJson, AnEmptyProgramIsSeventeenLines) {
  const std::string text = ProgramNode{}.to_json();
  EXPECT_EQ(text,
            "{\n"
            "    \"profile_id\": \"default\",\n"
            "    \"imports\": [],\n"
            "    \"setup\": {\n"
            "        \"profile_id\": \"default\",\n"
            "        \"statements\": []\n"
            "    },\n"
            "    \"main\": {\n"
            "        \"profile_id\": \"default\",\n"
            "        \"statements\": []\n"
            "    },\n"
            "    \"teardown\": {\n"
            "        \"profile_id\": \"default\",\n"
            "        \"statements\": []\n"
            "    },\n"
            "    \"pellan_version\": \"v4\"\n"
            "}");
  // A whole program is the exception among text forms: to_text gives its JSON and not the
  // Name(field=value) form the other nodes have.
  EXPECT_EQ(to_text(ProgramNode{}), text);
  // The version is an ordinary field with "v4" as its default, and a value set by the caller is
  // written as given. Checking the end of the text also shows that it stays the last key.
  ProgramNode v3{.pellan_version = "v3"};
  EXPECT_TRUE(v3.to_json().ends_with("\"pellan_version\": \"v3\"\n}"));
}

// A program with every awkward value shape a tape carries.
ProgramNode rich_program() {
  ProgramNode program;
  program.imports.push_back(ImportNode{.module = "pathlib", .imports = {"Path"}});
  // Mixes what is easy to get wrong in strings and numbers: an accented letter, double quotes and
  // a line break in the descriptions, a timeout of 0 that is set but could be mistaken for unset,
  // and a fractional delay.
  StatementNode labelled{.expression = VariableNode{.name = "element_0",
                                                    .value = FindElementNode{
                                                        .selector = std::vector{ast::action::Selector(
                                                            SelectorType::CSS, "#caf\u00e9", 100, false)},
                                                        .description = "Caf\u00e9 \"menu\"\nline two"}},
                         .description = "Open the caf\u00e9 menu",
                         .timeout_ms = 0,
                         .retries_delay = 0.25};
  // push_back copies the statement, so labelled can be added again below. The two copies land at
  // indexes 0 and 3 of main, and the program test relies on those positions.
  program.main.statements.push_back(labelled);
  // The operands mix an integer, a whole float and two floats that need an exponent. Python writes
  // the last two as 1e-07 and 1e+16, so the spelling of the exponent matters as well as the value.
  program.main.statements.push_back(StatementNode{
      .expression = ConditionalNode{
          .condition = VariableReferenceNode{.name = "total", .default_value = "{{total}}"},
          .true_block = BlockNode{.statements = {StatementNode{.expression = WaitNode{.timeout_ms = 1000}}}},
          .false_block = BlockNode{.statements = {StatementNode{
              .expression = MathmaticNode{.mathmatic_tree = {{"operator", "divide"},
                                                             {"operands", ValueList{1, 3.0, 1e-7, 1e16}}}}}}}}});
  // One map holds a node, a boolean and an empty value. Its keys are not in alphabetical order,
  // and one is outside ASCII, so keys need escaping just as values do.
  program.main.statements.push_back(StatementNode{.expression = SetLocalStorageNode{
      .items = {{"b", ExpressionNode{.value = "variable_value_1"}}, {"a", true}, {"\u2603", Value{}}}}});
  program.main.statements.push_back(labelled);  // the same sub-object twice is written out twice
  return program;
}

// Checks a few spots by hand, then lets Python read the text and write it again. Equal bytes mean
// that indentation, separators, escapes and number spelling all agree with json.dumps at indent=4.
TEST(ProgramJson, MatchesWhatPythonWritesForTheSameDocument) {
  const std::string text = rich_program().to_json();
  EXPECT_NE(text.find("\"description\": \"Caf\\u00e9 \\\"menu\\\"\\nline two\""), std::string::npos) << text;
  // Covers a key outside ASCII and an empty Value{}, which is written as null.
  EXPECT_NE(text.find("\"\\u2603\": null"), std::string::npos);
  EXPECT_NE(text.find("\"retries_delay\": 0.25"), std::string::npos);
  // The search starts at the last character, so it can only find a line break that ends the text.
  // Breaks inside the document are expected.
  EXPECT_EQ(text.find('\n', text.size() - 1), std::string::npos) << "no line break at the end";
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
  // compare as less than 0x80 and slip through.
  for (char c : text) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "ASCII only";

  // Reading the text back and writing it again with the same settings must
  // give the very same bytes.
  const std::string again = node_test::run_python(
      "import json, sys\nsys.stdout.write(json.dumps(json.load(open(sys.argv[1])), indent=4))", text);
  // Python keeps object keys in the order it read them, so a difference here points to formatting.
  // Had the program written 1e-7, for example, Python would give back 1e-07 and the comparison
  // would fail. The script uses sys.stdout.write because print would add a line break.
  EXPECT_EQ(again, text);

  // The same statement twice is written twice in full.
  const Json stored = base::pytext::loads(text);
  // Compares the two copies by value after parsing. Index 3 is the repeated statement in
  // rich_program(), so statements inserted before it would shift the index used here.
  EXPECT_EQ(stored["main"]["statements"][0], stored["main"]["statements"][3]);
}

// Follows a tree from JSON text into a node and back, and expects what Python writes for the same
// text. The keys are not alphabetical (operator, operands, flags, big), so every step has to keep
// their order; sorting would put big first.
TEST(NodeForms, RecordedTreesSurviveTheirWayIntoNodesAndOut) {
  // An assertion tree as a recorded action carries it, with every JSON shape.
  const std::string recorded =
      R"({"operator": "AND", "operands": [{"operator": "equals", "left_operand": "{{total}}", )"
      R"("right_operand": 3}, {"operator": "contains", "left_operand": "caf\u00e9", "right_operand": null}, )"
      R"({"operator": "greater_than", "left_operand": 2.5, "right_operand": -1e-07}], "flags": [true, false], )"
      R"("big": 18446744073709551615})";
  // The dereference needs the recorded JSON to be an object at the top, since as_map() is asked
  // for its map. The number under "big" is 2^64 - 1, which fits an unsigned 64-bit integer but not
  // a signed one, and a double would lose its last digits.
  AssertionNode node{.assertion_tree = *node::value_from_json(base::pytext::loads(recorded)).as_map()};
  const Json stored = to_dict(node);
  // Only the tree is compared, because the node around it adds fields of its own, such as
  // profile_id and return_result, that the recorded text does not have.
  EXPECT_EQ(base::pytext::dumps(stored["assertion_tree"]),
            node_test::run_python(
                "import json, sys\nsys.stdout.write(json.dumps(json.load(open(sys.argv[1]))))", recorded));
}

}  // namespace
