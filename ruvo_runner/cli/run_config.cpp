/*
 * Turns the run configuration into what a run needs: environment variables, a credential, the
 * agent's settings, its variables, evidence numbering and result codes. The process environment is
 * the shared state: _set_ruvo_env fills it before a mode starts, and _resolve_auth later accepts a
 * credential found there. Values are mostly judged by Python's truth test, so null, zero and empty
 * often count as missing. Unusable input is refused by an exception, except in the two _validate
 * functions, which return a message, or nullopt when the input is acceptable.
 */
#include "ruvo_runner/cli/run_config.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "base/env.hpp"
#include "base/pytext.hpp"
#include "ruvo_runner/cli/harness.hpp"

#ifndef RUVO_DEFAULT_RUVO_SERVER_URL
// Applies only when the build has not defined the macro, so a build can supply its own address.
#define RUVO_DEFAULT_RUVO_SERVER_URL "https://controller.invalid/ruvo-server"
#endif
#ifndef RUVO_DEFAULT_VELM_URL
#define RUVO_DEFAULT_VELM_URL "https://variables.invalid"
#endif

namespace ruvo_runner::cli {

const char* const _DEFAULT_RUVO_SERVER_URL = RUVO_DEFAULT_RUVO_SERVER_URL;
const char* const _DEFAULT_VELM_URL = RUVO_DEFAULT_VELM_URL;

namespace {

// Without this check a list or a number would look like a configuration with no keys, because a
// JSON lookup on a non-object finds nothing. The argument is returned so that the check can wrap a
// lookup.
const Json& require_object(const Json& config) {
  if (!config.is_object()) {
    throw std::runtime_error("the run configuration must be a JSON object");
  }
  return config;
}

// A null pointer means the key is absent; a key holding JSON null gives a valid pointer. The
// pointer leads into `obj` and must not be used after `obj` is changed.
const Json* find(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool truthy_key(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  return v != nullptr && truthy(*v);
}

// The first truthy value of `config[key]`, then the fallback key.
const Json* first_truthy(const Json& config, std::string_view key, std::string_view fallback) {
  // An empty "username" does not block "cx_username": a falsy value moves on to the fallback key
  // just as a missing one does.
  if (const Json* v = find(config, key); v && truthy(*v)) return v;
  if (const Json* v = find(config, fallback); v && truthy(*v)) return v;
  return nullptr;
}

// A variable set to the empty text counts as not set.
bool env_nonempty(std::string_view name) {
  auto v = base::env::get(name);
  return v && !v->empty();
}

std::string python_type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "str";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "float";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::array: return "list";
    case Json::value_t::null: return "NoneType";
    default: return "dict";
  }
}

// The URLs are written unchanged, so only text is acceptable.
const std::string& url_text(const Json& v, std::string_view key) {
  if (!v.is_string()) throw std::runtime_error(std::string(key) + " must be a string, got: " + python_type_name(v));
  return v.get_ref<const std::string&>();
}

// The configuration can only turn a switch on: an explicit false still yields to an environment
// value of "1". That value has to be exactly "1"; "true" does not count.
bool switch_on(const Json& config, std::string_view key, const char* env_name) {
  if (truthy_key(config, key)) return true;
  auto v = base::env::get(env_name);
  return v && *v == "1";
}

}  // namespace

// The fallback replaces an absent key only. A key holding null is returned as null, so {"width":
// null} does not become 1280 in _build_agent_config.
Json config_get(const Json& config, std::string_view key, const Json& fallback) {
  const Json* v = find(require_object(config), key);
  return v ? *v : fallback;
}

Json _build_agent_config(const Json& config, const Json& model_name) {
  require_object(config);
  Json out = Json::object();
  auto copy = [&](const char* key, const Json& fallback) { out[key] = config_get(config, key, fallback); };
  copy("url", nullptr);
  copy("require_start_url", false);
  copy("headless", false);
  copy("width", 1280);
  copy("height", 800);
  copy("max_steps", 50);
  copy("wait_after_action_ms", 2000);
  // Fixed here: a "verbose" key in the configuration has no effect.
  out["verbose"] = false;
  copy("debug", false);
  copy("screenshot_dir", "./screenshots");
  copy("run_id", "run");
  copy("test_id", "test");
  out["model"] = model_name;
  copy("browser_mode", "default");
  copy("cdp_endpoint", nullptr);
  copy("ws_endpoint", nullptr);
  // Inline variables win outright and the file is then not even opened. An empty object counts as
  // none, so the file is still used.
  if (const Json* v = find(config, "variables"); v && truthy(*v)) {
    out["variables"] = *v;
  } else {
    out["variables"] = _load_variables_file(config_get(config, "variables_file", nullptr));
  }
  copy("global_context", nullptr);
  copy("local_context", nullptr);
  copy("enable_task_skills", false);
  out["bifurcation_phases"] = switch_on(config, "bifurcation_phases", "RUVO_BIFURCATION_PHASES");
  out["network_ws"] = switch_on(config, "network_ws", "RUVO_NETWORK_WS");
  out["network_sse"] = switch_on(config, "network_sse", "RUVO_NETWORK_SSE");
  const Json* bug = find(config, "bug_detection");
  // Only these two exact texts are kept; true, "Stop" or a missing key all become "off".
  bool accepted = bug && bug->is_string() && (*bug == "stop" || *bug == "continue");
  out["bug_detection"] = accepted ? *bug : Json("off");
  return out;
}

// Reports the first problem found. Only the presence of the four fields is checked, not their
// types, and an empty prior_runs array passes.
std::optional<std::string> _validate_session_context(const Json& session_context) {
  if (session_context.is_null()) return std::nullopt;
  if (!session_context.is_object()) return "session_context must be a JSON object";
  const Json* runs = find(session_context, "prior_runs");
  if (runs == nullptr || runs->is_null()) return "session_context missing required 'prior_runs' field";
  if (!runs->is_array()) return "session_context.prior_runs must be an array";
  for (std::size_t i = 0; i < runs->size(); ++i) {
    const Json& entry = (*runs)[i];
    // The index counts from zero: a second entry without a status gives
    // "session_context.prior_runs[1] missing required 'status' field".
    std::string where = "session_context.prior_runs[" + std::to_string(i) + "]";
    if (!entry.is_object()) return where + " must be an object";
    for (const char* field : {"index", "objective", "summary", "status"}) {
      if (!entry.contains(field)) return where + " missing required '" + field + "' field";
    }
  }
  return std::nullopt;
}

namespace {

// Calls fn(entry) for each earlier run of a truthy context with truthy runs.
template <class Fn>
void for_each_prior_run(const Json& session_context, Fn&& fn) {
  // A falsy or non-object context counts as no earlier runs, but truthy runs of the wrong type
  // throw: prior_runs "" is skipped, "x" is refused. Entries ahead of a bad one have already been
  // passed to fn by then.
  if (!truthy(session_context) || !session_context.is_object()) return;
  const Json* runs = find(session_context, "prior_runs");
  if (runs == nullptr || !truthy(*runs)) return;
  if (!runs->is_array()) throw std::runtime_error("session_context.prior_runs must be an array");
  for (const Json& entry : *runs) {
    if (!entry.is_object()) throw std::runtime_error("session_context.prior_runs entries must be objects");
    fn(entry);
  }
}

// A later run replaces the whole record of the same name; fields of two records are never mixed.
// The result therefore depends on visiting the runs in array order.
void merge_run_variables(Json& prior, const Json& entry) {
  const Json* vars = find(entry, "variables");
  if (vars == nullptr || !truthy(*vars)) return;
  if (!vars->is_object()) throw std::runtime_error("session_context.prior_runs variables must be an object");
  for (const auto& [name, record] : vars->items()) prior[name] = record;
}

}  // namespace

// Returns one short pointer per earlier run and, as a second effect, merges the variables of those
// runs into agent_config. The agent's own variables have the last word: with x = 1 in run 0, x = 2
// in run 1 and x = 3 in agent_config, x stays 3.
Json _import_session_context(const Json& session_context, Json& agent_config) {
  Json entries = Json::array();
  Json prior = Json::object();
  for_each_prior_run(session_context, [&](const Json& entry) {
    const Json* summary = find(entry, "summary");
    Json pointer = Json::object();
    pointer["index"] = config_get(entry, "index", nullptr);
    // The objective stands in only when the summary key is absent; a null or empty summary is
    // kept.
    pointer["one_liner"] = summary != nullptr ? *summary : config_get(entry, "objective", "");
    // Only "passed" counts as complete; any other status, or none, is reported as "failed".
    pointer["status"] = config_get(entry, "status", nullptr) == "passed" ? "complete" : "failed";
    pointer["final_url"] = config_get(entry, "final_url", "");
    entries.push_back(std::move(pointer));
    merge_run_variables(prior, entry);
  });
  // When no earlier run brought variables, agent_config is left exactly as it was.
  if (!prior.empty()) {
    const Json* own = agent_config.is_object() ? find(agent_config, "variables") : nullptr;
    if (own != nullptr && truthy(*own)) {
      if (!own->is_object()) throw std::runtime_error("variables must be a JSON object");
      // `own` points into agent_config, so its records are copied into `prior` before the
      // assignment below replaces the object it points to.
      for (const auto& [name, record] : own->items()) prior[name] = record;
    }
    agent_config["variables"] = std::move(prior);
  }
  return entries;
}

// The same merge as in _import_session_context, without pointers and without the agent's own
// variables on top.
Json _prior_run_variables(const Json& session_context) {
  Json prior = Json::object();
  for_each_prior_run(session_context, [&](const Json& entry) { merge_run_variables(prior, entry); });
  return prior;
}

// Removes one suffix at most: "host/api/" and "host/api" both give "host", while "host/api/api"
// gives "host/api".
std::string _strip_api_suffix(std::string_view url) {
  for (std::string_view suffix : {std::string_view("/api/"), std::string_view("/api")}) {
    if (url.size() >= suffix.size() && url.substr(url.size() - suffix.size()) == suffix) {
      return std::string(url.substr(0, url.size() - suffix.size()));
    }
  }
  return std::string(url);
}

// Base64 of "user:key", without the "Basic " scheme word. User "a" and key "b" give "YTpi".
std::string basic_credential(std::string_view user, std::string_view key) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string in;
  in.reserve(user.size() + key.size() + 1);
  in.append(user).push_back(':');
  in.append(key);
  std::string out;
  // Four characters per started group of three bytes: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for an input shorter than two
  // bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The casts matter where char is signed: a byte of 0x80 or more would be sign-extended and
    // spoil the bits above it.
    unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  // One byte left gives two characters and "==", two bytes give three characters and "=". User "a"
  // with an empty key is "a:", which becomes "YTo=".
  if (std::size_t rest = in.size() - i; rest > 0) {
    unsigned n = (unsigned char)in[i] << 16 | (rest == 2 ? (unsigned char)in[i + 1] << 8 : 0u);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

void _set_ruvo_env(const Json& config) {
  require_object(config);
  using base::pytext::str;
  // Both URLs are resolved first: a URL that is not text refuses the run
  // before anything has been written.
  std::string server;
  // The configuration comes first, then the two environment names in this order, then the built-in
  // default.
  if (const Json* v = find(config, "ruvo_server_url"); v && truthy(*v)) {
    server = url_text(*v, "ruvo_server_url");
  } else if (env_nonempty("ONDREL_AI_API_HOST")) {
    server = *base::env::get("ONDREL_AI_API_HOST");
  } else if (env_nonempty("RUVO_SERVER_API_HOST")) {
    server = *base::env::get("RUVO_SERVER_API_HOST");
  } else {
    server = _DEFAULT_RUVO_SERVER_URL;
  }
  std::string velm;
  if (const Json* v = find(config, "tms_base_url"); v && truthy(*v)) {
    velm = url_text(*v, "tms_base_url");
  } else if (env_nonempty("VELM_URL")) {
    velm = *base::env::get("VELM_URL");
  } else {
    velm = _DEFAULT_VELM_URL;
  }
  // The two halves are looked up independently, so "username" may be paired with "cx_access_key".
  // Nothing is written unless both are found.
  const Json* user = first_truthy(config, "username", "cx_username");
  const Json* key = first_truthy(config, "access_key", "cx_access_key");
  if (user && key) {
    std::string u = str(*user), k = str(*key);
    base::env::set("CX_USERNAME", u);
    base::env::set("CX_ACCESS_KEY", k);
    // A credential already in the environment is kept here. _resolve_auth is stricter: it
    // overwrites it when the configuration has both "username" and "access_key".
    if (!env_nonempty("ONDRELAI_BASIC_AUTH")) base::env::set("ONDRELAI_BASIC_AUTH", basic_credential(u, k));
  }
  if (const Json* v = find(config, "session_id"); v && truthy(*v)) base::env::set("ONDRELAI_SESSION_ID", str(*v));
  if (const Json* v = find(config, "source"); v && truthy(*v)) {
    base::env::set("ONDRELAI_SOURCE", str(*v));
  } else if (!env_nonempty("ONDRELAI_SOURCE")) {
    // Reached only when neither the configuration nor the environment names a source.
    base::env::set("ONDRELAI_SOURCE", "pellan-cli");
  }

  // Both names get the same value, so readers of either one reach the same server. Unlike the
  // address below, this one keeps an "/api" ending.
  base::env::set("ONDREL_AI_API_HOST", server);
  base::env::set("RUVO_SERVER_API_HOST", server);

  base::env::set("VELM_URL", _strip_api_suffix(velm));
  base::env::set("ONDREL_SMART", "1");

  const Json* vars = find(config, "variables");
  // Variables of the wrong shape are passed over here, not refused, since this step only exports
  // secrets.
  if (vars == nullptr || !truthy(*vars) || !vars->is_object()) return;
  for (const auto& [name, record] : vars->items()) {
    if (!record.is_object() || !truthy_key(record, "secret")) continue;
    const Json* value = find(record, "value");
    // Only null and the empty text count as no value; a secret of 0 or false is still exported as
    // text.
    if (value == nullptr || value->is_null() || (value->is_string() && value->get_ref<const std::string&>().empty())) {
      continue;
    }
    // Only the part after the last dot names the variable: "login.password" is exported as
    // "password".
    auto dot = name.rfind('.');
    std::string bare = dot == std::string::npos ? name : name.substr(dot + 1);
    // A name the environment cannot hold is not exported rather than failing half-way.
    if (bare.empty() || bare.find('=') != std::string::npos || bare.find('\0') != std::string::npos) continue;
    // A variable already set wins, and so does an earlier record: of "a.token" and "b.token" only
    // the first one is exported.
    if (base::env::is_set(bare)) continue;
    std::string text = str(*value);
    // An environment value ends at its first NUL, so such a text would be cut short; it is skipped
    // instead.
    if (text.find('\0') != std::string::npos) continue;
    base::env::set(bare, text);
  }
}

// Follows config.json to <base>/profiles/<active_profile>/<default_env>/credentials. Gives null
// when there is no home folder, no active profile or no credentials file to open. A file that
// opens but does not parse is not treated as missing: the parser's exception passes to the caller.
Json active_stored_credentials(const std::optional<std::filesystem::path>& base_dir) {
  namespace fs = std::filesystem;
  fs::path base;
  if (base_dir && !base_dir->empty()) {
    base = *base_dir;
  } else {
    auto home = base::env::get("HOME");
    if (!home || home->empty()) return nullptr;
    base = fs::path(*home) / ".ondrelai" / "pellanai";
  }
  auto read_json = [](const fs::path& p) -> std::optional<Json> {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return base::pytext::loads(text.str());
  };
  Json settings = Json::object();
  if (auto cfg = read_json(base / "config.json")) settings = std::move(*cfg);
  if (!settings.is_object()) return nullptr;
  const Json* profile = find(settings, "active_profile");
  if (profile == nullptr || !profile->is_string() || profile->get_ref<const std::string&>().empty()) return nullptr;
  // Used when default_env is missing or is not a text.
  std::string env = "prod";
  if (const Json* e = find(settings, "default_env"); e && e->is_string()) env = e->get<std::string>();
  auto creds = read_json(base / "profiles" / profile->get<std::string>() / env / "credentials");
  return creds ? *creds : Json(nullptr);
}

// Tries the sources in a fixed order and stops at the first that serves: a bearer token, then a
// user and key from the configuration, then the environment, then the stored profile. The chosen
// credential ends up in the environment; false means that no source had one.
bool _resolve_auth(const Json& config) {
  require_object(config);
  using base::pytext::str;
  if (const Json* auth = find(config, "auth"); auth && truthy(*auth) && auth->is_object()) {
    const Json* type = find(*auth, "type");
    const Json* token = find(*auth, "token");
    // An "auth" object of another type or without a token is not refused; the search simply goes
    // on.
    if (type && *type == "bearer" && token && truthy(*token)) {
      base::env::set("ONDRELAI_API_KEY", str(*token));
      return true;
    }
  }
  const Json* user = find(config, "username");
  const Json* key = find(config, "access_key");
  if (user && key && truthy(*user) && truthy(*key)) {
    base::env::set("ONDRELAI_BASIC_AUTH", basic_credential(str(*user), str(*key)));
    return true;
  }
  // Credentials given as "cx_username" and "cx_access_key" are not read above; they arrive here
  // through the value _set_ruvo_env stored.
  if (env_nonempty("ONDRELAI_BASIC_AUTH") || env_nonempty("ONDRELAI_API_KEY")) return true;
  Json creds = active_stored_credentials();
  // No stored credentials means not authenticated, but stored ones without a text token are an
  // error and throw below.
  if (!truthy(creds)) return false;
  const Json* token = creds.is_object() ? find(creds, "access_token") : nullptr;
  // Only a text is a token: a null would otherwise be sent as the key "None".
  if (token == nullptr || !token->is_string()) throw std::runtime_error("stored credentials have no 'access_token'");
  base::env::set("ONDRELAI_API_KEY", token->get_ref<const std::string&>());
  return true;
}

Json _load_variables_file(const Json& path) {
  if (!truthy(path)) return Json::object();
  std::string p = base::pytext::str(path);
  std::error_code ec;
  // The error code overload does not throw: a path that cannot be examined counts as not found and
  // gives the warning, not a failure.
  if (!std::filesystem::exists(p, ec)) {
    std::string line = "Warning: variables file not found: " + p + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return Json::object();
  }
  // Opening a directory as a stream can succeed on Linux and fail only on reading, so it is
  // refused by name first.
  if (std::filesystem::is_directory(p, ec)) throw std::runtime_error("cannot read variables file: " + p + ": is a directory");
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  // An empty file extracts nothing, which is no read failure: the parser reports it.
  if (!in || in.bad()) throw std::runtime_error("cannot read variables file: " + p);
  Json vars;
  try {
    vars = base::pytext::loads(text.str());
  } catch (const std::invalid_argument& e) {
    // This type makes the dispatch report a broken variables file as "Invalid JSON: ", just like a
    // broken first line.
    throw JsonParseError(e.what());
  }
  if (!vars.is_object()) {
    throw std::runtime_error("variables file must hold a JSON object, got: " + python_type_name(vars));
  }
  // Checked before any record is completed, so a bad file leaves nothing half-done.
  for (const auto& [name, record] : vars.items()) {
    if (!record.is_object()) {
      throw std::runtime_error("variable '" + name + "' in the variables file must be an object, got: " +
                               python_type_name(record));
    }
  }
  for (auto& [name, record] : vars.items()) {
    // Only absent fields are filled in, so an explicit null stays. A variable "user" gets the
    // syntax "{{user}}".
    if (!record.contains("syntax")) record["syntax"] = "{{" + name + "}}";
    if (!record.contains("secret")) record["secret"] = false;
  }
  return vars;
}

// Null passes as no variables. A record needs the "value" key, but the value itself may be null.
std::optional<std::string> _validate_variables(const Json& variables) {
  if (variables.is_null()) return std::nullopt;
  if (!variables.is_object()) return "variables must be a JSON object";
  for (const auto& [name, record] : variables.items()) {
    if (!record.is_object()) {
      return "variable '" + name + "' must be an object with a 'value' field, got: " + python_type_name(record);
    }
    if (!record.contains("value")) return "variable '" + name + "' missing required 'value' field";
  }
  return std::nullopt;
}

std::optional<EvidenceConfig> parse_evidence_config(const Json& config) {
  const Json* evidence = find(require_object(config), "evidence");
  // Evidence is optional: a wrong shape or a missing directory switches it off without an error,
  // while a bad offset below throws.
  if (evidence == nullptr || !truthy(*evidence) || !evidence->is_object()) return std::nullopt;
  const Json* dir = find(*evidence, "pack_test_dir");
  if (dir == nullptr || !truthy(*dir)) return std::nullopt;
  EvidenceConfig out;
  out.pack_test_dir = base::pytext::str(*dir);
  const Json* offset = find(*evidence, "ordinal_offset");
  if (offset == nullptr) return out;
  if (offset->is_boolean()) {
    // Booleans, fractions and numeric texts are accepted the way Python's int() accepts them, so
    // true counts as 1.
    out.ordinal_offset = offset->get<bool>() ? 1 : 0;
  } else if (offset->is_number_unsigned()) {
    // Step ordinals are 64-bit: a larger offset is refused rather than wrapped.
    auto u = offset->get<unsigned long long>();
    if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
      throw std::invalid_argument("ordinal_offset out of range: " + std::to_string(u));
    }
    out.ordinal_offset = static_cast<long long>(u);
  } else if (offset->is_number_integer()) {
    out.ordinal_offset = offset->get<long long>();
  } else if (offset->is_number_float()) {
    double d = offset->get<double>();
    if (!std::isfinite(d)) throw std::invalid_argument("cannot convert float " + base::pytext::float_repr(d) + " to integer");
    // Truncation goes towards zero, 2.9 to 2 and -2.9 to -2. The upper test below uses >= because
    // 2^63 is exact as a double, while the largest 64-bit integer, one less, is not.
    d = std::trunc(d);
    // Converting a double outside the 64-bit range is undefined: refuse it instead.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
      throw std::invalid_argument("ordinal_offset out of range: " + base::pytext::float_repr(d));
    }
    out.ordinal_offset = static_cast<long long>(d);
  } else if (offset->is_string()) {
    auto parsed = base::pytext::parse_int(offset->get_ref<const std::string&>());
    if (!parsed) {
      throw std::invalid_argument("invalid literal for int() with base 10: " + base::pytext::repr(*offset));
    }
    out.ordinal_offset = *parsed;
  } else {
    // Null, arrays and objects end here: an explicit null offset is refused, whereas a missing key
    // keeps the default.
    throw std::invalid_argument("int() argument must be a string, a bytes-like object or a real number, not '" +
                                python_type_name(*offset) + "'");
  }
  return out;
}

EvidenceCounters::EvidenceCounters(long long ordinal_offset, long long base_run_index)
    : ordinal_(std::make_shared<std::atomic<long long>>(ordinal_offset)), run_index_(base_run_index) {}

std::function<long long()> EvidenceCounters::next_ordinal() const {
  // Increments before returning, so an offset of 10 makes 11 the first ordinal. The function
  // shares ownership of the atomic counter: all functions made here draw from one sequence and may
  // outlive this object.
  return [counter = ordinal_] { return ++*counter; };
}

// Returns the index before raising it, so the first call gives the base index itself, unlike the
// ordinals.
long long EvidenceCounters::take_run_index() { return run_index_++; }

// Success wins and the verdict is then ignored. A failure gets codes only for a confirmed
// "application_issue"; any other failure returns an empty object.
Json replay_result_codes(bool success, const Json& verdict) {
  Json out = Json::object();
  if (success) {
    out["result_code"] = 100;
    out["reason_code"] = "success.complete";
  } else if (truthy(verdict) && verdict.is_object() && truthy_key(verdict, "confirmed") &&
             config_get(verdict, "family", nullptr) == "application_issue") {
    out["result_code"] = 740;
    out["reason_code"] = "assertion_error.confirmed_product_bug";
  }
  return out;
}

Json replay_result_codes(bool success) { return replay_result_codes(success, Json(nullptr)); }

// With evidence and run index 3 the result is <pack_test_dir>/logs/3-run.log, and the folder is
// created on the way. Without evidence the log goes beside the run folder, so out/run1 gives
// out/run.log, and nothing is created.
std::string _replay_run_log_path(const std::optional<EvidenceLogTarget>& evidence,
                                 const std::filesystem::path& run_dir) {
  if (evidence) {
    auto logs = evidence->pack_test_dir / "logs";
    std::filesystem::create_directories(logs);
    return (logs / (std::to_string(evidence->run_index) + "-run.log")).string();
  }
  return (run_dir.parent_path() / "run.log").string();
}

}  // namespace ruvo_runner::cli
