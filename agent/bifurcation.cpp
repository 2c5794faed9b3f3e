/*
 * Asks the controller to split an objective into flows and turns the answer into an ordered plan
 * with variable records. bifurcate sends the objective and the names of the known variables, and
 * takes the first answer that parse_tool_call and is_well_formed accept within the allowed
 * attempts. It reads the answer's variables before its flows, because the repair of flow texts
 * needs the literal values and runtime names gathered there. Failed calls and degenerate answers
 * end in _make_single_flow_result, while values of the wrong kind throw out of bifurcate.
 */
#include "agent/bifurcation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "agent/logging_utils.hpp"
#include "agent/py_value.hpp"
#include "agent/step_client.hpp"
#include "base/pytext.hpp"
#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "nodes/bifurcation.pb.h"

namespace agent {

namespace {

LoggerProtocol& default_logger() {
  static Logger logger("Bifurcation");
  return logger;
}

enum class Level { Debug, Info, Warning };

// Without args the text is logged as it stands, so a ready-made message holding an error text with
// a percent sign is not read as a format.
void log(LoggerProtocol& logger, Level level, std::string_view fmt, std::vector<JsonBox> args = {}) {
  std::string msg = args.empty() ? std::string(fmt) : percent_format(fmt, args);
  switch (level) {
    case Level::Debug: logger.debug(msg); break;
    case Level::Info: logger.info(msg); break;
    case Level::Warning: logger.warning(msg); break;
  }
}

// The result points into obj, so it must not outlive obj or be used after obj is changed.
const Json* member(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string type_error(const char* what, const Json& v) {
  return std::string(what) + " must be a JSON object, got: " + base::pytext::repr(v);
}

// int(value): whole numbers unchanged, fractions truncated, texts of whole numbers parsed.
// Python's int has no bound; a value beyond 64 bits is held at the nearest
// limit, which keeps it after (or before) every smaller index instead of
// wrapping around to the other end of the plan.
long long as_int(const Json& v, const char* field) {
  constexpr long long kMax = std::numeric_limits<long long>::max();
  constexpr long long kMin = std::numeric_limits<long long>::min();
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  // Must come before the integer test, which is true for unsigned values as well; reading a large
  // one as long long would wrap to a negative index.
  if (v.is_number_unsigned()) {
    auto u = v.get<unsigned long long>();
    return u > static_cast<unsigned long long>(kMax) ? kMax : static_cast<long long>(u);
  }
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) throw std::invalid_argument(std::string(field) + ": cannot convert " + base::pytext::float_repr(d) + " to integer");
    d = std::trunc(d);
    // The limit is 2^63, one above kMax, because kMax itself has no exact double. -2^63 is exact,
    // hence the strict comparison below. Casting a double outside this range is undefined, so both
    // tests must precede the cast. Inside it, 2.9 gives 2 and -2.9 gives -2.
    if (d >= 9223372036854775808.0) return kMax;
    if (d < -9223372036854775808.0) return kMin;
    return static_cast<long long>(d);
  }
  if (v.is_string()) {
    if (auto n = base::pytext::parse_int(v.get_ref<const std::string&>())) return *n;
    throw std::invalid_argument("invalid literal for int() with base 10: " + base::pytext::repr(v));
  }
  throw std::invalid_argument(std::string(field) + " must be a number, got: " + base::pytext::repr(v));
}

// A missing or falsy value costs nothing. Text is parsed as a number, and text that does not parse
// throws, which ends bifurcate without a plan.
double as_credits(const Json* v) {
  if (v == nullptr || !py_truthy(*v)) return 0.0;
  if (v->is_boolean()) return 1.0;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    if (auto d = base::pytext::parse_float(v->get_ref<const std::string&>())) return *d;
    throw std::invalid_argument("could not convert string to float: " + base::pytext::repr(*v));
  }
  throw std::invalid_argument("credits_consumed must be a number, got: " + base::pytext::repr(*v));
}

std::string first_chars(const std::string& s, std::size_t n) {
  std::string out;
  std::size_t count = 0;
  for (char32_t cp : base::utf8::code_points(s)) {
    // Counts code points, not bytes, so the cut cannot fall inside a character. With n = 60 the
    // loop stops on meeting the 61st.
    if (count++ == n) break;
    base::utf8::append(out, cp);
  }
  return out;
}

// A Python set of names as %s shows it (sorted here, for a stable line).
std::string set_text(const std::set<std::string>& names) {
  std::string out = "{";
  bool first = true;
  for (const auto& n : names) {
    if (!first) out += ", ";
    first = false;
    out += base::pytext::repr_str(n);
  }
  return out + "}";
}

// The first bifurcation_result call decides. Missing arguments become an empty map and unparsable
// text becomes no value; is_well_formed rejects both, so either one leads to another attempt.
std::optional<Json> parse_tool_call(const Json& tool_calls) {
  if (!tool_calls.is_array()) return std::nullopt;
  for (const Json& call : tool_calls) {
    if (!call.is_object()) continue;
    const Json* name = member(call, "name");
    if (name == nullptr || *name != "bifurcation_result") continue;
    const Json* args = member(call, "arguments");
    if (args == nullptr) return Json::object();
    if (args->is_string()) {
      try {
        return base::pytext::loads(args->get_ref<const std::string&>());
      } catch (const std::invalid_argument&) {
        return std::nullopt;
      }
    }
    return *args;
  }
  return std::nullopt;
}

// Sorts answers into two kinds of bad: false means degenerate and worth another attempt, a throw
// means a wrong kind of value and ends bifurcate. A sub_objectives value that is present but not a
// list passes here and throws later, when the flows are read.
bool is_well_formed(const std::optional<Json>& args, bool phase_mode) {
  if (!args || args->is_null() || (args->is_object() && args->empty())) return false;
  if (!args->is_object()) throw std::invalid_argument(type_error("bifurcation_result arguments", *args));
  const Json* subs = member(*args, "sub_objectives");
  if (subs == nullptr || subs->is_null() || (subs->is_array() && subs->empty())) return false;
  if (phase_mode && subs->is_array()) {
    for (const Json& flow : *subs) {
      if (!flow.is_object()) throw std::invalid_argument(type_error("sub-objective", flow));
      const Json* name = member(flow, "name");
      std::string text = name == nullptr || name->is_null() ? "" : py_text(*name);
      // In phase mode a single blank or missing name rejects the whole answer, not just that flow.
      if (base::pytext::strip(text).empty()) return false;
    }
  }
  return true;
}

std::vector<std::string> names_of(const Json* map) {
  std::vector<std::string> out;
  if (map != nullptr && map->is_object()) {
    for (const auto& [k, v] : map->items()) out.push_back(k);
  }
  return out;
}

const base::Regex& ref_re() {
  static const base::Regex re(R"(\{\{(\w+)\}\})");
  return re;
}
// The lazy gap pairs each "store" with the nearest reference after it: "Store {{a}} and {{b}}"
// yields a but not b.
const base::Regex& stored_re() {
  static const base::Regex re(R"([Ss]tore\b.*?\{\{(\w+)\}\})");
  return re;
}

std::set<std::string> captured(const base::Regex& re, const std::string& text) {
  std::set<std::string> out;
  for (auto& n : re.findall_strings(text)) out.insert(std::move(n));
  return out;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // Stepping past the inserted text keeps a value that contains its own reference from being
  // replaced forever. `from` must not be empty, since an empty text is found at every position.
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

BifurcationResult _make_single_flow_result(const std::string& objective, const Json* extracted_variables,
                                           double credits_consumed) {
  BifurcationResult r;
  r.sub_objectives.push_back(SubObjective{objective, 0, false, 8, std::nullopt, ""});
  // A null pointer leaves the default empty map in place, so callers can read the variables as a
  // map either way.
  if (extracted_variables != nullptr) r.extracted_variables = JsonBox(*extracted_variables);
  r.total_flows = 1;
  r.is_single_flow = true;
  r.credits_consumed = credits_consumed;
  return r;
}

Json _to_standard_variable(const std::string& name, const Json& value, const std::string& source) {
  Json record = Json::object();
  record["syntax"] = "{{" + name + "}}";
  record["value"] = value;
  record["type"] = "text";
  record["secret"] = false;
  record["source"] = source;
  return record;
}

BifurcationResult bifurcate(const std::string& objective, const BifurcateOptions& o, const base::CancelToken& token) {
  LoggerProtocol& logger = o.logger != nullptr ? *o.logger : default_logger();
  // Returns before any controller call, so this path costs no credits.
  if (o.model_instance == nullptr) {
    log(logger, Level::Debug, "bifurcate: no model_instance provided, using single-flow fallback");
    return _make_single_flow_result(objective);
  }
  std::vector<std::string> existing = names_of(o.variables);
  zirizevaz::nodes::BifurcationContext context;
  context.set_objective(objective);
  for (const auto& n : existing) context.add_existing_variable_names(n);
  context.set_extract_variables(o.extract_variables);
  context.set_enable_start_url(o.enable_start_url);
  double credits = 0.0;
  const std::string sub_node = o.phase_mode ? "phases" : "";
  Json existing_json = Json::array();
  for (const auto& n : existing) existing_json.push_back(n);
  log(logger, Level::Debug,
      "INPUT node=bifurcation sub_node=%r extract_variables=%s enable_start_url=%s existing_vars=%s objective=%r",
      {Json(sub_node), Json(o.extract_variables), Json(o.enable_start_url), existing_json, Json(objective)});

  std::optional<Json> answer;
  for (int attempt = 1; attempt <= _MAX_ATTEMPTS; ++attempt) {
    Json reply;
    try {
      // Thrown inside the try so that a missing client takes the path of a failed call: a warning
      // for each attempt, then the single flow.
      if (o.step_client == nullptr) throw std::runtime_error("no step client");
      StepClient::StepOptions options;
      options.sub_node = sub_node;
      // The time limit holds for each attempt, so two slow attempts can take 40 seconds with the
      // default of 20000 ms. The step must run on the child token, not the outer one, to be
      // stopped when its own time is up.
      reply = base::with_timeout(o.step_timeout, token, [&](const base::CancelToken& child) {
        return o.step_client->step("bifurcation", StepContext(context), options, child);
      });
    } catch (const base::TimeoutError&) {
      log(logger, Level::Warning, "bifurcate: step call failed (attempt " + std::to_string(attempt) + "/" +
                                      std::to_string(_MAX_ATTEMPTS) + "): ");
      if (attempt < _MAX_ATTEMPTS) continue;
      return _make_single_flow_result(objective, nullptr, credits);
    } catch (const std::exception& e) {
      log(logger, Level::Warning, "bifurcate: step call failed (attempt " + std::to_string(attempt) + "/" +
                                      std::to_string(_MAX_ATTEMPTS) + "): " + e.what());
      if (attempt < _MAX_ATTEMPTS) continue;
      // Credits already counted are kept: if the first attempt answered badly and the second one
      // failed, the result still carries the cost of the first.
      return _make_single_flow_result(objective, nullptr, credits);
    }
    try {
      base::pytext::DumpOptions raw;
      raw.ensure_ascii = false;
      raw.default_str = true;
      log(logger, Level::Debug, "RAW RESPONSE (attempt %d): %s", {Json(attempt), Json(base::pytext::dumps(reply, raw))});
    } catch (const std::exception&) {
      // A reply that cannot be dumped as JSON is logged in its repr form instead, so a logging
      // problem does not cost an attempt.
      log(logger, Level::Debug, "RAW RESPONSE (attempt %d): %r", {Json(attempt), reply});
    }
    // Added before the answer is judged, so a degenerate attempt is paid for too: 1.5 and then 2
    // credits give 3.5. This stands outside the try blocks, so a malformed credit value throws to
    // the caller rather than causing a retry.
    credits += as_credits(reply.is_object() ? member(reply, "credits_consumed") : nullptr);
    std::optional<Json> candidate = parse_tool_call(parse_step_response(reply));
    if (is_well_formed(candidate, o.phase_mode)) {
      answer = std::move(candidate);
      break;
    }
    log(logger, Level::Warning,
        attempt < _MAX_ATTEMPTS ? "bifurcate: degenerate result (attempt " + std::to_string(attempt) + "/" +
                                      std::to_string(_MAX_ATTEMPTS) + ") \xe2\x80\x94 retrying"
                                : std::string("exhausted retries"));
  }
  if (!answer) {
    log(logger, Level::Warning, "bifurcate: no well-formed bifurcation_result after retries, falling back to single flow");
    return _make_single_flow_result(objective, nullptr, credits);
  }
  // Refers into `answer`, as do the member pointers taken below; `answer` must stay unchanged
  // until the flows are built.
  const Json& args = *answer;

  // Variables of the answer.
  std::set<std::string> runtime_names;
  for (auto& n : names_of(o.external_runtime_variables)) runtime_names.insert(std::move(n));
  auto is_user_variable = [&](const std::string& name) {
    return o.variables != nullptr && o.variables->is_object() && o.variables->contains(name);
  };
  // Two collections with different uses: literal_values serves the inlining of references into
  // flow texts, while extracted is what the result returns.
  Json literal_values = Json::object();
  Json extracted = Json::object();
  const Json* vars = member(args, "extracted_variables");
  if (vars != nullptr && py_truthy(*vars)) {
    if (!vars->is_array()) throw std::invalid_argument("extracted_variables must be a list, got: " + base::pytext::repr(*vars));
    for (const Json& item : *vars) {
      if (!item.is_object()) throw std::invalid_argument(type_error("extracted variable", item));
      const Json* name_v = member(item, "name");
      if (name_v == nullptr || !py_truthy(*name_v)) continue;
      std::string name = py_text(*name_v);
      const Json* value_v = member(item, "value");
      Json value = value_v != nullptr ? *value_v : Json("");
      const Json* source_v = member(item, "source");
      // An item without a source is a literal. Below, every source other than "runtime" and "set"
      // is handled the same way and recorded as "literal".
      Json source = source_v != nullptr ? *source_v : Json("literal");
      if (source == "runtime" || source == "set") {
        const bool runtime = source == "runtime";
        // Entered before the collision check, so a flow may refer to the name even when no record
        // is made for it.
        runtime_names.insert(name);
        if (is_user_variable(name)) {
          log(logger, Level::Debug,
              runtime ? "bifurcate: skipping runtime variable %r \xe2\x80\x94 collides with user variable"
                      : "bifurcate: skipping SET variable %r \xe2\x80\x94 collides with user variable",
              {Json(name)});
          continue;
        }
        // The record's value stays empty even if the answer gave one; for "set" that value appears
        // in the log line alone.
        extracted[name] = _to_standard_variable(name, "", runtime ? "runtime" : "set");
        if (runtime) {
          log(logger, Level::Debug, "bifurcate: runtime variable %r (cross-flow bridge)", {Json(name)});
        } else {
          log(logger, Level::Info, "bifurcate: SET variable %r = %r (stored at runtime)", {Json(name), value});
        }
        continue;
      }
      // Falsy values are not kept, so a reference to such a name cannot be inlined later and may
      // send its flow back to the whole objective.
      if (!py_truthy(value)) continue;
      literal_values[name] = value;
      // With extraction off the value is wanted for inlining only and no record is returned. The
      // user's own variable wins over an extracted one of the same name.
      if (!o.extract_variables) continue;
      if (is_user_variable(name)) {
        log(logger, Level::Debug, "bifurcate: skipping extracted variable %r \xe2\x80\x94 collides with user variable",
            {Json(name)});
        continue;
      }
      extracted[name] = _to_standard_variable(name, value);
    }
  }

  // Flows of the answer.
  std::set<std::string> existing_set(existing.begin(), existing.end());
  // at() finds the key because is_well_formed has already seen it there.
  const Json& subs = args.at("sub_objectives");
  if (!subs.is_array()) throw std::invalid_argument("sub_objectives must be a list, got: " + base::pytext::repr(subs));
  std::vector<SubObjective> flows;
  for (const Json& flow : subs) {
    if (!flow.is_object()) throw std::invalid_argument(type_error("sub-objective", flow));
    const Json* text_v = member(flow, "objective");
    std::string text;
    if (text_v == nullptr) {
      // A flow without a text of its own gets the whole objective.
      text = objective;
    } else if (text_v->is_string()) {
      text = text_v->get<std::string>();
    } else if (!o.extract_variables) {
      throw std::invalid_argument("sub-objective text must be a string, got: " + base::pytext::repr(*text_v));
    } else {
      text = py_text(*text_v);
    }
    // With extraction off no records of literals are returned, so a reference to a lifted value
    // would have nothing behind it. With extraction on the references stay in the text as they
    // are.
    if (!o.extract_variables) {
      // A fresh copy for each flow: a name stored by one flow's text does not become allowed in
      // the next, unless it is also a user or runtime name.
      std::set<std::string> allowed = existing_set;
      allowed.insert(runtime_names.begin(), runtime_names.end());
      for (auto& n : captured(stored_re(), text)) allowed.insert(n);
      auto unresolvable = [&](const std::string& t) {
        std::set<std::string> out;
        for (auto& n : captured(ref_re(), t)) {
          if (!allowed.count(n)) out.insert(n);
        }
        return out;
      };
      std::set<std::string> missing = unresolvable(text);
      if (!missing.empty()) {
        for (const auto& name : missing) {
          const Json* value = member(literal_values, name);
          // A name without a literal is left in the text for the second check to find.
          if (value == nullptr) continue;
          replace_all(text, "{{" + name + "}}", py_text(*value));
          log(logger, Level::Debug, "bifurcate: inlined {{%s}} \xe2\x86\x92 %r in sub-objective", {Json(name), *value});
        }
        // Checked again on the changed text, since some names had no literal and an inlined value
        // may bring in references of its own. Given only user = "ann", "Log in as {{user}}, open
        // {{page}}" becomes "Log in as ann, open {{page}}"; page is still open, so the flow falls
        // back to the objective.
        std::set<std::string> still = unresolvable(text);
        if (!still.empty()) {
          log(logger, Level::Warning,
              "bifurcate: sub-objective still has unresolvable refs " + set_text(still) +
                  " after inlining, falling back to original objective");
          text = objective;
        }
      }
    }
    SubObjective sub;
    sub.objective = std::move(text);
    const Json* idx = member(flow, "sequence_index");
    // Without an index the flow takes its position in the answer, so the third flow gets 2.
    sub.sequence_index = idx != nullptr ? as_int(*idx, "sequence_index") : static_cast<long long>(flows.size());
    const Json* clean = member(flow, "requires_clean_start");
    sub.requires_clean_start = clean != nullptr && py_truthy(*clean);
    const Json* steps = member(flow, "estimated_steps");
    sub.estimated_steps = steps != nullptr ? as_int(*steps, "estimated_steps") : 8;
    // Null means no start URL, but an empty text is kept as a present, empty one.
    if (const Json* url = member(flow, "start_url"); url != nullptr && !url->is_null()) sub.start_url = py_text(*url);
    const Json* name = member(flow, "name");
    sub.name = name != nullptr && py_truthy(*name) ? py_text(*name) : "";
    flows.push_back(std::move(sub));
  }
  // Must be stable: flows with equal indexes keep the order of the answer. Indexes 1, 0, 1 give
  // the second flow, then the first, then the third.
  std::stable_sort(flows.begin(), flows.end(),
                   [](const SubObjective& a, const SubObjective& b) { return a.sequence_index < b.sequence_index; });

  BifurcationResult result;
  // Counted from the list itself, and before the list is moved into the result, which would leave
  // it empty.
  result.total_flows = static_cast<long long>(flows.size());
  const Json* single = member(args, "is_single_flow");
  // Taken from the answer rather than from the count; a missing flag means single.
  result.is_single_flow = single == nullptr || py_truthy(*single);
  if (!result.is_single_flow && result.total_flows > 1) {
    Json heads = Json::array();
    for (const auto& f : flows) heads.push_back(first_chars(f.objective, 60));
    log(logger, Level::Info, "bifurcate: objective split into %d flows: %s", {Json(result.total_flows), heads});
  }
  result.sub_objectives = std::move(flows);
  result.extracted_variables = JsonBox(std::move(extracted));
  result.credits_consumed = credits;
  return result;
}

}  // namespace agent
