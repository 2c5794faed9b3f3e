/*
 * Wraps Playwright's Python objects in C++ handle classes. A typical method takes the GIL, sends
 * an attribute read or method call to the loop with the caller's cancel token, and turns the
 * result into JSON, a plain value or another wrapped handle. Options travel as a JSON object that
 * becomes Python keyword arguments. Events run the other way: Python calls a trampoline, which
 * passes a wrapped payload to the C++ listener, and the returned Subscription holds what is needed
 * to detach it.
 */
#include "ruvo_runner/browser/pw/playwright.hpp"

#include "base/concurrency.hpp"
#include "ruvo_runner/browser/pw/python_internal.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace ruvo_runner::browser::pw {

namespace {

using detail::py::dict;
using detail::py::object;
using detail::py::tuple;
namespace py = detail::py;
using detail::unwrap;
using detail::with_gil;
using detail::wrap;

// Null means no keyword arguments, and {"timeout": 5000} becomes timeout=5000. Other JSON kinds
// throw before the call reaches the loop.
dict kwargs_of(const Json& options) {
  if (options.is_null()) return dict();
  if (!options.is_object()) throw std::invalid_argument("Playwright options must be a JSON object");
  // release() gives up the reference and reinterpret_steal takes it over, so the count stays
  // balanced. The steal does not check the type; the is_object() test above is what guarantees a
  // dict.
  return py::reinterpret_steal<dict>(detail::to_python(options).release());
}

object call(const PyHandle& target, const char* name, const tuple& args, const Json& options,
            const base::CancelToken& token) {
  return detail::call_on_loop(unwrap(target), name, args, kwargs_of(options), token);
}

object call(const PyHandle& target, const char* name, const base::CancelToken& token) {
  return detail::call_on_loop(unwrap(target), name, tuple(), dict(), token);
}

object get(const PyHandle& target, const char* name, const base::CancelToken& token) {
  return detail::get_on_loop(unwrap(target), name, token);
}

// Throws a JSON type error when the Python value is not a str, so a result that may be None has to
// be tested first, as text_content does.
std::string text(const object& o) { return detail::to_json(o).get<std::string>(); }

template <class T>
std::vector<T> wrap_all(const object& list) {
  std::vector<T> out;
  // The loop variable is a bare handle that owns nothing, so reinterpret_borrow takes a reference
  // before the item is wrapped.
  for (py::handle item : list) out.emplace_back(wrap(py::reinterpret_borrow<object>(item)));
  return out;
}

// emitter.on / emitter.remove_listener: straight away on the loop thread (a
// listener attaching to a new popup), else handed to the loop.
void on_emitter(const PyHandle& emitter, const char* method, const std::string& event,
                const object& callback, const base::CancelToken& token) {
  // On the loop thread, handing the call over and waiting would block the very thread that has to
  // run it. The token plays no part in this branch.
  if (on_loop_thread()) {
    unwrap(emitter).attr(method)(event, callback);
  } else {
    detail::call_on_loop(unwrap(emitter), method, py::make_tuple(event, callback), dict(), token);
  }
}

Subscription subscribe(const PyHandle& emitter, const std::string& event, Listener listener,
                       const base::CancelToken& token) {
  return with_gil([&] {
    // The trampoline outlives this call, so it owns the listener and the event name instead of
    // referring to them.
    py::cpp_function trampoline([listener = std::move(listener), event](py::args args) {
      // Stays empty for an event without arguments; arguments after the first are not passed on.
      PyHandle payload;
      if (args.size() > 0) payload = wrap(py::reinterpret_borrow<object>(args[0]));
      // Nothing may escape into Playwright's dispatcher: an exception from a
      // listener would be raised inside the driver connection's reader.
      try {
        listener(payload);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "ruvo: listener for '%s' failed: %s\n", event.c_str(), e.what());
      } catch (const base::Cancelled& c) {
        std::fprintf(stderr, "ruvo: listener for '%s' cancelled: %s\n", event.c_str(), c.reason().c_str());
      } catch (...) {
        std::fprintf(stderr, "ruvo: listener for '%s' failed\n", event.c_str());
      }
    });
    object callback = detail::bridge().attr("listener")(trampoline);
    on_emitter(emitter, "on", event, callback, token);
    // Keeps the same callback object that was registered, because remove_listener has to be given
    // that one and not the trampoline. If attaching throws, no Subscription is made.
    return Subscription(emitter, event, wrap(callback));
  });
}

// The regular-file test matters because directories usually carry the execute bit too. stat
// follows symbolic links, so a link to a binary counts.
bool is_executable(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// Returns the first match in PATH order, or an empty string. For "/a::/b" it tries /a and /b; the
// empty entry is skipped, not read as the current directory as a shell would.
std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (is_executable(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

}  // namespace

// -------------------------------------------------------------- Subscription

Subscription::Subscription(PyHandle emitter, std::string event, PyHandle callback)
    : emitter_(std::move(emitter)), event_(std::move(event)), callback_(std::move(callback)) {}

// The old listener is detached first, since overwriting the fields would lose the handles needed
// for it. Errors are swallowed because one leaving a noexcept function ends the process. The
// self-check keeps an object moved onto itself from detaching its own listener.
Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    try {
      remove();
    } catch (...) {
    }
    emitter_ = std::move(other.emitter_);
    event_ = std::move(other.event_);
    callback_ = std::move(other.callback_);
  }
  return *this;
}

Subscription::~Subscription() {
  try {
    remove();
  } catch (...) {
    // The emitter is gone with its page or the loop stopped: nothing to detach.
  }
}

// An empty callback_ marks a Subscription with nothing attached.
void Subscription::remove() {
  if (!callback_) return;
  PyHandle emitter = std::move(emitter_);
  PyHandle callback = std::move(callback_);
  // With the loop stopped there is nothing left to run remove_listener, so the call is skipped.
  if (detail::loop_stopped()) return;
  with_gil([&] {
    // Detaching is quick and must happen even when the caller is being
    // cancelled, so it waits on a token of its own.
    on_emitter(emitter, "remove_listener", event_, unwrap(callback), base::CancelToken());
    return 0;
  });
}

// ---------------------------------------------------------------- Playwright

Playwright Playwright::start(const base::CancelToken& token) {
  return with_gil([&] {
    // This thread waits on a future that the loop completes, so it must not be the loop thread.
    // The cancel and stop checks come before the submit, so a cancelled token or a stopped loop
    // starts no work.
    detail::assert_off_loop("Playwright.start");
    token.throw_if_cancelled();
    if (detail::loop_stopped()) detail::throw_loop_stopped();
    object future = detail::bridge().attr("submit_start_playwright")();
    return Playwright(wrap(detail::wait_future(future, token)));
  });
}

BrowserType Playwright::chromium(const base::CancelToken& token) const {
  return with_gil([&] { return BrowserType(wrap(get(h_, "chromium", token))); });
}

void Playwright::stop(const base::CancelToken& token) const {
  with_gil([&] { call(h_, "stop", token); });
}

// --------------------------------------------------------------- BrowserType

Json chromium_launch_options(const Json& requested, const std::string& bundled_executable) {
  // Works on a copy, so the caller's options stay as they were; null counts as an empty object.
  Json options = requested.is_null() ? Json::object() : requested;
  if (!options.is_object()) throw std::invalid_argument("launch options must be a JSON object");

  // The presence of either key settles the choice, even with a null value. Otherwise the order is
  // a non-empty RUVO_CHROMIUM_PATH, the bundled binary if it can be executed, then "chromium" on
  // PATH. If none is found the key stays absent and Playwright picks its own default.
  if (!options.contains("executable_path") && !options.contains("channel")) {
    std::string executable;
    if (const char* setting = std::getenv("RUVO_CHROMIUM_PATH"); setting != nullptr && *setting != '\0') {
      // Taken as given, without the is_executable test, so a wrong path does not fall through to
      // the other candidates.
      executable = setting;
    } else if (is_executable(bundled_executable)) {
      executable = bundled_executable;
    } else {
      executable = find_on_path("chromium");
    }
    if (!executable.empty()) options["executable_path"] = executable;
  }

  // Chromium refuses to start as root with its sandbox on, so effective uid 0 gives false and uid
  // 1000 gives true. A value set by the caller wins.
  if (!options.contains("chromium_sandbox")) options["chromium_sandbox"] = ::geteuid() != 0;

  // Playwright's defaults already turn off background networking, component
  // updates and the first-run pages; sync and QUIC would still reach out on a
  // closed network and stall or log at start-up.
  Json args = options.contains("args") ? options["args"] : Json::array();
  if (!args.is_array()) throw std::invalid_argument("launch option 'args' must be a list");
  for (const char* flag : {"--disable-sync", "--disable-quic"}) {
    // Adds a flag only when that exact string is absent: ["--disable-sync"] gains just
    // "--disable-quic", and a second pass over the result changes nothing.
    if (std::find(args.begin(), args.end(), Json(flag)) == args.end()) args.push_back(flag);
  }
  options["args"] = std::move(args);
  return options;
}

Browser BrowserType::launch(const Json& options, const base::CancelToken& token) const {
  return with_gil([&] {
    // Makes two trips to the loop: the first reads Playwright's own browser path as the bundled
    // candidate, the second launches with the completed options. The connect methods skip this
    // step and pass their options on as they are.
    Json effective = chromium_launch_options(options, text(get(h_, "executable_path", token)));
    return Browser(wrap(call(h_, "launch", tuple(), effective, token)));
  });
}

Browser BrowserType::connect_over_cdp(const std::string& endpoint_url, const Json& options,
                                      const base::CancelToken& token) const {
  return with_gil([&] {
    return Browser(wrap(call(h_, "connect_over_cdp", py::make_tuple(endpoint_url), options, token)));
  });
}

Browser BrowserType::connect(const std::string& ws_endpoint, const Json& options,
                             const base::CancelToken& token) const {
  return with_gil([&] { return Browser(wrap(call(h_, "connect", py::make_tuple(ws_endpoint), options, token))); });
}

std::string BrowserType::name(const base::CancelToken& token) const {
  return with_gil([&] { return text(get(h_, "name", token)); });
}

std::string BrowserType::executable_path(const base::CancelToken& token) const {
  return with_gil([&] { return text(get(h_, "executable_path", token)); });
}

// ------------------------------------------------------------------- Browser

Context Browser::new_context(const Json& options, const base::CancelToken& token) const {
  return with_gil([&] { return Context(wrap(call(h_, "new_context", tuple(), options, token))); });
}

std::vector<Context> Browser::contexts(const base::CancelToken& token) const {
  return with_gil([&] { return wrap_all<Context>(get(h_, "contexts", token)); });
}

std::string Browser::version(const base::CancelToken& token) const {
  return with_gil([&] { return text(get(h_, "version", token)); });
}

void Browser::close(const base::CancelToken& token) const {
  with_gil([&] { call(h_, "close", token); });
}

// ------------------------------------------------------------------- Context

Page Context::new_page(const base::CancelToken& token) const {
  return with_gil([&] { return Page(wrap(call(h_, "new_page", token))); });
}

CdpSession Context::new_cdp_session(const Page& page, const base::CancelToken& token) const {
  return with_gil([&] {
    // Python receives the page object itself, not the C++ wrapper. The nullptr becomes a null
    // Json, which kwargs_of turns into no keyword arguments.
    return CdpSession(wrap(call(h_, "new_cdp_session", py::make_tuple(unwrap(page.handle())), nullptr, token)));
  });
}

std::vector<Page> Context::pages(const base::CancelToken& token) const {
  return with_gil([&] { return wrap_all<Page>(get(h_, "pages", token)); });
}

void Context::close(const base::CancelToken& token) const {
  with_gil([&] { call(h_, "close", token); });
}

// ---------------------------------------------------------------------- Page

std::optional<int> Page::goto_url(const std::string& url, const Json& options,
                                  const base::CancelToken& token) const {
  return with_gil([&]() -> std::optional<int> {
    object response = call(h_, "goto", py::make_tuple(url), options, token);
    // Playwright gives None when a navigation has no response, as for about:blank or a change of
    // hash alone. That is a success without a status; a failed navigation raises instead.
    if (response.is_none()) return std::nullopt;
    // A plain value the response carries since it arrived; no browser call.
    return response.attr("status").cast<int>();
  });
}

Json Page::evaluate(const std::string& expression, const Json& arg, const base::CancelToken& token) const {
  return with_gil([&] {
    // The argument is converted inside with_gil because building Python objects needs the GIL; a
    // null arg arrives as None. A result without a JSON form, such as the datetime made from a
    // JavaScript Date, makes to_json raise TypeError.
    return detail::to_json(call(h_, "evaluate", py::make_tuple(expression, detail::to_python(arg)), nullptr, token));
  });
}

std::string Page::title(const base::CancelToken& token) const {
  return with_gil([&] { return text(call(h_, "title", token)); });
}

std::string Page::url(const base::CancelToken& token) const {
  return with_gil([&] { return text(get(h_, "url", token)); });
}

std::vector<std::uint8_t> Page::screenshot(const Json& options, const base::CancelToken& token) const {
  return with_gil([&] {
    object data = call(h_, "screenshot", tuple(), options, token);
    char* bytes = nullptr;
    Py_ssize_t size = 0;
    // The pointer refers into the bytes object, so the content is copied while data still holds
    // it. A result that is not bytes surfaces as a Python exception.
    if (PyBytes_AsStringAndSize(data.ptr(), &bytes, &size) != 0) throw py::error_already_set();
    return std::vector<std::uint8_t>(bytes, bytes + size);
  });
}

void Page::click(const std::string& selector, const Json& options, const base::CancelToken& token) const {
  with_gil([&] { call(h_, "click", py::make_tuple(selector), options, token); });
}

Locator Page::locator(const std::string& selector, const base::CancelToken& token) const {
  // Playwright locators are lazy: a selector that matches nothing is no error here and shows up
  // when the locator is used.
  return with_gil([&] { return Locator(wrap(call(h_, "locator", py::make_tuple(selector), nullptr, token))); });
}

void Page::close(const base::CancelToken& token) const {
  with_gil([&] { call(h_, "close", token); });
}

// The caller must keep the result: a discarded Subscription detaches the listener at once through
// its destructor.
Subscription Page::on(const std::string& event, Listener listener, const base::CancelToken& token) const {
  return subscribe(h_, event, std::move(listener), token);
}

// ------------------------------------------------------------------- Locator

void Locator::click(const Json& options, const base::CancelToken& token) const {
  with_gil([&] { call(h_, "click", tuple(), options, token); });
}

int Locator::count(const base::CancelToken& token) const {
  // Does not wait for elements to appear, so 0 is a normal answer.
  return with_gil([&] { return call(h_, "count", token).cast<int>(); });
}

std::optional<std::string> Locator::text_content(const base::CancelToken& token) const {
  return with_gil([&]() -> std::optional<std::string> {
    object value = call(h_, "text_content", token);
    // Keeps a missing text (nullopt) apart from an empty one (""), and spares text() a None, on
    // which it would throw.
    if (value.is_none()) return std::nullopt;
    return text(value);
  });
}

// ---------------------------------------------------------------- CdpSession

Json CdpSession::send(const std::string& method, const Json& params, const base::CancelToken& token) const {
  return with_gil([&] {
    // The parameters go as one positional dict, not as keyword arguments, because their names
    // belong to the protocol method and not to Python's send.
    return detail::to_json(call(h_, "send", py::make_tuple(method, detail::to_python(params)), nullptr, token));
  });
}

Subscription CdpSession::on(const std::string& event, Listener listener, const base::CancelToken& token) const {
  return subscribe(h_, event, std::move(listener), token);
}

void CdpSession::detach(const base::CancelToken& token) const {
  with_gil([&] { call(h_, "detach", token); });
}

}  // namespace ruvo_runner::browser::pw
