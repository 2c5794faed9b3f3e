#pragma once
// The one dispatch from a statement's node kind to the generator operation
// that renders it, shared by every generator family, and the block walker
// that writes a block's statements with their step comment and log line.

#include "abstract_syntax_tree/node/base.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace code_gen_framework::python {

using abstract_syntax_tree::node::BlockNode;
using abstract_syntax_tree::node::Node;
using abstract_syntax_tree::node::NodeKind;
using abstract_syntax_tree::node::StatementNode;
using abstract_syntax_tree::node::Value;

// The kind a row is for: one node kind, or the common base that every node
// kind is an instance of. No kind derives from another, so a row for a kind
// admits exactly that kind, and only the base row admits several.
class NodeType {
 public:
  constexpr NodeType(NodeKind kind) noexcept : kind_(kind), base_(false) {}  // NOLINT
  template <abstract_syntax_tree::node::ASTNode T>
  static constexpr NodeType of() noexcept {
    return NodeType(abstract_syntax_tree::node::kind_of_v<T>);
  }
  // The common base, `ASTNode`.
  static constexpr NodeType ast_node() noexcept { return NodeType(); }

  constexpr bool admits(NodeKind kind) const noexcept { return base_ || kind == kind_; }
  constexpr bool is_base() const noexcept { return base_; }
  constexpr NodeKind kind() const noexcept { return kind_; }
  std::string_view name() const;

  friend constexpr bool operator==(NodeType a, NodeType b) noexcept {
    return a.base_ == b.base_ && (a.base_ || a.kind_ == b.kind_);
  }

 private:
  constexpr NodeType() noexcept : kind_(NodeKind{}), base_(true) {}
  NodeKind kind_;
  bool base_;
};

class StatementHandlerRegistry;

// A row named an operation that the generator does not offer.
class MissingHandlerError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// What the registry needs of a generator: its handler operations, reached by
// name, and optionally a registry of its own for block rendering.
class CodeGeneratorProtocol {
 public:
  virtual ~CodeGeneratorProtocol() = default;

  // Runs the handler operation called `name` on `node` and returns its code
  // text; nullopt when the generator offers no operation of that name.
  virtual std::optional<std::string> call_handler(std::string_view name, const Node& node) = 0;
  // The registry that `generate_block` renders this generator's blocks
  // through; null means the shared default registry.
  virtual const StatementHandlerRegistry* statement_registry() const { return nullptr; }
  // Used in the message of a missing operation.
  virtual std::string_view generator_name() const { return "CodeGenerator"; }

 protected:
  CodeGeneratorProtocol() = default;
  CodeGeneratorProtocol(const CodeGeneratorProtocol&) = default;
  CodeGeneratorProtocol& operator=(const CodeGeneratorProtocol&) = default;
};

// A generator's name-to-operation table: each generator class builds one
// and answers `call_handler` from it.
template <class G>
class HandlerTable {
 public:
  using Method = std::string (G::*)(const Node&);

  HandlerTable(std::initializer_list<std::pair<std::string_view, Method>> rows) : rows_(rows) {
    std::sort(rows_.begin(), rows_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  std::optional<std::string> call(G& generator, std::string_view name, const Node& node) const {
    auto it = std::lower_bound(rows_.begin(), rows_.end(), name,
                               [](const auto& row, std::string_view n) { return row.first < n; });
    if (it == rows_.end() || it->first != name) return std::nullopt;
    return (generator.*(it->second))(node);
  }

 private:
  std::vector<std::pair<std::string_view, Method>> rows_;
};

class StatementHandlerRegistry {
 public:
  struct Row {
    NodeType type;
    std::string method_name;
    bool operator==(const Row&) const = default;
  };

  // The default rows. A copy of a registry is the same class with a copy of
  // the other's rows, independent from then on.
  StatementHandlerRegistry();

  // Drops every row and enters the default table again.
  void _register_default_handlers();
  // A kind already present keeps its place and takes the new name; a new kind
  // is appended after the last row.
  void register_handler(NodeType node_type, std::string method_name);
  // The name of the first row, in table order, that admits the node's kind;
  // nullopt for an absent node or when no row admits it.
  std::optional<std::string_view> get_handler_method_name(const Node& expression) const;
  // The code text of `expression`: its handler's result, or its text form when
  // no row admits it. Throws MissingHandlerError when the row names an
  // operation the generator lacks; a handler's own error passes through.
  std::string handle(const Node& expression, CodeGeneratorProtocol& generator) const;
  // A value that is already text is its own code; a node dispatches as above;
  // anything else is written in its text form.
  std::string handle(const Value& expression, CodeGeneratorProtocol& generator) const;

  const std::vector<Row>& rows() const { return handlers_; }

 private:
  std::vector<Row> handlers_;
};

// The shared registry of the default rows; nothing registers rows on it.
const StatementHandlerRegistry& statement_registry();

// A real step description contains a double quote or a blank; a single raw
// token never counts.
bool _is_step_description(std::string_view desc);

// The lines of `block`, without indentation: for each described statement a
// "# " comment and a print('[Step] ...') line, then the statement's code split
// at its line feeds.
std::vector<std::string> generate_block(const BlockNode& block, CodeGeneratorProtocol& generator);

}  // namespace code_gen_framework::python
