/*
 * Starts an httplib server on its own thread and holds the caller until the accept loop is running
 * or has given up.
 */
#include "tests/support/loopback_listen.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace test_support {

int listen_on_loopback(httplib::Server& server, std::thread& listener, std::string_view who) {
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error(std::string(who) + ": cannot bind a port on 127.0.0.1");
  // Shared ownership, because the thread sets this flag when the loop ends, usually long after
  // this function has returned.
  auto returned = std::make_shared<std::atomic<bool>>(false);
  listener = std::thread([&server, returned] {
    server.listen_after_bind();
    *returned = true;
  });
  while (!server.is_running() && !*returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (*returned) {
    listener.join();
    throw std::runtime_error(std::string(who) + ": cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  return port;
}

}  // namespace test_support
