#include "tests/support/static_server.hpp"

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace test_support {

struct StaticServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
};

StaticServer::StaticServer(const std::string& root) : impl_(std::make_unique<Impl>()) {
  if (!impl_->server.set_mount_point("/", root)) {
    throw std::runtime_error("static server: no such folder: " + root);
  }
  // A browser shows an error page of its own for an empty 404 and reports a
  // failed navigation; a body keeps it an ordinary page with that status.
  impl_->server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) res.set_content(res.status == 404 ? "Not found" : "Error", "text/plain");
  });
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("static server: cannot bind to 127.0.0.1");
  impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
  // stop() only reaches a server whose accept loop runs; wait for it, so that
  // even a server destroyed at once shuts down.
  for (int i = 0; i < 5000 && !impl_->server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

StaticServer::~StaticServer() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int StaticServer::port() const { return impl_->port; }

std::string StaticServer::url(std::string_view path) const {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/" + std::string(path);
}

}  // namespace test_support
