#pragma once
// The embedded CPython interpreter: lazy start on the project's virtual
// environment, the one asyncio loop that owns every Playwright object, opaque
// handles on Python objects, the JSON converter and the Python error type.
//
// Threads: any thread may hold a PyHandle, convert values and evaluate plain
// Python expressions (each call takes the GIL itself). Calls that go to the
// loop and wait for it take a base::CancelToken and must not be made on the
// loop thread itself; doing so aborts the process.

#include <nlohmann/json_fwd.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace ruvo_runner::browser::pw {

using Json = nlohmann::ordered_json;

namespace detail {
struct Access;
}

// A strong reference to a Python object, dropped with the GIL held on
// whichever thread the handle dies. Empty handles hold nothing.
class PyHandle {
 public:
  PyHandle() noexcept = default;
  PyHandle(const PyHandle& other);
  PyHandle(PyHandle&& other) noexcept;
  PyHandle& operator=(const PyHandle& other);
  PyHandle& operator=(PyHandle&& other) noexcept;
  ~PyHandle();

  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  bool is_none() const;
  // Same object, not equal value: identity is what ties the runner's page to
  // the page that generated code acts on.
  bool is(const PyHandle& other) const noexcept { return ptr_ == other.ptr_; }

  // Reads an attribute here, on the calling thread. Meant for plain values,
  // such as the text of a console message inside a listener; anything that
  // has to wait for the browser goes through the typed wrappers instead.
  PyHandle attr(std::string_view name) const;
  // The value as JSON; PythonError (TypeError, ValueError) when it has no
  // JSON form.
  Json json() const;
  std::string type_name() const;  // type(obj).__name__
  std::string repr() const;

  static PyHandle from_json(const Json& value);

 private:
  friend struct detail::Access;
  void* ptr_ = nullptr;  // a PyObject*
};

// A Python exception that reached C++.
class PythonError : public std::runtime_error {
 public:
  PythonError(std::string type_name, std::string message, std::string traceback);
  const std::string& type_name() const noexcept { return type_name_; }  // "TimeoutError"
  const std::string& message() const noexcept { return message_; }      // str(exc)
  const std::string& traceback() const noexcept { return traceback_; }  // formatted, may be empty

 private:
  std::string type_name_;
  std::string message_;
  std::string traceback_;
};

// Starts the interpreter and its loop thread unless they already run. Every
// other entry point calls it, so callers only need it to start early.
//
// The interpreter runs on the virtual environment named by RUVO_VENV (default:
// the one the build was configured with) and finds the project's Python
// packages in RUVO_SOURCE_DIR (default: this source tree). It ignores PYTHON*
// variables (a stray PYTHONHOME must not swap the interpreter's library), runs
// in UTF-8 mode and leaves the process's locale and SIGINT disposition as they
// were. SIGPIPE is ignored from then on, so that a driver that died raises an
// error instead of killing the process. Throws std::runtime_error when the
// venv is missing or the interpreter cannot start.
void ensure_started();
bool started() noexcept;

// Stops the loop (pending coroutines are cancelled and run to their end; their
// waiting callers get base::Cancelled) and
// joins its thread. Later loop calls throw std::runtime_error. The interpreter
// itself stays until the process ends, so handles that die late are still
// released safely.
void shutdown();

// True on the loop thread, where listeners run.
bool on_loop_thread() noexcept;

// Evaluates a Python expression on the calling thread, with `names` bound as
// globals. For plain values and checks; code that drives the browser runs on
// the loop.
PyHandle python_eval(std::string_view expression);
PyHandle python_eval(std::string_view expression, const Json& names);

// Sets (or, for unset_env, removes) a process environment variable both for
// C++ (setenv) and, once the interpreter runs, in Python's os.environ, which
// is a snapshot taken at start-up.
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

}  // namespace ruvo_runner::browser::pw
