/*
 * Checks the environment wrapper and the file helpers against the real process environment and
 * real files on disk. The environment tests share one fixture and two variable names, and its
 * teardown removes the change hook before it clears those names. The file tests share no state,
 * since those that write do so in a TempDir of their own that goes when it leaves scope. Where
 * possible the expected result comes from outside the helpers: getenv, stat, or Python's
 * os.path.join.
 */
#include "base/env.hpp"
#include "base/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace env = base::env;
namespace files = base::files;
namespace fs = std::filesystem;

// One call of the change hook. A nullopt value means the variable was unset, while an empty string
// means it was set to nothing, so the two stay distinct when whole vectors are compared.
struct HookRecord {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const HookRecord&) const = default;
};

class EnvTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The hooks capture locals of the test body by reference, and those are gone by now, so no
    // hook may outlive its test.
    env::set_change_hook(nullptr);
    ::unsetenv("RUVO_ENV_TEST_A");
    ::unsetenv("RUVO_ENV_TEST_B");
  }
};

TEST_F(EnvTest, EmptyValueIsNotUnset) {
  EXPECT_EQ(env::get("RUVO_ENV_TEST_A"), std::nullopt);
  EXPECT_FALSE(env::is_set("RUVO_ENV_TEST_A"));
  env::set("RUVO_ENV_TEST_A", "");
  EXPECT_EQ(env::get("RUVO_ENV_TEST_A"), std::optional<std::string>(""));
  EXPECT_TRUE(env::is_set("RUVO_ENV_TEST_A"));
  env::set("RUVO_ENV_TEST_A", "x=y é");
  // Reading through getenv shows that the wrapper writes the real environment, and that an equals
  // sign or a non-ASCII character in a value passes unchanged.
  EXPECT_EQ(std::string(std::getenv("RUVO_ENV_TEST_A")), "x=y é");
  env::unset("RUVO_ENV_TEST_A");
  EXPECT_EQ(env::get("RUVO_ENV_TEST_A"), std::nullopt);
  EXPECT_EQ(std::getenv("RUVO_ENV_TEST_A"), nullptr);
}

TEST_F(EnvTest, HookSeesEverySetAndUnset) {
  std::vector<HookRecord> seen;
  env::set_change_hook([&](const std::string& n, const std::optional<std::string>& v) {
    // The hook may read the environment: the new value is already in place.
    EXPECT_EQ(env::get(n), v);
    seen.push_back({n, v});
  });
  env::set("RUVO_ENV_TEST_A", "1");
  env::set("RUVO_ENV_TEST_B", "");
  env::unset("RUVO_ENV_TEST_A");
  env::unset("RUVO_ENV_TEST_A");  // unsetting an unset variable still reports
  EXPECT_EQ(seen, (std::vector<HookRecord>{{"RUVO_ENV_TEST_A", "1"},
                                           {"RUVO_ENV_TEST_B", ""},
                                           {"RUVO_ENV_TEST_A", std::nullopt},
                                           {"RUVO_ENV_TEST_A", std::nullopt}}));
  env::set_change_hook(nullptr);
  // With the hook gone this change must not be recorded, so the count stays at the four records
  // made above.
  env::set("RUVO_ENV_TEST_A", "2");
  EXPECT_EQ(seen.size(), 4u);
}

TEST_F(EnvTest, BadNamesAndValuesAreRefusedWithoutNotifying) {
  int calls = 0;
  env::set_change_hook([&](const std::string&, const std::optional<std::string>&) { ++calls; });
  // The explicit length keeps the NUL inside the third name. Built from the bare literal it would
  // end at "A", which is a valid name.
  for (std::string bad : {std::string(""), std::string("A=B"), std::string("A\0B", 3)}) {
    EXPECT_THROW(env::set(bad, "v"), std::invalid_argument) << bad;
    EXPECT_THROW(env::unset(bad), std::invalid_argument) << bad;
    // Reading is lenient where writing throws: a name that cannot exist is simply not set.
    EXPECT_EQ(env::get(bad), std::nullopt);
  }
  EXPECT_THROW(env::set("RUVO_ENV_TEST_A", std::string("a\0b", 3)), std::invalid_argument);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(env::is_set("RUVO_ENV_TEST_A"));
}

TEST_F(EnvTest, ConcurrentChangesDoNotCorruptTheEnvironment) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      // Threads 0 and 2 share one name, 1 and 3 the other, so sets, reads and unsets of the same
      // variable really collide.
      std::string name = t % 2 ? "RUVO_ENV_TEST_A" : "RUVO_ENV_TEST_B";
      for (int i = 0; i < 2000; ++i) {
        env::set(name, std::to_string(i));
        auto v = env::get(name);
        // The partner thread may have unset the name or stored another number in between, so
        // absence is allowed. An empty value is not, because to_string gives at least one digit.
        if (v) {
          EXPECT_FALSE(v->empty());
        }
        if (i % 7 == 0) env::unset(name);
      }
    });
  }
  for (auto& th : threads) th.join();
}

// --- files ------------------------------------------------------------------

TEST(Files, AtomicWriteReplacesAndKeepsPermissions) {
  files::TempDir dir("files-test");
  fs::path p = dir / "state.json";
  files::write_file_atomic(p, "first");
  EXPECT_EQ(files::read_file(p), "first");
  ::chmod(p.c_str(), 0640);
  std::string big(1 << 20, 'x');
  // The mode became 0640 after the first write. Finding it again below shows that replacing the
  // content does not reset it to a default for new files.
  files::write_file_atomic(p, big);
  EXPECT_EQ(files::read_file(p), big);
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Nothing but the file itself is left behind.
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(Files, ErrorsNameThePathAndTheReason) {
  files::TempDir dir;
  // The parent directory does not exist either, so the read, the atomic write and the append must
  // all throw instead of creating it.
  fs::path missing = dir / "no" / "such.txt";
  try {
    files::read_file(missing);
    FAIL() << "no exception";
  } catch (const files::FileError& e) {
    EXPECT_EQ(e.path(), missing);
    EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
  EXPECT_THROW(files::write_file_atomic(missing, "x"), files::FileError);
  EXPECT_THROW(files::append_line(missing, "x"), files::FileError);
  EXPECT_THROW(files::read_file(dir.path()), files::FileError);
  // A regular file cannot have children, which makes creating a directory beneath it fail.
  files::write_file_atomic(dir / "plain", "x");
  EXPECT_THROW(files::create_directories(dir / "plain" / "sub"), files::FileError);
}

TEST(Files, AppendedLinesAreVisibleAtOnce) {
  files::TempDir dir;
  fs::path tape = dir / "tape.ndjson";
  // The file does not exist yet: the append creates it.
  files::append_line(tape, R"({"n":1})");
  files::LineAppender out(tape);
  out.append(R"({"n":2})");
  // Read while the appender is still open: nothing is held back in a buffer.
  EXPECT_EQ(files::read_file(tape), "{\"n\":1}\n{\"n\":2}\n");
  // An empty line still gets its terminator, which accounts for the third newline.
  files::append_line(tape, "");
  EXPECT_EQ(files::read_file(tape), "{\"n\":1}\n{\"n\":2}\n\n");
}

TEST(Files, LinesFromManyThreadsStayWhole) {
  files::TempDir dir;
  fs::path log = dir / "log.ndjson";
  {
    files::LineAppender out(log);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&out, t] {
        // Length and letter both identify the thread: t = 2 writes 502 times 'c'. The reader
        // rebuilds the line from its first character, so a mix of two writes shows up as a
        // mismatch.
        std::string line(500 + t, static_cast<char>('a' + t));
        for (int i = 0; i < 200; ++i) out.append(line);
      });
    }
    for (auto& th : threads) th.join();
  }
  std::ifstream in(log);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    ASSERT_GE(line.size(), 500u);
    char c = line[0];
    EXPECT_EQ(line, std::string(500 + (c - 'a'), c));
  }
  // Four threads with 200 lines each.
  EXPECT_EQ(count, 800);
}

TEST(Files, TempDirIsRemovedWithItsContent) {
  fs::path kept;
  {
    files::TempDir dir("cleanup");
    kept = dir.path();
    files::create_directories(dir / "a" / "b");
    files::create_directories(dir / "a" / "b");  // existing is fine
    files::write_file_atomic(dir / "a" / "b" / "f", "data");
    // Ownership of the directory passes to the new object. The content must survive the move, and
    // the source keeps an empty path.
    files::TempDir moved(std::move(dir));
    EXPECT_TRUE(fs::exists(kept / "a" / "b" / "f"));
    EXPECT_TRUE(dir.path().empty());
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(Files, JoinFollowsOsPathJoin) {
  std::vector<std::vector<std::string>> cases = {{"a", "b"},  {"a/", "b"},      {"a", "/b"},      {"", "b"},
                                                 {"a", ""},   {"/", "x", "y"},  {"a", "b/", "c"}, {"a", "/r", "c"},
                                                 {"a//", "b"}, {"", ""},        {"/a/", "/"}};
  std::string script = "import os.path\n";
  for (auto& parts : cases) {
    std::string args;
    // Parts go into the script between single quotes without escaping, so a case must not contain
    // a quote or a backslash.
    for (auto& p : parts) args += "'" + p + "',";
    script += "print(os.path.join(" + args + "))\n";
  }
  files::TempDir dir;
  files::write_file_atomic(dir / "join.py", script);
  std::string cmd = std::string(RUVO_TEST_PYTHON) + " " + (dir / "join.py").string() + " > " + (dir / "out").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // The script prints one line per case in table order, so reading line by line keeps both sides
  // in step. Two empty parts print an empty line.
  std::istringstream python(files::read_file(dir / "out"));
  for (auto& parts : cases) {
    std::string want;
    std::getline(python, want);
    std::string got = parts.size() == 2 ? files::join(parts[0], parts[1]) : files::join(parts[0], parts[1], parts[2]);
    EXPECT_EQ(got, want) << parts[0] << " + " << parts[1];
  }
}

TEST(Files, ProgramDirHoldsThisTestBinary) {
  fs::path exe = files::program_path();
  // Both checks depend on the executable being named test_env.
  EXPECT_EQ(exe.filename(), "test_env");
  EXPECT_TRUE(fs::is_regular_file(files::program_dir() / "test_env"));
  EXPECT_TRUE(exe.is_absolute());
}

}  // namespace
