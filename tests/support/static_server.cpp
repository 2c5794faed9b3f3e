#include "tests/support/static_server.hpp"
#include "tests/support/loopback_listen.hpp"

#include <httplib.h>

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
  impl_->port = listen_on_loopback(impl_->server, impl_->thread, "static server");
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
