#pragma once
// Whole-file reads and writes, atomic replacement, line appends that reach
// the file at once (the action tape and NDJSON logs are read while they grow),
// directories, temporary directories and the program's own folder.
//
// Failures throw FileError, which names the path and the system's message.

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace base::files {

namespace fs = std::filesystem;

class FileError : public std::runtime_error {
 public:
  // what(): "<action> <path>: <system message>".
  FileError(std::string action, fs::path path, std::error_code code);
  const fs::path& path() const { return path_; }
  std::error_code code() const { return code_; }

 private:
  fs::path path_;
  std::error_code code_;
};

std::string read_file(const fs::path& path);

// Writes to a temporary file beside `path`, flushes it to disk and renames it
// over `path`: readers see the old content or the new, never a part. An
// existing file keeps its permission bits.
void write_file_atomic(const fs::path& path, std::string_view data);

// Appends `line` and a newline in one write, creating the file when missing.
void append_line(const fs::path& path, std::string_view line);

// A file kept open for appending lines; each line goes out in one write, so
// a reader never sees half a line from this writer. Safe to share between threads.
class LineAppender {
 public:
  explicit LineAppender(const fs::path& path);
  ~LineAppender();
  LineAppender(const LineAppender&) = delete;
  LineAppender& operator=(const LineAppender&) = delete;
  void append(std::string_view line);
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int fd_ = -1;
  std::mutex mu_;
};

// mkdir -p; an existing directory is fine.
void create_directories(const fs::path& path);

// A fresh directory under the system's temporary folder, removed with all its
// content when the object goes away.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "ruvo");
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// os.path.join: a component that is absolute starts the path anew.
std::string join(std::string_view a, std::string_view b);
template <class... Rest>
std::string join(std::string_view a, std::string_view b, Rest&&... rest) {
  return join(join(a, b), std::forward<Rest>(rest)...);
}

// The running program's file and the folder that holds it (/proc/self/exe).
fs::path program_path();
fs::path program_dir();

}  // namespace base::files
