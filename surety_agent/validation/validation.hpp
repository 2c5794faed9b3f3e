#pragma once
// The public checks of the validation package: anchored_lines, check_enum,
// check_ref_exists, check_required and verify_cite.

#include "surety_agent/validation/primitives.hpp"
