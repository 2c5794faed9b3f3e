/*
 * Renders parts of the agent's context as prompt text, in the form chosen when the formatter is
 * constructed. Methods that take a JSON map first test it for emptiness, which gives a
 * placeholder, an empty text or no value, then raise std::invalid_argument if it is no map, and
 * then build one string entry by entry. The helpers in the anonymous namespace do the lookups,
 * number checks and secret masking. The formatter holds no state but its form, so calls may come
 * in any order.
 */
#include "agent/prompts/formatter.hpp"

#include "agent/py_value.hpp"
#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace agent::prompts {

namespace {

const Json& require_map(const Json& value, const char* what) {
  if (!value.is_object()) {
    throw std::invalid_argument(std::string(what) + " must be a map, not " + value.type_name());
  }
  return value;
}

// The pointer leads into the map and is null for a missing key, which keeps a missing member apart
// from one that is present but null.
const Json* member(const Json& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

// A numeric member of the scroll context, 0 when missing. Booleans count as
// the integers they are in Python.
struct Number {
  double value = 0;
  Json shown = 0;  // what its text form prints
};

// A missing key counts and prints as 0, while a null or a text raises an error. The JSON value is
// kept beside the double for printing, so 120 prints as 120, and a boolean true adds 1 to a sum
// but prints as a boolean.
Number number_member(const Json& map, std::string_view key) {
  const Json* v = member(map, key);
  if (!v) return {};
  if (v->is_boolean()) return {v->get<bool>() ? 1.0 : 0.0, *v};
  if (!v->is_number()) {
    throw std::invalid_argument(std::string(key) + " must be a number, not " + v->type_name());
  }
  return {v->get<double>(), *v};
}

// round(x) for a percentage: ties go to the even neighbour.
double round_half_even(double x) { return std::nearbyint(x); }

void join_into(std::string& out, const std::vector<std::string>& items, std::string_view separator) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
}

// The arrow tags explained here are the ones format_dom_list builds, so a change to either needs
// the other.
const char* const kDomPreamble =
    "These elements are visible and interactive. Each has an index [#N].\n"
    "For click/select/scroll actions, provide the element's index in target_element.\n"
    "Elements marked [disabled] cannot be interacted with \u2014 do NOT click or type into them. "
    "Choose an alternative or wait.\n"
    "State tags: [checked], [expanded], [collapsed], [selected], [focused], [pressed], [required] "
    "show the element's current state.\n"
    "Scroll tags: [scrollable \u2193Npx \u2191Npx \u2192Npx \u2190Npx] show remaining scrollable distance.";

const char* const kDomSuffix =
    "\n\nIf your target element is NOT in this list, set target_element to null and describe it visually.\n"
    "IMPORTANT: This list may be incomplete \u2014 some buttons, links, or controls visible in the "
    "screenshot might not appear here.\n"
    "Only set target_element to an index when the element's name, value, or text in the list confirms "
    "it matches your intended target. If no element's text confirms the match, you MUST set "
    "target_element to null and describe the target visually \u2014 never guess based on role alone.";

const char* const kVariablesPreamble =
    "The objective references the variables listed below.\n"
    "CRITICAL:\n"
    "   1. You MUST use the EXACT {{variable}} or ${variable} reference syntax in BOTH "
    "action_instruction AND action_params.\n"
    "   2. Never invent {{variable}} or ${variable} syntax for literal values.\n"
    "Non-sensitive variables show their resolved values \u2014 use these ONLY to visually identify "
    "elements on screen.\n"
    "Sensitive variables are auto-injected at execution \u2014 use the reference for TYPE actions ONLY.\n"
    "NEVER write the literal resolved value in action_instruction or action_params \u2014 ALWAYS write "
    "{{variable}} or ${variable} instead.\n"
    "The resolved values help you FIND elements visually, but your OUTPUT must always use {{variable}} "
    "or ${variable} syntax \u2014 in action_instruction and ALL action_params fields without exception.\n"
    "Variables are strictly DATA (names, values, text to type), never action verbs.";

const char* const kFocusHeader =
    "The following describes the currently focused element on the page.\n"
    "This indicates which element has keyboard focus and can receive input.\n";
const char* const kFocusJsonHeader =
    "The following JSON describes the currently focused element on the page.\n"
    "This indicates which element has keyboard focus and can receive input.\n";

const char* const kToolsHeader =
    "In addition to browser actions, you have access to these external tools.\n"
    "Each tool is available as a separate function you can call directly (instead of decide_action) "
    "with its own parameters.\n\n";

// The values that the memory must not show: the text forms of the non-empty
// values of secret variables.
class SecretValues {
 public:
  // Copies the texts out of the records, so the JSON need not live on. A record counts when both
  // its secret and its value are truthy; without the second test an empty secret would turn empty
  // texts in the memory into "***".
  explicit SecretValues(const Json& variables) {
    if (!py_truthy(variables)) return;
    for (const auto& [name, record] : require_map(variables, "variables").items()) {
      require_map(record, "a variable record");
      const Json* secret = member(record, "secret");
      const Json* value = member(record, "value");
      if (secret && py_truthy(*secret) && value && py_truthy(*value)) values_.push_back(py_text(*value));
    }
  }
  bool empty() const { return values_.empty(); }
  bool contains(const std::string& text) const {
    return std::find(values_.begin(), values_.end(), text) != values_.end();
  }

 private:
  std::vector<std::string> values_;
};

// Reached for the items of a list that began with a query record, so a later item of another shape
// is an error and is not printed in some other form.
const Json& query_record_member(const Json& item, const char* key) {
  if (!item.is_object()) {
    throw std::invalid_argument(std::string("a query record must be a map, not ") + item.type_name());
  }
  const Json* value = member(item, key);
  if (!value) throw std::invalid_argument(std::string("a query record lacks '") + key + "'");
  return *value;
}

// Chooses the text of one memory value by its shape: a text equal to a secret, a map with
// extracted_value, a list, and last the general text form. The secret test comes first, so a match
// returns before the value is written anywhere.
std::string display_value(const Json& value, const SecretValues& secrets, bool inline_) {
  if (!secrets.empty() && value.is_string() && secrets.contains(value.get_ref<const std::string&>())) {
    return "***";
  }
  if (value.is_object()) {
    // Such a map is reduced to this one member, compared with the secrets after conversion to
    // text; its other keys are dropped. An extracted_value of 42 gives 42.
    if (const Json* extracted = member(value, "extracted_value")) {
      std::string text = py_text(*extracted);
      if (!secrets.empty() && secrets.contains(text)) return "***";
      return text;
    }
  }
  if (value.is_array()) {
    if (value.empty()) return "(none)";
    const Json& first = value.front();
    // The first item decides for the whole list. One record with query "price" and response "5"
    // becomes Q: price → A: 5.
    if (first.is_object() && first.contains("query")) {
      std::string out;
      for (std::size_t i = 0; i < value.size(); ++i) {
        // A Markdown table row has to stay on one line, so its records are parted by semicolons.
        if (i) out += inline_ ? "; " : "\n";
        out += "Q: ";
        append_py_text(out, query_record_member(value[i], "query"));
        out += " \u2192 A: ";
        append_py_text(out, query_record_member(value[i], "response"));
      }
      return out;
    }
  }
  return py_text(value);
}

}  // namespace

std::string_view value(PromptFormat format) {
  switch (format) {
    case PromptFormat::XML:
      return "xml";
    case PromptFormat::MARKDOWN:
      return "markdown";
    case PromptFormat::PLAIN:
      break;
  }
  return "plain";
}

PromptFormat prompt_format_for(std::string_view name) {
  if (name == "xml") return PromptFormat::XML;
  if (name == "markdown") return PromptFormat::MARKDOWN;
  return PromptFormat::PLAIN;
}

// In XML the title becomes the tag, lowercased and with spaces and slashes turned into
// underscores: "Page URL/Title" gives page_url_title for both the opening and the closing tag.
// Other characters pass into the tag, so a title should hold none that a tag name forbids.
// Markdown and plain share a heading and have no closing mark.
std::string PromptFormatter::section(std::string_view title, std::string_view content) const {
  if (format_ != PromptFormat::XML) return "## " + std::string(title) + "\n" + std::string(content);
  std::string tag = base::pytext::lower(title);
  std::replace(tag.begin(), tag.end(), ' ', '_');
  std::replace(tag.begin(), tag.end(), '/', '_');
  return "<" + tag + ">\n" + std::string(content) + "\n</" + tag + ">";
}

// XML needs no heading level, as the nesting of the tags shows it; the other forms go one level
// deeper than section.
std::string PromptFormatter::subsection(std::string_view title, std::string_view content) const {
  if (format_ != PromptFormat::XML) return "### " + std::string(title) + "\n" + std::string(content);
  return section(title, content);
}

std::string PromptFormatter::format_memory(const Json& memory) const {
  return format_memory(memory, Json());
}

// Collects the secrets once, then writes one entry per key. The JSON type keeps insertion order,
// so the lines follow the order in which the keys were stored. The variables are examined after
// the memory proved non-empty, so a malformed variables value raises nothing while the memory is
// empty.
std::string PromptFormatter::format_memory(const Json& memory, const Json& variables) const {
  if (!py_truthy(memory)) return "(No data stored yet)";
  require_map(memory, "memory");
  const SecretValues secrets(variables);
  std::string out;
  // The table head ends in its own line feed, hence the first row adds none.
  if (format_ == PromptFormat::MARKDOWN) out = "| Key | Value |\n|-----|-------|\n";
  bool first = true;
  for (const auto& [key, value] : memory.items()) {
    if (!first) out += "\n";
    first = false;
    switch (format_) {
      case PromptFormat::XML:
        out += "  <entry key=\"" + key + "\">" + display_value(value, secrets, false) + "</entry>";
        break;
      case PromptFormat::MARKDOWN:
        out += "| " + key + " | " + display_value(value, secrets, true) + " |";
        break;
      case PromptFormat::PLAIN:
        out += "  " + key + ": " + display_value(value, secrets, false);
        break;
    }
  }
  return out;
}

// Empty memory gives an empty text here, where format_memory gives a placeholder sentence.
std::string PromptFormatter::format_assertion_memory(const Json& memory) const {
  if (!py_truthy(memory)) return "";
  require_map(memory, "memory");
  std::string out;
  bool first = true;
  for (const auto& [key, value] : memory.items()) {
    if (!first) out += "\n";
    first = false;
    switch (format_) {
      case PromptFormat::XML:
        out += "  <item key=\"" + key + "\">" + py_text(value) + "</item>";
        break;
      case PromptFormat::MARKDOWN:
        out += "- **" + key + "**: " + py_text(value);
        break;
      case PromptFormat::PLAIN:
        out += "- " + key + ": " + py_text(value);
        break;
    }
  }
  return out;
}

// Any falsy value counts as no focus, an empty map as well as null. XML then gives the bare
// sentence without the header; the other forms keep header and code fence and put the notice
// inside the fence.
std::string PromptFormatter::format_focus_element(const Json& focus_element) const {
  const bool present = py_truthy(focus_element);
  base::pytext::DumpOptions indented;
  indented.indent = 2;
  if (format_ == PromptFormat::XML) {
    if (!present) return "No element currently has keyboard focus.";
    return kFocusHeader + base::pytext::dumps(focus_element, indented);
  }
  std::string out = kFocusJsonHeader;
  out += "```json\n";
  out += present ? base::pytext::dumps(focus_element, indented) : "No focused element";
  out += "\n```";
  return out;
}

// Works from the pixels above and below. With 975 below and 25 above, 25 / 1000 * 100 is 2.5,
// which rounds to the even 2 and reads "top (0%)"; with the two swapped, 97.5 rounds to 98 and
// reads "bottom (100%)".
std::optional<std::string> PromptFormatter::format_scroll_position(const Json& scroll_context) const {
  if (!py_truthy(scroll_context)) return std::nullopt;
  require_map(scroll_context, "scroll context");
  const Number down = number_member(scroll_context, "remaining_down");
  const Number up = number_member(scroll_context, "remaining_up");
  const double total = down.value + up.value;
  // Guards the division below; the negated test turns away a NaN as well as zero and negative
  // sums.
  if (!(total > 0)) return std::nullopt;
  const double pct = round_half_even(up.value / total * 100);
  std::string out = "Page: ";
  if (pct <= 2) {
    out += "top (0%)";
  } else if (pct >= 98) {
    out += "bottom (100%)";
  } else {
    out += py_text(Json(static_cast<long long>(pct))) + "% scrolled";
  }
  out += ". " + py_text(down.shown) + "px below, " + py_text(up.shown) + "px above.";
  if (pct <= 2) {
    out += " Scroll DOWN to see more content.";
  } else if (pct >= 98) {
    out += " Scroll UP to see earlier content.";
  }
  return out;
}

std::string PromptFormatter::format_dom_list(std::string_view flat_dom_str) const {
  return format_dom_list(flat_dom_str, Json());
}

std::string PromptFormatter::format_dom_list(std::string_view flat_dom_str, const Json& scroll_context) const {
  std::string out = kDomPreamble;
  if (py_truthy(scroll_context)) {
    require_map(scroll_context, "scroll context");
    std::vector<std::string> arrows;
    static const std::pair<const char*, const char*> kDirections[] = {
        {"remaining_down", "\u2193"}, {"remaining_up", "\u2191"},
        {"remaining_right", "\u2192"}, {"remaining_left", "\u2190"}};
    // The array fixes the order of the arrows. A distance of 30 is left out and 31 is listed; 400
    // down and 120 up give [scrollable ↓400px ↑120px].
    for (const auto& [key, arrow] : kDirections) {
      const Number distance = number_member(scroll_context, key);
      if (distance.value > 30) arrows.push_back(arrow + py_text(distance.shown) + "px");
    }
    // Height is printed before width, so 720 high and 1280 wide reads 720x1280; a missing one
    // prints as 0.
    out += "\nPage: " + py_text(number_member(scroll_context, "viewport_height").shown) + "x" +
           py_text(number_member(scroll_context, "viewport_width").shown) + " viewport";
    if (arrows.empty()) {
      out += " [no scroll]";
    } else {
      out += " [scrollable ";
      join_into(out, arrows, " ");
      out += "]";
    }
    out += "\n";
  }
  // Ends the preamble line or, after a page line, leaves a blank line before the listing.
  out += "\n";
  out += flat_dom_str;
  out += kDomSuffix;
  return out;
}

std::string PromptFormatter::format_variables(const Json& variables) const {
  if (!py_truthy(variables)) return "";
  require_map(variables, "variables");
  std::string out = kVariablesPreamble;
  out += "\n";
  if (format_ != PromptFormat::XML) {
    out += "| Reference | Value | Sensitive |\n|-----------|-------|-----------|\n";
  }
  bool first = true;
  for (const auto& [name, record] : variables.items()) {
    require_map(record, "a variable record");
    const Json* syntax = member(record, "syntax");
    const Json* secret = member(record, "secret");
    const Json* value = member(record, "value");
    const bool sensitive = secret && py_truthy(*secret);
    const std::string reference = syntax ? py_text(*syntax) : "";
    // The secret flag is tested first, so the text of a sensitive value is not even made here. A
    // missing value leaves its place empty and the row is still written.
    const std::string shown = sensitive ? "(hidden)" : value ? py_text(*value) : "";
    if (!first) out += "\n";
    first = false;
    if (format_ == PromptFormat::XML) {
      out += "  <variable syntax=\"" + reference + "\" value=\"" + shown + "\" sensitive=\"" +
             (sensitive ? "true" : "false") + "\" />";
    } else {
      out += "| " + reference + " | " + shown + " | " + (sensitive ? "Yes" : "No") + " |";
    }
  }
  return out;
}

// Gives the same text in all three forms, as the chosen form is not consulted. Each tool becomes a
// block of lines, and a blank line parts the blocks.
std::string PromptFormatter::format_external_tools(const std::vector<ExternalToolSchema>& tools) const {
  if (tools.empty()) return "";
  std::vector<std::string> blocks;
  for (const ExternalToolSchema& tool : tools) {
    std::vector<std::string> lines;
    lines.push_back("### " + tool.name);
    lines.push_back(tool.description);
    // The pointer is dereferenced as it is, so it has to lead to a JSON value. That value need not
    // be an object; without one the parameter list is left out.
    const Json& parameters = *tool.parameters;
    const Json* properties = parameters.is_object() ? member(parameters, "properties") : nullptr;
    if (properties && py_truthy(*properties)) {
      require_map(*properties, "tool parameter properties");
      const Json* required = member(parameters, "required");
      lines.push_back("Parameters:");
      for (const auto& [pname, schema] : properties->items()) {
        // A parameter is marked when the required array holds its name as a text. With "query" in
        // that array the line starts "  - query (required): ", otherwise "  - query: ".
        const bool is_required = required && required->is_array() &&
                                 std::find(required->begin(), required->end(), Json(pname)) != required->end();
        const Json* description = schema.is_object() ? member(schema, "description") : nullptr;
        lines.push_back("  - " + pname + (is_required ? " (required)" : "") + ": " +
                        (description ? py_text(*description) : ""));
      }
    }
    if (tool.instruction && !tool.instruction->empty()) lines.push_back("Note: " + *tool.instruction);
    std::string block;
    join_into(block, lines, "\n");
    blocks.push_back(std::move(block));
  }
  std::string out = kToolsHeader;
  join_into(out, blocks, "\n\n");
  return out;
}

}  // namespace agent::prompts
