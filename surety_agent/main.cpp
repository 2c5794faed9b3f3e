// surety-agent: reads its run configuration from standard-input line 1, then
// talks NDJSON with the outer tool (control lines in, events out) while the
// conversation loop runs on this thread. Exit status: 0 finished or
// cancelled, 1 error, 3 paused.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "surety_agent/graph_client.hpp"
#include "surety_agent/logging_setup.hpp"
#include "surety_agent/loop.hpp"
#include "surety_agent/stdio.hpp"
#include "surety_agent/turn_client.hpp"
#include "surety_agent/types.hpp"
#include "surety_agent/verbs.hpp"
#include "surety_agent/version.hpp"

namespace sa = surety_agent;

namespace {

int run(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::string line = std::string(sa::__version__) + "\n";
      sa::fd_sink(1)(line);
      return 0;
    }
  }

  sa::StreamEmitter boot(sa::fd_sink(1));
  auto stdin_reader = std::make_unique<sa::LineReader>(0);
  std::string line1 = stdin_reader->read_line().value_or("");
  std::optional<sa::RunConfig> parsed;
  try {
    parsed = sa::RunConfig::validate_json(line1);
  } catch (const sa::ValidationError& e) {
    boot.emit("error", sa::Json{{"message", std::string("invalid run_config: ") + e.what()}});
    return 1;
  }
  const sa::RunConfig& config = *parsed;

  const char* level = std::getenv("SURETY_LOG_LEVEL");
  sa::configure_logging(level ? level : "info");
  sa::get_logger().info("agent_start", sa::Json{{"session_id", config.session_id}});

  sa::StdinDispatcher dispatcher(std::move(stdin_reader));

  const sa::VerbProfile* profile = sa::select_profile(config);
  if (!profile) {
    boot.emit("error", sa::Json{{"message", "unknown verb: " + config.verb}});
    return 1;
  }

  // Queued events reach standard output before the process ends, whatever
  // the loop did: the emitter's destructor closes it, with its 5-second limit,
  // on every way out of this function. It is the only close, so a stalled
  // reader holds up the exit by that limit once.
  sa::BoundedEmitter emitter(sa::fd_sink(1));

  std::unique_ptr<sa::GraphClient> graph;
  if (config.graph_reads) {
    sa::GraphExchange exchange = [&emitter, &dispatcher](const std::string& query_id, const std::string& method,
                                                         const sa::Json& params, std::optional<double> timeout,
                                                         sa::Json& reply) {
      auto got = sa::graph_query(emitter, dispatcher, query_id, method, params, timeout);
      if (!got) return false;
      reply = got->get();
      return true;
    };
    graph = std::make_unique<sa::StdioGraphClient>(config, std::move(exchange));
  } else {
    graph = std::make_unique<sa::SeededGraphClient>(config);
  }
  // Every module logs through the one agent logger, the turn client included.
  sa::TurnClientOptions turn_options;
  turn_options.log = [](std::string_view level, std::string_view event, const sa::Json& fields) {
    sa::get_logger().log(level == "debug"     ? sa::LogLevel::debug
                         : level == "warning" ? sa::LogLevel::warning
                         : level == "error"   ? sa::LogLevel::error
                                              : sa::LogLevel::info,
                         event, fields);
  };
  sa::TurnClient turn_client(std::move(turn_options));
  return sa::run_conversation(config, *profile, turn_client, *graph, emitter, dispatcher);
}

// A failure that escaped the loop: one JSON log line on standard error,
// never anything on standard output.
void report_failure(const std::string& what) {
  std::string line = sa::format_log_line(sa::LogLevel::error, "agent_failed", sa::Json{{"error", what}}) + "\n";
  (void)::write(2, line.data(), line.size());
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that closes standard output must cost only the lost events
  // (the writer reports EPIPE and goes on), never the process.
  std::signal(SIGPIPE, SIG_IGN);
  int status = 1;
  try {
    status = run(argc, argv);
  } catch (const std::exception& e) {
    report_failure(e.what());
    status = 1;
  } catch (...) {
    report_failure("unexpected failure");
    status = 1;
  }
  // The standard-input reader and any stuck writer are detached threads that
  // must not race the static destructors: leave without running them.
  std::_Exit(status);
}
