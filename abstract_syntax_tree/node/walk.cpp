/*
 * Walks a tree depth first, calling the visitor on a node before its fields. Both walk overloads
 * build a Walker, whose node() visits one node and passes each field to the field() overload for
 * its type, which leads back to node() for nested nodes. A false result means stop and is handed
 * up through every level; true means carry on.
 */
#include "abstract_syntax_tree/node/walk.hpp"

#include "abstract_syntax_tree/node/fields.hpp"

namespace abstract_syntax_tree::node {

namespace {

class Walker {
 public:
  explicit Walker(FunctionRef<WalkStep(NodeRef)> visit) : visit_(visit) {}

  // Each returns false once the walk has been stopped.
  template <ASTNode T>
  bool node(const T& n) {
    switch (visit_(NodeRef(n))) {
      case WalkStep::kStop: return false;
      // True, not false: only this subtree is skipped, and the siblings are still visited.
      case WalkStep::kSkipChildren: return true;
      case WalkStep::kContinue: break;
    }
    bool go_on = true;
    // The lambda cannot end the field loop, so go_on turns the remaining calls into no-ops after a
    // stop. Without it a later field could be visited and overwrite the false.
    each_field(n, [&](std::string_view, const auto& value) {
      if (go_on) go_on = field(value);
    });
    return go_on;
  }

  bool field(const Node& n) {
    // An empty node slot is passed over without a visit and does not end the walk.
    if (!n) return true;
    return n.visit([&](const auto& inner) { return node(inner); });
  }

  bool field(const Value& v) {
    if (const Node* n = v.as_node()) return field(*n);
    if (const ValueList* list = v.as_list()) return field(*list);
    if (const ValueMap* map = v.as_map()) {
      for (const auto& entry : *map) {
        if (!field(entry.second)) return false;
      }
    }
    return true;
  }

  template <ASTNode T>
  bool field(const T& n) {
    return node(n);
  }

  template <class T>
  bool field(const std::optional<T>& v) {
    return !v || field(*v);
  }

  template <class T>
  bool field(const std::vector<T>& list) {
    // Decided at compile time: a list of plain texts, for example, is not looped over at all.
    if constexpr (ASTNode<T> || std::is_same_v<T, Node> || std::is_same_v<T, Value>) {
      for (const auto& item : list) {
        if (!field(item)) return false;
      }
    }
    return true;
  }

  bool field(const ValueMap& map) {
    for (const auto& entry : map) {
      if (!field(entry.second)) return false;
    }
    return true;
  }

  // Texts, numbers, enumeration members, selectors and frame paths hold no
  // nodes.
  template <class T>
  bool field(const T&) {
    return true;
  }

 private:
  FunctionRef<WalkStep(NodeRef)> visit_;
};

template <ASTNode T>
bool walk_as(Walker& walker, const void* address) {
  // The cast holds because NodeRef sets kind and address together from one object, and the switch
  // in walk picks T by that kind.
  return walker.node(*static_cast<const T*>(address));
}

}  // namespace

bool walk(NodeRef root, FunctionRef<WalkStep(NodeRef)> visit) {
  Walker walker(visit);
  switch (root.kind()) {
#define RUVO_AST_CASE(K) \
  case NodeKind::K: return walk_as<K>(walker, root.address());
    RUVO_AST_NODE_KINDS(RUVO_AST_CASE)
#undef RUVO_AST_CASE
  }
  return true;
}

bool walk(const ProgramNode& program, FunctionRef<WalkStep(NodeRef)> visit) {
  Walker walker(visit);
  for (const auto& line : program.imports) {
    if (!walker.node(line)) return false;
  }
  // The && chain keeps the block order and leaves later blocks unvisited after a stop.
  return walker.node(program.setup) && walker.node(program.main) && walker.node(program.teardown);
}

}  // namespace abstract_syntax_tree::node
