#pragma once
// The JSON form in which a wire-schema message travels inside a step
// request: field names as declared, fields at their default left out, floats
// as the shortest decimal of their 32-bit value, bytes as padded Base64.

#include <nlohmann/json_fwd.hpp>

namespace google::protobuf {
class Message;
}

namespace agent::proto {

using Json = nlohmann::ordered_json;

Json to_json(const google::protobuf::Message& message);

}  // namespace agent::proto
