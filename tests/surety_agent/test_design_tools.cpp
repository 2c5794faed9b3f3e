/*
 * Checks the four local design tools on JSON arguments, both called directly and, for one, through
 * the table that maps tool names to functions. Worked inputs with their full expected output fix
 * order as well as content, since rows, survivors and evicted items are compared as sequences. The
 * covering array is also checked by brute force, looking up each required value tuple in the rows.
 * Failure tests separate ArgumentError from DesignToolError, so a change that swaps the two breaks
 * them even if the input is still refused.
 */
#include "surety_agent/design_tools.hpp"

#include "surety_agent/validation/arguments.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace {

using namespace surety_agent;
using validation::ArgumentError;

// Unlike the helper of the same name in the conversation tests, this one uses nlohmann's parser
// directly.
Json J(const char* text) { return Json::parse(text); }

// Bounds, values and notes are JSON texts, parsed when the test runs, so each row reads like the
// arguments and results of the tool.
struct BvaCase {
  const char* name;
  const char* bounds;
  const char* values;
  const char* notes;
};

class ExpandBva : public testing::TestWithParam<BvaCase> {};

// The special list is the same whatever the bounds are. The keys are collected in iteration order
// because comparing two JSON values would not show where each key is placed.
TEST_P(ExpandBva, ValuesAndNotes) {
  const auto& c = GetParam();
  const Json out = expand_bva(Json{{"bounds", J(c.bounds)}});
  EXPECT_EQ(out["values"], J(c.values));
  EXPECT_EQ(out["notes"], J(c.notes));
  EXPECT_EQ(out["special"], J(R"(["empty", "null"])"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : out.items()) keys.push_back(k);
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
  EXPECT_EQ(keys, (std::vector<std::string>{"values", "special", "notes"}));
}

// Each bound contributes itself and its two neighbours, 0 is added in all cases, and the result is
// sorted without repeats. For min 5 and max 3 that is 4, 5, 6 and 2, 3, 4 plus 0, giving 0, 2, 3,
// 4, 5, 6; the inversion only adds a note. Fractions are cut toward zero, so 2.9 counts as 2 and
// -2.9 as -2. The last row reads " 7 " as 7 and true as 1 and ignores the unknown key.
INSTANTIATE_TEST_SUITE_P(
    Bounds, ExpandBva,
    testing::Values(
        BvaCase{"range", R"({"min": 1, "max": 10})", "[0, 1, 2, 9, 10, 11]", "[]"},
        BvaCase{"only_max_zero", R"({"max": 0})", "[-1, 0, 1]", "[]"},
        BvaCase{"fraction_truncated", R"({"min": 2.9})", "[0, 1, 2, 3]", "[]"},
        BvaCase{"negative_fraction_toward_zero", R"({"min": -2.9})", "[-3, -2, -1, 0]", "[]"},
        BvaCase{"equal_lengths_not_inverted", R"({"length_min": 1, "length_max": 1})", "[0, 1, 2]", "[]"},
        BvaCase{"inverted", R"({"min": 5, "max": 3})", "[0, 2, 3, 4, 5, 6]",
                R"(["min>max \u2014 bounds inverted, expanded anyway"])"},
        BvaCase{"both_pairs_inverted_min_first", R"({"length_min": 8, "length_max": 2, "min": 10, "max": 1})",
                "[0, 1, 2, 3, 7, 8, 9, 10, 11]",
                R"(["min>max \u2014 bounds inverted, expanded anyway",
                    "length_min>length_max \u2014 bounds inverted, expanded anyway"])"},
        BvaCase{"empty", "{}", "[0]", "[]"},
        BvaCase{"null_is_missing", R"({"min": null, "max": 4})", "[0, 3, 4, 5]", "[]"},
        BvaCase{"numeral_text_and_boolean", R"({"min": " 7 ", "max": true, "other": 100})", "[0, 1, 2, 6, 7, 8]",
                R"(["min>max \u2014 bounds inverted, expanded anyway"])"}),
    [](const auto& info) { return std::string(info.param.name); });

// A list or object as a bound is an argument error, as is a missing or undeclared argument. Text
// that is not a whole number gives a tool error, even "2.5", although the number 2.9 is accepted
// above. Bounds given as a list also end in a tool error.
TEST(ExpandBva, Failures) {
  EXPECT_THROW(expand_bva(J(R"({"bounds": {"min": [1]}})")), ArgumentError);
  EXPECT_THROW(expand_bva(J(R"({"bounds": {"max": {"v": 1}}})")), ArgumentError);
  EXPECT_THROW(expand_bva(J(R"({"bounds": {"min": "2.5"}})")), DesignToolError);
  EXPECT_THROW(expand_bva(J(R"({"bounds": {"min": "ten"}})")), DesignToolError);
  EXPECT_THROW(expand_bva(J(R"({"bounds": [1, 2]})")), DesignToolError);
  EXPECT_THROW(expand_bva(J(R"({})")), ArgumentError);
  EXPECT_THROW(expand_bva(J(R"({"bounds": {}, "extra": 1})")), ArgumentError);
}

// ---------------------------------------------------------------------------
// Covering arrays

// Rows as lists of "key=value" in key order.
std::vector<std::vector<std::string>> rows(const Json& combos) {
  // Keys are taken in the order the row holds them, so comparing with a literal checks the order
  // of keys as well as the values.
  std::vector<std::vector<std::string>> out;
  for (const auto& row : combos) {
    std::vector<std::string> r;
    for (const auto& [k, v] : row.items()) r.push_back(k + "=" + (v.is_string() ? v.get<std::string>() : v.dump()));
    out.push_back(r);
  }
  return out;
}

using Rows = std::vector<std::vector<std::string>>;

TEST(CoveringArray, WorkedExamples) {
  // Three inputs with two values each make 12 value pairs. A row covers three of them, so the four
  // expected rows cover each pair exactly once.
  Json out = covering_array(J(R"({"classes": {"a": ["x", "y"], "b": ["p", "q"], "c": ["m", "n"]}, "strength": 2})"));
  EXPECT_EQ(rows(out["combos"]), (Rows{{"a=x", "b=p", "c=m"}, {"a=x", "b=q", "c=n"}, {"a=y", "b=p", "c=n"},
                                       {"a=y", "b=q", "c=m"}}));
  EXPECT_EQ(out["effective_t"], 2);
  EXPECT_EQ(out["note"], "strength=2");

  // Browser and either other input form 3 x 2 = 6 pairs, and a row can hold just one of those, so
  // six rows is the smallest possible result. The expected first row has locale before os although
  // the classes list os first.
  out = covering_array(J(R"({"classes": {"browser": ["chrome", "firefox", "safari"], "os": ["win", "mac"],
                                         "locale": ["en", "de"]}, "strength": 2})"));
  ASSERT_EQ(out["combos"].size(), 6u);
  EXPECT_EQ(rows(out["combos"])[0], (std::vector<std::string>{"browser=chrome", "locale=de", "os=win"}));

  // Strength cannot exceed the number of inputs. Asking for 3 with two inputs gives 2, here the
  // full product of four rows, and the note states the reduction.
  out = covering_array(J(R"({"classes": {"a": ["x", "y"], "b": ["p", "q"]}, "strength": 3})"));
  EXPECT_EQ(rows(out["combos"]), (Rows{{"a=x", "b=p"}, {"a=x", "b=q"}, {"a=y", "b=p"}, {"a=y", "b=q"}}));
  EXPECT_EQ(out["effective_t"], 2);
  EXPECT_EQ(out["note"], "strength=2 (degraded from 3: only 2 input(s))");
}

// At strength 1 nothing is combined: there are as many rows as the longest class has values, and
// shorter classes start over. With x, y, z against p, q the third row is z with p.
TEST(CoveringArray, StraightEnumeration) {
  Json out = covering_array(J(R"({"classes": {"a": ["x", "y", "z"], "b": ["p", "q"]}, "strength": 1})"));
  EXPECT_EQ(rows(out["combos"]), (Rows{{"a=x", "b=p"}, {"a=y", "b=q"}, {"a=z", "b=p"}}));
  EXPECT_EQ(out["effective_t"], 1);
  EXPECT_EQ(out["note"], "strength=1");

  // Values below 1, including the text "0" and false, are raised to 1. That is not reported as a
  // reduction, so the note stays plain.
  for (const char* s : {"0", "-3", "\"0\"", "false"}) {
    out = covering_array(J((std::string(R"({"classes": {"a": ["x", "y"], "b": ["p"]}, "strength": )") + s + "}").c_str()));
    EXPECT_EQ(out["note"], "strength=1") << s;
    EXPECT_EQ(rows(out["combos"]), (Rows{{"a=x", "b=p"}, {"a=y", "b=p"}})) << s;
  }

  // Classes that are empty or null are dropped before inputs are counted. One input remains, so
  // the strength falls from 2 to 1 and the rows hold just that key.
  out = covering_array(J(R"({"classes": {"a": ["x", "y", "z"], "gone": [], "none": null}, "strength": 2})"));
  EXPECT_EQ(rows(out["combos"]), (Rows{{"a=x"}, {"a=y"}, {"a=z"}}));
  EXPECT_EQ(out["effective_t"], 1);
  EXPECT_EQ(out["note"], "strength=1 (degraded from 2: only 1 input(s))");
}

TEST(CoveringArray, NoInputs) {
  // An empty text or list passes as having no classes, while "ab" and ["a", "b"] are refused in
  // the failure test, and so is null in place of the whole object.
  for (const char* classes : {R"({"a": [], "b": null})", "{}", "\"\"", "[]"}) {
    // The strength is not read without inputs, so even a refused kind passes.
    const Json out = covering_array(J((std::string(R"({"strength": null, "classes": )") + classes + "}").c_str()));
    EXPECT_EQ(out.dump(), R"({"combos":[],"effective_t":0,"note":"no inputs"})") << classes;
  }
}

// Both inputs list their values in the opposite order to the expected rows, which shows that the
// order of the classes does not decide which tuple seeds the first row.
TEST(CoveringArray, SeedOrderFollowsTheLiteralOfEachValue) {
  // "it's" is written in double quotes, which sort before single quotes.
  Json out = covering_array(J(R"({"classes": {"a": ["its", "it's"], "b": ["p"]}, "strength": 2})"));
  EXPECT_EQ(rows(out["combos"]), (Rows{{"a=it's", "b=p"}, {"a=its", "b=p"}}));
  // Integers by their digits: 10 sorts before 9 as text.
  out = covering_array(J(R"({"classes": {"n": [9, 10], "b": [true]}, "strength": 2})"));
  EXPECT_EQ(rows(out["combos"]), (Rows{{"n=10", "b=true"}, {"n=9", "b=true"}}));
}

TEST(CoveringArray, RepeatedValueAddsNoTuple) {
  // The second x and 1.0 equal values already seen, so only x and 1 count: two values times two
  // make four rows. The first spelling is the one kept, hence 1 and not 1.0.
  const Json out = covering_array(J(R"({"classes": {"a": ["x", "x", 1, 1.0], "b": ["p", "q"]}, "strength": 2})"));
  // The quote of 'x' sorts before the digit of 1.
  EXPECT_EQ(rows(out["combos"]), (Rows{{"a=x", "b=p"}, {"a=x", "b=q"}, {"a=1", "b=p"}, {"a=1", "b=q"}}));
}

// Every combination of t values over t distinct inputs appears in some row, and
// every row holds every input with one of its values.
TEST(CoveringArray, CoversEveryTupleOfTheEffectiveStrength) {
  // Sizes 3, 2, 4, 2 and 2 give the 96 rows of the full product. They differ on purpose, and the
  // booleans show that values other than text are carried through.
  const Json classes = J(R"({"a": ["1", "2", "3"], "b": ["x", "y"], "c": ["p", "q", "r", "s"], "d": ["u", "v"],
                             "e": [true, false]})");
  // The two largest inputs force at least 3 x 4 = 12 rows at strength 2, and at least 24 at
  // strength 3, so the upper limits checked below leave room for a greedy result.
  for (int t : {2, 3}) {
    const Json out = covering_array(Json{{"classes", classes}, {"strength", t}});
    const auto& combos = out["combos"];
    std::vector<std::string> names;
    for (const auto& [k, v] : classes.items()) names.push_back(k);
    for (const auto& row : combos) {
      // The size check together with the lookup by name rules out missing and additional keys.
      ASSERT_EQ(row.size(), names.size());
      for (const auto& n : names) {
        const auto& vals = classes[n];
        EXPECT_NE(std::find(vals.begin(), vals.end(), row[n]), vals.end());
      }
    }
    std::size_t checked = 0;
    std::vector<int> pick(t);
    // Picks t input positions in rising order, so each set of inputs is visited once: 10 sets for
    // either strength. It is a std::function because a lambda has to be captured under a name to
    // call itself.
    std::function<void(int, int)> choose = [&](int start, int depth) {
      if (depth == t) {
        // For the chosen inputs, walks through all combinations of their values and scans the rows
        // for one that agrees in all t places. chosen grows and shrinks with the recursion depth.
        std::function<void(int, std::vector<Json>&)> values = [&](int d, std::vector<Json>& chosen) {
          if (d == t) {
            bool found = false;
            for (const auto& row : combos) {
              bool all = true;
              for (int i = 0; i < t; ++i) all = all && row[names[pick[i]]] == chosen[i];
              found = found || all;
            }
            EXPECT_TRUE(found) << "t=" << t;
            ++checked;
            return;
          }
          for (const auto& v : classes[names[pick[d]]]) {
            chosen.push_back(v);
            values(d + 1, chosen);
            chosen.pop_back();
          }
        };
        std::vector<Json> chosen;
        values(0, chosen);
        return;
      }
      for (int i = start; i < static_cast<int>(names.size()); ++i) {
        pick[depth] = i;
        choose(i + 1, depth + 1);
      }
    };
    choose(0, 0);
    // Guards against a walk that visits nothing and would pass without testing. For these sizes it
    // visits 66 tuples at strength 2 and 164 at strength 3.
    EXPECT_GT(checked, 0u);
    EXPECT_EQ(out["effective_t"], t);
    // Greedy covering is far smaller than the full product of 96 rows.
    EXPECT_LT(combos.size(), t == 2 ? 20u : 60u);
  }
}

TEST(CoveringArray, Failures) {
  EXPECT_THROW(covering_array(J(R"({"classes": null, "strength": 2})")), ArgumentError);
  EXPECT_THROW(covering_array(J(R"({"classes": 5, "strength": 2})")), ArgumentError);
  EXPECT_THROW(covering_array(J(R"({"classes": true, "strength": 2})")), ArgumentError);
  EXPECT_THROW(covering_array(J(R"({"classes": "ab", "strength": 2})")), ArgumentError);
  EXPECT_THROW(covering_array(J(R"({"classes": ["a", "b"], "strength": 2})")), ArgumentError);
  // The same null strength is harmless in the test without inputs; a single usable class is enough
  // for it to be read and refused.
  EXPECT_THROW(covering_array(J(R"({"classes": {"a": ["x"]}, "strength": null})")), ArgumentError);
  EXPECT_THROW(covering_array(J(R"({"classes": {"a": ["x"]}, "strength": [2]})")), ArgumentError);
  EXPECT_THROW(covering_array(J(R"({"classes": {"a": ["x"]}, "strength": {"t": 2}})")), ArgumentError);
  // Text is an allowed kind for the strength, so text that is not a number fails later, as a tool
  // error.
  EXPECT_THROW(covering_array(J(R"({"classes": {"a": ["x"]}, "strength": "two"})")), DesignToolError);
  EXPECT_THROW(covering_array(J(R"({"classes": {"a": [["x"]], "b": ["p"]}, "strength": 2})")), ArgumentError);
  EXPECT_THROW(covering_array(J(R"({"classes": {"a": ["x"]}})")), ArgumentError);
  // With a single input the values are only enumerated, so a list value is fine.
  EXPECT_EQ(covering_array(J(R"({"classes": {"a": [["x"]]}, "strength": 2})"))["combos"], J(R"([{"a": ["x"]}])"));
}

// ---------------------------------------------------------------------------
// Dedupe and budget cut

TEST(DedupeCandidates, FirstOccurrenceSurvives) {
  const Json items = J(R"([
    {"title": "Login  works", "intent": "User logs in", "note": 1},
    {"title": "Checkout", "intent": "pays"},
    {"title": "login works", "intent": "user\tlogs in "},
    {"ref": "a"},
    {"intent": ""},
    {"title": null, "intent": "None"},
    {"title": "  LOGIN WORKS", "intent": "USER LOGS IN", "note": 2}
  ])");
  // Title and intent are compared without regard to case, and runs of white space count as one
  // space, with the ends trimmed. Other fields such as note play no part. Missing and empty text
  // are equal, so item 4 falls to item 3; item 5 stays because its intent is the ordinary word
  // None.
  const Json out = dedupe_candidates(Json{{"items", items}});
  EXPECT_EQ(out["survivors"], (Json::array({items[0], items[1], items[3], items[5]})));
  // Each pair is the index of the survivor and then of the dropped item, in the order the dropped
  // ones occur. Survivors are returned unchanged, not in their normalized form.
  EXPECT_EQ(out["collapsed"], J("[[0, 2], [3, 4], [0, 6]]"));
  EXPECT_EQ(dedupe_candidates(J(R"({"items": []})")).dump(), R"({"survivors":[],"collapsed":[]})");
}

TEST(DedupeCandidates, Failures) {
  EXPECT_THROW(dedupe_candidates(J(R"({"items": null})")), ArgumentError);
  EXPECT_THROW(dedupe_candidates(J(R"({"items": 3})")), ArgumentError);
  EXPECT_THROW(dedupe_candidates(J(R"({"items": false})")), ArgumentError);
  // The list itself is of the right kind, so an element that is not an object gives a tool error
  // rather than an argument error.
  EXPECT_THROW(dedupe_candidates(J(R"({"items": [{"title": "a"}, "b"]})")), DesignToolError);
  EXPECT_THROW(dedupe_candidates(J(R"({"candidates": []})")), ArgumentError);
}

TEST(BudgetCut, StableDescendingCut) {
  // Scores come in mixed forms: "0.7" is read as a number, true as 1, and the entry without a
  // score ranks last. The order is therefore f, b, d, a, c, e, with a ahead of c because ties keep
  // their input order.
  const Json ranked = J(R"([{"ref": "a", "score": 0.5}, {"ref": "b", "score": 0.9}, {"ref": "c", "score": 0.5},
                            {"ref": "d", "score": "0.7"}, {"ref": "e"}, {"ref": "f", "score": true}])");
  Json out = budget_cut(Json{{"ranked", ranked}, {"ceiling", 2}});
  EXPECT_EQ(out["kept"], (Json::array({ranked[5], ranked[1]})));
  EXPECT_EQ(out["evicted"], (Json::array({ranked[3], ranked[0], ranked[2], ranked[4]})));

  // Here the cut falls between two equal scores: b and a are kept and c is evicted, purely because
  // a came first.
  const Json three = Json::array({ranked[0], ranked[1], ranked[2]});
  out = budget_cut(Json{{"ranked", three}, {"ceiling", 2}});
  EXPECT_EQ(out["kept"], (Json::array({three[1], three[0]})));
  EXPECT_EQ(out["evicted"], (Json::array({three[2]})));
  // The ceiling is read as leniently as a score. "9" keeps all three, 0 and -2.5 keep none, and
  // 1.9 is cut down to 1.
  EXPECT_EQ(budget_cut(Json{{"ranked", three}, {"ceiling", "9"}})["kept"].size(), 3u);
  EXPECT_EQ(budget_cut(Json{{"ranked", three}, {"ceiling", 0}})["evicted"].size(), 3u);
  EXPECT_EQ(budget_cut(Json{{"ranked", three}, {"ceiling", -2.5}})["kept"], Json::array());
  EXPECT_EQ(budget_cut(Json{{"ranked", three}, {"ceiling", 1.9}})["kept"], Json::array({three[1]}));
}

TEST(BudgetCut, Failures) {
  EXPECT_THROW(budget_cut(J(R"({"ranked": null, "ceiling": 1})")), ArgumentError);
  EXPECT_THROW(budget_cut(J(R"({"ranked": 1.5, "ceiling": 1})")), ArgumentError);
  // An explicit null score is refused, although leaving the score out is allowed.
  EXPECT_THROW(budget_cut(J(R"({"ranked": [{"score": null}], "ceiling": 1})")), ArgumentError);
  EXPECT_THROW(budget_cut(J(R"({"ranked": [{"score": [1]}], "ceiling": 1})")), ArgumentError);
  EXPECT_THROW(budget_cut(J(R"({"ranked": [{"score": "high"}], "ceiling": 1})")), DesignToolError);
  EXPECT_THROW(budget_cut(J(R"({"ranked": [{"score": 1}], "ceiling": null})")), ArgumentError);
  EXPECT_THROW(budget_cut(J(R"({"ranked": [{"score": 1}], "ceiling": {}})")), ArgumentError);
  EXPECT_THROW(budget_cut(J(R"({"ranked": [{"score": 1}], "ceiling": "two"})")), DesignToolError);
  EXPECT_THROW(budget_cut(J(R"({"ranked": [1], "ceiling": 1})")), DesignToolError);
  // The ceiling is required even when there is nothing to cut.
  EXPECT_THROW(budget_cut(J(R"({"ranked": []})")), ArgumentError);
}

TEST(DesignLocalTools, TableHoldsTheFourTools) {
  const auto& tools = design_local_tools();
  std::vector<std::string> names;
  // Names are compared in the table's own iteration order, so adding, removing or renaming a tool
  // has to be matched here.
  for (const auto& [name, fn] : tools) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"budget_cut", "covering_array", "dedupe_candidates", "expand_bva"}));
  // Calls one tool through the table to show that an entry runs the real function: empty bounds
  // give just the 0.
  EXPECT_EQ(tools.at("expand_bva")(J(R"({"bounds": {}})"))["values"], J("[0]"));
}

}  // namespace
