#include "agent/providers/base.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace agent::providers {

Json BaseProvider::chat_with_tools(const Json&, const Json&, std::string_view, const std::optional<std::string>&,
                                   const base::CancelToken&) {
  return Json::array();
}

Json BaseProvider::_format_text_message(const Json& msg) const {
  Json out = Json::object();
  out["role"] = msg.at("role");
  out["content"] = msg.at("content");
  return out;
}

}  // namespace agent::providers
