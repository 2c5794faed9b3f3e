/*
 * Checks that action records keep their defaults, field order and contents when written to the
 * tape's JSON text and read back. The table kKinds drives most of it, with one row for each kind
 * that has a record: a default form, and a realistic record that must survive the round trip.
 * Filler then sets the fields of each of those records to non-default values and repeats the trip,
 * which catches fields that writer and reader treat differently. Further tests cover the messages
 * for malformed input, the text form of API values, fresh identities and containers, and the names
 * the library offers.
 */
#include "abstract_syntax_tree/action/action.hpp"
#include "abstract_syntax_tree/action/library.hpp"

#include "base/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <unistd.h>

namespace {

using namespace abstract_syntax_tree::action;
using abstract_syntax_tree::ui_types::find_by_value;
using abstract_syntax_tree::ui_types::FrameInfo;
using abstract_syntax_tree::ui_types::FrameType;
using abstract_syntax_tree::ui_types::members;
using base::pytext::Json;

// Checked at compile time: these two classes have no kind of their own, so default construction
// would leave a record without a meaningful one.
static_assert(!std::is_default_constructible_v<BaseAction>, "the kind must be named");
static_assert(!std::is_default_constructible_v<TabsAction>, "the kind must be named");

// The number of leading entries in a written record that come from the common base, from type to
// optional_flag and including action_id. Tests that split a record into base and own fields depend
// on it, so it has to change whenever the base gains or loses a field.
constexpr std::size_t kBaseFieldCount = 14;

// Through the text the action tape holds and back.
Action through_text(const Action& action) {
  // Goes through real text and not just through the JSON tree, so losses in number formatting,
  // escaping or key order show up as well.
  return action_from_dict(base::pytext::loads(base::pytext::dumps(to_dict(action))));
}

// Every key of `part` is in `whole` with a matching value; arrays match
// element by element. Lets a partial nested record match its full form.
bool contains(const Json& whole, const Json& part) {
  if (part.is_object()) {
    // Keys that whole has in addition are ignored. A key of part that is missing in whole is a
    // mismatch, even if its value is null.
    if (!whole.is_object()) return false;
    for (const auto& [key, value] : part.items()) {
      auto it = whole.find(key);
      if (it == whole.end() || !contains(*it, value)) return false;
    }
    return true;
  }
  if (part.is_array()) {
    // Arrays must have the same length, so a lost or added element is not hidden the way an extra
    // key is.
    if (!whole.is_array() || whole.size() != part.size()) return false;
    for (std::size_t i = 0; i < part.size(); ++i) {
      if (!contains(whole[i], part[i])) return false;
    }
    return true;
  }
  // Numbers are compared by value, so 2 matches 2.0 although the two are stored as different JSON
  // types.
  if (part.is_number() && whole.is_number()) return part.get<double>() == whole.get<double>();
  return whole == part;
}

// Relies on Json keeping insertion order and on the base fields being written first. It does not
// suit a record written with a leading "record" key, which would shift the split by one. A record
// without fields of its own, such as RefreshAction, gives {}.
Json own_fields(const Json& record) {
  Json own = Json::object();
  std::size_t i = 0;
  for (const auto& [key, value] : record.items()) {
    if (i++ >= kBaseFieldCount) own[key] = value;
  }
  return own;
}

// These macros paste JSON fragments together from adjacent string literals, so their arguments
// must be literals, and the score a bare number. CSS("#submit", 95) becomes
// {"type":"css","value":"#submit","score":95,"isXPath":false}.
#define CSS(value, score) R"({"type":"css","value":")" value R"(","score":)" #score R"(,"isXPath":false})"
// A data value holding plain text. The text goes into the JSON unescaped, so a quote or backslash
// in it would have to be escaped by the caller.
#define LIT(text) R"({"static_value":")" text R"(","reference":null})"
// A data value that refers to a variable. The second argument becomes the reference's default
// value, while static_value, path and transform stay null.
#define REF(name, text) \
  R"({"static_value":null,"reference":{"variable_name":")" name R"(","path":null,"transform":null,"default_value":")" text R"("}})"
// A frame path with a single iframe that is found by one CSS-style selector with score 100.
#define IFRAME(selector) \
  R"({"frameInfo":[{"type":"iframe","selectors":[{"selector":")" selector R"(","score":100,"isXPath":false}],"boundingBox":null}]})"

// One row of the table: a kind, the record class that stands for it and the two JSON forms the
// tests compare with.
struct Kind {
  ActionType type;
  // The class name as record_name() returns it. It also names the test instance, so it must be
  // unique within the table.
  std::string record;
  std::string defaults;   // the record's own fields at their defaults, in order
  bool empty_description;  // description defaults to "" instead of null
  std::string realistic;  // a record as a producer would build it
};

// Found by the test framework through argument-dependent lookup. It prints the record name for a
// parameter instead of a dump of its bytes.
void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.record; }

// Shared by several query rows. It has to stand before the table, because objects in one source
// file are initialised from top to bottom.
const std::string kDevToolsDefaults = R"({"code":"","code_js":"","output_variable_name":null})";

// The "type" in the JSON is the kind's value, which can differ from the member's name: SEND_KEYS
// is written as "SENDKEYS" and SCROLL as "scroll". Rows whose text contains a closing parenthesis
// followed by a quote use the raw string delimiter ~, since that pair would end a plain raw string
// early. A new kind needs a row here, or the coverage test fails.
const std::vector<Kind> kKinds = {
    {ActionType::CLICK, "ClickAction",
     R"({"wait_for_element":true,"coordinates":null,"modifiers":[],"click_modifier":null,"allow_selectorless":false})",
     false,
     R"({"type":"CLICK","selector":[)" CSS("#submit", 95) R"(,{"type":"xpath","value":"//button[@type='submit']","score":80,"isXPath":true}],)"
     R"("description":"Click the Submit button","coordinates":[640,410],"modifiers":["Shift"],)"
     R"("click_modifier":{"kind":"multi_click","frequency":2}})"},
    {ActionType::TYPE, "TypeAction",
     R"({"text":"","clear_first":true,"delay_ms":0,"coordinates":null,"multiple_inputs":false,"manual_interaction_tag":"","allow_selectorless":false})",
     false, R"({"type":"TYPE","text":)" LIT("hello") R"(,"delay_ms":50,"coordinates":[300,200],"description":"Type hello"})"},
    {ActionType::NAVIGATE, "NavigateAction", R"({"url":""})", false,
     R"({"type":"NAVIGATE","url":)" LIT("https://example.test/login") R"(,"description":"Open the login page"})"},
    {ActionType::REFRESH, "RefreshAction", "{}", false, R"({"type":"REFRESH"})"},
    {ActionType::WAIT, "WaitAction", R"({"condition":""})", false,
     R"({"type":"WAIT","timeout_ms":1000,"condition":"spinner gone"})"},
    {ActionType::SCROLL, "ScrollAction",
     R"({"scroll_direction":"down","value":0,"scroll_type":"pixels","coordinates":null})", false,
     R"({"type":"scroll","scroll_direction":"left","value":120,"scroll_type":"times","coordinates":[10,20]})"},
    {ActionType::SELECT, "SelectAction",
     R"({"value":null,"label":null,"index":null,"click_child_role":null,"allow_selectorless":false})", false,
     R"({"type":"SELECT","selector":[)" CSS("#country", 100) R"(],"value":)" LIT("DE") R"(,"label":"Germany","index":2,"click_child_role":"option"})"},
    {ActionType::STORE, "StoreAction",
     R"({"variable_name":"","value":{"static_value":"","reference":null},"condition_expression":null})", false,
     R"({"type":"STORE","variable_name":"total","value":)" REF("price", "{{price}}") R"(,"condition_expression":"{{price}} * 2"})"},
    {ActionType::CONDITION, "ConditionalAction",
     R"({"condition":"","condition_value":{"static_value":"","reference":null},"true_actions":[],"false_actions":[]})", false,
     R"({"type":"CONDITION","condition":"logged in","condition_value":)" LIT("true")
     R"(,"true_actions":[{"type":"CLICK","description":"Open menu"}],)"
     R"("false_actions":[{"type":"NAVIGATE","url":"https://example.test/"}]})"},
    {ActionType::API_CALL, "ApiAction",
     R"({"method":"GET","url":"","headers":null,"body":null,"params":null,"authorization":null,"timeout":"30000","verify":true,"output_variable":null})",
     false,
     R"({"type":"API_CALL","method":)" LIT("POST") R"(,"url":)" LIT("https://api.example.test/users/{{id}}")
     R"(,"headers":"{\"Accept\": \"application/json\"}","body":"{\"name\": \"x\"}","timeout":"5000","verify":false,)"
     R"("output_variable":"_api_result","description":"Create the user"})"},
    {ActionType::SWITCH_FRAME, "SwitchFrameAction", "{}", false,
     R"({"type":"SWITCH_FRAME","frame_info":)" IFRAME("#pay") R"(})"},
    {ActionType::TEXTUAL_QUERY, "TextualQueryAction",
     R"({"output_variable_name":null,"return_type":null,"expected_value":null,"code_js":null,"selected_attribute_name":null,"regex_pattern":null})",
     true,
     R"({"type":"TEXTUAL_QUERY","selector":[)" CSS(".total", 90) R"(],"description":)" LIT("the order total")
     R"(,"output_variable_name":"total","return_type":"string","code_js":"return value.trim();",)"
     R"("selected_attribute_name":"color","regex_pattern":"\\d+"})"},
    {ActionType::HOVER, "HoverAction", R"({"coordinates":null,"allow_selectorless":false})", false,
     R"({"type":"HOVER","selector":[)" CSS("img.avatar", 70) R"(],"description":"Hover the avatar"})"},
    {ActionType::INPUT, "InputAction", R"({"text":"","clear_first":true})", false,
     R"({"type":"INPUT","text":"abc","clear_first":false})"},
    {ActionType::SEARCH, "SearchAction",
     R"({"text":"","clear_first":true,"multiple_inputs":false,"manual_interaction_tag":"","submit_key":"Enter","coordinates":null,"allow_selectorless":false})",
     false,
     R"({"type":"SEARCH","selector":[)" CSS("input[name=q]", 100) R"(],"text":)" LIT("shoes") R"(,"submit_key":"Tab","clear_first":false})"},
    {ActionType::CLEAR, "ClearAction", R"({"coordinates":null,"allow_selectorless":false})", false,
     R"({"type":"CLEAR","coordinates":[5,6],"description":"Clear the field"})"},
    {ActionType::SWITCH_TAB, "SwitchTabAction", R"({"tab_index":0,"tab_identifier":""})", false,
     R"({"type":"SWITCH_TAB","tab_index":1})"},
    {ActionType::CLOSE_TAB, "CloseTabAction", R"({"tab_index":0,"tab_identifier":""})", false,
     R"({"type":"CLOSE_TAB","tab_index":2,"tab_identifier":"Checkout"})"},
    {ActionType::NEW_TAB, "NewTabAction", R"({"url":""})", false, R"({"type":"NEW_TAB","url":)" LIT("") R"(})"},
    {ActionType::VISION_QUERY, "VisionQueryAction",
     R"({"output_variable_name":null,"return_type":null,"expected_value":null,"code_js":null})", true,
     R"({"type":"VISION_QUERY","description":)" LIT("banner text")
     R"(,"output_variable_name":"banner","return_type":"string","expected_value":"true","code_js":""})"},
    {ActionType::ASSERTION, "AssertionAction", R"({"assertion_tree":{},"return_result":false})", false,
     R"({"type":"ASSERTION","description":"Cart shows 2 items","assertion_tree":{"operator":"and","operands":)"
     R"([{"left_operand":"{{count}}","operator":"equals","right_operand":2}]},"return_result":true})"},
    {ActionType::MATHEMATICAL_OPERATION, "MathmaticAction", R"({"mathmatic_tree":{},"output_variable":null})", false,
     R"({"type":"MATHEMATICAL_OPERATION","mathmatic_tree":{"operator":"add","operands":[1.5,"{{x}}",)"
     R"({"operator":"negate","operands":[2]}]},"output_variable":"sum","description":"Add the fee"})"},
    {ActionType::SEND_KEYS, "SendKeysAction", R"({"button":""})", false,
     R"({"type":"SENDKEYS","button":)" LIT("Enter") R"(})"},
    {ActionType::DRAG_DROP, "DragDropAction",
     R"({"source_coordinates":null,"target_coordinates":null,"target_selector":null,"source_description":null,"target_description":null,"drag_offset":null})",
     false,
     R"({"type":"DRAG_DROP","source_coordinates":[10,10],"target_coordinates":[200,220],"source_description":"card",)"
     R"("target_description":"done column","description":"Drag the card"})"},
    {ActionType::GET_URL, "GetUrlAction", R"({"output_variable":null,"code_js":null})", false,
     R"({"type":"GET_URL","output_variable":"url","code_js":"return value.split('?')[0];"})"},
    {ActionType::GET_TITLE, "GetTitleAction", R"({"output_variable":null,"code_js":null})", false,
     R"({"type":"GET_TITLE","output_variable":"title"})"},
    {ActionType::GET_WINDOW_COUNT, "GetWindowCountAction", R"({"output_variable":null})", false,
     R"({"type":"GET_WINDOW_COUNT","output_variable":"windows"})"},
    {ActionType::WAIT_FOR_LOAD, "WaitForLoadAction", R"({"state":"load"})", false,
     R"({"type":"WAIT_FOR_LOAD","state":"networkidle"})"},
    {ActionType::EVALUATE_JS, "JavaScriptAction", R"({"script":"","output_variable":null})", false,
     R"({"type":"EVALUATE_JS","script":)" REF("js", "return {{js}}") R"(,"output_variable":"result"})"},
    {ActionType::WAIT_UNTIL, "WaitUntilAction", R"({"query":"","timeout":30000})", false,
     R"({"type":"WAIT_UNTIL","query":)" LIT("the dialog is closed") R"(,"timeout":15000})"},
    {ActionType::FILL, "FillAction",
     R"({"text":"","multiple_inputs":false,"manual_interaction_tag":"","allow_selectorless":false})", false,
     R"({"type":"FILL","selector":[)" CSS("#email", 100) R"(],"text":)" REF("email", "{{email}}")
     R"(,"description":"Fill the email","frame_info":)" IFRAME("#login-frame") R"(,"timeout_ms":0})"},
    {ActionType::DB_QUERY, "DbQueryAction",
     R"({"query":"","db_id":"","db_name":"","timeout":"10000","tunnel_id":"","auth_header":"","vantor_url":"","output_variable":null})",
     false,
     R"({"type":"DB_QUERY","query":"U0VMRUNUIDE=","db_id":"db-1","db_name":"orders","output_variable":"rows"})"},
    {ActionType::GO_BACK, "GoBackAction", "{}", false, R"({"type":"GO_BACK"})"},
    {ActionType::GO_FORWARD, "GoForwardAction", "{}", false, R"({"type":"GO_FORWARD"})"},
    {ActionType::SCROLL_INTO_VIEW, "ScrollIntoViewAction", R"({"allow_selectorless":false})", false,
     R"({"type":"SCROLL_INTO_VIEW","selector":[)" CSS("footer", 60) R"(],"description":"the footer"})"},
    {ActionType::VISARO_SCREENSHOT, "VisaroScreenshotAction", R"({"name":""})", false,
     R"({"type":"VISARO_SCREENSHOT","name":"home page"})"},
    {ActionType::DRIVER_QUERY, "NetworkQueryAction",
     R"({"method":"","url":"","index":0,"network_log_id":"","output_variable":"","polling_interval":2,"max_polling_time":10})",
     false,
     R"({"type":"DRIVER_QUERY","method":"POST","url":"https://api.example.test/login","index":1,)"
     R"("output_variable":"login_call","polling_interval":3,"max_polling_time":30})"},
    {ActionType::NETWORK_ASSERTION, "NetworkAssertionAction", R"({"assertion_tree":{},"return_result":false})", false,
     R"({"type":"NETWORK_ASSERTION","assertion_tree":{"operator":"or","operands":[{"left_operand":)"
     R"("{{login_call.response.status}}","operator":"equals","right_operand":200}]}})"},
    {ActionType::UPLOAD_FILE, "UploadFileAction",
     R"({"file_path":null,"file_paths":null,"resolve_downloads_path":false,"allow_selectorless":false})", false,
     R"({"type":"UPLOAD_FILE","selector":[)" CSS("input[type=file]", 100) R"(],"file_paths":[)" LIT("a.pdf") "," LIT("b.pdf")
     R"(],"resolve_downloads_path":true})"},
    {ActionType::WHILE, "WhileAction", R"({"condition":"","body_actions":[],"max_iterations":5,"settle_ms":500})", false,
     R"({"type":"WHILE","condition":"{{count}} < 3","body_actions":[{"type":"CLICK","description":"Load more"},)"
     R"({"type":"WAIT","timeout_ms":500}],"max_iterations":7,"settle_ms":250})"},
    {ActionType::JS_DIALOG, "JsDialogAction", R"({"dialog_action":"dismiss","dialog_type":"alert","prompt_value":""})",
     false, R"({"type":"JS_DIALOG","dialog_action":"accept","dialog_type":"prompt","prompt_value":"yes"})"},
    {ActionType::DEVTOOLS_NETWORK_QUERY, "DevToolsNetworkQueryAction",
     R"({"code":"","code_js":"","output_variable_name":null,"uses_websocket":false,"uses_sse":false})", true,
     R"~({"type":"DEVTOOLS_NETWORK_QUERY","code":"return websocket.frames()","code_js":"return websocket.frames();",)~"
     R"("output_variable_name":"frames","description":"socket frames","uses_websocket":true})"},
    {ActionType::API_CALLS_QUERY, "ApiCallsQueryAction", kDevToolsDefaults, true,
     R"({"type":"API_CALLS_QUERY","code":"return api_calls[-1]","output_variable_name":"last_call"})"},
    {ActionType::DEVTOOLS_CONSOLE_QUERY, "DevToolsConsoleQueryAction", kDevToolsDefaults, true,
     R"({"type":"DEVTOOLS_CONSOLE_QUERY","code":"return [m for m in console if m['level'] == 'error']",)"
     R"("description":"console errors"})"},
    {ActionType::DEVTOOLS_PERFORMANCE_QUERY, "DevToolsPerformanceQueryAction", kDevToolsDefaults, true,
     R"({"type":"DEVTOOLS_PERFORMANCE_QUERY","code":"return vitals['LCP']","code_js":"return vitals.LCP;"})"},
    {ActionType::DEVTOOLS_COOKIES_QUERY, "DevToolsCookiesQueryAction", kDevToolsDefaults, true,
     R"~({"type":"DEVTOOLS_COOKIES_QUERY","code":"return len(cookies)","output_variable_name":"n"})~"},
    {ActionType::DEVTOOLS_STORAGE_QUERY, "DevToolsStorageQueryAction", kDevToolsDefaults, true,
     R"~({"type":"DEVTOOLS_STORAGE_QUERY","code":"return storage.get('theme')"})~"},
    {ActionType::SET_COOKIES, "SetCookiesAction", R"({"cookies":[]})", true,
     R"({"type":"SET_COOKIES","cookies":[{"name":"session","value":)" REF("token", "{{token}}")
     R"(,"domain":"example.test","path":"/","httpOnly":true,"expires":1767225600.5},)"
     R"({"name":"theme","value":)" LIT("dark") R"(,"url":"https://example.test"}],"description":"Set the session"})"},
    {ActionType::DELETE_COOKIES, "DeleteCookiesAction", R"({"names":[]})", true,
     R"({"type":"DELETE_COOKIES","names":["session","theme"]})"},
    {ActionType::CLEAR_COOKIES, "ClearCookiesAction", "{}", true,
     R"({"type":"CLEAR_COOKIES","description":"Clear the cookies"})"},
    {ActionType::GET_COOKIES, "GetCookiesAction", R"({"attributes":[],"field":"","output_variable_name":null})", true,
     R"({"type":"GET_COOKIES","attributes":[{"non-index":["name","session"]},{"non-index":["value"]}],)"
     R"("field":"len","output_variable_name":"session_value"})"},
    {ActionType::SET_LOCAL_STORAGE, "SetLocalStorageAction", R"({"items":{}})", true,
     R"({"type":"SET_LOCAL_STORAGE","items":{"theme":)" LIT("dark") R"(,"user":)" REF("user", "{{user}}")
     R"(,"count":3}})"},
    {ActionType::DELETE_LOCAL_STORAGE, "DeleteLocalStorageAction", R"({"keys":[]})", true,
     R"({"type":"DELETE_LOCAL_STORAGE","keys":["theme"]})"},
    {ActionType::CLEAR_LOCAL_STORAGE, "ClearLocalStorageAction", "{}", true, R"({"type":"CLEAR_LOCAL_STORAGE"})"},
    {ActionType::SET_CLIPBOARD, "SetClipboardAction", R"({"text":"","html":null})", true,
     R"({"type":"SET_CLIPBOARD","text":)" LIT("copied") R"(,"html":"<b>copied</b>"})"},
    {ActionType::PASTE_CLIPBOARD, "PasteClipboardAction", "{}", true,
     R"({"type":"PASTE_CLIPBOARD","description":"Paste into the note"})"},
    {ActionType::CLEAR_CLIPBOARD, "ClearClipboardAction", "{}", true, R"({"type":"CLEAR_CLIPBOARD"})"},
    {ActionType::DEVTOOLS_CLIPBOARD_QUERY, "DevToolsClipboardQueryAction", kDevToolsDefaults, true,
     R"({"type":"DEVTOOLS_CLIPBOARD_QUERY","code":"return clipboard.read()['text']","output_variable_name":"clip"})"},
    {ActionType::TEXTUAL_ANALYZER, "TextualAnalyzerQueryAction",
     R"({"wrapped_js":"","locators":[],"operator":"contains","transforms":[],"query":"","expected_value":null,"needs_unit_conversion":false,"output_variable_name":null})",
     true,
     R"({"type":"TEXTUAL_ANALYZER","wrapped_js":"(els) => els[el(0)].textContent","locators":["css=#price"],)"
     R"("operator":"equals","transforms":["trim","lower"],"description":"price text","output_variable_name":"price"})"},
};

// Each test of this suite runs once for each row of the table.
class RecordKindTest : public testing::TestWithParam<Kind> {};

// Builds a record from its kind alone and compares the written form in two parts, the common base
// fields and the record's own.
TEST_P(RecordKindTest, BuiltWithoutArgumentsCarriesItsKindAndDefaults) {
  const auto& c = GetParam();
  Action action = make_action(c.type);
  EXPECT_EQ(action.type(), c.type);
  EXPECT_EQ(action.record_name(), c.record);
  Json written = to_dict(action);
  // Fatal, because the checks below assume that all the base fields are there.
  ASSERT_GE(written.size(), kBaseFieldCount);
  EXPECT_EQ(written["type"], std::string(abstract_syntax_tree::ui_types::to_value(c.type)));
  // The pattern is that of a random UUID: the third group starts with the version digit 4 and the
  // fourth with 8, 9, a or b. The value differs on each run, so the shape is checked here and the
  // field is left out of the comparison below.
  EXPECT_TRUE(std::regex_match(written["action_id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  Json base = written;
  base.erase("action_id");
  // The base defaults in the order they are written, without action_id. The null type only holds
  // the first position; assigning to it afterwards fills in the kind without moving the key.
  Json expected_base = Json::parse(
      R"({"type":null,"selector":null,"frame_info":null,"metadata":{},"depends_on":[],"description":null,)"
      R"("profile_id":"default","timeout_ms":null,"failure_condition":null,"instruction_id":null,"retries":null,)"
      R"("retries_delay":null,"optional_flag":false})");
  expected_base["type"] = written["type"];
  // Some records start with an empty text as description where the others start with null.
  if (c.empty_description) expected_base["description"] = "";
  Json base_only = Json::object();
  std::size_t i = 0;
  for (const auto& [key, value] : written.items()) {
    // The counter advances before the key is looked at, so action_id uses up one of the fourteen
    // places and thirteen entries are copied.
    if (i++ < kBaseFieldCount && key != "action_id") base_only[key] = value;
  }
  // Compared as text, because 2 and 2.0 are equal as JSON values but are written differently. Key
  // order counts as well.
  EXPECT_EQ(base::pytext::dumps(base_only), base::pytext::dumps(expected_base));
  // Own fields: names, order and defaults.
  EXPECT_EQ(base::pytext::dumps(own_fields(written)), base::pytext::dumps(Json::parse(c.defaults)));
}

TEST_P(RecordKindTest, RealisticRecordSurvivesTheTapeText) {
  const auto& c = GetParam();
  Json given = Json::parse(c.realistic);
  Action action = action_from_dict(given);
  EXPECT_EQ(action.record_name(), c.record);
  Json written = to_dict(action);
  // The given JSON names just some of the fields, and the written form adds the rest at their
  // defaults, so this asks for containment and not for equality.
  EXPECT_TRUE(contains(written, given)) << base::pytext::dumps(written);
  // Equality includes the identity, which is written to the text and read back, not drawn again.
  EXPECT_EQ(through_text(action), action);
  // A default record, nothing set, survives as well.
  Action plain = make_action(c.type);
  // A default record holds many nulls and empty containers, which the reader has to accept in the
  // same form the writer produces.
  EXPECT_EQ(through_text(plain), plain);
}

// The generator turns record names into test names. They consist of letters alone, which the test
// framework accepts.
INSTANTIATE_TEST_SUITE_P(EveryKind, RecordKindTest, testing::ValuesIn(kKinds),
                         [](const auto& info) { return info.param.record; });

// Compares the table, has_record and make_action with one another for each member of ActionType.
// Four kinds have no record, and for those make_action has to throw.
TEST(RecordKindTest, TableCoversEveryKindWithARecord) {
  std::set<ActionType> covered;
  // A set would hide a kind listed twice, and the table has to reach 59 distinct kinds for the
  // final count to hold.
  for (const auto& c : kKinds) covered.insert(c.type);
  for (const auto& entry : members<ActionType>()) {
    bool expected = entry.member != ActionType::CLICK_DRAG && entry.member != ActionType::EXTRACT &&
                    entry.member != ActionType::OPEN && entry.member != ActionType::SCROLL_ELEMENT_PIXELS;
    EXPECT_EQ(has_record(entry.member), expected) << entry.name;
    EXPECT_EQ(covered.count(entry.member) == 1, expected) << entry.name;
    if (!expected) {
      EXPECT_THROW((void)make_action(entry.member), std::invalid_argument);
    }
  }
  EXPECT_EQ(covered.size(), 59u);
}

// ---- every field set -----------------------------------------------------

struct Filler {
  // Grows with most of the fills, so fields of the same type in one record get different values.
  // If the writer or the reader mixed up two of them, the records would no longer compare equal.
  int counter = 0;

  // Changing the kind would make the record one that carries a foreign kind, which is written with
  // an extra key and is tested separately.
  void fill(ActionType&) {}  // the kind stays the record's own
  // Flips the value, because some flags default to true and others to false. clear_first becomes
  // false, for example, and verify does too.
  void fill(bool& value) { value = !value; }
  void fill(long long& value) { value = 1000 + ++counter; }
  // The first integer filled becomes 11 and the next 12, unless other types have advanced the
  // counter in between. The long long overload starts at 1001.
  void fill(int& value) { value = 10 + ++counter; }
  // The added quarter keeps a fraction in the number, so it cannot be mistaken for an integer in
  // the text. It is also exact in binary.
  void fill(double& value) { value = 0.25 + ++counter; }
  // Carries a two-byte UTF-8 character and both quote marks, so escaping and encoding take part in
  // the round trip.
  void fill(std::string& value) { value = "text \xc3\xa9 '\" " + std::to_string(++counter); }
  void fill(ScrollDirection& value) { value = ScrollDirection::RIGHT; }
  void fill(ScrollType& value) { value = ScrollType::PERCENTAGE; }
  // The second coordinate is negative, to show that the sign survives.
  void fill(Point& value) { value = {3 + ++counter, -4}; }
  void fill(DataValue& value) {
    // Sets each of the reference's four fields and leaves the static text null, the opposite of
    // the literal forms used as defaults.
    value = DataValue{std::nullopt, DataReference("var" + std::to_string(++counter), std::string("a.b"),
                                                  std::string("upper"), std::string("{{var}}"))};
  }
  // Chooses the data value and not the plain text. Plain text is what the default records start
  // with.
  void fill(TextOrValue& value) {
    DataValue data;
    fill(data);
    value = data;
  }
  // isXPath is not passed and keeps its default.
  void fill(Selector& value) { value = Selector(SelectorType::XPATH, "//x[" + std::to_string(++counter) + "]", 42); }
  // Appends one shadow frame with a selector and a bounding box whose last member is unset, so a
  // missing number inside a nested record is covered too.
  void fill(FrameInfoList& value) {
    value.frameInfo.push_back(FrameInfo{FrameType::SHADOW,
                                        std::vector<abstract_syntax_tree::ui_types::Selector>{{"host", 7, false}},
                                        abstract_syntax_tree::ui_types::BoundingBox{1.5, 2, 30, std::nullopt}});
  }
  void fill(AnyValue& value) {
    // Mixes the JSON types in one tree: integer, fraction, non-ASCII text, null, boolean and a
    // nested object with a negative number. The id added next makes each such value distinct.
    value = AnyValue(Json::parse(R"({"k":[1,2.5,"\u00e9",null,true,{"n":-3}]})"));
    value.json()["id"] = ++counter;
  }
  void fill(AnyOrData& value) {
    DataValue data;
    fill(data);
    value = data;
  }
  // Puts plain values and a data value side by side in one map, so the reader has to tell them
  // apart entry by entry.
  void fill(ValueMap& value) {
    DataValue data;
    fill(data);
    value = {{"name", AnyValue("sid")}, {"value", data}, {"secure", AnyValue(Json(true))}};
  }
  // Uses a ClickAction with two fields set for any nested action, and does not fill the inner
  // record field by field.
  void fill(Action& value) {
    ClickAction click;
    click.description = std::string("nested");
    click.coordinates = Point{1, 2};
    value = click;
  }
  template <class T>
  void fill(std::optional<T>& value) {
    // Selectors are built from explicit arguments here and in the vector overload, while other
    // types go through a value-initialised object and the matching fill.
    if constexpr (std::is_same_v<T, Selector>) {
      value = Selector(SelectorType::CSS, "#x");
    } else {
      // Fills a fresh value and moves it in, so an optional that was empty ends up set and one
      // that had a value gets a new one.
      T inner{};
      fill(inner);
      value = std::move(inner);
    }
  }
  template <class T>
  void fill(std::vector<T>& values) {
    if constexpr (std::is_same_v<T, Selector>) {
      // Two entries with different kinds, scores and flags, so a change of order would be noticed
      // as well.
      values.emplace_back(SelectorType::CSS, "#a", 90, false);
      values.emplace_back(SelectorType::XPATH, "//a", 80, true);
    } else {
      // Adds one filled element behind whatever the default already holds.
      T inner{};
      fill(inner);
      values.push_back(std::move(inner));
    }
  }
};

// Takes a default record, sets its fields through Filler, checks that each of them really changed,
// and then sends the record through the text and back.
TEST(RecordFieldsTest, EveryFieldSetSurvivesTheTapeTextForEveryKind) {
  for (const auto& c : kKinds) {
    Action plain = make_action(c.type);
    Action full = plain;
    Filler filler;
    // visit_fields hands over a reference to each field together with its name and rule. The
    // field's static type selects the fill overload, so a field of a new type does not compile
    // until Filler can fill it.
    std::visit([&](auto& record) { visit_fields(record, [&](std::string_view, auto& field, Rule) { filler.fill(field); }); },
               static_cast<ActionVariant&>(full));
    // The cookie, query and clipboard records hold plain text descriptions.
    if (full.base().description && std::holds_alternative<DataValue>(*full.base().description)) {
      // The rule is a static member of the record class, so the visitor takes it from the type of
      // the record and not from its contents.
      Rule rule = std::visit([](const auto& record) { return std::decay_t<decltype(record)>::kDescriptionRule; },
                             static_cast<const ActionVariant&>(full));
      // Filler has put a data value into the description. Records under this rule accept plain
      // text there, and the reader would refuse the object, so it is replaced by text.
      if (rule == Rule::description_text) full.base().description = std::string("described");
    }
    Json before = to_dict(plain);
    Json after = to_dict(full);
    // The kind is left alone by Filler. Any other field that still equals its default would make
    // the round trip prove nothing for that field, so it is reported by name.
    for (const auto& [key, value] : after.items()) {
      if (key != "type") {
        EXPECT_NE(value, before[key]) << c.record << "." << key << " was not set";
      }
    }
    EXPECT_EQ(through_text(full), full) << base::pytext::dumps(after);
  }
}

// ---- malformed records -------------------------------------------------

struct Malformed {
  // Becomes part of the test name, so it may hold letters and digits but no spaces or punctuation.
  std::string name;
  std::string input;
  // The complete text of the error, compared exactly. A change of wording or of the path in front
  // has to be made here too.
  std::string message;
};

// Shows the offending JSON when a case is reported, not the object's bytes.
void PrintTo(const Malformed& c, std::ostream* out) { *out << c.input; }

class MalformedRecordTest : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedRecordTest, IsRefusedNamingTheField) {
  const auto& c = GetParam();
  try {
    (void)action_from_dict(Json::parse(c.input));
    ADD_FAILURE() << "accepted " << c.input;
  } catch (const ActionFormatError& error) {
    EXPECT_EQ(std::string(error.what()), c.message);
  }
}

// A message starts with the path to the bad value: the record, a dot and the field, then an index
// in brackets for a list element, as in HoverAction.coordinates[1]. Errors about the kind use
// "action" or "action.type", since no record has been chosen yet. An unknown field is reported
// against the record itself, and for a nested action the path leads to the list element that holds
// it. Problems found by inner types, such as frame paths and references, keep their own text
// behind the path.
INSTANTIATE_TEST_SUITE_P(
    Shapes, MalformedRecordTest,
    testing::Values(
        Malformed{"NotAnObject", "[]", "action: expected an action object, got an array"},
        Malformed{"NoKind", "{}", "action: missing the action kind 'type'"},
        Malformed{"KindNotText", R"({"type":5})", "action.type: expected a string, got an integer"},
        Malformed{"KindByNameNotValue", R"({"type":"SEND_KEYS"})", "action.type: unknown action type 'SEND_KEYS'"},
        Malformed{"LowerCaseKind", R"({"type":"click"})", "action.type: unknown action type 'click'"},
        Malformed{"KindWithoutRecord", R"({"type":"CLICK_DRAG"})",
                  "action.type: no action record has the kind 'CLICK_DRAG'"},
        Malformed{"UnknownField", R"({"type":"CLICK","bogus":1})", "ClickAction: ClickAction has no field 'bogus'"},
        Malformed{"FieldOfAnotherRecord", R"({"type":"HOVER","submit_key":"Enter"})",
                  "HoverAction: HoverAction has no field 'submit_key'"},
        Malformed{"PointAsText", R"({"type":"CLICK","coordinates":"1,2"})",
                  "ClickAction.coordinates: expected a pair of integers, got a string"},
        Malformed{"PointWithFraction", R"({"type":"HOVER","coordinates":[1,2.5]})",
                  "HoverAction.coordinates[1]: expected an integer, got a number"},
        Malformed{"NumberAsText", R"({"type":"WAIT","timeout_ms":"1000"})",
                  "WaitAction.timeout_ms: expected an integer, got a string"},
        Malformed{"FlagAsNumber", R"({"type":"CLICK","retries":true})",
                  "ClickAction.retries: expected an integer, got a boolean"},
        Malformed{"BooleanAsText", R"({"type":"TYPE","clear_first":"false"})",
                  "TypeAction.clear_first: expected a boolean, got a string"},
        Malformed{"DirectionByName", R"({"type":"scroll","scroll_direction":"DOWN"})",
                  "ScrollAction.scroll_direction: 'DOWN' is not a valid ScrollDirection"},
        Malformed{"NullPlainDescription", R"({"type":"SET_COOKIES","description":null})",
                  "SetCookiesAction.description: expected a string, got null"},
        Malformed{"ValueAsPlainDescription",
                  R"({"type":"CLEAR_CLIPBOARD","description":{"static_value":"x","reference":null}})",
                  "ClearClipboardAction.description: expected a string, got an object"},
        Malformed{"TreeNotAMap", R"({"type":"ASSERTION","assertion_tree":[1]})",
                  "AssertionAction.assertion_tree: expected an object, got an array"},
        Malformed{"SelectorWithoutKind", R"({"type":"CLICK","selector":[{"value":"#a"}]})",
                  "ClickAction.selector[0]: Selector.type: expected a string"},
        Malformed{"TextWhereValueBelongs", R"({"type":"STORE","value":"x"})",
                  "StoreAction.value: expected a data value object, got a string"},
        Malformed{"ReferenceWithoutName",
                  R"({"type":"STORE","value":{"static_value":null,"reference":{"variable_name":""}}})",
                  "StoreAction.value: DataReference must have either variable_name"},
        Malformed{"BadNestedAction", R"({"type":"CONDITION","true_actions":[{"type":"CLICK"},{"type":"WAIT","value":1}]})",
                  "ConditionalAction.true_actions[1]: WaitAction has no field 'value'"},
        Malformed{"BadFramePath",
                  R"({"type":"CLICK","frame_info":{"frameInfo":[{"type":"iframe","selectors":[{"selector":"f","score":101,"isXPath":false}]}]}})",
                  "ClickAction.frame_info: 1 validation error for FrameInfoList; "
                  "frameInfo.0.selectors.0.score: must be less than or equal to 100"}),
    [](const auto& info) { return info.param.name; });

// Python oracle for the text form a non-text API value is kept as.
std::string python_str_lines(const std::string& json_values) {
  // mkstemp replaces the X characters in this array and creates the file, so the array must be
  // writable.
  char path[] = "/tmp/ast_action_str_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  // The descriptor is not needed any more: the file is opened again by name, first for writing and
  // then by Python.
  close(fd);
  std::ofstream(path) << json_values;
  // The script stands in double quotes for the shell and therefore contains none itself. The path
  // arrives as the first argument, and each value is printed on a line of its own.
  std::string command = std::string(RUVO_TEST_PYTHON) +
                        " -c \"import json,sys; [print(str(v)) for v in json.load(open(sys.argv[1]))]\" " + path;
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[1024];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // The output has been read to its end by now, so waiting for the child cannot block on a full
  // pipe.
  int status = pclose(pipe);
  std::remove(path);
  if (status != 0) throw std::runtime_error("python failed");
  return output;
}

TEST(ApiRecordTest, NonTextValuesAreKeptAsTheirPythonTextForm) {
  // Each value has its own pitfall: Python writes 1e16 as 1e+16 and true as True, and
  // 12345678901234567890 is above the signed 64-bit limit of 9223372036854775807 but still fits
  // the unsigned one.
  const std::string values = R"([5000, 2.5, 1e16, 1e-05, true, 12345678901234567890])";
  std::string expected = python_str_lines(values);
  std::string ours;
  for (const auto& value : Json::parse(values)) {
    Json data = Json::object();
    data["type"] = "API_CALL";
    data["timeout"] = value;
    // The number passes through the text form first, so the result also depends on dumps and loads
    // keeping integers and fractions apart.
    Action action = action_from_dict(base::pytext::loads(base::pytext::dumps(data)));
    const auto& api = std::get<ApiAction>(action);
    // The get by type requires that the timeout is now held as text and throws if it is not. The
    // newline matches the one Python's print adds.
    ours += std::get<std::string>(*api.timeout) + "\n";
  }
  EXPECT_EQ(ours, expected);
  // A data value stays a data value; null stays null.
  Action action = action_from_dict(Json::parse(R"({"type":"DB_QUERY","timeout":)" LIT("7000") R"(,"tunnel_id":null})"));
  const auto& db = std::get<DbQueryAction>(action);
  EXPECT_EQ(std::get<DataValue>(*db.timeout).static_value, "7000");
  // tunnel_id defaults to an empty text, so an explicit null really clears it and is not treated
  // as a missing key.
  EXPECT_FALSE(db.tunnel_id.has_value());
}

// ---- identities and fresh containers --------------------------------------

TEST(RecordIdentityTest, EveryRecordDrawsItsOwnIdentityAndContainers) {
  // Changes the containers of one record and checks that another, built before the change, is
  // unaffected. Shared default containers would let one action's data leak into the next.
  ClickAction first;
  ClickAction second;
  EXPECT_NE(first.action_id, second.action_id);
  first.metadata.json()["k"] = 1;
  first.depends_on.push_back("x");
  first.modifiers.push_back("Shift");
  EXPECT_EQ(second.metadata.json(), Json::object());
  EXPECT_TRUE(second.depends_on.empty());
  EXPECT_TRUE(second.modifiers.empty());
  ConditionalAction a;
  ConditionalAction b;
  // The default literal is a nested value and must be a copy for each record. A shared one would
  // now read "changed" in both.
  a.condition_value.static_value = "changed";
  a.true_actions.push_back(first);
  EXPECT_EQ(b.condition_value, empty_literal());
  EXPECT_TRUE(b.true_actions.empty());
  std::set<std::string> ids;
  // The set drops duplicates, so its size equals the number of draws just when no two identities
  // are the same.
  for (int i = 0; i < 1000; ++i) ids.insert(new_action_id());
  EXPECT_EQ(ids.size(), 1000u);
  // A JSON form without an identity gets a fresh one.
  Action one = action_from_dict(Json::parse(R"({"type":"REFRESH"})"));
  Action two = action_from_dict(Json::parse(R"({"type":"REFRESH"})"));
  // The input has no action_id, so the reader keeps the one drawn when the record was built.
  EXPECT_NE(one.base().action_id, two.base().action_id);
}

TEST(RecordIdentityTest, RecordCarryingAnotherKindKeepsItsClass) {
  // The converter decides by `type`, so a record may carry another kind.
  ClickAction click;
  // The kind is an ordinary field and can be set apart from the class. The modifiers matter here:
  // HoverAction has no such field, so reading this back by kind alone would be refused.
  click.type = ActionType::HOVER;
  click.modifiers = {"Alt"};
  Json written = to_dict(click);
  // The class name is added as the first key when kind and class disagree. The reader then takes
  // the class from it and leaves the kind as written.
  EXPECT_EQ(written.begin().key(), "record");
  EXPECT_EQ(written["record"], "ClickAction");
  Action back = through_text(click);
  EXPECT_EQ(back.record_name(), "ClickAction");
  EXPECT_EQ(back.type(), ActionType::HOVER);
  EXPECT_EQ(back, Action(click));
  // Records of their own kind carry no class name.
  EXPECT_FALSE(to_dict(ClickAction()).contains("record"));
  // A class name that is not known is an error; the reader does not fall back to the kind.
  EXPECT_THROW((void)action_from_dict(Json::parse(R"({"record":"NoSuchAction","type":"CLICK"})")),
               ActionFormatError);
}

// ---- library surface ---------------------------------------------------

TEST(LibrarySurfaceTest, OfferedRecordNamesAreRealRecords) {
  // BaseAction is added by hand because it has no kind and so no row in the table. The other names
  // come from the records themselves, not from the table's own strings.
  std::set<std::string_view> records = {"BaseAction"};
  for (const auto& c : kKinds) records.insert(make_action(c.type).record_name());
  auto is_record_name = [](std::string_view name) {
    // The length test excludes the bare word "Action", which has exactly six characters, and keeps
    // the subtraction from wrapping on shorter names. "ClickAction" passes with eleven.
    return name.size() > 6 && name.substr(name.size() - 6) == "Action";
  };
  std::size_t root_records = 0;
  for (auto name : abstract_syntax_tree::kPublicNames) {
    if (is_record_name(name)) {
      ++root_records;
      EXPECT_EQ(records.count(name), 1u) << name;
    }
  }
  std::size_t package_records = 0;
  for (auto name : abstract_syntax_tree::action::kPublicNames) {
    if (is_record_name(name)) {
      ++package_records;
      EXPECT_EQ(records.count(name), 1u) << name;
    }
  }
  // The counts catch a record name that is dropped from or added to a list, which the membership
  // checks above would let through.
  EXPECT_EQ(root_records, 44u);
  EXPECT_EQ(package_records, 25u);
  EXPECT_EQ(abstract_syntax_tree::kPublicNames.front(), "DRIVER_GETTER");
  auto in = [](const auto& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  // The two lists differ on purpose of the checks here: RefreshAction is offered by the action
  // package alone and TextualQueryAction by the root alone, while DataValue reaches the root
  // through the extra names.
  EXPECT_TRUE(in(abstract_syntax_tree::action::kPublicNames, "RefreshAction"));
  EXPECT_FALSE(in(abstract_syntax_tree::kPublicNames, "RefreshAction"));
  EXPECT_TRUE(in(abstract_syntax_tree::kPublicNames, "TextualQueryAction"));
  EXPECT_FALSE(in(abstract_syntax_tree::action::kPublicNames, "TextualQueryAction"));
  EXPECT_FALSE(in(abstract_syntax_tree::kPublicNames, "DataValue"));
  EXPECT_TRUE(in(abstract_syntax_tree::kRootExtraNames, "DataValue"));
  const auto& tail = abstract_syntax_tree::action::kPublicNames;
  // The order counts as well as the content: the four names that are not actions close the
  // package's list.
  EXPECT_EQ(std::vector<std::string_view>(tail.end() - 4, tail.end()),
            (std::vector<std::string_view>{"DataValue", "DataReference", "MultiSelector", "Selector"}));
}

// The profile name is put in single quotes as the argument of the call. The result is a complete
// expression, so a member access such as ".keyboard" can be appended directly.
TEST(LibrarySurfaceTest, DriverPlaceholderCallsTheProfile) {
  EXPECT_EQ(abstract_syntax_tree::driver_getter_call("default"), "__DRIVER_GETTER__('default')");
  EXPECT_EQ(abstract_syntax_tree::driver_getter_call("admin") + ".keyboard", "__DRIVER_GETTER__('admin').keyboard");
  EXPECT_EQ(abstract_syntax_tree::kLibraryVersion, "0.3.3");
}

}  // namespace
