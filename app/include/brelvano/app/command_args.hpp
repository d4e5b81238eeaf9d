#pragma once
// The one argument reader of Studio's commands. A call's arguments are the members of its
// JSON object, read by key; a read yields the value or the argument-error text
// "invalid args `{key}` for command `{command}`: {detail}", which the dispatcher sends as a
// JSON string before the body runs. Values and records are read by core's readers
// (json_read.hpp), so a detail is core's text ("invalid type: floating point `3.0`, expected
// u32", "missing field `windows`"); the command layer adds only its own two: a missing key, and
// a key read from a call that carried raw bytes. Enumerations keep the form Studio's tests
// pin: "unknown variant `grid`, expected one of `autoGrid`, ...".
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "brelvano/app/invoke.hpp"
#include "brelvano/core/json_read.hpp"

namespace brelvano::app {

// A read that failed: the key and the reader's detail, for the command that was called.
struct ArgumentError {
  std::string key;
  std::string command;
  std::string detail;

  // "invalid args `{key}` for command `{command}`: {detail}"
  [[nodiscard]] std::string message() const;
  bool operator==(const ArgumentError&) const = default;
};

template <typename T>
using ArgResult = std::expected<T, ArgumentError>;

inline constexpr core::VariantText kArgumentVariantText{core::VariantText::Got::backticked,
                                                        core::VariantText::List::one_of};

namespace arg_read {
template <typename T>
struct Optional : std::false_type {
  template <typename U>
  using or_self = U;
};
template <typename T>
struct Optional<std::optional<T>> : std::true_type {
  using value_type = T;
  template <typename U>
  using or_self = T;
};

// The reader of each plain argument kind, from core.
template <typename T>
core::JsonReadResult<T> read_value(const core::Json& value) {
  if constexpr (std::is_same_v<T, std::uint32_t>) {
    return core::read_u32(value);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return core::read_u64(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return core::read_bool(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return core::read_string(value);
  } else {
    static_assert(std::is_same_v<T, std::vector<typename T::value_type>>, "no reader for this argument kind");
    return core::read_list(value, read_value<typename T::value_type>);
  }
}
}  // namespace arg_read

// An enumeration as an argument or a member of an argument's record reads it: core's reader
// with the arguments' form of the unknown-variant text.
template <typename E, std::size_t N>
core::JsonReadResult<E> read_choice(const core::Json& value, const std::array<std::string_view, N>& names) {
  auto index = core::read_enum_index(value, names, kArgumentVariantText);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

class ArgReader {
 public:
  ArgReader(std::string_view command, const InvokePayload& payload) : command_(command), payload_(payload) {}

  // A member read by `read` (any function Json -> core::JsonReadResult<T>). Required unless
  // T is std::optional, where absent and null are none.
  template <typename T, typename Read>
  ArgResult<T> read(std::string_view key, Read read) const {
    auto found = lookup(key);
    if (!found) return std::unexpected(std::move(found.error()));
    if constexpr (arg_read::Optional<T>::value) {
      if (*found == nullptr || (*found)->is_null()) return T{};
    } else if (*found == nullptr) {
      return std::unexpected(missing(key));
    }
    auto value = read(**found);
    if (!value) return std::unexpected(error(key, value.error().message));
    return T(std::move(*value));
  }

  // A plain argument: u32, u64, bool, string, a list of one of these, or an optional one.
  template <typename T>
  ArgResult<T> get(std::string_view key) const {
    if constexpr (arg_read::Optional<T>::value) {
      return read<T>(key, arg_read::read_value<typename arg_read::Optional<T>::value_type>);
    } else {
      return read<T>(key, arg_read::read_value<T>);
    }
  }

  // An enumeration whose values are 0..N-1 in the order of `names`; std::optional<E> for an
  // optional one (absent and null are none).
  template <typename T, std::size_t N>
  ArgResult<T> enumeration(std::string_view key, const std::array<std::string_view, N>& names) const {
    using E = typename arg_read::Optional<T>::template or_self<T>;
    return read<T>(key, [&names](const core::Json& value) { return read_choice<E>(value, names); });
  }

  // The argument error for `key` with a detail.
  ArgumentError error(std::string_view key, std::string_view detail) const;
  std::string_view command() const { return command_; }

 private:
  // The member under `key`: nullptr when absent (or the payload is not an object); the
  // bytes-payload error when the call carried raw bytes.
  ArgResult<const core::Json*> lookup(std::string_view key) const;
  ArgumentError missing(std::string_view key) const;

  std::string_view command_;
  const InvokePayload& payload_;
};


}  // namespace brelvano::app
