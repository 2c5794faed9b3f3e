#pragma once
// Task skills: markdown guidance files that a deployment lays out as a
// directory tree, one directory per task domain. A skill file starts with an
// optional front-matter block between "---" lines; a domain directory may
// hold "__overview.md". The planner offers the tree to the controller,
// resolves the chosen domain into its overview and skill index, and the
// reasoning node reads a skill's body when the model asks for it.
//
// Missing files and directories are never errors; unreadable ones and text
// that is not UTF-8 are (std::filesystem::filesystem_error, SkillTextError).
// Nothing that the model chooses can reach outside the skills root: absolute
// paths, ".." above the root and links that lead out of it are refused.

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace agent::prompts::skills {

// A front-matter value: a text, or a list of texts when written in brackets.
using FrontMatterValue = std::variant<std::string, std::vector<std::string>>;
using FrontMatter = std::map<std::string, FrontMatterValue>;

// A skill or overview file that is not valid UTF-8.
class SkillTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One domain directory of the tree, in walk order.
struct SkillTreeNode {
  std::string path;     // relative to the skills root, "/"-separated
  int local_count = 0;  // skill files directly in the directory
  int depth = 0;        // 0 directly under the root

  friend bool operator==(const SkillTreeNode&, const SkillTreeNode&) = default;
};

struct SkillTree {
  std::vector<SkillTreeNode> nodes;
  bool truncated = false;               // at least one directory was refused
  std::vector<std::string> unexplored;  // relative paths of refused directories
};

struct SkillIndexEntry {
  FrontMatterValue name;
  FrontMatterValue description;
  std::string file_path;  // the root, the selected path and the file name, joined

  friend bool operator==(const SkillIndexEntry&, const SkillIndexEntry&) = default;
};

struct SkillSelection {
  std::optional<std::string> overview;  // absent without "__overview.md"
  std::vector<SkillIndexEntry> index;
};

// The front-matter block of a skill file; empty when the file does not exist
// or has none.
FrontMatter parse_frontmatter(const std::filesystem::path& file_path);

// The file's text after its front matter, stripped; the whole text unchanged
// when it has no complete front matter; "" when the file does not exist.
std::string read_body(const std::filesystem::path& file_path);

// A depth-first pre-order walk of the domain directories, siblings in
// code-point order, stopping at `max_nodes` nodes; every directory reached
// after that is refused and listed in `unexplored`.
SkillTree build_skill_tree(const std::filesystem::path& root_path, int max_nodes = 100);

// The prompt text of the tree.
std::string format_tree_string(const std::vector<SkillTreeNode>& nodes, bool truncated, long long total_possible);

// The overview and the skill index of the domain `selected_path` (one level,
// skills with both `name` and `description` only, in file-name order).
SkillSelection resolve_selection(std::string_view selected_path, const std::filesystem::path& skills_root);

}  // namespace agent::prompts::skills
