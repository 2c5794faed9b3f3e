/*
 * Walks the use cases once and gathers findings instead of stopping at the first. verify_cite
 * returns a text without a location, so the reference, and for a criterion its index, is put in
 * front here.
 */
#include "surety_agent/validate.hpp"

#include "base/pytext.hpp"
#include "surety_agent/validation/primitives.hpp"

namespace surety_agent {

std::vector<std::string> validate_proposal(const ProposalSet& p, std::string_view numbered_text,
                                           const std::set<std::string>& image_source_ids) {
  std::vector<std::string> errors;
  std::set<std::string> seen;
  for (const auto& uc : p.use_cases) {
    // insert refuses a repeated reference, so three uses of n1 give two errors; the rest of the
    // repeated use case is still checked.
    if (!seen.insert(uc.temp_ref).second) errors.push_back(uc.temp_ref + ": duplicate temp_ref");
    if (!uc.cite.empty()) {
      if (auto e = validation::verify_cite(uc.cite.front(), numbered_text, image_source_ids))
        errors.push_back(uc.temp_ref + ": " + *e);
    }
    for (std::size_t i = 0; i < uc.criteria.size(); ++i) {
      const auto& cr = uc.criteria[i];
      const std::string where = uc.temp_ref + ".criteria[" + std::to_string(i) + "]: ";
      if (base::pytext::strip(cr.text).empty()) errors.push_back(where + "text is empty");
      if (auto e = validation::verify_cite(cr.cite, numbered_text, image_source_ids)) errors.push_back(where + *e);
    }
  }
  return errors;
}

}  // namespace surety_agent
