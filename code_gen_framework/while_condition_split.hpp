#pragma once
// Recovers the boundary inside an until-loop body between the statements that
// compute the loop condition's variables (placed in front by the tree
// conversion) and the authored body, from the tree alone.

#include "abstract_syntax_tree/node/base.hpp"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace code_gen_framework {

// The variable names the loop condition references through {{...}} and
// ${...} placeholders, each in its full form and its base form (the part
// before the first "." or "[").
std::unordered_set<std::string> _condition_variable_names(const abstract_syntax_tree::node::WhileNode& node);

// (condition_setup, authored_body): the leading run of body statements that
// assign a referenced variable, and the rest. Both lists hold copies of the
// body's statements in order; the node is not changed.
std::pair<std::vector<abstract_syntax_tree::node::StatementNode>,
          std::vector<abstract_syntax_tree::node::StatementNode>>
split_while_condition_setup(const abstract_syntax_tree::node::WhileNode& node);

}  // namespace code_gen_framework
