#pragma once
// The harness: one run configuration on standard-input line 1, one run mode,
// everything reported in-band on standard output.

#include <nlohmann/json_fwd.hpp>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/concurrency.hpp"

namespace ruvo_runner::cli {

class InputLines;

// A text that should have been JSON and is not, wherever a mode meets it: the
// dispatch reports it as "Invalid JSON: " and the reason.
class JsonParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a run mode gets from the dispatch.
struct ModeContext {
  std::shared_ptr<InputLines> input;  // the rest of standard input, for the control-input reader
  base::CancelToken cancel_event;     // the process-wide cancellation event
};

using Mode = std::function<nlohmann::ordered_json(const nlohmann::ordered_json& config, const ModeContext& ctx)>;

// The four run modes. Each returns a result object; only the legacy
// single-result mode's result is printed.
struct HarnessModes {
  Mode replay;
  Mode bifurcate;
  Mode stream;
  Mode legacy;
  // Writes the environment the binding and the controller clients read,
  // before any mode looks at the configuration.
  std::function<void(const nlohmann::ordered_json& config)> set_env;
};

// The modes of this build.
HarnessModes default_modes();

struct HarnessIo {
  int in_fd = 0;
  FILE* out = stdout;
  FILE* err = stderr;
  std::function<bool(int fd)> is_terminal;  // defaults to isatty
  // The folder of the program itself, where the .env search starts.
  std::string program_dir;
};

// Loads the .env file found from the program's folder upwards, then the one in
// the folder "quarrin" beside the program's folder; neither overwrites a set variable.
void load_env_files(const std::filesystem::path& program_dir);

// The harness dispatch; returns the process exit status.
int run_harness(const HarnessModes& modes, const HarnessIo& io = {});

// Python's truth test of a JSON value.
bool truthy(const nlohmann::ordered_json& value);

// Python's round(value, digits): the nearest value of `digits` decimals to the
// exact binary value, ties to even.
double py_round(double value, int digits);

}  // namespace ruvo_runner::cli
