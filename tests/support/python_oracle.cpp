/*
 * Writes the script and its input to a scratch folder, runs the interpreter on them through
 * run_process() and returns its standard output. Any non-zero exit, signal or time-out becomes an
 * exception, so a caller never takes partial output for an answer.
 */
#include "tests/support/python_oracle.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/process.hpp"

namespace test_support {

namespace {

// Removes the oracle's scratch folder whatever happens to the run.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "python_oracle_XXXXXX").string();
    // mkdtemp() replaces the X characters in place, so tmpl then holds the real name.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code form reports failure without throwing, which matters in a destructor.
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

std::string run_python(const std::string& script, const std::string& input) {
  ScratchDir dir;
  const auto script_path = dir.path / "oracle.py";
  const auto input_path = dir.path / "input";
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // interpreter starts.
  std::ofstream(script_path, std::ios::binary) << script;
  std::ofstream(input_path, std::ios::binary) << input;
  ProcessOptions options;
  options.input = input;
  options.timeout = std::chrono::milliseconds(120000);
  ProcessResult r = run_process({RUVO_TEST_PYTHON, "-X", "utf8", script_path.string(), input_path.string()}, options);
  if (r.timed_out || r.status != 0) {
    throw std::runtime_error("the oracle script failed (status " + std::to_string(r.status) + "):\n" + r.err +
                             "\n--- script ---\n" + script);
  }
  return r.out;
}

}  // namespace test_support
