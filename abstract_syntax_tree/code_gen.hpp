#pragma once
// The base of every script generator, and the block emitter that owns the
// indentation of the code they write.

#include "abstract_syntax_tree/node/base.hpp"
#include "abstract_syntax_tree/node/program.hpp"

#include <string>
#include <string_view>

namespace abstract_syntax_tree {

// Collects the lines of generated code. Only the emitter indents: handlers
// emit flat lines and open or close blocks, so nested control flow comes out
// right whatever handler wrote the line.
class BlockEmitter {
 public:
  explicit BlockEmitter(std::string indent_unit = "    ", int depth = 0);

  // One line at the current depth. An empty text gives an empty line without
  // trailing blanks.
  void line(std::string_view text);
  // Each line of a multi-line text, every one at the current depth (pasted
  // helper code, a rendered sub-expression that spans lines).
  void lines(std::string_view text);
  // The header line of a block, then one level deeper.
  void open(std::string_view header);
  // One level back, then the footer line when one is given ("}" in the
  // brace languages).
  void close(std::string_view footer = {});
  void indent();
  void dedent();

  int depth() const { return depth_; }
  bool empty() const { return text_.empty(); }
  // Every line written so far, each ended by a line break.
  const std::string& text() const { return text_; }
  std::string take();

 private:
  std::string unit_;
  int depth_;
  std::string text_;
};

// A generator turns a whole program tree into the source text of one test.
// Concrete generators add their own construction settings and options; every
// option has a default, so `generate(program)` alone is always valid.
class CodeGenerator {
 public:
  virtual ~CodeGenerator() = default;

  virtual std::string generate(const node::ProgramNode& ast) = 0;

 protected:
  CodeGenerator() = default;
  CodeGenerator(const CodeGenerator&) = default;
  CodeGenerator& operator=(const CodeGenerator&) = default;

  // Renders the statements of `block` in order at the emitter's current
  // depth, each through render_statement. Nested blocks of control-flow
  // statements come back here from their handlers, between open and close.
  void render_block(const node::BlockNode& block, BlockEmitter& out);
  // The statement's expression rendered by its kind. A kind the generator has
  // no handler for is written in its text form.
  virtual void render_statement(const node::StatementNode& statement, BlockEmitter& out);
};

}  // namespace abstract_syntax_tree
