#pragma once
// The boxed JSON value of the foundation, under this library's names.

#include "base/json_box.hpp"

namespace agent {

using Json = base::Json;
using base::JsonBox;

}  // namespace agent
