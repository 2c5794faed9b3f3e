#pragma once
// Python's own text forms, reproduced exactly: json.dumps in its variants,
// repr/str/ascii, float repr, and the str methods and number parsers that
// records and generated code rely on.
//
// Text is UTF-8. A Python string may hold lone surrogates; here they travel as
// generalised UTF-8 (a surrogate code point encoded in three bytes, ED A0..BF xx),
// so every Python str has exactly one byte form and round trips are lossless.
// A byte that begins no valid sequence (a stray continuation byte, a truncated
// or overlong sequence, a code point above U+10FFFF) is read as the code point
// U+DC00 + byte, as Python's 'surrogateescape' decoding does: json.dumps writes
// it as "\udcXX", repr as '\udcXX', and ensure_ascii=False writes the surrogate
// in its three-byte form.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace base::pytext {

using Json = nlohmann::ordered_json;

// json.dumps(obj, ...) keyword arguments.
struct DumpOptions {
  std::optional<int> indent{};      // indent=N (0 still breaks lines); nullopt = one line
  bool sort_keys = false;           // sort_keys=True (code-point order of the keys)
  bool ensure_ascii = true;         // ensure_ascii=False writes non-ASCII as UTF-8
  bool allow_nan = true;            // allow_nan=False: NaN/Infinity throw std::invalid_argument
  bool default_str = false;         // default=str: a value without a JSON form (binary, which
                                    // stands for Python bytes) is written as the string str(b'...')
  // separators=(item, key). When unset: (", ", ": "), or (",", ": ") with indent set.
  std::optional<std::string> item_separator{};
  std::optional<std::string> key_separator{};
};

// json.dumps(obj) and its variants. A binary value has no JSON form: unless
// default_str is set it throws std::invalid_argument, as NaN/Infinity do
// under allow_nan=false; dumps_to then leaves `out` as it was.
std::string dumps(const Json& value, const DumpOptions& options = {});
// Appends to `out` instead of returning a new string (the hot path of writers).
void dumps_to(std::string& out, const Json& value, const DumpOptions& options = {});
// json.dumps(obj, separators=(",", ":")).
std::string dumps_compact(const Json& value);
// Appends one JSON string literal, as json.dumps writes a str.
void dumps_str_to(std::string& out, std::string_view s, bool ensure_ascii = true);

// json.loads: accepts NaN, Infinity and -Infinity, keeps lone surrogate
// escapes (as generalised UTF-8), keeps member order; a repeated key keeps the
// last value at the first key's position, as a Python dict does.
// Throws std::invalid_argument with a message on malformed text.
// An integer outside the 64-bit ranges (int64 for negatives, uint64 otherwise)
// becomes the nearest double, as nlohmann's parser does; Python would keep an
// exact int. Non-negative integers are stored unsigned, also as nlohmann does.
// Nesting deeper than 10000 levels is refused, as dumps refuses it.
Json loads(std::string_view text);

// repr(s), str(s) is the text itself, ascii(s), for a Python str.
std::string repr_str(std::string_view s);
std::string ascii_str(std::string_view s);
// Appends repr(s) to out.
void repr_str_to(std::string& out, std::string_view s);
// repr(s), but between `quote` (' or ") whatever the text holds, the other
// quote character left bare: for generated code whose surrounding text fixes
// the quote. Python reads it back as the same string.
std::string repr_str_quoted(std::string_view s, char quote);

// repr / str of the Python value that json.loads would give for `value`:
// dict, list, str, int, float, True/False/None; a binary value as bytes.
std::string repr(const Json& value);
std::string str(const Json& value);  // a string is itself; everything else as repr

// repr(float) == str(float): shortest round trip, '1e-05', '1e+16', 'inf', 'nan', '-0.0'.
std::string float_repr(double value);
// 'True' / 'False'.
std::string_view bool_repr(bool value);
inline constexpr std::string_view kNone = "None";

// str.isspace for one code point, and for a whole string (False when empty).
bool is_space(char32_t cp);
bool isspace(std::string_view s);
// str.isprintable for one code point. Properties follow Python 3.11's Unicode
// 14.0 database: characters that only later versions (and so ICU) assign count
// as unassigned here too, for printability, case mapping and digits alike.
bool is_printable(char32_t cp);
// str.strip() / lstrip() / rstrip() with no argument: Python's whitespace set.
// The results are views into `s`, so undecodable bytes in them stay as they are.
std::string_view strip(std::string_view s);
std::string_view lstrip(std::string_view s);
std::string_view rstrip(std::string_view s);
// str.strip(chars) with an explicit set of characters.
std::string_view strip(std::string_view s, std::string_view chars);
// str.lower() / str.upper(): full Unicode case mapping.
std::string lower(std::string_view s);
std::string upper(std::string_view s);

// float(s): surrounding whitespace, underscores between digits, 'inf', 'nan',
// 'infinity' in any case. nullopt where Python raises ValueError.
std::optional<double> parse_float(std::string_view s);
// int(s) in base 10: whitespace, sign, underscores between digits, Unicode
// decimal digits. nullopt where Python raises ValueError or the value does not
// fit in 64 bits.
std::optional<long long> parse_int(std::string_view s);

}  // namespace base::pytext
