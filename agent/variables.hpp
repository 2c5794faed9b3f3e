#pragma once
// Objective variables: the variable record every producer and consumer
// exchanges ({name: {syntax, value, type, secret, source}}), the lookup table
// from reference text to value text, reference resolution in texts (with dot
// and bracket paths into structured values), and the checks of an objective
// against its variables.
//
// Every operation is a pure function that answers an empty result, or its
// text input unchanged, for absent or empty input.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace agent {

using Json = nlohmann::ordered_json;

// Reference text to value text, in insertion order.
using LookupTable = Json;

// The value's plain text form: texts unchanged, True/False/None, Python's
// float repr, display notation for lists and maps.
std::string plain_text(const Json& value);
// The JSON text form of lists and maps (", " and ": ", ASCII escapes).
std::string json_text(const Json& value);

// `variables` null or an object of records. Secret records are left out
// unless `include_secrets`.
LookupTable build_lookup_table(const Json& variables, bool include_secrets = false);
// Every resolvable {{...}} then ${...} reference replaced; the rest stays.
std::optional<std::string> resolve_text(const std::optional<std::string>& text, const LookupTable& table);
std::string resolve_text(const std::string& text, const LookupTable& table);
// Whole references of the text that the table holds: syntax -> value text.
Json extract_variable_refs(const std::optional<std::string>& text, const LookupTable& table);
// A memory record of a value stored during a run.
Json store_value_to_variable(const std::string& key, const Json& value);
// A new map: the variables, then every store entry as a memory record
// (replacing a variable of the same name in its place).
Json merge_store_into_variables(const Json& variables, const Json& store_data);

// The records whose syntax occurs in the objective, or null when none.
Json filter_variables_by_objective(const Json& variables, const std::optional<std::string>& objective);
// Inner names of references that name no defined variable, in order, repeats included.
std::vector<std::string> find_invented_variables(const std::optional<std::string>& text, const Json& variables);
// One message per clause that uses a secret in an assertion or a condition.
std::vector<std::string> validate_secret_usage(const std::optional<std::string>& objective, const Json& variables);

}  // namespace agent
