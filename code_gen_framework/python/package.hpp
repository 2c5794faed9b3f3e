#pragma once
// The Python generators' package in one include: the condition classes that
// generated scripts construct (comparisons, composite conditions, arithmetic
// and assertion trees) and the constants that every generator shares. The
// handler registry and the Playwright generators are reached through their
// own headers.

#include "code_gen_framework/python/condition.hpp"  // IWYU pragma: export
#include "code_gen_framework/python/constants.hpp"  // IWYU pragma: export
