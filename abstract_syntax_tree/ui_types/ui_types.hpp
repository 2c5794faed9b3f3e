#pragma once
// The shared UI value types in one place: ActionType; FrameInfo,
// FrameInfoList, FrameType, BoundingBox and the frame Selector; ScrollType,
// ScrollDirection and SelectorType.

#include "abstract_syntax_tree/ui_types/action.hpp"
#include "abstract_syntax_tree/ui_types/frame.hpp"
#include "abstract_syntax_tree/ui_types/scroll.hpp"
#include "abstract_syntax_tree/ui_types/selector.hpp"
