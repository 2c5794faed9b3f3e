#pragma once
// The conversation that the agent replays to the controller on every turn:
// the wire records (items, tool calls and results, binding, usage, the body
// and the turn envelope) with their JSON form, and `Conversation`, the
// append-only item list that keeps the turn invariants and the size budgets.
//
// Records are immutable once built. Every item keeps its own compact JSON text
// from the moment it is made, and the conversation keeps the joined text of
// all its items, so the body of a turn is assembled in one copy however long
// the session has run.
//
// `provider_state` is JSON text that belongs to the model provider. The agent
// never parses it: it travels as a string, and an assistant turn decoded from
// the controller's answer keeps the string literal exactly as it arrived, so
// the controller gets its own bytes back on every later turn.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace surety_agent {

using Json = nlohmann::ordered_json;

inline constexpr std::int64_t SCHEMA_VERSION = 1;
inline constexpr std::size_t MAX_SOURCE_CONTEXT_BYTES = 524288;
inline constexpr std::size_t MAX_IMAGE_SOURCE_BYTES = 8388608;
inline constexpr std::size_t MAX_USER_MESSAGE_BYTES = 8192;
inline constexpr std::size_t MAX_TOOL_RESULT_BYTES = 65536;

// An operation would break an invariant of the conversation: a fault of the
// caller or a protocol breach by the controller.
class ConversationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A conversation record refused its input. `what()` names the record and
// every failing field by its path ("items.3.data.outcome: ...").
class ConversationRecordError : public std::invalid_argument {
 public:
  ConversationRecordError(std::string record, std::vector<std::string> issues);
  const std::vector<std::string>& issues() const { return issues_; }

 private:
  std::vector<std::string> issues_;
};

// An immutable JSON value shared by every copy of the record that holds it.
class SharedJson {
 public:
  SharedJson();  // null
  explicit SharedJson(Json value);
  const Json& get() const { return *value_; }
  const Json& operator*() const { return *value_; }
  const Json* operator->() const { return value_.get(); }
  bool operator==(const SharedJson& other) const;  // by value

 private:
  std::shared_ptr<const Json> value_;
};

enum class Outcome { complete, refusal, content_filter, truncated, malformed_tool_call };
enum class ToolResultStatus { ok, error, truncated, aborted };

std::string_view to_string(Outcome outcome);
std::string_view to_string(ToolResultStatus status);
std::optional<Outcome> parse_outcome(std::string_view text);
std::optional<ToolResultStatus> parse_tool_result_status(std::string_view text);

struct ToolCall {
  std::string id;
  std::string name;
  SharedJson arguments;  // a JSON object

  static ToolCall from_json(const Json& value);
  Json to_json() const;
  bool operator==(const ToolCall&) const = default;
};

struct AssistantTurnData {
  std::int64_t turn_id = 0;
  std::int64_t attempt = 0;
  Outcome outcome = Outcome::complete;
  std::string provider_state;
  std::vector<ToolCall> tool_calls;
  std::optional<SharedJson> citations;  // a JSON array when present
  std::optional<std::string> summary_text;
  // The JSON string literal of provider_state as the controller wrote it
  // (quotes included); empty for a turn built in code, whose literal is
  // written from provider_state.
  std::string provider_state_literal;

  bool operator==(const AssistantTurnData& other) const;  // the literal is not compared
};

struct ToolResultData {
  std::string tool_call_id;
  std::string name;
  ToolResultStatus status = ToolResultStatus::ok;
  SharedJson payload;  // any JSON value, null included

  bool operator==(const ToolResultData&) const = default;
};

// The four free-form items: `data` is any JSON object, kept as given.
struct SourceContextItem {
  static constexpr std::string_view kind = "source_context";
  SharedJson data;
  bool operator==(const SourceContextItem&) const = default;
};
struct SeedUseCasesItem {
  static constexpr std::string_view kind = "seed_use_cases";
  SharedJson data;
  bool operator==(const SeedUseCasesItem&) const = default;
};
struct UserMessageItem {
  static constexpr std::string_view kind = "user_message";
  SharedJson data;
  bool operator==(const UserMessageItem&) const = default;
};
struct ImageSourceItem {
  static constexpr std::string_view kind = "image_source";
  SharedJson data;
  bool operator==(const ImageSourceItem&) const = default;
};
struct AssistantTurnItem {
  static constexpr std::string_view kind = "assistant_turn";
  AssistantTurnData data;

  // Decodes the record itself, not through `Item`: a missing "kind" is this
  // record's own. `provider_state_literal` is the JSON string literal that
  // data.provider_state was read from; it is kept when it reads back as the
  // same text. Throws ConversationRecordError.
  static AssistantTurnItem from_json(const Json& value, std::string_view provider_state_literal = {});
  bool operator==(const AssistantTurnItem&) const = default;
};
struct ToolResultItem {
  static constexpr std::string_view kind = "tool_result";
  ToolResultData data;
  bool operator==(const ToolResultItem&) const = default;
};

// One conversation item, immutable; copies share the record and its text.
class Item {
 public:
  using Value = std::variant<SourceContextItem, SeedUseCasesItem, UserMessageItem, ImageSourceItem,
                             AssistantTurnItem, ToolResultItem>;

  // Checks the record (an object `data`, an array `citations`) and writes its
  // wire text; throws ConversationRecordError.
  Item(SourceContextItem item);
  Item(SeedUseCasesItem item);
  Item(UserMessageItem item);
  Item(ImageSourceItem item);
  Item(AssistantTurnItem item);
  Item(ToolResultItem item);

  // `kind` selects the record; throws ConversationRecordError (paths under `path`).
  static Item from_json(const Json& value);

  std::string_view kind() const;
  const Value& value() const;
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value());
  }
  // Compact JSON text, non-ASCII as itself. Throws std::invalid_argument when
  // the record holds a value without a JSON form (NaN, infinity).
  const std::string& wire_text() const;
  Json to_json() const;
  bool operator==(const Item& other) const;

 private:
  struct State;
  explicit Item(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  static Item make(Value value);
  std::shared_ptr<const State> state_;
};

struct Binding {
  std::string provider;
  std::string model_snapshot;
  std::string template_version;
  std::string template_digest;
  std::string inference_profile_digest;

  static Binding from_json(const Json& value);
  Json to_json() const;
  bool operator==(const Binding&) const = default;
};

struct Usage {
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  double credits = 0.0;

  static Usage from_json(const Json& value);
  Json to_json() const;
  Usage operator+(const Usage& other) const;
  bool operator==(const Usage&) const = default;
};

struct ConversationModel {
  std::int64_t schema_version = SCHEMA_VERSION;
  std::string verb;
  std::optional<Binding> binding;
  std::vector<Item> items;

  // Accepts "schema" or "schema_version" ("schema" wins when both are there)
  // and then checks the schema.
  static ConversationModel from_json(const Json& value);
  // Refuses a schema other than SCHEMA_VERSION with
  // "unsupported conversation schema <n>".
  void check_schema() const;
  Json to_json() const;
  // The compact wire text of the body.
  std::string dumps() const;
};

struct TurnRequest {
  std::int64_t turn_id = 0;
  std::int64_t attempt = 0;
  std::string session_id;
  ConversationModel conversation;

  Json to_json() const;
  std::string dumps() const;  // compact, as the turn client posts it
};

// The size of a value as the budgets count it: UTF-8 bytes of its JSON text
// with ", " and ": " separators, members in their order, non-ASCII as itself.
// Throws std::invalid_argument for a value without a JSON form.
std::size_t data_bytes(const Json& value);

class Conversation {
 public:
  explicit Conversation(std::string verb);

  // Rebuilds a paused conversation from its items in wire form (a JSON array):
  // validated as records only, turn ids counted, and every call the pause left
  // unanswered answered as aborted. Throws ConversationRecordError.
  static Conversation restore(std::string verb, const Json& items);

  void add_source_context(Json data);
  void add_image_source(Json data);
  void add_seed_use_cases(Json data);
  void add_user_message(std::string message_id, std::string text);
  // Adopts one accepted model turn with its binding and this turn's usage.
  void accept_turn(AssistantTurnItem assistant, Binding binding, Usage usage);
  void add_tool_result(std::string tool_call_id, std::string name, ToolResultStatus status, Json payload);
  void close() { closed_ = true; }

  // The calls of the last assistant turn that no result has answered yet, in call order.
  std::vector<ToolCall> pending_tool_calls() const;
  ConversationModel wire() const;
  // wire().dumps(), without walking the items: their joined text is kept.
  std::string wire_text() const;
  TurnRequest turn_request(std::int64_t attempt, std::string session_id) const;

  const std::string& verb() const { return verb_; }
  const std::optional<Binding>& binding() const { return binding_; }
  const std::vector<Item>& items() const { return items_; }
  bool closed() const { return closed_; }
  std::int64_t next_turn_id() const { return next_turn_id_; }
  const Usage& total_usage() const { return total_usage_; }

 private:
  void require_open() const;
  void append(Item item);

  std::string verb_;
  std::optional<Binding> binding_;
  std::vector<Item> items_;
  bool closed_ = false;
  std::int64_t next_turn_id_ = 1;
  Usage total_usage_;
  std::string items_text_;  // the items' wire texts joined by ","
  bool wire_broken_ = false;  // an item has no wire form
};

}  // namespace surety_agent
