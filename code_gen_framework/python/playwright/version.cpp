/*
 * Supplies what the version strategies share: fallback behaviour for operations that a strategy
 * need not override, the factory, the two handler registries and small text helpers. A fallback
 * either returns nullopt, which leaves the emission to the generator, or hands its rendered input
 * back unchanged; js_dialog alone throws. The v3 registry is built from the v4 one, so a row added
 * there reaches both.
 */
#include "code_gen_framework/python/playwright/version.hpp"

#include "base/pytext.hpp"
#include "code_gen_framework/python/playwright/version_v3.hpp"
#include "code_gen_framework/python/playwright/version_v4.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace code_gen_framework::python::playwright {

std::optional<std::string> PellanVersion::selector_bound_gesture(std::string_view, const ast::ValueMap&,
                                                                 const std::vector<std::string>&) const {
  return std::nullopt;
}

std::string PellanVersion::coerce_keyboard_type_text(const ast::FunctionCallNode&, std::string_view args_str) const {
  return std::string(args_str);
}

std::optional<std::string> PellanVersion::step_instruction_id(const ast::StatementNode&) const {
  return std::nullopt;
}

std::optional<std::string> PellanVersion::textual_query(std::string_view, std::string_view, std::string_view) const {
  return std::nullopt;
}

std::string PellanVersion::set_var_value(std::string_view value_code) const { return std::string(value_code); }

std::string PellanVersion::js_dialog(const RenderContext&, const ast::JsDialogNode&, std::string_view) const {
  throw NotImplementedError("JS_DIALOG codegen is V3-only");
}

std::optional<std::string> PellanVersion::dialog_preamble(const RenderContext&, const ast::ProgramNode&,
                                                          std::string_view) const {
  return std::nullopt;
}

// An unknown version is no error: "V3" in capitals also gets the v4 strategy.
std::unique_ptr<PellanVersion> for_version(std::optional<std::string_view> pellan_version) {
  if (pellan_version && *pellan_version == "v3") return std::make_unique<PellanV3>();
  return std::make_unique<PellanV4>();
}

// Indents by entry, not by line: an entry "a\nb" would get the indent before a alone, so callers
// pass one line per entry. The "pass" is needed because Python rejects an empty block.
std::vector<std::string> _indent_block(const std::vector<std::string>& block_lines, std::string_view indent) {
  if (block_lines.empty()) return {std::string(indent) + "pass"};
  std::vector<std::string> out;
  out.reserve(block_lines.size());
  for (const std::string& line : block_lines) out.push_back(std::string(indent) + line);
  return out;
}

std::string _recombine_surrogate_literal(std::string_view value_code) {
  // The size test keeps a lone quote character, which is both first and last, from passing as a
  // literal.
  if (value_code.size() < 2 || value_code.front() != '"' || value_code.back() != '"') {
    return std::string(value_code);
  }
  base::pytext::Json decoded;
  try {
    // Python escapes that JSON lacks, such as \x41, make the parse fail; the input is then kept as
    // it is.
    decoded = base::pytext::loads(value_code);
  } catch (const std::exception&) {
    return std::string(value_code);
  }
  if (!decoded.is_string()) return std::string(value_code);
  const std::string& text = decoded.get_ref<const std::string&>();
  // Only a four-byte sequence encodes a code point beyond U+FFFF.
  bool beyond_bmp = false;
  for (char c : text) {
    // UTF-8 lead bytes of four-byte sequences have the form 11110xxx. U+1F600 starts with F0 and
    // matches; U+20AC starts with E2, where the mask leaves E0, and doesn't.
    if ((static_cast<unsigned char>(c) & 0xF8) == 0xF0) {
      beyond_bmp = true;
      break;
    }
  }
  if (!beyond_bmp) return std::string(value_code);
  return base::pytext::ascii_str(text);
}

const StatementHandlerRegistry& playwright_registry() {
  // Built on the first call, and thread-safely, as a function-local static. Handlers are
  // registered by name, so the compiler won't notice when a name here no longer matches its
  // method.
  static const StatementHandlerRegistry registry = [] {
    using K = NodeKind;
    StatementHandlerRegistry r;
    r.register_handler(K::DriverAttributeNode, "_generate_page_attribute");
    r.register_handler(K::ScrollAtCoordinateNode, "_generate_scroll_at_coordinate");
    r.register_handler(K::SetCookiesNode, "_generate_set_cookies");
    r.register_handler(K::DeleteCookiesNode, "_generate_delete_cookies");
    r.register_handler(K::ClearCookiesNode, "_generate_clear_cookies");
    r.register_handler(K::SetLocalStorageNode, "_generate_set_local_storage");
    r.register_handler(K::DeleteLocalStorageNode, "_generate_delete_local_storage");
    r.register_handler(K::ClearLocalStorageNode, "_generate_clear_local_storage");
    r.register_handler(K::SetClipboardNode, "_generate_set_clipboard");
    r.register_handler(K::PasteClipboardNode, "_generate_paste_clipboard");
    r.register_handler(K::ClearClipboardNode, "_generate_clear_clipboard");
    r.register_handler(K::DevToolsClipboardQueryNode, "_generate_devtools_clipboard_query");
    r.register_handler(K::ApiCallsQueryNode, "_generate_api_calls_query");
    return r;
  }();
  return registry;
}

const StatementHandlerRegistry& playwright_v3_registry() {
  static const StatementHandlerRegistry registry = [] {
    using K = NodeKind;
    // A copy, not a reference, so the v3 rows below leave the shared v4 registry untouched.
    StatementHandlerRegistry r = playwright_registry();
    r.register_handler(K::FindElementNode, "_generate_find_element_v3");
    r.register_handler(K::AssertionNode, "_generate_assertion_v3");
    r.register_handler(K::VisionQueryNode, "_generate_vision_query_v3");
    r.register_handler(K::SelectNode, "_generate_select_v3");
    r.register_handler(K::GetCookiesNode, "_generate_get_cookies");
    return r;
  }();
  return registry;
}

namespace version_detail {

std::string escape_single_quoted(std::string_view text) {
  // The first and last characters are the quotes: it's becomes 'it\'s' and then it\'s, and an
  // empty text leaves an empty body.
  std::string r = base::pytext::repr_str_quoted(text, '\'');
  return r.substr(1, r.size() - 2);
}

bool holds_code(std::string_view text) { return text.find_first_not_of(" \t\n") != std::string_view::npos; }

bool holds_code(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return holds_code(line); });
}

// An empty list gives an empty string, and a separator goes between parts, never after the last.
std::string join_lines(const std::vector<std::string>& lines, std::string_view sep) {
  std::size_t size = 0;
  for (const std::string& line : lines) size += line.size() + sep.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += sep;
    out += lines[i];
  }
  return out;
}

std::string index_text(const std::optional<std::int64_t>& tab_index) {
  return std::to_string(tab_index.value_or(0));
}

// Leaves the choice of quote to repr_str, whereas the default page expression of ScrollGenerator
// fixes single quotes.
std::string profile_page(std::string_view profile_id) {
  return "get_page(" + base::pytext::repr_str(profile_id) + ")";
}

}  // namespace version_detail

}  // namespace code_gen_framework::python::playwright
