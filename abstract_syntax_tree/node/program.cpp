#include "abstract_syntax_tree/node/program.hpp"

#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

namespace abstract_syntax_tree::node {

Json to_dict(const ProgramNode& program) {
  Json out = Json::object();
  out["profile_id"] = program.profile_id;
  Json imports = Json::array();
  for (const auto& line : program.imports) imports.push_back(to_dict(line));
  out["imports"] = std::move(imports);
  out["setup"] = to_dict(program.setup);
  out["main"] = to_dict(program.main);
  out["teardown"] = to_dict(program.teardown);
  out["pellan_version"] = program.pellan_version;
  return out;
}

std::string ProgramNode::to_json() const {
  base::pytext::DumpOptions options;
  options.indent = 4;
  return base::pytext::dumps(to_dict(*this), options);
}

std::string to_text(const ProgramNode& program) { return program.to_json(); }

}  // namespace abstract_syntax_tree::node
