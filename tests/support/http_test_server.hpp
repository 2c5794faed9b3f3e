#pragma once
// A loopback HTTP/1.1 server on raw sockets whose handler writes the answer
// byte by byte: well-formed responses, split writes with pauses, stalls,
// silence, early closes. Every request it reads is recorded.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

struct ReceivedRequest {
  std::string method;
  std::string target;  // as on the request line ("/path", or "http://host/path" at a proxy)
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

class HttpTestServer;

class ServerConnection {
 public:
  // Writes raw bytes; false once the peer has gone.
  bool write(std::string_view bytes);
  // A complete response with Content-Length.
  bool respond(int status, std::string_view body,
               const std::vector<std::pair<std::string, std::string>>& headers = {});
  // Sleeps; ends early when the server stops. False when it stopped.
  bool pause(std::chrono::milliseconds d);
  // Waits until the client closes its end (or `d` passes, or the server
  // stops); true when the client closed.
  bool wait_for_peer_close(std::chrono::milliseconds d);
  // Do not read another request on this connection once the handler returns.
  void close_after() { keep_alive_ = false; }

 private:
  friend class HttpTestServer;
  ServerConnection(HttpTestServer& server, int fd) : server_(server), fd_(fd) {}
  HttpTestServer& server_;
  int fd_;
  bool keep_alive_ = true;
};

class HttpTestServer {
 public:
  using Handler = std::function<void(const ReceivedRequest&, ServerConnection&)>;

  explicit HttpTestServer(Handler handler);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path = "/") const;  // http://127.0.0.1:<port><path>
  std::vector<ReceivedRequest> requests() const;
  int connections() const { return connections_.load(); }

 private:
  friend class ServerConnection;
  void accept_loop();
  void serve(int fd);
  bool read_request(int fd, std::string& buffer, ReceivedRequest& out);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  std::vector<ReceivedRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// An address on which nothing listens (a port just bound and released).
int unused_port();

}  // namespace test_support
