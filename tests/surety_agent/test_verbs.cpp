/*
 * Pins down how a run configuration selects one of four verb profiles, what each profile permits,
 * and how the extract and chat validators judge the arguments of a tool call. Both validators
 * return a payload and a list of error texts, and the payload is null when there are errors.
 * Extract goes from early checks for empty, unreadable or draft use_cases to the shape check, then
 * rewrites quotes to the source's own text, runs the self-check and applies the summary rule. Chat
 * checks the ops one by one and the reply text last.
 */
#include "surety_agent/verbs.hpp"

#include "surety_agent/design_validate.hpp"
#include "tests/support/process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace {

using namespace surety_agent;
using testing::HasSubstr;
using testing::StartsWith;

Json J(const char* text) { return Json::parse(text); }

// ---------------------------------------------------------------------------
// Profiles

struct SelectCase {
  const char* name;
  std::string verb;
  bool chat;
  const VerbProfile* want;
};

class SelectProfile : public testing::TestWithParam<SelectCase> {};

TEST_P(SelectProfile, ByVerbAndChat) {
  const auto& c = GetParam();
  RunConfig cfg;
  cfg.verb = c.verb;
  cfg.chat = c.chat;
  // Compares addresses, not contents, so a copy of a profile would fail.
  EXPECT_EQ(select_profile(cfg), c.want);
}

// The verb is matched exactly: a capital letter, a leading blank or an empty text selects nothing,
// and for Extract the chat flag makes no difference.
INSTANTIATE_TEST_SUITE_P(
    Verbs, SelectProfile,
    testing::Values(SelectCase{"extract", "extract", false, &EXTRACT_PROFILE},
                    SelectCase{"extract_chat", "extract", true, &CHAT_PROFILE},
                    SelectCase{"design", "design", false, &DESIGN_PROFILE},
                    SelectCase{"design_chat", "design", true, &DESIGN_CHAT_PROFILE},
                    SelectCase{"capital", "Extract", false, nullptr},
                    SelectCase{"capital_chat", "Extract", true, nullptr},
                    SelectCase{"leading_blank", " extract", false, nullptr},
                    SelectCase{"empty", "", true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SelectProfile, DefaultConfigurationRunsOneShotExtract) { EXPECT_EQ(select_profile(RunConfig{}), &EXTRACT_PROFILE); }

bool allows(const VerbProfile& p, const std::string& tool) {
  return std::find(p.tool_allowlist.begin(), p.tool_allowlist.end(), tool) != p.tool_allowlist.end();
}

TEST(Profiles, Allowlists) {
  using V = std::vector<std::string>;
  const V graph = {"graph_get_node",      "graph_get_edges",   "graph_find_by_provenance",
                   "graph_match_by_type", "graph_stale_nodes", "graph_search_similar"};
  // Takes its first argument by value and appends to it; order matters, as the allowlists are
  // compared as vectors.
  auto cat = [](V a, const V& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  EXPECT_EQ(EXTRACT_PROFILE.tool_allowlist, cat({"ask_user", "finalize_proposal"}, graph));
  EXPECT_EQ(CHAT_PROFILE.tool_allowlist, cat({"ask_user", "finalize_proposal", "chat_turn"}, graph));
  const V design = {"expand_bva", "covering_array", "dedupe_candidates", "budget_cut", "source_read", "source_grep"};
  EXPECT_EQ(DESIGN_PROFILE.tool_allowlist, cat(cat({"ask_user", "finalize_design"}, design), graph));
  EXPECT_EQ(DESIGN_CHAT_PROFILE.tool_allowlist, cat(cat({"ask_user", "finalize_design", "chat_turn"}, design), graph));
  EXPECT_EQ(DESIGN_TOOLS, design);
  // Names are matched exactly, so Ask_user is refused although ask_user is allowed. The chat tool
  // and the design tools stay out of one-shot extract.
  for (const char* refused : {"source_read", "expand_bva", "chat_turn", "Ask_user"})
    EXPECT_FALSE(allows(EXTRACT_PROFILE, refused)) << refused;
  for (const auto* p : {&DESIGN_PROFILE, &DESIGN_CHAT_PROFILE}) {
    EXPECT_TRUE(allows(*p, "source_read"));
    EXPECT_TRUE(allows(*p, "source_grep"));
    // The read-backs go to the graph port, not to a local tool.
    EXPECT_EQ(p->local_tools.count("source_read"), 0u);
    std::vector<std::string> local;
    // The expected names are in alphabetical order, the order in which local_tools yields them,
    // not the order of DESIGN_TOOLS.
    for (const auto& [name, fn] : p->local_tools) local.push_back(name);
    EXPECT_EQ(local, (V{"budget_cut", "covering_array", "dedupe_candidates", "expand_bva"}));
  }
  EXPECT_TRUE(EXTRACT_PROFILE.local_tools.empty());
  EXPECT_TRUE(CHAT_PROFILE.local_tools.empty());
}

TEST(Profiles, FieldsOfTheFour) {
  // The extra parentheses keep the macro from splitting the initialiser at its commas. One-shot
  // and chat profiles differ only in the first two numbers; the last two are 3 and 1 throughout.
  EXPECT_EQ(EXTRACT_PROFILE.caps, (Caps{16, 16, 3, 1}));
  EXPECT_EQ(CHAT_PROFILE.caps, (Caps{200, 64, 3, 1}));
  EXPECT_EQ(DESIGN_PROFILE.caps, (Caps{32, 32, 3, 1}));
  EXPECT_EQ(DESIGN_CHAT_PROFILE.caps, (Caps{200, 64, 3, 1}));
  const std::vector<std::string> extract_in = {"source_context", "image_source", "seed_use_cases", "user_message"};
  const std::vector<std::string> design_in = {"design_context", "user_message"};
  for (const auto* p : {&EXTRACT_PROFILE, &CHAT_PROFILE}) {
    EXPECT_EQ(p->verb, "extract");
    EXPECT_EQ(p->allowed_input_item_kinds, extract_in);
    EXPECT_EQ(p->terminal_tool, "finalize_proposal");
    // Compares function addresses: the one-shot and chat profiles of a verb share the validator
    // for the final result, and chat adds a second one of its own.
    EXPECT_EQ(p->validator_hook, &_extract_validator);
    EXPECT_EQ(p->output_type, "proposal");
  }
  for (const auto* p : {&DESIGN_PROFILE, &DESIGN_CHAT_PROFILE}) {
    EXPECT_EQ(p->verb, "design");
    EXPECT_EQ(p->allowed_input_item_kinds, design_in);
    EXPECT_EQ(p->terminal_tool, "finalize_design");
    EXPECT_EQ(p->validator_hook, &validate_design);
    EXPECT_EQ(p->output_type, "design");
  }
  for (const auto* p : {&EXTRACT_PROFILE, &DESIGN_PROFILE}) {
    // continuous, chat_tool and chat_validator go together: all unset here, all set in the chat
    // profiles below.
    EXPECT_FALSE(p->continuous);
    EXPECT_EQ(p->chat_tool, std::nullopt);
    EXPECT_EQ(p->chat_validator, nullptr);
  }
  for (const auto* p : {&CHAT_PROFILE, &DESIGN_CHAT_PROFILE}) {
    EXPECT_TRUE(p->continuous);
    EXPECT_EQ(p->chat_tool, "chat_turn");
    EXPECT_EQ(p->chat_validator, &_chat_validator);
  }
  for (const auto* p : {&EXTRACT_PROFILE, &CHAT_PROFILE, &DESIGN_PROFILE, &DESIGN_CHAT_PROFILE})
    EXPECT_TRUE(p->side_effecting_tools.empty());
}

// ---------------------------------------------------------------------------
// Extract validator

const std::string kSource =
    "1| Users sign in with email and password.\n"
    "2| After three failed attempts the account\n"
    "3| is locked for ten minutes.\n"
    "4| Admins unlock accounts \u2014 from the console.\n"
    "5| The \u201cReset\u201d link sends\tmail.";

RunConfig extract_config() {
  RunConfig cfg;
  cfg.source = SourceIn{"doc-1", "cid-1", "text", kSource};
  ImageSourceIn img;
  // Only the id is set, since img#whole cites are checked against the ids of the run's images.
  img.source_id = "img-1";
  cfg.image_sources.push_back(img);
  return cfg;
}

Json use_case(const char* ref, const char* anchor, const char* quote, const char* summary = "Why it matters") {
  Json uc = {{"temp_ref", ref}, {"title", std::string("Title of ") + ref}, {"risk", "high"},
             {"cite", Json::array({{{"source_id", "doc-1"}, {"anchor", anchor}, {"quote", quote}}})}};
  // nullptr leaves the key out; a blank text keeps it, and the summary rule has to catch both.
  if (summary) uc["summary"] = summary;
  return uc;
}

std::vector<std::string> errors_of(const Json& arguments) {
  auto [payload, errors] = _extract_validator(arguments, extract_config());
  // Checked on each call through this helper: errors and payload exclude each other, so a caller
  // cannot pick up a half-valid payload.
  if (!errors.empty()) {
    EXPECT_TRUE(payload.is_null());
  } else {
    EXPECT_TRUE(payload.is_object());
  }
  return errors;
}

// Expected when use_cases is absent, null or empty in one of several forms, zero included.
const std::string kEmpty =
    "empty proposal: finalize_proposal with zero use_cases is never valid \u2014 propose the use-cases the source "
    "evidences (with matches_existing for known ones), or use ask_user if you believe this source evidences nothing";
const std::string kNonJson =
    "proposal shape invalid: use_cases arrived as a non-JSON string \u2014 emit use_cases as a JSON ARRAY of use-case "
    "objects, never a string";
// Expected only when every entry is a draft; one complete entry is enough to send the list to the
// shape check.
const std::string kDraft =
    "that call was a PLACEHOLDER/draft (empty cite or stub fields). Do NOT redraft \u2014 emit the COMPLETE "
    "finalize_proposal call NOW with every use-case you identified in your reasoning, each with real "
    "title/summary/risk and exactly one cite entry {source_id, anchor, quote} quoted verbatim from the numbered "
    "source text";
const std::string kShapeTail =
    " \u2014 emit use_cases as a JSON ARRAY of objects matching the finalize_proposal schema exactly (never "
    "string-encode nested values)";

struct RejectCase {
  const char* name;
  Json arguments;
  std::string single_error;  // "shape" stands for any shape error
};

class ExtractRejects : public testing::TestWithParam<RejectCase> {};

TEST_P(ExtractRejects, WithOneText) {
  const auto& c = GetParam();
  const auto errors = errors_of(c.arguments);
  ASSERT_EQ(errors.size(), 1u) << testing::PrintToString(errors);
  if (c.single_error == "shape") {
    EXPECT_THAT(errors[0], StartsWith("proposal shape invalid: "));
    EXPECT_THAT(errors[0], testing::EndsWith(kShapeTail));
    EXPECT_NE(errors[0], kNonJson);
  } else {
    EXPECT_EQ(errors[0], c.single_error);
  }
}

Json stub_cite = use_case("UC-9", "L1-L1", "Users");

// The empty check comes first and counts 0, {} and the text " [] " as empty, while 3 and true go
// on to the shape check. Text is decoded once only, so a JSON string inside the text stays a
// string and is a shape error. The draft check looks at the whole list: UC-1 with an empty cite
// and UC-2 titled unused are both drafts and give the draft text, but with the complete UC-3 added
// the same two entries fail the shape check instead.
INSTANTIATE_TEST_SUITE_P(
    Steps, ExtractRejects,
    testing::Values(
        RejectCase{"absent", Json::object(), kEmpty}, RejectCase{"null", J(R"({"use_cases": null})"), kEmpty},
        RejectCase{"zero", J(R"({"use_cases": 0})"), kEmpty}, RejectCase{"empty_list", J(R"({"use_cases": []})"), kEmpty},
        RejectCase{"text_of_empty_list", J(R"({"use_cases": " [] "})"), kEmpty},
        RejectCase{"empty_object", J(R"({"use_cases": {}})"), kEmpty},
        RejectCase{"text_not_json", J(R"({"use_cases": "[{oops"})"), kNonJson},
        RejectCase{"number", J(R"({"use_cases": 3})"), "shape"}, RejectCase{"true", J(R"({"use_cases": true})"), "shape"},
        RejectCase{"object", J(R"({"use_cases": {"temp_ref": "UC-1"}})"), "shape"},
        RejectCase{"text_in_text", J(R"({"use_cases": "\"[]\""})"), "shape"},
        RejectCase{"list_of_texts", J(R"({"use_cases": ["a", "b"]})"), "shape"},
        RejectCase{"all_drafts",
                   Json{{"use_cases", Json::array({J(R"({"temp_ref": "UC-1", "title": "A", "cite": []})"),
                                                   J(R"({"temp_ref": "UC-2", "title": "unused", "cite": [1]})")})}},
                   kDraft},
        RejectCase{"draft_ref_n0", Json{{"use_cases", Json::array({J(R"({"temp_ref": "n0", "cite": [1]})")})}}, kDraft},
        RejectCase{"drafts_with_one_complete_fail_shape",
                   Json{{"use_cases", Json::array({J(R"({"temp_ref": "UC-1", "title": "A", "cite": []})"),
                                                   J(R"({"temp_ref": "UC-2", "title": "unused", "cite": [1]})"),
                                                   use_case("UC-3", "L1-L1", "Users")})}},
                   "shape"},
        RejectCase{"two_cites", [] {
                     Json uc = use_case("UC-1", "L1-L1", "Users");
                     // The second cite repeats the first, so each is valid and only their number
                     // is wrong.
                     uc["cite"].push_back(uc["cite"][0]);
                     return Json{{"use_cases", Json::array({uc})}};
                   }(), "shape"},
        RejectCase{"bad_risk", [] {
                     Json uc = use_case("UC-1", "L1-L1", "Users");
                     uc["risk"] = "High";
                     return Json{{"use_cases", Json::array({uc})}};
                   }(), "shape"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExtractValidator, AcceptedPayloadLeavesOutNullsAndKeepsEmptyLists) {
  Json uc = use_case("UC-1", "L1-L1", "sign in with email");
  // A null, a filled list and an unknown key, to show what becomes of each: left out, kept,
  // dropped.
  uc["description"] = nullptr;
  uc["actors"] = J(R"(["user"])");
  uc["extra"] = "dropped";
  auto [payload, errors] = _extract_validator(Json{{"use_cases", Json::array({uc})}}, extract_config());
  ASSERT_TRUE(errors.empty()) << testing::PrintToString(errors);
  // The arguments hold only use_cases; version and read_basis are added by the validator, the
  // latter from the configuration's source. Keys come in record order, so summary stands ahead of
  // risk although the input had it after.
  EXPECT_EQ(payload.dump(),
            R"({"version":2,"read_basis":[{"source_id":"doc-1","source_cid":"cid-1"}],"use_cases":[{"temp_ref":"UC-1",)"
            R"("title":"Title of UC-1","summary":"Why it matters","actors":["user"],"risk":"high","cite":[{"source_id":)"
            R"("doc-1","anchor":"L1-L1","quote":"sign in with email"}],"criteria":[],"depends_on_hint":[]}]})");
}

TEST(ExtractValidator, UseCasesSentAsJsonTextAreParsed) {
  const Json list = Json::array({use_case("UC-1", "L1-L1", "Users")});
  auto [payload, errors] = _extract_validator(Json{{"use_cases", list.dump()}}, extract_config());
  ASSERT_TRUE(errors.empty()) << testing::PrintToString(errors);
  EXPECT_EQ(payload["use_cases"][0]["temp_ref"], "UC-1");
}

struct QuoteCase {
  const char* name;
  const char* anchor;
  std::string quote;
  std::string want;  // the quote in the accepted payload
};

class QuoteCanonicalisation : public testing::TestWithParam<QuoteCase> {};

// The quote is matched with each run of white space treated as one blank, and the matching stretch
// of source then replaces it. For L2-L3 the number prefixes are gone and the lines are joined by a
// line break, so "the account is locked" comes back with a line break after "account".
TEST_P(QuoteCanonicalisation, AcceptedWithTheSourceText) {
  const auto& c = GetParam();
  auto [payload, errors] =
      _extract_validator(Json{{"use_cases", Json::array({use_case("UC-1", c.anchor, c.quote.c_str())})}}, extract_config());
  ASSERT_TRUE(errors.empty()) << testing::PrintToString(errors);
  EXPECT_EQ(payload["use_cases"][0]["cite"][0]["quote"], c.want);
}

// Only white space is forgiven, at the ends of the quote as well as inside it. With a tab in the
// source and a blank in the quote, the tab wins.
INSTANTIATE_TEST_SUITE_P(
    Quotes, QuoteCanonicalisation,
    testing::Values(
        QuoteCase{"joined_lines", "L2-L3", "the account is locked", "the account\nis locked"},
        QuoteCase{"doubled_blanks", "L1-L1", "sign  in   with", "sign in with"},
        QuoteCase{"tab_in_source_kept", "L5-L5", "link sends mail.", "link sends\tmail."},
        QuoteCase{"white_space_round_quote", "L2-L3", "\n failed attempts  the account is ", "failed attempts the account\nis"},
        QuoteCase{"verbatim_untouched", "L1-L3", "in", "in"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CanonicalizeQuote, LeavesAloneWhatItCannotMatch) {
  struct Case {
    std::string anchor, quote;
  };
  for (const Case& c : {Case{"img#whole", "Users  sign"}, Case{"L0-L3", "Users  sign"}, Case{"L1-L1", "Users   sing"},
                        Case{"L4-L4", "accounts - from"}, Case{"L1-L1", "   "}, Case{"L9-L12", "x  y"},
                        Case{"", "Users  sign"}}) {
    Cite cite{"doc-1", c.anchor, c.quote};
    // Edits the cite in place and returns no verdict; a quote it cannot match is left for the
    // self-check to judge.
    _canonicalize_quote(cite, kSource);
    EXPECT_EQ(cite.quote, c.quote) << c.anchor;
  }
  // A first line number past 64 bits opens no window; a last one reads to the end.
  Cite tail{"doc-1", "L4-L" + std::string(40, '9'), "console. The"};
  _canonicalize_quote(tail, kSource);
  EXPECT_EQ(tail.quote, "console.\nThe");
  // A verbatim quote stays, though its collapsed words first match the
  // doubled blank of line 1.
  Cite verbatim{"doc-1", "L1-L2", "lock it"};
  _canonicalize_quote(verbatim, "1| lock  it\n2| lock it");
  EXPECT_EQ(verbatim.quote, "lock it");
  // The range is found anywhere in the anchor text.
  Cite inside{"doc-1", "see L2-L3 here", "account is"};
  _canonicalize_quote(inside, kSource);
  EXPECT_EQ(inside.quote, "account\nis");
}

TEST(ExtractValidator, QuoteErrorsShowTheAnchoredLines) {
  // A hyphen where the source has an em-dash is not forgiven.
  const auto errors = errors_of(Json{{"use_cases", Json::array({use_case("UC-1", "L4-L5", "accounts - from")})}});
  ASSERT_EQ(errors.size(), 1u);
  // CPython writes the quoted lines.
  const auto dir = std::filesystem::temp_directory_path() / ("verbs_oracle_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The streams are temporaries and close at the end of their statements, so both files are
  // complete before Python starts.
  std::ofstream(dir / "lines.json") << Json::array({"Admins unlock accounts \u2014 from the console.",
                                                    "The \u201cReset\u201d link sends\tmail."})
                                           .dump();
  // repr() picks the quote marks and escapes, so the expected text comes from Python itself and
  // not from a hand-written copy of its rules. end='' keeps a line break out of the middle of the
  // message.
  std::ofstream(dir / "q.py") << "import json,sys\nprint(' / '.join(repr(l) for l in json.load(open(sys.argv[1]))), end='')\n";
  // The lines hold characters outside ASCII, so the output encoding is set here and does not
  // depend on the machine's locale.
  const auto r = test_support::run_process(
      {RUVO_TEST_PYTHON, (dir / "q.py").string(), (dir / "lines.json").string()},
      {.extra_env = {"PYTHONIOENCODING=utf-8"}});
  // Removed before the assertion, since a failing ASSERT leaves the function at once.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(errors[0], "UC-1: quote is not verbatim within L4-L5 \u2014 the anchored line(s) read EXACTLY: " + r.out +
                           " \u2014 copy the quote character-for-character from this text (watch em-dashes, curly "
                           "quotes, '&').");
}

TEST(EnrichQuoteError, OnlyQuoteErrorsWithALineRange) {
  const std::string text = "1| it's here\n2| \u00a0x";
  // Three texts come back unchanged: an error of another kind, one with no line range, and one
  // whose range lies past the end of the source.
  EXPECT_EQ(_enrich_quote_error("UC-1: anchor L1-L2 does not resolve in the source", text),
            "UC-1: anchor L1-L2 does not resolve in the source");
  EXPECT_EQ(_enrich_quote_error("quote is not verbatim within", text), "quote is not verbatim within");
  EXPECT_EQ(_enrich_quote_error("X: quote is not verbatim within L5-L6", text), "X: quote is not verbatim within L5-L6");
  EXPECT_THAT(_enrich_quote_error("X: quote is not verbatim within L1-L2", text),
              HasSubstr(": \"it's here\" / '\\xa0x' \u2014"));
  // The first range in the text counts, even inside the reference.
  EXPECT_THAT(_enrich_quote_error("L2-L2: quote is not verbatim within L1-L1", text), HasSubstr("EXACTLY: '\\xa0x' "));
  // A line without "| " is taken whole; an empty line is two quotes.
  EXPECT_THAT(_enrich_quote_error("quote is not verbatim within L1-L2", "plain\n1| "), HasSubstr("'plain' / ''"));
}

TEST(ExtractValidator, SelfCheckFindingsThenSummaryRule) {
  Json ucs = Json::array({use_case("UC-1", "L1-L1", "Users", nullptr), use_case("UC-2", "L1-L1", "Users", "   "),
                          use_case("UC-3", "L9-L9", "Users")});
  const auto errors = errors_of(Json{{"use_cases", ucs}});
  const std::string tail = " needs a summary \u2014 one user-facing sentence on why this use-case matters (it renders next to the title)";
  // UC-3 is last in the list but first here: the self-check covers all use cases before the
  // summary rule starts, and its findings do not stop that rule.
  EXPECT_EQ(errors, (std::vector<std::string>{"UC-3: anchor L9-L9 does not resolve in the source", "use_case UC-1" + tail,
                                              "use_case UC-2" + tail}));
}

TEST(ExtractValidator, CriterionCitesAreNotRewritten) {
  Json uc = use_case("UC-1", "L2-L3", "the account is locked");
  // The criterion gets a copy of the same cite, with a blank where the source breaks the line;
  // here cite is a single object, not a list.
  uc["criteria"] = Json::array({{{"text", "locks"}, {"cite", uc["cite"][0]}}});
  const auto errors = errors_of(Json{{"use_cases", Json::array({uc})}});
  // A single error shows that the use case's own cite was rewritten and passed, while the copy in
  // the criterion was not.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], StartsWith("UC-1.criteria[0]: quote is not verbatim within L2-L3 \u2014 the anchored line(s) read EXACTLY: "));
}

TEST(ExtractValidator, ImageCitesCheckedAgainstTheRunsImageSources) {
  Json uc = use_case("UC-1", "img#whole", "a  picture");
  uc["cite"][0]["source_id"] = "img-1";
  auto [payload, errors] = _extract_validator(Json{{"use_cases", Json::array({uc})}}, extract_config());
  ASSERT_TRUE(errors.empty()) << testing::PrintToString(errors);
  // The anchor names no lines to match against, so the doubled blank stays and the quote is not
  // compared.
  EXPECT_EQ(payload["use_cases"][0]["cite"][0]["quote"], "a  picture");
  uc["cite"][0]["source_id"] = "doc-1";
  EXPECT_EQ(errors_of(Json{{"use_cases", Json::array({uc})}}),
            std::vector<std::string>{"UC-1: img#whole cite against non-image source doc-1"});
}

TEST(ExtractValidator, Narrative) {
  const Json ucs = Json::array({use_case("UC-1", "L1-L1", "Users")});
  // Returns nullopt when the payload has no narrative key, which is different from a narrative of
  // null or empty text. The values passed in must also be accepted without errors.
  auto narrative_of = [&](const Json& n) {
    auto [payload, errors] = _extract_validator(Json{{"use_cases", ucs}, {"narrative", n}}, extract_config());
    EXPECT_TRUE(errors.empty());
    return payload.contains("narrative") ? std::optional<Json>(payload["narrative"]) : std::nullopt;
  };
  // Text counts if it holds anything but white space, and is then kept with its outer blanks.
  EXPECT_EQ(narrative_of("  I found one.  "), Json("  I found one.  "));
  EXPECT_EQ(narrative_of(" \n\t "), std::nullopt);
  EXPECT_EQ(narrative_of(nullptr), std::nullopt);
  // false and 0 count as no narrative, like null, but 12 is turned into text.
  EXPECT_EQ(narrative_of(false), std::nullopt);
  EXPECT_EQ(narrative_of(0), std::nullopt);
  EXPECT_EQ(narrative_of(12), Json("12"));
  auto [payload, errors] = _extract_validator(Json{{"use_cases", ucs}, {"narrative", "x"}}, extract_config());
  std::vector<std::string> keys;
  for (const auto& [k, v] : payload.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "read_basis", "use_cases", "narrative"}));
}

TEST(Placeholderish, DraftMarkers) {
  // Something that is no object is not a draft; a list of texts is left to the shape check.
  EXPECT_FALSE(_placeholderish(Json("text")));
  EXPECT_FALSE(_placeholderish(J(R"({"temp_ref": "UC-1", "title": "A", "cite": [1]})")));
  // These are the JSON values that Python treats as false, and each counts as an empty cite.
  for (const char* cite : {"null", "false", "0", "\"\"", "[]", "{}"})
    EXPECT_TRUE(_placeholderish(J((std::string(R"({"temp_ref": "UC-1", "title": "A", "cite": )") + cite + "}").c_str())))
        << cite;
  EXPECT_TRUE(_placeholderish(J(R"({"temp_ref": "UC-1", "title": "A"})")));
  EXPECT_TRUE(_placeholderish(J(R"({"temp_ref": "UC-1", "title": "", "cite": [1]})")));
  EXPECT_TRUE(_placeholderish(J(R"({"temp_ref": "UC-1", "title": "unused", "cite": [1]})")));
  EXPECT_TRUE(_placeholderish(J(R"({"temp_ref": "", "title": "A", "cite": [1]})")));
  EXPECT_TRUE(_placeholderish(J(R"({"temp_ref": "n0", "title": "A", "cite": [1]})")));
  // The markers n0 and unused are matched in exact case.
  EXPECT_FALSE(_placeholderish(J(R"({"temp_ref": "N0", "title": "Unused", "cite": [1]})")));
}

// ---------------------------------------------------------------------------
// Chat validator

RunConfig chat_config(const char* topology = nullptr) {
  RunConfig cfg;
  // Without a topology the default mint gate applies, which lists usecase only.
  if (topology) cfg.topology = JsonBox(Json::parse(topology));
  return cfg;
}

// Lists in messages are written as Python prints them, with the kinds in alphabetical order.
const std::string kKinds = "['add', 'approve', 'edit', 'enhance', 'reject']";
// Shared ending of two findings: a cite that is no object, and an object that lacks a whole-number
// turn or a non-blank quote.
const std::string kCiteShape =
    "cite = {turn: <the turn number where the user asked for this>, quote: '<their words, verbatim>'}";
// Added after the findings on the ops, and given alone when the ops are valid.
const std::string kNeedsText =
    "chat_turn with ops needs text \u2014 one short passage telling the user what you changed and why (and, if their "
    "message asked a question, answering it)";
// With no ops the text is the only content, so it must hold more than white space.
const std::string kEmptyOps = "chat_turn with empty ops requires non-empty text (your conversational reply)";

struct ChatCase {
  const char* name;
  const char* arguments;
  // An empty list means the call must be accepted, and the test then compares the payload too.
  std::vector<std::string> errors;
  // A mint_gate in the topology replaces the default list: with scenario in it that label passes,
  // with [] even usecase is refused. A topology without the key keeps the default.
  const char* topology = nullptr;
};

class ChatValidator : public testing::TestWithParam<ChatCase> {};

TEST_P(ChatValidator, Findings) {
  const auto& c = GetParam();
  const Json args = J(c.arguments);
  auto [payload, errors] = _chat_validator(args, chat_config(c.topology));
  EXPECT_EQ(errors, c.errors);
  if (c.errors.empty()) {
    ASSERT_TRUE(payload.is_object());
    // The expected payload is built from the arguments: absent ops become [], ops sent as text are
    // decoded, and what the ops hold is passed through unchanged.
    Json ops = args.value("ops", Json::array());
    if (ops.is_string()) ops = Json::parse(ops.get<std::string>());
    // args is const, so operator[] cannot add an absent key; an accepted case must therefore have
    // text.
    EXPECT_EQ(payload.dump(), (Json{{"ops", ops}, {"text", args["text"]}}).dump());
  } else {
    EXPECT_TRUE(payload.is_null());
  }
}

// A macro because the pieces are string literals that join into one, so item has to be a literal
// as well. A raw string is one token, so its commas do not split the argument.
#define ADD(item) R"({"op": "add", "seq": 1, "payload": {"proposal_item": )" item "}}"

// Findings carry the position of the op and, for edges, the position within it. seq accepts -3 and
// true but not 1.0 or the text "1", and a repeated seq passes. An unknown kind does not stop the
// seq check, so delete without seq gives two findings, while an element that is no object gives
// one. An absent kind is shown as None. For enhance the payload may be left out, but each edge
// given needs a non-empty src and dst: of four edges, numbers 0, 2 and 3 fail.
INSTANTIATE_TEST_SUITE_P(
    Ops, ChatValidator,
    testing::Values(
        ChatCase{"reply_only", R"({"text": "Sure, here is why."})", {}},
        ChatCase{"no_ops_no_text", R"({})", {kEmptyOps}},
        ChatCase{"no_ops_blank_text", R"({"ops": [], "text": " \n "})", {kEmptyOps}},
        ChatCase{"ops_null", R"({"ops": null, "text": "x"})",
                 {"chat_turn ops must be a JSON array (possibly empty for a pure conversational reply)"}},
        ChatCase{"ops_object", R"({"ops": {"op": "add"}, "text": "x"})",
                 {"chat_turn ops must be a JSON array (possibly empty for a pure conversational reply)"}},
        ChatCase{"ops_text_not_json", R"({"ops": "[{", "text": "x"})",
                 {"chat_turn ops arrived as a non-JSON string \u2014 emit ops as a JSON ARRAY of op objects"}},
        ChatCase{"ops_text_of_list", R"({"ops": "[{\"op\": \"approve\", \"seq\": 1, \"target\": \"uc-1\"}]", "text": "ok"})", {}},
        ChatCase{"ops_text_of_text", R"({"ops": "\"[]\"", "text": "x"})",
                 {"chat_turn ops must be a JSON array (possibly empty for a pure conversational reply)"}},
        ChatCase{"element_not_object", R"({"ops": [5, {"op": "approve", "seq": 2, "target": "t"}], "text": "x"})",
                 {"op[0] must be an object"}},
        ChatCase{"unknown_kind_and_no_seq", R"({"ops": [{"op": "delete", "target": "x"}], "text": "x"})",
                 {"op[0].op 'delete' is invalid \u2014 one of " + kKinds, "op[0].seq must be an integer (utterance order)"}},
        ChatCase{"absent_kind", R"({"ops": [{"seq": 1}], "text": "x"})",
                 {"op[0].op 'None' is invalid \u2014 one of " + kKinds}},
        ChatCase{"seq_kinds", R"({"ops": [{"op": "reject", "seq": 1.0, "target": "a"}, {"op": "reject", "seq": "1", "target": "a"},
                                          {"op": "reject", "seq": -3, "target": "a"}, {"op": "reject", "seq": true, "target": "a"}], "text": "x"})",
                 {"op[0].seq must be an integer (utterance order)", "op[1].seq must be an integer (utterance order)"}},
        ChatCase{"edit_without_target", R"({"ops": [{"op": "edit", "seq": 1, "target": ""}], "text": "x"})",
                 {"op[0] (edit) requires a `target` node ref"}},
        ChatCase{"enhance_edges", R"({"ops": [{"op": "enhance", "seq": 1, "target": "a"},
                                             {"op": "enhance", "seq": 1, "target": "a", "payload": {"note": 1}},
                                             {"op": "enhance", "seq": 1, "target": "a",
                                              "payload": {"edges": [{"src": "a"}, {"src": "a", "dst": "b"}, "x", {"src": "", "dst": "b"}]}}],
                                    "text": "x"})",
                 {"op[2].edges[0] requires explicit src AND dst", "op[2].edges[2] requires explicit src AND dst",
                  "op[2].edges[3] requires explicit src AND dst"}},
        ChatCase{"add_default_gate", R"({"ops": [)" ADD(R"({"label": "usecase", "cite": {"turn": 3, "quote": "add a login"}})") R"(], "text": "Added."})", {}},
        ChatCase{"add_gated", R"({"ops": [)" ADD(R"({"label": "scenario", "cite": {"turn": 3, "quote": "q"}})") R"(], "text": "x"})",
                 {"op[0] (add) label 'scenario' is GATED \u2014 mintable labels: ['usecase']; propose it as a note to the owner instead"}},
        ChatCase{"add_gate_from_topology", R"({"ops": [)" ADD(R"({"label": "scenario", "cite": {"turn": 3, "quote": "q"}})") R"(], "text": "x"})",
                 {}, R"({"mint_gate": ["usecase", "scenario"]})"},
        ChatCase{"add_empty_gate", R"({"ops": [)" ADD(R"({"label": "usecase", "cite": {"turn": 3, "quote": "q"}})") R"(], "text": "x"})",
                 {"op[0] (add) label 'usecase' is GATED \u2014 mintable labels: []; propose it as a note to the owner instead"},
                 R"({"mint_gate": []})"},
        ChatCase{"add_topology_without_gate", R"({"ops": [)" ADD(R"({"label": "usecase", "cite": {"turn": 3, "quote": "q"}})") R"(], "text": "x"})",
                 {}, R"({"other": 1})"},
        ChatCase{"add_without_item", R"({"ops": [{"op": "add", "seq": 1}, )" ADD(R"({"label": "usecase"})") R"(], "text": "x"})",
                 {"op[0] (add) requires payload.proposal_item with a label and a cite",
                  "op[1] (add) requires payload.proposal_item with a label and a cite"}},
        ChatCase{"add_cite_text", R"({"ops": [)" ADD(R"({"label": "usecase", "cite": "the user said so"})") R"(], "text": "x"})",
                 {"op[0] (add) cite must be an OBJECT, not str: " + kCiteShape}},
        ChatCase{"add_cite_kinds", R"({"ops": [)" ADD(R"({"label": "usecase", "cite": [1]})") "," ADD(R"({"label": "usecase", "cite": 7})") ","
                                   ADD(R"({"label": "usecase", "cite": 2.5})") "," ADD(R"({"label": "usecase", "cite": true})") R"(], "text": "x"})",
                 {"op[0] (add) cite must be an OBJECT, not list: " + kCiteShape,
                  "op[1] (add) cite must be an OBJECT, not int: " + kCiteShape,
                  "op[2] (add) cite must be an OBJECT, not float: " + kCiteShape,
                  "op[3] (add) cite must be an OBJECT, not bool: " + kCiteShape}},
        ChatCase{"add_cite_not_conversation", R"({"ops": [)" ADD(R"({"label": "usecase", "cite": {"quote": "q"}})") ","
                                              ADD(R"({"label": "usecase", "cite": {"turn": 2.5, "quote": "q"}})") ","
                                              ADD(R"({"label": "usecase", "cite": {"turn": 2, "quote": "  "}})") ","
                                              ADD(R"({"label": "usecase", "cite": {"turn": 2}})") R"(], "text": "x"})",
                 {"op[0] (add) must cite the CONVERSATION turn, not the source: " + kCiteShape,
                  "op[1] (add) must cite the CONVERSATION turn, not the source: " + kCiteShape,
                  "op[2] (add) must cite the CONVERSATION turn, not the source: " + kCiteShape,
                  "op[3] (add) must cite the CONVERSATION turn, not the source: " + kCiteShape}},
        ChatCase{"valid_ops_blank_text", R"({"ops": [{"op": "approve", "seq": 1, "target": "a"}, {"op": "reject", "seq": 2, "target": "b"}], "text": " "})",
                 {kNeedsText}},
        ChatCase{"errors_in_order_text_last", R"({"ops": [{"op": "approve", "seq": 1}, "x", {"op": "reject", "target": "b"}]})",
                 {"op[0] (approve) requires a `target` node ref", "op[1] must be an object",
                  "op[2].seq must be an integer (utterance order)", kNeedsText}},
        ChatCase{"unexamined_keys_kept", R"({"ops": [{"op": "approve", "seq": 1, "target": "a", "why": {"deep": [1]}}], "text": " done "})", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The reply is kept untrimmed, and the absent ops key is filled in with an empty array.
TEST(ChatValidator, EmptyOpsKeepsTextAsSent) {
  auto [payload, errors] = _chat_validator(J(R"({"text": "  hello  "})"), chat_config());
  ASSERT_TRUE(errors.empty());
  EXPECT_EQ(payload.dump(), R"({"ops":[],"text":"  hello  "})");
}

}  // namespace
