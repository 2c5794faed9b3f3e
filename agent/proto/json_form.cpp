#include "agent/proto/json_form.hpp"

#include "base/pytext.hpp"

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace agent::proto {

Json to_json(const google::protobuf::Message& message) {
  // protobuf's printer already writes floats through their 32-bit shortest
  // form (0.1f as 0.1), non-finite floats as "NaN"/"Infinity"/"-Infinity",
  // bytes as Base64 and set optional fields even at their default; only the
  // field names must be told to stay as declared.
  google::protobuf::util::JsonPrintOptions options;
  options.preserve_proto_field_names = true;
  options.add_whitespace = false;
  std::string text;
  auto status = google::protobuf::util::MessageToJsonString(message, &text, options);
  if (!status.ok()) throw std::invalid_argument("cannot write " + message.GetTypeName() + " as JSON: " +
                                                std::string(status.message()));
  return base::pytext::loads(text);
}

}  // namespace agent::proto
