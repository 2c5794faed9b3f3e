#pragma once
// The HTTP client of both programs: synchronous requests and streaming
// requests (the response head first, then the body as raw chunks or as lines),
// split connect and read time-outs, proxies and CA settings from explicit
// options or the environment, and prompt abort when a CancelToken fires.
//
// Status codes are results; only transport failures throw (HttpError), plus
// TimeoutError for a time-out of the HTTP layer and Cancelled for a fired
// token. Requests go through a Transport, libcurl's by default, so that tests
// of the clients built on top can script answers without a socket.

#include "base/concurrency.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::http {

// A transport failure: refused connection, DNS, TLS, a connection dropped
// mid-response, a malformed answer.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Header fields in arrival order; names compare without regard to case.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
    bool operator==(const Field&) const = default;
  };

  Headers() = default;
  Headers(std::initializer_list<Field> fields) : fields_(fields) {}

  void add(std::string name, std::string value);
  // Replaces every field of that name (or adds one).
  void set(std::string_view name, std::string value);
  void remove(std::string_view name);

  // The first value of that name.
  std::optional<std::string> get(std::string_view name) const;
  std::vector<std::string> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const std::vector<Field>& fields() const { return fields_; }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }
  bool operator==(const Headers&) const = default;

 private:
  std::vector<Field> fields_;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;  // sent when non-empty, or always for POST/PUT/PATCH
  // Unset: the client's setting. The client fills these in before the
  // transport sees the request.
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> read_timeout;
  std::optional<bool> follow_redirects;
};

struct ResponseHead {
  int status = 0;
  std::string reason;        // the status line's text after the code ("Not Found")
  std::string http_version;  // "HTTP/1.1"
  Headers headers;
  std::string url;           // where the response came from (after redirects, when followed)
};

struct Response : ResponseHead {
  std::string body;
};

// One open response of a transport. Reads may throw HttpError, TimeoutError
// or Cancelled; destroying it before the end closes the connection.
class TransportStream {
 public:
  virtual ~TransportStream() = default;
  virtual const ResponseHead& head() const = 0;
  // The next piece of the body, never empty; nullopt once the body has ended.
  virtual std::optional<std::string> read_chunk() = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request and returns once the response head has arrived. The
  // token governs the whole exchange, reading the body included.
  virtual std::unique_ptr<TransportStream> open(const Request& request, const CancelToken& token) = 0;
};

// Proxy and CA settings of the libcurl transport. Unset fields come from the
// environment as the process sees it when the transport is made:
// HTTPS_PROXY / HTTP_PROXY / NO_PROXY (either case, lower case first), and the
// first non-empty of SSL_CERT_FILE, SSL_CERT_DIR, REQUESTS_CA_BUNDLE,
// CURL_CA_BUNDLE. An empty environment value counts as unset.
struct CurlOptions {
  std::optional<std::string> proxy;     // for every scheme; "" = no proxy
  std::optional<std::string> no_proxy;  // hosts that bypass the proxy, comma separated
  std::optional<std::string> ca_file;
  std::optional<std::string> ca_dir;
};

// The settings the environment (or the options) resolve to; what curl is told.
struct ResolvedCurlSettings {
  std::string http_proxy;   // "" = none
  std::string https_proxy;  // "" = none
  std::string no_proxy;
  std::string ca_file;      // "" = curl's default unless ca_dir is set
  std::string ca_dir;
};
ResolvedCurlSettings resolve_curl_settings(const CurlOptions& options);

// The libcurl transport. Connections, DNS answers and TLS sessions are shared
// by every request of one transport, so a client reuses its connections.
std::shared_ptr<Transport> make_curl_transport(const CurlOptions& options = {});

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{30000};
  // The longest time without any byte moving either way once the connection
  // is up (a stall), not the total; 0 = no limit. The total is the token's
  // deadline.
  std::chrono::milliseconds read_timeout{60000};
  bool follow_redirects = false;
  Headers default_headers;  // added to each request unless it sets the same name
  std::shared_ptr<Transport> transport;  // null: make_curl_transport(curl)
  CurlOptions curl;
};

// An open streaming response: the head is there, the body is read on demand.
class Stream {
 public:
  explicit Stream(std::unique_ptr<TransportStream> stream);
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  const ResponseHead& head() const { return head_; }
  int status() const { return head_.status; }

  // The next raw piece of the body; nullopt at its end.
  std::optional<std::string> next_chunk();
  // The next line without its terminator; CR, LF and CRLF each end a line,
  // and a last line without one is still delivered. nullopt at the end.
  std::optional<std::string> next_line();
  // The rest of the body.
  std::string read_all();
  // Closes the connection now (also done by the destructor).
  void close();

 private:
  bool fill();  // reads one more chunk into buffer_; false at the end

  ResponseHead head_;
  std::unique_ptr<TransportStream> stream_;
  std::string buffer_;     // body bytes read but not yet handed out
  std::size_t start_ = 0;  // where the unread part of buffer_ begins
  std::size_t scan_ = 0;   // no line end in buffer_ between start_ and here
  bool skip_lf_ = false;  // the previous line ended with CR: a leading LF belongs to it
  bool ended_ = false;
};

// Safe to share between threads; each request runs on its caller's thread.
class Client {
 public:
  explicit Client(ClientOptions options = {});

  // Sends the request and reads the whole response.
  Response send(Request request, const CancelToken& token);
  // Sends the request and returns once the response head has arrived.
  Stream open(Request request, const CancelToken& token);

  Response get(std::string url, const CancelToken& token, Headers headers = {});
  Response post(std::string url, std::string body, const CancelToken& token, Headers headers = {});

  const ClientOptions& options() const { return options_; }

 private:
  Request prepare(Request request) const;
  ClientOptions options_;
};

}  // namespace base::http
