// The task-skill tree: walking it within the node limit, its prompt text,
// resolving a chosen domain, and reading front matter and bodies.

#include "agent/prompts/skills.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace agent::prompts::skills;

// Checks the skill functions against real directories: a fixture tree with exact expected results,
// and scratch trees built per test for limits, links and bad bytes. build_skill_tree yields node
// paths, resolve_selection takes such a path and reads that one level into an overview and an
// index, and an index entry's file_path goes on to read_body. The show and paths helpers flatten
// results into text or lists so that a failed comparison is easy to read.
const fs::path kFixture = fs::path(RUVO_SOURCE_DIR) / "tests/agent/prompts/fixtures/skills";

// A scratch directory of its own for each test, removed afterwards.
class Scratch {
 public:
  // The process id keeps parallel test processes apart, and the counter does the same for several
  // Scratch objects in one process: in process 4711 the second one gets skills_4711_1.
  Scratch() {
    static std::atomic<int> counter{0};
    path_ = fs::path(testing::TempDir()) /
            ("skills_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    // Process ids are reused, so a directory left by an earlier run may have the same name; it has
    // to go before the tree is built.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  // The error_code form is used because an exception leaving a destructor would end the test
  // program. remove_all deletes links themselves and doesn't follow them, so the looping and
  // outward links made below are no problem here.
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Creates the parent directories itself, so callers can name nested files at once. Binary mode
  // keeps CR LF and invalid bytes exactly as given, and an existing file is replaced. The stream
  // is a temporary that closes at the end of its statement, so the bytes are written out before
  // the path is returned.
  fs::path write(const std::string& rel, const std::string& bytes) const {
    fs::path p = path_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path dir(const std::string& rel) const {
    fs::create_directories(path_ / rel);
    return path_ / rel;
  }

 private:
  fs::path path_;
};

// Quotes mark a text and brackets a list, so the text [x shows as '[x' and can't be mistaken for a
// list holding x, which shows as ['x'].
std::string show(const FrontMatterValue& v) {
  if (const auto* text = std::get_if<std::string>(&v)) return "'" + *text + "'";
  std::string out = "[";
  // A size above 1 means something already follows the opening bracket, so a comma is due. The
  // inner parentheses build a std::string first, since two character pointers can't be added.
  for (const auto& item : std::get<std::vector<std::string>>(v)) out += (out.size() > 1 ? "," : "") + ("'" + item + "'");
  return out + "]";
}

// Pairs come out in the map's own iteration order, which the expected texts below show to be by
// key and not by place in the file.
std::string show(const FrontMatter& fm) {
  std::string out = "{";
  for (const auto& [k, v] : fm) out += (out.size() > 1 ? " " : "") + k + "=" + show(v);
  return out + "}";
}

std::vector<std::string> paths(const SkillTree& tree) {
  std::vector<std::string> out;
  for (const auto& node : tree.nodes) out.push_back(node.path);
  return out;
}

// --- the fixture tree ---------------------------------------------------

TEST(SkillTree, WalksTheFixtureInPreOrderAndCodePointOrder) {
  // The root has no node of its own, and its children have depth 0. Ordering by code point puts
  // "." before capitals and capitals before small letters, and a directory's subtree comes before
  // its next sibling. C is listed although it has no skills.
  const SkillTree tree = build_skill_tree(kFixture);
  const std::vector<SkillTreeNode> expected = {
      {".dot", 1, 0}, {"B", 1, 0}, {"C", 0, 0}, {"a", 4, 0}, {"a/sub", 1, 1}, {"a/sub/inner", 1, 2}};
  EXPECT_EQ(tree.nodes, expected);
  EXPECT_FALSE(tree.truncated);
  EXPECT_TRUE(tree.unexplored.empty());
}

TEST(SkillTree, PromptTextOfTheFixture) {
  const SkillTree tree = build_skill_tree(kFixture);
  // Each depth level indents by two spaces, and the word is singular for a count of 1 only, so C
  // gets "0 locals".
  EXPECT_EQ(format_tree_string(tree.nodes, false, 6),
            "TASK SKILL TREE — select the best-matching node for this objective:\n"
            "\n"
            ".dot/ (1 local)\n"
            "B/ (1 local)\n"
            "C/ (0 locals)\n"
            "a/ (4 locals)\n"
            "  a/sub/ (1 local)\n"
            "    a/sub/inner/ (1 local)\n"
            "\n"
            "(6/6 nodes shown)\n"
            "\n"
            "Rules:\n"
            "- Select the most specific node that matches the objective's domain.\n"
            "- Do NOT select nodes with 0 locals — they have no skills for AP.\n"
            "- Set task_domain to the node path, or null if no domain fits.");
}

// Nodes are printed in the order and at the depth given: z stays ahead of a, and depth 3 gives six
// spaces even without a parent. In 2/9 the 2 is the length of the list and the 9 is the argument.
TEST(SkillTree, PromptTextWithTruncationAndNodesAsGiven) {
  EXPECT_EQ(format_tree_string({{"z", 2, 0}, {"a", 1, 3}}, true, 9),
            "TASK SKILL TREE — select the best-matching node for this objective:\n\n"
            "z/ (2 locals)\n      a/ (1 local)\n\n(2/9 nodes shown)\n"
            "Some branches were truncated — call get_skill_tree(path) to explore them.\n\n"
            "Rules:\n- Select the most specific node that matches the objective's domain.\n"
            "- Do NOT select nodes with 0 locals — they have no skills for AP.\n"
            "- Set task_domain to the node path, or null if no domain fits.");
}

// index and files describe the same entries position by position, so both need the same length.
// overview_text is read only when overview is true.
struct SelectionCase {
  const char* selected;
  bool overview;
  const char* overview_text;
  std::vector<std::pair<std::string, std::string>> index;  // shown name, shown description
  std::vector<std::string> files;                          // file_path after the root
};

class SkillSelectionOfFixture : public testing::TestWithParam<SelectionCase> {};

TEST_P(SkillSelectionOfFixture, OverviewAndIndexOfOneLevel) {
  const auto& c = GetParam();
  const SkillSelection s = resolve_selection(c.selected, kFixture.string());
  // ASSERT stops the test here on a mismatch, which keeps the dereference below away from an empty
  // optional. The size check further down protects the loop in the same way.
  ASSERT_EQ(s.overview.has_value(), c.overview);
  if (c.overview) {
    EXPECT_EQ(*s.overview, c.overview_text);
  }
  ASSERT_EQ(s.index.size(), c.index.size());
  for (std::size_t i = 0; i < c.index.size(); ++i) {
    EXPECT_EQ(show(s.index[i].name), c.index[i].first);
    EXPECT_EQ(show(s.index[i].description), c.index[i].second);
    EXPECT_EQ(s.index[i].file_path, kFixture.string() + c.files[i]);
  }
}

// A trailing slash and single dots vanish from file_path, but "a/../B" keeps its dots, giving
// /a/../B/search.md. The empty selection means the root itself. "../skills/a" ends inside the root
// again yet yields nothing, because it steps above the root on the way. An absent directory, a
// file and an absolute path also give an empty result, not an error.
INSTANTIATE_TEST_SUITE_P(
    Fixture, SkillSelectionOfFixture,
    testing::Values(
        SelectionCase{"a", true, "Shop overview.", {{"'Cart'", "'\"Cart page\"'"}, {"'Checkout'", "['pay','ship']"}},
                      {"/a/cart.md", "/a/checkout.md"}},
        SelectionCase{"a/", true, "Shop overview.", {{"'Cart'", "'\"Cart page\"'"}, {"'Checkout'", "['pay','ship']"}},
                      {"/a/cart.md", "/a/checkout.md"}},
        SelectionCase{"./a/./sub", false, "", {{"'Deep'", "'One level down'"}}, {"/a/sub/deep.md"}},
        SelectionCase{"", true, "Root overview.", {{"'General'", "'Any site'"}}, {"/general.md"}},
        SelectionCase{"a/../B", false, "", {{"'Search'", "'Site search'"}}, {"/a/../B/search.md"}},
        SelectionCase{"C", false, "", {}, {}}, SelectionCase{"missing", false, "", {}, {}},
        SelectionCase{"a/checkout.md", false, "", {}, {}}, SelectionCase{"/etc", false, "", {}, {}},
        SelectionCase{"../skills/a", false, "", {}, {}}, SelectionCase{"a/../../skills/a", false, "", {}, {}}));

TEST(SkillSelection, ReadsTheChosenSkillsBody) {
  const SkillSelection s = resolve_selection("a", kFixture);
  ASSERT_EQ(s.index.size(), 2u);
  // Entry 1 is checkout.md, as the index is in name order. Its front matter is gone from the body.
  EXPECT_EQ(read_body(s.index[1].file_path), "Pay, then ship.");
}

// --- walks of generated trees ---------------------------------------------

TEST(SkillTree, MissingRootFileRootAndFilesOnly) {
  Scratch s;
  EXPECT_TRUE(build_skill_tree(s.path() / "missing").nodes.empty());
  const fs::path file = s.write("file.md", "x");
  const SkillTree of_file = build_skill_tree(file);
  EXPECT_TRUE(of_file.nodes.empty());
  EXPECT_FALSE(of_file.truncated);
  s.write("only/skill.md", "x");
  // A skill file directly under the root makes no node, so a root without subdirectories gives an
  // empty tree that still counts as complete.
  const SkillTree files_only = build_skill_tree(s.path() / "only");
  EXPECT_TRUE(files_only.nodes.empty());
  EXPECT_FALSE(files_only.truncated);
  EXPECT_TRUE(files_only.unexplored.empty());
}

TEST(SkillTree, NodeLimitIsExact) {
  Scratch s;
  // Padding to three digits makes name order match number order, so d100 added later sorts last
  // and is the one refused.
  for (int i = 0; i < 100; ++i) s.dir("d" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i));
  const SkillTree full = build_skill_tree(s.path());
  EXPECT_EQ(full.nodes.size(), 100u);
  EXPECT_FALSE(full.truncated);
  EXPECT_TRUE(full.unexplored.empty());

  // With exactly 100 directories nothing was cut; the 101st sets truncated and is named in
  // unexplored.
  s.dir("d100");
  const SkillTree over = build_skill_tree(s.path());
  EXPECT_EQ(over.nodes.size(), 100u);
  EXPECT_TRUE(over.truncated);
  EXPECT_EQ(over.unexplored, std::vector<std::string>{"d100"});
}

TEST(SkillTree, RefusedDirectoriesAreListedNotEntered) {
  Scratch s;
  s.dir("a/x/deep");
  s.dir("a/y/deeper");
  s.dir("b/z");
  s.dir("c");
  // The walk goes depth first, so a and a/x use up both places before b is reached. A refused
  // directory is reported by its top only: a/y is listed, but a/y/deeper is not, since a/y is
  // never opened.
  const SkillTree tree = build_skill_tree(s.path(), 2);
  EXPECT_EQ(paths(tree), (std::vector<std::string>{"a", "a/x"}));
  EXPECT_TRUE(tree.truncated);
  EXPECT_EQ(tree.unexplored, (std::vector<std::string>{"a/x/deep", "a/y", "b", "c"}));

  const SkillTree none = build_skill_tree(s.path(), 0);
  EXPECT_TRUE(none.nodes.empty());
  EXPECT_TRUE(none.truncated);
  EXPECT_EQ(none.unexplored, (std::vector<std::string>{"a", "b", "c"}));

  Scratch empty;
  // truncated means something was refused, not that the limit was reached, so an empty root stays
  // complete even with a limit of 0.
  EXPECT_FALSE(build_skill_tree(empty.path(), 0).truncated);
}

TEST(SkillTree, SkillFilesCountedByExactSuffix) {
  Scratch s;
  for (const char* name : {"__overview.md", "one.md", "TWO.MD", "three.txt", ".md", "four.md.bak", ".hidden.md", "x."}) {
    s.write(std::string("d/") + name, "x");
  }
  s.dir("d/folder.md");
  // Two of the eight names count. folder.md is a directory, so it becomes a node of its own at
  // depth 1 with no locals.
  EXPECT_EQ(build_skill_tree(s.path()).nodes, (std::vector<SkillTreeNode>{{"d", 2, 0}, {"d/folder.md", 0, 1}}));
}

TEST(SkillTree, LinkToAnAncestorIsFollowedUntilTheLimit) {
  Scratch s;
  s.write("a/skill.md", "x");
  // The target is relative to the link's own directory, so a/loop leads back to the root, and a
  // appears in it again without end. Here the node limit is what stops the walk.
  fs::create_directory_symlink("..", s.path() / "a" / "loop");
  const SkillTree tree = build_skill_tree(s.path(), 5);
  EXPECT_EQ(paths(tree), (std::vector<std::string>{"a", "a/loop", "a/loop/a", "a/loop/a/loop", "a/loop/a/loop/a"}));
  // Node 2 is a/loop/a, the same directory as a, and its skill is counted again.
  EXPECT_EQ(tree.nodes[2].local_count, 1);
  EXPECT_TRUE(tree.truncated);
}

TEST(SkillTree, LinksLeavingTheRootAreRefused) {
  Scratch outside;
  outside.write("secret/inner/x.md", "---\nname: Leak\ndescription: outside\n---\nsecret body");
  Scratch s;
  s.write("shop/own.md", "---\nname: Own\ndescription: inside\n---\n");
  // Two links lead out of the root, one to a directory and one to a file, and two stay inside it.
  // The outside file has valid front matter, so its absence from the results can only come from
  // where it lies.
  fs::create_directory_symlink(outside.path() / "secret", s.path() / "escape");
  fs::create_symlink(outside.path() / "secret/inner/x.md", s.path() / "shop" / "leak.md");
  fs::create_symlink(s.path() / "shop" / "own.md", s.path() / "shop" / "alias.md");
  fs::create_directory_symlink(s.path() / "shop", s.path() / "store");

  EXPECT_EQ(build_skill_tree(s.path()).nodes,
            (std::vector<SkillTreeNode>{{"shop", 2, 0}, {"store", 2, 0}}));
  // Refusal covers the link itself and also any deeper path that runs through it.
  EXPECT_TRUE(resolve_selection("escape", s.path()).index.empty());
  EXPECT_TRUE(resolve_selection("escape/inner", s.path()).index.empty());

  const SkillSelection shop = resolve_selection("store", s.path());
  ASSERT_EQ(shop.index.size(), 2u);
  // Paths keep the names of the links and aren't resolved to shop/own.md, so one file reached
  // under two names gives two entries.
  EXPECT_EQ(shop.index[0].file_path, s.path().string() + "/store/alias.md");
  EXPECT_EQ(shop.index[1].file_path, s.path().string() + "/store/own.md");
}

TEST(SkillSelection, OverviewPresentButEmpty) {
  Scratch s;
  s.write("d/__overview.md", "---\nname: x\n---\n   \n");
  const SkillSelection sel = resolve_selection("d", s.path());
  // The optional tells an overview file whose body is blank, which gives an empty text, from a
  // directory that has none.
  ASSERT_TRUE(sel.overview.has_value());
  EXPECT_EQ(*sel.overview, "");
}

TEST(SkillSelection, DirectoryNamedLikeTheOverviewIsNoOverview) {
  Scratch s;
  s.dir("d/__overview.md");
  s.write("d/one.md", "---\nname: One\ndescription: first\n---\n");
  const SkillSelection sel = resolve_selection("d", s.path());
  EXPECT_FALSE(sel.overview.has_value());
  ASSERT_EQ(sel.index.size(), 1u);
  // The directory doesn't add to d's count; it is walked like any other and appears as a node.
  EXPECT_EQ(build_skill_tree(s.path()).nodes, (std::vector<SkillTreeNode>{{"d", 1, 0}, {"d/__overview.md", 0, 1}}));
}

TEST(SkillSelection, SkillsWithoutFrontMatterAreNotIndexed) {
  Scratch s;
  s.write("d/one.md", "Just a body.");
  s.write("d/two.md", "---\nname: Two\n---\nNo description.");
  const SkillSelection sel = resolve_selection("d", s.path());
  EXPECT_FALSE(sel.overview.has_value());
  EXPECT_TRUE(sel.index.empty());
  // Counting goes by file name and indexing by front matter, so the tree can promise 2 locals
  // where a selection offers none: one.md has no front matter and two.md lacks a description.
  EXPECT_EQ(build_skill_tree(s.path()).nodes, (std::vector<SkillTreeNode>{{"d", 2, 0}}));
}

TEST(SkillSelection, PathWithANulByteIsRefused) {
  Scratch s;
  s.write("d/one.md", "---\nname: One\ndescription: first\n---\n");
  // The plain path works first, so the empty result on the next line must be due to the NUL byte.
  EXPECT_EQ(resolve_selection("d", s.path()).index.size(), 1u);
  // The length 5 is needed to carry d, NUL, slash and two dots; without it the string would end at
  // d and match a real directory.
  EXPECT_TRUE(resolve_selection(std::string("d\0/..", 5), s.path()).index.empty());
}

// --- front matter and bodies ----------------------------------------------

struct FileCase {
  const char* what;
  std::string bytes;
  std::string front_matter;  // as show() writes it
  std::string body;
};
std::ostream& operator<<(std::ostream& os, const FileCase& c) { return os << c.what; }

class SkillFile : public testing::TestWithParam<FileCase> {};

TEST_P(SkillFile, FrontMatterAndBody) {
  const auto& c = GetParam();
  Scratch s;
  const fs::path file = s.write("skill.md", c.bytes);
  EXPECT_EQ(show(parse_frontmatter(file)), c.front_matter);
  EXPECT_EQ(read_body(file), c.body);
}

// Lines split at the first colon, so the url value keeps its later ones. "[a, b ,, c,]" is trimmed
// and loses its empty items, giving a, b and c, while "[x" lacks one bracket and stays text. "k:"
// after "k: 2" leaves the 2 in place. The body is stripped only when both delimiter lines are
// found; otherwise the text comes back with its blanks, and a byte-order mark is enough to spoil
// the first delimiter.
INSTANTIATE_TEST_SUITE_P(
    Grammar, SkillFile,
    testing::Values(
        FileCase{"key, list, empty value, line without colon",
                 "---\nname: Login\ntags: [a, b ,, c,]\nempty:\nno colon here\n---\nSteps.",
                 "{name='Login' tags=['a','b','c']}", "Steps."},
        FileCase{"quotes, colons, hash signs and words stay text",
                 "---\nname: \"Quoted\"\nurl: http://x:8080/p\n#note: kept\nflag: true\nn: 12\n---\n",
                 "{#note='kept' flag='true' n='12' name='\"Quoted\"' url='http://x:8080/p'}", ""},
        FileCase{"brackets", "---\nnone: []\nhalf: [x\nspaced: [ ]\nlast: ]\n---\n",
                 "{half='[x' last=']' none=[] spaced=[]}", ""},
        FileCase{"later line replaces, empty value stores nothing", "---\nk: 1\nk: 2\nk:\n  key  :  v : w  \n---\n",
                 "{k='2' key='v : w'}", ""},
        FileCase{"delimiters surrounded by blanks", "  ---  \nk: v\n\t---\nBody", "{k='v'}", "Body"},
        FileCase{"delimiters and values stripped of Unicode space", "\u00a0---\u3000\nk:\u2003v\u00a0\n---\nB", "{k='v'}", "B"},
        FileCase{"byte-order mark means no front matter", "\xEF\xBB\xBF---\nk: v\n---\nB", "{}",
                 "\xEF\xBB\xBF---\nk: v\n---\nB"},
        FileCase{"no closing line: whole text unchanged", "---\nk: v\nbody  \n", "{}", "---\nk: v\nbody  \n"},
        FileCase{"no front matter: whole text unchanged", "  Just text  \n", "{}", "  Just text  \n"},
        FileCase{"body stripped", "---\nk: v\n---\n\n\n  Body text   \n\n", "{k='v'}", "Body text"},
        FileCase{"CR LF read as LF", "---\r\nk: v\r\n---\r\nline1\r\nline2\r\n", "{k='v'}", "line1\nline2"},
        FileCase{"lone CR read as LF", "---\rk: v\r---\rA\rB\r\n", "{k='v'}", "A\nB"},
        FileCase{"closing line is the last", "---\nk: v\n---", "{k='v'}", ""}));

TEST(SkillFile, MissingFileIsNoError) {
  Scratch s;
  EXPECT_TRUE(parse_frontmatter(s.path() / "none.md").empty());
  EXPECT_EQ(read_body(s.path() / "none.md"), "");
}

TEST(SkillFile, TextThatIsNotUtf8Fails) {
  Scratch s;
  // The four kinds of bad bytes are one that UTF-8 never uses, an encoded surrogate, an overlong
  // slash and a character cut off after two of its three bytes. Each round overwrites the same
  // file.
  for (const std::string bytes : {"---\nname: \xff\n---\n", "\xed\xa0\x80", "\xc0\xaf", "ok \xe2\x82"}) {
    const fs::path file = s.write("bad.md", bytes);
    EXPECT_THROW(read_body(file), SkillTextError);
    EXPECT_THROW(parse_frontmatter(file), SkillTextError);
  }
  s.write("d/bad.md", "\xff");
  // The error passes up through resolve_selection, so one unreadable skill fails the selection of
  // its whole directory.
  EXPECT_THROW(resolve_selection("d", s.path()), SkillTextError);
}

TEST(SkillFile, DirectoryInPlaceOfAFileFails) {
  Scratch s;
  // Unlike a missing file, which reads as empty, a directory under the file's name is an error.
  EXPECT_THROW(read_body(s.dir("dir.md")), fs::filesystem_error);
}

}  // namespace
