/*
 * Reads a directory tree of skill texts and tells which domains it holds and what a chosen domain
 * offers. Directories are domains and Markdown files are skills: a walk lists the domains up to a
 * limit, the list is rendered as a prompt, and a selected path is resolved to an overview text and
 * an index of skills. File contents pass through one reader that checks UTF-8 and unifies line
 * ends before front matter or body is cut out. Links are accepted while their targets stay under
 * the root.
 */
#include "agent/prompts/skills.hpp"

#include "base/pytext.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace agent::prompts::skills {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOverview = "__overview.md";

// Strict UTF-8, as Python decodes files: no surrogates, no overlong forms.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    // These bounds apply to the second byte alone, and the lead bytes E0, ED, F0 and F4 narrow
    // them. E0 80 80 fails because 80 is below A0, an overlong form; ED A0 80 fails because A0 is
    // above 9F, a surrogate.
    unsigned lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // The length test has to come first, since it keeps the reads of the following bytes inside
    // the text.
    if (i + len > n || p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// The file's text with CR LF and lone CR made LF, as Python's text mode
// reads it; nullopt when the file does not exist.
std::optional<std::string> read_text(const fs::path& file_path) {
  std::error_code ec;
  // An error while looking the path up also counts as not existing, and so does a link whose
  // target is gone.
  if (!fs::exists(file_path, ec)) return std::nullopt;
  // Opening a directory as a stream can succeed on POSIX systems, so it is turned away by name
  // before the open.
  if (fs::is_directory(file_path, ec)) {
    throw fs::filesystem_error("cannot read a directory", file_path, std::make_error_code(std::errc::is_a_directory));
  }
  // Binary mode leaves the line ends untouched for the loop below, which turns "a\r\nb\rc" into
  // "a\nb\nc".
  std::ifstream in(file_path, std::ios::binary);
  if (!in) {
    throw fs::filesystem_error("cannot open", file_path, std::error_code(errno, std::generic_category()));
  }
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    throw fs::filesystem_error("cannot read", file_path, std::error_code(errno, std::generic_category()));
  }
  if (!valid_utf8(raw)) throw SkillTextError("not valid UTF-8: " + file_path.string());
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      text += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      text += raw[i];
    }
  }
  return text;
}

// The views point into the given text, which must outlive them; read_body relies on this to
// compute an offset. A text with n line feeds gives n + 1 lines, so "a\n" yields "a" and an empty
// line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool is_delimiter(std::string_view line) { return base::pytext::strip(line) == "---"; }

// The index of the closing delimiter line, or 0 when there is no complete block.
std::size_t closing_delimiter(const std::vector<std::string_view>& lines) {
  if (lines.empty() || !is_delimiter(lines[0])) return 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (is_delimiter(lines[i])) return i;
  }
  return 0;
}

// Reads the lines between the delimiters as key and value, split at the first colon, so "link:
// a:b" gives "a:b" for link. Lines without a colon are skipped, and a later line with the same key
// replaces the earlier value unless its own value is empty.
FrontMatter parse_block(const std::vector<std::string_view>& lines, std::size_t close) {
  FrontMatter result;
  for (std::size_t i = 1; i < close; ++i) {
    std::string_view line = base::pytext::strip(lines[i]);
    std::size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    std::string key(base::pytext::strip(line.substr(0, colon)));
    std::string_view value = base::pytext::strip(line.substr(colon + 1));
    // The size test also keeps front and back from being called on an empty value. "[a, , b]"
    // gives the items a and b, and "[]" stores an empty list.
    if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
      std::vector<std::string> items;
      std::string_view inner = value.substr(1, value.size() - 2);
      std::size_t start = 0;
      while (true) {
        std::size_t comma = inner.find(',', start);
        std::string_view item = base::pytext::strip(inner.substr(start, comma == std::string_view::npos ? inner.npos : comma - start));
        if (!item.empty()) items.emplace_back(item);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
      result[key] = std::move(items);
    } else if (!value.empty()) {
      result[key] = std::string(value);
    }
  }
  return result;
}

// Path.suffix == ".md": the text from the last dot, when that dot is neither
// the first nor the last character.
bool has_md_suffix(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
  return name.substr(dot) == ".md";
}

// Compares whole path components, so /srv/skills-old is not within /srv/skills, as a plain text
// prefix would have it; equal paths count as within. Both paths should be canonical, because ".."
// is not resolved here.
bool within(const fs::path& inner, const fs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

// Directory listings of one tree: links are followed only while they stay
// inside the skills root.
class Tree {
 public:
  // The canonical call throws for a root that does not exist, so callers test for a directory
  // first.
  explicit Tree(const fs::path& root) : real_root_(fs::canonical(root)) {}

  bool stays_inside(const fs::directory_entry& entry) const {
    std::error_code ec;
    if (!entry.is_symlink(ec)) return true;
    fs::path target = fs::canonical(entry.path(), ec);
    return !ec && within(target, real_root_);
  }

  bool stays_inside(const fs::path& path) const {
    std::error_code ec;
    fs::path target = fs::canonical(path, ec);
    return !ec && within(target, real_root_);
  }

  // The entries of `dir` sorted by name (code-point order: UTF-8 bytes
  // compare in the same order). Listing errors propagate.
  static std::vector<fs::directory_entry> entries(const fs::path& dir) {
    std::vector<fs::directory_entry> out{fs::directory_iterator(dir), fs::directory_iterator()};
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      return a.path().filename().native() < b.path().filename().native();
    });
    return out;
  }

  bool is_domain(const fs::directory_entry& entry) const {
    std::error_code ec;
    return entry.is_directory(ec) && !ec && stays_inside(entry);
  }

  // Only the exact lower-case suffix counts, and the overview is left out so that it is not listed
  // as a skill.
  bool is_skill_file(const fs::directory_entry& entry) const {
    const std::string name = entry.path().filename().native();
    if (name == kOverview || !has_md_suffix(name)) return false;
    std::error_code ec;
    return entry.is_regular_file(ec) && !ec && stays_inside(entry);
  }

 private:
  fs::path real_root_;
};

class Walk {
 public:
  Walk(const Tree& tree, int max_nodes) : tree_(tree), max_nodes_(max_nodes) {}

  // Records the directory before its children, so the nodes read from parent to child. With a
  // limit of 2 and the domains a, a/b, a/c and d, the nodes are a and a/b, while a/c and d land in
  // unexplored. The limit also bounds the descent through a link that leads back to a directory
  // above it.
  void visit(const fs::path& dir, const std::string& rel, int depth) {
    if (static_cast<long long>(result_.nodes.size()) >= max_nodes_) {
      result_.truncated = true;
      result_.unexplored.push_back(rel);
      return;
    }
    const auto entries = Tree::entries(dir);
    int local = 0;
    for (const auto& entry : entries) local += tree_.is_skill_file(entry) ? 1 : 0;
    result_.nodes.push_back({rel, local, depth});
    for (const auto& entry : entries) {
      if (tree_.is_domain(entry)) visit(entry.path(), rel + "/" + entry.path().filename().native(), depth + 1);
    }
  }

  SkillTree result_;

 private:
  // Held by reference, so the tree has to outlive the walk.
  const Tree& tree_;
  long long max_nodes_;
};

// str(PurePosixPath(first, *rest)): empty and "." components dropped, ".."
// kept, a leading "/" (or exactly "//") kept as the anchor.
std::string pathlib_join(std::initializer_list<std::string_view> segments) {
  std::string anchor;
  std::vector<std::string_view> components;
  bool first = true;
  for (std::string_view segment : segments) {
    // The first segment alone can make the path absolute; a leading slash in a later one just
    // yields an empty component, which is dropped. "/srv/skills/", "./web//forms" and "login.md"
    // join to /srv/skills/web/forms/login.md.
    if (first && !segment.empty() && segment[0] == '/') {
      anchor = segment.size() >= 2 && segment[1] == '/' && (segment.size() == 2 || segment[2] != '/') ? "//" : "/";
    }
    first = false;
    std::size_t start = 0;
    while (start <= segment.size()) {
      std::size_t end = segment.find('/', start);
      if (end == std::string_view::npos) end = segment.size();
      std::string_view component = segment.substr(start, end - start);
      if (!component.empty() && component != ".") components.push_back(component);
      start = end + 1;
    }
  }
  std::string out = anchor;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i) out += '/';
    out += components[i];
  }
  return out.empty() ? "." : out;
}

// Whether `selected` stays at or below the root when read lexically.
bool stays_below_root(std::string_view selected) {
  // The system calls would read a NUL byte as the end of the path.
  if (selected.find('\0') != std::string_view::npos) return false;
  // Joining an absolute path to the root would replace the root.
  if (!selected.empty() && selected[0] == '/') return false;
  // Tested after each step and not just at the end: "web/../forms" passes with depths 1, 0, 1, but
  // "../skills/web" fails at its first component, whatever follows.
  long depth = 0;
  std::size_t start = 0;
  while (start <= selected.size()) {
    std::size_t end = selected.find('/', start);
    if (end == std::string_view::npos) end = selected.size();
    std::string_view component = selected.substr(start, end - start);
    if (component == "..") {
      if (--depth < 0) return false;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

FrontMatter parse_frontmatter(const fs::path& file_path) {
  auto text = read_text(file_path);
  if (!text) return {};
  const auto lines = split_lines(*text);
  const std::size_t close = closing_delimiter(lines);
  if (!close) return {};
  return parse_block(lines, close);
}

// A text without a complete block comes back whole and unstripped; with one, the rest after it is
// stripped. A missing file gives an empty text.
std::string read_body(const fs::path& file_path) {
  auto text = read_text(file_path);
  if (!text) return "";
  const auto lines = split_lines(*text);
  const std::size_t close = closing_delimiter(lines);
  if (!close) return *text;
  // The body begins right after the closing line's own line feed.
  const std::size_t offset = static_cast<std::size_t>(lines[close].data() - text->data()) + lines[close].size();
  // When the closing line is the last one and has no line feed, offset + 1 lies past the end and
  // substr would throw; the minimum makes the body empty instead.
  std::string_view rest = std::string_view(*text).substr(std::min(offset + 1, text->size()));
  return std::string(base::pytext::strip(rest));
}

// Starts one walk per top-level domain, so the limit is shared across all of them. Skill files
// lying directly in the root belong to no node and are not counted.
SkillTree build_skill_tree(const fs::path& root_path, int max_nodes) {
  std::error_code ec;
  if (!fs::is_directory(root_path, ec)) return {};
  const Tree tree(root_path);
  Walk walk(tree, max_nodes);
  for (const auto& entry : Tree::entries(root_path)) {
    if (tree.is_domain(entry)) walk.visit(entry.path(), entry.path().filename().native(), 0);
  }
  // A member is not moved on return by itself, so without the explicit move the tree would be
  // copied.
  return std::move(walk.result_);
}

// Indents by two spaces per depth: path "web/forms" with depth 1 and count 1 gives "  web/forms/
// (1 local)".
std::string format_tree_string(const std::vector<SkillTreeNode>& nodes, bool truncated, long long total_possible) {
  std::string out = "TASK SKILL TREE \u2014 select the best-matching node for this objective:\n";
  for (const SkillTreeNode& node : nodes) {
    out += '\n';
    for (int i = 0; i < node.depth; ++i) out += "  ";
    out += node.path + "/ (" + std::to_string(node.local_count) + (node.local_count == 1 ? " local)" : " locals)");
  }
  out += "\n\n(" + std::to_string(nodes.size()) + "/" + std::to_string(total_possible) + " nodes shown)";
  if (truncated) out += "\nSome branches were truncated \u2014 call get_skill_tree(path) to explore them.";
  out +=
      "\n\nRules:\n- Select the most specific node that matches the objective's domain.\n"
      "- Do NOT select nodes with 0 locals \u2014 they have no skills for AP.\n"
      "- Set task_domain to the node path, or null if no domain fits.";
  return out;
}

// An unusable path gives an empty selection, while an empty path selects the root itself. The text
// is checked before the file system is touched, and the resolved directory once more after it.
SkillSelection resolve_selection(std::string_view selected_path, const fs::path& skills_root) {
  if (!stays_below_root(selected_path)) return {};
  const fs::path candidate = skills_root / fs::path(selected_path);
  std::error_code ec;
  if (!fs::is_directory(candidate, ec) || !fs::is_directory(skills_root, ec)) return {};
  const Tree tree(skills_root);
  // A link on the way may lead out of the root even when the text does not.
  if (!tree.stays_inside(candidate)) return {};

  SkillSelection selection;
  const fs::path overview = candidate / std::string(kOverview);
  // A directory of that name is a child domain, not an overview: it reads as
  // no overview rather than failing the whole skill selection.
  if (fs::is_regular_file(overview, ec) && tree.stays_inside(overview)) selection.overview = read_body(overview);

  const std::string root_text = skills_root.native();
  for (const auto& entry : Tree::entries(candidate)) {
    if (!tree.is_skill_file(entry)) continue;
    FrontMatter fm = parse_frontmatter(entry.path());
    auto name = fm.find("name");
    auto description = fm.find("description");
    // The parser stores no empty text, so a bare "description:" line counts as missing and the
    // skill is left out.
    if (name == fm.end() || description == fm.end()) continue;
    // The path is rebuilt from the selected text, so doubled slashes and "." components in it
    // disappear from the index.
    selection.index.push_back({std::move(name->second), std::move(description->second),
                               pathlib_join({root_text, selected_path, entry.path().filename().native()})});
  }
  return selection;
}

}  // namespace agent::prompts::skills
