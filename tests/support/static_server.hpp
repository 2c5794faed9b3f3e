#pragma once
// A loopback HTTP server for tests: serves the files under one folder on
// 127.0.0.1 at a free port the system picks, from construction to destruction.

#include <memory>
#include <string>
#include <string_view>

namespace test_support {

class StaticServer {
 public:
  explicit StaticServer(const std::string& root);
  ~StaticServer();
  StaticServer(const StaticServer&) = delete;
  StaticServer& operator=(const StaticServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>/" followed by `path` (without its leading slash).
  std::string url(std::string_view path = "") const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
