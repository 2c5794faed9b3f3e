#pragma once
// The root of every program tree: the import lines its statements need, the
// three statement blocks of a test and the version tag that selects how the
// generators render it.

#include "abstract_syntax_tree/node/base.hpp"

#include <string>
#include <vector>

namespace abstract_syntax_tree::node {

struct ProgramNode {
  std::vector<ImportNode> imports{};  // in order of first need
  BlockNode setup{};
  BlockNode main{};
  BlockNode teardown{};
  std::string pellan_version = "v4";  // "v3" selects the older rendering strategy
  std::string profile_id = "default";

  // The whole tree as JSON text indented by four spaces, ASCII only, every
  // node an object keyed by its field names (`profile_id` first) and no line
  // break at the end. This is what the action tape stores as `ast_json`.
  std::string to_json() const;

  bool operator==(const ProgramNode&) const = default;
};

// The text form of a program is its JSON text.
std::string to_text(const ProgramNode& program);
// The stored form as a JSON value (what `to_json` writes).
Json to_dict(const ProgramNode& program);

}  // namespace abstract_syntax_tree::node
