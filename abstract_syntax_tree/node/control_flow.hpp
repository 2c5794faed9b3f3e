#pragma once
// How every generator reads a conditional: one if, the else-ifs that nest
// through one-statement false blocks, and at most one else.

#include "abstract_syntax_tree/node/base.hpp"

#include <vector>

namespace abstract_syntax_tree::node {

struct ConditionalBranch {
  const Node* condition;
  const BlockNode* block;
};

struct ConditionalChain {
  // The if first, then each else-if, in order.
  std::vector<ConditionalBranch> branches;
  // The else branch; null when there is none (no false block, or an empty one).
  const BlockNode* else_block = nullptr;
};

// Flattens a conditional. A false block that holds exactly one statement
// whose expression is a conditional is an else-if (that statement's own step
// attributes play no part); any other non-empty false block is the else.
// The chain points into `conditional`, which must outlive it.
ConditionalChain conditional_chain(const ConditionalNode& conditional);

}  // namespace abstract_syntax_tree::node
