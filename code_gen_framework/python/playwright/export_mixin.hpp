#pragma once
// The fixed parts of a script exported for the cloud grid: command-line and
// capability set-up, the relay-proxy connection of every profile, dataset
// parameters, test-file downloads and the closing status report.

#include "abstract_syntax_tree/node/base.hpp"

#include <optional>
#include <string>
#include <vector>

namespace code_gen_framework::python::playwright {

class ExportGeneratorMixin {
 public:
  std::vector<std::string> _generate_env_configuration() const;
  std::vector<std::string> _generate_parameter_override() const;
  // Empty for no files; otherwise the function text and one empty line.
  std::vector<std::string> _generate_file_download_function(
      const std::optional<abstract_syntax_tree::node::ValueList>& uploaded_files) const;
  std::vector<std::string> _generate_export_setup(const std::vector<std::string>& profile_ids) const;
  std::vector<std::string> _generate_export_teardown() const;

 protected:
  ExportGeneratorMixin() = default;
  ~ExportGeneratorMixin() = default;
};

}  // namespace code_gen_framework::python::playwright
