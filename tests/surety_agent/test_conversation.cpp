/*
 * Exercises decoding, building, writing and restoring a conversation. Decoding runs from a table
 * of JSON inputs with the error text each should give; the wire form is compared with literals and
 * with what Python's json module writes for the same body; the remaining tests drive a
 * Conversation through turns, tool results, closing and restoring. Each test builds its own
 * conversation from the small turns and bindings made by the helpers. error_of turns a throw into
 * text, so refusals are compared by message, and several are followed by a check that the item
 * list did not grow. The two Python comparisons need an interpreter at RUVO_TEST_PYTHON.
 */
#include "surety_agent/conversation.hpp"

#include "base/pytext.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace surety_agent {
namespace {

namespace pytext = base::pytext;

// Goes through the library's own reader rather than nlohmann's parser, so numbers and escapes in
// test inputs are read by the same code that the Python comparisons check.
Json J(std::string_view text) { return pytext::loads(text); }

// Builds a minimal turn on its first attempt. Each call is an id and a name with empty object
// arguments. The provider state depends on the id, so turn 1 carries {"resp":"r-1"} and two turns
// never share the same state text.
AssistantTurnItem turn(std::int64_t id, std::vector<std::pair<std::string, std::string>> calls = {},
                       Outcome outcome = Outcome::complete) {
  AssistantTurnItem item;
  item.data.turn_id = id;
  item.data.attempt = 1;
  item.data.outcome = outcome;
  item.data.provider_state = R"({"resp":"r-)" + std::to_string(id) + R"("})";
  for (auto& [cid, name] : calls) item.data.tool_calls.push_back({cid, name, SharedJson(Json::object())});
  return item;
}

// Two calls with the same provider give equal bindings, which lets accept_turn be called again and
// again on one conversation. Tests that need a mismatch alter one field or pass another provider.
Binding binding(std::string provider = "p") { return {std::move(provider), "m-1", "t-1", "d-1", "i-1"}; }

// Runs fn and returns the text of what it threw, or "(no error)" if it returned normally.
// Comparing the result with an expected refusal therefore also fails when nothing was thrown.
// Exceptions not derived from std::exception pass through to the test framework.
template <class F>
std::string error_of(F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Runs a Python snippet with `input` on standard input; returns its standard output.
std::string python(const std::string& code, const std::string& input) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running side by side out of each other's files. Within one
  // process the folder name is the same for each call, so calls must follow one another, not
  // overlap.
  const fs::path dir = fs::temp_directory_path() / ("conv-oracle-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the
  // script is complete on disk before the shell command starts. The same holds for the input file
  // below.
  std::ofstream(dir / "oracle.py") << code;
  std::ofstream(dir / "in.txt", std::ios::binary) << input;
  // The variable makes Python decode standard input as UTF-8 whatever locale the tests run under.
  // Input comes from a file, so the pipe opened below has to carry output only.
  const std::string cmd = "PYTHONIOENCODING=utf-8 " + std::string(RUVO_TEST_PYTHON) + " " +
                          (dir / "oracle.py").string() + " < " + (dir / "in.txt").string();
  // Stays empty if the pipe cannot be opened or Python prints nothing, so the caller's comparison
  // fails visibly instead of being skipped.
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    // Output is appended by byte count, not as a C string, so zero bytes and results longer than
    // one buffer survive unchanged.
    char buf[65536];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // Waits for the child to end, which has to come before its script and input are deleted.
    pclose(p);
  }
  fs::remove_all(dir);
  return out;
}

// ---- decoding -----------------------------------------------------------------------

struct DecodeCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::function<void(const Json&)> decode;
  const char* input;
  const char* error;  // nullptr: decodes; else a text the error must contain
};
// GoogleTest finds this through the type's namespace and prints the short name on failure;
// otherwise it would dump the raw bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// These adapters give the differently typed from_json functions one signature for the table. The
// decoded value is dropped, since the table cares only whether decoding threw and with what text.
void as_body(const Json& v) { (void)ConversationModel::from_json(v); }
void as_assistant(const Json& v) { (void)AssistantTurnItem::from_json(v); }
void as_item(const Json& v) { (void)Item::from_json(v); }
void as_usage(const Json& v) { (void)Usage::from_json(v); }
void as_binding(const Json& v) { (void)Binding::from_json(v); }

constexpr const char* kData =
    R"("data":{"turn_id":1,"attempt":1,"outcome":"complete","provider_state":"{}","tool_calls":[]})";

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, AcceptsOrRefusesAsTheRecordSays) {
  const DecodeCase& c = GetParam();
  // Parsing happens inside the guarded call as well, so a typing mistake in a table input shows up
  // as an unexpected error text for that case.
  std::string err = error_of([&] { c.decode(J(c.input)); });
  if (!c.error) {
    EXPECT_EQ(err, "(no error)");
  } else {
    // A substring is enough because one message may report several fields. The full text is
    // printed on a mismatch.
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
  }
}

// Paths in the expected texts start at the record being decoded and count from zero: a bad outcome
// in the second item of a body is items.1.data.outcome, while the same fault in a turn decoded by
// itself is data.outcome. Accepted cases pin down the lenient spots: a body without a schema,
// schema_version as another name for schema, a turn without its kind, and whole-number credits.
INSTANTIATE_TEST_SUITE_P(
    Records, Decoding,
    ::testing::Values(
        DecodeCase{"body_schema_2", as_body, R"({"schema":2,"verb":"extract"})", "unsupported conversation schema 2"},
        DecodeCase{"body_schema_version_alias_checked", as_body, R"({"schema_version":3,"verb":"x"})",
                   "unsupported conversation schema 3"},
        DecodeCase{"body_without_schema", as_body, R"({"verb":"extract"})", nullptr},
        DecodeCase{"body_schema_version_alias", as_body, R"({"schema_version":1,"verb":"x","items":[]})", nullptr},
        DecodeCase{"body_without_verb", as_body, R"({"items":[]})", "verb: field required"},
        DecodeCase{"body_items_not_array", as_body, R"({"verb":"v","items":{}})", "items: input should be an array"},
        DecodeCase{"item_kind_design_context", as_body,
                   R"({"verb":"v","items":[{"kind":"design_context","data":{}}]})", "items.0.kind"},
        DecodeCase{"item_without_kind", as_body, R"({"verb":"v","items":[{"data":{}}]})", "items.0.kind: field required"},
        DecodeCase{"source_data_array", as_body, R"({"verb":"v","items":[{"kind":"source_context","data":[]}]})",
                   "items.0.data: input should be an object"},
        DecodeCase{"nested_outcome_path", as_body,
                   R"({"verb":"v","items":[{"kind":"source_context","data":{}},{"kind":"assistant_turn","data":{"turn_id":1,"attempt":1,"outcome":"odd","provider_state":"","tool_calls":[]}}]})",
                   "items.1.data.outcome"},
        DecodeCase{"assistant_without_kind", as_assistant, R"({"data":{"turn_id":1,"attempt":1,"outcome":"complete","provider_state":"{}","tool_calls":[]}})", nullptr},
        DecodeCase{"assistant_kind_tool_result", as_assistant,
                   R"({"kind":"tool_result","data":{"turn_id":1,"attempt":1,"outcome":"complete","provider_state":"{}","tool_calls":[]}})",
                   "kind"},
        DecodeCase{"outcome_outside_set", as_assistant,
                   R"({"data":{"turn_id":1,"attempt":1,"outcome":"done","provider_state":"{}","tool_calls":[]}})",
                   "data.outcome"},
        DecodeCase{"provider_state_object", as_assistant,
                   R"({"data":{"turn_id":1,"attempt":1,"outcome":"complete","provider_state":{},"tool_calls":[]}})",
                   "data.provider_state: input should be text"},
        DecodeCase{"arguments_as_json_text", as_assistant,
                   R"({"data":{"turn_id":1,"attempt":1,"outcome":"complete","provider_state":"","tool_calls":[{"id":"c","name":"n","arguments":"{}"}]}})",
                   "data.tool_calls.0.arguments: input should be an object"},
        DecodeCase{"tool_calls_missing", as_assistant,
                   R"({"data":{"turn_id":1,"attempt":1,"outcome":"complete","provider_state":""}})",
                   "data.tool_calls: field required"},
        DecodeCase{"turn_id_fractional", as_assistant,
                   R"({"data":{"turn_id":1.5,"attempt":1,"outcome":"complete","provider_state":"","tool_calls":[]}})",
                   "data.turn_id: input should be an integer"},
        DecodeCase{"tool_result_bad_status", as_item,
                   R"({"kind":"tool_result","data":{"tool_call_id":"c","name":"n","status":"fine","payload":1}})",
                   "data.status"},
        DecodeCase{"tool_result_payload_required", as_item,
                   R"({"kind":"tool_result","data":{"tool_call_id":"c","name":"n","status":"ok"}})",
                   "data.payload: field required"},
        DecodeCase{"usage_integer_credits", as_usage, R"({"input_tokens":1,"output_tokens":2,"credits":3})", nullptr},
        DecodeCase{"usage_text_credits", as_usage, R"({"input_tokens":1,"output_tokens":2,"credits":"3"})",
                   "credits: input should be a number"},
        DecodeCase{"binding_missing_field", as_binding,
                   R"({"provider":"p","model_snapshot":"m","template_version":"t","template_digest":"d"})",
                   "inference_profile_digest: field required"}),
    [](const auto& info) { return std::string(info.param.name); });

// Decoding must collect issues instead of stopping at the first one. The input has text for
// turn_id, no attempt and an unknown outcome, which makes three.
TEST(ConversationRecords, EveryFailingFieldIsReportedAtOnce) {
  try {
    (void)AssistantTurnItem::from_json(J(R"({"data":{"turn_id":"1","outcome":"x","provider_state":"","tool_calls":[]}})"));
    // Reached only when decoding wrongly succeeds. FAIL records the failure and returns; it does
    // not throw, so the handler below is not entered.
    FAIL() << "decoded";
  } catch (const ConversationRecordError& e) {
    EXPECT_EQ(e.issues().size(), 3u) << e.what();  // turn_id, attempt, outcome
  }
}

TEST(ConversationRecords, UndeclaredMembersAreDroppedWhileProviderStateReplaysExactly) {
  // The literal carries escapes that a fresh encoder would write differently.
  const std::string literal = R"("{\"k\": \"caf\u00e9 \/ \ud83d\ude00\"}")";
  // Unknown members are planted at three depths: extra beside the data, vendor inside it and hint
  // inside a tool call. The null inside the arguments is caller data, not a field of the record,
  // so it has to survive.
  const std::string frame = R"({"kind":"assistant_turn","extra":1,"data":{"turn_id":1,"attempt":1,"outcome":"complete","provider_state":)" +
                            literal + R"(,"tool_calls":[{"id":"c1","name":"n","arguments":{"a":null},"hint":2}],"vendor":true}})";
  AssistantTurnItem item = AssistantTurnItem::from_json(J(frame), literal);
  Item stored(item);
  EXPECT_EQ(stored.wire_text(),
            R"({"kind":"assistant_turn","data":{"turn_id":1,"attempt":1,"outcome":"complete","provider_state":)" + literal +
                R"(,"tool_calls":[{"id":"c1","name":"n","arguments":{"a":null}}]}})");
  // A literal that does not read back as the decoded text is not trusted.
  AssistantTurnItem other = AssistantTurnItem::from_json(J(frame), R"("something else")");
  // The mismatched literal is discarded without an error, and the decoded provider state is what
  // gets written.
  EXPECT_TRUE(other.data.provider_state_literal.empty());
  EXPECT_EQ(Item(other).to_json()["data"]["provider_state"], item.data.provider_state);
}

TEST(ConversationRecords, AbsentOptionalFieldsAreNotWrittenAndNullCitationsDecodeAsAbsent) {
  auto item = AssistantTurnItem::from_json(J(
      R"({"data":{"turn_id":1,"attempt":2,"outcome":"refusal","provider_state":"","tool_calls":[],"citations":null,"summary_text":null}})"));
  // An explicit null for either optional field leaves it unset, so writing the record back omits
  // the key instead of producing a null.
  EXPECT_FALSE(item.data.citations);
  EXPECT_FALSE(item.data.summary_text);
  const std::string wire = Item(item).wire_text();
  EXPECT_EQ(wire.find("citations"), std::string::npos);
  EXPECT_EQ(wire.find("summary_text"), std::string::npos);

  // The input names its fields in reverse, yet the expected text has them in the fixed wire order.
  // The null inside the citations list is an element, not a missing field, and is kept.
  auto full = AssistantTurnItem::from_json(J(
      R"({"data":{"summary_text":"s","citations":[1,null],"tool_calls":[],"provider_state":"","outcome":"complete","attempt":1,"turn_id":1}})"));
  EXPECT_EQ(Item(full).wire_text(),
            R"({"kind":"assistant_turn","data":{"turn_id":1,"attempt":1,"outcome":"complete","provider_state":"","tool_calls":[],"citations":[1,null],"summary_text":"s"}})");
}

TEST(ConversationRecords, RecordsBuiltInCodeAreCheckedLikeDecodedOnes) {
  // Wrapping a record in an Item is what triggers the check, so code that fills in the structs by
  // hand is held to the same rules as decoded input. Here the source context is an array where an
  // object is required.
  EXPECT_THROW(Item(SourceContextItem{SharedJson(Json::array())}), ConversationRecordError);
  AssistantTurnItem bad = turn(1);
  // This Json holds the two characters {} as a string, not an empty object, so it is refused as
  // tool arguments.
  bad.data.tool_calls.push_back({"c", "n", SharedJson(Json("{}"))});
  // Braces are needed: written with parentheses, the statement would declare a new variable called
  // bad instead of converting the existing one.
  EXPECT_THROW(Item{bad}, ConversationRecordError);
  ConversationModel model;
  model.verb = "v";
  model.schema_version = 7;
  // The schema number can be set freely on the model; it is check_schema that refuses it.
  EXPECT_NE(error_of([&] { model.check_schema(); }).find("unsupported conversation schema 7"), std::string::npos);
}

// ---- wire form -------------------------------------------------------------------------

TEST(ConversationWire, StartBodyHasNoBindingAndBoundBodyKeepsFieldOrder) {
  Conversation c("extract");
  // With no turn accepted yet the binding key is left out entirely, not written as null.
  EXPECT_EQ(c.wire_text(), R"({"schema":1,"verb":"extract","items":[]})");
  c.add_source_context(J(R"({"source_id":"s","n":null})"));
  EXPECT_EQ(c.wire_text(), R"({"schema":1,"verb":"extract","items":[{"kind":"source_context","data":{"source_id":"s","n":null}}]})");
  // The first accepted turn fixes the binding, so from here on the body has a binding between verb
  // and items. The empty braces stand for zero usage.
  c.accept_turn(turn(1, {{"c1", "tool"}}), binding(), {});
  c.add_tool_result("c1", "tool", ToolResultStatus::ok, nullptr);
  const std::string wire = c.wire_text();
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(wire.rfind(R"({"schema":1,"verb":"extract","binding":{"provider":"p","model_snapshot":"m-1",)", 0), 0u) << wire;
  // A null payload stays null, so the pause snapshot decodes again on resume.
  EXPECT_NE(wire.find(R"("status":"ok","payload":null}})"), std::string::npos) << wire;
  // The text can be produced directly or through the model. Both must agree byte for byte, and
  // decoding then writing again must change nothing.
  EXPECT_EQ(wire, c.wire().dumps());
  EXPECT_EQ(ConversationModel::from_json(J(wire)).dumps(), wire);
}

TEST(ConversationWire, BodyTextMatchesPythonsCompactDumpsOfTheSameBody) {
  Conversation c("design");
  // Collects values whose spelling is easy to get wrong: control characters, a line separator, a
  // surrogate pair, negative zero, floats on both sides of the exponent notation, and an integer
  // above the signed 64-bit maximum of 9223372036854775807.
  c.add_source_context(J(R"({"numbered_text":"1: caf\u00e9 \"q\" \\ \t\u0001 \u2028 \ud83d\ude00","f":[1.0,1e16,-0.0,0.1,12345678901234567890,1e-7]})"));
  c.add_seed_use_cases(J(R"({"use_cases":[{"id":"u1","title":"T\u00fctle","summary":"\u0000"}]})"));
  c.add_user_message("m-1", "start \u00e9\U0001F600");
  AssistantTurnItem t = turn(1, {{"c1", "graph_get_node"}});
  // The state contains a backslash followed by u00e9 as plain characters. The writer must escape
  // the backslash and not turn the sequence into the letter it names.
  t.data.provider_state = "{\"x\": \"\\u00e9\", \"y\": [1, 2]}";
  t.data.summary_text = "sum \u00e9";
  c.accept_turn(t, binding(), {3, 4, 0.5});
  c.add_tool_result("c1", "graph_get_node", ToolResultStatus::error, J(R"({"error_code":"e","message":"\u00ff","x":[null,true,2.5]})"));
  // Only the data passes through here, not its compact spelling: Python parses this form and
  // writes the expected text itself. Writing to the byte buffer there avoids newline and encoding
  // changes by the print layer.
  const std::string ascii_form = pytext::dumps(c.wire().to_json());
  const std::string expected = python(
      "import json, sys\n"
      "v = json.loads(sys.stdin.read())\n"
      "sys.stdout.buffer.write(json.dumps(v, separators=(',', ':'), ensure_ascii=False, allow_nan=False).encode())\n",
      ascii_form);
  EXPECT_EQ(c.wire_text(), expected);
}

// Size budgets count the UTF-8 bytes of Python's default layout, with a space after each comma and
// colon, not of the compact wire text. The first value, for instance, measures 33 bytes although
// it is 31 as written here.
TEST(ConversationWire, ByteMeasureMatchesPythonsDefaultDumps) {
  const std::vector<std::string> values = {
      R"({"message_id":"","text":"abc"})", R"({"a":"caf\u00e9","b":[1,2.0,null,true],"c":{"d":"\ud83d\ude00"}})",
      R"([1e16,1e-5,0.1,-0.0,"\u0007\n"])", R"("plain")"};
  std::string input, mine;
  for (const auto& v : values) {
    input += v + "\n";
    mine += std::to_string(data_bytes(J(v))) + "\n";
  }
  EXPECT_EQ(mine, python("import json, sys\n"
                         "for line in sys.stdin.read().splitlines():\n"
                         "    print(len(json.dumps(json.loads(line), ensure_ascii=False).encode()))\n",
                         input));
}

TEST(ConversationWire, ValueWithoutJsonFormFailsWhenTheBodyIsWritten) {
  Conversation c("extract");
  c.accept_turn(turn(1, {{"c1", "t"}}), binding(), {});
  // NaN gets past the size check and is stored. The failure comes only when the text is written,
  // and it leaves both items in place.
  c.add_tool_result("c1", "t", ToolResultStatus::ok, Json(std::nan("")));
  EXPECT_THROW((void)c.wire_text(), std::invalid_argument);
  EXPECT_EQ(c.items().size(), 2u);
}

// ---- invariants ------------------------------------------------------------------------------

TEST(ConversationState, NewConversationIsAtTheFirstBoundary) {
  Conversation c("extract");
  EXPECT_EQ(c.next_turn_id(), 1);
  EXPECT_FALSE(c.binding());
  EXPECT_TRUE(c.items().empty());
  EXPECT_EQ(c.total_usage(), Usage{});
  EXPECT_TRUE(c.pending_tool_calls().empty());
  ConversationModel w = c.wire();
  EXPECT_EQ(w.schema_version, SCHEMA_VERSION);
  EXPECT_EQ(w.verb, "extract");
  // The request embeds the whole body. Before the first turn it contains no binding, just as the
  // body alone does.
  EXPECT_EQ(c.turn_request(1, "s").to_json().dump(),
            R"({"turn_id":1,"attempt":1,"session_id":"s","conversation":{"schema":1,"verb":"extract","items":[]}})");
}

// One row per size budget. The add function receives a count of letters, and overhead is what the
// measured JSON adds around them, so limit minus overhead letters land exactly on the limit.
struct BudgetCase {
  const char* name;
  std::function<void(Conversation&, std::size_t)> add;
  std::size_t overhead;  // bytes of the measured value around the letters
  std::size_t limit;
  const char* refusal;  // nullptr: replaced instead of refused
};
void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class Budgets : public ::testing::TestWithParam<BudgetCase> {};

// Each case runs twice on separate conversations, once at the limit and once a single byte above
// it. The two possible reactions differ: an oversized tool result is replaced by a short note so
// that its call still gets an answer, while other oversized items are refused and not added.
TEST_P(Budgets, ExactlyTheLimitPassesAndOneByteMoreDoesNot) {
  const BudgetCase& b = GetParam();
  Conversation at("extract");
  // A tool result is accepted only while a call is pending, so that case needs a turn with call c1
  // first. The other kinds start from an empty conversation.
  if (!b.refusal) at.accept_turn(turn(1, {{"c1", "t"}}), binding(), {});
  b.add(at, b.limit - b.overhead);
  // Success at the limit is mainly shown by add not throwing. A tool result would not throw in
  // either case, so its status must also be checked to prove that the payload was kept.
  const Item& kept = at.items().back();
  if (const auto* r = kept.get_if<ToolResultItem>()) {
    EXPECT_EQ(r->data.status, ToolResultStatus::ok);
  }

  Conversation over("extract");
  if (!b.refusal) {
    over.accept_turn(turn(1, {{"c1", "t"}}), binding(), {});
    b.add(over, b.limit - b.overhead + 1);
    const auto* r = over.items().back().get_if<ToolResultItem>();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data.status, ToolResultStatus::truncated);
    EXPECT_EQ(pytext::dumps(*r->data.payload),
              R"({"truncated": true, "note": "payload exceeded 65536 bytes and was dropped; refine the query"})");
  } else {
    // A refusal must happen before anything is stored, hence the check that the list is still
    // empty.
    EXPECT_EQ(error_of([&] { b.add(over, b.limit - b.overhead + 1); }), b.refusal);
    EXPECT_TRUE(over.items().empty());
  }
}

// Overheads are the measured size with no letters. A bare string costs its 2 quotes;
// {"message_id": "", "text": ""} is 30 bytes, {"numbered_text": ""} is 21 and {"data_base64": ""}
// is 19, spaces included.
INSTANTIATE_TEST_SUITE_P(
    Limits, Budgets,
    ::testing::Values(
        BudgetCase{"tool_result", [](Conversation& c, std::size_t n) {
                     c.add_tool_result("c1", "t", ToolResultStatus::ok, std::string(n, 'a'));
                   }, 2, MAX_TOOL_RESULT_BYTES, nullptr},
        BudgetCase{"user_message", [](Conversation& c, std::size_t n) { c.add_user_message("", std::string(n, 'a')); },
                   30, MAX_USER_MESSAGE_BYTES, "user_message exceeds the size budget"},
        BudgetCase{"user_message_two_byte_letters", [](Conversation& c, std::size_t n) {
                     std::string text;
                     // Half as many letters give the same number of bytes, plus one a when n is
                     // odd, so the text is exactly n bytes long. A budget that counted characters
                     // would let the oversized text through.
                     for (std::size_t i = 0; i < n / 2; ++i) text += "\xC3\xA9";  // e acute: two bytes
                     c.add_user_message("", text + std::string(n % 2, 'a'));
                   }, 30, MAX_USER_MESSAGE_BYTES, "user_message exceeds the size budget"},
        BudgetCase{"source_context", [](Conversation& c, std::size_t n) {
                     Json d = Json::object();
                     d["numbered_text"] = std::string(n, 'a');
                     c.add_source_context(std::move(d));
                   }, 21, MAX_SOURCE_CONTEXT_BYTES, "source_context exceeds the size budget"},
        BudgetCase{"image_source", [](Conversation& c, std::size_t n) {
                     Json d = Json::object();
                     d["data_base64"] = std::string(n, 'A');
                     c.add_image_source(std::move(d));
                   }, 19, MAX_IMAGE_SOURCE_BYTES, "image_source exceeds the size budget"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConversationState, SeedUseCasesHaveNoBudget) {
  Conversation c("extract");
  Json d = Json::object();
  // Twice the source context limit, yet accepted, which shows that seed use cases are not measured
  // against that budget either.
  d["use_cases"] = std::string(MAX_SOURCE_CONTEXT_BYTES * 2, 'u');
  c.add_seed_use_cases(std::move(d));
  EXPECT_EQ(c.items().size(), 1u);
}

TEST(ConversationState, ClosedRefusesFirstAndStillShowsItsItems) {
  Conversation c("extract");
  // Leaves c1 unanswered on purpose. A user message or a turn request would now be refused for
  // that reason too, so getting the closed message proves that the closed check comes first.
  c.accept_turn(turn(1, {{"c1", "t"}}), binding(), {});
  c.close();
  // Closing again has no effect and must not throw.
  c.close();
  EXPECT_EQ(error_of([&] { c.add_user_message("m", "x"); }), "conversation is closed");
  EXPECT_EQ(error_of([&] { c.add_tool_result("c1", "t", ToolResultStatus::ok, 1); }), "conversation is closed");
  EXPECT_EQ(error_of([&] { c.add_source_context(Json::object()); }), "conversation is closed");
  EXPECT_EQ(error_of([&] { (void)c.turn_request(1, "s"); }), "conversation is closed");
  EXPECT_EQ(c.wire().items.size(), 1u);
  EXPECT_EQ(c.pending_tool_calls().size(), 1u);
}

TEST(ConversationState, TurnsAreNumberedWithoutGapsAndTheBindingNeverChanges) {
  Conversation c("extract");
  c.accept_turn(turn(1), binding(), {10, 5, 0.25});
  // Both refusals must leave the conversation as it was: still one item, and turn 2 still
  // expected. The proper second turn below then goes through.
  EXPECT_EQ(error_of([&] { c.accept_turn(turn(3), binding(), {}); }), "turn_id 3 != expected 2");
  Binding other = binding();
  other.template_digest = "changed";
  EXPECT_EQ(error_of([&] { c.accept_turn(turn(2), other, {}); }), "binding changed mid-conversation");
  EXPECT_EQ(c.items().size(), 1u);
  EXPECT_EQ(c.next_turn_id(), 2);
  c.accept_turn(turn(2), binding(), {1, 2, 0.5});
  EXPECT_EQ(c.next_turn_id(), 3);
  // Sums of the two accepted turns. The credits are binary fractions, so 0.25 + 0.5 equals 0.75
  // exactly and plain equality works.
  EXPECT_EQ(c.total_usage(), (Usage{11, 7, 0.75}));
}

// A turn that did not complete cannot have its calls run, so accept_turn itself appends an aborted
// answer for each, in call order. Nothing stays pending, and the turn still uses up its number.
TEST(ConversationState, UnfinishedOutcomeAnswersEveryCallAsAborted) {
  Conversation c("extract");
  c.accept_turn(turn(1, {{"c1", "a"}, {"c2", "b"}}, Outcome::truncated), binding(), {});
  ASSERT_EQ(c.items().size(), 3u);
  // Item 0 is the turn itself; the answers start at 1. Their message repeats the outcome's name.
  for (std::size_t i = 1; i < 3; ++i) {
    const auto* r = c.items()[i].get_if<ToolResultItem>();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data.tool_call_id, i == 1 ? "c1" : "c2");
    EXPECT_EQ(r->data.status, ToolResultStatus::aborted);
    EXPECT_EQ(r->data.payload.get(), J(R"({"error_code":"turn_aborted","message":"truncated"})"));
  }
  EXPECT_TRUE(c.pending_tool_calls().empty());
  EXPECT_EQ(c.next_turn_id(), 2);
}

TEST(ConversationState, ResultsAnswerCallsInOrderByIdAndName) {
  Conversation c("extract");
  c.accept_turn(turn(1, {{"c1", "a"}, {"c2", "b"}}), binding(), {});
  // Only the first unanswered call may be answered, and both id and name must match it. The second
  // attempt has the right id with the wrong name and is refused as well.
  EXPECT_EQ(error_of([&] { c.add_tool_result("c2", "b", ToolResultStatus::ok, 1); }),
            "out-of-order tool result: expected a(c1), got b(c2)");
  EXPECT_EQ(error_of([&] { c.add_tool_result("c1", "z", ToolResultStatus::ok, 1); }),
            "out-of-order tool result: expected a(c1), got z(c1)");
  // While answers are outstanding, a user message, a further turn and a model request are each
  // refused with a text of their own. None of the five refusals adds an item.
  EXPECT_EQ(error_of([&] { c.add_user_message("m", "x"); }), "user_message may not interleave pending tool results");
  EXPECT_EQ(error_of([&] { c.accept_turn(turn(2), binding(), {}); }), "previous turn still has unanswered tool calls");
  EXPECT_EQ(error_of([&] { (void)c.turn_request(1, "s"); }), "cannot call the model with unanswered tool calls");
  EXPECT_EQ(c.items().size(), 1u);
  c.add_tool_result("c1", "a", ToolResultStatus::ok, 1);
  c.add_tool_result("c2", "b", ToolResultStatus::error, J(R"({"error_code":"x","message":"y"})"));
  EXPECT_TRUE(c.pending_tool_calls().empty());
  // With both calls answered, an extra result has nothing to attach to. This is a different error
  // from answering out of order.
  EXPECT_EQ(error_of([&] { c.add_tool_result("c3", "b", ToolResultStatus::ok, 1); }), "no pending tool call to answer");
  c.add_user_message("m", "next");
  EXPECT_EQ(c.turn_request(2, "s").turn_id, 2);
}

TEST(ConversationState, RestoreAbortsWhatThePauseLeftOpen) {
  // Results before the last assistant turn answer none of its calls: the
  // early result for "c3" must not count for the second turn's "c3".
  const Json items = J(R"([
    {"kind":"user_message","data":{"message_id":"m","text":"go"}},
    {"kind":"assistant_turn","data":{"turn_id":1,"attempt":1,"outcome":"complete","provider_state":"{}","tool_calls":[{"id":"c3","name":"x","arguments":{}}]}},
    {"kind":"tool_result","data":{"tool_call_id":"c3","name":"x","status":"ok","payload":null}},
    {"kind":"assistant_turn","data":{"turn_id":2,"attempt":2,"outcome":"complete","provider_state":"{\"s\":2}","tool_calls":[{"id":"c1","name":"a","arguments":{}},{"id":"c3","name":"x","arguments":{}}]}},
    {"kind":"tool_result","data":{"tool_call_id":"c1","name":"a","status":"ok","payload":{"v":1}}}])");
  // Five items go in and six come out: c1 was answered after turn 2, c3 was not, so one aborted
  // result is added for it. The next turn number follows from the last turn in the list, while
  // binding and usage are not part of the items and start afresh.
  Conversation c = Conversation::restore("extract", items);
  EXPECT_EQ(c.next_turn_id(), 3);
  EXPECT_FALSE(c.binding());
  EXPECT_EQ(c.total_usage(), Usage{});
  ASSERT_EQ(c.items().size(), 6u);
  const auto* r = c.items().back().get_if<ToolResultItem>();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->data.tool_call_id, "c3");
  EXPECT_EQ(r->data.status, ToolResultStatus::aborted);
  EXPECT_EQ(r->data.payload.get(), J(R"({"error_code":"paused","message":"aborted by pause; re-issue if still needed"})"));
  EXPECT_EQ(error_of([&] { c.accept_turn(turn(2), binding(), {}); }), "turn_id 2 != expected 3");
  // Any provider is accepted here because the restored conversation has no binding; this turn sets
  // it.
  c.accept_turn(turn(3), binding("another"), {});
  EXPECT_EQ(c.binding()->provider, "another");
  // The items round-trip through the snapshot's wire form.
  EXPECT_EQ(Conversation::restore("extract", c.wire().to_json()["items"]).items(), c.items());
}

TEST(ConversationState, RestoreRefusesAnAlteredSnapshot) {
  EXPECT_THROW(Conversation::restore("extract", J(R"([{"kind":"design_context","data":{}}])")), ConversationRecordError);
  // The items must be an array; a single object is refused even though its kind is a known one.
  EXPECT_THROW(Conversation::restore("extract", J(R"({"kind":"user_message"})")), ConversationRecordError);
}

}  // namespace
}  // namespace surety_agent
