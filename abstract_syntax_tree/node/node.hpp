#pragma once
// The node package in one include: every node kind, the program root, the
// tree walks and the conditional reading that generators share.

#include "abstract_syntax_tree/node/base.hpp"          // IWYU pragma: export
#include "abstract_syntax_tree/node/control_flow.hpp"  // IWYU pragma: export
#include "abstract_syntax_tree/node/program.hpp"       // IWYU pragma: export
#include "abstract_syntax_tree/node/walk.hpp"          // IWYU pragma: export

#include <array>
#include <string_view>

namespace abstract_syntax_tree::node {

// The names the package offers as its public list, in order: the common base
// and the commonly used kinds, then the program root. Every other kind is
// still reachable, through the base module's header.
inline constexpr std::array<std::string_view, 43> kPackageNames{
    "ASTNode", "ImportNode", "VariableNode", "BranchConditionNode", "TestLevelVariableNode",
    "ConditionalNode", "TryExceptNode", "ExceptBlock", "SelectorFallbackNode", "FrameSwitchNode",
    "FunctionCallNode", "FindElementNode", "ResolveVariableNode", "ClickNode", "DriverAttributeNode",
    "ScrollNode", "ReservedKeywordNode", "ChainedCallNode", "ExpressionNode", "VariableReferenceNode",
    "StatementNode", "BlockNode", "VisionQueryNode", "AssertionNode", "MathmaticNode", "NewTabNode",
    "SwitchTabNode", "CloseTabNode", "ClickAtCoordinateNode", "ClearAtCoordinateNode",
    "ScrollAtCoordinateNode", "DragDropNode", "DragDropAtCoordinateNode", "FillNode", "RefreshNode",
    "GoBackNode", "GoForwardNode", "ScrollIntoViewNode", "ElementDragNode", "NetworkQueryNode",
    "NetworkAssertionNode", "JsDialogNode", "ProgramNode"};

}  // namespace abstract_syntax_tree::node
