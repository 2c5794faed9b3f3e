/*
 * Turns action records into JSON maps and back, builds default records by kind, and makes their
 * identifiers. Both directions walk a record with visit_fields, and the field's C++ type picks the
 * write or read overload. Reading settles the kind first, builds a default record with
 * make_action, then overwrites the fields the JSON supplies. A path string grows on the way down,
 * so that an ActionFormatError can name the spot that failed. The kinds accepted by has_record,
 * the cases of make_action and the kType of each record class have to agree for this to work.
 */
#include "abstract_syntax_tree/action/base.hpp"
#include "abstract_syntax_tree/ui_types/json_kind.hpp"

#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <random>

namespace abstract_syntax_tree::action {
namespace {

using Path = std::string;

[[noreturn]] void fail(const Path& path, std::string_view problem) {
  throw ActionFormatError(path + ": " + std::string(problem));
}

[[noreturn]] void wrong_type(const Path& path, std::string_view expected, const Json& got) {
  fail(path, "expected " + std::string(expected) + ", got " + std::string(ui_types::json_kind(got)));
}

// Extends a path by an array position: "ClickAction.coordinates" with index 1 becomes
// "ClickAction.coordinates[1]".
Path index_path(const Path& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

// ---- writing -------------------------------------------------------------

Json write(const Action& action);
// Declared before use because a template only finds functions of this unnamed namespace that are
// already visible at its definition; argument-dependent lookup does not reach them. This lets
// optionals, vectors and actions nest in one another.
template <class T>
Json write(const std::optional<T>& value);
template <class T>
Json write(const std::vector<T>& values);

// The scalar overloads rely on exact matches. A plain int would be ambiguous between bool, long
// long and double, so integer fields are long long and Point writes its two ints itself.
Json write(bool value) { return value; }
Json write(long long value) { return value; }
Json write(double value) { return value; }
Json write(const std::string& value) { return value; }
Json write(ActionType value) { return std::string(ui_types::to_value(value)); }
Json write(ScrollDirection value) { return std::string(ui_types::to_value(value)); }
Json write(ScrollType value) { return std::string(ui_types::to_value(value)); }
Json write(const Point& point) { return Json::array({point.first, point.second}); }
Json write(const DataValue& value) { return to_dict(value); }
Json write(const Selector& selector) { return to_field_map(selector); }
Json write(const FrameInfoList& path) { return ui_types::to_dict(path); }
Json write(const AnyValue& value) { return value.json(); }
Json write(const TextOrValue& value) {
  return std::visit([](const auto& held) { return write(held); }, value);
}
Json write(const AnyOrData& value) {
  return std::visit([](const auto& held) { return write(held); }, value);
}
// ValueMap is itself a vector, but this non-template overload wins over the vector template, so
// the map becomes a JSON object and not an array of pairs. If a key occurs twice, the later value
// replaces the earlier one in the first one's place.
Json write(const ValueMap& map) {
  Json out = Json::object();
  for (const auto& [key, value] : map) out[key] = write(value);
  return out;
}
template <class T>
Json write(const std::optional<T>& value) {
  // An empty optional still yields a value, so its key appears in the output as null.
  return value ? write(*value) : Json(nullptr);
}
template <class T>
Json write(const std::vector<T>& values) {
  Json out = Json::array();
  for (const auto& value : values) out.push_back(write(value));
  return out;
}

Json write(const Action& action) {
  return std::visit(
      [](const auto& record) {
        // ordered_json keeps insertion order, so the optional "record" key has to be added before
        // the walk to come first.
        Json out = Json::object();
        // A record may carry another record's kind; naming its class keeps
        // the round trip lossless.
        if (record.type != record.kType) out["record"] = std::string(record.kName);
        visit_fields(record, [&](std::string_view name, const auto& field, Rule) {
          out[std::string(name)] = write(field);
        });
        return out;
      },
      static_cast<const ActionVariant&>(action));
}

// ---- reading -------------------------------------------------------------

Action read_action(const Json& data, const Path& path);
template <class T>
void read(const Json& j, std::optional<T>& out, Rule rule, const Path& path);
template <class T>
void read(const Json& j, std::vector<T>& out, Rule rule, const Path& path);

void read(const Json& j, bool& out, Rule, const Path& path) {
  if (!j.is_boolean()) wrong_type(path, "a boolean", j);
  out = j.get<bool>();
}

// Shared by both integer overloads. A float such as 3.0 is refused, even though it has no
// fraction.
long long read_integer(const Json& j, const Path& path) {
  if (!j.is_number_integer()) wrong_type(path, "an integer", j);
  // Non-negative numbers may be stored as unsigned, and converting one above the long long maximum
  // would wrap to a negative. 9223372036854775807 passes and 9223372036854775808 fails.
  if (j.is_number_unsigned() &&
      j.get<unsigned long long>() > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
    fail(path, "integer out of range");
  }
  return j.get<long long>();
}

void read(const Json& j, long long& out, Rule, const Path& path) { out = read_integer(j, path); }

void read(const Json& j, int& out, Rule, const Path& path) {
  // Read at full width first so that the range check happens before narrowing: 3000000000 is a
  // valid long long but is refused here.
  long long value = read_integer(j, path);
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    fail(path, "integer out of range");
  }
  out = static_cast<int>(value);
}

void read(const Json& j, double& out, Rule, const Path& path) {
  // Integers count as numbers here, so 2 is accepted and becomes 2.0.
  if (!j.is_number()) wrong_type(path, "a number", j);
  out = j.get<double>();
}

void read(const Json& j, std::string& out, Rule, const Path& path) {
  if (!j.is_string()) wrong_type(path, "a string", j);
  out = j.get<std::string>();
}

template <class E>
void read_enum(const Json& j, E& out, const Path& path) {
  if (!j.is_string()) wrong_type(path, "a string", j);
  // The lookup goes by the member's text value, not its C++ name, and a text without a match is an
  // error, with no fallback member.
  auto member = ui_types::find_by_value<E>(j.get<std::string>());
  if (!member) {
    fail(path, "'" + j.get<std::string>() + "' is not a valid " + std::string(ui_types::EnumTraits<E>::type_name));
  }
  out = *member;
}
void read(const Json& j, ActionType& out, Rule, const Path& path) { read_enum(j, out, path); }
void read(const Json& j, ScrollDirection& out, Rule, const Path& path) { read_enum(j, out, path); }
void read(const Json& j, ScrollType& out, Rule, const Path& path) { read_enum(j, out, path); }

void read(const Json& j, Point& out, Rule rule, const Path& path) {
  if (!j.is_array() || j.size() != 2) wrong_type(path, "a pair of integers", j);
  // Each half goes through the int overload with its own index, so a bad second element is
  // reported at "[1]" and not at the pair as a whole.
  read(j[0], out.first, rule, index_path(path, 0));
  read(j[1], out.second, rule, index_path(path, 1));
}

void read(const Json& j, DataValue& out, Rule, const Path& path) {
  if (!j.is_object()) wrong_type(path, "a data value object", j);
  // The parser's error knows nothing of where the value sat in the record, so it is rethrown as an
  // ActionFormatError with the path in front. The selector and frame overloads below do the same.
  try {
    out = data_value_from_dict(j);
  } catch (const std::invalid_argument& error) {
    fail(path, error.what());
  }
}

void read(const Json& j, Selector& out, Rule, const Path& path) {
  try {
    out = selector_from_field_map(j);
  } catch (const std::invalid_argument& error) {
    fail(path, error.what());
  }
}

void read(const Json& j, FrameInfoList& out, Rule, const Path& path) {
  try {
    out = ui_types::frame_info_list_from_dict(j);
  } catch (const std::invalid_argument& error) {
    fail(path, error.what());
  }
}

void read(const Json& j, AnyValue& out, Rule rule, const Path& path) {
  // The rule is passed down through optionals and vectors, so under Rule::object each element of a
  // vector of AnyValue must be an object, while a null optional never gets this far.
  if (rule == Rule::object && !j.is_object()) wrong_type(path, "an object", j);
  out = AnyValue(j);
}

void read(const Json& j, TextOrValue& out, Rule rule, const Path& path) {
  if (j.is_string()) {
    out = j.get<std::string>();
  } else if (j.is_object() && (rule != Rule::coerce_text || looks_like_data_value(j))) {
    DataValue value;
    read(j, value, rule, path);
    out = std::move(value);
  } else if (rule == Rule::coerce_text && !j.is_null()) {
    // Kept as the text form the generated code would quote.
    out = base::pytext::str(j);
  } else {
    wrong_type(path, "a string or a data value", j);
  }
}

void read(const Json& j, AnyOrData& out, Rule rule, const Path& path) {
  // The shape alone decides here, whatever the rule. An object that looks like a data value but
  // does not parse as one is an error and is not kept as plain JSON.
  if (looks_like_data_value(j)) {
    DataValue value;
    read(j, value, rule, path);
    out = std::move(value);
  } else {
    out = AnyValue(j);
  }
}

void read(const Json& j, ValueMap& out, Rule rule, const Path& path) {
  if (!j.is_object()) wrong_type(path, "an object", j);
  out.clear();
  for (const auto& [key, value] : j.items()) {
    AnyOrData entry;
    // With cookie_maps, a cookie's "value" entry may become a DataValue, but a "name" entry of the
    // same shape stays plain JSON. With data_values, every entry is tested for the shape.
    if (rule == Rule::data_values || (rule == Rule::cookie_maps && key == "value")) {
      read(value, entry, rule, path + "." + key);
    } else {
      entry = AnyValue(value);
    }
    out.emplace_back(key, std::move(entry));
  }
}


template <class T>
void read(const Json& j, std::optional<T>& out, Rule rule, const Path& path) {
  if (j.is_null()) {
    out.reset();
    return;
  }
  // Filled as a local first, so a failed read leaves the target as it was. T must be
  // default-constructible.
  T value{};
  read(j, value, rule, path);
  out = std::move(value);
}

template <class T>
void read(const Json& j, std::vector<T>& out, Rule rule, const Path& path) {
  if (!j.is_array()) wrong_type(path, "an array", j);
  out.clear();
  out.reserve(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    if constexpr (std::is_same_v<T, Selector>) {
      // A placeholder that the read below replaces; it only gives the reader an object to assign
      // to.
      Selector value(SelectorType::CSS, std::string());
      read(j[i], value, rule, index_path(path, i));
      out.push_back(std::move(value));
    } else if constexpr (std::is_same_v<T, Action>) {
      // An action's record class is known only after its kind is read, so read_action builds it
      // whole. The indexed path carries on into the nested record, giving for example
      // "ConditionalAction.true_actions[0].coordinates".
      out.push_back(read_action(j[i], index_path(path, i)));
    } else {
      T value{};
      read(j[i], value, rule, index_path(path, i));
      out.push_back(std::move(value));
    }
  }
}

// The description's own rule decides what it may hold.
void read_description(const Json& j, OptTextOrValue& out, Rule rule, const Path& path) {
  // Null is handled here and not by the optional overload, which would accept it for every record.
  // Only Rule::description lets null clear the field; the other two description rules refuse it.
  if (j.is_null()) {
    if (rule != Rule::description) wrong_type(path, rule == Rule::description_text ? "a string" : "a string or a data value", j);
    out.reset();
    return;
  }
  if (rule == Rule::description_text && !j.is_string()) wrong_type(path, "a string", j);
  TextOrValue value;
  // Strict keeps numbers and booleans from being coerced into description text.
  read(j, value, Rule::strict, path);
  out = std::move(value);
}

// Fills the record from the keys present and leaves the rest at their defaults. The names seen
// during the walk then serve to refuse unknown keys, so a field added to a visit function is
// accepted here without further change.
template <class Record>
void read_record(const Json& data, Record& record, const Path& path) {
  std::vector<std::string_view> names;
  visit_fields(record, [&](std::string_view name, auto& field, Rule rule) {
    names.push_back(name);
    auto it = data.find(name);
    if (it == data.end()) return;
    Path field_path = path + "." + std::string(name);
    // The type test keeps this branch from being compiled for fields read_description cannot take.
    // The name test is needed as well, because fields such as SelectAction's label share the type
    // but follow the ordinary rules.
    if constexpr (std::is_same_v<std::remove_reference_t<decltype(field)>, OptTextOrValue>) {
      if (name == "description") {
        read_description(*it, field, rule, field_path);
        return;
      }
    }
    read(*it, field, rule, field_path);
  });
  for (const auto& [key, value] : data.items()) {
    // "record" is not a field, but write may emit it and read_action has already used it, so it
    // has to pass. This check runs after the walk, so a badly typed known field is reported before
    // an unknown key.
    bool known = key == "record";
    for (auto name : names) known = known || name == key;
    if (!known) fail(path, std::string(Record::kName) + " has no field '" + key + "'");
  }
}

// The kind whose record class has this name.
std::optional<ActionType> record_kind(const std::string& name) {
  // Built once, on first use, by making a default record of each kind and asking for its name. The
  // views stay valid after those temporary records are gone because they point at the static kName
  // texts.
  static const std::vector<std::pair<std::string_view, ActionType>> table = [] {
    std::vector<std::pair<std::string_view, ActionType>> entries;
    for (const auto& entry : ui_types::members<ActionType>()) {
      // make_action throws for kinds without a record, so they must be skipped.
      if (has_record(entry.member)) entries.emplace_back(make_action(entry.member).record_name(), entry.member);
    }
    return entries;
  }();
  for (const auto& [record, kind] : table) {
    if (record == name) return kind;
  }
  return std::nullopt;
}

// Reads one action, either at the top level, where the path is empty, or nested in a list, where
// it is the list position. The checks run from the outside in, so later steps can rely on "type"
// being a known kind that has a record.
Action read_action(const Json& data, const Path& where) {
  // Until the class is known, top-level errors are reported under "action"; after that the path
  // starts with the class name.
  const Path& path = where.empty() ? Path("action") : where;
  if (!data.is_object()) wrong_type(path, "an action object", data);
  auto type = data.find("type");
  if (type == data.end()) fail(path, "missing the action kind 'type'");
  if (!type->is_string()) wrong_type(path + ".type", "a string", *type);
  auto kind = ui_types::find_by_value<ActionType>(type->get<std::string>());
  if (!kind) fail(path + ".type", "unknown action type '" + type->get<std::string>() + "'");
  if (!has_record(*kind)) fail(path + ".type", "no action record has the kind '" + type->get<std::string>() + "'");
  // "record" picks the class and "type" still sets the field. With type HOVER's value and record
  // "ClickAction", kind becomes CLICK, a ClickAction is built, and read_record then sets its type
  // to HOVER.
  if (auto record = data.find("record"); record != data.end()) {
    if (!record->is_string()) wrong_type(path + ".record", "a string", *record);
    kind = record_kind(record->get<std::string>());
    if (!kind) fail(path + ".record", "unknown action record '" + record->get<std::string>() + "'");
  }
  // A local default record, so a failure part way through never hands the caller a half-read
  // action.
  Action action = make_action(*kind);
  std::visit(
      [&](auto& record) {
        read_record(data, record, where.empty() ? Path(record.kName) : where);
      },
      static_cast<ActionVariant&>(action));
  return action;
}

}  // namespace

std::string new_action_id() {
  // Each thread has its own engine, seeded once, so calls need no lock and do not reseed.
  thread_local std::mt19937_64 engine([] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }());
  unsigned char bytes[16];
  for (int i = 0; i < 16; i += 8) {
    auto word = engine();
    // Two 64-bit draws fill the 16 bytes, lowest byte first.
    for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<unsigned char>(word >> (8 * k));
  }
  // The masks keep the random low bits and fix the high ones: 0xAB becomes 0x4B here, and 0xFF
  // becomes 0xBF in byte 8.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 digits and 4 hyphens
    // make the 36 characters reserved above.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

// A kind not listed here counts as having a record. A new kind therefore needs either a case here
// or one in make_action; with neither, building the table in record_kind would throw.
bool has_record(ActionType type) {
  switch (type) {
    case ActionType::CLICK_DRAG:
    case ActionType::EXTRACT:
    case ActionType::OPEN:
    case ActionType::SCROLL_ELEMENT_PIXELS:
      return false;
    default:
      return true;
  }
}

// Each returned record converts to Action through the inherited variant constructor, so its class
// must also be listed in ActionVariant. Every call builds a new record with its own action_id.
Action make_action(ActionType type) {
  switch (type) {
    case ActionType::CLICK: return ClickAction();
    case ActionType::TYPE: return TypeAction();
    case ActionType::NAVIGATE: return NavigateAction();
    case ActionType::REFRESH: return RefreshAction();
    case ActionType::WAIT: return WaitAction();
    case ActionType::SCROLL: return ScrollAction();
    case ActionType::SELECT: return SelectAction();
    case ActionType::STORE: return StoreAction();
    case ActionType::CONDITION: return ConditionalAction();
    case ActionType::API_CALL: return ApiAction();
    case ActionType::SWITCH_FRAME: return SwitchFrameAction();
    case ActionType::TEXTUAL_QUERY: return TextualQueryAction();
    case ActionType::HOVER: return HoverAction();
    case ActionType::INPUT: return InputAction();
    case ActionType::SEARCH: return SearchAction();
    case ActionType::CLEAR: return ClearAction();
    case ActionType::SWITCH_TAB: return SwitchTabAction();
    case ActionType::CLOSE_TAB: return CloseTabAction();
    case ActionType::NEW_TAB: return NewTabAction();
    case ActionType::VISION_QUERY: return VisionQueryAction();
    case ActionType::ASSERTION: return AssertionAction();
    case ActionType::MATHEMATICAL_OPERATION: return MathmaticAction();
    case ActionType::SEND_KEYS: return SendKeysAction();
    case ActionType::DRAG_DROP: return DragDropAction();
    case ActionType::GET_URL: return GetUrlAction();
    case ActionType::GET_TITLE: return GetTitleAction();
    case ActionType::GET_WINDOW_COUNT: return GetWindowCountAction();
    case ActionType::WAIT_FOR_LOAD: return WaitForLoadAction();
    case ActionType::EVALUATE_JS: return JavaScriptAction();
    case ActionType::WAIT_UNTIL: return WaitUntilAction();
    case ActionType::FILL: return FillAction();
    case ActionType::DB_QUERY: return DbQueryAction();
    case ActionType::GO_BACK: return GoBackAction();
    case ActionType::GO_FORWARD: return GoForwardAction();
    case ActionType::SCROLL_INTO_VIEW: return ScrollIntoViewAction();
    case ActionType::VISARO_SCREENSHOT: return VisaroScreenshotAction();
    case ActionType::DRIVER_QUERY: return NetworkQueryAction();
    case ActionType::NETWORK_ASSERTION: return NetworkAssertionAction();
    case ActionType::UPLOAD_FILE: return UploadFileAction();
    case ActionType::WHILE: return WhileAction();
    case ActionType::JS_DIALOG: return JsDialogAction();
    case ActionType::DEVTOOLS_NETWORK_QUERY: return DevToolsNetworkQueryAction();
    case ActionType::API_CALLS_QUERY: return ApiCallsQueryAction();
    case ActionType::DEVTOOLS_CONSOLE_QUERY: return DevToolsConsoleQueryAction();
    case ActionType::DEVTOOLS_PERFORMANCE_QUERY: return DevToolsPerformanceQueryAction();
    case ActionType::DEVTOOLS_COOKIES_QUERY: return DevToolsCookiesQueryAction();
    case ActionType::DEVTOOLS_STORAGE_QUERY: return DevToolsStorageQueryAction();
    case ActionType::SET_COOKIES: return SetCookiesAction();
    case ActionType::DELETE_COOKIES: return DeleteCookiesAction();
    case ActionType::CLEAR_COOKIES: return ClearCookiesAction();
    case ActionType::GET_COOKIES: return GetCookiesAction();
    case ActionType::SET_LOCAL_STORAGE: return SetLocalStorageAction();
    case ActionType::DELETE_LOCAL_STORAGE: return DeleteLocalStorageAction();
    case ActionType::CLEAR_LOCAL_STORAGE: return ClearLocalStorageAction();
    case ActionType::SET_CLIPBOARD: return SetClipboardAction();
    case ActionType::PASTE_CLIPBOARD: return PasteClipboardAction();
    case ActionType::CLEAR_CLIPBOARD: return ClearClipboardAction();
    case ActionType::DEVTOOLS_CLIPBOARD_QUERY: return DevToolsClipboardQueryAction();
    case ActionType::TEXTUAL_ANALYZER: return TextualAnalyzerQueryAction();
    default:
      break;
  }
  // Reached by the kinds for which has_record is false, and by any other value without a case
  // above.
  throw std::invalid_argument("no action record has the kind '" + std::string(ui_types::to_value(type)) + "'");
}

// The view refers to a static constant of the record class, so it outlives the action.
std::string_view Action::record_name() const {
  return std::visit([](const auto& record) { return record.kName; }, static_cast<const ActionVariant&>(*this));
}

Json to_dict(const Action& action) { return write(action); }

// The empty path marks a top-level action, which makes read_action start its error paths with the
// class name.
Action action_from_dict(const Json& data) { return read_action(data, Path()); }

}  // namespace abstract_syntax_tree::action
