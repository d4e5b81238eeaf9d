#include "brelvano/app/command_args.hpp"

#include <fmt/format.h>

#include "brelvano/core/text.hpp"

#include <cmath>
#include <limits>

namespace brelvano::app {
namespace arg_detail {

namespace {
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}
}  // namespace

std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case nlohmann::json::value_t::string: {
      // Only the start of a long string is repeated, with its length.
      const auto& text = value.get_ref<const std::string&>();
      const auto head = core::cut_to_scalars(text, core::kQuotedPrefixScalars);
      const auto quoted = nlohmann::json(std::string(head)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return "string " + quoted + (head.size() < text.size() ? fmt::format("\u2026 ({} bytes)", text.size()) : "");
    }
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string invalid_value(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(value), expected);
}

std::string missing_field(std::string_view field) { return fmt::format("missing field `{}`", field); }
std::string duplicate_field(std::string_view field) { return fmt::format("duplicate field `{}`", field); }

std::string unknown_variant(std::string_view found, std::span<const std::string_view> expected) {
  std::string list;
  if (expected.size() == 2) {
    list = fmt::format("`{}` or `{}`", expected[0], expected[1]);
  } else {
    if (expected.size() > 2) list = "one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) list += fmt::format("{}`{}`", i > 0 ? ", " : "", expected[i]);
  }
  return fmt::format("unknown variant `{}`, expected {}", core::quote_prefix(found), list);
}

std::expected<std::uint32_t, std::string> u32(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(invalid_value(value, "u32"));
    return static_cast<std::uint32_t>(n);
  }
  if (value.is_number_integer()) return std::unexpected(invalid_value(value, "u32"));
  return std::unexpected(invalid_type(value, "u32"));
}

std::expected<std::uint64_t, std::string> u64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) return std::unexpected(invalid_value(value, "u64"));
  return std::unexpected(invalid_type(value, "u64"));
}

std::expected<bool, std::string> boolean(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return std::unexpected(invalid_type(value, "a boolean"));
}

std::expected<std::string, std::string> string(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::unexpected(invalid_type(value, "a string"));
}

std::expected<std::string, std::string> enumeration(const nlohmann::json& value,
                                                    std::span<const std::string_view> names) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a variant name"));
  const auto& text = value.get_ref<const std::string&>();
  for (auto name : names) {
    if (text == name) return text;
  }
  return std::unexpected(unknown_variant(text, names));
}

}  // namespace arg_detail

std::string ArgReader::error(std::string_view key, std::string_view detail) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail);
}

ArgResult<const nlohmann::json*> ArgReader::lookup(std::string_view key) const {
  if (std::holds_alternative<RawBody>(payload_)) {
    return std::unexpected(error(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  }
  const auto& json = std::get<nlohmann::json>(payload_);
  if (!json.is_object()) return nullptr;
  const auto it = json.find(key);
  if (it == json.end()) return nullptr;
  return &*it;
}

ArgResult<const nlohmann::json*> ArgReader::required(std::string_view key) const {
  auto found = lookup(key);
  if (!found) return found;
  if (*found == nullptr) {
    return std::unexpected(error(key, fmt::format("command {} missing required key {}", command_, key)));
  }
  return found;
}

namespace {
template <typename T, typename Read>
ArgResult<T> read_required(const ArgReader& reader, ArgResult<const nlohmann::json*> found, std::string_view key,
                           Read read) {
  if (!found) return std::unexpected(std::move(found.error()));
  auto value = read(**found);
  if (!value) return std::unexpected(reader.error(key, value.error()));
  return std::move(*value);
}

template <typename T, typename Read>
ArgResult<std::optional<T>> read_optional(const ArgReader& reader, ArgResult<const nlohmann::json*> found,
                                          std::string_view key, Read read) {
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found == nullptr || (*found)->is_null()) return std::optional<T>{};
  auto value = read(**found);
  if (!value) return std::unexpected(reader.error(key, value.error()));
  return std::optional<T>(std::move(*value));
}

template <typename T, typename Read>
ArgResult<std::vector<T>> read_list(const ArgReader& reader, ArgResult<const nlohmann::json*> found,
                                    std::string_view key, Read read) {
  if (!found) return std::unexpected(std::move(found.error()));
  const nlohmann::json& value = **found;
  if (!value.is_array()) return std::unexpected(reader.error(key, arg_detail::invalid_type(value, "a sequence")));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto item = read(element);
    if (!item) return std::unexpected(reader.error(key, item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}
}  // namespace

ArgResult<std::uint32_t> ArgReader::u32(std::string_view key) const {
  return read_required<std::uint32_t>(*this, required(key), key, arg_detail::u32);
}
ArgResult<std::optional<std::uint32_t>> ArgReader::optional_u32(std::string_view key) const {
  return read_optional<std::uint32_t>(*this, lookup(key), key, arg_detail::u32);
}
ArgResult<std::uint64_t> ArgReader::u64(std::string_view key) const {
  return read_required<std::uint64_t>(*this, required(key), key, arg_detail::u64);
}
ArgResult<bool> ArgReader::boolean(std::string_view key) const {
  return read_required<bool>(*this, required(key), key, arg_detail::boolean);
}
ArgResult<std::optional<bool>> ArgReader::optional_bool(std::string_view key) const {
  return read_optional<bool>(*this, lookup(key), key, arg_detail::boolean);
}
ArgResult<std::string> ArgReader::string(std::string_view key) const {
  return read_required<std::string>(*this, required(key), key, arg_detail::string);
}
ArgResult<std::optional<std::string>> ArgReader::optional_string(std::string_view key) const {
  return read_optional<std::string>(*this, lookup(key), key, arg_detail::string);
}
ArgResult<std::vector<std::uint32_t>> ArgReader::u32_list(std::string_view key) const {
  return read_list<std::uint32_t>(*this, required(key), key, arg_detail::u32);
}
ArgResult<std::vector<std::uint64_t>> ArgReader::window_ids(std::string_view key) const {
  return read_list<std::uint64_t>(*this, required(key), key, arg_detail::u64);
}
ArgResult<std::vector<std::string>> ArgReader::string_list(std::string_view key) const {
  return read_list<std::string>(*this, required(key), key, arg_detail::string);
}

ArgResult<std::optional<std::string>> ArgReader::enumeration(std::string_view key,
                                                             std::span<const std::string_view> names,
                                                             bool allow_null) const {
  auto found = required(key);
  if (!found) return std::unexpected(std::move(found.error()));
  if (allow_null && (*found)->is_null()) return std::optional<std::string>{};
  auto value = arg_detail::enumeration(**found, names);
  if (!value) return std::unexpected(error(key, value.error()));
  return std::optional<std::string>(std::move(*value));
}

ArgResult<std::optional<std::string>> ArgReader::optional_enumeration(std::string_view key,
                                                                      std::span<const std::string_view> names) const {
  return read_optional<std::string>(*this, lookup(key), key,
                                    [names](const nlohmann::json& v) { return arg_detail::enumeration(v, names); });
}

ArgResult<const nlohmann::json*> ArgReader::record(std::string_view key, std::string_view record_name) const {
  auto found = required(key);
  if (!found) return found;
  if (!(*found)->is_object()) {
    return std::unexpected(error(key, arg_detail::invalid_type(**found, fmt::format("struct {}", record_name))));
  }
  return found;
}

ArgResult<const nlohmann::json*> ArgReader::record_list(std::string_view key, std::string_view record_name) const {
  auto found = required(key);
  if (!found) return found;
  if (!(*found)->is_array()) return std::unexpected(error(key, arg_detail::invalid_type(**found, "a sequence")));
  for (const auto& element : **found) {
    if (!element.is_object()) {
      return std::unexpected(error(key, arg_detail::invalid_type(element, fmt::format("struct {}", record_name))));
    }
  }
  return found;
}

ArgResult<std::uint32_t> read_u32_arg(std::string_view command, std::string_view key, const Invoke& invoke) {
  return ArgReader(command, invoke.payload).u32(key);
}
ArgResult<std::uint64_t> parse_u64_command_arg(std::string_view command, std::string_view key, const Invoke& invoke) {
  return ArgReader(command, invoke.payload).u64(key);
}
ArgResult<std::optional<bool>> read_optional_bool_arg(std::string_view command, std::string_view key,
                                                      const Invoke& invoke) {
  return ArgReader(command, invoke.payload).optional_bool(key);
}
ArgResult<std::vector<std::uint64_t>> read_window_id_list_arg(std::string_view command, std::string_view key,
                                                              const Invoke& invoke) {
  return ArgReader(command, invoke.payload).window_ids(key);
}

}  // namespace brelvano::app
