#pragma once
// Loading a .env file into the process environment, with the grammar and
// ${VAR} expansion of the Python side's loader, so that both read the same
// file the same way. Variables already set in the environment always win.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::dotenv {

// One binding as written: a key with no '=' has no value.
struct Entry {
  std::string key;
  std::optional<std::string> value;
  bool operator==(const Entry&) const = default;
};

// The bindings of a .env text in order (repeats kept), values unquoted and
// unescaped but not yet expanded. Lines that do not parse are skipped.
std::vector<Entry> parse(std::string_view text);

// Expands ${NAME} and ${NAME:-default} in each value, from the process
// environment first and then from the keys earlier in the file; the result
// has one entry per key (the last value of a repeated key, at its first place).
std::vector<Entry> resolve(const std::vector<Entry>& entries);

// Reads `path` and sets every key that has a value and is not already set in
// the process environment (through base::env, so the change hook sees it).
// Returns whether the file defined any key; a missing file defines none.
bool load_dotenv(const std::filesystem::path& path);

// The first ".env" file in start_dir or one of its parents (start_dir may be
// a file: its folder is used).
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start_dir);

}  // namespace base::dotenv
