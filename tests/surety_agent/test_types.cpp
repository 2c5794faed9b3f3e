/*
 * Checks the records that cross the agent's JSON boundary: run configuration, questions, control
 * messages and use-case proposals. Most tests build a valid object, change one thing in it, and
 * expect validate() either to return a typed record or to throw ValidationError, whose first error
 * names the path of the field. Accepted records go back through to_json(), where key order, nulls
 * and dropped keys are compared. Several comparisons look at the first key or the whole text, so
 * they hold only while Json keeps insertion order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "surety_agent/types.hpp"

namespace sa = surety_agent;
using Json = sa::Json;

namespace {

// Holds just the eight keys that are not left to defaults. read_basis is null but present, which
// matters: leaving the key out is an error, as ReadBasisLeftOut shows.
Json minimal_config() {
  return Json::parse(R"({"type": "run_config", "version": 1, "session_id": "s1", "mode": "m",
    "source": {"source_id": "src", "source_cid": "c1", "kind": "md", "numbered_text": "1| a"},
    "existing_use_cases": [], "read_basis": null, "max_free_text_rounds": 2})");
}

TEST(RunConfigRecord, MinimalLineTakesEveryDefault) {
  auto c = sa::RunConfig::validate_json(minimal_config().dump());
  EXPECT_FALSE(c.graph_reads);
  EXPECT_EQ(c.verb, "extract");
  EXPECT_FALSE(c.chat);
  EXPECT_FALSE(c.resume.has_value());
  EXPECT_TRUE(c.image_sources.empty());
  EXPECT_FALSE(c.topology.has_value());
  EXPECT_FALSE(c.style_note_digest.has_value());
  EXPECT_FALSE(c.design_budget.has_value());
  EXPECT_FALSE(c.read_basis.has_value());
  EXPECT_EQ(c.source.numbered_text, "1| a");
}

struct BadConfig {
  const char* name;
  const char* json_patch;  // merge patch over the minimal configuration; "DROP:<key>" removes
  const char* failing_loc;
};

class RunConfigRejects : public ::testing::TestWithParam<BadConfig> {};

TEST_P(RunConfigRejects, NamesTheFailingField) {
  Json c = minimal_config();
  std::string patch = GetParam().json_patch;
  // A merge patch can remove a key only through null, so removal has its own marker; substr(5)
  // skips the five characters of DROP: and the rest must be a top-level key.
  if (patch.rfind("DROP:", 0) == 0) {
    c.erase(patch.substr(5));
  } else {
    // A merge patch goes down into objects but replaces arrays whole, so {"source": {"kind": 3}}
    // leaves the other source fields valid and source.kind is the only fault.
    c.merge_patch(Json::parse(patch));
  }
  try {
    sa::RunConfig::validate(c);
    FAIL() << "accepted";
  } catch (const sa::ValidationError& e) {
    ASSERT_FALSE(e.errors().empty());
    // Paths join field names and array positions with dots, as in image_sources.0.blob_ref.cid,
    // and use the name from the JSON: the agent state reports schema, not schema_version.
    EXPECT_EQ(e.errors()[0].loc, GetParam().failing_loc) << e.what();
    EXPECT_NE(std::string(e.what()).find(GetParam().failing_loc), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunConfigRejects,
    ::testing::Values(
        BadConfig{"ReadBasisLeftOut", "DROP:read_basis", "read_basis"},
        BadConfig{"ExistingUseCasesLeftOut", "DROP:existing_use_cases", "existing_use_cases"},
        BadConfig{"TypeInOtherCase", R"({"type": "Run_Config"})", "type"},
        BadConfig{"VersionAsText", R"({"version": "one"})", "version"},
        BadConfig{"ModeLeftOut", "DROP:mode", "mode"},
        BadConfig{"NestedSourceField", R"({"source": {"kind": 3}})", "source.kind"},
        BadConfig{"ImageBlobMissingCid",
                  R"({"image_sources": [{"source_id": "i", "source_cid": "c", "media_type": "image/png",
                      "blob_ref": {"path": "/p"}}]})",
                  "image_sources.0.blob_ref.cid"},
        BadConfig{"TopologyNotAMapping", R"({"topology": [1]})", "topology"},
        BadConfig{"ResumeWithoutSchema",
                  R"({"resume": {"agent_state": {"items": [], "provider_state": ""}}})",
                  "resume.agent_state.schema"},
        BadConfig{"GraphReadsAsText", R"({"graph_reads": "yes"})", "graph_reads"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunConfigRecord, NotAnObjectOrNotJsonFails) {
  // Empty text and a cut-off object fail to parse, while an array and a quoted string parse but
  // are no object; callers see the same exception type for both.
  for (const char* text : {"", "[1, 2]", "{", "\"run_config\""}) {
    EXPECT_THROW(sa::RunConfig::validate_json(text), sa::ValidationError) << text;
  }
}

TEST(RunConfigRecord, ExtraKeysAreDroppedAtEveryLevel) {
  Json c = minimal_config();
  c["extra"] = 1;
  c["source"]["extra"] = true;
  c["image_sources"] = Json::parse(
      R"([{"source_id": "i", "source_cid": "c", "media_type": "image/png", "x": 1,
          "blob_ref": {"path": "/p", "cid": "b", "y": 2}}])");
  Json form = sa::RunConfig::validate(c).to_json();
  EXPECT_FALSE(form.contains("extra"));
  EXPECT_FALSE(form["source"].contains("extra"));
  EXPECT_FALSE(form["image_sources"][0].contains("x"));
  EXPECT_FALSE(form["image_sources"][0]["blob_ref"].contains("y"));
  std::vector<std::string> keys;
  for (auto it = form.begin(); it != form.end(); ++it) keys.push_back(it.key());
  // The form has all sixteen keys in record order, although seven of them were absent from the
  // input: defaults and nulls are written out too.
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "version", "session_id", "mode", "source",
                                            "existing_use_cases", "read_basis", "max_free_text_rounds",
                                            "graph_reads", "verb", "chat", "resume", "image_sources",
                                            "topology", "style_note_digest", "design_budget"}));
}

TEST(RunConfigRecord, AgentStateAcceptsAliasOrOwnNameAndNullResumeIsAbsent) {
  for (const char* key : {"schema", "schema_version"}) {
    Json c = minimal_config();
    c["resume"] = {{"agent_state", {{key, 3}, {"items", Json::array({{{"k", 1}}})}, {"provider_state", "p"}}}};
    auto r = sa::RunConfig::validate(c);
    ASSERT_TRUE(r.resume.has_value()) << key;
    EXPECT_EQ(r.resume->agent_state.schema_version, 3);
    // by_alias alone decides which of the two names is written, whichever one was read. The field
    // is the first of its record, so begin() finds it.
    EXPECT_EQ(r.resume->agent_state.to_json({.by_alias = true}).begin().key(), "schema");
    EXPECT_EQ(r.resume->agent_state.to_json().begin().key(), "schema_version");
  }
  Json c = minimal_config();
  c["resume"] = nullptr;
  // A null resume compares equal to one left out, so the difference is not kept.
  EXPECT_EQ(sa::RunConfig::validate(c), sa::RunConfig::validate(minimal_config()));
}

// Builds a question without checking the index against the number of options, so the cases below
// can make it invalid on purpose.
Json question(int recommended, int options) {
  Json q = {{"id", "q1"}, {"text", "t"}, {"risk", "high"}, {"rationale", "r"},
            {"options", Json::array()}, {"recommended_index", recommended}, {"allow_free_text", false}};
  for (int i = 0; i < options; ++i) q["options"].push_back({{"label", "l"}, {"detail", "d"}});
  return q;
}

struct QuestionCase {
  const char* name;
  int recommended;
  int options;
  const char* risk;
  const char* message;  // nullptr: accepted
};

class QuestionRule : public ::testing::TestWithParam<QuestionCase> {};

TEST_P(QuestionRule, RecommendationMustIndexAnOffer) {
  const auto& c = GetParam();
  Json q = question(c.recommended, c.options);
  q["risk"] = c.risk;
  if (!c.message) {
    EXPECT_NO_THROW(sa::QuestionBatch::validate({{"questions", {q}}}));
    return;
  }
  try {
    // A valid question goes first, so the failing one sits at position 1 and the reported path has
    // to count.
    sa::QuestionBatch::validate({{"questions", {question(1, 2), q}}});
    FAIL() << "accepted";
  } catch (const sa::ValidationError& e) {
    ASSERT_EQ(e.errors().size(), 1u);
    // A rule over several fields is reported on the question itself, a bad risk on its own field.
    EXPECT_EQ(e.errors()[0].loc, std::string(c.message) == "risk" ? "questions.1.risk" : "questions.1");
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

// Valid indexes run from 0 to options - 1, so with two options 1 passes and 2 fails.
// NoOptionsBadIndex breaks both rules, yet only the lack of options is reported. Risk is matched
// as a whole word in exact case: highest and High both fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuestionRule,
    ::testing::Values(QuestionCase{"InRange", 1, 2, "med", nullptr},
                      QuestionCase{"PastTheEnd", 2, 2, "low", "recommended_index out of range"},
                      QuestionCase{"Negative", -1, 2, "low", "recommended_index out of range"},
                      QuestionCase{"NoOptions", 0, 0, "low", "a question must offer options"},
                      QuestionCase{"NoOptionsBadIndex", 7, 0, "low", "a question must offer options"},
                      QuestionCase{"RiskPrefixWord", 0, 1, "highest", "risk"},
                      QuestionCase{"RiskCapitalised", 0, 1, "High", "risk"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuestionRecord, EmptyBatchIsValidAndFormKeepsFalseFlag) {
  EXPECT_TRUE(sa::QuestionBatch::validate({{"questions", Json::array()}}).questions.empty());
  auto b = sa::QuestionBatch::validate({{"questions", {question(0, 1)}}});
  Json q = b.questions[0].to_json();
  EXPECT_EQ(q.dump(),
            R"({"id":"q1","text":"t","risk":"high","rationale":"r","options":[{"label":"l","detail":"d"}],)"
            R"("recommended_index":0,"allow_free_text":false})");
}

TEST(ControlRecords, RequiredTypeAndNullableFields) {
  // One object serves both records because each ignores the keys it does not know; the type is
  // filled in when absent, though a wrong one is refused further down.
  Json no_type = {{"message_id", "m"}, {"text", "t"}, {"token", "k"}};
  EXPECT_EQ(sa::UserMessageMsg::validate(no_type).type, "user_message");
  EXPECT_EQ(sa::TokenRefreshMsg::validate(no_type).type, "token_refresh");
  EXPECT_THROW(sa::UserResponse::validate({{"answers", Json::array()}}), sa::ValidationError);
  EXPECT_THROW(sa::GraphResultMsg::validate({{"id", "g1"}, {"ok", true}}), sa::ValidationError);
  EXPECT_THROW(sa::UserMessageMsg::validate({{"type", "user_msg"}, {"message_id", "m"}, {"text", "t"}}),
               sa::ValidationError);

  auto answers = [](Json a) { return Json{{"type", "user_response"}, {"answers", {a}}}; };
  // Each of these two calls leaves out one of the answer's nullable keys. Null is a value and
  // absence an error, so both keys must be sent.
  EXPECT_THROW(sa::UserResponse::validate(answers({{"id", "q"}, {"selected_index", 1}})), sa::ValidationError);
  EXPECT_THROW(sa::UserResponse::validate(answers({{"id", "q"}, {"free_text", nullptr}})), sa::ValidationError);
  auto ok = sa::UserResponse::validate(answers({{"id", "q"}, {"selected_index", nullptr}, {"free_text", nullptr}}));
  EXPECT_EQ(ok.answers[0].to_json().dump(), R"({"id":"q","selected_index":null,"free_text":null})");
}

Json use_case() {
  return Json::parse(R"({"temp_ref": "u1", "title": "T", "risk": "low",
      "cite": [{"source_id": "s", "anchor": "L1-L2", "quote": "q"}]})");
}

TEST(ProposalRecords, MinimalUseCaseFormWithoutNulls) {
  auto u = sa::UseCaseProposal::validate(use_case());
  EXPECT_TRUE(u.criteria.empty());
  EXPECT_FALSE(u.summary.has_value());
  Json form = u.to_json({.exclude_none = true});
  std::vector<std::string> keys;
  for (auto it = form.begin(); it != form.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"temp_ref", "title", "risk", "cite", "criteria", "depends_on_hint"}));
  // The six keys left out above were nulls; the empty lists criteria and depends_on_hint are not
  // null and stay in both forms.
  EXPECT_EQ(u.to_json().size(), 12u);
}

TEST(ProposalRecords, RecordLevelShapeRules) {
  Json cite = use_case()["cite"][0];
  std::vector<std::pair<const char*, Json>> bad = {
      {"two cites", Json{{"cite", {cite, cite}}}},
      {"no cite", Json{{"cite", Json::array()}}},
      {"criterion cite as list", Json{{"criteria", {{{"text", "x"}, {"cite", {cite}}}}}}},
      {"risk case", Json{{"risk", "LOW"}}},
  };
  for (auto& [name, patch] : bad) {
    Json u = use_case();
    u.merge_patch(patch);
    EXPECT_THROW(sa::UseCaseProposal::validate(u), sa::ValidationError) << name;
    // The same fault must also stop the whole set, so a bad use case cannot pass by being nested.
    EXPECT_THROW(sa::ProposalSet::validate({{"version", 2}, {"read_basis", Json::array()}, {"use_cases", {u}}}),
                 sa::ValidationError)
        << name;
  }
}

TEST(GraphLabels, DerivesIsTheOneUpperCaseLabel) {
  // DERIVES breaks the lower-case pattern of the other two labels checked here, so its text cannot
  // be had by lower-casing the constant's name.
  EXPECT_NE(sa::EDGE::DERIVES, "derives");
  EXPECT_EQ(sa::EDGE::BELONGS_TO, "belongs_to");
  EXPECT_EQ(sa::NODE::AC, "ac");
}

}  // namespace
