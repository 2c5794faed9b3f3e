#pragma once
// What every fake service keeps of a request it answered.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httplib {
struct Request;
}

namespace test_fakes {

struct HttpRequestRecord {
  std::string method;
  std::string path;  // without the query
  // As received, minus the addresses the server library files among them;
  // that library drops fields whose value is empty.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::shared_ptr<const nlohmann::ordered_json> json;  // the parsed body; null when not JSON
  std::chrono::steady_clock::time_point arrived;

  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
  // The parsed body; throws std::logic_error when the body is not JSON.
  const nlohmann::ordered_json& body_json() const;
};

// Fills the shared fields from a request as the server library delivered it.
void record_http_request(const httplib::Request& req, HttpRequestRecord& out);

}  // namespace test_fakes
