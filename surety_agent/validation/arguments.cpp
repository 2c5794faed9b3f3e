/*
 * Checks the names before anything else is read from the arguments. The first unknown key ends the
 * check at once, whereas missing required names are gathered in parameter order and reported in
 * one message.
 */
#include "surety_agent/validation/arguments.hpp"

#include <nlohmann/json.hpp>

#include <vector>

namespace surety_agent::validation {

void bind_arguments(std::string_view operation, const Json& args, std::initializer_list<Param> params) {
  const std::string op(operation);
  if (!args.is_object()) throw ArgumentError(op + "() argument after ** must be a mapping");
  for (const auto& [key, value] : args.items()) {
    bool known = false;
    for (const auto& p : params) known = known || p.name == key;
    if (!known) throw ArgumentError(op + "() got an unexpected keyword argument '" + key + "'");
  }
  std::vector<std::string> missing;
  for (const auto& p : params)
    if (p.required && !args.contains(std::string(p.name))) missing.emplace_back(p.name);
  if (missing.empty()) return;
  std::string msg = op + "() missing " + std::to_string(missing.size()) + " required keyword argument" +
                    (missing.size() > 1 ? "s" : "") + ": ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    // The last name is joined by "and" without a comma: three missing names a, b and c read 'a',
    // 'b' and 'c'.
    if (i) msg += i + 1 == missing.size() ? " and " : ", ";
    msg += "'" + missing[i] + "'";
  }
  throw ArgumentError(msg);
}

}  // namespace surety_agent::validation
