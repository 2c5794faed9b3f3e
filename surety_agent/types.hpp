#pragma once
// Every validated record that crosses the standard streams of surety-agent:
// the run configuration (standard-input line 1), the control messages in both
// directions, the extract proposal, and the label sets of the context graph.
//
// Shared rules of these records:
// - a field without a default is required; a nullable field without a default
//   must still be present (std::optional here, but the key must be given);
// - undeclared keys are dropped, never an error;
// - a `type` discriminator accepts exactly its literal;
// - validation is all or nothing: either every field and after-validator
//   passes, or `ValidationError` is thrown with a report naming each failing
//   field by its path, and nothing is built;
// - the JSON form has one member per field in declaration order; nulls appear
//   unless `JsonForm::exclude_none` is set.
//
// Each record offers `validate(const Json&)` (a parsed value), and the records
// read from a text line also `validate_json(std::string_view)`.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "surety_agent/json_box.hpp"

namespace surety_agent {

// One failing field: its dotted path ("source.kind", "questions.0") and the reason.
struct FieldError {
  std::string loc;
  std::string msg;
  friend bool operator==(const FieldError&, const FieldError&) = default;
};

// Thrown when a record does not validate. what() is the whole report: a first
// line "N validation error(s) for <Record>", then for each error its path and,
// indented on the next line, its reason.
class ValidationError : public std::runtime_error {
 public:
  ValidationError(std::string title, std::vector<FieldError> errors);
  const std::string& title() const { return title_; }
  const std::vector<FieldError>& errors() const { return errors_; }

 private:
  std::string title_;
  std::vector<FieldError> errors_;
};

struct JsonForm {
  bool exclude_none = false;  // leave out members holding null
  bool by_alias = false;      // write aliased fields under their alias
};

// ---------------------------------------------------------------------------
// Run configuration

struct SourceIn {
  std::string source_id;
  std::string source_cid;
  std::string kind;
  std::string numbered_text;  // "<n>| <text>" per line; citation anchors refer to n

  static SourceIn validate(const Json& value);
  Json to_json(const JsonForm& form = {}) const;
  friend bool operator==(const SourceIn&, const SourceIn&) = default;
};

struct ExistingUseCase {
  std::string id;
  std::string title;
  std::string summary;

  static ExistingUseCase validate(const Json& value);
  Json to_json(const JsonForm& form = {}) const;
  friend bool operator==(const ExistingUseCase&, const ExistingUseCase&) = default;
};

struct ImageBlobRef {
  std::string path;  // raw bytes on disk, left there by the outer tool
  std::string cid;   // fingerprint of those bytes

  static ImageBlobRef validate(const Json& value);
  Json to_json(const JsonForm& form = {}) const;
  friend bool operator==(const ImageBlobRef&, const ImageBlobRef&) = default;
};

struct ImageSourceIn {
  std::string source_id;
  std::string source_cid;
  std::string media_type;
  ImageBlobRef blob_ref;

  static ImageSourceIn validate(const Json& value);
  Json to_json(const JsonForm& form = {}) const;
  friend bool operator==(const ImageSourceIn&, const ImageSourceIn&) = default;
};

// The agent state a `session_paused` event carried, handed back to resume.
// `schema_version` travels as "schema"; its own name is accepted too (when
// both are given, "schema" wins).
struct AgentStateIn {
  long long schema_version = 0;
  std::vector<JsonBox> items;  // each a JSON object: saved conversation items
  std::string provider_state;  // opaque, possibly empty; never logged

  static AgentStateIn validate(const Json& value);
  Json to_json(const JsonForm& form = {}) const;
  friend bool operator==(const AgentStateIn&, const AgentStateIn&) = default;
};

struct ResumeState {
  AgentStateIn agent_state;

  static ResumeState validate(const Json& value);
  Json to_json(const JsonForm& form = {}) const;
  friend bool operator==(const ResumeState&, const ResumeState&) = default;
};

struct RunConfig {
  std::string type = "run_config";
  long long version = 0;
  std::string session_id;
  std::string mode;
  SourceIn source;
  std::vector<ExistingUseCase> existing_use_cases;
  std::optional<std::string> read_basis;  // required, may be null
  long long max_free_text_rounds = 0;
  bool graph_reads = false;
  std::string verb = "extract";
  bool chat = false;
  std::optional<ResumeState> resume;
  std::vector<ImageSourceIn> image_sources;
  std::optional<JsonBox> topology;  // a JSON object when present
  std::optional<std::string> style_note_digest;
  std::optional<JsonBox> design_budget;  // a JSON object when present

  static RunConfig validate(const Json& value);
  // Parses the text as JSON first; invalid JSON is a validation failure too.
  static RunConfig validate_json(std::string_view text);
  Json to_json(const JsonForm& form = {}) const;
  friend bool operator==(const RunConfig&, const RunConfig&) = default;
};

// ---------------------------------------------------------------------------
// Control messages

struct GraphQueryMsg {
  std::string type = "graph_query";
  std::string id;
  std::string method;
  JsonBox params = JsonBox::object();

  static GraphQueryMsg validate(const Json& value);
  Json to_json(const JsonForm& form = {}) const;
  friend bool operator==(const GraphQueryMsg&, const GraphQueryMsg&) = default;
};

struct GraphResultMsg {
  std::string type = "graph_result";
  std::string id;
  bool ok = false;
  JsonBox result;  // any JSON value, null by default
  std::optional<std::string> error;

  static GraphResultMsg validate(const Json& value);
  static GraphResultMsg validate_json(std::string_view text);
  Json to_json(const JsonForm& form = {}) const;
  friend bool operator==(const GraphResultMsg&, const GraphResultMsg&) = default;
};

struct UserMessageMsg {
  std::string type = "user_message";
  std::string message_id;
  std::string text;

  static UserMessageMsg validate(const Json& value);
  static UserMessageMsg validate_json(std::string_view text);
  Json to_json(const JsonForm& form = {}) const;
  friend bool operator==(const UserMessageMsg&, const UserMessageMsg&) = default;
};

struct TokenRefreshMsg {
  std::string type = "token_refresh";
  std::string token;

  static TokenRefreshMsg validate(const Json& value);
  static TokenRefreshMsg validate_json(std::string_view text);
  Json to_json(const JsonForm& form = {}) const;
  friend bool operator==(const TokenRefreshMsg&, const TokenRefreshMsg&) = default;
};

struct QuestionOption {
  std::string label;
  std::string detail;

  static QuestionOption validate(const Json& value);
  Json to_json(const JsonForm& form = {}) const;
  friend bool operator==(const QuestionOption&, const QuestionOption&) = default;
};

// Risk levels of questions and use cases: exactly one of these strings.
inline constexpr const char* kRiskLevels[] = {"high", "med", "low"};

struct Question {
  std::string id;
  std::string text;
  std::string risk;  // "high", "med" or "low"
  std::string rationale;
  std::vector<QuestionOption> options;
  long long recommended_index = 0;  // must index into `options`
  bool allow_free_text = false;

  // After the fields pass, a question must offer options ("a question must
  // offer options") and recommend one of them ("recommended_index out of range").
  static Question validate(const Json& value);
  Json to_json(const JsonForm& form = {}) const;
  friend bool operator==(const Question&, const Question&) = default;
};

struct QuestionBatch {
  std::string type = "ask_user";
  std::vector<Question> questions;  // may be empty

  static QuestionBatch validate(const Json& value);
  Json to_json(const JsonForm& form = {}) const;
  friend bool operator==(const QuestionBatch&, const QuestionBatch&) = default;
};

struct Answer {
  std::string id;
  std::optional<long long> selected_index;  // required, may be null
  std::optional<std::string> free_text;     // required, may be null

  static Answer validate(const Json& value);
  Json to_json(const JsonForm& form = {}) const;
  friend bool operator==(const Answer&, const Answer&) = default;
};

struct UserResponse {
  std::string type = "user_response";
  std::vector<Answer> answers;

  static UserResponse validate(const Json& value);
  static UserResponse validate_json(std::string_view text);
  Json to_json(const JsonForm& form = {}) const;
  friend bool operator==(const UserResponse&, const UserResponse&) = default;
};

// ---------------------------------------------------------------------------
// Extract proposal

struct ReadBasisEntry {
  std::string source_id;
  std::string source_cid;

  static ReadBasisEntry validate(const Json& value);
  Json to_json(const JsonForm& form = {}) const;
  friend bool operator==(const ReadBasisEntry&, const ReadBasisEntry&) = default;
};

struct Cite {
  std::string source_id;
  std::string anchor;  // "L<first>-L<last>", or "img#whole" for a whole image
  std::string quote;   // verbatim from the anchored lines

  static Cite validate(const Json& value);
  Json to_json(const JsonForm& form = {}) const;
  friend bool operator==(const Cite&, const Cite&) = default;
};

struct CriterionIn {
  std::string text;
  Cite cite;  // one citation, not a list

  static CriterionIn validate(const Json& value);
  Json to_json(const JsonForm& form = {}) const;
  friend bool operator==(const CriterionIn&, const CriterionIn&) = default;
};

struct MatchesExisting {
  std::string cid;
  std::optional<std::string> reason;

  static MatchesExisting validate(const Json& value);
  Json to_json(const JsonForm& form = {}) const;
  friend bool operator==(const MatchesExisting&, const MatchesExisting&) = default;
};

struct UseCaseProposal {
  std::string temp_ref;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> summary;
  std::optional<std::vector<std::string>> actors;
  std::optional<std::string> value;
  std::string risk;        // "high", "med" or "low"
  std::vector<Cite> cite;  // exactly one element
  std::vector<CriterionIn> criteria;
  std::vector<std::string> depends_on_hint;
  std::optional<MatchesExisting> matches_existing;
  std::optional<std::vector<std::string>> conflicts_with;

  static UseCaseProposal validate(const Json& value);
  Json to_json(const JsonForm& form = {}) const;
  friend bool operator==(const UseCaseProposal&, const UseCaseProposal&) = default;
};

struct ProposalSet {
  long long version = 0;
  std::vector<ReadBasisEntry> read_basis;
  std::vector<UseCaseProposal> use_cases;

  static ProposalSet validate(const Json& value);
  Json to_json(const JsonForm& form = {}) const;
  friend bool operator==(const ProposalSet&, const ProposalSet&) = default;
};

// ---------------------------------------------------------------------------
// Label sets of the context graph. Constants only, never instantiated.

struct NODE {
  NODE() = delete;
  static constexpr std::string_view SOURCE = "source";
  static constexpr std::string_view USECASE = "usecase";
  static constexpr std::string_view SCENARIO = "scenario";
  static constexpr std::string_view AC = "ac";
  static constexpr std::string_view TEST = "test";
  static constexpr std::string_view GAP = "gap";
  static constexpr std::string_view STYLENOTE = "stylenote";
};

struct EDGE {
  EDGE() = delete;
  static constexpr std::string_view DERIVES = "DERIVES";  // the one upper-case label
  static constexpr std::string_view BELONGS_TO = "belongs_to";
  static constexpr std::string_view SCOPED_TO = "scoped_to";
  static constexpr std::string_view EXERCISES = "exercises";
  static constexpr std::string_view VERIFIES = "verifies";
  static constexpr std::string_view AUTOMATES = "automates";
  static constexpr std::string_view DEPENDS_ON = "depends_on";
  static constexpr std::string_view REUSES = "reuses";
  static constexpr std::string_view ANNOTATES = "annotates";
};

}  // namespace surety_agent
