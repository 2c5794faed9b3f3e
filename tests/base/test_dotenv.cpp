// The Python side loads the same .env files with python-dotenv; each fixture
// is loaded here and there, and the resulting environments must agree.

#include "base/dotenv.hpp"
#include "base/env.hpp"
#include "base/files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>

// POSIX leaves it to the program to declare this array.
extern char** environ;

namespace {

using nlohmann::json;
namespace dotenv = base::dotenv;
namespace files = base::files;
namespace fs = std::filesystem;

struct Fixture {
  // Also the name of the fixture's directory, so it must be unique and usable as a path component.
  std::string name;
  std::string content;
  std::map<std::string, std::string> preset;  // already in the environment before loading
};

// Built once and handed out by reference. The oracle's input and the comparison both walk it in
// this order, and results are matched by index alone.
const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> f = {
      {"plain", "DE_A=1\nDE_B = two words \nexport DE_C=3\n#comment\n\n   # indented\nDE_URL=http://h/?a=b&c=d\n", {}},
      {"quotes",
       "DE_D=\"quoted # not a comment\"  # a comment\nDE_E='single \\n stays'\n"
       "DE_F=\"esc \\n \\t \\\\ \\\" \\' \\$ \\a\"\nDE_G='it\\'s'\nDE_H='back\\\\slash'\nDE_I=\"\"\nDE_J=''\n",
       {}},
      {"multiline", "DE_M=\"line1\nline2\n  line3\"\nDE_N='a\nb'\nDE_AFTER=ok\n", {}},
      {"comments", "DE_G=value # comment\nDE_H=value#kept\nDE_I=  spaced  \nDE_J= # only a comment\nDE_K=a\t#tab\n",
       {}},
      {"no_equals", "DE_LONELY\nDE_K=1\nDE_LONELY2 # c\nDE_L=\n", {}},
      {"malformed",
       "=novalue\nDE_L=\"unterminated\nDE_M2=ok\nbad line here\nDE_N2=fine\nDE_O=\"x\" trailing\nDE_P=after\n", {}},
      {"expansion",
       "DE_X=${DE_PRE}/a\nDE_Y=${DE_X}-b\nDE_Z=${DE_MISSING:-fallback}\nDE_W=${DE_MISSING}\nDE_KEEP=changed\n"
       "DE_V=${DE_KEEP}\nDE_U='${DE_PRE}'\nDE_T=$DE_PRE\nDE_S=${DE_X:-d}\nDE_R=${DE_LATER}\nDE_LATER=x\n"
       "DE_NOVAL\nDE_Q=${DE_NOVAL:-dflt}\nDE_BAD=${DE_PRE\nDE_COLON=${DE_PRE:x}\nDE_NEST=${a${DE_PRE}}\n",
       {{"DE_PRE", "from-env"}, {"DE_KEEP", "original"}}},
      {"never_overwrites", "DE_A=file\nDE_B=${DE_A}\nDE_EMPTY=file\n", {{"DE_A", "set"}, {"DE_EMPTY", ""}}},
      {"repeats", "DE_D=1\nDE_E=${DE_D}\nDE_D=2\nDE_F=${DE_D}\n", {}},
      {"crlf", "DE_A=1\r\nDE_B=\"x\r\ny\"\r\nDE_C=3\rDE_D=4", {}},
      {"unicode_space", "DE_A=\u00a0val\u00a0 #c\nDE_B\u00a0=2\nDE_C=caf\u00e9 \u3000#x\nDE_É=ok\n", {}},
      {"export_forms", "export=1\nexportX=2\nexport  DE_Y=3\nexport\tDE_Z=4\n", {}},
      {"quoted_keys", "'DE quoted key'=v\n'DE_QK'  =  'w'\n''=x\n", {}},
      {"escaped_quote_at_end", "DE_Q3='end\\'\nDE_Q4=\"a\\\"\nDE_Q5=next\n", {}},
      {"empty", "", {}},
      {"only_comments", "# one\n  # two\n\n", {}},
  };
  return f;
}

// Reads the cases from its first argument and writes one answer per case, in the same order, to
// its second. The diff is taken against the environment from before the preset, so preset
// variables appear in it too: for "never_overwrites", DE_A shows up with the value "set". The
// environment is put back after each case so that none leaks into the next.
const char* kOracle = R"PY(
import json, os, sys
from dotenv import load_dotenv
cases = json.load(open(sys.argv[1], encoding="utf-8"))
orig = dict(os.environ)
out = []
for c in cases:
    for k, v in c["preset"].items():
        os.environ[k] = v
    ret = load_dotenv(c["path"])
    diff = {k: v for k, v in os.environ.items() if orig.get(k) != v}
    out.append({"ret": ret, "env": diff})
    for k in list(os.environ):
        if k not in orig:
            del os.environ[k]
    os.environ.update(orig)
json.dump(out, open(sys.argv[2], "w", encoding="utf-8"))
)PY";

// Copies the environment into a map, so a snapshot stays unchanged when variables are set later.
std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq != kv.npos) out.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return out;
}

class DotenvTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so one start of the interpreter answers all fixtures.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<files::TempDir>("dotenv-test");
    json in = json::array();
    for (auto& f : fixtures()) {
      files::create_directories(*dir_ / f.name);
      files::write_file_atomic(*dir_ / f.name / ".env", f.content);
      // Each inner pair begins with a string, so the braces build an object. An empty preset
      // becomes an empty object, which the script can still iterate.
      in.push_back({{"path", (*dir_ / f.name / ".env").string()}, {"preset", f.preset}});
    }
    files::write_file_atomic(*dir_ / "oracle.py", kOracle);
    files::write_file_atomic(*dir_ / "in.json", in.dump());
    std::string cmd = std::string(RUVO_TEST_PYTHON) + " " + (*dir_ / "oracle.py").string() + " " +
                      (*dir_ / "in.json").string() + " " + (*dir_ / "out.json").string();
    // If the command fails, python_ stays null and has size 0, which the size check in
    // LoadsLikePythonDotenv turns into a clear failure. The other tests do not need it.
    if (std::system(cmd.c_str()) == 0) python_ = json::parse(files::read_file(*dir_ / "out.json"));
  }
  // Ends the directory's life with the suite instead of leaving it to the destruction of statics
  // at exit.
  static void TearDownTestSuite() { dir_.reset(); }

  static std::unique_ptr<files::TempDir> dir_;
  static json python_;
};
std::unique_ptr<files::TempDir> DotenvTest::dir_;
json DotenvTest::python_;

TEST_F(DotenvTest, LoadsLikePythonDotenv) {
  ASSERT_EQ(python_.size(), fixtures().size()) << "the python-dotenv oracle did not run";
  for (std::size_t i = 0; i < fixtures().size(); ++i) {
    const Fixture& f = fixtures()[i];
    // Taken before the preset is applied, to match the script: both diffs then contain the preset
    // variables.
    auto before = environment();
    for (auto& [k, v] : f.preset) base::env::set(k, v);
    bool ret = dotenv::load_dotenv(*dir_ / f.name / ".env");
    auto after = environment();
    json diff = json::object();
    for (auto& [k, v] : after) {
      auto it = before.find(k);
      if (it == before.end() || it->second != v) diff[k] = v;
    }
    EXPECT_EQ(diff, python_[i]["env"]) << f.name;
    EXPECT_EQ(ret, python_[i]["ret"].get<bool>()) << f.name;
    // Names such as DE_A occur in several fixtures, so new variables are removed and old values
    // written back before the next one loads. Both loops walk copies, so changing the environment
    // does not disturb them.
    for (auto& [k, v] : after)
      if (!before.count(k)) base::env::unset(k);
    for (auto& [k, v] : before) base::env::set(k, v);
  }
}

TEST_F(DotenvTest, ParseKeepsOrderAndMissingValues) {
  auto entries = dotenv::parse("A=1\nB\nA=2\n# c\nC='x'\n");
  // A name without '=' has no value at all (nullopt), which is distinct from an empty string.
  // Repeated names are all kept at this stage.
  std::vector<dotenv::Entry> want = {{"A", "1"}, {"B", std::nullopt}, {"A", "2"}, {"C", "x"}};
  EXPECT_EQ(entries, want);
  auto resolved = dotenv::resolve(entries);
  // Resolving merges repeats: A keeps its first place in the order but takes its last value, 2.
  std::vector<dotenv::Entry> merged = {{"A", "2"}, {"B", std::nullopt}, {"C", "x"}};
  EXPECT_EQ(resolved, merged);
}

TEST_F(DotenvTest, HookSeesLoadedVariables) {
  std::vector<std::string> seen;
  base::env::set_change_hook([&](const std::string& n, const std::optional<std::string>& v) {
    seen.push_back(n + "=" + v.value_or("<unset>"));
  });
  files::TempDir d;
  files::write_file_atomic(d / ".env", "DE_HOOK_A=1\nDE_HOOK_B=${DE_HOOK_A}2\n");
  EXPECT_TRUE(dotenv::load_dotenv(d / ".env"));
  // Must come before the unsets below, which would otherwise be recorded as well, and before
  // `seen` goes away, since the hook refers to it.
  base::env::set_change_hook(nullptr);
  // The second value is "12" because ${DE_HOOK_A} expands to the 1 loaded a line earlier, followed
  // by the literal 2.
  EXPECT_EQ(seen, (std::vector<std::string>{"DE_HOOK_A=1", "DE_HOOK_B=12"}));
  base::env::unset("DE_HOOK_A");
  base::env::unset("DE_HOOK_B");
}

TEST_F(DotenvTest, KeysTheEnvironmentCannotHoldAreSkipped) {
  // A quoted key may contain '='; the environment cannot, so that line is
  // dropped while the rest of the file still loads.
  files::TempDir d;
  files::write_file_atomic(d / ".env", "'DE_BAD=KEY'=x\nDE_GOOD=y\n");
  // A skipped key does not turn the result to false as long as something else was loaded.
  EXPECT_TRUE(dotenv::load_dotenv(d / ".env"));
  EXPECT_EQ(base::env::get("DE_GOOD"), std::optional<std::string>("y"));
  base::env::unset("DE_GOOD");
}

TEST_F(DotenvTest, MissingFileLoadsNothing) {
  files::TempDir d;
  EXPECT_FALSE(dotenv::load_dotenv(d / ".env"));
  EXPECT_FALSE(dotenv::load_dotenv(d.path()));  // a directory is not a .env file
}

TEST_F(DotenvTest, FindWalksUpToTheNearestFile) {
  files::TempDir d;
  files::create_directories(d / "a" / "b" / "c");
  files::write_file_atomic(d / "a" / ".env", "X=1\n");
  files::create_directories(d / "a" / "b" / ".env");  // a directory named .env does not count
  EXPECT_EQ(dotenv::find_dotenv(d / "a" / "b" / "c"), d / "a" / ".env");
  // Appending "" leaves a trailing separator, which must not change where the search begins.
  EXPECT_EQ(dotenv::find_dotenv(d / "a" / "b" / "c" / ""), d / "a" / ".env");
  EXPECT_EQ(dotenv::find_dotenv(d / "a"), d / "a" / ".env");
  files::write_file_atomic(d / "a" / "b" / "c" / "file.txt", "");
  // Starting from a file searches from its directory: c has no .env yet, b has only a directory of
  // that name, so a's file is found.
  EXPECT_EQ(dotenv::find_dotenv(d / "a" / "b" / "c" / "file.txt"), d / "a" / ".env");
  // An empty file still counts, and being nearer it now wins over the one in a.
  files::write_file_atomic(d / "a" / "b" / "c" / ".env", "");
  EXPECT_EQ(dotenv::find_dotenv(d / "a" / "b" / "c"), d / "a" / "b" / "c" / ".env");
  EXPECT_EQ(dotenv::find_dotenv(d / "does-not-exist"), std::nullopt);
}

}  // namespace
