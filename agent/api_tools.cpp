/*
 * Turns the controller's spec maps into ApiSpec records and builds the schema of the execute_api
 * tool. from_dict runs the name through canonical_api_name, but the output variable through the
 * milder replace_non_ident, which keeps outer underscores. The schema takes a single required
 * argument, the name of the step.
 */
#include "agent/api_tools.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "agent/py_value.hpp"
#include "base/pytext.hpp"

namespace agent {

namespace {

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// One underscore per character (code point) outside the identifier class.
std::string replace_non_ident(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += ident_char(static_cast<char>(c)) ? static_cast<char>(c) : '_';
      ++i;
      continue;
    }
    // The lead byte gives the length of a UTF-8 sequence, so a two-byte letter such as é becomes
    // one underscore, not two. A stray continuation byte counts as one character, and a sequence
    // cut off at the end of the text just ends the loop.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    out += '_';
    i += len;
  }
  return out;
}

std::string text_or_empty(const nlohmann::ordered_json& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || !py_truthy(*it)) return "";
  return py_text(*it);
}

}  // namespace

std::string canonical_api_name(std::string_view raw) {
  std::string s = replace_non_ident(raw);
  // Trimming comes after replacement, so underscores made from symbols go too: "/users/list/"
  // becomes "_users_list_" and then "users_list". Text made of symbols alone gives the empty
  // string.
  std::size_t b = s.find_first_not_of('_');
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of('_');
  return s.substr(b, e - b + 1);
}

// Exact overloads for strings and literals: without them a call would be ambiguous, since text
// converts to both string_view and the JSON type.
std::string canonical_api_name(const std::string& raw) { return canonical_api_name(std::string_view(raw)); }
std::string canonical_api_name(const char* raw) { return canonical_api_name(std::string_view(raw ? raw : "")); }

std::string canonical_api_name(const nlohmann::ordered_json& raw) {
  if (!py_truthy(raw)) return "";
  return canonical_api_name(py_text(raw));
}

ApiSpec ApiSpec::from_dict(const nlohmann::ordered_json& d) {
  if (!d.is_object()) throw std::invalid_argument("'" + std::string(d.type_name()) + "' object is not a spec map");
  ApiSpec spec;
  auto name = d.find("name");
  spec.name = canonical_api_name(name != d.end() && py_truthy(*name) ? *name : nlohmann::ordered_json("api_call"));
  // A name such as "---" is truthy yet has an empty key form.
  if (spec.name.empty()) spec.name = "api_call";
  auto out = d.find("output_variable");
  spec.output_variable = replace_non_ident(out != d.end() && py_truthy(*out) ? py_text(*out) : spec.name);
  // The empty test guards the read of the first character; "2fa" becomes "_2fa".
  if (spec.output_variable.empty() || (spec.output_variable[0] >= '0' && spec.output_variable[0] <= '9')) {
    spec.output_variable.insert(spec.output_variable.begin(), '_');
  }
  spec.source_fragment = text_or_empty(d, "source_fragment");
  auto req = d.find("request");
  // A missing, null or empty request keeps the default empty map.
  if (req != d.end() && py_truthy(*req)) {
    if (!req->is_object()) throw std::invalid_argument("spec request must be a map");
    spec.request = JsonBox(*req);
  }
  spec.id = text_or_empty(d, "id");
  return spec;
}

ExternalToolSchema build_execute_api_schema() {
  ExternalToolSchema schema;
  schema.name = std::string(EXECUTE_API_TOOL);
  schema.description =
      "Execute the API call for the current API task step. Pass `name` = the [API:name] identifier from the task "
      "step. NEVER navigate the browser to an API URL \xe2\x80\x94 call this tool instead. The response is stored "
      "automatically under that name.";
  nlohmann::ordered_json params = nlohmann::ordered_json::object();
  params["type"] = "object";
  params["properties"]["name"]["type"] = "string";
  params["properties"]["name"]["description"] = "The [API:name] identifier of the API task step.";
  params["required"] = nlohmann::ordered_json::array({"name"});
  schema.parameters = JsonBox(std::move(params));
  schema.instruction = "Call this tool to perform the API request for an API task step. Pass the step's `name`. Never navigate to the URL.";
  return schema;
}

}  // namespace agent
