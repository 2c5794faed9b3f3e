/*
 * Wraps the system's file calls so that their failures surface as FileError with the path and the
 * error code. Reads and writes loop over partial transfers and interrupted calls. Replacing a file
 * goes through a temporary neighbour and a rename, while appending sends text and line end from
 * one buffer. Descriptors and temporary directories belong to objects whose destructors release
 * them.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace base::files {

namespace {

// Reads errno, so it belongs directly after the call that failed.
std::error_code last_error() { return {errno, std::system_category()}; }

// The write end of a file descriptor, closed on scope exit.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void write_all(int fd, std::string_view data, const fs::path& path, const char* action) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(action, path, last_error());
    }
    // A write may take fewer bytes than offered: if 4 of 10 are accepted, the loop offers the
    // other 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

mode_t current_umask() {
  // umask() can only be read by setting it; /proc reports it without a change.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The number after the six characters of "Umask:" is octal; strtoul skips the white space
    // before it.
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 022;
}

}  // namespace

FileError::FileError(std::string action, fs::path path, std::error_code code)
    : std::runtime_error(action + " " + path.string() + ": " + code.message()),
      path_(std::move(path)),
      code_(code) {}

std::string read_file(const fs::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) throw FileError("cannot open", path, last_error());
  std::string out;
  struct stat st {};
  // Opening a directory for reading succeeds, so it is turned away here with a clear code.
  if (::fstat(f.fd, &st) == 0 && S_ISDIR(st.st_mode)) throw FileError("cannot read", path, {EISDIR, std::system_category()});
  // The size just saves reallocations; the loop reads until the end, as some files report size 0.
  if (::fstat(f.fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("cannot read", path, last_error());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void write_file_atomic(const fs::path& path, std::string_view data) {
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  // Placed in the target's own folder, because rename cannot cross file systems. For "cfg/a.txt"
  // the pattern is "cfg/.a.txt.tmp.XXXXXX".
  std::string templ = (dir / ("." + path.filename().string() + ".tmp.XXXXXX")).string();
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) throw FileError("cannot create a temporary file for", path, last_error());
  fs::path tmp(name.data());
  try {
    Fd f{fd};
    struct stat st {};
    // An existing target keeps its permissions; a new one gets the usual default, 0644 under a
    // umask of 022, instead of mkstemp's private mode.
    mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~current_umask());
    if (::fchmod(fd, mode) != 0) throw FileError("cannot set the permissions of", tmp, last_error());
    write_all(fd, data, path, "cannot write");
    // Flushed before the rename, so that the final name does not come to stand for data that never
    // reached the disk.
    if (::fsync(fd) != 0) throw FileError("cannot flush", path, last_error());
    // Ownership ends before close, otherwise the destructor would close the same number again,
    // which another thread may have reused by then.
    f.fd = -1;
    if (::close(fd) != 0) throw FileError("cannot write", path, last_error());
    if (::rename(tmp.c_str(), path.c_str()) != 0) throw FileError("cannot replace", path, last_error());
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
}

void append_line(const fs::path& path, std::string_view line) {
  Fd f{::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666)};
  if (f.fd < 0) throw FileError("cannot open", path, last_error());
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf += '\n';
  write_all(f.fd, buf, path, "cannot append to");
}

LineAppender::LineAppender(const fs::path& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) throw FileError("cannot open", path, last_error());
}

LineAppender::~LineAppender() {
  if (fd_ >= 0) ::close(fd_);
}

void LineAppender::append(std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf += '\n';
  // Held across the whole write, so lines from several threads stay unmixed even when one needs
  // more than one write call.
  std::lock_guard lock(mu_);
  write_all(fd_, buf, path_, "cannot append to");
}

void create_directories(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) throw FileError("cannot create directory", path, ec);
}

TempDir::TempDir(std::string_view prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string templ = (base / (std::string(prefix) + "-XXXXXX")).string();
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  // mkdtemp replaces the X's in the buffer with a unique ending, hence the writable copy with its
  // final NUL.
  if (!::mkdtemp(name.data())) throw FileError("cannot create a temporary directory in", base, last_error());
  path_ = name.data();
}

TempDir::~TempDir() {
  // An empty path marks an object that was moved from and owns no directory.
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);  // best effort: a destructor cannot report
}

// Cleared explicitly, since a moved-from path has no guaranteed content and the directory must
// have one owner.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  // Without this test, assigning an object to itself would delete its directory.
  if (this != &other) {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

// An absolute b replaces a. "a" and "b" give "a/b", an empty a gives just b, and an empty b leaves
// "a/" with its slash.
std::string join(std::string_view a, std::string_view b) {
  if (!b.empty() && b.front() == '/') return std::string(b);
  std::string out(a);
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(b);
  return out;
}

fs::path program_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw FileError("cannot read", "/proc/self/exe", ec);
  return p;
}

fs::path program_dir() { return program_path().parent_path(); }

}  // namespace base::files
