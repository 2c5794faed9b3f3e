/*
 * Copies a server request into a record that tests can query afterwards. The body is parsed once,
 * on recording; body_json hands out that stored result, while header scans the copied fields.
 */
#include "tests/fakes/common/http_record.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace test_fakes {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  // The size check comes first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative char values, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// httplib files the peer's and its own address among the request headers.
bool added_by_server(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

}  // namespace

std::optional<std::string> HttpRequestRecord::header(std::string_view name) const {
  // With a repeated field, the first stored value wins.
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

const nlohmann::ordered_json& HttpRequestRecord::body_json() const {
  if (!json) throw std::logic_error("request body is not JSON: " + body.substr(0, 200));
  return *json;
}

void record_http_request(const httplib::Request& req, HttpRequestRecord& out) {
  out.method = req.method;
  out.path = req.path;
  // Headers are appended, so out should start empty.
  for (const auto& [name, value] : req.headers)
    if (!added_by_server(name)) out.headers.emplace_back(name, value);
  out.body = req.body;
  out.arrived = std::chrono::steady_clock::now();
  // Without exceptions a parse failure yields a discarded value, and json stays unset. An empty
  // body ends there too, whereas the literal null is valid JSON and gets stored.
  auto parsed = nlohmann::ordered_json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded()) out.json = std::make_shared<const nlohmann::ordered_json>(std::move(parsed));
}

}  // namespace test_fakes
