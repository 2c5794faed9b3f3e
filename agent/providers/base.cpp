/*
 * Supplies the tool-calling reply of a provider that does not override it, and a message copier
 * that drops keys other than role and content.
 */
#include "agent/providers/base.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace agent::providers {

Json BaseProvider::chat_with_tools(const Json&, const Json&, std::string_view, const std::optional<std::string>&,
                                   const base::CancelToken&) {
  return Json::array();
}

Json BaseProvider::_format_text_message(const Json& msg) const {
  Json out = Json::object();
  for (const char* key : {"role", "content"}) {
    // A message that is no map fails here on "role".
    if (!msg.is_object() || !msg.contains(key)) throw std::out_of_range(std::string("'") + key + "'");
    out[key] = msg.at(key);
  }
  return out;
}

}  // namespace agent::providers
