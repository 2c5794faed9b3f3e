/*
 * Keeps header fields in arrival order, turns a transport's body chunks into raw pieces or lines,
 * and fills in client settings before a request is sent. A request passes through prepare() to the
 * transport, whose open response is wrapped in a Stream; send() drains that stream into a
 * Response, while open() hands it to the caller. The Stream reads share one buffer and its
 * positions, so chunk and line reads can be mixed on one body. They pull more data through fill()
 * only when the buffer cannot answer.
 */
#include "base/http.hpp"

#include <algorithm>

namespace base::http {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale. The size check comes
// first because std::equal takes no end for the second range.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

// --- Headers -------------------------------------------------------------------

void Headers::add(std::string name, std::string value) {
  fields_.push_back({std::move(name), std::move(value)});
}

// The first match keeps its place and its spelling of the name; later matches are erased. With
// A:1, B:2, a:3, setting "a" to 9 leaves A:9, B:2.
void Headers::set(std::string_view name, std::string value) {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return same_name(f.name, name); });
  if (it == fields_.end()) {
    fields_.push_back({std::string(name), std::move(value)});
    return;
  }
  it->value = std::move(value);
  fields_.erase(std::remove_if(std::next(it), fields_.end(), [&](const Field& f) { return same_name(f.name, name); }),
                fields_.end());
}

void Headers::remove(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return same_name(f.name, name); }),
                fields_.end());
}

std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (same_name(f.name, name)) return f.value;
  }
  return std::nullopt;
}

std::vector<std::string> Headers::get_all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& f : fields_) {
    if (same_name(f.name, name)) out.push_back(f.value);
  }
  return out;
}

// --- Stream --------------------------------------------------------------------

Stream::Stream(std::unique_ptr<TransportStream> stream) : head_(stream->head()), stream_(std::move(stream)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

// Bytes already buffered can still be read after this; only fetching more stops. The head stays
// valid because the stream holds its own copy.
void Stream::close() {
  stream_.reset();
  ended_ = true;
}

bool Stream::fill() {
  if (ended_ || !stream_) return false;
  auto chunk = stream_->read_chunk();
  if (!chunk) {
    ended_ = true;
    return false;
  }
  // Drops the consumed prefix before appending, so the buffer does not grow with the whole body.
  // scan_ must not be below start_ here, or the unsigned subtraction wraps: start_ 6 and scan_ 9
  // become 0 and 3.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
  }
  buffer_ += *chunk;
  return true;
}

std::optional<std::string> Stream::next_chunk() {
  for (;;) {
    // A preceding next_line() may have ended on a CR at the very end of the buffer. The flag stays
    // set until a byte arrives, since only then is it known whether an LF belongs to that line.
    if (skip_lf_ && start_ < buffer_.size()) {
      if (buffer_[start_] == '\n') ++start_;
      skip_lf_ = false;
    }
    if (start_ < buffer_.size()) {
      std::string out = buffer_.substr(start_);
      buffer_.clear();
      start_ = scan_ = 0;
      return out;
    }
    buffer_.clear();
    start_ = scan_ = 0;
    if (!fill()) return std::nullopt;
  }
}

// With chunks "ab\r" and "\ncd", the first call returns "ab" and sets skip_lf_; the second drops
// the LF and returns "cd" when the body ends.
std::optional<std::string> Stream::next_line() {
  for (;;) {
    if (skip_lf_ && start_ < buffer_.size()) {
      if (buffer_[start_] == '\n') ++start_;
      skip_lf_ = false;
    }
    scan_ = std::max(scan_, start_);
    std::size_t end = buffer_.find_first_of("\r\n", scan_);
    if (end != std::string::npos) {
      std::string line = buffer_.substr(start_, end - start_);
      std::size_t next = end + 1;
      if (buffer_[end] == '\r') {
        if (next < buffer_.size()) {
          if (buffer_[next] == '\n') ++next;
        } else {
          // The LF of a CRLF may arrive in the next chunk; the line is
          // complete either way, so hand it out now.
          skip_lf_ = true;
        }
      }
      start_ = scan_ = next;
      if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = scan_ = 0;
      }
      return line;
    }
    // Everything buffered has been searched, so the next pass looks only at new bytes and a long
    // line is not rescanned for each chunk.
    scan_ = buffer_.size();
    if (!fill()) {
      if (start_ < buffer_.size()) {
        std::string line = buffer_.substr(start_);
        buffer_.clear();
        start_ = scan_ = 0;
        return line;
      }
      return std::nullopt;
    }
  }
}

std::string Stream::read_all() {
  std::string out;
  while (auto chunk = next_chunk()) out += *chunk;
  return out;
}

// --- Client --------------------------------------------------------------------

Client::Client(ClientOptions options) : options_(std::move(options)) {
  if (!options_.transport) options_.transport = make_curl_transport(options_.curl);
}

Request Client::prepare(Request request) const {
  if (!request.connect_timeout) request.connect_timeout = options_.connect_timeout;
  if (!request.read_timeout) request.read_timeout = options_.read_timeout;
  if (!request.follow_redirects) request.follow_redirects = options_.follow_redirects;
  if (!options_.default_headers.empty()) {
    Headers merged;
    // Checks against the request's own headers, not the merged list, so defaults that share a name
    // are all kept unless the request sets that name.
    for (const auto& f : options_.default_headers) {
      if (!request.headers.contains(f.name)) merged.add(f.name, f.value);
    }
    for (const auto& f : request.headers) merged.add(f.name, f.value);
    request.headers = std::move(merged);
  }
  return request;
}

Stream Client::open(Request request, const CancelToken& token) {
  token.throw_if_cancelled();
  return Stream(options_.transport->open(prepare(std::move(request)), token));
}

Response Client::send(Request request, const CancelToken& token) {
  Stream stream = open(std::move(request), token);
  Response response;
  // Assigns only the head part of the response; the body is filled by the read that follows.
  static_cast<ResponseHead&>(response) = stream.head();
  response.body = stream.read_all();
  return response;
}

Response Client::get(std::string url, const CancelToken& token, Headers headers) {
  Request r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  return send(std::move(r), token);
}

Response Client::post(std::string url, std::string body, const CancelToken& token, Headers headers) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers = std::move(headers);
  return send(std::move(r), token);
}

}  // namespace base::http
