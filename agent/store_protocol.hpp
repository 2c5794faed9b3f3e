#pragma once
// The key-value store in which the agent keeps named values during a run:
// one flat space of text keys, values of any kind, no namespaces or expiry.
// The host chooses the scope through the object it passes. Operations may
// block (a backend may do input and output); a caller does not assume the
// store unchanged between two calls.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace base {
class CancelToken;
}

namespace agent {

using Json = nlohmann::ordered_json;

class StoreProtocol {
 public:
  virtual ~StoreProtocol() = default;

  // The stored value, or null when the key does not exist (or holds null;
  // `has` tells the two apart).
  virtual Json get(const base::CancelToken& token, const std::string& key) = 0;
  // The last write wins.
  virtual void set(const base::CancelToken& token, const std::string& key, const Json& value) = 0;
  virtual bool has(const base::CancelToken& token, const std::string& key) = 0;
  virtual std::vector<std::string> keys(const base::CancelToken& token) = 0;
  // A new map of every entry, unaffected by later writes.
  virtual Json get_all(const base::CancelToken& token) = 0;
  // Removes the entry; a missing key is no error. (Named with a trailing
  // underscore because `delete` is a keyword.)
  virtual void delete_(const base::CancelToken& token, const std::string& key) = 0;
};

}  // namespace agent
