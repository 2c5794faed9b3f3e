/*
 * Four functions that help plan test cases, each taking one JSON object of arguments and returning
 * one JSON object: numeric bounds become boundary values, input classes become a small set of
 * covering rows, near-identical candidates are folded together, and a scored list is cut at a
 * ceiling. Each call binds its arguments first, then checks their shape, then computes, and keeps
 * no state between calls. The shared readers at the top turn loosely typed JSON scalars into
 * numbers and throw when they cannot. A single table at the end maps the tool names to the
 * functions, which is how callers reach them.
 */
#include "surety_agent/design_tools.hpp"

#include "base/pytext.hpp"
#include "base/utf8.hpp"
#include "surety_agent/validation/arguments.hpp"
#include "surety_agent/validation/values.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <vector>

namespace surety_agent {

namespace {

using validation::ArgumentError;
namespace pt = base::pytext;

// The default branch takes signed and unsigned integers together, since nlohmann stores them as
// separate types.
const char* kind_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "NoneType";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "dict";
    case Json::value_t::string: return "str";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_float: return "float";
    default: return "int";
  }
}

// int(v): numbers toward zero, booleans as 0/1, decimal numerals in text.
long long read_int(const Json& v) {
  // A type that can never be a number ends in ArgumentError, while a convertible type with an
  // unusable value ends in DesignToolError; read_number keeps the same split.
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  // This test has to come before is_number_integer, which is also true for unsigned values and
  // would let one above LLONG_MAX wrap to a negative number.
  if (v.is_number_unsigned()) {
    if (v.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX))
      throw DesignToolError("integer out of range: " + pt::str(v));
    return static_cast<long long>(v.get<unsigned long long>());
  }
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isnan(d)) throw DesignToolError("cannot convert float NaN to integer");
    if (std::isinf(d)) throw DesignToolError("cannot convert float infinity to integer");
    const double t = std::trunc(d);
    // The limit is 2^63 as a double. The upper test uses >= because LLONG_MAX itself has no exact
    // double, while -2^63 is exact and allowed. Casting a value outside this range would be
    // undefined behaviour.
    if (t >= 9.2233720368547758e18 || t < -9.2233720368547758e18)
      throw DesignToolError("integer out of range: " + pt::str(v));
    return static_cast<long long>(t);
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (auto n = pt::parse_int(s)) return *n;
    throw DesignToolError("invalid literal for int() with base 10: " + pt::repr_str(s));
  }
  throw ArgumentError(std::string("int() argument must be a string, a bytes-like object or a real number, not '") +
                      kind_name(v) + "'");
}

// float(v) for scores.
double read_number(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (auto d = pt::parse_float(s)) return *d;
    throw DesignToolError("could not convert string to float: " + pt::repr_str(s));
  }
  throw ArgumentError(std::string("float() argument must be a string or a real number, not '") + kind_name(v) +
                      "'");
}

// Inserts x and both neighbours, so the extreme values are refused before x - 1 or x + 1 can
// overflow.
void add_around(std::set<long long>& values, long long x) {
  if (x == LLONG_MIN || x == LLONG_MAX) throw DesignToolError("bound out of range: " + std::to_string(x));
  values.insert(x - 1);
  values.insert(x);
  values.insert(x + 1);
}

// The fixed ordering text of one value inside a tuple's ordering text.
void append_literal(std::string& out, const Json& v) {
  if (v.is_string()) {
    pt::repr_str_to(out, v.get_ref<const std::string&>());
  } else {
    out += pt::repr(v);
  }
}

}  // namespace

// Both bound pairs feed one sorted set, so overlapping neighbours merge: min 1 and max 3 give 0,
// 1, 2 and 2, 3, 4, returned as 0 to 4.
Json expand_bva(const Json& arguments) {
  validation::bind_arguments("expand_bva", arguments, {{"bounds"}});
  const Json& bounds = arguments["bounds"];
  if (!bounds.is_object()) throw DesignToolError(std::string("bounds must be a map, not ") + kind_name(bounds));
  std::set<long long> values;
  Json notes = Json::array();
  static const std::pair<const char*, const char*> pairs[] = {{"min", "max"}, {"length_min", "length_max"}};
  for (const auto& [lo_key, hi_key] : pairs) {
    auto lo_it = bounds.find(lo_key);
    auto hi_it = bounds.find(hi_key);
    // A bound given as null counts as absent, so either side may be left open.
    const bool has_lo = lo_it != bounds.end() && !lo_it->is_null();
    const bool has_hi = hi_it != bounds.end() && !hi_it->is_null();
    long long lo = 0, hi = 0;
    if (has_lo) add_around(values, lo = read_int(*lo_it));
    if (has_hi) add_around(values, hi = read_int(*hi_it));
    if (has_lo && has_hi && lo > hi)
      notes.push_back(std::string(lo_key) + ">" + hi_key + " \u2014 bounds inverted, expanded anyway");
  }
  // Zero is added whatever the bounds are, so a map without bounds still yields the single value
  // 0.
  values.insert(0);
  Json out = Json::object();
  out["values"] = Json::array();
  for (long long v : values) out["values"].push_back(v);
  out["special"] = Json::array({"empty", "null"});
  out["notes"] = std::move(notes);
  return out;
}

// Builds rows in which every combination of values across any effective_t inputs appears at least
// once. Strength 1 takes a direct path; higher strengths list all the required tuples and then
// cover them greedily, one row at a time.
Json covering_array(const Json& arguments) {
  validation::bind_arguments("covering_array", arguments, {{"classes"}, {"strength"}});
  const Json& classes = arguments["classes"];
  if (classes.is_null() || classes.is_number() || classes.is_boolean() || (classes.is_string() && validation::truthy(classes)) ||
      (classes.is_array() && !classes.empty()))
    throw ArgumentError(std::string("classes must be a map from input name to its class values, not ") +
                        kind_name(classes));

  // Inputs: the names whose value list is not empty, in map order.
  std::vector<std::string> names;
  // Runs parallel to names and points into the caller's arguments, which outlive the call.
  std::vector<const Json*> lists;
  if (classes.is_object()) {
    for (const auto& [name, vals] : classes.items()) {
      if (!validation::truthy(vals)) continue;
      if (!vals.is_array())
        throw ArgumentError("class values of " + pt::repr_str(name) + " must be a list, not " + kind_name(vals));
      names.push_back(name);
      lists.push_back(&vals);
    }
  }
  Json out = Json::object();
  // This return precedes the reading of strength, so an unusable strength goes unreported when
  // there are no inputs.
  if (names.empty()) {
    out["combos"] = Json::array();
    out["effective_t"] = 0;
    out["note"] = "no inputs";
    return out;
  }
  const Json& strength = arguments["strength"];
  if (strength.is_null() || strength.is_array() || strength.is_object())
    throw ArgumentError(std::string("strength must be an integer, not ") + kind_name(strength));
  const long long n = static_cast<long long>(names.size());
  // Strength is raised to at least 1 and capped at the number of inputs. Asking for 3 with two
  // inputs gives t = 3, n = 2, e = 2, and the note records the reduction.
  const long long t = std::max(1LL, read_int(strength));
  const long long e = std::min(t, n);
  std::string note = "strength=" + std::to_string(e);
  if (e != t)
    note += " (degraded from " + std::to_string(t) + ": only " + std::to_string(n) + " input(s))";

  Json combos = Json::array();
  // For strength 1 it is enough that each value appears once, so there are as many rows as the
  // longest list has values and shorter lists wrap around. Lists of 3 and 2 values give index rows
  // (0,0), (1,1), (2,0).
  if (e == 1) {
    std::size_t longest = 0;
    for (const Json* l : lists) longest = std::max(longest, l->size());
    for (std::size_t i = 0; i < longest; ++i) {
      Json row = Json::object();
      for (std::size_t k = 0; k < names.size(); ++k) row[names[k]] = (*lists[k])[i % lists[k]->size()];
      combos.push_back(std::move(row));
    }
    out["combos"] = std::move(combos);
    out["effective_t"] = 1;
    out["note"] = note;
    return out;
  }

  // Equal values of one input share the id of their first occurrence.
  const std::size_t inputs = names.size();
  // canon[k][j] is the index of the first value in list k equal to value j, so the list 1, 2, 1
  // becomes 0, 1, 0. Ids stay valid indexes into the list, which lets later steps fetch the value
  // directly.
  std::vector<std::vector<int>> canon(inputs);
  std::vector<int> null_id(inputs, -1);
  for (std::size_t k = 0; k < inputs; ++k) {
    const Json& l = *lists[k];
    for (std::size_t j = 0; j < l.size(); ++j) {
      if (l[j].is_array() || l[j].is_object())
        throw ArgumentError("class value of " + pt::repr_str(names[k]) + " is unhashable: " + kind_name(l[j]));
      int id = static_cast<int>(j);
      for (std::size_t p = 0; p < j; ++p)
        if (validation::json_equal(l[p], l[j])) {
          id = canon[k][p];
          break;
        }
      canon[k].push_back(id);
      if (l[j].is_null() && null_id[k] < 0) null_id[k] = id;
    }
  }

  struct Tuple {
    std::vector<std::pair<int, int>> pairs;  // (input, value id)
    std::string order;
  };
  // The tuples no finished row contains yet. Three inputs of two values at strength 2 give 3 input
  // pairs times 4 value pairs, 12 tuples, of which one full row covers 3.
  std::vector<Tuple> uncovered;
  std::set<std::vector<std::pair<int, int>>> seen;
  // Holds the chosen input indexes in ascending order, starting from 0, 1, ..., e-1.
  std::vector<int> comb(static_cast<std::size_t>(e));
  for (std::size_t i = 0; i < comb.size(); ++i) comb[i] = static_cast<int>(i);
  while (true) {
    // Every choice of one distinct value per chosen input.
    std::vector<std::vector<int>> distinct(comb.size());
    for (std::size_t c = 0; c < comb.size(); ++c) {
      for (int id : canon[comb[c]])
        if (std::find(distinct[c].begin(), distinct[c].end(), id) == distinct[c].end()) distinct[c].push_back(id);
    }
    // One position per chosen input, stepped like an odometer with the last input moving fastest.
    std::vector<std::size_t> pos(comb.size(), 0);
    while (true) {
      std::vector<std::pair<int, int>> pairs;
      for (std::size_t c = 0; c < comb.size(); ++c) pairs.emplace_back(comb[c], distinct[c][pos[c]]);
      if (seen.insert(pairs).second) {
        Tuple tp{pairs, "("};
        for (std::size_t c = 0; c < pairs.size(); ++c) {
          if (c) tp.order += ", ";
          tp.order += "(";
          pt::repr_str_to(tp.order, names[pairs[c].first]);
          tp.order += ", ";
          append_literal(tp.order, (*lists[pairs[c].first])[pairs[c].second]);
          tp.order += ")";
        }
        tp.order += ")";
        uncovered.push_back(std::move(tp));
      }
      // Advances the odometer: a position that runs past its values resets to 0 and carries to the
      // input on its left. When the first one overflows too, c is set to comb.size() + 1, a value
      // no ordinary step leaves, to signal that all choices are done.
      std::size_t c = comb.size();
      while (c > 0) {
        --c;
        if (++pos[c] < distinct[c].size()) break;
        pos[c] = 0;
        if (c == 0) {
          c = comb.size() + 1;
          break;
        }
      }
      if (c == comb.size() + 1) break;
    }
    // Next combination in lexicographic order.
    long long i = e - 1;
    while (i >= 0 && comb[i] == static_cast<int>(n - e + i)) --i;
    // i is the rightmost index that can still grow. With n = 4 and e = 2, the combination 0,3 has
    // its last slot at its maximum, so slot 0 becomes 1 and the slot after it restarts at 2,
    // giving 1,2. No such index means the last combination was handled.
    if (i < 0) break;
    ++comb[i];
    for (long long j = i + 1; j < e; ++j) comb[j] = comb[j - 1] + 1;
  }

  // Tells whether a row, possibly half filled, contains a tuple; -1 in the row marks an input not
  // chosen yet.
  auto matches = [&](const Tuple& tp, const std::vector<int>& row) {
    for (const auto& [inp, id] : tp.pairs) {
      const int have = row[inp];
      if (have == id) continue;
      if (have < 0 && id == null_id[inp]) continue;  // an unset input reads as null
      return false;
    }
    return true;
  };

  // Each pass starts from the uncovered tuple with the smallest ordering text, which makes the
  // result repeatable. The finished row contains that tuple, so at least one is erased per pass
  // and the loop must end.
  while (!uncovered.empty()) {
    std::size_t seed = 0;
    for (std::size_t i = 1; i < uncovered.size(); ++i)
      if (uncovered[i].order < uncovered[seed].order) seed = i;
    std::vector<int> row(inputs, -1);
    std::vector<int> order;
    for (const auto& [inp, id] : uncovered[seed].pairs) {
      row[inp] = id;
      order.push_back(inp);
    }
    // Tries each value of an input left open by the seed and keeps the one that covers the most
    // uncovered tuples, given the inputs set so far. The strict comparison lets the earliest
    // listed value win ties, and starting at -1 accepts a value even when it gains nothing.
    for (std::size_t k = 0; k < inputs; ++k) {
      if (row[k] >= 0) continue;
      int best = canon[k][0];
      long long best_gain = -1;
      for (int id : canon[k]) {
        row[k] = id;
        long long gain = 0;
        for (const auto& tp : uncovered) gain += matches(tp, row);
        if (gain > best_gain) {
          best = id;
          best_gain = gain;
        }
      }
      // The trials overwrote row[k], so the winner has to be written back before the next input is
      // scored.
      row[k] = best;
      order.push_back(static_cast<int>(k));
    }
    Json r = Json::object();
    // Keys follow the order in which inputs were set, seed inputs first, and the ordered JSON type
    // preserves it: a seed on inputs 1 and 2 puts input 0 last.
    for (int k : order) r[names[k]] = (*lists[k])[row[k]];
    combos.push_back(std::move(r));
    std::erase_if(uncovered, [&](const Tuple& tp) { return matches(tp, row); });
  }
  out["combos"] = std::move(combos);
  out["effective_t"] = e;
  out["note"] = note;
  return out;
}

// Keeps the first item for each fingerprint unchanged and reports every later match by index.
Json dedupe_candidates(const Json& arguments) {
  validation::bind_arguments("dedupe_candidates", arguments, {{"items"}});
  const Json& items = arguments["items"];
  if (items.is_null() || items.is_number() || items.is_boolean())
    throw ArgumentError(std::string("items must be a list of candidate maps, not ") + kind_name(items));
  if (!items.is_array() && validation::truthy(items))
    throw DesignToolError(std::string("items must be a list of candidate maps, not ") + kind_name(items));
  Json survivors = Json::array();
  Json collapsed = Json::array();
  std::vector<std::pair<std::string, std::size_t>> firsts;
  if (items.is_array()) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Json& it = items[i];
      if (!it.is_object()) throw DesignToolError("items[" + std::to_string(i) + "] is not a map");
      auto text = [&](const char* key) {
        auto f = it.find(key);
        return f == it.end() ? std::string() : validation::text_of(*f);
      };
      // Title and intent are joined before comparison, so the split between them does not matter:
      // "Pay now" with "late" equals "pay" with "now late". A missing key counts as empty text, so
      // items lacking both collapse together.
      const std::string raw = pt::lower(text("title") + " " + text("intent"));
      // Runs of white space count as one blank; the ends are trimmed.
      std::string fp;
      bool gap = false;
      for (auto cpi = base::utf8::code_points(raw).begin(); cpi != base::utf8::code_points(raw).end(); ++cpi) {
        const char32_t c = *cpi;
        if (pt::is_space(c)) {
          gap = true;
          continue;
        }
        // A blank is written only when another character follows, which is what drops leading and
        // trailing space.
        if (gap && !fp.empty()) fp += ' ';
        gap = false;
        const std::size_t at = cpi.offset();
        std::size_t next = at + base::utf8::decode_at(raw, at).len;
        // Copies the character's original bytes by offset instead of encoding it again.
        fp.append(raw, at, next - at);
      }
      auto found = std::find_if(firsts.begin(), firsts.end(), [&](const auto& p) { return p.first == fp; });
      if (found == firsts.end()) {
        firsts.emplace_back(fp, i);
        survivors.push_back(it);
      } else {
        // Each entry pairs the survivor's index with the duplicate's, both in the input list;
        // equal items at 0, 2 and 5 give [0,2] and [0,5].
        collapsed.push_back(Json::array({found->second, i}));
      }
    }
  }
  Json out = Json::object();
  out["survivors"] = std::move(survivors);
  out["collapsed"] = std::move(collapsed);
  return out;
}

// Sorts by score, highest first, and splits at the ceiling. Scores 2, 5, 2 with ceiling 2 keep
// items 1 and 0 and evict item 2.
Json budget_cut(const Json& arguments) {
  validation::bind_arguments("budget_cut", arguments, {{"ranked"}, {"ceiling"}});
  const Json& ranked = arguments["ranked"];
  if (ranked.is_null() || ranked.is_number() || ranked.is_boolean())
    throw ArgumentError(std::string("ranked must be a list of item maps, not ") + kind_name(ranked));
  if (!ranked.is_array() && validation::truthy(ranked))
    throw DesignToolError(std::string("ranked must be a list of item maps, not ") + kind_name(ranked));
  std::vector<std::pair<double, std::size_t>> keyed;
  if (ranked.is_array()) {
    for (std::size_t i = 0; i < ranked.size(); ++i) {
      const Json& it = ranked[i];
      if (!it.is_object()) throw DesignToolError("ranked[" + std::to_string(i) + "] is not a map");
      auto s = it.find("score");
      // An item without a score ranks as 0, ahead of negative scores.
      double score = s == it.end() ? 0.0 : read_number(*s);
      if (std::isnan(score)) score = -INFINITY;  // keeps the order strict; NaN ranks last
      keyed.emplace_back(score, i);
    }
  }
  // A negative ceiling becomes 0, which evicts everything.
  const long long c = std::max(0LL, read_int(arguments["ceiling"]));
  // The stable sort keeps input order among equal scores, so the caller's ranking breaks ties.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json kept = Json::array();
  Json evicted = Json::array();
  for (std::size_t k = 0; k < keyed.size(); ++k)
    (static_cast<long long>(k) < c ? kept : evicted).push_back(ranked[keyed[k].second]);
  Json out = Json::object();
  out["kept"] = std::move(kept);
  out["evicted"] = std::move(evicted);
  return out;
}

// The table is built on first use and lives until the program ends, so callers may keep the
// reference.
const std::map<std::string, LocalTool>& design_local_tools() {
  static const std::map<std::string, LocalTool> tools = {
      {"expand_bva", expand_bva},
      {"covering_array", covering_array},
      {"dedupe_candidates", dedupe_candidates},
      {"budget_cut", budget_cut},
  };
  return tools;
}

}  // namespace surety_agent
