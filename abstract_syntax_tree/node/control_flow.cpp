/*
 * Walks the nested false blocks in a loop and records pointers into the caller's tree, copying no
 * node.
 */
#include "abstract_syntax_tree/node/control_flow.hpp"

namespace abstract_syntax_tree::node {

ConditionalChain conditional_chain(const ConditionalNode& conditional) {
  ConditionalChain chain;
  const ConditionalNode* current = &conditional;
  chain.branches.push_back({&current->condition, &current->true_block});
  while (current->false_block && current->false_block->statements.size() == 1) {
    const auto* nested = current->false_block->statements.front().expression.get_if<ConditionalNode>();
    if (!nested) break;
    chain.branches.push_back({&nested->condition, &nested->true_block});
    current = nested;
  }
  // Here current is the last conditional reached: for if A, else if B, else C, the branches are A
  // and B, and C becomes the else.
  if (current->false_block && !current->false_block->statements.empty()) {
    chain.else_block = &*current->false_block;
  }
  return chain;
}

}  // namespace abstract_syntax_tree::node
