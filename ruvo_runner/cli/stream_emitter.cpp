#include "ruvo_runner/cli/stream_emitter.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace ruvo_runner::cli {

namespace {

const std::string& key_of(const std::pair<const std::string, StreamEmitter::Json>& member) { return member.first; }
std::string_view key_of(const StreamEmitter::Field& field) { return field.first; }

// json.dumps(event, default=str): the only value without a JSON form, binary
// (Python bytes), is written as the string of its text form.
base::pytext::DumpOptions event_options() {
  base::pytext::DumpOptions o;
  o.default_str = true;
  return o;
}
const base::pytext::DumpOptions kEventOptions = event_options();

[[noreturn]] void write_failed(int error) {
  throw std::system_error(error, std::generic_category(), "writing the event stream failed");
}

}  // namespace

StreamEmitter::StreamEmitter(int output, bool enabled) : fd_(output), enabled_(enabled) {}

StreamEmitter::StreamEmitter(std::FILE* output, bool enabled)
    : file_(output ? output : stdout), enabled_(enabled) {}

template <class Range>
void StreamEmitter::emit_fields(std::string_view event_type, const Range& fields) const {
  // The last field named "type" (there is normally none) takes the first member.
  const Json* type_override = nullptr;
  for (const auto& field : fields) {
    if (key_of(field) == "type") type_override = &field.second;
  }
  std::string line;
  line.reserve(256);
  line.append("{\"type\": ");
  if (type_override) {
    base::pytext::dumps_to(line, *type_override, kEventOptions);
  } else {
    base::pytext::dumps_str_to(line, event_type);
  }
  for (const auto& field : fields) {
    if (key_of(field) == "type") continue;
    line.append(", ");
    base::pytext::dumps_str_to(line, key_of(field));
    line.append(": ");
    base::pytext::dumps_to(line, field.second, kEventOptions);
  }
  line.append("}\n");
  write_line(line);
}

void StreamEmitter::emit(std::string_view event_type, const Json& fields) const {
  if (!enabled_) return;
  if (fields.is_null()) {
    emit_fields(event_type, std::initializer_list<Field>{});
    return;
  }
  if (!fields.is_object()) throw std::invalid_argument("event fields must be a JSON object");
  emit_fields(event_type, *fields.get_ptr<const Json::object_t*>());
}

void StreamEmitter::emit(std::string_view event_type, std::initializer_list<Field> fields) const {
  if (!enabled_) return;
  emit_fields(event_type, fields);
}

void StreamEmitter::write_line(const std::string& line) const {
  if (file_) {
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) write_failed(errno ? errno : EIO);
    if (std::fflush(file_) != 0) write_failed(errno ? errno : EIO);
    return;
  }
  // Text that other code left in stdio's buffer goes first, so that the
  // stream keeps the order in which things were written.
  if (fd_ == STDOUT_FILENO) std::fflush(stdout);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_failed(errno);
    }
    done += std::size_t(n);
  }
}

}  // namespace ruvo_runner::cli
