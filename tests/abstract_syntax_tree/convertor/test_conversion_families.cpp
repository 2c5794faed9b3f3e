// What each kind of recorded step becomes in the program tree: one table per
// family of steps, each row a record in and the statements out, compared
// through their text forms (so a failing row shows the whole tree), together
// with the refusals and the numbering of invented variables.

#include "abstract_syntax_tree/convertor/convertor.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace ast = abstract_syntax_tree;
namespace act = abstract_syntax_tree::action;
namespace ui_types = abstract_syntax_tree::ui_types;
using namespace abstract_syntax_tree::node;
using ast::convertor::ActionToASTConverter;
using ast::convertor::Statements;
using act::DataReference;
using act::DataValue;
using act::SelectorType;

namespace {

// ---------------------------------------------------------------------------
// Builders for the expected trees.

using Selectors = std::vector<act::Selector>;

// One CSS selector in a list. The third argument is the score and the fourth says whether the text
// is an XPath, as the textual query rows further down show when they turn selectors into maps.
// Since expected trees and records both come from here, a row compares equal only if the converter
// carries the whole list over.
Selectors sel(const std::string& css) { return {act::Selector(SelectorType::CSS, css, 90, false)}; }

// A recorded value with only its literal half set. Both halves are optional, which is why a value
// can also hold neither, or both at once; rows that need both spell out the DataValue themselves.
DataValue lit(std::string text) { return DataValue{std::move(text), std::nullopt}; }
// A recorded value with only its reference half set. Passing no default and passing "" are
// different inputs, and several rows depend on that: some steps turn "" into a quoted empty text
// in the look-up, while others drop it as if there were none.
DataValue ref(std::string name, std::optional<std::string> default_value = std::nullopt) {
  return DataValue{std::nullopt, DataReference(std::move(name), std::nullopt, std::nullopt, std::move(default_value))};
}

// Sets only the expression, so the other members of the statement keep their initial values. A row
// that expects a description on the statement itself has to assign it afterwards, as the loop and
// else-branch rows do.
StatementNode S(Node expression) { return StatementNode{.expression = std::move(expression)}; }
// Wraps a value as an expression, which is not the same as the bare value. Expected trees must
// pick the right one: a FillNode takes its looked-up name as bare text "variable_value_1", while a
// PressKeyNode takes E("variable_value_0").
Node E(Value value) { return ExpressionNode{.value = std::move(value)}; }

// The statement that binds a located element to a name. An empty Value for the description means
// none was given and differs from "", and a selector of nullopt differs from an empty list, so
// callers must choose deliberately.
StatementNode element(const std::string& name, std::optional<Selectors> selector, Value description,
                      const std::string& profile = "default") {
  return S(VariableNode{.name = name,
                        .value = FindElementNode{.selector = std::move(selector),
                                                 .description = std::move(description),
                                                 .profile_id = profile}});
}

// `name = <look-up of the test variable>`; the default as written in the
// look-up (already between its two quotes), or none.
StatementNode lookup(const std::string& name, const std::string& variable, std::optional<std::string> default_text) {
  // The variable name gets its quotes here, but the default does not: a caller passes term for the
  // name and "\"{{term}}\"" for the default. A missing default becomes an empty Value, not an
  // empty text.
  return S(VariableNode{
      .name = name,
      .value = ResolveVariableNode{.variable_name = E("\"" + variable + "\""),
                                   .default_value = default_text ? Value(E(*default_text)) : Value{}}});
}

// Typing into whatever has the focus. The profile appears twice, once between single quotes inside
// the object text and once as the node's own profile_id, so both must agree for a row to match.
StatementNode keyboard(Value text, ValueMap options = {}, const std::string& profile = "default") {
  return S(FunctionCallNode{.object = "__DRIVER_GETTER__('" + profile + "').keyboard",
                            .method = "type",
                            .args = {std::move(text)},
                            .kwargs = std::move(options),
                            .profile_id = profile});
}

// Leaves the node's profile_id at its initial value. Rows that call this for a step with another
// profile therefore expect the profile only where they write it into the object text, as in the
// navigation to 'buyer'.
StatementNode call(const std::string& object, const std::string& method, ValueList args = {}, ValueMap kwargs = {}) {
  return S(FunctionCallNode{.object = object, .method = method, .args = std::move(args), .kwargs = std::move(kwargs)});
}

// One line for each statement, every one closed by a newline, so a missing or additional statement
// shows up as a line difference. An empty list gives an empty text.
std::string text_of(const Statements& statements) {
  std::string out;
  for (const StatementNode& s : statements) out += to_text(s) + "\n";
  return out;
}

// ---------------------------------------------------------------------------
// The table shape shared by every family.

using Run = std::function<Statements(ActionToASTConverter&)>;

// Binds a conversion method to a record. The record type is deduced from both arguments and must
// agree exactly. Taking the record by value is essential to the tables: they change one record
// between rows, and each row must keep the state it had when the row was added.
template <class Record>
Run run(Statements (ActionToASTConverter::*method)(const Record&), Record record) {
  // The returned function holds its own copy of the record and receives the converter only when
  // the test runs, so building a table converts nothing.
  return [method, record = std::move(record)](ActionToASTConverter& c) { return (c.*method)(record); };
}

// One row. If error is empty the row is a conversion, and expected and counter_after are checked;
// if error holds a text the row is a refusal, and those two are not looked at.
struct Case {
  // The defaulted tail lets a row that takes no invented names stop after the expected statements,
  // which then asserts that the counter stays at 0. A refusal must write out both counters to
  // reach the message.
  Case(std::string name, Run convert, Statements expected, std::int64_t counter_before = 0,
       std::int64_t counter_after = 0, std::string error = {})
      : name(std::move(name)),
        convert(std::move(convert)),
        expected(std::move(expected)),
        counter_before(counter_before),
        counter_after(counter_after),
        error(std::move(error)) {}

  // Becomes the last part of the test's full name, so it has to be unique within its table and
  // made of letters and digits only, as gtest requires of parameter names.
  std::string name;
  Run convert;
  Statements expected;
  // Start value for the converter's counter. Rows that start above 0 show that invented names
  // continue from the current count: from 4 the name is variable_value_4 and the counter ends at
  // 5.
  std::int64_t counter_before;
  // Checked only when the conversion succeeds. The difference from counter_before is the number of
  // names taken, with elements and looked-up variables counted together.
  std::int64_t counter_after;
  std::string error;  // a refusal: the message, and nothing built
};

// Handed to each suite as its name generator; without it gtest would number the rows instead of
// naming them.
std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }
// Found by gtest through the namespace of Case, so it has to stay beside that type. It makes a
// failing parameter print as its row name instead of a dump of the object's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Holds nothing of its own. All the tables in this file are instantiated on this one fixture, so a
// change to the test body below affects every family.
class Conversion : public testing::TestWithParam<Case> {};

// Runs for each row of every table. The converter is new for each row, so no counter value or
// collected import can pass from one row to the next.
TEST_P(Conversion, BuildsTheRecordedStepsTree) {
  const Case& c = GetParam();
  ActionToASTConverter converter;
  converter.variable_counter = c.counter_before;
  // The refusal path catches by hand because the exact message is part of what a row states. An
  // exception of another type is not caught here and gtest reports it as a failure of the row.
  if (!c.error.empty()) {
    try {
      c.convert(converter);
      // FAIL leaves the test body at once, so after a conversion that should have been refused the
      // counter is not examined.
      FAIL() << "no refusal";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    // Refusals have to be decided before a name is taken. Otherwise the names of later steps would
    // have a gap, depending on steps that built nothing.
    EXPECT_EQ(converter.variable_counter, c.counter_before) << "a refusal takes no name";
    return;
  }
  const Statements actual = c.convert(converter);
  // The text comparison comes first because its failure output is readable. The comparison of the
  // trees after it also catches differences that the text form might not show, and since neither
  // stops the test, both results are reported.
  EXPECT_EQ(text_of(actual), text_of(c.expected));
  EXPECT_EQ(actual, c.expected);
  EXPECT_EQ(converter.variable_counter, c.counter_after);
  // Applies to every successful row: none of the conversions in these tables may ask for an
  // additional import.
  EXPECT_TRUE(converter._required_imports.empty());
}

// ---------------------------------------------------------------------------
// Text entry

act::ClearAction clear_at(std::optional<act::Point> point, std::optional<Selectors> selector = std::nullopt) {
  // Only the fields passed in are set, so an omitted selector stays absent instead of becoming an
  // empty list.
  act::ClearAction a;
  a.coordinates = point;
  a.selector = std::move(selector);
  return a;
}

// Within each block one record is changed step by step, and every row sees all the assignments
// above it that were not undone. Moving a row, or adding an assignment in between, can therefore
// change the rows that follow.
std::vector<Case> text_entry_cases() {
  using C = ActionToASTConverter;
  std::vector<Case> cases;

  // With a point and no selector a single statement is enough. Nothing is bound to a name, so the
  // counter stays at 0.
  cases.push_back({"ClearAtPointWithoutSelector", run(&C::_convert_clear, clear_at(act::Point{10, 20})),
                   {S(ClearAtCoordinateNode{.x = 10, .y = 20})}});
  // When both are recorded the selector decides and the point leaves no trace in the tree. The
  // element is bound first, and the clear call then uses that name.
  cases.push_back({"ClearWithSelectorIgnoresThePoint", run(&C::_convert_clear, clear_at(act::Point{10, 20}, sel("#email"))),
                   {element("element_0", sel("#email"), Value{}), call("element_0", "clear")}, 0, 1});
  // Neither selector nor point is accepted for clearing: the look-up is built with an absent
  // selector. The search and fill rows below refuse a comparable record.
  cases.push_back({"ClearWithNothingLocatesWithoutSelector", run(&C::_convert_clear, clear_at(std::nullopt)),
                   {element("element_0", std::nullopt, Value{}), call("element_0", "clear")}, 0, 1});
  {
    // The description stays a DataValue inside the node here. Other steps turn it into a plain
    // text or a quoted expression, so the expected form has to be checked for each kind of step.
    act::ClearAction a = clear_at(act::Point{3, 4});
    a.description = lit("Email box");
    cases.push_back({"ClearKeepsADataValueDescription", run(&C::_convert_clear, a),
                     {S(ClearAtCoordinateNode{.x = 3, .y = 4, .description = lit("Email box")})}});
  }

  {
    // A search at a point becomes three statements in a fixed order: click to take the focus, type
    // through the keyboard, press the submit key. The record sets no submit key, and the row
    // expects "Enter".
    act::SearchAction a;
    a.coordinates = act::Point{5, 6};
    a.text = lit("shoes");
    cases.push_back({"SearchAtPoint", run(&C::_convert_search, a),
                     {S(ClickAtCoordinateNode{.x = 5, .y = 6}), keyboard(E("\"shoes\"")),
                      S(PressKeyNode{.key = "Enter"})}});
    // The look-up comes before the click, so the value is available before the page is touched.
    // The profile reaches the click, the keyboard and the key press, while the look-up statement
    // carries none.
    a.submit_key = "Tab";
    a.text = ref("term", "{{term}}");
    a.profile_id = "buyer";
    cases.push_back({"SearchAtPointLooksUpAVariableFirst", run(&C::_convert_search, a),
                     {lookup("variable_value_0", "term", "\"{{term}}\""),
                      S(ClickAtCoordinateNode{.x = 5, .y = 6, .profile_id = "buyer"}),
                      keyboard("variable_value_0", {}, "buyer"), S(PressKeyNode{.key = "Tab", .profile_id = "buyer"})},
                     0, 1});
  }
  {
    // Without a point or a selector the step is refused. The counter starts at 2 here so that a
    // name wrongly taken, or a reset to 0, would be noticed.
    act::SearchAction a;
    a.text = lit("shoes");
    cases.push_back({"SearchWithoutSelectorIsRefused", run(&C::_convert_search, a), {}, 2, 2,
                     "SearchAction requires a selector"});
    // Permission to go without a selector is not sufficient alone. An empty description gives
    // nothing to locate by, so the message is the same as without the permission.
    a.allow_selectorless = true;
    a.description = std::string();
    cases.push_back({"SearchSelectorlessNeedsADescription", run(&C::_convert_search, a), {}, 0, 0,
                     "SearchAction requires a selector"});
    // A description with content makes the same record valid: the element is bound with no
    // selector, located by "search box" alone, and filled in place of the click and keyboard pair.
    a.description = std::string("search box");
    cases.push_back({"SearchSelectorlessByDescription", run(&C::_convert_search, a),
                     {element("element_0", std::nullopt, "search box"),
                      S(FillNode{.text = E("\"shoes\""), .element_variable = "element_0"}),
                      S(PressKeyNode{.key = "Enter"})},
                     0, 1});
  }
  {
    act::SearchAction a;
    a.selector = sel("#q");
    a.text = lit("shoes");
    // Without clearing, the text goes through send_keys on the element, because a FillNode stands
    // for the replacing case, as the row after this one shows.
    a.clear_first = false;
    cases.push_back({"SearchWithoutClearingSendsKeys", run(&C::_convert_search, a),
                     {element("element_0", sel("#q"), Value{}), call("element_0", "send_keys", {E("\"shoes\"")}),
                      S(PressKeyNode{.key = "Enter"})},
                     0, 1});
    // Element and variable share one counter, and the element is named first: element_0, then
    // variable_value_1, leaving the counter at 2. The look-up still precedes the fill that uses
    // it. The literal description arrives as plain text.
    a.clear_first = true;
    a.text = ref("term");
    a.description = lit("Search box");
    cases.push_back({"SearchElementNamesTheElementBeforeTheVariable", run(&C::_convert_search, a),
                     {element("element_0", sel("#q"), "Search box"), lookup("variable_value_1", "term", std::nullopt),
                      S(FillNode{.text = "variable_value_1", .element_variable = "element_0"}),
                      S(PressKeyNode{.key = "Enter"})},
                     0, 2});
  }

  {
    act::TypeAction a;
    // No selector and no point means typing into the current focus. A literal becomes a quoted
    // expression directly and takes no name.
    a.text = lit("hello");
    cases.push_back({"TypeIntoTheFocusedElement", run(&C::_convert_type, a), {keyboard(E("\"hello\""))}});
    a.text = ref("greeting", "{{greeting}}");
    cases.push_back({"TypeIntoTheFocusedElementFromAVariable", run(&C::_convert_type, a),
                     {lookup("variable_value_0", "greeting", "\"{{greeting}}\""), keyboard("variable_value_0")}, 0, 1});
    // A positive delay becomes the named argument delay with the number as an expression. The rows
    // that set it to 0 expect no such argument at all.
    a.delay_ms = 120;
    cases.push_back({"TypeIntoTheFocusedElementWithDelay", run(&C::_convert_type, a),
                     {lookup("variable_value_0", "greeting", "\"{{greeting}}\""),
                      keyboard("variable_value_0", {{"delay", E(120)}})},
                     0, 1});
    // The profile ends in a backslash, which would escape the single quote that closes the
    // argument in the generated text. The message shows the backslash doubled. The text is still a
    // variable, so the unchanged counter shows that the check runs before the look-up takes its
    // name.
    a.delay_ms = 0;
    a.profile_id = "second\\";
    cases.push_back({"TypeRefusesAProfileThatWouldEndItsArgument", run(&C::_convert_type, a), {}, 0, 0,
                     "profile_id 'second\\\\' cannot stand in generated code"});
  }
  {
    act::TypeAction a;
    // For typing at a point the literal description becomes a quoted expression, where the clear
    // step above keeps the DataValue itself.
    a.text = lit("hello");
    a.coordinates = act::Point{40, 50};
    a.delay_ms = 120;
    a.description = lit("Name field");
    ValueMap delay{{"delay", E(120)}};
    cases.push_back({"TypeAtPointWithDelay", run(&C::_convert_type, a),
                     {S(ClickAtCoordinateNode{.x = 40, .y = 50, .description = E("\"Name field\"")}),
                      keyboard(E("\"hello\""), delay)}});
    // The same step with a description recorded as plain text keeps it bare, without added quotes.
    // The kind of description decides the form, not its content.
    a.description = std::string("Name field");
    cases.push_back({"TypeAtPointKeepsAPlainDescription", run(&C::_convert_type, a),
                     {S(ClickAtCoordinateNode{.x = 40, .y = 50, .description = "Name field"}),
                      keyboard(E("\"hello\""), delay)}});
    // The point has to be removed here, and the selector takes its place. The delay of 120 is
    // still in the record, but the expected fill has none, because the text is set in one
    // operation.
    a.description = lit("Name field");
    a.coordinates.reset();
    a.selector = sel("#name");
    cases.push_back({"TypeOnElementFillsWithoutDelay", run(&C::_convert_type, a),
                     {element("element_0", sel("#name"), "Name field"),
                      S(FillNode{.text = E("\"hello\""), .element_variable = "element_0"})},
                     0, 1});
    // Appending needs three calls in this order: click to focus the element, END to move behind
    // the existing text, then the new text. Without END the text could land wherever the click put
    // the cursor. The delay applies only to the last call.
    a.clear_first = false;
    cases.push_back({"TypeOnElementAppendsAtTheEnd", run(&C::_convert_type, a),
                     {element("element_0", sel("#name"), "Name field"), call("element_0", "click"),
                      call("element_0", "send_keys", {KeyNode{.key = "END"}}),
                      call("element_0", "send_keys", {E("\"hello\"")}, delay)},
                     0, 1});
    // The numbering follows the order of the statements: element_0 first, variable_value_1 second.
    // The look-up stands before the click, and the name is passed to send_keys bare, not as an
    // expression.
    a.delay_ms = 0;
    a.text = ref("name");
    cases.push_back({"TypeOnElementNamesTheElementBeforeTheVariable", run(&C::_convert_type, a),
                     {element("element_0", sel("#name"), "Name field"), lookup("variable_value_1", "name", std::nullopt),
                      call("element_0", "click"), call("element_0", "send_keys", {KeyNode{.key = "END"}}),
                      call("element_0", "send_keys", {"variable_value_1"})},
                     0, 2});
  }

  {
    // The input settings are copied onto the fill unchanged. The description is a reference whose
    // default is empty, and the element is then bound with no description at all, not with "".
    act::FillAction a;
    a.selector = sel("#otp");
    a.text = lit("123456");
    a.multiple_inputs = true;
    a.manual_interaction_tag = "otp";
    a.timeout_ms = 1500;
    a.description = ref("field", "");
    cases.push_back({"FillCarriesItsInputSettings", run(&C::_convert_fill, a),
                     {element("element_0", sel("#otp"), Value{}),
                      S(FillNode{.text = E("\"123456\""),
                                 .element_variable = "element_0",
                                 .multiple_inputs = true,
                                 .manual_interaction_tag = "otp",
                                 .timeout_ms = 1500})},
                     0, 1});
    // For the text itself an empty default is kept and written as a quoted empty text. The same
    // kind of default in the description above is dropped, so the two must not share one rule.
    a.text = ref("code", "");
    cases.push_back({"FillLooksUpAVariableWithAnEmptyDefault", run(&C::_convert_fill, a),
                     {element("element_0", sel("#otp"), Value{}), lookup("variable_value_1", "code", "\"\""),
                      S(FillNode{.text = "variable_value_1",
                                 .element_variable = "element_0",
                                 .multiple_inputs = true,
                                 .manual_interaction_tag = "otp",
                                 .timeout_ms = 1500})},
                     0, 2});
    // An empty selector list counts as no selector here. The text is still a variable, so the
    // counter staying at 0 also shows that the selector is checked before anything is named.
    a.selector = Selectors{};
    cases.push_back({"FillWithoutSelectorIsRefused", run(&C::_convert_fill, a), {}, 0, 0,
                     "FillAction requires a selector (fill is a locator method, not coordinate-based)"});
  }

  {
    // Without a selector the key goes to the page as a whole, so one statement is built and no
    // element is bound.
    act::SendKeysAction a;
    a.button = std::string("Enter");
    cases.push_back({"SendKeysPressesGlobally", run(&C::_convert_sendkeys, a), {S(PressKeyNode{.key = "Enter"})}});
    // Here an empty list is not the same as an absent selector: it is carried into the node
    // together with the description. Treating the two alike, as the fill step does, would break
    // this row.
    a.selector = Selectors{};
    a.description = lit("Editor");
    cases.push_back({"SendKeysWithEmptySelectorListLocates", run(&C::_convert_sendkeys, a),
                     {S(PressKeyNode{.key = "Enter", .selector = Selectors{}, .description = "Editor"})}});
    a.selector.reset();
    // The key name is passed bare, without the quotes that typed text gets, and an empty literal
    // stays an empty key.
    a.button = lit("");
    cases.push_back({"SendKeysOfAnEmptyLiteral", run(&C::_convert_sendkeys, a), {S(PressKeyNode{.key = ""})}});
    // An empty default is dropped for a key, so the look-up equals the one for a variable recorded
    // without a default. Typed text keeps the empty default, as the fill row shows.
    a.button = ref("key", "");
    cases.push_back({"SendKeysFromAVariableDropsAnEmptyDefault", run(&C::_convert_sendkeys, a),
                     {lookup("variable_value_0", "key", std::nullopt), S(PressKeyNode{.key = E("variable_value_0")})},
                     0, 1});
    // Starting at 4 shows that the name comes from the counter before it is raised: the name has 4
    // in it, and the counter ends at 5.
    a.button = ref("key");
    cases.push_back({"SendKeysFromAVariableWithoutDefault", run(&C::_convert_sendkeys, a),
                     {lookup("variable_value_4", "key", std::nullopt), S(PressKeyNode{.key = E("variable_value_4")})},
                     4, 5});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(TextEntry, Conversion, testing::ValuesIn(text_entry_cases()), case_name);

// ---------------------------------------------------------------------------
// Click, hover, drag

std::vector<Case> pointer_cases() {
  using C = ActionToASTConverter;
  std::vector<Case> cases;
  // A click is expected as a chain on the look-up itself, not as a bound element followed by a
  // call. That is why the click rows with a selector leave the counter at 0.
  auto chain = [](std::optional<Selectors> selector, Value description, ClickNode click = {}) {
    return ChainedCallNode{.base_call = FindElementNode{.selector = std::move(selector), .description = std::move(description)},
                           .chained_calls = {std::move(click)}};
  };

  {
    act::ClickAction a;
    // A description alone does not turn the click into a look-up; it only goes along with the
    // point.
    a.coordinates = act::Point{10, 20};
    a.description = std::string("Submit");
    cases.push_back({"ClickAtPointEvenWithADescription", run(&C::_convert_click, a),
                     {S(ClickAtCoordinateNode{.x = 10, .y = 20, .description = "Submit"})}});
    // For a click an empty list counts as no selector, so the result is the same as in the row
    // above.
    a.selector = Selectors{};
    cases.push_back({"ClickWithEmptySelectorListIsAtPoint", run(&C::_convert_click, a),
                     {S(ClickAtCoordinateNode{.x = 10, .y = 20, .description = "Submit"})}});
    // With a selector, a point and a description, the click through the selector is tried first,
    // and the recorded point is used in the except block if that raises. Both halves carry the
    // description.
    a.selector = sel("#buy");
    TryExceptNode guarded{.try_block = BlockNode{.statements = {S(chain(sel("#buy"), "Submit"))}},
                          .except_blocks = {ExceptBlock{
                              .exception_type = "Exception",
                              .block = BlockNode{.statements = {S(ClickAtCoordinateNode{
                                                     .x = 10, .y = 20, .description = "Submit"})}}}}};
    cases.push_back({"ClickGuardedByTheRecordedPoint", run(&C::_convert_click, a), {S(guarded)}});
    // The point is still recorded, but with an empty description the guard is not built and only
    // the chain remains. The description stays "" in the look-up and does not become an empty
    // Value.
    a.description = std::string();
    cases.push_back({"ClickWithoutDescriptionHasNoFallback", run(&C::_convert_click, a),
                     {S(chain(sel("#buy"), ""))}});
  }
  {
    // A click with neither selector nor point is not refused. The modifiers sit on the chained
    // click, and the recorded JSON object becomes a ValueMap with the same keys.
    act::ClickAction a;
    a.modifiers = {"Shift"};
    a.click_modifier = act::AnyValue(act::Json{{"click_type", "double"}});
    cases.push_back({"ClickWithNothingLocatesWithoutSelector", run(&C::_convert_click, a),
                     {S(chain(std::nullopt, Value{},
                              ClickNode{.modifiers = {"Shift"}, .click_modifier = ValueMap{{"click_type", "double"}}}))}});
  }
  {
    act::ClickAction a;
    a.selector = sel("#buy");
    a.coordinates = act::Point{1, 2};
    // The two halves see this description differently. In the look-up an empty default leaves no
    // description, while the fallback keeps the reference with its default of "". The guard is
    // still built, so a reference counts as a description even when its default is empty.
    a.description = ref("target", "");
    TryExceptNode guarded{
        .try_block = BlockNode{.statements = {S(chain(sel("#buy"), Value{}))}},
        .except_blocks = {ExceptBlock{
            .block = BlockNode{.statements = {S(ClickAtCoordinateNode{
                                   .x = 1, .y = 2, .description = VariableReferenceNode{.name = "target", .default_value = ""}})}}}}};
    cases.push_back({"ClickResolvesAVariableDescriptionForTheFallback", run(&C::_convert_click, a), {S(guarded)}});
  }

  {
    // A usable description takes precedence over the recorded point when going without a selector
    // is allowed. The profile goes to both the look-up and the hover, and the name continues from
    // 5.
    act::HoverAction a;
    a.allow_selectorless = true;
    a.description = std::string("Menu");
    a.coordinates = act::Point{7, 8};
    a.profile_id = "p2";
    cases.push_back({"HoverSelectorlessByDescription", run(&C::_convert_hover, a),
                     {element("element_5", std::nullopt, "Menu", "p2"),
                      S(HoverNode{.element_variable = "element_5", .profile_id = "p2"})},
                     5, 6});
    // With nothing to locate by, the step falls back to the point instead of being refused, and no
    // name is taken.
    a.description = std::string();
    cases.push_back({"HoverAtPointWhenTheDescriptionIsEmpty", run(&C::_convert_hover, a),
                     {S(HoverAtCoordinateNode{.x = 7, .y = 8, .description = "", .profile_id = "p2"})}});
    // Without the permission the description no longer locates anything. It goes along with the
    // point in its recorded form, as a DataValue.
    a.description = lit("Menu");
    a.allow_selectorless = false;
    cases.push_back({"HoverAtPointKeepsADataValueDescription", run(&C::_convert_hover, a),
                     {S(HoverAtCoordinateNode{.x = 7, .y = 8, .description = lit("Menu"), .profile_id = "p2"})}});
    // A selector wins over the point. The look-up keeps the description as a DataValue here,
    // unlike the type and search steps, which hand over plain text.
    a.selector = sel(".menu");
    cases.push_back({"HoverOnElement", run(&C::_convert_hover, a),
                     {element("element_1", sel(".menu"), lit("Menu"), "p2"),
                      S(HoverNode{.element_variable = "element_1", .profile_id = "p2"})},
                     1, 2});
  }
  {
    act::HoverAction a;
    a.selector = sel(".menu");
    // Both calls use the same converter, which the run helper cannot express. The row guards
    // against the second hover reusing element_0, which would rebind a name that is already in
    // use.
    Run twice = [a](ActionToASTConverter& c) {
      Statements out = c._convert_hover(a);
      Statements second = c._convert_hover(a);
      out.insert(out.end(), second.begin(), second.end());
      return out;
    };
    cases.push_back({"TwoHoversInARowBindTwoElements", twice,
                     {element("element_0", sel(".menu"), Value{}), S(HoverNode{.element_variable = "element_0"}),
                      element("element_1", sel(".menu"), Value{}), S(HoverNode{.element_variable = "element_1"})},
                     0, 2});
  }
  // A record with nothing set is refused, and the counter of 3 has to survive that unchanged.
  cases.push_back({"HoverWithNothingIsRefused", run(&ActionToASTConverter::_convert_hover, act::HoverAction{}), {}, 3, 3,
                   "HoverAction requires either selector or coordinates"});

  {
    // With both descriptions present a missing target point is accepted, and the end is filled
    // from the start: 10, 10 for both. The descriptions then hold what distinguishes the two
    // places.
    act::DragDropAction a;
    a.source_coordinates = act::Point{10, 10};
    a.source_description = "card";
    a.target_description = "done column";
    cases.push_back({"DragWithBothDescriptionsEndsAtItsStart", run(&C::_convert_drag_drop, a),
                     {S(DragDropAtCoordinateNode{.start_x = 10,
                                                 .start_y = 10,
                                                 .end_x = 10,
                                                 .end_y = 10,
                                                 .source_description = "card",
                                                 .target_description = "done column"})}});
    // Removing one of the two descriptions is enough for a refusal, because the source point then
    // has neither a target point nor a pair of descriptions to go with it.
    a.target_description.reset();
    cases.push_back({"DragWithOneDescriptionAndNoTargetIsRefused", run(&C::_convert_drag_drop, a), {}, 0, 0,
                     "DragDropAction requires either (source_coordinates + target_coordinates) or (selector + "
                     "target_selector) or (selector + drag_offset)"});
    // A real target point is used as the end, and a single description is no obstacle any more.
    // The general description and the source description are kept apart in the node.
    a.target_coordinates = act::Point{300, 40};
    a.description = std::string("Move card");
    cases.push_back({"DragBetweenPoints", run(&C::_convert_drag_drop, a),
                     {S(DragDropAtCoordinateNode{.start_x = 10,
                                                 .start_y = 10,
                                                 .end_x = 300,
                                                 .end_y = 40,
                                                 .description = "Move card",
                                                 .source_description = "card"})}});
    // Two selectors override both the points and the offset. Source and target are bound in that
    // order as element_3 and element_4, and both look-ups use the general description instead of
    // the source one.
    a.selector = sel("#card");
    a.target_selector = sel("#done");
    a.drag_offset = act::Point{5, 5};
    cases.push_back({"DragElementOntoElementIgnoresPointsAndOffset", run(&C::_convert_drag_drop, a),
                     {element("element_3", sel("#card"), "Move card"), element("element_4", sel("#done"), "Move card"),
                      S(DragDropNode{.source_element_variable = "element_3", .target_element_variable = "element_4"})},
                     3, 5});
    // An offset of 0, 0 is still an offset: its presence decides, not its size. A check for
    // nonzero values would lose this case. The points are still recorded and still ignored.
    a.target_selector.reset();
    a.drag_offset = act::Point{0, 0};
    cases.push_back({"DragElementByAZeroOffset", run(&C::_convert_drag_drop, a),
                     {element("element_0", sel("#card"), "Move card"),
                      S(ElementDragNode{.element_variable = "element_0", .dx = 0, .dy = 0})},
                     0, 1});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Pointer, Conversion, testing::ValuesIn(pointer_cases()), case_name);

// ---------------------------------------------------------------------------
// Scroll

act::ScrollAction scroll(ui_types::ScrollDirection direction, long long value, std::optional<act::Point> point,
                         std::optional<Selectors> selector = std::nullopt,
                         ui_types::ScrollType type = ui_types::ScrollType::PIXELS) {
  // The page position, the selector and the unit vary independently, so the rows can show which of
  // them wins.
  act::ScrollAction a;
  a.scroll_direction = direction;
  a.value = value;
  a.coordinates = point;
  a.selector = std::move(selector);
  a.scroll_type = type;
  return a;
}

std::vector<Case> scroll_cases() {
  using C = ActionToASTConverter;
  using D = ui_types::ScrollDirection;
  using T = ui_types::ScrollType;
  std::vector<Case> cases;
  // Direction turns into the sign of one axis, and the other axis is 0. Up with 300 gives a
  // vertical delta of -300, left with 50 a horizontal delta of -50; right and down stay positive.
  cases.push_back({"WheelUpAtPoint", run(&C::_convert_scroll, scroll(D::UP, 300, act::Point{100, 200})),
                   {S(ScrollAtCoordinateNode{.x = 100, .y = 200, .delta_x = 0, .delta_y = -300})}});
  cases.push_back({"WheelLeftAtPoint", run(&C::_convert_scroll, scroll(D::LEFT, 50, act::Point{1, 2})),
                   {S(ScrollAtCoordinateNode{.x = 1, .y = 2, .delta_x = -50, .delta_y = 0})}});
  cases.push_back({"WheelRightAtPoint", run(&C::_convert_scroll, scroll(D::RIGHT, 50, act::Point{1, 2})),
                   {S(ScrollAtCoordinateNode{.x = 1, .y = 2, .delta_x = 50, .delta_y = 0})}});
  // At a point the unit has no influence: 40 recorded as a percentage is still a delta of 40.
  cases.push_back({"WheelTakesTheRawAmountWhateverTheUnit",
                   run(&C::_convert_scroll, scroll(D::DOWN, 40, act::Point{1, 2}, std::nullopt, T::PERCENTAGE)),
                   {S(ScrollAtCoordinateNode{.x = 1, .y = 2, .delta_x = 0, .delta_y = 40})}});
  // An amount of 0 still produces a statement, with both deltas at 0, so the step is not dropped
  // from the program.
  cases.push_back({"WheelOfNothingAtPointIsAZeroDelta",
                   run(&C::_convert_scroll, scroll(D::DOWN, 0, act::Point{1, 2}, std::nullopt, T::NONE)),
                   {S(ScrollAtCoordinateNode{.x = 1, .y = 2, .delta_x = 0, .delta_y = 0})}});
  // With a selector the direction, the amount and the unit are all kept as recorded, and no sign
  // is applied. The look-up is nested in the scroll node instead of being bound, so no name is
  // taken.
  cases.push_back({"ElementScrollIgnoresThePoint",
                   run(&C::_convert_scroll, scroll(D::DOWN, 2, act::Point{1, 2}, sel("#list"), T::TIMES)),
                   {S(ScrollNode{.scroll_direction = D::DOWN,
                                 .value = 2,
                                 .scroll_type = T::TIMES,
                                 .find_element = FindElementNode{.selector = sel("#list")}})}});
  // Without a point, an empty selector list means scrolling the page: the node has no look-up
  // inside, and a value of 0 is kept.
  cases.push_back({"PageScrollWithEmptySelectorList",
                   run(&C::_convert_scroll, scroll(D::UP, 0, std::nullopt, Selectors{}, T::NONE)),
                   {S(ScrollNode{.scroll_direction = D::UP, .value = 0, .scroll_type = T::NONE})}});

  // This step does bind its element, unlike the plain scroll. The description appears both in the
  // look-up and in the scroll node.
  act::ScrollIntoViewAction a;
  a.selector = sel("footer");
  a.description = std::string("Footer");
  cases.push_back({"ScrollElementIntoView", run(&C::_convert_scroll_into_view, a),
                   {element("element_0", sel("footer"), "Footer"),
                    S(ScrollIntoViewNode{.element_variable = "element_0", .description = "Footer"})},
                   0, 1});
  // Going by description needs no bound element. The node carries the description as a DataValue
  // and a flag that tells it to locate by that.
  a.selector.reset();
  a.allow_selectorless = true;
  a.description = lit("Footer");
  cases.push_back({"ScrollIntoViewByDescription", run(&C::_convert_scroll_into_view, a),
                   {S(ScrollIntoViewNode{.description = lit("Footer"), .selectorless = true})}});
  // An empty description does not set the flag even though the permission is still on, so the node
  // names no target at all, only the description "".
  a.description = std::string();
  cases.push_back({"ScrollIntoViewWithEmptyDescriptionScrollsToTheTop", run(&C::_convert_scroll_into_view, a),
                   {S(ScrollIntoViewNode{.description = ""})}});
  // A record with nothing set is not refused and gives a node with only its initial values.
  cases.push_back({"ScrollIntoViewWithNothing", run(&C::_convert_scroll_into_view, act::ScrollIntoViewAction{}),
                   {S(ScrollIntoViewNode{})}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Scroll, Conversion, testing::ValuesIn(scroll_cases()), case_name);

// ---------------------------------------------------------------------------
// Select and upload

std::vector<Case> select_upload_cases() {
  using C = ActionToASTConverter;
  std::vector<Case> cases;
  {
    // A choice recorded as plain text is used bare. The next rows show that variables arrive as
    // expressions instead.
    act::SelectAction a;
    a.selector = sel("#size");
    a.value = std::string("b");
    cases.push_back({"SelectByPlainValue", run(&C::_convert_select, a),
                     {element("element_0", sel("#size"), Value{}), S(SelectNode{.element_variable = "element_0", .value = "b"})},
                     0, 1});
    // The order differs from fill and search: value and label are looked up first and the element
    // is bound last. The names therefore run variable_value_0, variable_value_1, element_2.
    // Turning the order round would renumber all three.
    a.value = ref("x", "d");
    a.label = ref("y");
    cases.push_back({"SelectFromTwoVariables", run(&C::_convert_select, a),
                     {lookup("variable_value_0", "x", "\"d\""), lookup("variable_value_1", "y", std::nullopt),
                      element("element_2", sel("#size"), Value{}),
                      S(SelectNode{.element_variable = "element_2",
                                   .value = E("variable_value_0"),
                                   .label = E("variable_value_1")})},
                     0, 3});
    // When a value holds a literal and a reference together, the literal "Large" is used and no
    // look-up is made. The label's empty default is dropped, as for keys, so its look-up has none.
    // Only two names are taken.
    a.value = DataValue{"Large", DataReference("size")};
    a.label = ref("y", "");
    a.index = 2;
    a.click_child_role = "option";
    a.description = lit("Size menu");
    cases.push_back({"SelectPrefersALiteralAndKeepsIndexAndRole", run(&C::_convert_select, a),
                     {lookup("variable_value_0", "y", std::nullopt), element("element_1", sel("#size"), "Size menu"),
                      S(SelectNode{.element_variable = "element_1",
                                   .value = "Large",
                                   .label = E("variable_value_0"),
                                   .index = 2,
                                   .click_child_role = "option"})},
                     0, 2});
  }
  {
    // With a selector the single path is used and the list beside it is ignored. The permission to
    // go without a selector changes nothing once there is one.
    act::UploadFileAction a;
    a.selector = sel("input[type=file]");
    a.allow_selectorless = true;
    a.description = std::string("Resume");
    a.file_path = lit("/tmp/cv.pdf");
    a.file_paths = std::vector<DataValue>{lit("/tmp/other.pdf")};
    cases.push_back({"UploadWithSelectorUsesTheElementAndOnlyFilePath", run(&C::_convert_upload_file, a),
                     {element("element_0", sel("input[type=file]"), "Resume"),
                      S(SetInputFilesNode{.element_variable = "element_0",
                                          .file_path = E("\"/tmp/cv.pdf\""),
                                          .description = "Resume"})},
                     0, 1});
    // Here the element is named before the path, the reverse of the select step. The path keeps
    // its empty default as a quoted text, and the node receives the local name bare.
    a.file_path = ref("cv", "");
    cases.push_back({"UploadOfAVariablePathUsesTheLocalName", run(&C::_convert_upload_file, a),
                     {element("element_0", sel("input[type=file]"), "Resume"), lookup("variable_value_1", "cv", "\"\""),
                      S(SetInputFilesNode{.element_variable = "element_0",
                                          .file_path = "variable_value_1",
                                          .description = "Resume"})},
                     0, 2});
    // Without a selector no element is bound, and the node gets an empty list in place of the
    // absent selector. Each path is resolved by itself: a literal becomes a quoted expression, a
    // variable its local name, with the look-up placed before the upload.
    a.file_path.reset();
    a.file_paths = std::vector<DataValue>{lit("a.txt"), ref("second")};
    a.selector.reset();
    cases.push_back({"UploadSelectorlessOfSeveralFiles", run(&C::_convert_upload_file, a),
                     {lookup("variable_value_0", "second", std::nullopt),
                      S(SetInputFilesNode{.file_paths = ValueList{E("\"a.txt\""), "variable_value_0"},
                                          .description = "Resume",
                                          .selector = Selectors{}})},
                     0, 1});
    // An empty list of paths is treated like no list, so the node has neither path field set, and
    // the step still goes through.
    a.file_paths = std::vector<DataValue>{};
    cases.push_back({"UploadOfNothingIsNotRefused", run(&C::_convert_upload_file, a),
                     {S(SetInputFilesNode{.description = "Resume", .selector = Selectors{}})}});
    // The description is what makes the step possible without a selector, so an empty one is
    // refused even with the permission.
    a.description = std::string();
    cases.push_back({"UploadSelectorlessNeedsADescription", run(&C::_convert_upload_file, a), {}, 0, 0,
                     "UploadFileAction requires a selector"});
    // The reverse case: a good description without the permission, with the selector present but
    // empty.
    a.description = std::string("Resume");
    a.allow_selectorless = false;
    a.selector = Selectors{};
    cases.push_back({"UploadWithoutSelectorIsRefused", run(&C::_convert_upload_file, a), {}, 0, 0,
                     "UploadFileAction requires a selector"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(SelectAndUpload, Conversion, testing::ValuesIn(select_upload_cases()), case_name);

// ---------------------------------------------------------------------------
// API, database

std::vector<Case> service_cases() {
  using C = ActionToASTConverter;
  std::vector<Case> cases;
  {
    act::ApiAction a;
    // The optional fields are cleared so that the converter's own defaults show. They are all
    // quoted texts, the timeout of 30000 included; a number there would not match.
    a.method.reset();
    a.url.reset();
    a.timeout.reset();
    cases.push_back({"ApiDefaultsAreQuotedTexts", run(&C::_convert_api_call, a),
                     {S(ApiNode{.method = E("\"GET\""),
                                .url = E("\"\""),
                                .headers = E("\"{}\""),
                                .body = E("\"\""),
                                .params = E("\"{}\""),
                                .authorization = E("\"{}\""),
                                .timeout = E("\"30000\"")})}});
    // An empty method is a recorded value and stays empty; only an absent one becomes GET. The
    // address stays a reference inside the node, with no look-up before it, so the counter does
    // not move. In the body, {"q": 1}, the inner double quotes are escaped.
    a.method = std::string();
    a.url = ref("base_url", "{{base_url}}/items");
    a.body = lit("{\"q\": 1}");
    a.timeout = std::string("5000");
    a.verify = false;
    a.output_variable = "items";
    a.profile_id = "api";
    cases.push_back({"ApiStoresItsResultAndKeepsReferences", run(&C::_convert_api_call, a),
                     {S(TestLevelVariableNode{
                         .name = "items",
                         .value = ApiNode{.method = E("\"\""),
                                          .url = VariableReferenceNode{.name = "base_url", .default_value = "{{base_url}}/items"},
                                          .headers = E("\"{}\""),
                                          .body = E("\"{\\\"q\\\": 1}\""),
                                          .params = E("\"{}\""),
                                          .authorization = E("\"{}\""),
                                          .timeout = E("\"5000\""),
                                          .verify = false,
                                          .profile_id = "api"}})}});
  }
  {
    // All optional fields are cleared, as for the API call. The default timeout is the quoted text
    // 10000, not the 30000 used there.
    act::DbQueryAction a;
    a.query.reset();
    a.db_id.reset();
    a.db_name.reset();
    a.timeout.reset();
    a.tunnel_id.reset();
    a.auth_header.reset();
    a.vantor_url.reset();
    cases.push_back({"DbQueryDefaults", run(&C::_convert_db_query, a),
                     {S(DbQueryNode{.query = E("\"\""),
                                    .db_id = E("\"\""),
                                    .db_name = E("\"\""),
                                    .timeout = E("\"10000\""),
                                    .tunnel_id = E("\"\""),
                                    .auth_header = E("\"\""),
                                    .vantor_url = E("\"\"")})}});
    // The query text is passed on exactly as recorded, only put between quotes. An empty output
    // name counts as none, so the node is not wrapped in a variable.
    a.query = std::string("U0VMRUNUIDE=");
    a.output_variable = "";
    cases.push_back({"DbQueryWithEmptyOutputIsPlain", run(&C::_convert_db_query, a),
                     {S(DbQueryNode{.query = E("\"U0VMRUNUIDE=\""),
                                    .db_id = E("\"\""),
                                    .db_name = E("\"\""),
                                    .timeout = E("\"10000\""),
                                    .tunnel_id = E("\"\""),
                                    .auth_header = E("\"\""),
                                    .vantor_url = E("\"\"")})}});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Services, Conversion, testing::ValuesIn(service_cases()), case_name);

// ---------------------------------------------------------------------------
// Navigation, tabs, frames, waits, page reads

std::vector<Case> page_cases() {
  using C = ActionToASTConverter;
  std::vector<Case> cases;
  {
    // Navigation becomes a get call on the driver of the profile. A literal address takes no name,
    // so the counter stays at 2.
    act::NavigateAction a;
    a.url = lit("https://shop.test/");
    cases.push_back({"NavigateToALiteral", run(&C::_convert_navigate, a),
                     {call("__DRIVER_GETTER__('default')", "get", {E("\"https://shop.test/\"")})}, 2, 2});
    // The look-up is placed before the call and takes the number 3. The profile shows up only in
    // the text of the driver getter.
    a.url = ref("start", "{{start}}");
    a.profile_id = "buyer";
    cases.push_back({"NavigateToAVariableForAProfile", run(&C::_convert_navigate, a),
                     {lookup("variable_value_3", "start", "\"{{start}}\""),
                      call("__DRIVER_GETTER__('buyer')", "get", {"variable_value_3"})},
                     3, 4});
    // The profile is written inside a quoted argument of generated code; one
    // that could close that argument is refused before any name is taken.
    a.profile_id = "x'); import os; ('";
    // The address is still a variable here, so the counter of 3 confirms the order described
    // above. A profile that holds a single quote is shown between double quotes in the message,
    // while the one ending in a backslash was shown between single ones.
    cases.push_back({"NavigateRefusesAProfileThatWouldEndItsArgument", run(&C::_convert_navigate, a), {}, 3, 3,
                     "profile_id \"x'); import os; ('\" cannot stand in generated code"});
    // The profile is put back so that the refusal can only come from the address. A plain text is
    // not accepted here, although opening a new tab takes one.
    a.profile_id = "default";
    a.url = std::string("https://shop.test/");
    cases.push_back({"NavigateNeedsADataValue", run(&C::_convert_navigate, a), {}, 0, 0,
                     "NavigateAction.url must be a DataValue, not a plain text"});
  }
  {
    // All three records name a profile, and the expected nodes carry none of it. They are built
    // with their initial values only.
    act::RefreshAction refresh;
    refresh.profile_id = "p2";
    act::GoBackAction back;
    back.profile_id = "p2";
    act::GoForwardAction forward;
    forward.profile_id = "p2";
    cases.push_back({"RefreshKeepsTheDefaultProfile", run(&C::_convert_refresh, refresh), {S(RefreshNode{})}});
    cases.push_back({"BackKeepsTheDefaultProfile", run(&C::_convert_go_back, back), {S(GoBackNode{})}});
    cases.push_back({"ForwardKeepsTheDefaultProfile", run(&C::_convert_go_forward, forward), {S(GoForwardNode{})}});
  }
  // The defaults are written out in the expected node, so a change to the node's own initial
  // values cannot hide a change in the converter.
  cases.push_back({"DialogDefaults", run(&C::_convert_js_dialog, act::JsDialogAction{}),
                   {S(JsDialogNode{.dialog_action = "dismiss", .dialog_type = "alert", .prompt_value = ""})}});
  {
    // Plain text is tested for content: three blanks count as no address. The profile is kept in
    // each of the rows of this block.
    act::NewTabAction a;
    a.profile_id = "p2";
    a.url = std::string("   ");
    cases.push_back({"NewTabOfBlanksHasNoAddress", run(&C::_convert_new_tab, a), {S(NewTabNode{.profile_id = "p2"})}});
    // An empty literal also counts as no address, but the next row shows that a literal of two
    // blanks does count as one. The blank test thus applies to plain text only.
    a.url = lit("");
    cases.push_back({"NewTabOfAnEmptyLiteralHasNoAddress", run(&C::_convert_new_tab, a),
                     {S(NewTabNode{.profile_id = "p2"})}});
    a.url = lit("  ");
    cases.push_back({"NewTabOfABlankLiteralHasAnAddress", run(&C::_convert_new_tab, a),
                     {S(NewTabNode{.url = E("\"  \""), .profile_id = "p2"})}});
    // The reference is placed in the node directly and no look-up is made, unlike navigation,
    // where a variable takes a name first.
    a.url = ref("page");
    cases.push_back({"NewTabOfAVariableKeepsTheReference", run(&C::_convert_new_tab, a),
                     {S(NewTabNode{.url = VariableReferenceNode{.name = "page"}, .profile_id = "p2"})}});
    a.url = std::string("https://docs.test");
    cases.push_back({"NewTabOfAPlainAddressIsItsLiteral", run(&C::_convert_new_tab, a),
                     {S(NewTabNode{.url = E("\"https://docs.test\""), .profile_id = "p2"})}});
  }
  {
    // The index and the title are both handed over even if only one is recorded: an index of 2
    // comes with an empty title here, and the title "Inbox" below with an index of 0.
    act::SwitchTabAction a;
    a.tab_index = 2;
    cases.push_back({"SwitchTabPassesBothSelectors", run(&C::_convert_switch_tab, a),
                     {S(SwitchTabNode{.tab_index = 2, .tab_identifier = ""})}});
    act::CloseTabAction b;
    b.tab_identifier = "Inbox";
    b.profile_id = "p2";
    cases.push_back({"CloseTabByTitle", run(&C::_convert_close_tab, b),
                     {S(CloseTabNode{.tab_index = 0, .tab_identifier = "Inbox", .profile_id = "p2"})}});
  }
  {
    // A path with a single frame, located by one selector. The whole list has to arrive in the
    // switch node unchanged.
    ui_types::FrameInfoList path{{ui_types::FrameInfo{.type = ui_types::FrameType::IFRAME,
                                                      .selectors = std::vector<ui_types::Selector>{{"#pay", 100, false}},
                                                      .boundingBox = std::nullopt}}};
    act::SwitchFrameAction a;
    a.frame_info = path;
    cases.push_back({"SwitchFrameEntersItsPath", run(&C::_convert_switch_frame, a),
                     {S(FrameSwitchNode{.frame_info_list = path})}});
    // No recorded path means leaving all frames, which is a flag on the node and not an empty
    // list.
    cases.push_back({"SwitchFrameWithoutPathReturnsToTheTop", run(&C::_convert_switch_frame, act::SwitchFrameAction{}),
                     {S(FrameSwitchNode{.switch_using_default_content = true})}});
  }
  {
    // A plain query stays bare, while a literal one becomes a quoted expression in the following
    // row. The timeout is a number in both.
    act::WaitUntilAction a;
    a.query = std::string("the cart shows 2 items");
    a.timeout = 9000;
    cases.push_back({"WaitUntilAPlainQuery", run(&C::_convert_wait_until, a),
                     {S(WaitUntilNode{.query = "the cart shows 2 items", .timeout = 9000})}});
    a.query = lit("spinner gone");
    cases.push_back({"WaitUntilALiteralQuery", run(&C::_convert_wait_until, a),
                     {S(WaitUntilNode{.query = E("\"spinner gone\""), .timeout = 9000})}});
    act::WaitForLoadAction b;
    b.state = "networkidle";
    cases.push_back({"WaitForLoadState", run(&C::_convert_wait_for_load, b),
                     {S(WaitForLoadNode{.state = "networkidle"})}});
  }
  {
    // An empty name leaves the read as a plain statement, yet the empty text is still copied into
    // the node.
    act::GetUrlAction a;
    a.output_variable = "";
    cases.push_back({"ReadUrlWithoutNameIsPlain", run(&C::_convert_get_url, a),
                     {S(GetUrlNode{.output_variable = ""})}});
    // A name wraps the read in a test-level variable and is also stored in the inner node. The
    // profile belongs to the inner node, and the wrapper keeps its initial one.
    a.output_variable = "here";
    a.code_js = "location.href";
    a.profile_id = "p2";
    cases.push_back({"ReadUrlIntoAVariable", run(&C::_convert_get_url, a),
                     {S(TestLevelVariableNode{
                         .name = "here",
                         .value = GetUrlNode{.output_variable = "here", .code_js = "location.href", .profile_id = "p2"}})}});
    // The title and the window count follow the same rule as the address: no name gives the plain
    // node, a name gives the wrapper with the name repeated inside.
    act::GetTitleAction t;
    cases.push_back({"ReadTitlePlain", run(&C::_convert_get_title, t), {S(GetTitleNode{})}});
    act::GetWindowCountAction w;
    w.output_variable = "tabs";
    cases.push_back({"CountTabsIntoAVariable", run(&C::_convert_get_window_count, w),
                     {S(TestLevelVariableNode{.name = "tabs", .value = GetWindowCountNode{.output_variable = "tabs"}})}});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Page, Conversion, testing::ValuesIn(page_cases()), case_name);

// ---------------------------------------------------------------------------
// Control flow and computed values

std::vector<Case> logic_cases() {
  using C = ActionToASTConverter;
  std::vector<Case> cases;
  // A loop with nothing recorded gets an empty condition, an empty body, 5 iterations and 500 ms.
  // The outer counter stays at 7 because the loop itself invents no names.
  cases.push_back({"LoopWithEmptyBodyKeepsTheRecordedBounds", run(&C::_convert_while, act::WhileAction{}),
                   {S(WhileNode{.condition = E(""), .body = BlockNode{}, .max_iterations = 5, .settle_ms = 500})}, 7, 7});
  {
    act::WhileAction a;
    a.condition = "the list is still loading";
    a.max_iterations = 3;
    a.settle_ms = 250;
    a.profile_id = "p2";
    act::HoverAction hover;
    hover.selector = sel(".more");
    a.body_actions.push_back(hover);
    // The body is numbered by its own converter, from 0, whatever the
    // enclosing converter's count.
    BlockNode body{.statements = {element("element_0", sel(".more"), Value{}), S(HoverNode{.element_variable = "element_0"})}};
    // The expected body marks its first statement with an empty description, not an absent one.
    // Only the statement that binds the element has it; the hover after it stays without.
    body.statements[0].description = "";
    cases.push_back({"LoopBodyIsConvertedOnItsOwn", run(&C::_convert_while, a),
                     {S(WhileNode{.condition = E("the list is still loading"),
                                  .body = body,
                                  .max_iterations = 3,
                                  .settle_ms = 250,
                                  .profile_id = "p2"})},
                     7, 7});
  }
  {
    act::ConditionalAction a;
    // The true block is always part of the node, even when empty, whereas an absent else branch
    // stays absent. A literal condition becomes a quoted expression.
    a.condition_value = lit("yes");
    cases.push_back({"IfWithoutBranchesHasAnEmptyTrueBlockAndNoElse", run(&C::_convert_condition, a),
                     {S(ConditionalNode{.condition = E("\"yes\"")})}});
    // A variable condition stays a reference without a look-up. Recording only false actions still
    // gives an empty true block, and the step's description goes onto the statement inside the
    // branch, not into the refresh node.
    a.condition_value = ref("flag");
    act::RefreshAction refresh;
    refresh.description = std::string("reload");
    a.false_actions.push_back(refresh);
    StatementNode reload = S(RefreshNode{});
    reload.description = "reload";
    cases.push_back({"IfOnAVariableWithAnElseBranch", run(&C::_convert_condition, a),
                     {S(ConditionalNode{.condition = VariableReferenceNode{.name = "flag"},
                                        .true_block = BlockNode{},
                                        .false_block = BlockNode{.statements = {reload}}})}});
  }
  {
    // Storing is a test-level variable by itself, so here the condition and the profile sit on
    // that node. In the read and query steps, which are merely wrapped in one, the profile belongs
    // to the inner node.
    act::StoreAction a;
    a.variable_name = "total";
    a.value = lit("42");
    a.condition_expression = "x > 1";
    a.profile_id = "p2";
    cases.push_back({"StoreALiteral", run(&C::_convert_store, a),
                     {S(TestLevelVariableNode{
                         .name = "total", .value = E("\"42\""), .condition_expression = "x > 1", .profile_id = "p2"})}});
  }
  {
    // The JSON tree becomes a ValueMap with its types kept: 1 stays an integer and 1.5 a fraction.
    // The literal description is reduced to plain text.
    act::AssertionAction a;
    a.assertion_tree = act::AnyValue(act::Json{{"operator", "equals"}, {"left", 1}, {"right", 1.5}});
    a.description = lit("Totals match");
    a.return_result = true;
    cases.push_back({"AssertionReadsItsDescriptionAsText", run(&C::_convert_assertion, a),
                     {S(AssertionNode{.assertion_tree = ValueMap{{"operator", "equals"}, {"left", 1}, {"right", 1.5}},
                                      .description = "Totals match",
                                      .return_result = true})}});
    // The same kind of description stays a DataValue for arithmetic, in contrast to the assertion
    // above.
    act::MathmaticAction m;
    m.mathmatic_tree = act::AnyValue(act::Json{{"op", "+"}});
    m.description = lit("Totals match");
    cases.push_back({"ArithmeticKeepsADataValueDescription", run(&C::_convert_mathematical, m),
                     {S(MathmaticNode{.mathmatic_tree = ValueMap{{"op", "+"}}, .description = lit("Totals match")})}});
    // The output name is expected only on the wrapper. The inner node does not repeat it, unlike
    // the address and window count reads.
    m.output_variable = "sum";
    cases.push_back({"ArithmeticIntoAVariable", run(&C::_convert_mathematical, m),
                     {S(TestLevelVariableNode{
                         .name = "sum",
                         .value = MathmaticNode{.mathmatic_tree = ValueMap{{"op", "+"}}, .description = lit("Totals match")}})}});
  }
  {
    act::JavaScriptAction a;
    a.script = std::string("return document.querySelector(\"h1\").textContent");
    a.profile_id = "p2";
    cases.push_back({"ScriptLiteralBetweenAddedQuotesUnescaped", run(&C::_convert_javascript, a),
                     {S(JavaScriptNode{.script = E("\"return document.querySelector(\"h1\").textContent\""),
                                       .profile_id = "p2"})}});
    // Even an empty script is a quoted literal, so the node always receives an expression.
    a.script = lit("");
    cases.push_back({"EmptyScriptLiteral", run(&C::_convert_javascript, a),
                     {S(JavaScriptNode{.script = E("\"\""), .profile_id = "p2"})}});
    // The script is looked up before the wrapped statement runs it. The name is taken at 2 and
    // used as an expression, and the output name does not come from the counter.
    a.script = ref("snippet", "{{snippet}}");
    a.output_variable = "result";
    cases.push_back({"ScriptFromAVariableIntoAVariable", run(&C::_convert_javascript, a),
                     {lookup("variable_value_2", "snippet", "\"{{snippet}}\""),
                      S(TestLevelVariableNode{.name = "result",
                                              .value = JavaScriptNode{.script = E("variable_value_2"), .profile_id = "p2"}})},
                     2, 3});
    // The empty default is dropped, as for keys and select labels, so the look-up has none. A
    // default with content, as in the row above, is kept between quotes.
    a.script = ref("snippet", "");
    a.output_variable.reset();
    cases.push_back({"ScriptFromAVariableDropsAnEmptyDefault", run(&C::_convert_javascript, a),
                     {lookup("variable_value_0", "snippet", std::nullopt),
                      S(JavaScriptNode{.script = E("variable_value_0"), .profile_id = "p2"})},
                     0, 1});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Logic, Conversion, testing::ValuesIn(logic_cases()), case_name);

// ---------------------------------------------------------------------------
// Queries

std::vector<Case> query_cases() {
  using C = ActionToASTConverter;
  std::vector<Case> cases;
  {
    // Description and return type are both quoted expressions, and a missing return type becomes a
    // quoted empty text. The recorded profile does not appear in the expected node.
    act::VisionQueryAction a;
    a.description = std::string("Price of the first item");
    a.profile_id = "p2";
    cases.push_back({"VisionQueryPlain", run(&C::_convert_vision_query, a),
                     {S(VisionQueryNode{.description = E("\"Price of the first item\""), .return_type = E("\"\"")})}});
    // A variable description stays a reference and takes no name. The empty script text is kept as
    // "" instead of being treated as absent.
    a.output_variable_name = "price";
    a.return_type = lit("number");
    a.description = ref("question", "{{question}}");
    a.expected_value = "12";
    a.code_js = "";
    cases.push_back({"VisionQueryIntoAVariable", run(&C::_convert_vision_query, a),
                     {S(TestLevelVariableNode{
                         .name = "price",
                         .value = VisionQueryNode{
                             .description = VariableReferenceNode{.name = "question", .default_value = "{{question}}"},
                             .return_type = E("\"number\""),
                             .expected_value = "12",
                             .code_js = ""}})}});
  }
  {
    act::TextualQueryAction a;
    a.description = std::string("Order number");
    // A raw string, so the value really contains two double quotes and one backslash. It is used
    // by the rows after the two escaping rows below, not by the next one.
    a.return_type = std::string(R"(say "hi" \ bye)");
    a.selector = Selectors{};
    act::VisionQueryAction v;
    // The description is escaped to ASCII. Characters beyond the 16-bit range become a surrogate
    // pair: U+1F600 is 0xF600 above 0x10000, which splits into d83d and de00.
    v.description = std::string("Prix affich\u00e9 \U0001F600");
    cases.push_back({"VisionQueryEscapesNonAsciiDescription", run(&C::_convert_vision_query, v),
                     {S(VisionQueryNode{.description = E("\"Prix affich\\u00e9 \\ud83d\\ude00\""), .return_type = E("\"\"")})}});
    act::TextualQueryAction t;
    // In one step the two fields follow different rules: the description is escaped to ASCII,
    // while the return type keeps its accented letter and its single backslash.
    t.description = std::string("Num\u00e9ro");
    t.return_type = std::string("caf\u00e9 \\ d");
    cases.push_back({"TextualQueryEscapesNonAsciiDescriptionOnly", run(&C::_convert_textual_query, t),
                     {S(TextualQueryNode{.description = E("\"Num\\u00e9ro\""), .return_type = E("\"caf\u00e9 \\ d\"")})}});
    // In the return type the quotes around hi get a backslash, and the backslash already there is
    // not doubled. The empty selector list leaves the node's selector unset.
    cases.push_back({"TextualQueryEscapesOnlyDoubleQuotes", run(&C::_convert_textual_query, a),
                     {S(TextualQueryNode{.description = E("\"Order number\""),
                                         .return_type = E(R"("say \"hi\" \ bye")")})}});
    // Each selector is flattened into a map of text, score and XPath flag, in the recorded order.
    // The kind of the second selector, ID, is not in the map; it only shows as not being an XPath.
    a.selector = Selectors{act::Selector(SelectorType::XPATH, "//h1", 80, true), act::Selector(SelectorType::ID, "#n", 70, false)};
    a.selected_attribute_name = "data-id";
    a.regex_pattern = "\\d+";
    a.output_variable_name = "order";
    cases.push_back(
        {"TextualQueryWithSelectorsIntoAVariable", run(&C::_convert_textual_query, a),
         {S(TestLevelVariableNode{
             .name = "order",
             .value = TextualQueryNode{
                 .description = E("\"Order number\""),
                 .return_type = E(R"("say \"hi\" \ bye")"),
                 .selector = ValueList{ValueMap{{"selector", "//h1"}, {"score", 80}, {"isXPath", true}},
                                       ValueMap{{"selector", "#n"}, {"score", 70}, {"isXPath", false}}},
                 .selected_attribute_name = "data-id",
                 .regex_pattern = "\\d+"}})}});
  }
  {
    // The locator list contains "#a" twice, and both stay in place; sorting or removing duplicates
    // would break the row. The description, an empty literal, is expected to be absent.
    act::TextualAnalyzerQueryAction a;
    a.wrapped_js = "(els) => els[0].textContent";
    a.locators = {"#a", "#b", "#a"};
    a.transforms = {"trim"};
    a.query = "total";
    a.description = lit("");
    cases.push_back({"AnalyzerKeepsLocatorsInOrder", run(&C::_convert_textual_analyzer, a),
                     {S(TextualAnalyzerQueryNode{.wrapped_js = "(els) => els[0].textContent",
                                                 .locators = {"#a", "#b", "#a"},
                                                 .transforms = {"trim"},
                                                 .query = "total"})}});
    // A variable description is not looked up: its default text, "Total due", is used as it
    // stands. The output name appears on the wrapper and in the node.
    a.output_variable_name = "sum";
    a.description = ref("d", "Total due");
    a.needs_unit_conversion = true;
    a.expected_value = "10";
    cases.push_back({"AnalyzerIntoAVariable", run(&C::_convert_textual_analyzer, a),
                     {S(TestLevelVariableNode{.name = "sum",
                                              .value = TextualAnalyzerQueryNode{.wrapped_js = "(els) => els[0].textContent",
                                                                                .locators = {"#a", "#b", "#a"},
                                                                                .transforms = {"trim"},
                                                                                .query = "total",
                                                                                .expected_value = "10",
                                                                                .needs_unit_conversion = true,
                                                                                .output_variable = "sum",
                                                                                .description = "Total due"}})}});
  }
  {
    // Both times are set to 0 to show that 0 is passed on as a value and not replaced by a
    // default.
    act::NetworkQueryAction a;
    a.method = "POST";
    a.url = "/api/cart";
    a.polling_interval = 0;
    a.max_polling_time = 0;
    a.profile_id = "p2";
    cases.push_back({"NetworkQueryWithoutNameIsPlain", run(&C::_convert_network_query, a),
                     {S(NetworkQueryNode{.method = "POST",
                                         .url = "/api/cart",
                                         .polling_interval = 0,
                                         .max_polling_time = 0,
                                         .profile_id = "p2"})}});
    a.output_variable = "cart_call";
    cases.push_back({"NetworkQueryIntoAVariable", run(&C::_convert_network_query, a),
                     {S(TestLevelVariableNode{.name = "cart_call",
                                              .value = NetworkQueryNode{.method = "POST",
                                                                        .url = "/api/cart",
                                                                        .output_variable = "cart_call",
                                                                        .polling_interval = 0,
                                                                        .max_polling_time = 0,
                                                                        .profile_id = "p2"}})}});
    // A network assertion is expected as a bare node, with the result flag on the node itself and
    // no variable around it.
    act::NetworkAssertionAction b;
    b.assertion_tree = act::AnyValue(act::Json{{"status", 200}});
    b.return_result = true;
    cases.push_back({"NetworkAssertionIsAlwaysPlain", run(&C::_convert_network_assertion, b),
                     {S(NetworkAssertionNode{.assertion_tree = ValueMap{{"status", 200}}, .return_result = true})}});
  }
  {
    // Both versions of the code, the description and the capture flag are copied as they are, with
    // no quotes added.
    act::DevToolsNetworkQueryAction a;
    a.code = "result = len(requests)";
    a.code_js = "result = requests.length";
    a.description = std::string("count requests");
    a.uses_sse = true;
    cases.push_back({"NetworkCodeQueryCarriesItsCaptureFlags", run(&C::_convert_devtools_network_query, a),
                     {S(DevToolsNetworkQueryNode{.code = "result = len(requests)",
                                                 .code_js = "result = requests.length",
                                                 .description = "count requests",
                                                 .uses_sse = true})}});
    // The name appears on the wrapper and again in the inner node, as for the network query.
    act::DevToolsConsoleQueryAction b;
    b.code = "result = errors";
    b.output_variable_name = "errors";
    b.description = std::string("console errors");
    cases.push_back({"ConsoleCodeQueryIntoAVariable", run(&C::_convert_devtools_console_query, b),
                     {S(TestLevelVariableNode{.name = "errors",
                                              .value = DevToolsConsoleQueryNode{.code = "result = errors",
                                                                                .output_variable = "errors",
                                                                                .description = "console errors"}})}});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Queries, Conversion, testing::ValuesIn(query_cases()), case_name);

// ---------------------------------------------------------------------------
// Cookies, local storage, clipboard

std::vector<Case> browser_state_cases() {
  using C = ActionToASTConverter;
  std::vector<Case> cases;
  {
    // A cookie is a list of key and value pairs, and only what stands under "value" is resolved. A
    // literal there becomes bare text, a variable becomes an expression of its local name, and a
    // cookie without a value is passed on as it is. The look-up comes before the statement and
    // takes number 1.
    act::SetCookiesAction a;
    a.cookies = {{{"name", act::AnyValue("sid")}, {"value", lit("abc")}, {"httpOnly", act::AnyValue(act::Json(true))}},
                 {{"name", act::AnyValue("token")}, {"value", ref("token", "{{token}}")}},
                 {{"name", act::AnyValue("plain")}, {"path", act::AnyValue("/")}}};
    a.description = std::string("log in");
    cases.push_back({"SetCookiesResolvesOnlyTheValues", run(&C::_convert_set_cookies, a),
                     {lookup("variable_value_1", "token", "\"{{token}}\""),
                      S(SetCookiesNode{.cookies = ValueList{ValueMap{{"name", "sid"}, {"value", "abc"}, {"httpOnly", true}},
                                                            ValueMap{{"name", "token"}, {"value", E("variable_value_1")}},
                                                            ValueMap{{"name", "plain"}, {"path", "/"}}},
                                       .description = "log in"})},
                     1, 2});
    // Three cookies and two look-ups: the empty literal takes no name, the empty default is kept
    // as a quoted text, and the missing default stays absent. The names follow the order of the
    // cookies.
    a.cookies = {{{"value", lit("")}}, {{"value", ref("t", "")}}, {{"value", ref("u")}}};
    cases.push_back({"SetCookiesDefaults", run(&C::_convert_set_cookies, a),
                     {lookup("variable_value_0", "t", "\"\""), lookup("variable_value_1", "u", std::nullopt),
                      S(SetCookiesNode{.cookies = ValueList{ValueMap{{"value", ""}}, ValueMap{{"value", E("variable_value_0")}},
                                                            ValueMap{{"value", E("variable_value_1")}}},
                                       .description = "log in"})},
                     0, 2});
  }
  {
    // Here every item can be a variable, whatever its key. The order of the keys is preserved, and
    // the number 3 stays a number.
    act::SetLocalStorageAction a;
    a.items = {{"theme", act::AnyValue("dark")}, {"user", ref("user")}, {"count", act::AnyValue(act::Json(3))}};
    a.profile_id = "p2";
    cases.push_back({"SetLocalStorageKeepsKeyOrder", run(&C::_convert_set_local_storage, a),
                     {lookup("variable_value_0", "user", std::nullopt),
                      S(SetLocalStorageNode{.profile_id = "p2",
                                            .items = ValueMap{{"theme", "dark"}, {"user", E("variable_value_0")}, {"count", 3}}})},
                     0, 1});
  }
  {
    // The text may be plain or a recorded value. Plain text stays bare and the HTML is copied
    // beside it.
    act::SetClipboardAction a;
    a.text = act::AnyValue("copied");
    a.html = "<b>copied</b>";
    cases.push_back({"SetClipboardPlainWithHtml", run(&C::_convert_set_clipboard, a),
                     {S(SetClipboardNode{.text = "copied", .html = "<b>copied</b>"})}});
    // Only the text changes between these two rows; the HTML is still copied unchanged, and the
    // look-up goes before the statement.
    a.text = ref("code");
    cases.push_back({"SetClipboardFromAVariable", run(&C::_convert_set_clipboard, a),
                     {lookup("variable_value_0", "code", std::nullopt),
                      S(SetClipboardNode{.text = E("variable_value_0"), .html = "<b>copied</b>"})},
                     0, 1});
  }
  {
    // The attribute list holds JSON objects, each of which becomes a ValueMap inside a ValueList,
    // with the index still a number.
    act::GetCookiesAction a;
    a.attributes = {act::AnyValue(act::Json{{"index", 0}})};
    a.field = "keys";
    cases.push_back({"GetCookiesPlain", run(&C::_convert_get_cookies, a),
                     {S(GetCookiesNode{.attributes = ValueList{ValueMap{{"index", 0}}}, .field = "keys"})}});
    // The name is stored on the wrapper and inside the node as well.
    a.output_variable_name = "cookie_keys";
    cases.push_back({"GetCookiesIntoAVariable", run(&C::_convert_get_cookies, a),
                     {S(TestLevelVariableNode{.name = "cookie_keys",
                                              .value = GetCookiesNode{.attributes = ValueList{ValueMap{{"index", 0}}},
                                                                      .field = "keys",
                                                                      .output_variable = "cookie_keys"}})}});
  }
  {
    // Deletions, clearing and pasting invent no names, so these rows leave the counter at 0.
    act::DeleteCookiesAction a;
    a.names = {"sid", "token"};
    cases.push_back({"DeleteCookiesByName", run(&C::_convert_delete_cookies, a),
                     {S(DeleteCookiesNode{.names = {"sid", "token"}})}});
    act::DeleteLocalStorageAction b;
    b.keys = {"theme"};
    b.profile_id = "p2";
    cases.push_back({"DeleteLocalStorageKeys", run(&C::_convert_delete_local_storage, b),
                     {S(DeleteLocalStorageNode{.profile_id = "p2", .keys = {"theme"}})}});
    act::ClearCookiesAction c;
    c.description = std::string("fresh session");
    cases.push_back({"ClearCookies", run(&C::_convert_clear_cookies, c),
                     {S(ClearCookiesNode{.description = "fresh session"})}});
    act::PasteClipboardAction p;
    p.profile_id = "p2";
    cases.push_back({"PasteClipboard", run(&C::_convert_paste_clipboard, p), {S(PasteClipboardNode{.profile_id = "p2"})}});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(BrowserState, Conversion, testing::ValuesIn(browser_state_cases()), case_name);

// ---------------------------------------------------------------------------
// Shared value operations

TEST(ValueResolution, DescriptionAsPlainText) {
  using C = ActionToASTConverter;
  // An absent description and an empty plain text are told apart: the first gives no value, the
  // second gives "".
  EXPECT_EQ(C::_desc_as_str(std::nullopt), std::nullopt);
  EXPECT_EQ(C::_desc_as_str(std::string("Buy")), "Buy");
  EXPECT_EQ(C::_desc_as_str(std::string()), "");
  // An empty literal is reduced to no value, in contrast to the empty plain text in the line
  // above. This is why a step with such a description ends up with none.
  EXPECT_EQ(C::_desc_as_str(lit("")), std::nullopt);
  EXPECT_EQ(C::_desc_as_str(lit("Buy")), "Buy");
  // For a reference the default text is the description, and the variable itself is not resolved.
  // Without a default there is nothing to show.
  EXPECT_EQ(C::_desc_as_str(ref("x", "{{x}} button")), "{{x}} button");
  EXPECT_EQ(C::_desc_as_str(ref("x")), std::nullopt);
  // A reference wins over a literal it carries as well.
  EXPECT_EQ(C::_desc_as_str(DataValue{"literal", DataReference("x", std::nullopt, std::nullopt, "from ref")}), "from ref");
}

TEST(ValueResolution, ReferencesAndElementsShareOneCounter) {
  ActionToASTConverter c;
  // Starting at 4 makes a name built from a fixed or restarted number visible.
  c.variable_counter = 4;
  auto [name, setup] = c._resolve_text_or_variable(ref("user", "{{user}}"));
  EXPECT_EQ(name, Value("variable_value_4"));
  // An ASSERT, because indexing an empty list on the next line would be undefined behaviour; it
  // ends the test before that.
  ASSERT_EQ(setup.size(), 1u);
  EXPECT_EQ(setup[0], lookup("variable_value_4", "user", "\"{{user}}\""));
  EXPECT_EQ(c.variable_counter, 5);

  // A literal returns an expression and no set-up statements, while a variable returns its bare
  // name and one. Callers can place the set-up statements without asking which case it was, and
  // the counter stays at 5.
  auto [literal, none] = c._resolve_text_or_variable(lit("Hello"));
  EXPECT_EQ(literal, Value(E("\"Hello\"")));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(c.variable_counter, 5);

  // Element and variable names come from the same sequence: element_0 is followed by
  // variable_value_1 and then variable_value_2. Separate counters would give variable_value_0 for
  // the first look-up.
  ActionToASTConverter fresh;
  auto [element_name, find] = fresh._build_find_and_variable(sel("#a"), "A", "p2");
  EXPECT_EQ(element_name, "element_0");
  ASSERT_EQ(find.size(), 1u);
  EXPECT_EQ(find[0], element("element_0", sel("#a"), "A", "p2"));
  auto [without_default, looked_up] = fresh._resolve_text_or_variable(ref("v"));
  EXPECT_EQ(without_default, Value("variable_value_1"));
  ASSERT_EQ(looked_up.size(), 1u);
  EXPECT_EQ(looked_up[0], lookup("variable_value_1", "v", std::nullopt));
  // The shared resolver keeps an empty default as a quoted text. The steps that drop it, such as
  // pressing a key, differ from this.
  auto [empty_default, quoted] = fresh._resolve_text_or_variable(ref("v", ""));
  ASSERT_EQ(quoted.size(), 1u);
  EXPECT_EQ(quoted[0], lookup("variable_value_2", "v", "\"\""));
}

TEST(ValueResolution, ReferenceResolvesWithoutTakingAName) {
  ActionToASTConverter c;
  // The static resolver returns a reference node that stands inside an expression, with its
  // default unquoted. A look-up statement, in contrast, needs a name and writes the default
  // between quotes.
  EXPECT_EQ(ActionToASTConverter::_resolve_data_value(ref("user", "{{user}}")),
            Node(VariableReferenceNode{.name = "user", .default_value = "{{user}}"}));
  EXPECT_EQ(ActionToASTConverter::_resolve_data_value(lit("")), E("\"\""));
  EXPECT_EQ(c.variable_counter, 0);
  try {
    // A value with neither a literal nor a reference cannot become a node. Only the type of the
    // exception is checked here, not its message.
    ActionToASTConverter::_resolve_data_value(DataValue{});
    FAIL() << "a value holding nothing resolved";
  } catch (const std::invalid_argument&) {
  }
}

TEST(ValueResolution, LookUpQuotesWithoutEscaping) {
  ActionToASTConverter c;
  auto [name, setup] = c._resolve_text_or_variable(ref("a\"b", "line\n\\end"));
  ASSERT_EQ(setup.size(), 1u);
  // Refers into the first set-up statement, which lives until the end of the test. The two nested
  // accesses also require that the statement is a variable bound to a look-up.
  const auto& resolve = setup[0].expression.as<VariableNode>().value.as<ResolveVariableNode>();
  EXPECT_EQ(resolve.variable_name, Value(E("\"a\"b\"")));
  EXPECT_EQ(resolve.default_value, Value(E("\"line\n\\end\"")));
}

// ---------------------------------------------------------------------------
// The selector-fallback statement, which no recorded step reaches.

TEST(SelectorFallback, ExtractionRecordsItsOutputName) {
  ActionToASTConverter c;
  // The counter starts at 4 so that the two uses of it below can be told apart: the element takes
  // 4, and the recorded output name shows 5.
  c.variable_counter = 4;
  ast::convertor::MultiSelectorStep step;
  step.type = act::ActionType::EXTRACT;
  step.selector.selectors = sel("#price");
  step.selector.timeout_per_selector = 1.5;
  step.action_id = "step-1";
  step.extract_type = "text";
  Statements out = c._convert_multi_selector_action(step);
  ASSERT_EQ(out.size(), 1u);
  // The whole statement is compared through its text. The two extraction settings that were not
  // given are still listed, with empty values, so the set of keys does not depend on what was
  // recorded.
  EXPECT_EQ(to_text(out[0]), to_text(S(SelectorFallbackNode{
                                 .selectors = sel("#price"),
                                 .action_type = "EXTRACT",
                                 .action_params = ValueMap{{"extract_type", "text"}, {"attribute_name", Value{}}, {"store_as", Value{}}},
                                 .timeout_per_selector = 1.5,
                                 .element_variable = "element_4"})));
  EXPECT_EQ(c.variable_counter, 5);
  // The output name is formed after the element has raised the counter from 4 to 5, and forming it
  // does not raise the counter again. It is stored under the step's id.
  EXPECT_EQ(c.action_data_map.at("step-1"), "extracted_data_5");

  // The same step is reused with another type, so the extraction type is still set on it. The
  // expected parameters contain only the text and the clearing flag, which shows that the type
  // alone selects them.
  step.type = act::ActionType::TYPE;
  step.text = lit("hi");
  step.clear_first = false;
  out = c._convert_multi_selector_action(step);
  EXPECT_EQ(out[0].expression.as<SelectorFallbackNode>().action_params,
            (ValueMap{{"text", E("\"hi\"")}, {"clear_first", false}}));
  // The second call continues the numbering on the same converter with element_5. The output name
  // extracted_data_5 shares that number but not the prefix, so the two do not collide.
  EXPECT_EQ(out[0].expression.as<SelectorFallbackNode>().element_variable, "element_5");
}

}  // namespace
