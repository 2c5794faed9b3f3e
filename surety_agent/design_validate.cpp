/*
 * Checks the arguments of a finalize_design call and turns them into a clean payload or a list of
 * error texts. The four sections are first brought into array form, then tested against the labels
 * the run may mint, and a failure in either stage ends the work early. After that the errors of
 * all items are gathered in one list, so a single reply can report them together. References
 * between items are resolved against a set built from the whole payload before any item is looked
 * at. Both acceptance criteria and test checks go through the same oracle rules, which are driven
 * by the KIND_LEGALITY table.
 */
#include "surety_agent/design_validate.hpp"

#include "base/pytext.hpp"
#include "surety_agent/validation/primitives.hpp"
#include "surety_agent/validation/values.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

namespace surety_agent {

namespace {

namespace pt = base::pytext;
using validation::blank;
using validation::json_equal;
using validation::text_of;
using validation::truthy;

// Looks a key up without ever inserting or throwing: a non-object and an absent key both give the
// shared static null. This is what lets lookups be chained, but it also means an absent key and an
// explicit null look the same to the caller. The result otherwise points into obj and must not
// outlive it.
const Json& member(const Json& obj, const char* key) {
  static const Json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

// The text of a value: empty values give the empty text.
std::string value_text(const Json& v) { return truthy(v) ? text_of(v) : std::string(); }
bool has_text(const Json& v) { return !blank(value_text(v)); }

// How a list of texts is written into a message: ['a', 'b'].
std::string bracketed(const std::vector<std::string>& items) { return pt::repr(Json(items)); }

// A non-empty value that is not a list counts as a list of that one value.
Json as_items(const Json& v) {
  // An absent or empty field gives no items, so the loops over depends_on and reuses simply do not
  // run for it.
  if (!truthy(v)) return Json::array();
  if (v.is_array()) return v;
  return Json::array({v});
}

// Booleans pass along with integers; a float such as 1.0 or a number written as text does not.
bool integer_like(const Json& v) { return v.is_number_integer() || v.is_boolean(); }

// Word forms of a strength override and the number that the technique notes have to quote for
// them.
const std::map<std::string, int>& strength_words() {
  static const std::map<std::string, int> words = {{"pairwise", 2}, {"3-wise", 3}};
  return words;
}

// The error text for expected_mode in validate_design spells these values out by hand, so a change
// here has to be made there too.
const std::vector<std::string> kExpectedModes = {"inferred", "authored", "runtime-derived"};

// An object step counts through its baseline flag, a text step through its opening words in any
// letter case. The rfind call with position 0 tests the prefix only, so the same words later in
// the step do not count.
bool baseline_step(const Json& step) {
  if (step.is_object()) return truthy(member(step, "baseline"));
  if (step.is_string()) return pt::lower(step.get_ref<const std::string&>()).rfind("capture baseline", 0) == 0;
  return false;
}

}  // namespace

// Each row gives the kind, its legal operators, whether a baseline is "required" or must be
// "null", the extra fields the oracle must carry, and the operand forms. _check_oracle builds its
// list of legal kinds from this table, so a new row is enough to make a kind legal. Of the operand
// forms only "derived" is ever looked for; it permits an object as operand.
const std::vector<KindRule> KIND_LEGALITY = {
    {"presence", {"exists", "forall"}, "null", {}, {}},
    {"forbidden-presence", {"exists", "forall"}, "null", {}, {}},
    {"count", {"equals", "gte", "lte"}, "null", {}, {"literal", "derived"}},
    {"delta", {"changed-by"}, "required", {}, {}},
    {"state-transition", {"changed-by", "equals"}, "required", {}, {}},
    {"absolute", {"equals", "contains", "gte", "lte"}, "null", {}, {}},
    {"bound", {"gte", "lte"}, "null", {}, {}},
    {"propagation", {"exists", "equals"}, "null", {}, {}},
    {"latency", {"lte"}, "null", {"within"}, {}},
    {"graded", {"gte"}, "null", {"metric", "threshold"}, {}},
};

const std::vector<std::string> CASE_TYPES = {"happy", "negative", "boundary", "edge",
                                             "security", "a11y", "perf", "i18n"};

// Maps a section to the label that must be in the mint gate. Gaps have no row and so are never
// gated.
const std::vector<std::pair<std::string, std::string>> SECTION_LABEL = {
    {"acs", std::string(NODE::AC)}, {"scenarios", std::string(NODE::SCENARIO)}, {"tests", std::string(NODE::TEST)}};

// The labels this run may mint, always as an array. An array is passed on as it is and a single
// string is wrapped; any other non-null value gives an empty gate, which blocks every section in
// SECTION_LABEL.
Json mint_gate(const RunConfig& config) {
  if (config.topology && (*config.topology)->is_object()) {
    const Json& gate = member(**config.topology, "mint_gate");
    if (gate.is_array()) return gate;
    if (gate.is_string()) return Json::array({gate});
    if (!gate.is_null()) return Json::array();
  }
  // Reached when there is no topology object or its mint_gate is null or absent. No section maps
  // to this label, so by default only gaps get through.
  return Json::array({NODE::USECASE});
}

// Judges a reference by its prefix alone, with no lookup. The short prefixes match in any letter
// case, so "AC-12" passes, while "sha256:" must be in lower case.
bool _committed_looking(const Json& ref) {
  if (!ref.is_string()) return false;
  const auto& s = ref.get_ref<const std::string&>();
  if (s.rfind("sha256:", 0) == 0) return true;
  const std::string low = pt::lower(s);
  for (const char* prefix : {"uc-", "ac-", "sc-", "t-", "gap-"})
    if (low.rfind(prefix, 0) == 0) return true;
  return false;
}

// Brings a section into array form. Null means the section was left out and is no error; a string
// is parsed as JSON once, so the text "[]" is accepted like a real array. On failure an error is
// added and an empty array returned, so the caller has to look at errors to tell a bad section
// from an absent one.
Json _as_list(const Json& value, std::string_view where, std::vector<std::string>& errors) {
  if (value.is_null()) return Json::array();
  // Declared outside the string branch because v may point to it until the return copies the
  // array.
  Json parsed;
  const Json* v = &value;
  if (value.is_string()) {
    try {
      parsed = pt::loads(value.get_ref<const std::string&>());
    } catch (const std::invalid_argument&) {
      errors.push_back(std::string(where) + " arrived as a non-JSON string \u2014 emit it as a JSON ARRAY");
      return Json::array();
    }
    v = &parsed;
  }
  if (v->is_array()) return *v;
  errors.push_back(std::string(where) + " must be a JSON array");
  return Json::array();
}

// Applies one KIND_LEGALITY row to an oracle and appends what it finds to errors. The kind is a
// separate argument because an acceptance criterion keeps it beside its expected_answer, while a
// test keeps it inside the check itself.
void _check_oracle(const Json& kind, const Json& oracle, std::string_view where, std::vector<std::string>& errors) {
  const std::string k = text_of(kind);
  static const std::vector<std::string> kinds = [] {
    std::vector<std::string> out;
    for (const auto& r : KIND_LEGALITY) out.push_back(r.kind);
    return out;
  }();
  const std::string w(where);
  // No display form of a value other than a text spells a kind, so the text
  // form decides for every value.
  if (auto e = validation::check_enum(k, kinds, w + ".kind")) {
    // Without a known kind there is no row to test against, so the remaining rules are skipped.
    errors.push_back(*e);
    return;
  }
  // The result is dereferenced without an end check. That holds only because kinds is copied from
  // this same table and an unlisted kind has already returned above.
  const KindRule& rule = *std::find_if(KIND_LEGALITY.begin(), KIND_LEGALITY.end(),
                                       [&](const KindRule& r) { return r.kind == k; });
  const Json& op = member(oracle, "operator");
  const bool legal = op.is_string() && std::find(rule.operators.begin(), rule.operators.end(),
                                                 op.get_ref<const std::string&>()) != rule.operators.end();
  if (!legal)
    errors.push_back(w + ": operator '" + text_of(op) + "' illegal for kind '" + k + "' \u2014 legal: " +
                     bracketed(rule.operators));
  // Only null, absent and the empty string count as missing. A truthiness test would wrongly
  // refuse a threshold of 0.
  for (const auto& field : rule.requires_) {
    const Json& v = member(oracle, field.c_str());
    if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()))
      errors.push_back(w + ": kind '" + k + "' requires '" + field + "'");
  }
  // Tests for the key and not its value, because a required baseline is legitimately null until
  // the first run. In the other branch null and absent are equally fine.
  const bool has_baseline_key = oracle.is_object() && oracle.contains("baseline");
  if (rule.baseline == "required") {
    if (!has_baseline_key)
      errors.push_back(w + ": kind '" + k + "' requires a baseline field (pre-state; null until first run)");
  } else if (!member(oracle, "baseline").is_null()) {
    errors.push_back(w + ": kind '" + k + "' must carry baseline null (only delta/state-transition have one)");
  }
  const Json& operand = member(oracle, "operand");
  if (operand.is_object()) {
    const bool derived_form =
        std::find(rule.operand_forms.begin(), rule.operand_forms.end(), "derived") != rule.operand_forms.end();
    // The order matters: operator[] on a const object needs the key to exist, so contains must
    // come first. For kind count, {derived: "rows in the export"} passes; a second key, a blank
    // text or any other kind makes it fail.
    const bool ok = derived_form && operand.size() == 1 && operand.contains("derived") &&
                    !blank(value_text(operand["derived"]));
    if (!ok)
      errors.push_back(w +
                       ": object operand is only the count derivation form {derived: \"<how the runtime value is "
                       "computed>\"}");
  }
}

// Checks that a gap can be put to someone as a question. If question is not an object the function
// stops there, so a missing risk_rationale is not reported in the same round.
void _check_gap(const Json& gap, std::string_view where, std::vector<std::string>& errors) {
  const std::string w(where);
  const Json& q = member(gap, "question");
  if (!q.is_object()) {
    errors.push_back(w + ": gap requires a question OBJECT (header/prompt/options/recommended_index)");
    return;
  }
  if (!truthy(member(q, "header"))) errors.push_back(w + ": gap question.header required (the NAMED gap, <=12 words)");
  if (!truthy(member(q, "prompt"))) errors.push_back(w + ": gap question.prompt required");
  const Json& options = member(q, "options");
  if (!options.is_array() || options.empty()) errors.push_back(w + ": gap question.options must be a non-empty array");
  // The type is tested instead of truthiness because 0 is a valid index.
  if (!integer_like(member(q, "recommended_index")))
    errors.push_back(w + ": gap question.recommended_index must be a non-null integer");
  if (!truthy(member(gap, "risk_rationale")))
    errors.push_back(w + ": gap risk_rationale required (ranks the gap list by danger)");
}

// Returns either the payload with no errors, or a null value with at least one error; the two are
// never mixed.
std::pair<Json, std::vector<std::string>> validate_design(const Json& arguments, const RunConfig& config) {
  const Json& args = arguments;
  std::vector<std::string> errors;
  // Moves errors out, so a call to it must be returned at once and errors not used afterwards.
  auto refuse = [&] { return std::pair<Json, std::vector<std::string>>{Json(), std::move(errors)}; };

  // Sections.
  static const char* const kSections[] = {"acs", "scenarios", "tests", "gaps"};
  std::map<std::string, Json> sections;
  for (const char* name : kSections) sections[name] = _as_list(member(args, name), name, errors);
  // A section that could not be read is now an empty array. Going on would add misleading errors,
  // such as calling the whole design empty.
  if (!errors.empty()) return refuse();
  // These references stay good because a std::map does not move its elements.
  const Json& acs = sections["acs"];
  const Json& scenarios = sections["scenarios"];
  const Json& tests = sections["tests"];
  const Json& gaps = sections["gaps"];
  if (acs.empty() && scenarios.empty() && tests.empty() && gaps.empty()) {
    errors.push_back(
        "empty finalize_design: emit at least one section (acs | scenarios | tests | gaps) \u2014 a pure "
        "conversational reply uses chat_turn with empty ops instead");
    return refuse();
  }

  // Mint gate.
  const Json gate = mint_gate(config);
  // Only sections with content are tested, so an empty array for a gated section does no harm.
  // Entries of the gate that are not strings never match.
  for (const auto& [section, label] : SECTION_LABEL) {
    if (sections[section].empty()) continue;
    const bool mintable =
        std::any_of(gate.begin(), gate.end(), [&](const Json& g) { return g.is_string() && g == label; });
    if (!mintable)
      errors.push_back("section '" + section + "' is GATED \u2014 mintable labels for this run: " + pt::repr(gate));
  }
  if (!errors.empty()) return refuse();

  // Budget.
  std::optional<long long> ceiling;
  Json override_value;
  // If no usable max_pairs is found, ceiling stays unset and the number of tests is not limited. A
  // finite float is cut toward zero, so 4.9 gives a ceiling of 4.
  if (config.design_budget && (*config.design_budget)->is_object()) {
    const Json& budget = **config.design_budget;
    const Json& max_pairs = member(budget, "max_pairs");
    if (max_pairs.is_number_integer()) {
      ceiling = max_pairs.get<long long>();
    } else if (max_pairs.is_number_float() && std::isfinite(max_pairs.get<double>())) {
      ceiling = static_cast<long long>(std::trunc(max_pairs.get<double>()));
    } else if (max_pairs.is_string()) {
      ceiling = pt::parse_int(max_pairs.get_ref<const std::string&>());
    }
    override_value = member(budget, "strength_override");
  }
  // An override of "pairwise" becomes 2, and every scenario's technique_notes must then contain
  // "strength=2". Other values are quoted in their own text form. Without an override the marker
  // is built but not consulted.
  const bool overridden = truthy(override_value);
  std::string override_number;
  if (overridden) {
    override_number = text_of(override_value);
    if (override_value.is_string()) {
      auto it = strength_words().find(override_value.get<std::string>());
      if (it != strength_words().end()) override_number = std::to_string(it->second);
    }
  }
  const std::string marker = "strength=" + override_number;

  // References.
  std::set<std::string> payload_refs;
  // Collected from all four sections before any reference is tested, so an item may refer to one
  // that comes later or sits in another section.
  for (const char* name : kSections)
    for (const auto& item : sections[name])
      if (item.is_object() && truthy(member(item, "temp_ref"))) payload_refs.insert(text_of(item["temp_ref"]));
  // What the budget cut dropped, as declared by the gaps. The reuses check of the tests needs it.
  std::set<std::string> evicted_refs;
  for (const auto& g : gaps)
    if (g.is_object() && member(g, "kind") == "budget-evicted" && truthy(member(g, "ref")))
      evicted_refs.insert(text_of(g["ref"]));
  // A reference is good if some item in this payload has it as temp_ref or if it has the form of a
  // committed one. Anything but a string fails.
  auto ref_ok = [&](const Json& ref) {
    return ref.is_string() && (payload_refs.count(ref.get<std::string>()) || _committed_looking(ref));
  };
  // The prefix that ties an error to its item; "?" stands in when the item has no temp_ref.
  auto ref_text = [](const Json& item) {
    const Json& r = member(item, "temp_ref");
    return truthy(r) ? text_of(r) : std::string("?");
  };
  auto not_an_object = [&](const char* section, std::size_t i) {
    errors.push_back(std::string("?: ") + section + "[" + std::to_string(i) + "] must be an object");
  };

  // Acceptance criteria.
  for (std::size_t i = 0; i < acs.size(); ++i) {
    const Json& ac = acs[i];
    if (!ac.is_object()) {
      not_an_object("acs", i);
      continue;
    }
    const std::string r = ref_text(ac);
    if (!has_text(member(ac, "text"))) errors.push_back(r + ": ac.text required (one atomic, single-verdict promise)");
    const Json& expected = member(ac, "expected_answer");
    // An acceptance criterion needs either an oracle or a gap_ref. A filled oracle is checked even
    // if a gap_ref is present, so the gap does not excuse a faulty one.
    if (expected.is_object() && !expected.empty()) {
      _check_oracle(member(ac, "kind"), expected, r, errors);
    } else if (!truthy(member(ac, "gap_ref"))) {
      errors.push_back(r +
                       ": expected_answer missing \u2014 either complete the oracle or attach gap_ref to a "
                       "missing-expected-result gap (ask-with-default)");
    }
  }

  // Scenarios.
  for (std::size_t i = 0; i < scenarios.size(); ++i) {
    const Json& sc = scenarios[i];
    if (!sc.is_object()) {
      not_an_object("scenarios", i);
      continue;
    }
    const std::string r = ref_text(sc);
    if (!has_text(member(sc, "title"))) errors.push_back(r + ": scenario.title required");
    if (!has_text(member(sc, "intent"))) errors.push_back(r + ": scenario.intent required (what this path proves)");
    // A missing case_type is turned into the empty text, which is not in CASE_TYPES, so it is
    // reported like a wrong one.
    if (auto e = validation::check_enum(value_text(member(sc, "case_type")), CASE_TYPES, r + ".case_type"))
      errors.push_back(*e);
    const Json& notes = member(sc, "technique_notes");
    if (!has_text(notes)) {
      errors.push_back(r + ": technique_notes required (records combinatorial strength + reason \u2014 auditable)");
    } else if (overridden && value_text(notes).find(marker) == std::string::npos) {
      errors.push_back(r + ": --strength " + text_of(override_value) +
                       " override active \u2014 technique_notes must record strength=" + override_number +
                       " (note the risk-judged strength as overridden)");
    }
    for (const auto& d : as_items(member(sc, "depends_on"))) {
      if (!ref_ok(d))
        errors.push_back(r + ": depends_on '" + text_of(d) + "' resolves to neither a payload temp_ref nor a committed ref");
      // Needs its own test because an item's own temp_ref is in payload_refs and would resolve.
      if (d.is_string() && d.get_ref<const std::string&>() == r) errors.push_back(r + ": depends_on itself");
    }
  }

  // Tests.
  std::map<std::string, std::string> claimed;
  for (std::size_t i = 0; i < tests.size(); ++i) {
    const Json& t = tests[i];
    if (!t.is_object()) {
      not_an_object("tests", i);
      continue;
    }
    const std::string r = ref_text(t);
    if (!has_text(member(t, "title"))) errors.push_back(r + ": test.title required");
    const Json& automates = member(t, "automates");
    if (!automates.is_string() || automates.get_ref<const std::string&>().empty()) {
      errors.push_back(r + ": test.automates must name exactly ONE scenario (strict 1:1)");
    } else {
      const std::string a = automates.get<std::string>();
      auto prior = claimed.find(a);
      if (prior != claimed.end())
        errors.push_back(r + ": scenario '" + a + "' already automated by " + prior->second + " \u2014 strict 1:1");
      // Overwrites the earlier claim even after a clash, so each error names the test just before
      // it: if T1, T2 and T3 all automate S, T2 is told of T1 and T3 of T2.
      claimed[a] = r;
      if (!ref_ok(automates))
        errors.push_back(r + ": automates '" + a + "' resolves to neither a payload temp_ref nor a committed ref");
    }
    const Json& verifies_value = member(t, "verifies");
    // Replaces a null or empty value by an empty array; a non-empty value of the wrong type is
    // kept, which is why is_array is tested again further down.
    const Json verifies = truthy(verifies_value) ? verifies_value : Json::array();
    if (!verifies.is_array() || verifies.empty()) errors.push_back(r + ": test.verifies must list at least one AC");
    const Json& steps_value = member(t, "steps");
    const Json steps = truthy(steps_value) ? steps_value : Json::array();
    if (!steps.is_array() || steps.empty())
      errors.push_back(r + ": test.steps required (objective steps, trialdoc-compatible)");

    const Json& check = member(t, "check");
    if (!check.is_object() || check.empty()) {
      errors.push_back(r + ": test.check required \u2014 ALWAYS write the check");
    } else {
      const Json& kind = member(check, "kind");
      _check_oracle(kind, check, r + ".check", errors);
      const Json& mode = member(check, "expected_mode");
      // The mode is optional: null or absent is accepted, and only a value outside kExpectedModes
      // is refused.
      if (!mode.is_null() &&
          !(mode.is_string() && std::find(kExpectedModes.begin(), kExpectedModes.end(),
                                          mode.get_ref<const std::string&>()) != kExpectedModes.end()))
        errors.push_back(r + ".check: expected_mode '" + text_of(mode) +
                         "' \u2014 legal: inferred|authored|runtime-derived");
      const Json& target = member(check, "verified_against");
      if (!truthy(target)) {
        errors.push_back(r + ".check: verified_against required (the anti-echo target AC)");
      } else if (!verifies.is_array() || std::none_of(verifies.begin(), verifies.end(),
                                                       [&](const Json& v) { return json_equal(v, target); })) {
        errors.push_back(r + ".check: verified_against '" + text_of(target) + "' must be one of the test's verifies refs");
      } else {
        // The operands can be compared only when the target is in this payload; a target known
        // just by a committed reference is left alone. For example, an expected operand of 5 and a
        // check operand of 6 are reported. If the criterion has no expected_answer, want is null
        // and a check that carries an operand disagrees with it.
        auto found = std::find_if(acs.begin(), acs.end(), [&](const Json& ac) {
          return ac.is_object() && json_equal(member(ac, "temp_ref"), target);
        });
        if (found != acs.end()) {
          const Json& expected = member(*found, "expected_answer");
          const Json& want = member(expected, "operand");
          const Json& have = member(check, "operand");
          if (!json_equal(have, want))
            errors.push_back(r + ".check: operand " + pt::repr(have) + " disagrees with " + text_of(target) +
                             "'s expected_answer.operand " + pt::repr(want) +
                             " \u2014 the engine must never write such a check (anti-echo)");
        }
      }
      // These are the two kinds whose KIND_LEGALITY row requires a baseline: a change can only be
      // judged if the state before it was recorded.
      if (kind == "delta" || kind == "state-transition") {
        const bool captured = steps.is_array() && std::any_of(steps.begin(), steps.end(), baseline_step);
        if (!captured)
          errors.push_back(r + ": check kind '" + kind.get<std::string>() +
                           "' needs a baseline-capture step BEFORE the action (a step string starting 'capture "
                           "baseline: <metric>' or a step object with baseline: true)");
      }
    }
    for (const auto& reuse : as_items(member(t, "reuses"))) {
      // Must come before ref_ok: an evicted "t-4" would pass there by its prefix, and the
      // dependency on a dropped test would go unnoticed.
      if (reuse.is_string() && evicted_refs.count(reuse.get<std::string>())) {
        const std::string ru = reuse.get<std::string>();
        errors.push_back(r + ": reuses '" + ru + "' which was budget-evicted \u2014 drop the edge and record 'missing @import: " +
                         ru + "' in the dependent gap's question.header");
      } else if (!ref_ok(reuse)) {
        errors.push_back(r + ": reuses '" + text_of(reuse) + "' resolves to neither a payload temp_ref nor a committed ref");
      }
    }
  }

  // Budget ceiling.
  if (ceiling && static_cast<long long>(tests.size()) > *ceiling) {
    // Reaching the ceiling exactly is allowed: with a ceiling of 5, five tests pass and six are
    // refused. A ceiling of 0 is a real limit and not the same as none.
    const std::string c = std::to_string(*ceiling);
    errors.push_back(std::to_string(tests.size()) + " tests exceed the budget ceiling of " + c +
                     " \u2014 run budget_cut, keep the top " + c + ", and emit a budget-evicted gap for every eviction");
  }

  // Gaps.
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    const Json& g = gaps[i];
    if (!g.is_object()) {
      not_an_object("gaps", i);
      continue;
    }
    const Json& tr = member(g, "temp_ref");
    const Json& rf = member(g, "ref");
    // Falls back to ref so that a gap without a temp_ref, such as one for an evicted item, can
    // still be recognised in the error text.
    const std::string r = truthy(tr) ? text_of(tr) : truthy(rf) ? text_of(rf) : std::string("?");
    _check_gap(g, r, errors);
  }

  if (!errors.empty()) return refuse();
  Json payload = Json::object();
  // Sections are written in their normalised form, so one that arrived as JSON text leaves as an
  // array. Empty ones are left out, so a reader of the payload must expect missing keys.
  for (const char* name : kSections)
    if (!sections[name].empty()) payload[name] = sections[name];
  // These are top-level arguments, apart from the fields of the same names inside scenarios and
  // tests. They are copied as given, and null or empty ones are dropped.
  for (const char* key : {"phase", "exercises", "depends_on", "verifies", "automates", "reuses", "scoped_to_repoints",
                          "judgements", "narrative"}) {
    const Json& v = member(args, key);
    if (truthy(v)) payload[key] = v;
  }
  return {std::move(payload), {}};
}

}  // namespace surety_agent
