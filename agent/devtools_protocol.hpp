#pragma once
// The DevTools captures the agent may read, one small interface per
// capability. A host wires an object for a capability only when it offers it,
// which `offers<Protocol>(object)` tells; one object may offer any subset.
// Starting and stopping captures is the host's business, never the agent's.
//
// The getters answer the capture as JSON: a log is the list of its records'
// dictionary forms in capture order, a snapshot the state as of the last
// refresh. Operations with a token talk to the page: they block the calling
// worker thread and give up at their waiting point when the token fires.

#include <nlohmann/json_fwd.hpp>

#include <memory>

namespace base {
class CancelToken;
}

namespace agent {

using Json = nlohmann::ordered_json;

class DevToolsNetworkProtocol {
 public:
  virtual ~DevToolsNetworkProtocol() = default;
  virtual Json network_log() = 0;  // NetworkEntry records
  virtual void start_network_capture() = 0;
  virtual void stop_network_capture() = 0;
};

class DevToolsConsoleProtocol {
 public:
  virtual ~DevToolsConsoleProtocol() = default;
  virtual Json console_log() = 0;  // ConsoleEntry records
  virtual void start_console_capture() = 0;
  virtual void stop_console_capture() = 0;
};

// Core Web Vitals measured in the page since the current document loaded.
class DevToolsPerformanceProtocol {
 public:
  virtual ~DevToolsPerformanceProtocol() = default;
  // The most recent snapshot's vitals, or null before the first snapshot.
  virtual Json get_web_vitals() = 0;
  // Reads the vitals now, keeps them as the most recent snapshot, returns them.
  virtual Json snapshot_web_vitals(const base::CancelToken& token) = 0;
};

class DevToolsCookieProtocol {
 public:
  virtual ~DevToolsCookieProtocol() = default;
  virtual Json cookie_store() = 0;  // CookieEntry records as of the last refresh
  virtual void refresh_cookies(const base::CancelToken& token) = 0;
};

// The virtual clipboard itself, not a snapshot: writes land in it at once.
class DevToolsClipboardProtocol {
 public:
  virtual ~DevToolsClipboardProtocol() = default;
  virtual Json clipboard_store() = 0;  // its representations, or null without a clipboard
  virtual void refresh_clipboard(const base::CancelToken& token) = 0;
};

class DevToolsStorageProtocol {
 public:
  virtual ~DevToolsStorageProtocol() = default;
  virtual Json storage_store() = 0;  // localStorage key to value, as of the last refresh
  virtual void refresh_storage(const base::CancelToken& token) = 0;
};

class DevToolsWebSocketProtocol {
 public:
  virtual ~DevToolsWebSocketProtocol() = default;
  virtual Json websocket_log() = 0;  // connections, each with its frames
  virtual void start_websocket_capture() = 0;
  virtual void stop_websocket_capture() = 0;
};

// Server-sent events through DevTools sessions, Chromium only: starting on
// another browser throws, and the host lets the run fail.
class DevToolsSSEProtocol {
 public:
  virtual ~DevToolsSSEProtocol() = default;
  virtual Json sse_log() = 0;  // connections, each with its messages
  virtual void start_sse_capture(const base::CancelToken& token) = 0;
  virtual void stop_sse_capture(const base::CancelToken& token) = 0;
};

// The capability `Protocol` of `object`, or null when the object does not offer it.
template <class Protocol, class T>
Protocol* offers(T* object) {
  return dynamic_cast<Protocol*>(object);
}
template <class Protocol, class T>
std::shared_ptr<Protocol> offers(const std::shared_ptr<T>& object) {
  return std::dynamic_pointer_cast<Protocol>(object);
}

}  // namespace agent
