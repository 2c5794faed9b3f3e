/*
 * Turns a method name and a JSON argument object into a call on a graph client, and answers that
 * call either over the wire or from the run configuration. call_graph_method checks the argument
 * names and fills in defaults before the client sees a value. The live client packs the values
 * into a params object and sends them through query, which numbers the queries and sorts replies
 * into results and errors. The seeded client builds its answers from the configured use cases and
 * ranks searches with lexical_score. Failures leave as exceptions whose type tells the caller
 * whether the model can correct its call.
 */
#include "surety_agent/graph_client.hpp"

#include "base/pytext.hpp"
#include "base/utf8.hpp"
#include "surety_agent/validation/arguments.hpp"
#include "surety_agent/validation/values.hpp"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace surety_agent {

namespace {

using validation::ArgumentError;
using validation::bind_arguments;
using validation::truthy;

// Reads a named argument, or the operation's default when it was not given.
Json arg(const Json& args, const char* name, Json fallback = nullptr) {
  // A key that is present with the value null wins over the default: {"limit": null} gives null,
  // while {} gives the fallback, for instance 50.
  auto it = args.find(name);
  return it == args.end() ? fallback : *it;
}

// An integer count as the seeded reads take it (booleans count, as 0 and 1).
long long count_arg(const Json& v, const char* name) {
  // The order of the tests matters: the JSON library also reports an unsigned number as an
  // integer, so unsigned values must be handled first. Floats, texts and null reach the throw.
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  // Values above 2^62 are capped before the cast. Without the cap 2^63 would turn negative, and
  // the callers, which raise negative counts to 0, would return nothing instead of everything.
  if (v.is_number_unsigned()) return static_cast<long long>(std::min<unsigned long long>(v.get<unsigned long long>(), 1ULL << 62));
  if (v.is_number_integer()) return v.get<long long>();
  throw ArgumentError(std::string(name) + " must be an integer");
}

// get_node and match_by_type share this shape, with title and summary nested under "content".
// search_similar builds a flat hit with a score instead.
Json seed_node(const ExistingUseCase& uc) {
  Json node = Json::object();
  node["cid"] = uc.id;
  node["label"] = "usecase";
  Json content = Json::object();
  content["title"] = uc.title;
  content["summary"] = uc.summary;
  node["content"] = std::move(content);
  return node;
}

// The type test must come first, because get_ref throws on a value that is not a text. A null or
// numeric label simply does not match.
bool is_usecase_label(const Json& label) { return label.is_string() && label.get_ref<const std::string&>() == "usecase"; }

// round(x, 3): correctly rounded from the exact binary value, ties to even.
double round3(double x) {
  // The C library does the rounding while printing and the text is read back: 2/3 prints as
  // "0.667" and returns as 0.667.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", x);
  return std::strtod(buf, nullptr);
}

// ASCII is handled without a library call: 'A' is 65 and 65 + 32 is 97, 'a'. Other code points are
// encoded to UTF-8 first, since the lower-casing works on text.
void append_lower_cp(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
    return;
  }
  out += base::pytext::lower(base::utf8::encode(cp));
}

// The underscore is neither letter nor number, so "get_node" splits into "get" and "node". Beyond
// ASCII the Unicode general category decides; combining marks are in neither mask and end a token.
bool letter_or_number(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace

// The part after the prefix is not checked: "graph_foo" gives "foo", so a caller still has to ask
// is_graph_method. A name shorter than the prefix is harmless, because substr stops at the end of
// the text.
std::optional<std::string> graph_method_for_tool(std::string_view tool_name) {
  constexpr std::string_view prefix = "graph_";
  if (tool_name.substr(0, prefix.size()) == prefix) return std::string(tool_name.substr(prefix.size()));
  for (auto r : READBACK)
    if (r == tool_name) return std::string(tool_name);
  return std::nullopt;
}

bool is_graph_method(std::string_view method) {
  return std::find(CATALOG.begin(), CATALOG.end(), method) != CATALOG.end() ||
         std::find(READBACK.begin(), READBACK.end(), method) != READBACK.end();
}

std::string available_graph_methods() {
  std::string out;
  for (auto m : CATALOG) {
    if (!out.empty()) out += ", ";
    out += m;
  }
  // CATALOG is not empty, so the separator can be written here without testing whether something
  // precedes it.
  for (auto m : READBACK) {
    out += ", ";
    out += m;
  }
  return out;
}

// Each branch binds before it reads. The required names are then fetched with [], which on a
// constant JSON object demands that the key exists; the names marked false are optional and go
// through arg. Types are not checked here, that is left to the client.
Json call_graph_method(GraphClient& graph, std::string_view method, const Json& a) {
  const std::string m(method);
  if (method == "get_node") {
    bind_arguments(m, a, {{"cid"}});
    return graph.get_node(a["cid"]);
  }
  if (method == "get_edges") {
    bind_arguments(m, a, {{"cid"}, {"type", false}, {"direction", false}, {"limit", false}});
    return graph.get_edges(a["cid"], arg(a, "type"), arg(a, "direction", "both"), arg(a, "limit", 50));
  }
  if (method == "find_by_provenance") {
    bind_arguments(m, a, {{"source_id"}});
    return graph.find_by_provenance(a["source_id"]);
  }
  if (method == "match_by_type") {
    bind_arguments(m, a, {{"label"}, {"trust", false}, {"freshness", false}, {"limit", false}});
    return graph.match_by_type(a["label"], arg(a, "trust"), arg(a, "freshness"), arg(a, "limit", 50));
  }
  if (method == "stale_nodes") {
    bind_arguments(m, a, {});
    return graph.stale_nodes();
  }
  if (method == "search_similar") {
    bind_arguments(m, a, {{"text"}, {"label", false}, {"k", false}});
    return graph.search_similar(a["text"], arg(a, "label"), arg(a, "k", 10));
  }
  if (method == "source_read") {
    bind_arguments(m, a, {{"source_id"}, {"anchor", false}, {"line_range", false}});
    return graph.source_read(a["source_id"], arg(a, "anchor"), arg(a, "line_range"));
  }
  if (method == "source_grep") {
    bind_arguments(m, a, {{"pattern"}, {"source_id", false}});
    return graph.source_grep(a["pattern"], arg(a, "source_id"));
  }
  throw std::invalid_argument("not a graph method: " + m);
}

// ---------------------------------------------------------------------------
// Live binding

StdioGraphClient::StdioGraphClient(const RunConfig& config, GraphExchange exchange, std::optional<double> timeout)
    : config_(&config), exchange_(std::move(exchange)), timeout_(timeout) {}

// No reply at all is a transport error. A reply with a truthy "ok" yields its result; otherwise
// the reply's own error text is thrown if it has one. A reply that is not an object, or has
// neither, ends in the general failure text.
Json StdioGraphClient::query(const std::string& method, const Json& params) {
  // The id is used up even when the query fails, so ids never repeat.
  ++n_;
  const std::string id = "g" + std::to_string(n_);
  Json reply;
  if (!exchange_(id, method, params, timeout_, reply))
    throw GraphTransportError("graph_query " + method + ": no reply (timeout or cancelled)");
  if (reply.is_object()) {
    auto ok = reply.find("ok");
    if (ok != reply.end() && truthy(*ok)) {
      auto result = reply.find("result");
      // A successful reply without a "result" member counts as null, which the list and map reads
      // then pass through list_or_empty or map_or_empty.
      return result == reply.end() ? Json() : *result;
    }
    auto error = reply.find("error");
    if (error != reply.end() && truthy(*error)) throw GraphMethodError(validation::text_of(*error));
  }
  throw GraphMethodError("graph_query " + method + " failed");
}

namespace {
// A result that truthy rejects is replaced by an empty list, so list reads have one way to say
// "nothing found". Other results pass through without a check that they are lists.
Json list_or_empty(Json result) { return truthy(result) ? result : Json::array(); }
Json map_or_empty(Json result) { return truthy(result) ? result : Json::object(); }
}  // namespace

std::vector<ExistingUseCase> StdioGraphClient::existing_use_cases() { return config_->existing_use_cases; }

// The result is not wrapped as in the list reads, so a null answer stays null and can be told
// apart from a node.
Json StdioGraphClient::get_node(const Json& cid) {
  Json params = Json::object();
  params["cid"] = cid;
  return query("get_node", params);
}

Json StdioGraphClient::get_edges(const Json& cid, const Json& type, const Json& direction, const Json& limit) {
  Json params = Json::object();
  params["cid"] = cid;
  // Null is sent as an explicit member here, whereas source_read and source_grep leave a null
  // option out of params.
  params["type"] = type;
  params["direction"] = direction;
  params["limit"] = limit;
  return list_or_empty(query("get_edges", params));
}

Json StdioGraphClient::find_by_provenance(const Json& source_id) {
  Json params = Json::object();
  params["source_id"] = source_id;
  return list_or_empty(query("find_by_provenance", params));
}

Json StdioGraphClient::match_by_type(const Json& label, const Json& trust, const Json& freshness, const Json& limit) {
  Json params = Json::object();
  params["label"] = label;
  params["trust"] = trust;
  params["freshness"] = freshness;
  params["limit"] = limit;
  return list_or_empty(query("match_by_type", params));
}

Json StdioGraphClient::stale_nodes() { return list_or_empty(query("stale_nodes", Json::object())); }

Json StdioGraphClient::search_similar(const Json& text, const Json& label, const Json& k) {
  Json params = Json::object();
  params["text"] = text;
  params["label"] = label;
  params["k"] = k;
  return list_or_empty(query("search_similar", params));
}

Json StdioGraphClient::source_read(const Json& source_id, const Json& anchor, const Json& line_range) {
  Json params = Json::object();
  params["source_id"] = source_id;
  if (!anchor.is_null()) params["anchor"] = anchor;
  if (!line_range.is_null()) params["line_range"] = line_range;
  return map_or_empty(query("source_read", params));
}

Json StdioGraphClient::source_grep(const Json& pattern, const Json& source_id) {
  Json params = Json::object();
  params["pattern"] = pattern;
  if (!source_id.is_null()) params["source_id"] = source_id;
  return map_or_empty(query("source_grep", params));
}

// ---------------------------------------------------------------------------
// Seeded binding

SeededGraphClient::SeededGraphClient(const RunConfig& config) : config_(&config) {}

std::vector<ExistingUseCase> SeededGraphClient::existing_use_cases() { return config_->existing_use_cases; }

// A cid that is not a text finds nothing rather than failing. If two use cases share an id, the
// first in the seed wins.
Json SeededGraphClient::get_node(const Json& cid) {
  if (!cid.is_string()) return nullptr;
  for (const auto& uc : config_->existing_use_cases)
    if (uc.id == cid.get_ref<const std::string&>()) return seed_node(uc);
  return nullptr;
}

Json SeededGraphClient::get_edges(const Json&, const Json&, const Json&, const Json&) { return Json::array(); }

Json SeededGraphClient::find_by_provenance(const Json&) { return Json::array(); }

// Trust and freshness are ignored. The limit is looked at after the label, so a wrong limit with
// another label still gives an empty list instead of an error.
Json SeededGraphClient::match_by_type(const Json& label, const Json&, const Json&, const Json& limit) {
  Json out = Json::array();
  if (!is_usecase_label(label)) return out;
  // A negative limit becomes 0 and gives an empty list.
  const long long n = std::max(0LL, count_arg(limit, "limit"));
  const auto& seed = config_->existing_use_cases;
  for (std::size_t i = 0; i < seed.size() && static_cast<long long>(i) < n; ++i) out.push_back(seed_node(seed[i]));
  return out;
}

Json SeededGraphClient::stale_nodes() { return Json::array(); }

// A null label means no filter; a label other than "usecase" gives an empty list before text and k
// are checked.
Json SeededGraphClient::search_similar(const Json& text, const Json& label, const Json& k) {
  Json out = Json::array();
  if (!label.is_null() && !is_usecase_label(label)) return out;
  if (!text.is_string()) throw ArgumentError("text must be a string");
  const long long limit = std::max(0LL, count_arg(k, "k"));
  const auto& query = text.get_ref<const std::string&>();
  std::vector<std::pair<double, const ExistingUseCase*>> hits;
  for (const auto& uc : config_->existing_use_cases) {
    // Title and summary are scored separately and the better one counts, so a long summary does
    // not dilute a title that fits.
    const double s = lexical_score(query, {uc.title, uc.summary});
    // The test uses the exact score, so a very small overlap remains a hit even if it rounds to 0.
    // The stored pointer refers into the configuration's own list.
    if (s > 0) hits.emplace_back(round3(s), &uc);
  }
  // Sorting works on the rounded scores and is stable: 0.3331 and 0.3334 both become 0.333 and
  // keep their seed order.
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = 0; i < hits.size() && static_cast<long long>(i) < limit; ++i) {
    Json hit = Json::object();
    hit["cid"] = hits[i].second->id;
    hit["title"] = hits[i].second->title;
    hit["summary"] = hits[i].second->summary;
    hit["score"] = hits[i].first;
    out.push_back(std::move(hit));
  }
  return out;
}

// Thrown as a method error, not a transport error, so the loop hands the text to the model and the
// run goes on.
Json SeededGraphClient::source_read(const Json&, const Json&, const Json&) {
  throw GraphMethodError("source_read requires the live graph plane (enable graph_reads)");
}

Json SeededGraphClient::source_grep(const Json&, const Json&) {
  throw GraphMethodError("source_grep requires the live graph plane (enable graph_reads)");
}

// ---------------------------------------------------------------------------
// Lexical score

std::set<std::string> _tokens(std::string_view s) {
  // "Log-in, LOG 2" gives the set {"2", "in", "log"}: the hyphen, comma and spaces separate, and
  // the repeated word is kept once.
  std::set<std::string> out;
  std::string cur;
  for (char32_t cp : base::utf8::code_points(s)) {
    if (letter_or_number(cp)) {
      append_lower_cp(cur, cp);
    } else if (!cur.empty()) {
      out.insert(std::move(cur));
      // A string that has been moved from has no specified content, so it must be cleared before
      // the next token is collected.
      cur.clear();
    }
  }
  // A text that ends in a letter or number has no separator after its last token, which is stored
  // here.
  if (!cur.empty()) out.insert(std::move(cur));
  return out;
}

// Example: "user login" against "Login page for user" shares 2 tokens of 2 + 4 - 2 = 4, which
// gives 0.5. Against "New user login flow" the overlap is also 0.5, but the whole query stands
// inside the field, so the score becomes 0.9.
double lexical_score(std::string_view query, std::initializer_list<std::string_view> fields) {
  const auto q = _tokens(query);
  if (q.empty()) return 0.0;
  const std::string needle = base::pytext::lower(base::pytext::strip(query));
  double best = 0.0;
  for (std::string_view field : fields) {
    const auto ft = _tokens(field);
    if (ft.empty()) continue;
    std::size_t both = 0;
    for (const auto& t : q) both += ft.count(t);
    const std::size_t either = q.size() + ft.size() - both;
    double overlap = static_cast<double>(both) / static_cast<double>(either);
    // Taking the maximum keeps a full token match at 1.0 instead of lowering it to 0.9. The needle
    // keeps its punctuation, so "log-in" is not found inside "log in".
    if (!needle.empty() && base::pytext::lower(field).find(needle) != std::string::npos) overlap = std::max(overlap, 0.9);
    best = std::max(best, overlap);
  }
  return best;
}

}  // namespace surety_agent
