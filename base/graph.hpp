#pragma once
// A small state-graph engine in the Pregel style: state keys with per-key
// reducers, nodes that read the state and return a partial update, plain and
// conditional edges, and supersteps whose nodes run side by side and whose
// updates are applied together once all of them have finished.
//
// The engine knows nothing of agents; both programs build their graphs on it.
//
// A state is a record of `Slot<T>` members, declared to the engine through a
// `Schema`. A partial update is a value of the same record type in which every
// slot the node does not write stays absent.

#include <algorithm>
#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/concurrency.hpp"

namespace base::graph {

// A state key's value: absent (never written), null, or a value. The system
// tells a missing key apart from one that holds null, so both exist here.
template <class T>
class Slot {
 public:
  using value_type = T;

  Slot() = default;
  Slot(std::nullptr_t) : kind_(Kind::Null) {}
  template <class U>
    requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, Slot>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, std::nullptr_t>)
  Slot(U&& v) : kind_(Kind::Value), value_(std::forward<U>(v)) {}

  static Slot null() { return Slot(nullptr); }

  bool absent() const { return kind_ == Kind::Absent; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool has_value() const { return kind_ == Kind::Value; }
  // Present means written: null or a value.
  bool present() const { return kind_ != Kind::Absent; }

  const T& value() const {
    if (!has_value()) throw std::logic_error("state slot holds no value");
    return *value_;
  }
  T& value() {
    if (!has_value()) throw std::logic_error("state slot holds no value");
    return *value_;
  }
  const T* get() const { return has_value() ? &*value_ : nullptr; }
  T value_or(T fallback) const { return has_value() ? *value_ : std::move(fallback); }

  void reset() {
    kind_ = Kind::Absent;
    value_.reset();
  }

  friend bool operator==(const Slot& a, const Slot& b) {
    if (a.kind_ != b.kind_) return false;
    return a.kind_ != Kind::Value || *a.value_ == *b.value_;
  }

 private:
  enum class Kind : unsigned char { Absent, Null, Value };
  Kind kind_ = Kind::Absent;
  std::optional<T> value_;
};

// Combines the current value of a key with an update's value for it. It is only
// called for keys the update writes.
template <class T>
using Reducer = std::function<Slot<T>(const Slot<T>& current, const Slot<T>& update)>;

// The keys of a state record and how each combines with updates.
template <class S>
class Schema {
 public:
  template <class T>
  Schema& key(std::string name, Slot<T> S::*member, Reducer<T> reducer = nullptr) {
    Channel c;
    c.name = std::move(name);
    c.has_reducer = static_cast<bool>(reducer);
    c.written = [member](const S& update) { return (update.*member).present(); };
    c.apply = [member, reducer = std::move(reducer)](S& state, const S& update) {
      const Slot<T>& u = update.*member;
      if (!u.present()) return;
      if (reducer) {
        state.*member = reducer(state.*member, u);
      } else {
        state.*member = u;
      }
    };
    channels_.push_back(std::move(c));
    return *this;
  }

  // Applies one partial update to the state, key by key.
  void apply(S& state, const S& update) const {
    for (const auto& c : channels_) c.apply(state, update);
  }

  // The names of the keys an update writes, in declaration order.
  std::vector<std::string> written_keys(const S& update) const {
    std::vector<std::string> out;
    for (const auto& c : channels_) {
      if (c.written(update)) out.push_back(c.name);
    }
    return out;
  }

  bool has_reducer(const std::string& name) const {
    for (const auto& c : channels_) {
      if (c.name == name) return c.has_reducer;
    }
    return false;
  }

 private:
  struct Channel {
    std::string name;
    bool has_reducer = false;
    std::function<bool(const S&)> written;
    std::function<void(S&, const S&)> apply;
  };
  std::vector<Channel> channels_;
};

inline const std::string START = "__start__";
inline const std::string END = "__end__";

// The graph ran more supersteps than its budget allows without reaching END.
class GraphRecursionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The graph was built wrongly: an edge to an unknown node, a routing outcome
// missing from its path map, a node name used twice.
class GraphStructureError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

struct InvokeOptions {
  int recursion_limit = 25;
  CancelToken token;
  // Called after each superstep with the names of the nodes that ran, in name order.
  std::function<void(int step, const std::vector<std::string>& nodes)> on_step;
};

// The state as one superstep left it.
template <class S>
struct StateSnapshot {
  int step = 0;                    // 1 for the first superstep of a run
  std::vector<std::string> nodes;  // the nodes that ran in it, in name order
  S state;
};

// Files the state of every superstep of a run under the run's thread id.
// A compiled graph with a checkpointer puts one snapshot after each superstep.
template <class S>
class Checkpointer {
 public:
  virtual ~Checkpointer() = default;
  virtual void put(const std::string& thread_id, StateSnapshot<S> snapshot) = 0;
  // The newest snapshot of the thread, or none.
  virtual std::optional<StateSnapshot<S>> latest(const std::string& thread_id) const = 0;
  // Every snapshot of the thread, oldest first.
  virtual std::vector<StateSnapshot<S>> list(const std::string& thread_id) const = 0;
};

// Keeps the snapshots in process memory for as long as it lives; nothing
// reaches disk. One mutex guards it, because one saver may serve runs on
// several threads.
template <class S>
class MemorySaver final : public Checkpointer<S> {
 public:
  void put(const std::string& thread_id, StateSnapshot<S> snapshot) override {
    std::lock_guard lock(mutex_);
    threads_[thread_id].push_back(std::move(snapshot));
  }
  std::optional<StateSnapshot<S>> latest(const std::string& thread_id) const override {
    std::lock_guard lock(mutex_);
    auto it = threads_.find(thread_id);
    if (it == threads_.end() || it->second.empty()) return std::nullopt;
    return it->second.back();
  }
  std::vector<StateSnapshot<S>> list(const std::string& thread_id) const override {
    std::lock_guard lock(mutex_);
    auto it = threads_.find(thread_id);
    return it == threads_.end() ? std::vector<StateSnapshot<S>>{} : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<StateSnapshot<S>>> threads_;
};

// A run configuration that names the thread its run's snapshots are filed
// under. Only graphs compiled with a checkpointer need one.
template <class C>
concept NamesThread = requires(const C& c) {
  { c.thread_id() } -> std::convertible_to<std::string>;
};

template <class S, class C>
class CompiledGraph;

template <class S, class C>
class StateGraph {
 public:
  using NodeFn = std::function<S(const S& state, const C& config, const CancelToken& token)>;
  using Router = std::function<std::string(const S& state)>;

  explicit StateGraph(Schema<S> schema) : def_(std::make_shared<Def>()) { def_->schema = std::move(schema); }

  StateGraph& add_node(const std::string& name, NodeFn fn) {
    if (name == START || name == END || def_->nodes.count(name)) {
      throw GraphStructureError("node name already in use: " + name);
    }
    def_->nodes.emplace(name, std::move(fn));
    return *this;
  }

  // A node that does not need the branch's cancellation token.
  template <class F>
    requires std::is_invocable_r_v<S, F&, const S&, const C&>
  StateGraph& add_node(const std::string& name, F fn) {
    return add_node(name, NodeFn([fn = std::move(fn)](const S& s, const C& c, const CancelToken&) mutable {
                      return fn(s, c);
                    }));
  }

  // A compiled graph as a node: it starts from the current state and hands its
  // whole final state back as one update.
  StateGraph& add_node(const std::string& name, const CompiledGraph<S, C>& subgraph) {
    return add_node(name, NodeFn([subgraph](const S& s, const C& c, const CancelToken& t) {
                      InvokeOptions o;
                      o.token = t;
                      o.recursion_limit = 1 << 20;  // the parent's budget bounds the run
                      return subgraph.invoke(s, c, o);
                    }));
  }

  StateGraph& add_edge(const std::string& from, const std::string& to) {
    def_->edges[from].push_back(to);
    return *this;
  }

  StateGraph& add_conditional_edges(const std::string& from, Router router,
                                    std::map<std::string, std::string> path_map) {
    def_->branches[from].push_back(Branch{std::move(router), std::move(path_map)});
    return *this;
  }

  CompiledGraph<S, C> compile() const { return compile_with(nullptr); }

  // A graph that files the state of every superstep with `checkpointer`
  // under the thread its run configuration names.
  CompiledGraph<S, C> compile(std::shared_ptr<Checkpointer<S>> checkpointer) const
    requires NamesThread<C>
  {
    return compile_with(std::move(checkpointer));
  }

 private:
  CompiledGraph<S, C> compile_with(std::shared_ptr<Checkpointer<S>> checkpointer) const {
    auto known = [&](const std::string& n) { return n == END || def_->nodes.count(n) > 0; };
    for (const auto& [from, tos] : def_->edges) {
      if (from != START && !def_->nodes.count(from)) throw GraphStructureError("edge from unknown node: " + from);
      for (const auto& to : tos) {
        if (!known(to)) throw GraphStructureError("edge to unknown node: " + to);
      }
    }
    for (const auto& [from, bs] : def_->branches) {
      if (from != START && !def_->nodes.count(from)) throw GraphStructureError("edge from unknown node: " + from);
      for (const auto& b : bs) {
        for (const auto& [outcome, to] : b.path_map) {
          if (!known(to)) throw GraphStructureError("route '" + outcome + "' leads to unknown node: " + to);
        }
      }
    }
    if (!def_->edges.count(START) && !def_->branches.count(START)) {
      throw GraphStructureError("the graph has no entry edge from START");
    }
    // The definition is shared, never copied: a compiled graph is immutable.
    return CompiledGraph<S, C>(std::make_shared<const Def>(*def_), std::move(checkpointer));
  }

  friend class CompiledGraph<S, C>;
  struct Branch {
    Router router;
    std::map<std::string, std::string> path_map;
  };
  struct Def {
    Schema<S> schema;
    std::map<std::string, NodeFn> nodes;  // ordered by name: the order updates are applied in
    std::map<std::string, std::vector<std::string>> edges;
    std::map<std::string, std::vector<Branch>> branches;
  };
  std::shared_ptr<Def> def_;
};

template <class S, class C>
class CompiledGraph {
 public:
  // Runs from START until no node is due. Within a superstep the updates are
  // applied in node-name order after every node has finished; when two nodes
  // of one superstep write the same key that has no reducer, the one whose name
  // sorts last wins. A routing function sees the state as it was before the
  // superstep with its own node's update applied.
  S invoke(S state, const C& config, const InvokeOptions& options = {}) const {
    std::optional<std::string> thread;  // set only when the graph has a checkpointer
    if constexpr (NamesThread<C>) {
      if (checkpointer_) thread = std::string(config.thread_id());
    }
    std::set<std::string> frontier = next_from(START, state);
    int step = 0;
    while (!frontier.empty()) {
      options.token.throw_if_cancelled();
      if (++step > options.recursion_limit) {
        throw GraphRecursionError("Recursion limit of " + std::to_string(options.recursion_limit) +
                                  " reached without hitting a stop condition");
      }
      std::vector<std::string> names(frontier.begin(), frontier.end());
      std::vector<S> updates(names.size());
      if (names.size() == 1) {
        updates[0] = def_->nodes.at(names[0])(state, config, options.token);
      } else {
        std::vector<std::function<void(const CancelToken&)>> branches;
        branches.reserve(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
          branches.emplace_back([&, i](const CancelToken& t) { updates[i] = def_->nodes.at(names[i])(state, config, t); });
        }
        run_parallel(options.token, std::move(branches));
      }

      std::set<std::string> next;
      if (names.size() == 1) {
        def_->schema.apply(state, updates[0]);
        next = next_from(names[0], state);
      } else {
        // Routers of parallel nodes see only their own node's update.
        for (size_t i = 0; i < names.size(); ++i) {
          if (def_->branches.count(names[i])) {
            S view = state;
            def_->schema.apply(view, updates[i]);
            auto n = next_from(names[i], view);
            next.insert(n.begin(), n.end());
          } else {
            auto n = next_from(names[i], state);
            next.insert(n.begin(), n.end());
          }
        }
        for (const auto& u : updates) def_->schema.apply(state, u);
      }
      if (thread) checkpointer_->put(*thread, StateSnapshot<S>{step, names, state});
      if (options.on_step) options.on_step(step, names);
      frontier = std::move(next);
    }
    return state;
  }

  // The checkpointer the graph was compiled with, or nullptr.
  const std::shared_ptr<Checkpointer<S>>& checkpointer() const { return checkpointer_; }

 private:
  friend class StateGraph<S, C>;
  using Def = typename StateGraph<S, C>::Def;
  CompiledGraph(std::shared_ptr<const Def> def, std::shared_ptr<Checkpointer<S>> checkpointer)
      : def_(std::move(def)), checkpointer_(std::move(checkpointer)) {}

  std::set<std::string> next_from(const std::string& from, const S& state) const {
    std::set<std::string> out;
    if (auto it = def_->edges.find(from); it != def_->edges.end()) {
      for (const auto& to : it->second) {
        if (to != END) out.insert(to);
      }
    }
    if (auto it = def_->branches.find(from); it != def_->branches.end()) {
      for (const auto& b : it->second) {
        std::string outcome = b.router(state);
        auto target = b.path_map.find(outcome);
        if (target == b.path_map.end()) {
          throw GraphStructureError("route '" + outcome + "' from '" + from + "' is not in its path map");
        }
        if (target->second != END) out.insert(target->second);
      }
    }
    return out;
  }

  std::shared_ptr<const Def> def_;
  std::shared_ptr<Checkpointer<S>> checkpointer_;
};

}  // namespace base::graph
