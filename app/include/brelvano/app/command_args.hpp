#pragma once
// Argument readers for Studio's commands. Each read yields the value or the argument-error
// text "invalid args `{key}` for command `{command}`: {detail}", which the dispatcher sends as
// a JSON string before the body runs.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "brelvano/app/invoke.hpp"

namespace brelvano::app {

template <typename T>
using ArgResult = std::expected<T, std::string>;

// The detail texts, named after what was found and what was expected, shared with the
// record readers: "invalid type: floating point `3.0`, expected u32".
namespace arg_detail {
std::string describe(const nlohmann::json& value);
std::string invalid_type(const nlohmann::json& value, std::string_view expected);
std::string invalid_value(const nlohmann::json& value, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
std::string unknown_variant(std::string_view found, std::span<const std::string_view> expected);

// Plain readers of one JSON value; the error is the detail text alone.
std::expected<std::uint32_t, std::string> u32(const nlohmann::json& value);
std::expected<std::uint64_t, std::string> u64(const nlohmann::json& value);
std::expected<bool, std::string> boolean(const nlohmann::json& value);
std::expected<std::string, std::string> string(const nlohmann::json& value);
std::expected<std::string, std::string> enumeration(const nlohmann::json& value,
                                                    std::span<const std::string_view> names);
}  // namespace arg_detail

class ArgReader {
 public:
  ArgReader(std::string_view command, const InvokePayload& payload) : command_(command), payload_(payload) {}

  ArgResult<std::uint32_t> u32(std::string_view key) const;
  ArgResult<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;
  ArgResult<std::uint64_t> u64(std::string_view key) const;
  ArgResult<bool> boolean(std::string_view key) const;
  ArgResult<std::optional<bool>> optional_bool(std::string_view key) const;
  ArgResult<std::string> string(std::string_view key) const;
  ArgResult<std::optional<std::string>> optional_string(std::string_view key) const;
  ArgResult<std::vector<std::uint32_t>> u32_list(std::string_view key) const;
  ArgResult<std::vector<std::uint64_t>> window_ids(std::string_view key) const;
  ArgResult<std::vector<std::string>> string_list(std::string_view key) const;
  // A required enumeration, given as one of `names`; with `allow_null`, null reads as none.
  ArgResult<std::optional<std::string>> enumeration(std::string_view key, std::span<const std::string_view> names,
                                                    bool allow_null = false) const;
  // An optional enumeration: absent and null are none.
  ArgResult<std::optional<std::string>> optional_enumeration(std::string_view key,
                                                             std::span<const std::string_view> names) const;
  // A required record: a JSON object. Its members are read by the record's own reader, whose
  // detail text `error()` wraps.
  ArgResult<const nlohmann::json*> record(std::string_view key, std::string_view record_name) const;
  // A required array of records (JSON objects).
  ArgResult<const nlohmann::json*> record_list(std::string_view key, std::string_view record_name) const;

  // The argument-error text for `key` with a detail.
  std::string error(std::string_view key, std::string_view detail) const;
  std::string_view command() const { return command_; }

 private:
  // The member under `key`: nullptr when absent (or the payload is not an object); the
  // bytes-payload error when the call carried raw bytes.
  ArgResult<const nlohmann::json*> lookup(std::string_view key) const;
  ArgResult<const nlohmann::json*> required(std::string_view key) const;

  std::string_view command_;
  const InvokePayload& payload_;
};

// The readers under the names the rest of the program uses.
ArgResult<std::uint32_t> read_u32_arg(std::string_view command, std::string_view key, const Invoke& invoke);
ArgResult<std::uint64_t> parse_u64_command_arg(std::string_view command, std::string_view key, const Invoke& invoke);
ArgResult<std::optional<bool>> read_optional_bool_arg(std::string_view command, std::string_view key,
                                                      const Invoke& invoke);
ArgResult<std::vector<std::uint64_t>> read_window_id_list_arg(std::string_view command, std::string_view key,
                                                              const Invoke& invoke);

}  // namespace brelvano::app
