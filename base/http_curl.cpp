// The libcurl transport. Each request runs on a multi handle driven by the
// calling thread, so a waiting call sleeps in curl_multi_poll and a firing
// CancelToken wakes it at once (curl_multi_wakeup from the token's callback).
// Idle multi handles, and with them their connection caches, are pooled per
// transport, so consecutive requests of one client reuse their connections.
//
// libcurl and the thirty-odd libraries behind it are opened at the first
// request, not linked: mapping and relocating them would otherwise cost every
// start of both programs, including the many that never go on the network.
// <curl/curl.h> supplies the types and constants only; every call goes through
// the table that curl() returns.

#include "base/http.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <type_traits>
#include <vector>

namespace base::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCurlLibrary = "libcurl.so.4";

// The libcurl functions this transport calls, typed as curl.h declares them.
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_timeout) multi_timeout;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

std::string dl_error() {
  const char* e = ::dlerror();
  return e ? std::string(e) : std::string("unknown error");
}

// Opens libcurl, resolves every function and runs curl_global_init. The
// library stays loaded for the life of the process: pooled handles may be
// cleaned up as late as static destruction.
CurlApi load_curl() {
  void* lib = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!lib) throw HttpError(std::string("HTTP is unavailable: cannot load ") + kCurlLibrary + ": " + dl_error());
  CurlApi api{};
  auto resolve = [lib](auto& fn, const char* name) {
    ::dlerror();
    void* sym = ::dlsym(lib, name);
    if (!sym) {
      std::string why = dl_error();
      ::dlclose(lib);
      throw HttpError(std::string("HTTP is unavailable: ") + kCurlLibrary + " has no function " + name + " (" +
                      why + ")");
    }
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
  };
  resolve(api.global_init, "curl_global_init");
  resolve(api.easy_init, "curl_easy_init");
  resolve(api.easy_cleanup, "curl_easy_cleanup");
  resolve(api.easy_setopt, "curl_easy_setopt");
  resolve(api.easy_getinfo, "curl_easy_getinfo");
  resolve(api.easy_strerror, "curl_easy_strerror");
  resolve(api.multi_init, "curl_multi_init");
  resolve(api.multi_cleanup, "curl_multi_cleanup");
  resolve(api.multi_add_handle, "curl_multi_add_handle");
  resolve(api.multi_remove_handle, "curl_multi_remove_handle");
  resolve(api.multi_perform, "curl_multi_perform");
  resolve(api.multi_info_read, "curl_multi_info_read");
  resolve(api.multi_timeout, "curl_multi_timeout");
  resolve(api.multi_poll, "curl_multi_poll");
  resolve(api.multi_wakeup, "curl_multi_wakeup");
  resolve(api.multi_strerror, "curl_multi_strerror");
  resolve(api.slist_append, "curl_slist_append");
  resolve(api.slist_free_all, "curl_slist_free_all");
  if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    throw HttpError(std::string("HTTP is unavailable: libcurl did not initialise: ") + api.easy_strerror(rc));
  }
  return api;
}

// Loaded once, by whichever request comes first; a failed load throws to that
// request and is tried again by the next.
const CurlApi& curl() {
  static const CurlApi api = load_curl();
  return api;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Lower case first, as Python's urllib and httpx read proxy variables.
std::string env_either_case(const char* lower, const char* upper) {
  std::string v = env(lower);
  return v.empty() ? env(upper) : v;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

class MultiPool {
 public:
  ~MultiPool() {
    for (CURLM* m : idle_) curl().multi_cleanup(m);
  }
  CURLM* take() {
    {
      std::lock_guard lk(mu_);
      if (!idle_.empty()) {
        CURLM* m = idle_.back();
        idle_.pop_back();
        return m;
      }
    }
    CURLM* m = curl().multi_init();
    if (!m) throw HttpError("cannot create an HTTP transfer handle");
    return m;
  }
  void give(CURLM* m) {
    {
      std::lock_guard lk(mu_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back(m);
        return;
      }
    }
    curl().multi_cleanup(m);
  }

 private:
  static constexpr std::size_t kMaxIdle = 8;
  std::mutex mu_;
  std::vector<CURLM*> idle_;
};

class CurlStream final : public TransportStream {
 public:
  CurlStream(std::shared_ptr<MultiPool> pool, const Request& request, const CancelToken& token)
      : api_(curl()),
        pool_(std::move(pool)),
        token_(token),
        method_(request.method),
        url_(request.url),
        body_(request.body) {
    read_timeout_ = request.read_timeout.value_or(std::chrono::milliseconds(0));
  }

  // Separate from the constructor so that a failure here still runs the
  // destructor's clean-up.
  void start(const ResolvedCurlSettings& settings, const Request& request) {
    multi_ = pool_->take();
    easy_ = api_.easy_init();
    if (!easy_) throw HttpError("cannot create an HTTP transfer handle");
    configure(settings, request);
    if (api_.multi_add_handle(multi_, easy_) != CURLM_OK) throw HttpError("cannot start the HTTP transfer");
    added_ = true;
    wake_ = token_.on_cancel([wakeup = api_.multi_wakeup, multi = multi_] { wakeup(multi); });
  }

  ~CurlStream() override {
    wake_.reset();  // no wake-up may reach the multi handle once it is pooled again
    release_transfer();
    if (easy_) api_.easy_cleanup(easy_);  // after removal from the multi handle
    if (header_list_) api_.slist_free_all(header_list_);
    if (multi_) pool_->give(multi_);
  }

  void wait_for_head() {
    drive([this] { return head_done_; });
    if (!head_done_) fail();
  }

  const ResponseHead& head() const override { return head_; }

  std::optional<std::string> read_chunk() override {
    if (pending_.empty() && !finished_) drive([this] { return !pending_.empty(); });
    if (!pending_.empty()) {
      std::string out;
      out.swap(pending_);
      return out;
    }
    if (result_ != CURLE_OK) fail();
    return std::nullopt;
  }

 private:
  template <class Ready>
  void drive(Ready ready) {
    for (;;) {
      if (token_.cancelled()) abort_and([&] { token_.throw_if_cancelled(); });
      int running = 0;
      CURLMcode mc = api_.multi_perform(multi_, &running);
      if (mc != CURLM_OK) abort_and([&] { throw HttpError(api_.multi_strerror(mc)); });
      int left = 0;
      while (CURLMsg* msg = api_.multi_info_read(multi_, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
          finished_ = true;
          result_ = msg->data.result;
        }
      }
      if (finished_) {
        if (result_ == CURLE_OK && !head_done_) complete_head();
        release_transfer();
        return;
      }
      if (ready()) return;

      auto now = Clock::now();
      long wait_ms = 1000;
      if (connected_ && read_timeout_.count() > 0) {
        auto idle = now - last_activity_;
        if (idle >= read_timeout_) {
          abort_and([&] {
            throw TimeoutError("read timed out: no data for " + std::to_string(read_timeout_.count()) + " ms");
          });
        }
        auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(read_timeout_ - idle).count();
        wait_ms = std::min<long>(wait_ms, static_cast<long>(left_ms));
      }
      long curl_ms = -1;
      api_.multi_timeout(multi_, &curl_ms);
      if (curl_ms >= 0) wait_ms = std::min(wait_ms, curl_ms);
      api_.multi_poll(multi_, nullptr, 0, static_cast<int>(std::max(wait_ms, 0L)), nullptr);
    }
  }

  // Drops the transfer (closing its connection when it is unfinished) and
  // then runs `thrower`, which throws.
  template <class F>
  [[noreturn]] void abort_and(F&& thrower) {
    release_transfer();
    finished_ = true;
    result_ = CURLE_ABORTED_BY_CALLBACK;
    try {
      thrower();
    } catch (...) {
      failure_ = std::current_exception();
      throw;
    }
    throw HttpError("transfer aborted");
  }

  void release_transfer() {
    if (added_) {
      api_.multi_remove_handle(multi_, easy_);
      added_ = false;
    }
  }

  [[noreturn]] void fail() {
    if (failure_) std::rethrow_exception(failure_);
    std::string message = error_[0] != '\0' ? std::string(error_) : std::string(api_.easy_strerror(result_));
    if (result_ == CURLE_OPERATION_TIMEDOUT) throw TimeoutError(message);
    throw HttpError(message);
  }

  void complete_head() {
    if (head_.status == 0) {
      long code = 0;
      api_.easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
      head_.status = static_cast<int>(code);
    }
    char* effective = nullptr;
    api_.easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective);
    head_.url = effective ? effective : url_;
    for (auto& f : fields_) head_.headers.add(std::move(f.name), std::move(f.value));
    fields_.clear();
    head_done_ = true;
  }

  void touch() { last_activity_ = Clock::now(); }
  void touch_connected() {
    connected_ = true;  // bytes are moving, whether or not the ready callback ran
    touch();
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<CurlStream*>(user);
    std::string_view line(data, size * n);
    self->touch_connected();
    if (self->head_done_) return size * n;  // trailers
    if (line.rfind("HTTP/", 0) == 0) {
      // A new status line: an interim (1xx) or redirect response came before.
      ResponseHead fresh;
      std::string text = trim(line);
      auto sp1 = text.find(' ');
      fresh.http_version = text.substr(0, sp1);
      if (sp1 != std::string::npos) {
        auto sp2 = text.find(' ', sp1 + 1);
        fresh.status = std::atoi(text.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1).c_str());
        if (sp2 != std::string::npos) fresh.reason = text.substr(sp2 + 1);
      }
      self->head_ = std::move(fresh);
      self->fields_.clear();
    } else if (line == "\r\n" || line == "\n") {
      int status = self->head_.status;
      bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
      bool has_location = std::any_of(self->fields_.begin(), self->fields_.end(), [](const Headers::Field& f) {
        return f.name.size() == 8 && starts_with_ci(f.name, "location");
      });
      bool followed = self->follow_ && redirect && has_location;
      if (status >= 200 && !followed) self->complete_head();
    } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      // An obsolete folded line continues the previous field's value.
      if (!self->fields_.empty()) self->fields_.back().value += " " + trim(line);
    } else {
      auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        self->fields_.push_back({trim(line.substr(0, colon)), trim(line.substr(colon + 1))});
      }
    }
    return size * n;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<CurlStream*>(user);
    self->touch_connected();
    if (!self->head_done_) self->complete_head();
    self->pending_.append(data, size * n);
    return size * n;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* self = static_cast<CurlStream*>(user);
    if (dlnow != self->seen_down_ || ulnow != self->seen_up_) {
      self->seen_down_ = dlnow;
      self->seen_up_ = ulnow;
      self->touch();
    }
    return 0;
  }

  // Runs once the connection is ready (new or reused), right before the
  // request goes out: from here on the read time-out counts.
  static int on_connected(void* user, char*, char*, int, int) {
    static_cast<CurlStream*>(user)->touch_connected();
    return CURL_PREREQFUNC_OK;
  }

  void configure(const ResolvedCurlSettings& settings, const Request& request) {
    error_[0] = '\0';
    follow_ = request.follow_redirects.value_or(false);
    api_.easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
    api_.easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    api_.easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    api_.easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    api_.easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, follow_ ? 1L : 0L);
    if (follow_) api_.easy_setopt(easy_, CURLOPT_MAXREDIRS, 20L);
    auto connect_ms = request.connect_timeout.value_or(std::chrono::milliseconds(0)).count();
    api_.easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_ms));

    bool https = starts_with_ci(url_, "https://");
    const std::string& proxy = https ? settings.https_proxy : settings.http_proxy;
    // Always set, even to "": libcurl must not consult the environment on its own.
    api_.easy_setopt(easy_, CURLOPT_PROXY, proxy.c_str());
    api_.easy_setopt(easy_, CURLOPT_NOPROXY, settings.no_proxy.c_str());
    api_.easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!settings.ca_file.empty() || !settings.ca_dir.empty()) {
      api_.easy_setopt(easy_, CURLOPT_CAINFO, settings.ca_file.empty() ? nullptr : settings.ca_file.c_str());
      api_.easy_setopt(easy_, CURLOPT_CAPATH, settings.ca_dir.empty() ? nullptr : settings.ca_dir.c_str());
    }

    const std::string& m = method_;
    bool sends_body = !body_.empty() || m == "POST" || m == "PUT" || m == "PATCH";
    if (m == "HEAD") {
      api_.easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else if (m == "GET" && !sends_body) {
      api_.easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else {
      if (sends_body) {
        api_.easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
        api_.easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      }
      if (m != "POST") api_.easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, m.c_str());
    }

    for (const auto& f : request.headers) {
      std::string line = f.value.empty() ? f.name + ";" : f.name + ": " + f.value;
      header_list_ = api_.slist_append(header_list_, line.c_str());
    }
    // libcurl would otherwise label a raw body as a form and hold large
    // bodies back for a "100 Continue".
    if (sends_body && !request.headers.contains("Content-Type")) {
      header_list_ = api_.slist_append(header_list_, "Content-Type:");
    }
    if (!request.headers.contains("Expect")) header_list_ = api_.slist_append(header_list_, "Expect:");
    api_.easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);

    api_.easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlStream::on_header);
    api_.easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    api_.easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlStream::on_body);
    api_.easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    api_.easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    api_.easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &CurlStream::on_progress);
    api_.easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    api_.easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &CurlStream::on_connected);
    api_.easy_setopt(easy_, CURLOPT_PREREQDATA, this);
  }

  const CurlApi& api_;
  std::shared_ptr<MultiPool> pool_;
  CancelToken token_;
  std::string method_;
  std::string url_;
  std::string body_;  // libcurl sends straight from this buffer
  std::chrono::milliseconds read_timeout_{0};
  bool follow_ = false;

  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  bool added_ = false;
  CancelToken::Registration wake_;
  char error_[CURL_ERROR_SIZE];

  ResponseHead head_;
  std::vector<Headers::Field> fields_;  // of the response whose head is arriving
  bool head_done_ = false;
  std::exception_ptr failure_;  // why the transfer was given up, for later reads
  std::string pending_;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;

  bool connected_ = false;
  Clock::time_point last_activity_ = Clock::now();
  curl_off_t seen_down_ = 0;
  curl_off_t seen_up_ = 0;
};

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(const CurlOptions& options)
      : settings_(resolve_curl_settings(options)), pool_(std::make_shared<MultiPool>()) {}

  std::unique_ptr<TransportStream> open(const Request& request, const CancelToken& token) override {
    auto stream = std::make_unique<CurlStream>(pool_, request, token);
    stream->start(settings_, request);
    stream->wait_for_head();
    return stream;
  }

 private:
  ResolvedCurlSettings settings_;
  std::shared_ptr<MultiPool> pool_;
};

}  // namespace

ResolvedCurlSettings resolve_curl_settings(const CurlOptions& options) {
  ResolvedCurlSettings s;
  if (options.proxy) {
    s.http_proxy = s.https_proxy = *options.proxy;
  } else {
    s.http_proxy = env_either_case("http_proxy", "HTTP_PROXY");
    s.https_proxy = env_either_case("https_proxy", "HTTPS_PROXY");
  }
  s.no_proxy = options.no_proxy ? *options.no_proxy : env_either_case("no_proxy", "NO_PROXY");

  if (options.ca_file || options.ca_dir) {
    s.ca_file = options.ca_file.value_or("");
    s.ca_dir = options.ca_dir.value_or("");
  } else if (auto v = env("SSL_CERT_FILE"); !v.empty()) {
    s.ca_file = v;
  } else if (auto v = env("SSL_CERT_DIR"); !v.empty()) {
    s.ca_dir = v;
  } else if (auto v = env("REQUESTS_CA_BUNDLE"); !v.empty()) {
    s.ca_file = v;
  } else if (auto v = env("CURL_CA_BUNDLE"); !v.empty()) {
    s.ca_file = v;
  }
  return s;
}

std::shared_ptr<Transport> make_curl_transport(const CurlOptions& options) {
  return std::make_shared<CurlTransport>(options);
}

}  // namespace base::http
