#pragma once
// The runner's event stream: newline-delimited JSON on standard output, one
// event object per line, read by the outer tool as each line arrives.

#include "base/pytext.hpp"

#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace ruvo_runner::cli {

class StreamEmitter {
 public:
  using Json = base::pytext::Json;
  using Field = std::pair<std::string_view, Json>;

  // Writes to the file descriptor `output` (standard output by default).
  explicit StreamEmitter(int output = 1, bool enabled = true);
  // Writes to a stdio stream; a null stream selects standard output.
  explicit StreamEmitter(std::FILE* output, bool enabled = true);

  // Writes {"type": event_type, <fields in the given order>} as one line with
  // json.dumps' default form (", " and ": ", pure ASCII), in one write call,
  // then flushes. A field named "type" replaces the event type in the first
  // member instead of adding a second one. A binary value (Python bytes) is
  // written as the string of its text form, b'...'. `fields` is an object (or
  // null for none). Serialisation errors (std::invalid_argument) are raised
  // before anything is written; a failed write or flush raises std::system_error.
  // A disabled emitter does nothing and never fails.
  void emit(std::string_view event_type, const Json& fields) const;
  void emit(std::string_view event_type, std::initializer_list<Field> fields) const;

  bool enabled() const { return enabled_; }

 private:
  template <class Range>
  void emit_fields(std::string_view event_type, const Range& fields) const;
  void write_line(const std::string& line) const;

  int fd_ = -1;
  std::FILE* file_ = nullptr;
  bool enabled_ = true;
};

}  // namespace ruvo_runner::cli
