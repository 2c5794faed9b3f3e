/*
 * Turns a program tree into an ordered JSON object and then into text; both text forms go through
 * the same to_dict, so they cannot drift apart.
 */
#include "abstract_syntax_tree/node/program.hpp"

#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

namespace abstract_syntax_tree::node {

Json to_dict(const ProgramNode& program) {
  Json imports = Json::array();
  for (const auto& line : program.imports) imports.push_back(to_dict(line));
  Json out = Json::object();
  // A reference into out, so filling members fills out. emplace_back on the list keeps this order
  // and skips any check for a repeated key, so each key must be added once.
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(6);  // growing the member list would copy the blocks
  members.emplace_back("profile_id", program.profile_id);
  members.emplace_back("imports", std::move(imports));
  members.emplace_back("setup", to_dict(program.setup));
  members.emplace_back("main", to_dict(program.main));
  members.emplace_back("teardown", to_dict(program.teardown));
  members.emplace_back("pellan_version", program.pellan_version);
  return out;
}

std::string ProgramNode::to_json() const {
  base::pytext::DumpOptions options;
  options.indent = 4;
  return base::pytext::dumps(to_dict(*this), options);
}

std::string to_text(const ProgramNode& program) { return program.to_json(); }

}  // namespace abstract_syntax_tree::node
