// The engine's own cost of one superstep: a graph whose only step runs two
// no-op nodes side by side, invoked from START to END, so what is measured is
// the frontier, the parallel branches, the applied updates and the routing.
// The state carries a history-sized list, as a run's state does, so that a
// copy of the state would show.
//
// Measured twice: back to back, as supersteps follow one another inside a
// run, and after a pause of a millisecond, which lets the branch threads fall
// asleep as they do while a node waits on the browser or the controller.
//
// Prints e.g. "graph superstep, 2 parallel no-op nodes: median 41.2 us, p90 55.0 us (target < 100 us)".
// Exits non-zero only when a run fails (not when the engine is slow).

#include "base/graph.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace {

using base::graph::Slot;

constexpr int kWarmUp = 200;
constexpr int kRuns = 5000;
constexpr int kPausedRuns = 500;
constexpr double kTargetUs = 100.0;

struct State {
  Slot<int> step;
  Slot<std::string> status;
  Slot<std::vector<std::string>> history;
  Slot<double> credits;
};

struct Config {};

base::graph::Schema<State> schema() {
  base::graph::Schema<State> s;
  s.key("step", &State::step)
      .key("status", &State::status)
      .key("history", &State::history)
      .key("credits", &State::credits,
           base::graph::Reducer<double>([](const Slot<double>& cur, const Slot<double>& upd) {
             return Slot<double>(cur.value_or(0.0) + upd.value_or(0.0));
           }));
  return s;
}

State start_state() {
  State s;
  s.step = 12;
  s.status = std::string("continue");
  std::vector<std::string> history;
  for (int i = 0; i < 200; ++i) history.push_back("step " + std::to_string(i) + ": clicked the button labelled Next");
  s.history = std::move(history);
  s.credits = 3.5;
  return s;
}

using Graph = base::graph::CompiledGraph<State, Config>;

// Median and p90 of `runs` invocations in microseconds, `pause` before each.
void measure(const char* label, const Graph& graph, int runs, std::chrono::microseconds pause) {
  const State initial = start_state();
  const Config config;
  int supersteps = 0;
  base::graph::InvokeOptions options;
  options.on_step = [&](int, const std::vector<std::string>&) { ++supersteps; };
  std::vector<double> us;
  us.reserve(runs);
  for (int i = 0; i < kWarmUp + runs; ++i) {
    State s = initial;  // the input copy is the caller's, not the engine's
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    const auto begin = std::chrono::steady_clock::now();
    State out = graph.invoke(std::move(s), config, options);
    const auto end = std::chrono::steady_clock::now();
    if (!out.history.has_value() || out.history.value().size() != 200) throw std::runtime_error("state lost");
    if (i >= kWarmUp) us.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
  }
  if (supersteps != kWarmUp + runs) throw std::runtime_error("expected one superstep per run");
  std::sort(us.begin(), us.end());
  const std::size_t n = us.size();
  const double median = n % 2 ? us[n / 2] : (us[n / 2 - 1] + us[n / 2]) / 2;
  // Nearest rank: the smallest sample with at least 90% of the samples at or below it.
  const double p90 = us[(n * 9 + 9) / 10 - 1];
  std::printf("graph superstep, 2 parallel no-op nodes%s: median %.1f us, p90 %.1f us (target < %.0f us)\n", label,
              median, p90, kTargetUs);
  std::fflush(stdout);
}

}  // namespace

int main() {
  try {
    base::graph::StateGraph<State, Config> g(schema());
    g.add_node("observe", [](const State&, const Config&) { return State{}; });
    g.add_node("predict", [](const State&, const Config&) { return State{}; });
    g.add_edge(base::graph::START, "observe").add_edge(base::graph::START, "predict");
    g.add_edge("observe", base::graph::END).add_edge("predict", base::graph::END);
    const Graph graph = g.compile();
    measure("", graph, kRuns, std::chrono::microseconds(0));
    measure(", after 1 ms idle", graph, kPausedRuns, std::chrono::microseconds(1000));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_graph_superstep: %s\n", e.what());
    return 1;
  }
}
