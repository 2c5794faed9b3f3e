/*
 * Serves scripted HTTP answers on a loopback socket, with one acceptor thread and one worker
 * thread for each connection. A worker reads a request, records it and hands it to the test's
 * handler, and repeats this until the peer closes, the handler asks to stop or the server shuts
 * down. The mutex guards the recorded requests, the open descriptors and the worker list. Shutdown
 * relies on an order: raise the flag, wake blocked threads, join the acceptor, then join the
 * workers.
 */
#include "tests/support/http_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace test_support {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

const char* reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

int listen_on_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname() below reads back which one it chose.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  std::string want = lower(name);
  // With repeated headers the first one received wins.
  for (const auto& [k, v] : headers) {
    if (lower(k) == want) return v;
  }
  return std::nullopt;
}

// --- ServerConnection ----------------------------------------------------------

bool ServerConnection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a departed client into an error return; otherwise SIGPIPE
    // could end the whole test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // send() may accept only part of the bytes, so the rest goes round again.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ServerConnection::respond(int status, std::string_view body,
                               const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return write(out);
}

bool ServerConnection::pause(std::chrono::milliseconds d) {
  std::unique_lock lk(server_.mu_);
  // wait_for() returns the predicate's value, so a full sleep gives false, which is negated to
  // true for "still running".
  return !server_.stop_cv_.wait_for(lk, d, [&] { return server_.stopping_.load(); });
}

bool ServerConnection::wait_for_peer_close(std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  char buf[4096];
  while (!server_.stopping_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    // Waits in slices of at most 50 ms, because stopping_ is checked only between polls.
    int r = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 50)));
    if (r <= 0) continue;
    // Bytes that arrive while waiting are dropped; only end of stream or a real error counts as
    // the client closing.
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
  }
  return false;
}

// --- HttpTestServer ------------------------------------------------------------

HttpTestServer::HttpTestServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = listen_on_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
  {
    // Setting the flag under the mutex means a pause() cannot test it, miss the notification and
    // then sleep its full time. Shutting the sockets down wakes workers blocked in recv(); closing
    // them is left to serve().
    std::lock_guard lk(mu_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stop_cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Once the acceptor has ended, no further worker can be added, so the list taken below is
  // complete.
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lk(mu_);
    // The threads are moved out and joined without the lock, since serve() needs mu_ on its way
    // out and would otherwise deadlock with this destructor.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

std::string HttpTestServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<ReceivedRequest> HttpTestServer::requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

void HttpTestServer::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // shut down
    }
    // The stop check and the registration share one lock with the destructor. A connection
    // accepted during shutdown is therefore either already in open_fds_ and gets shut down, or is
    // closed here.
    std::lock_guard lk(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++connections_;
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpTestServer::serve(int fd) {
  // Lives as long as the connection: bytes received beyond one request are the start of the next.
  std::string buffer;
  ServerConnection conn(*this, fd);
  while (!stopping_ && conn.keep_alive_) {
    ReceivedRequest request;
    if (!read_request(fd, buffer, request)) break;
    {
      // Recorded before the handler runs, so a test that has seen the answer also finds the
      // request in requests().
      std::lock_guard lk(mu_);
      requests_.push_back(request);
    }
    handler_(request, conn);
  }
  // Removing and closing under one lock keeps the destructor from shutting down a descriptor
  // number that has been closed and reused.
  std::lock_guard lk(mu_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

// Reads one request from what is left in the buffer plus further recv() calls. Returns false when
// the peer closes or fails before the head or the body is complete, which ends the connection's
// loop.
bool HttpTestServer::read_request(int fd, std::string& buffer, ReceivedRequest& out) {
  auto fill = [&] {
    char chunk[16384];
    ssize_t n;
    do {
      n = ::recv(fd, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return false;
  }
  std::string head = buffer.substr(0, end);
  // The 4 covers the blank-line separator; what remains is the body and perhaps later requests.
  buffer.erase(0, end + 4);

  std::size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  auto sp1 = request_line.find(' ');
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
  // position 4, "/a".
  auto sp2 = request_line.rfind(' ');
  out.method = request_line.substr(0, sp1);
  out.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  out.version = request_line.substr(sp2 + 1);
  // Without a line end the head is just the request line, and starting at its end skips the header
  // loop.
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(pos, next - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) out.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    pos = next + 2;
  }
  std::size_t length = 0;
  // Without this header the length stays 0 and the body is empty.
  if (auto cl = out.header("Content-Length")) length = std::strtoul(cl->c_str(), nullptr, 10);
  while (buffer.size() < length) {
    if (!fill()) return false;
  }
  out.body = buffer.substr(0, length);
  buffer.erase(0, length);
  return true;
}

int unused_port() {
  int port = 0;
  int fd = listen_on_loopback(port);
  ::close(fd);
  return port;
}

}  // namespace test_support
