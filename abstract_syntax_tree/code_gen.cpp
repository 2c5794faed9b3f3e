/*
 * Builds the text of generated code line by line and walks a block's statements into it. Depth is
 * kept in the emitter alone, so each open needs a matching close; the default statement renderer
 * writes the expression's text form, and generators can override it.
 */
#include "abstract_syntax_tree/code_gen.hpp"

#include <utility>

namespace abstract_syntax_tree {

BlockEmitter::BlockEmitter(std::string indent_unit, int depth)
    : unit_(std::move(indent_unit)), depth_(depth) {}

void BlockEmitter::line(std::string_view text) {
  if (!text.empty()) {
    for (int i = 0; i < depth_; ++i) text_.append(unit_);
    text_.append(text);
  }
  text_.push_back('\n');
}

void BlockEmitter::lines(std::string_view text) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    // The rest after the last break is a line too, so a text ending in a line break yields one
    // final empty line.
    if (end == std::string_view::npos) {
      line(text.substr(start));
      return;
    }
    line(text.substr(start, end - start));
    start = end + 1;
  }
}

void BlockEmitter::open(std::string_view header) {
  line(header);
  indent();
}

void BlockEmitter::close(std::string_view footer) {
  dedent();
  if (!footer.empty()) line(footer);
}

void BlockEmitter::indent() { ++depth_; }

void BlockEmitter::dedent() {
  if (depth_ > 0) --depth_;
}

std::string BlockEmitter::take() {
  std::string out = std::move(text_);
  // A moved-from string has no guaranteed content, hence the clear; depth_ is left as it is.
  text_.clear();
  return out;
}

void CodeGenerator::render_block(const node::BlockNode& block, BlockEmitter& out) {
  for (const auto& statement : block.statements) render_statement(statement, out);
}

void CodeGenerator::render_statement(const node::StatementNode& statement, BlockEmitter& out) {
  out.line(node::to_text(statement.expression));
}

}  // namespace abstract_syntax_tree
