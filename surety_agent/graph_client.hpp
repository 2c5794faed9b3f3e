#pragma once
// The agent reads the outer tool's context graph only through this port. The
// conversation loop holds one binding for the whole run and never knows which
// one it is:
// - StdioGraphClient, the live binding: every read is one graph_query event on
//   standard output answered by one graph_result line on standard input;
// - SeededGraphClient, the default: every answer comes from the seed in the
//   run configuration, with no input or output at all.
//
// The model reaches the reads of CATALOG as tools named "graph_" + method and
// the source read-backs of READBACK under their own names. Arguments arrive as
// the tool call's JSON object and are handed to the binding unconverted; see
// call_graph_method.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "surety_agent/types.hpp"

namespace surety_agent {

using Json = nlohmann::ordered_json;

// The graph reads, in the order the model is shown them. The set only grows.
inline constexpr std::array<std::string_view, 6> CATALOG = {
    "get_node", "get_edges", "find_by_provenance", "match_by_type", "stale_nodes", "search_similar"};
// The source read-back operations, reached by their bare names.
inline constexpr std::array<std::string_view, 2> READBACK = {"source_read", "source_grep"};

// A graph read failed. Never thrown itself, only as one of the two below.
class GraphQueryError : public std::runtime_error {
 protected:
  using std::runtime_error::runtime_error;
};
// The query was refused (by the outer tool, or this binding cannot serve it).
// The text goes back to the model, which can correct its call.
class GraphMethodError : public GraphQueryError {
 public:
  explicit GraphMethodError(const std::string& message) : GraphQueryError(message) {}
};
// No reply came (time-out or cancellation); fatal for the run.
class GraphTransportError : public GraphQueryError {
 public:
  explicit GraphTransportError(const std::string& message) : GraphQueryError(message) {}
};

// The port. Every argument is the JSON value the model sent, unconverted;
// null stands for an optional argument that was not given. Results are JSON:
// a map or null for get_node, a list for the list reads, a map for the
// read-backs (the live binding returns what the outer tool answers).
class GraphClient {
 public:
  virtual ~GraphClient() = default;
  virtual std::vector<ExistingUseCase> existing_use_cases() = 0;
  virtual Json get_node(const Json& cid) = 0;
  virtual Json get_edges(const Json& cid, const Json& type, const Json& direction, const Json& limit) = 0;
  virtual Json find_by_provenance(const Json& source_id) = 0;
  virtual Json match_by_type(const Json& label, const Json& trust, const Json& freshness, const Json& limit) = 0;
  virtual Json stale_nodes() = 0;
  virtual Json search_similar(const Json& text, const Json& label, const Json& k) = 0;
  virtual Json source_read(const Json& source_id, const Json& anchor, const Json& line_range) = 0;
  virtual Json source_grep(const Json& pattern, const Json& source_id) = 0;
};

// The graph method a tool name reaches: the name without "graph_", or a
// READBACK name itself; nullopt when the name is neither (no graph handler).
std::optional<std::string> graph_method_for_tool(std::string_view tool_name);
// True for a member of CATALOG or READBACK.
bool is_graph_method(std::string_view method);
// The members of CATALOG then READBACK, joined by ", ": what the model is told
// when it names a method that does not exist.
std::string available_graph_methods();

// Calls `method` (a member of CATALOG or READBACK) with the members of the
// argument object as named arguments, filling in the operation's defaults
// (type/trust/freshness/label/anchor/line_range/source_id: null, direction:
// "both", limit: 50, k: 10). An unknown or missing argument throws
// validation::ArgumentError before anything is sent; the binding's own
// errors pass through. Throws std::invalid_argument for a method that is not
// a graph method (check is_graph_method first).
Json call_graph_method(GraphClient& graph, std::string_view method, const Json& arguments);

// One exchange with the outer tool over the control plane: emit the event
// {"type": "graph_query", "id": query_id, "method": method, "params": params}
// and wait for the graph_result line whose id is query_id (dropping replies to
// earlier queries), within `timeout` seconds of empty waiting (nullopt: no
// limit) and until cancellation. Returns false when no reply came; otherwise
// stores the whole reply object in `reply`. The entry binds this to its
// emitter and standard-input dispatcher.
using GraphExchange = std::function<bool(const std::string& query_id, const std::string& method, const Json& params,
                                         std::optional<double> timeout, Json& reply)>;

class StdioGraphClient final : public GraphClient {
 public:
  // Sends nothing yet. `config` must outlive the client; its seed answers
  // existing_use_cases without wire traffic.
  StdioGraphClient(const RunConfig& config, GraphExchange exchange, std::optional<double> timeout = 10.0);

  std::vector<ExistingUseCase> existing_use_cases() override;
  Json get_node(const Json& cid) override;
  Json get_edges(const Json& cid, const Json& type, const Json& direction, const Json& limit) override;
  Json find_by_provenance(const Json& source_id) override;
  Json match_by_type(const Json& label, const Json& trust, const Json& freshness, const Json& limit) override;
  Json stale_nodes() override;
  Json search_similar(const Json& text, const Json& label, const Json& k) override;
  Json source_read(const Json& source_id, const Json& anchor, const Json& line_range) override;
  Json source_grep(const Json& pattern, const Json& source_id) override;

  // Number of queries sent so far; the next query id is "g" + (this + 1).
  std::int64_t queries_sent() const { return n_; }

 private:
  Json query(const std::string& method, const Json& params);

  const RunConfig* config_;
  GraphExchange exchange_;
  std::optional<double> timeout_;
  std::int64_t n_ = 0;
};

class SeededGraphClient final : public GraphClient {
 public:
  // `config` must outlive the client; its seed is read afresh at every call.
  explicit SeededGraphClient(const RunConfig& config);

  std::vector<ExistingUseCase> existing_use_cases() override;
  Json get_node(const Json& cid) override;
  Json get_edges(const Json& cid, const Json& type, const Json& direction, const Json& limit) override;
  Json find_by_provenance(const Json& source_id) override;
  Json match_by_type(const Json& label, const Json& trust, const Json& freshness, const Json& limit) override;
  Json stale_nodes() override;
  Json search_similar(const Json& text, const Json& label, const Json& k) override;
  Json source_read(const Json& source_id, const Json& anchor, const Json& line_range) override;
  Json source_grep(const Json& pattern, const Json& source_id) override;

 private:
  const RunConfig* config_;
};

// The distinct tokens of a text: runs of letters and numbers (any script),
// lower-cased; everything else separates.
std::set<std::string> _tokens(std::string_view s);

// Token-overlap score in [0, 1] of a query against the best of its fields:
// the Jaccard index of the token sets, raised to 0.9 when the whole trimmed
// query (ignoring case) stands inside the field; 0.0 when the query has no
// token.
double lexical_score(std::string_view query, std::initializer_list<std::string_view> fields);

}  // namespace surety_agent
