#pragma once
// The action records and their companion records in one place: every record
// of base.hpp, DataValue and DataReference, MultiSelector and Selector.

#include "abstract_syntax_tree/action/base.hpp"
#include "abstract_syntax_tree/action/data.hpp"
#include "abstract_syntax_tree/action/selector.hpp"
