#pragma once
// The conversion package: one public name, ActionToASTConverter.

#include "abstract_syntax_tree/convertor/action_to_ast.hpp"  // IWYU pragma: export

#include <array>
#include <string_view>

namespace abstract_syntax_tree::convertor {

inline constexpr std::array<std::string_view, 1> kPublicNames{"ActionToASTConverter"};

}  // namespace abstract_syntax_tree::convertor

namespace abstract_syntax_tree {
using convertor::ActionToASTConverter;
}  // namespace abstract_syntax_tree
