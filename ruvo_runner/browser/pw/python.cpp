/*
 * Embeds CPython in the process and lets C++ threads use it while one dedicated thread runs the
 * asyncio loop. ensure_started() brings up the interpreter, loads the bridge module and starts
 * that thread, keeping the state in one Runtime. A blocking call hands its target to the bridge,
 * gets a future back and sleeps in wait_future() without the GIL until the loop, the cancel token
 * or the end of the loop wakes it. Plain conversions and evaluations run on the calling thread
 * under with_gil(). shutdown() ends the loop but leaves the interpreter up.
 */
#include "ruvo_runner/browser/pw/python.hpp"

#include "base/concurrency.hpp"
#include "ruvo_runner/browser/pw/python_internal.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#ifndef RUVO_VENV_DIR
#define RUVO_VENV_DIR ""
#endif
#ifndef RUVO_SOURCE_DIR
#define RUVO_SOURCE_DIR ""
#endif

namespace ruvo_runner::browser::pw {

namespace {

namespace py = pybind11;

// The bridge's source text is part of the binary, so start_interpreter() compiles it without
// reading bridge.py from disk.
const char kBridgeSource[] =
#include "ruvo_runner/browser/pw/bridge_py.inc"
    ;

// Allocated once by runtime() and never destroyed, so threads and handles still alive at process
// exit can go on using it. start_mutex serialises start and shutdown. started stays true after
// shutdown(), because the interpreter stays up; stopping is what says that the loop takes no more
// calls.
struct Runtime {
  std::mutex start_mutex;
  std::atomic<bool> started{false};
  std::atomic<bool> stopping{false};
  std::atomic<bool> loop_finished{false};
  std::atomic<std::thread::id> loop_id{};
  std::thread* loop_thread = nullptr;  // lives as long as the process
  py::module_* bridge = nullptr;       // likewise: never dropped, no GIL needed at exit
  std::string start_failure;           // set when the interpreter came up but the loop did not
};

Runtime& runtime() {
  static Runtime* r = new Runtime;
  return *r;
}

// A variable that is set but empty counts as unset and gives the fallback.
std::string setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : std::string(fallback);
}

// stat() follows symbolic links, so a venv whose bin/python links to the base interpreter passes,
// while a directory does not.
bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void start_interpreter() {
  const std::string venv = setting("RUVO_VENV", RUVO_VENV_DIR);
  const std::string source_dir = setting("RUVO_SOURCE_DIR", RUVO_SOURCE_DIR);
  const std::string python = venv + "/bin/python";
  // Without pyvenv.cfg the path calculation would quietly fall back to the
  // system's Python, which lacks the project's packages.
  if (venv.empty() || !is_file(python) || !is_file(venv + "/pyvenv.cfg")) {
    throw std::runtime_error("no Python virtual environment at '" + venv +
                             "' (set RUVO_VENV to the project's .venv)");
  }

  // Importing `signal` (asyncio does) installs Python's SIGINT handler even
  // when the interpreter is told to leave signals alone; the runner's own
  // disposition is put back below.
  struct sigaction saved_sigint {};
  const bool have_sigint = ::sigaction(SIGINT, nullptr, &saved_sigint) == 0;

  // Python would set the process's LC_CTYPE from the environment (and coerce
  // a C locale, exporting LC_CTYPE to children); starting the browser must not
  // change how the rest of the runner behaves. UTF-8 mode gives Python UTF-8
  // for files, pipes and paths whatever the locale says.
  PyPreConfig preconfig;
  PyPreConfig_InitPythonConfig(&preconfig);
  preconfig.utf8_mode = 1;
  preconfig.configure_locale = 0;
  preconfig.coerce_c_locale = 0;
  preconfig.use_environment = 0;
  preconfig.parse_argv = 0;
  // Must run before PyConfig_SetBytesString() below, which would otherwise preinitialise Python
  // itself, without the UTF-8 and locale settings above.
  PyStatus status = Py_PreInitialize(&preconfig);
  if (PyStatus_Exception(status)) {
    throw std::runtime_error(std::string("cannot start the Python interpreter: ") +
                             (status.err_msg != nullptr ? status.err_msg : "unknown error"));
  }

  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  config.install_signal_handlers = 0;
  config.use_environment = 0;
  config.user_site_directory = 0;
  config.parse_argv = 0;
  // Naming the venv's interpreter as the program makes the path calculation
  // find its pyvenv.cfg: sys.prefix becomes the venv, its site-packages are
  // used and the system's are not.
  status = PyConfig_SetBytesString(&config, &config.program_name, python.c_str());
  if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
  // Runs on success and failure alike, since config owns the string set above; status is a
  // separate value and can still be read afterwards.
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status)) {
    throw std::runtime_error(std::string("cannot start the Python interpreter: ") +
                             (status.err_msg != nullptr ? status.err_msg : "unknown error"));
  }

  // Python normally ignores SIGPIPE itself; without its handlers a write to a
  // Playwright driver that died would kill the runner instead of raising.
  struct sigaction old {};
  // Only the default disposition is replaced; a handler the runner installed itself stays.
  if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
    std::signal(SIGPIPE, SIG_IGN);
  }

  Runtime& rt = runtime();
  std::string failure;
  try {
    py::module_ builtins = py::module_::import("builtins");
    py::module_ sys = py::module_::import("sys");
    // PyModule_New returns a new reference, so it is stolen; borrowing it would leak one count.
    auto module = py::reinterpret_steal<py::module_>(PyModule_New("ruvo_pw_bridge"));
    if (!module) throw py::error_already_set();
    py::dict ns = module.attr("__dict__");
    ns["__builtins__"] = builtins;
    const std::string file = std::string(RUVO_SOURCE_DIR) + "/ruvo_runner/browser/pw/bridge.py";
    ns["__file__"] = file;
    // Compiling under this file name makes tracebacks from the bridge point at bridge.py.
    py::object code = builtins.attr("compile")(py::str(kBridgeSource), file, "exec");
    builtins.attr("exec")(code, ns);
    sys.attr("modules")["ruvo_pw_bridge"] = module;
    module.attr("prepare")(python, source_dir);
    // Set last, once prepare() has succeeded, so a non-null bridge is one that is ready for use.
    rt.bridge = new py::module_(std::move(module));
  } catch (py::error_already_set& e) {
    // The text is copied out here and thrown after the block, so that the Python exception is
    // released while this thread still holds the GIL.
    PythonError err = detail::python_error_from(e.value());
    failure = std::string("cannot prepare the Python loop: ") + err.what() + "\n" + err.traceback();
  }
  if (!failure.empty()) {
    PyEval_SaveThread();
    // The interpreter cannot be initialised a second time; later calls get the same answer.
    rt.start_failure = failure;
    throw std::runtime_error(failure);
  }
  if (have_sigint) ::sigaction(SIGINT, &saved_sigint, nullptr);
  // From here on every thread, this one included, takes the GIL when it needs it.
  PyEval_SaveThread();

  // The new thread cannot enter Python until this one has given up the GIL, which the
  // PyEval_SaveThread() above has done.
  rt.loop_thread = new std::thread([] {
    detail::GilHold gil;
    try {
      runtime().bridge->attr("run_loop")();
    } catch (py::error_already_set& e) {
      std::fprintf(stderr, "ruvo: the Python loop ended with an error: %s\n", e.what());
    }
    // Set after a normal end and after a Python error alike, so that callers in wait_future()
    // notice that their future will not be completed any more.
    runtime().loop_finished = true;
  });
  // Stored before ensure_started() publishes started, so on_loop_thread(), which tests started
  // first, does not compare against an unset id.
  rt.loop_id = rt.loop_thread->get_id();
}

}  // namespace

// ---------------------------------------------------------------- start, stop

void ensure_started() {
  Runtime& rt = runtime();
  // The acquire load pairs with the release store below: a thread that sees true also sees the
  // bridge and the loop thread set up. The second test, under the mutex, is for a thread that
  // waited there while another one did the start.
  if (rt.started.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(rt.start_mutex);
  if (rt.started.load(std::memory_order_relaxed)) return;
  // Recorded only when the interpreter came up but the bridge failed. A missing venv throws
  // without being recorded, so a later call tries again and can succeed once RUVO_VENV is set.
  if (!rt.start_failure.empty()) throw std::runtime_error(rt.start_failure);
  start_interpreter();
  rt.started.store(true, std::memory_order_release);
}

bool started() noexcept { return runtime().started.load(std::memory_order_acquire); }

bool on_loop_thread() noexcept {
  return started() && std::this_thread::get_id() == runtime().loop_id.load();
}

// Does nothing before a start or on a second call. stopping is set before the loop is told to
// stop, so loop calls that arrive in between are refused. The GIL is dropped before join(),
// because the loop thread needs it to finish; holding it here would deadlock.
void shutdown() {
  Runtime& rt = runtime();
  std::lock_guard<std::mutex> lock(rt.start_mutex);
  if (!rt.started || rt.stopping) return;
  detail::assert_off_loop("shutdown");
  rt.stopping = true;
  {
    detail::GilHold gil;
    rt.bridge->attr("stop_loop")();
  }
  rt.loop_thread->join();
}

// ------------------------------------------------------------------ PyHandle

using detail::with_gil;

// The reference count may only change with the GIL held. PyGILState_Ensure() nests, so copying
// works whether or not the caller already has it; copying an empty handle does not touch Python.
PyHandle::PyHandle(const PyHandle& other) : ptr_(other.ptr_) {
  if (ptr_ != nullptr) {
    PyGILState_STATE g = PyGILState_Ensure();
    Py_INCREF(static_cast<PyObject*>(ptr_));
    PyGILState_Release(g);
  }
}

PyHandle::PyHandle(PyHandle&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }

PyHandle& PyHandle::operator=(const PyHandle& other) {
  if (this != &other) {
    PyHandle copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// The old reference moves into a local that dies at the end of the block, after ptr_ has been
// replaced. Dropping it can run Python finalisers, which then find this handle already in its new
// state.
PyHandle& PyHandle::operator=(PyHandle&& other) noexcept {
  if (this != &other) {
    PyHandle old(std::move(*this));
    ptr_ = other.ptr_;
    other.ptr_ = nullptr;
  }
  return *this;
}

PyHandle::~PyHandle() {
  if (ptr_ != nullptr) {
    PyGILState_STATE g = PyGILState_Ensure();
    Py_DECREF(static_cast<PyObject*>(ptr_));
    PyGILState_Release(g);
  }
}

// An empty handle counts as None. Only addresses are compared, so the GIL is not needed.
bool PyHandle::is_none() const { return ptr_ == nullptr || ptr_ == Py_None; }

PyHandle PyHandle::attr(std::string_view name) const {
  return with_gil([&] {
    return detail::wrap(detail::unwrap(*this).attr(py::str(name.data(), name.size())));
  });
}

Json PyHandle::json() const {
  return with_gil([&] { return detail::to_json(ptr_ ? detail::unwrap(*this) : py::none()); });
}

// An empty handle reports NoneType, since None stands in for it here as in json() and repr().
std::string PyHandle::type_name() const {
  return with_gil([&] {
    py::object o = ptr_ ? detail::unwrap(*this) : py::none();
    return py::str(py::type::handle_of(o).attr("__name__")).cast<std::string>();
  });
}

std::string PyHandle::repr() const {
  return with_gil([&] {
    py::object o = ptr_ ? detail::unwrap(*this) : py::none();
    return detail::to_json(py::repr(o)).get<std::string>();
  });
}

PyHandle PyHandle::from_json(const Json& value) {
  return with_gil([&] { return detail::wrap(detail::to_python(value)); });
}

// --------------------------------------------------------------- PythonError

namespace {
// ValueError with the message "bad" gives "ValueError: bad"; without a message it gives just
// "ValueError".
std::string error_text(const std::string& type_name, const std::string& message) {
  return message.empty() ? type_name : type_name + ": " + message;
}
}  // namespace

PythonError::PythonError(std::string type_name, std::string message, std::string traceback)
    : std::runtime_error(error_text(type_name, message)),
      type_name_(std::move(type_name)),
      message_(std::move(message)),
      traceback_(std::move(traceback)) {}

namespace detail {

// The type is read first, so when str() or the formatting raises, the texts gathered so far are
// kept and the second failure does not replace the error being reported.
PythonError python_error_from(const py::handle& exception) {
  std::string type_name = "BaseException";
  std::string message;
  std::string traceback;
  try {
    type_name = py::str(py::type::handle_of(exception).attr("__name__")).cast<std::string>();
    message = to_json(py::str(exception)).get<std::string>();
    if (runtime().bridge != nullptr) {
      traceback = to_json(runtime().bridge->attr("format_exception")(exception)).get<std::string>();
    }
  } catch (py::error_already_set&) {
    // An exception whose str() itself fails still reports its type.
  }
  return PythonError(std::move(type_name), std::move(message), std::move(traceback));
}

void throw_python_error(py::error_already_set& e) { throw python_error_from(e.value()); }

py::module_& bridge() { return *runtime().bridge; }

// Aborts rather than waits because the loop thread is the one that completes the futures: blocked
// here, it would wait for itself.
void assert_off_loop(const char* what) {
  if (on_loop_thread()) {
    std::fprintf(stderr,
                 "ruvo: fatal: blocking browser call '%s' made on the Python loop thread; a "
                 "listener must not wait for the browser\n",
                 what);
    std::fflush(stderr);
    std::abort();
  }
}

bool loop_stopped() noexcept { return runtime().stopping.load(); }

void throw_loop_stopped() { throw std::runtime_error("the Python loop has stopped"); }

namespace {

// Shared by the waiting thread, the future's done callback and the token's callback. The
// shared_ptr held by each callback keeps it alive if one runs after wait_future() has already
// thrown.
struct Waiter {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool fired = false;

  // Changing the flag under the mutex keeps a wake-up from falling between the waiter's test and
  // its sleep.
  void set(bool Waiter::*flag) {
    std::lock_guard<std::mutex> lock(m);
    this->*flag = true;
    cv.notify_all();
  }
};

}  // namespace

py::object wait_future(const py::object& future, const base::CancelToken& token) {
  auto w = std::make_shared<Waiter>();
  // A future that has already finished runs the callback at once, so done is then set before the
  // wait begins.
  future.attr("add_done_callback")(py::cpp_function([w](py::handle) { w->set(&Waiter::done); }));
  {
    // The locals below are destroyed in reverse order, so m is unlocked before the GIL is taken
    // back. The done callback holds the GIL while it locks m; waiting for the GIL with m held
    // could deadlock.
    detail::GilFree released;
    auto registration = token.on_cancel([w] { w->set(&Waiter::fired); });
    std::unique_lock<std::mutex> lock(w->m);
    // The short slices only notice a loop that stopped under a call which it
    // will now never complete.
    while (!w->done && !w->fired) {
      if (w->cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return w->done || w->fired; })) break;
      if (runtime().loop_finished) break;
    }
  }
  // Read again under the lock: a result that came in together with the cancellation, or just after
  // the wait ended, still counts and is returned.
  bool done = false;
  {
    std::lock_guard<std::mutex> lock(w->m);
    done = w->done;
  }
  if (!done) {
    future.attr("cancel")();
    if (token.cancelled()) {
      token.throw_if_cancelled();
      throw base::Cancelled(token.reason());
    }
    throw_loop_stopped();
  }
  // Tested first because exception() on a cancelled future raises CancelledError, which would
  // reach the caller as a PythonError instead of base::Cancelled.
  if (future.attr("cancelled")().cast<bool>()) throw base::Cancelled("cancelled on the Python loop");
  py::object exc = future.attr("exception")();
  if (!exc.is_none()) throw python_error_from(exc);
  return future.attr("result")();
}

// A token that has already fired throws before anything is submitted. A shutdown that begins after
// the loop_stopped() test is still noticed, since wait_future() looks at loop_finished between its
// 200 ms slices.
py::object call_on_loop(const py::handle& target, const char* name, const py::tuple& args,
                        const py::dict& kwargs, const base::CancelToken& token) {
  assert_off_loop(name);
  token.throw_if_cancelled();
  if (loop_stopped()) throw_loop_stopped();
  py::object future = bridge().attr("submit_call")(target, name, args, kwargs);
  return wait_future(future, token);
}

py::object get_on_loop(const py::handle& target, const char* name, const base::CancelToken& token) {
  assert_off_loop(name);
  token.throw_if_cancelled();
  if (loop_stopped()) throw_loop_stopped();
  py::object future = bridge().attr("submit_get")(target, name);
  return wait_future(future, token);
}

}  // namespace detail

// ------------------------------------------------------- evaluation, environment

PyHandle python_eval(std::string_view expression) { return python_eval(expression, Json::object()); }

// With names {"x": 2}, the expression "x + 1" gives 3. A statement is a SyntaxError in "eval" mode
// and arrives as PythonError. The globals are built afresh for each call, so names bound here do
// not carry over to the next one.
PyHandle python_eval(std::string_view expression, const Json& names) {
  if (!names.is_object()) throw std::invalid_argument("python_eval: names must be a JSON object");
  return with_gil([&] {
    py::module_ builtins = py::module_::import("builtins");
    py::dict globals;
    globals["__builtins__"] = builtins;
    for (const auto& [key, value] : names.items()) globals[py::str(key)] = detail::to_python(value);
    py::object code = builtins.attr("compile")(py::str(expression.data(), expression.size()),
                                               "<eval>", "eval");
    return detail::wrap(builtins.attr("eval")(code, globals));
  });
}

namespace {
// os.fsdecode of the raw bytes gives the str that os.environ encodes back to
// exactly these bytes, whatever they are.
py::object fs_text(const std::string& bytes) {
  return py::module_::import("os").attr("fsdecode")(py::bytes(bytes));
}
}  // namespace

// Refuses the names that setenv() would reject, so that os.environ does not get an entry the C
// environment lacks.
void set_env(const std::string& name, const std::string& value) {
  if (name.empty() || name.find('=') != std::string::npos) {
    throw std::invalid_argument("set_env: invalid variable name '" + name + "'");
  }
  ::setenv(name.c_str(), value.c_str(), 1);
  if (!started()) return;
  with_gil([&] {
    py::module_::import("os").attr("environ")[fs_text(name)] = fs_text(value);
    return 0;
  });
}

void unset_env(const std::string& name) {
  ::unsetenv(name.c_str());
  if (!started()) return;
  with_gil([&] {
    // The None default makes removing an absent variable a no-op instead of a KeyError.
    py::module_::import("os").attr("environ").attr("pop")(fs_text(name), py::none());
    return 0;
  });
}

}  // namespace ruvo_runner::browser::pw
