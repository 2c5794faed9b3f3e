/*
 * Runs validate_proposal over small proposals and compares the whole list of findings, so wording,
 * number and order all count. The cases are built as structs, without JSON, and judged against a
 * two-line numbered source text. Findings come out use case by use case: duplicate reference, then
 * its cite, then each criterion's text and cite.
 */
#include "surety_agent/validate.hpp"

#include <gtest/gtest.h>

namespace {

using namespace surety_agent;

const std::string kText = "1| Users sign in.\n2| Accounts lock after three failures.";

Cite cite(const char* anchor, const char* quote, const char* source = "doc") { return Cite{source, anchor, quote}; }

// Title and risk are fixed because the cases vary only the reference, the cite and the criteria.
UseCaseProposal uc(const char* ref, Cite c, std::vector<CriterionIn> criteria = {}) {
  UseCaseProposal u;
  u.temp_ref = ref;
  u.title = "T";
  u.risk = "low";
  u.cite = {std::move(c)};
  u.criteria = std::move(criteria);
  return u;
}

ProposalSet proposal(std::vector<UseCaseProposal> ucs) {
  ProposalSet p;
  p.version = 2;
  p.use_cases = std::move(ucs);
  return p;
}

struct Case {
  const char* name;
  ProposalSet p;
  std::vector<std::string> want;
  // Ids of image sources; with the empty default an img#whole cite is a finding.
  std::set<std::string> images = {};
};

class ValidateProposal : public testing::TestWithParam<Case> {};

TEST_P(ValidateProposal, FindingsInOrder) {
  const auto& c = GetParam();
  EXPECT_EQ(validate_proposal(c.p, kText, c.images), c.want);
}

const Cite kGood = cite("L1-L1", "sign in");

// Of three UC-1 entries the first passes, so two duplicates are reported. The quote "in. Accounts"
// fails within L1-L2 because the source has a line break where the quote has a blank. Criteria are
// counted from zero. The quote of an image cite is not compared: "whatever" passes once img-1 is
// in the image set.
INSTANTIATE_TEST_SUITE_P(
    Proposals, ValidateProposal,
    testing::Values(
        Case{"no_use_cases", proposal({}), {}},
        Case{"clean", proposal({uc("UC-1", kGood, {{"locks", cite("L2-L2", "lock after")}})}), {}},
        Case{"duplicates_after_the_first",
             proposal({uc("UC-1", kGood), uc("UC-1", kGood), uc("UC-2", kGood), uc("UC-1", kGood)}),
             {"UC-1: duplicate temp_ref", "UC-1: duplicate temp_ref"}},
        Case{"unresolved_use_case_cite", proposal({uc("UC-2", cite("L3-L4", "x"))}),
             {"UC-2: anchor L3-L4 does not resolve in the source"}},
        Case{"criterion_blank_and_bad_cite",
             proposal({uc("UC-1", kGood, {{"ok", cite("L1-L1", "Users")}, {" \t\n", cite("L1-L2", "in. Accounts")}})}),
             {"UC-1.criteria[1]: text is empty", "UC-1.criteria[1]: quote is not verbatim within L1-L2"}},
        Case{"first_criterion_index_zero", proposal({uc("UC-1", kGood, {{"", kGood}})}),
             {"UC-1.criteria[0]: text is empty"}},
        Case{"order_within_a_use_case",
             proposal({uc("UC-1", kGood), uc("UC-1", cite("L1-L1", "nope"), {{"", cite("L9-L9", "")}})}),
             {"UC-1: duplicate temp_ref", "UC-1: quote is not verbatim within L1-L1", "UC-1.criteria[0]: text is empty",
              "UC-1.criteria[0]: anchor L9-L9 does not resolve in the source"}},
        Case{"image_cites_default_empty_set",
             proposal({uc("UC-1", cite("img#whole", "", "img-1"), {{"c", cite("img#whole", "", "img-1")}})}),
             {"UC-1: img#whole cite against non-image source img-1",
              "UC-1.criteria[0]: img#whole cite against non-image source img-1"}},
        Case{"image_cite_of_an_image_source", proposal({uc("UC-1", cite("img#whole", "whatever", "img-1"))}), {}, {"img-1"}},
        Case{"reference_written_unchanged", proposal({uc("my \"ref\" 1", kGood), uc("my \"ref\" 1", kGood)}),
             {"my \"ref\" 1: duplicate temp_ref"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
