/*
 * Tests two start-up helpers of the runner: the choice of a CA bundle through environment
 * variables, and the stack dump on SIGUSR1. The CA tests call the function in this process, so the
 * fixture clears the variables before each test and puts them back afterwards. The stack-dump
 * tests start a separate probe program through a shell and judge it by its exit status and
 * captured output, which keeps the handler and the signal out of the test process.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ruvo_runner/entry.hpp"
#include "tests/support/process.hpp"

namespace fs = std::filesystem;

namespace {

class CaBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    // A variable set in the developer's environment would decide the outcome by itself, so values
    // are copied into saved_ and then cleared.
    for (const char* n : kVars) {
      if (const char* v = std::getenv(n)) saved_.emplace_back(n, v);
      ::unsetenv(n);
    }
    // The process id keeps test processes that run at the same time out of each other's folders.
    root_ = fs::temp_directory_path() / ("ca-test-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "empty-dir");
    fs::create_directories(root_ / "full-dir");
    std::ofstream(root_ / "full-dir" / "unrelated.txt") << "x";
    fs::create_directories(root_ / "subdir-only" / "nested");
    std::ofstream(root_ / "bundle.pem") << "pem";
  }
  void TearDown() override {
    // Clearing comes before restoring: a variable that a test set but that was absent at the start
    // must not reach the next test.
    for (const char* n : kVars) ::unsetenv(n);
    for (auto& [n, v] : saved_) ::setenv(n.c_str(), v.c_str(), 1);
    fs::remove_all(root_);
  }
  // The bundle is the same existing file each time, so tests that use this vary only the default
  // file and directory.
  ruvo_runner::CaDefaults defaults(const std::string& file, const std::string& dir) {
    return {file, dir, (root_ / "bundle.pem").string()};
  }
  static constexpr const char* kVars[] = {"SSL_CERT_FILE", "SSL_CERT_DIR", "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"};
  fs::path root_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(CaBundle, EmptyDefaultDirAndNoFilePointsAtTheBundle) {
  auto set = ruvo_runner::_ensure_ssl_ca_bundle(defaults((root_ / "missing.pem").string(), (root_ / "empty-dir").string()));
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(std::string(std::getenv("SSL_CERT_FILE")), (root_ / "bundle.pem").string());
}

TEST_F(CaBundle, AnyEntryInTheDefaultDirIsEnough) {
  // An unrelated file counts, and so does a sub-directory.
  for (const char* dir : {"full-dir", "subdir-only"}) {
    EXPECT_FALSE(ruvo_runner::_ensure_ssl_ca_bundle(defaults((root_ / "missing.pem").string(), (root_ / dir).string())))
        << dir;
    EXPECT_EQ(std::getenv("SSL_CERT_FILE"), nullptr) << dir;
  }
}

TEST_F(CaBundle, ExistingDefaultFileIsEnough) {
  EXPECT_FALSE(ruvo_runner::_ensure_ssl_ca_bundle(defaults((root_ / "bundle.pem").string(), "")));
  EXPECT_EQ(std::getenv("SSL_CERT_FILE"), nullptr);
}

TEST_F(CaBundle, AVariableAlreadySetDecides) {
  for (const char* n : kVars) {
    ::setenv(n, "/somewhere", 1);
    // Empty defaults and an installed bundle leave the variable as the one thing that can hold the
    // function back. It is unset again so that the next name is tried alone.
    EXPECT_FALSE(ruvo_runner::_ensure_ssl_ca_bundle(defaults("", ""))) << n;
    ::unsetenv(n);
  }
}

TEST_F(CaBundle, AnEmptyVariableCountsAsUnset) {
  ::setenv("SSL_CERT_FILE", "", 1);
  auto set = ruvo_runner::_ensure_ssl_ca_bundle(defaults("", (root_ / "empty-dir").string()));
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(std::string(std::getenv("SSL_CERT_FILE")), (root_ / "bundle.pem").string());
}

TEST_F(CaBundle, NoBundleInstalledSetsNothing) {
  // Same empty directory as in the first test, but with no bundle to point at.
  ruvo_runner::CaDefaults d{"", (root_ / "empty-dir").string(), std::nullopt};
  EXPECT_FALSE(ruvo_runner::_ensure_ssl_ca_bundle(d));
  EXPECT_EQ(std::getenv("SSL_CERT_FILE"), nullptr);
}

TEST(StackDump, Sigusr1DumpsStacksAndTheProcessGoesOn) {
  // A child that arms the handler, has a second thread, raises SIGUSR1 and then
  // prints: the dump goes to standard error and the process keeps running.
  auto r = test_support::run_process(
      {"/bin/sh", "-c", std::string(RUVO_BINARY_DIR) + "/tests/entry_dump_probe"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "still running\n");
  // The main thread and the worker, each with its own stack.
  auto first = r.err.find("--- thread ");
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--- thread ", first + 1), std::string::npos) << r.err;
}

TEST(StackDump, ChildProcessesDoNotInheritABlockedSigusr1) {
  // Programs the runner starts (the browser, workers, tools) keep the usual
  // signal mask: arming the dump must not block SIGUSR1 for them.
  auto r = test_support::run_process(
      {"/bin/sh", "-c", std::string(RUVO_BINARY_DIR) + "/tests/entry_dump_probe child-mask"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto at = r.out.find("SigBlk:");
  ASSERT_NE(at, std::string::npos) << r.out;
  // "SigBlk:" has 7 characters, so parsing starts right after the colon; stoull skips the blank
  // and stops at the line end.
  unsigned long long blocked = std::stoull(r.out.substr(at + 7), nullptr, 16);
  // The mask is hexadecimal with signal n at bit n - 1: where SIGUSR1 is 10, the bit tested is
  // 0x200.
  EXPECT_EQ(blocked & (1ULL << (SIGUSR1 - 1)), 0u) << r.out;
}

}  // namespace
