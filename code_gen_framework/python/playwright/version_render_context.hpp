#pragma once
// The generation-wide inputs that accompany a version-strategy question.

#include <string>

namespace code_gen_framework::python::playwright {

struct RenderContext {
  // "replay" (a replay body the runner executes), "export" or "binding".
  std::string mode{};
  // "page" in binding scripts (one local page), "get_page" in multi-profile
  // scripts that reach a page through get_page(profile).
  std::string page_expr = "page";
  bool use_vision_api = false;
  std::string profile_id = "default";

  bool operator==(const RenderContext&) const = default;
};

}  // namespace code_gen_framework::python::playwright
