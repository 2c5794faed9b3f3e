#pragma once
// Renders the agent's context as text for the controller, which
// holds the prompt templates themselves. Three forms, as the controller asks
// for them: XML (Anthropic models), Markdown (Google models) and plain
// (OpenAI and Fireworks models).
//
// Inserted values take Python's text forms (texts unchanged, True/False/None,
// float repr, lists and maps with quoted texts inside); nothing else is
// escaped, so a "<", "|", quote or line feed in a key or value is kept as is.

#include "agent/external_tool_schema.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agent::prompts {

using Json = nlohmann::ordered_json;

enum class PromptFormat { PLAIN, XML, MARKDOWN };

// "plain", "xml", "markdown".
std::string_view value(PromptFormat format);

// The format that a provider announces by name; the match is exact and any
// other name (capitals included) gives PLAIN.
PromptFormat prompt_format_for(std::string_view name);

class PromptFormatter {
 public:
  explicit PromptFormatter(PromptFormat fmt = PromptFormat::PLAIN) : format_(fmt) {}

  PromptFormat format() const { return format_; }

  std::string section(std::string_view title, std::string_view content) const;
  std::string subsection(std::string_view title, std::string_view content) const;

  // The key-value store's entries (a map, or null for none), values of secret
  // variables masked as "***". Raises std::invalid_argument for a list of
  // query records whose later item is no map or lacks `query` or `response`.
  std::string format_memory(const Json& memory) const;
  std::string format_memory(const Json& memory, const Json& variables) const;

  // The focused element (any JSON value; null when nothing has focus).
  std::string format_focus_element(const Json& focus_element) const;

  // The page's vertical scroll position; nullopt for an empty scroll context
  // or one with nothing to scroll.
  std::optional<std::string> format_scroll_position(const Json& scroll_context) const;

  // The flattened DOM listing with its instructions around it.
  std::string format_dom_list(std::string_view flat_dom_str) const;
  std::string format_dom_list(std::string_view flat_dom_str, const Json& scroll_context) const;

  // The objective's variables (map from name to variable record); secret
  // values are shown as "(hidden)".
  std::string format_variables(const Json& variables) const;

  std::string format_external_tools(const std::vector<ExternalToolSchema>& tools) const;

  // The store's entries for assertion contexts: plain text forms, no masking.
  std::string format_assertion_memory(const Json& memory) const;

 private:
  PromptFormat format_;
};

}  // namespace agent::prompts
