#include "ruvo_runner/cli/harness.hpp"

#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/dotenv.hpp"
#include "base/files.hpp"
#include "base/pytext.hpp"
#include "ruvo_runner/cli/control_input.hpp"
#include "ruvo_runner/cli/harness_bifurcate.hpp"
#include "ruvo_runner/cli/run_config.hpp"

namespace ruvo_runner::cli {

using Json = nlohmann::ordered_json;

namespace {

void write_line(FILE* out, const Json& obj) {
  std::string line = base::pytext::dumps(obj);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), out);
  // Flushed per line, so a reader on a pipe gets each object at once instead of when the buffer
  // fills.
  std::fflush(out);
}

void write_error_line(FILE* out, const std::string& message) {
  Json e = Json::object();
  e["type"] = "error";
  e["message"] = message;
  write_line(out, e);
}

// Throws when called, not when built, so choosing such a mode ends as an ordinary error line with
// status 1.
Mode unavailable(const char* name) {
  return [name](const Json&, const ModeContext&) -> Json {
    throw std::runtime_error(std::string("the ") + name + " mode is not available in this build");
  };
}

}  // namespace

// Texts count by length alone: "0" and "false" are true, "" is false.
bool truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<long long>() != 0;
    case Json::value_t::number_unsigned:
      return v.get<unsigned long long>() != 0;
    case Json::value_t::number_float:
      return v.get<double>() != 0.0;  // NaN is true, as in Python
    case Json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !v.empty();
    default:
      return true;
  }
}

double py_round(double value, int digits) {
  // printf rounds the exact binary value to the nearest decimal, ties to even,
  // as Python does; scaling by a power of ten first would round twice.
  char text[400];
  // The largest double has 309 digits before the point, so the buffer leaves room for 88 decimals.
  // With one digit, 0.25 is an exact tie and gives 0.2; 0.35 is stored slightly below its decimal
  // and gives 0.3.
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return std::strtod(text, nullptr);
}

HarnessModes default_modes() {
  HarnessModes m;
  m.replay = unavailable("replay");
  m.bifurcate = run_harness_bifurcate;
  m.stream = unavailable("stream");
  m.legacy = unavailable("single-result");
  m.set_env = _set_ruvo_env;
  return m;
}

void load_env_files(const std::filesystem::path& program_dir) {
  // The first file wins over the second, and the process environment over both.
  if (auto found = base::dotenv::find_dotenv(program_dir)) base::dotenv::load_dotenv(*found);
  // For a program folder /opt/app this is /opt/quarrin/.env.
  auto beside = program_dir.parent_path() / "quarrin" / ".env";
  if (std::filesystem::exists(beside)) base::dotenv::load_dotenv(beside);
}

int run_harness(const HarnessModes& modes, const HarnessIo& io) {
  try {
    load_env_files(io.program_dir.empty() ? base::files::program_dir() : std::filesystem::path(io.program_dir));
  } catch (const std::exception& e) {
    std::fprintf(io.err, "ruvo-runner: loading the environment files failed: %s\n", e.what());
    std::fflush(io.err);
    return 1;
  }
  auto is_terminal = io.is_terminal ? io.is_terminal : [](int fd) { return ::isatty(fd) == 1; };
  if (is_terminal(io.in_fd)) {
    std::fputs("ruvo-runner is a pure execution backend. Use pellan-cli for interactive mode.\n", io.err);
    std::fflush(io.err);
    return 1;
  }
  auto input = std::make_shared<InputLines>(io.in_fd);
  try {
    std::optional<std::string> first = input->next_line();
    std::string_view text = first ? base::pytext::strip(*first) : std::string_view{};
    // End of input and a blank first line both mean there is nothing to run, which is no error.
    if (text.empty()) return 0;

    Json config;
    try {
      config = base::pytext::loads(text);
    } catch (const std::invalid_argument& e) {
      // Converted here so that only text that fails to parse gets the "Invalid JSON: " prefix; an
      // invalid_argument thrown later by a mode is reported as it stands.
      throw JsonParseError(e.what());
    }
    modes.set_env(config);

    ModeContext ctx{input, base::CancelToken()};
    auto mode_is = [&](const char* name) {
      if (!config.is_object()) return false;
      auto it = config.find("mode");
      return it != config.end() && it->is_string() && *it == name;
    };
    auto stream = [&] {
      if (!config.is_object()) return false;
      auto it = config.find("stream");
      return it != config.end() && truthy(*it);
    };
    // A named mode wins over the "stream" flag, and an unknown mode name is not refused: {"mode":
    // "x", "stream": 1} runs the stream mode.
    if (mode_is("replay")) {
      modes.replay(config, ctx);
    } else if (mode_is("bifurcate")) {
      modes.bifurcate(config, ctx);
    } else if (stream()) {
      modes.stream(config, ctx);
    } else {
      Json result = modes.legacy(config, ctx);
      // The legacy caller reads exactly one JSON object.
      write_line(io.out, result);
    }
    return 0;
  } catch (const JsonParseError& e) {
    // This handler has to precede the std::exception one, which would otherwise catch
    // JsonParseError as its base class.
    write_error_line(io.out, std::string("Invalid JSON: ") + e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(io.err, "ruvo_runner: ruvo-runner harness crashed: %s\n", e.what());
    std::fflush(io.err);
    write_error_line(io.out, e.what());
    return 1;
  } catch (const base::Cancelled& c) {
    std::fprintf(io.err, "ruvo_runner: ruvo-runner harness crashed: cancelled (%s)\n", c.reason().c_str());
    std::fflush(io.err);
    write_error_line(io.out, c.reason());
    return 1;
  }
}

}  // namespace ruvo_runner::cli
