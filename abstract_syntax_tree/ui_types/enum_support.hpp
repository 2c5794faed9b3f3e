#pragma once
// Enumerations whose members carry text values. A member is its own value type
// (an enum class, so it never compares equal to a text); the tables below give
// each member its name and its text value, in declaration order, which is also
// the order of iteration.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace abstract_syntax_tree::ui_types {

template <class E>
struct EnumEntry {
  E member;
  std::string_view name;
  std::string_view value;
};

// Specialised next to each enumeration: `type_name` and `entries`, where
// entries[i].member == static_cast<E>(i).
template <class E>
struct EnumTraits;

// Raises std::invalid_argument: "'<text>' is not a valid <type_name>".
[[noreturn]] void throw_invalid_enum_value(std::string_view type_name, std::string_view text);
// Raises std::invalid_argument: "'<text>' is not a member name of <type_name>".
[[noreturn]] void throw_invalid_enum_name(std::string_view type_name, std::string_view text);

// Every member in declaration order.
template <class E>
constexpr const auto& members() {
  return EnumTraits<E>::entries;
}

// Member to its text value.
template <class E>
constexpr std::string_view to_value(E member) {
  return EnumTraits<E>::entries[static_cast<std::size_t>(member)].value;
}

// Member to its name.
template <class E>
constexpr std::string_view to_name(E member) {
  return EnumTraits<E>::entries[static_cast<std::size_t>(member)].name;
}

// Lookup by value: exact, letter case included.
template <class E>
constexpr std::optional<E> find_by_value(std::string_view text) {
  for (const auto& entry : EnumTraits<E>::entries) {
    if (entry.value == text) return entry.member;
  }
  return std::nullopt;
}

// Lookup by name, a separate operation from lookup by value.
template <class E>
constexpr std::optional<E> find_by_name(std::string_view text) {
  for (const auto& entry : EnumTraits<E>::entries) {
    if (entry.name == text) return entry.member;
  }
  return std::nullopt;
}

template <class E>
E from_value(std::string_view text) {
  if (auto member = find_by_value<E>(text)) return *member;
  throw_invalid_enum_value(EnumTraits<E>::type_name, text);
}

template <class E>
E from_name(std::string_view text) {
  if (auto member = find_by_name<E>(text)) return *member;
  throw_invalid_enum_name(EnumTraits<E>::type_name, text);
}

}  // namespace abstract_syntax_tree::ui_types
