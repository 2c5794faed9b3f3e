#pragma once
// The node package in one include: every node kind and the program root.

#include "abstract_syntax_tree/node/base.hpp"     // IWYU pragma: export
#include "abstract_syntax_tree/node/control_flow.hpp"  // IWYU pragma: export
#include "abstract_syntax_tree/node/program.hpp"  // IWYU pragma: export
#include "abstract_syntax_tree/node/walk.hpp"     // IWYU pragma: export
