#pragma once
// Typed wrappers over Playwright's async Python API. Each wrapper holds the
// Python object itself (handle()), so generated code and the runner act on the
// very same page. Every call that goes to the browser runs on the Python loop
// and waits with the GIL released; it takes a base::CancelToken, throws
// base::Cancelled / base::TimeoutError when that fires (the call's task on the
// loop is cancelled) and PythonError when Playwright raises. `options` are the
// keyword arguments of the Playwright call as a JSON object; null means none.

#include "ruvo_runner/browser/pw/python.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace base {
class CancelToken;
}

namespace ruvo_runner::browser::pw {

class Browser;
class BrowserType;
class CdpSession;
class Context;
class Locator;
class Page;

// Runs on the loop thread with the event's payload (a ConsoleMessage for
// "console", a Page for "popup", the params dict of a DevTools event). It must
// not wait for the browser: blocking wrappers abort when called there.
using Listener = std::function<void(const PyHandle& payload)>;

// Keeps a listener attached. remove() or destruction detaches it; once that
// returns the listener is not called again. Either may run on the loop thread.
class Subscription {
 public:
  Subscription() = default;
  Subscription(PyHandle emitter, std::string event, PyHandle callback);
  Subscription(Subscription&& other) noexcept = default;
  Subscription& operator=(Subscription&& other) noexcept;
  ~Subscription();
  void remove();
  explicit operator bool() const noexcept { return static_cast<bool>(callback_); }

 private:
  PyHandle emitter_;
  std::string event_;
  PyHandle callback_;
};

class Playwright {
 public:
  // Starts the Playwright driver; one per run.
  static Playwright start(const base::CancelToken& token);
  explicit Playwright(PyHandle h) : h_(std::move(h)) {}
  BrowserType chromium(const base::CancelToken& token) const;
  void stop(const base::CancelToken& token) const;
  const PyHandle& handle() const noexcept { return h_; }

 private:
  PyHandle h_;
};

// The executable and sandbox choice for a local Chromium: `requested` with
//  - "executable_path", unless given: RUVO_CHROMIUM_PATH when set, else
//    Playwright's own browser (`bundled_executable`) when it exists, else
//    `chromium` found on PATH; none of them leaves the choice to Playwright;
//  - "chromium_sandbox" true unless given or running as root (Chromium's
//    sandbox cannot start as root; Playwright passes --no-sandbox otherwise);
//  - flags that keep Chromium off the network at start-up, after the caller's.
Json chromium_launch_options(const Json& requested, const std::string& bundled_executable);

class BrowserType {
 public:
  explicit BrowserType(PyHandle h) : h_(std::move(h)) {}
  // Launches with chromium_launch_options(options, executable_path).
  Browser launch(const Json& options, const base::CancelToken& token) const;
  Browser connect_over_cdp(const std::string& endpoint_url, const Json& options,
                           const base::CancelToken& token) const;
  // Connects to a Playwright browser server at its ws:// endpoint; the browser
  // runs on the server's side.
  Browser connect(const std::string& ws_endpoint, const Json& options, const base::CancelToken& token) const;
  std::string name(const base::CancelToken& token) const;
  std::string executable_path(const base::CancelToken& token) const;
  const PyHandle& handle() const noexcept { return h_; }

 private:
  PyHandle h_;
};

class Browser {
 public:
  explicit Browser(PyHandle h) : h_(std::move(h)) {}
  Context new_context(const Json& options, const base::CancelToken& token) const;
  std::vector<Context> contexts(const base::CancelToken& token) const;
  std::string version(const base::CancelToken& token) const;
  void close(const base::CancelToken& token) const;
  const PyHandle& handle() const noexcept { return h_; }

 private:
  PyHandle h_;
};

class Context {
 public:
  explicit Context(PyHandle h) : h_(std::move(h)) {}
  Page new_page(const base::CancelToken& token) const;
  CdpSession new_cdp_session(const Page& page, const base::CancelToken& token) const;
  std::vector<Page> pages(const base::CancelToken& token) const;
  void close(const base::CancelToken& token) const;
  const PyHandle& handle() const noexcept { return h_; }

 private:
  PyHandle h_;
};

class Page {
 public:
  explicit Page(PyHandle h) : h_(std::move(h)) {}
  // Playwright's goto. Returns the main response's HTTP status, if any.
  std::optional<int> goto_url(const std::string& url, const Json& options,
                              const base::CancelToken& token) const;
  // `expression` is JavaScript (an expression or a function, which receives
  // `arg`); the result comes back as JSON.
  Json evaluate(const std::string& expression, const Json& arg, const base::CancelToken& token) const;
  std::string title(const base::CancelToken& token) const;
  std::string url(const base::CancelToken& token) const;
  std::vector<std::uint8_t> screenshot(const Json& options, const base::CancelToken& token) const;
  void click(const std::string& selector, const Json& options, const base::CancelToken& token) const;
  Locator locator(const std::string& selector, const base::CancelToken& token) const;
  void close(const base::CancelToken& token) const;
  Subscription on(const std::string& event, Listener listener, const base::CancelToken& token) const;
  const PyHandle& handle() const noexcept { return h_; }

 private:
  PyHandle h_;
};

class Locator {
 public:
  explicit Locator(PyHandle h) : h_(std::move(h)) {}
  void click(const Json& options, const base::CancelToken& token) const;
  int count(const base::CancelToken& token) const;
  std::optional<std::string> text_content(const base::CancelToken& token) const;
  const PyHandle& handle() const noexcept { return h_; }

 private:
  PyHandle h_;
};

class CdpSession {
 public:
  explicit CdpSession(PyHandle h) : h_(std::move(h)) {}
  Json send(const std::string& method, const Json& params, const base::CancelToken& token) const;
  Subscription on(const std::string& event, Listener listener, const base::CancelToken& token) const;
  void detach(const base::CancelToken& token) const;
  const PyHandle& handle() const noexcept { return h_; }

 private:
  PyHandle h_;
};

}  // namespace ruvo_runner::browser::pw
