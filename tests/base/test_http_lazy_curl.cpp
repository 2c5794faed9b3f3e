// libcurl is opened at the first request, never at start-up: a program that
// links the HTTP client but makes no request must not have it mapped, and a
// libcurl that cannot be loaded fails that first request, not the program.
//
// Each case runs this test binary again as a probe (the environment below
// selects it), so that the mapping is observed in a process where nothing has
// touched HTTP yet, whatever the other tests of this binary did before.

#include "base/http.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

constexpr const char* kProbeUrl = "RUVO_HTTP_LAZY_PROBE_URL";
constexpr int kFirstRequests = 4;

bool mapped(std::string_view needle) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

std::string libcurl_state() { return mapped("libcurl") ? "mapped" : "unmapped"; }

std::string request_outcome(base::http::Client& client, const std::string& url) {
  try {
    auto r = client.get(url, base::CancelToken());
    return std::to_string(r.status) + " " + r.body;
  } catch (const base::http::HttpError& e) {
    return std::string("http_error: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

// The probe: reports the mapping once a client exists, then makes its first
// requests from several threads at once (one load, one global init, however
// they race), reports again, and tries once more, as a later call would.
int run_probe(const std::string& url) {
  std::optional<base::http::Client> client;
  try {
    base::http::ClientOptions options;
    options.curl.proxy = "";
    client.emplace(std::move(options));
  } catch (const std::exception& e) {
    std::printf("made: threw %s\n", e.what());
    return 0;
  }
  std::printf("made: %s\n", libcurl_state().c_str());

  std::vector<std::string> outcomes(kFirstRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kFirstRequests; ++i) {
    threads.emplace_back([&, i] { outcomes[i] = request_outcome(*client, url); });
  }
  for (auto& t : threads) t.join();
  for (const auto& o : outcomes) std::printf("first: %s\n", o.c_str());
  std::printf("after: %s\n", libcurl_state().c_str());
  std::printf("again: %s\n", request_outcome(*client, url).c_str());
  return 0;
}

// Runs before the first test, after main has started; in a probe process it
// never returns.
class ProbeMode : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* url = std::getenv(kProbeUrl);
    if (!url) return;
    int rc = run_probe(url);
    std::fflush(stdout);
    ::_exit(rc);
  }
};
[[maybe_unused]] ::testing::Environment* const probe_mode = ::testing::AddGlobalTestEnvironment(new ProbeMode);

struct ProbeReport {
  std::string made;
  std::vector<std::string> first;
  std::string after;
  std::string again;
};

ProbeReport run_probe_process(const std::string& url, const std::optional<fs::path>& library_dir) {
  // A cheap test that makes no request, so that the environments are set up.
  std::vector<std::string> argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=HttpHeaders.*"};
  test_support::ProcessOptions options;
  options.extra_env.push_back(std::string(kProbeUrl) + "=" + url);
  if (library_dir) options.extra_env.push_back("LD_LIBRARY_PATH=" + library_dir->string());
  auto result = test_support::run_process(argv, options);
  EXPECT_EQ(result.status, 0) << result.err;

  ProbeReport report;
  std::istringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line)) {
    auto colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon), value = line.substr(colon + 2);
    if (key == "made") report.made = value;
    else if (key == "first") report.first.push_back(value);
    else if (key == "after") report.after = value;
    else if (key == "again") report.again = value;
  }
  return report;
}

// A directory searched before the system's, whose "libcurl.so.4" is whatever
// `make` puts there.
class LibraryDir {
 public:
  LibraryDir() {
    char tmpl[] = "/tmp/ruvo-lazy-curl-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~LibraryDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The file this process maps for `needle` (a library that is surely loaded).
fs::path mapped_file(std::string_view needle) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(needle) == std::string::npos) continue;
    auto slash = line.find('/');
    if (slash != std::string::npos) return line.substr(slash);
  }
  throw std::runtime_error(std::string("not mapped: ") + std::string(needle));
}

enum class Stand { Real, Unloadable, WithoutCurlFunctions };

struct LazyCase {
  const char* name;
  Stand stand;
  // Empty: every request is answered. Otherwise every request fails with an
  // HttpError whose message holds all of these.
  std::vector<std::string> error_mentions;
  const char* after;
};
void PrintTo(const LazyCase& c, std::ostream* os) { *os << c.name; }

class LazyLibcurl : public ::testing::TestWithParam<LazyCase> {};

}  // namespace

TEST_P(LazyLibcurl, IsOpenedByTheFirstRequestAndNeverBefore) {
  const LazyCase& c = GetParam();
  test_support::HttpTestServer server(
      [](const test_support::ReceivedRequest&, test_support::ServerConnection& conn) { conn.respond(200, "pong"); });

  LibraryDir dir;
  std::optional<fs::path> library_dir;
  if (c.stand == Stand::Unloadable) {
    std::ofstream(dir.path() / "libcurl.so.4");  // empty: not a shared object
    library_dir = dir.path();
  } else if (c.stand == Stand::WithoutCurlFunctions) {
    fs::create_symlink(mapped_file("libstdc++"), dir.path() / "libcurl.so.4");
    library_dir = dir.path();
  }

  ProbeReport report = run_probe_process(server.url("/ping"), library_dir);
  EXPECT_EQ(report.made, "unmapped");
  ASSERT_EQ(report.first.size(), static_cast<std::size_t>(kFirstRequests));
  std::vector<std::string> outcomes = report.first;
  outcomes.push_back(report.again);
  for (const auto& outcome : outcomes) {
    if (c.error_mentions.empty()) {
      EXPECT_EQ(outcome, "200 pong");
    } else {
      EXPECT_THAT(outcome, ::testing::StartsWith("http_error: "));
      for (const auto& m : c.error_mentions) EXPECT_THAT(outcome, HasSubstr(m));
    }
  }
  EXPECT_EQ(report.after, c.after);
  if (c.error_mentions.empty()) EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kFirstRequests + 1));
  else EXPECT_TRUE(server.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LazyLibcurl,
    ::testing::Values(LazyCase{"Present", Stand::Real, {}, "mapped"},
                      LazyCase{"Unloadable", Stand::Unloadable, {"libcurl.so.4", "file too short"}, "unmapped"},
                      LazyCase{"WithoutItsFunctions", Stand::WithoutCurlFunctions,
                               {"libcurl.so.4", "curl_global_init"}, "unmapped"}),
    [](const auto& info) { return std::string(info.param.name); });
