#pragma once
// Shared by the bridge's own .cpp files only: the one place outside them that
// sees pybind11. Everything here expects the GIL to be held unless it says
// otherwise.

#include "ruvo_runner/browser/pw/python.hpp"

#include <pybind11/pybind11.h>

#include <nlohmann/json.hpp>

namespace base {
class CancelToken;
}

namespace ruvo_runner::browser::pw::detail {

namespace py = pybind11;

struct Access {
  static PyObject* get(const PyHandle& h) noexcept { return static_cast<PyObject*>(h.ptr_); }
  // Takes a new reference.
  static PyHandle steal(PyObject* o) noexcept {
    PyHandle h;
    h.ptr_ = o;
    return h;
  }
};

inline PyHandle wrap(py::object o) { return Access::steal(o.release().ptr()); }
inline py::object unwrap(const PyHandle& h) {
  return py::reinterpret_borrow<py::object>(Access::get(h));
}

// The bridge module (bridge.py), imported once at start-up.
py::module_& bridge();

// Converts the Python exception currently set, or held by `e`, to PythonError.
[[noreturn]] void throw_python_error(py::error_already_set& e);
PythonError python_error_from(const py::handle& exception);

py::object to_python(const Json& value);
Json to_json(const py::handle& value);

// Waits, with the GIL released, for a concurrent.futures.Future that the loop
// completes. When `token` fires first, the future (and so the task on the
// loop) is cancelled and Cancelled / TimeoutError is thrown at once. A Python
// exception becomes PythonError; a cancellation that came from the loop
// itself becomes Cancelled.
py::object wait_future(const py::object& future, const base::CancelToken& token);

// target.name(*args, **kwargs) on the loop, awaited there when it returns an
// awaitable; aborts when called on the loop thread.
py::object call_on_loop(const py::handle& target, const char* name, const py::tuple& args,
                        const py::dict& kwargs, const base::CancelToken& token);
py::object get_on_loop(const py::handle& target, const char* name, const base::CancelToken& token);

// The blocking-call guard: aborts with `what` named when on the loop thread.
void assert_off_loop(const char* what);

// The GIL through CPython's own PyGILState calls, which nest and work on
// any thread, including threads Python has never seen. (pybind11's scoped
// helpers keep a thread state of their own and do not mix with them.)
class GilHold {
 public:
  GilHold() : state_(PyGILState_Ensure()) {}
  ~GilHold() { PyGILState_Release(state_); }
  GilHold(const GilHold&) = delete;
  GilHold& operator=(const GilHold&) = delete;

 private:
  PyGILState_STATE state_;
};

class GilFree {
 public:
  GilFree() : saved_(PyEval_SaveThread()) {}
  ~GilFree() { PyEval_RestoreThread(saved_); }
  GilFree(const GilFree&) = delete;
  GilFree& operator=(const GilFree&) = delete;

 private:
  PyThreadState* saved_;
};

// Runs f with the GIL held (starting the interpreter first if need be);
// a Python exception that escapes f becomes PythonError.
template <class F>
auto with_gil(F&& f) -> decltype(f()) {
  ensure_started();
  GilHold gil;
  try {
    return f();
  } catch (py::error_already_set& e) {
    throw_python_error(e);
  }
}

// Thrown by loop calls once shutdown() has run.
[[noreturn]] void throw_loop_stopped();
bool loop_stopped() noexcept;

}  // namespace ruvo_runner::browser::pw::detail
