#pragma once
// Verb-agnostic checks from which the validators of proposals and designs are
// built. Each check returns an error text (or a list of them), and nothing
// when the input is valid; the calling validator puts its own location in
// front. The texts are read by the model, and the quote text is read back by
// the extract validator, so their wording is fixed.
//
// Numbered source text: one source line per text line, split at line feeds
// (so a trailing line feed makes one more, empty line); a line usually starts
// with its number, a vertical bar and one blank, which is not part of its
// content. Lines are addressed by their position, never by the number
// written in them.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace surety_agent::validation {

using Json = nlohmann::ordered_json;

// The three fields of a citation that the cite check reads.
struct CiteView {
  std::string_view source_id;
  std::string_view anchor;
  std::string_view quote;
};

// The text of lines a..b (1-based, inclusive) for the anchor "L<a>-L<b>",
// with each line's number prefix removed and the lines joined by line feeds;
// nullopt when the anchor is not of that form or the range does not exist.
std::optional<std::string> anchored_lines(std::string_view numbered_text, std::string_view anchor);

// Nothing when the cite is honest: an "img#whole" anchor against one of the
// image sources, or a text anchor whose lines hold the quote verbatim.
std::optional<std::string> verify_cite(const CiteView& cite, std::string_view numbered_text,
                                       const std::set<std::string>& image_source_ids = {});
// Any record with text fields source_id, anchor and quote.
template <class C>
  requires requires(const C& c) {
    std::string_view(c.source_id);
    std::string_view(c.anchor);
    std::string_view(c.quote);
  }
std::optional<std::string> verify_cite(const C& cite, std::string_view numbered_text,
                                       const std::set<std::string>& image_source_ids = {}) {
  return verify_cite(CiteView{cite.source_id, cite.anchor, cite.quote}, numbered_text, image_source_ids);
}

// "<field> '<value>' not in {a, b, c}" unless value is one of allowed.
std::optional<std::string> check_enum(std::string_view value, const std::vector<std::string>& allowed,
                                      std::string_view field);

// One "<where>: missing required field '<f>'" per field of `fields` that is
// absent, null, the empty text or the empty list in `obj` (zero, false and an
// empty map are present), in the order of `fields`.
std::vector<std::string> check_required(const Json& obj, const std::vector<std::string>& fields,
                                        std::string_view where);

// "<where>: unknown ref '<ref>'" unless ref is one of known.
std::optional<std::string> check_ref_exists(std::string_view ref, const std::set<std::string>& known,
                                            std::string_view where);

}  // namespace surety_agent::validation
