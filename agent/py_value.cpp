/*
 * Judges JSON values by Python's truth rules and renders them as Python text. py_text is a thin
 * wrapper over append_py_text, which formats texts and integers itself and leaves every other kind
 * to base::pytext::str.
 */
#include "agent/py_value.hpp"

#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

#include <charconv>

namespace agent {

bool py_truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      // NaN counts as true, as in Python, because it compares unequal to 0.0; -0.0 counts as
      // false.
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
    case Json::value_t::binary:
      return !value.get_binary().empty();
  }
  return true;
}

void append_py_text(std::string& out, const Json& value) {
  // The longest 64-bit integer takes 20 characters, as in -9223372036854775808, so to_chars has
  // room enough; it writes no terminating NUL, hence the appends that stop at r.ptr.
  char buf[24];
  switch (value.type()) {
    case Json::value_t::string:
      out += value.get_ref<const std::string&>();
      return;
    case Json::value_t::number_integer: {
      auto r = std::to_chars(buf, buf + sizeof buf, value.get<std::int64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case Json::value_t::number_unsigned: {
      auto r = std::to_chars(buf, buf + sizeof buf, value.get<std::uint64_t>());
      out.append(buf, r.ptr);
      return;
    }
    default:
      out += base::pytext::str(value);
  }
}

std::string py_text(const Json& value) {
  std::string out;
  append_py_text(out, value);
  return out;
}

}  // namespace agent
