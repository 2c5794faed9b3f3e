#pragma once
// Python's reading of JSON values, as the prompt texts and parsers rely on it.

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace agent {

using Json = nlohmann::ordered_json;

// bool(value): false for null, false, zero, and an empty text, list, map or
// byte string; true otherwise.
bool py_truthy(const Json& value);

// f"{value}": the text form (a text unchanged, everything else as repr).
std::string py_text(const Json& value);
void append_py_text(std::string& out, const Json& value);

}  // namespace agent
