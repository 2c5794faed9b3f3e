#include "ruvo_runner/entry.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <execinfo.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace ruvo_runner {

namespace {

bool non_empty_env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

bool is_file(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool dir_has_entry(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return false;  // an unreadable directory counts as empty
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

#ifndef RUVO_VENV_DIR
#define RUVO_VENV_DIR ""
#endif

constexpr int kDumpSignal = SIGUSR1;

void dump_this_thread(int) {
  // backtrace() is not formally async-signal-safe, but it is after its first
  // call has loaded libgcc, which install_stack_dump_handler makes sure of.
  void* frames[128];
  int n = ::backtrace(frames, 128);
  char head[64];
  int len = std::snprintf(head, sizeof head, "--- thread %ld ---\n", static_cast<long>(::syscall(SYS_gettid)));
  if (len > 0) (void)!::write(2, head, static_cast<size_t>(len));
  ::backtrace_symbols_fd(frames, n, 2);
}

int per_thread_signal() { return SIGRTMIN + 3; }

int dump_pipe[2] = {-1, -1};

// The SIGUSR1 handler only wakes the watcher, so the walk over the threads
// runs in ordinary thread context. SIGUSR1 is not blocked anywhere: a blocked
// signal would be inherited by every program the runner starts.
void wake_watcher(int) {
  int saved = errno;
  char b = 1;
  (void)!::write(dump_pipe[1], &b, 1);
  errno = saved;
}

// Each thread dumps its own stack from a real-time signal handler.
void dump_watcher() {
  for (;;) {
    char b;
    ssize_t n = ::read(dump_pipe[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    DIR* d = ::opendir("/proc/self/task");
    if (d == nullptr) continue;
    pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
      if (tid <= 0 || tid == self) continue;
      ::syscall(SYS_tgkill, ::getpid(), tid, per_thread_signal());
      ::usleep(2000);  // keep the dumps of different threads apart
    }
    ::closedir(d);
  }
}

}  // namespace

CaDefaults system_ca_defaults() {
  CaDefaults d;
  if (const char* f = X509_get_default_cert_file()) d.default_file = f;
  if (const char* dir = X509_get_default_cert_dir()) d.default_dir = dir;
  std::string venv = std::getenv("RUVO_VENV") && *std::getenv("RUVO_VENV") ? std::getenv("RUVO_VENV") : RUVO_VENV_DIR;
  std::string bundle = venv + "/lib/python3.11/site-packages/certifi/cacert.pem";
  if (!venv.empty() && is_file(bundle)) d.bundle_file = bundle;
  return d;
}

std::optional<std::string> _ensure_ssl_ca_bundle(const CaDefaults& defaults) {
  for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR", "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"}) {
    if (non_empty_env(name)) return std::nullopt;
  }
  if (is_file(defaults.default_file)) return std::nullopt;
  if (is_dir(defaults.default_dir) && dir_has_entry(defaults.default_dir)) return std::nullopt;
  if (!defaults.bundle_file) return std::nullopt;
  ::setenv("SSL_CERT_FILE", defaults.bundle_file->c_str(), 1);
  return defaults.bundle_file;
}

std::optional<std::string> _ensure_ssl_ca_bundle() { return _ensure_ssl_ca_bundle(system_ca_defaults()); }

void install_stack_dump_handler() {
  void* warm[1];
  ::backtrace(warm, 1);

  struct sigaction sa {};
  sa.sa_handler = dump_this_thread;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(per_thread_signal(), &sa, nullptr);

  if (::pipe2(dump_pipe, O_CLOEXEC) != 0) return;
  // A burst of signals while a dump runs must never block the handler.
  ::fcntl(dump_pipe[1], F_SETFL, O_NONBLOCK);
  std::thread(dump_watcher).detach();
  struct sigaction wake {};
  wake.sa_handler = wake_watcher;
  wake.sa_flags = SA_RESTART;
  sigemptyset(&wake.sa_mask);
  ::sigaction(kDumpSignal, &wake, nullptr);
}

}  // namespace ruvo_runner
