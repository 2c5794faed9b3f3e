#pragma once
// Depth-first walks over a program tree. The walk hands out references into
// the tree itself (blocks, statements and handlers included), so a long
// program is walked without copying any subtree.

#include "abstract_syntax_tree/node/base.hpp"
#include "abstract_syntax_tree/node/program.hpp"

#include <memory>
#include <type_traits>
#include <utility>

namespace abstract_syntax_tree::node {

// A non-owning reference to a node of any kind.
class NodeRef {
 public:
  template <ASTNode T>
  NodeRef(const T& node) noexcept : kind_(kind_of_v<T>), ptr_(&node) {}  // NOLINT

  NodeKind kind() const noexcept { return kind_; }
  std::string_view kind_name() const { return node::kind_name(kind_); }
  // The node itself, when it is of kind `T`.
  template <ASTNode T>
  const T* get_if() const noexcept {
    return kind_ == kind_of_v<T> ? static_cast<const T*>(ptr_) : nullptr;
  }
  const void* address() const noexcept { return ptr_; }

 private:
  NodeKind kind_;
  const void* ptr_;
};

// A borrowed callable; it must outlive the call it is passed to.
template <class Signature>
class FunctionRef;
template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
             std::is_invocable_r_v<R, F&, Args...>)
  FunctionRef(F&& f) noexcept  // NOLINT
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

enum class WalkStep {
  kContinue,      // go on into this node's fields
  kSkipChildren,  // do not enter this node's fields
  kStop,          // end the whole walk
};

// Visits `root` and then, in field order, every node reachable through its
// fields: nodes, blocks and their statements, handlers, nodes inside lists
// and maps (a query inside a test-level variable, a cookie value, a call
// argument). Returns false when a visit asked to stop.
bool walk(NodeRef root, FunctionRef<WalkStep(NodeRef)> visit);
// The program's imports, then its setup, main and teardown blocks.
bool walk(const ProgramNode& program, FunctionRef<WalkStep(NodeRef)> visit);

// The first node of kind `T` in walk order (statement order, nested blocks
// included), or null.
template <ASTNode T>
const T* find_first(const ProgramNode& program) {
  const T* found = nullptr;
  walk(program, [&](NodeRef ref) {
    if (const T* hit = ref.get_if<T>()) {
      found = hit;
      return WalkStep::kStop;
    }
    return WalkStep::kContinue;
  });
  return found;
}

}  // namespace abstract_syntax_tree::node
