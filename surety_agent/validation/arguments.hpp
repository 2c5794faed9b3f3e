#pragma once
// Binding of a tool call's argument object to the named parameters of the
// operation it reaches, as a call with keyword arguments binds them: an
// unknown name or a missing required one is an argument error, which the
// conversation loop reports as bad arguments rather than as a failure of the
// operation itself.

#include <nlohmann/json_fwd.hpp>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace surety_agent::validation {

using Json = nlohmann::ordered_json;

// The arguments of a call do not fit the operation: an unknown or missing
// argument, or a value of a kind the operation cannot take at all.
class ArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct Param {
  std::string_view name;
  bool required = true;
};

// Throws ArgumentError when `args` is not an object, holds a key that is not
// one of `params`, or lacks a required one. `operation` names the operation
// in the message.
void bind_arguments(std::string_view operation, const Json& args, std::initializer_list<Param> params);

}  // namespace surety_agent::validation
