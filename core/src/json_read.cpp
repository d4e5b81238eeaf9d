/*
 * Turns parsed Json values into typed C++ values, or into a JsonReadError that says what was found
 * and what was expected. The scalar readers branch on the number kind stored in the value and
 * check its range, and the enum and tag readers return an index into the caller's name list.
 * RecordReader is first filled with members through member_with and alias; its read then matches
 * an object by name or an array by position. Reading stops at the first error, so members handled
 * before it have already had their read function called.
 */
#include "brelvano/core/json_read.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "brelvano/core/json_write.hpp"
#include "brelvano/core/message_forms.hpp"
#include "brelvano/core/text.hpp"

namespace brelvano::core {

namespace {
// A string from outside may be megabytes: an error repeats only its start, then its length.
std::string quoted_head(std::string_view text) {
  // The head is compared with the text by byte size, so the ellipsis and the total length appear
  // only if something was cut off.
  const auto head = cut_to_scalars(text, kQuotedPrefixScalars);
  std::string shown = quoted_literal(head);
  if (head.size() < text.size()) shown += fmt::format("\u2026 ({} bytes)", text.size());
  return shown;
}
}  // namespace

// read_f32 narrows doubles with a plain cast. With IEC 559 floats a double beyond the float range,
// such as 1e39, becomes infinity instead of being undefined.
static_assert(std::numeric_limits<float>::is_iec559);

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", format_json_f64(value.get<double>()));
    case Json::value_t::string:
      return fmt::format("string {}", quoted_head(value.get_ref<const std::string&>()));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // What remains here are binary and discarded values, which have no JSON text form to quote.
    default:
      return "value";
  }
}

JsonReadError json_type_error(const Json& value, std::string_view expected) {
  return {JsonReadErrorKind::Type,
          fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected)};
}

JsonReadError json_length_error(std::size_t length, std::string_view expected) {
  return {JsonReadErrorKind::Length,
          fmt::format("invalid length {}, expected {}", length, expected)};
}

JsonReadError json_duplicate_member(std::string_view name) {
  return {JsonReadErrorKind::DuplicateMember, fmt::format("duplicate field `{}`", name)};
}

JsonReadError json_missing_member(std::string_view name) {
  return {JsonReadErrorKind::MissingMember, fmt::format("missing field `{}`", name)};
}

JsonReadError json_unknown_variant(std::string_view got,
                                   std::span<const std::string_view> expected, VariantText form) {
  // With one or two names the "one of" form is not used. Three names give "one of `a`, `b`, `c`"
  // in that form and "`a`, `b` or `c`" otherwise; two names give "`a` or `b`" in both.
  const bool one_of = form.list == VariantText::List::one_of && expected.size() > 2;
  std::string list = one_of ? "one of " : "";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i > 0) {
      list += !one_of && i + 1 == expected.size() ? " or " : ", ";
    }
    list += fmt::format("`{}`", expected[i]);
  }
  const std::string shown =
      form.got == VariantText::Got::backticked ? fmt::format("`{}`", quote_prefix(got)) : quoted_head(got);
  return {JsonReadErrorKind::UnknownVariant,
          fmt::format("unknown variant {}, expected {}", shown,
                      expected.empty() ? std::string("nothing") : list)};
}

JsonReadError json_invalid_value(std::string message) {
  return {JsonReadErrorKind::InvalidValue, std::move(message)};
}

namespace {
// Used when the value is an integer but does not fit the target type. Its separate kind lets a
// caller tell that apart from a value of the wrong type.
JsonReadError out_of_range(const Json& value, std::string_view expected) {
  return {JsonReadErrorKind::OutOfRange,
          fmt::format("invalid value: {}, expected {}", describe_json_value(value), expected)};
}
}  // namespace

// Accepts only numbers stored as unsigned. A number stored as signed is refused even when it is
// not negative, which is why JsonValueBuilder::value_i64 stores such values as unsigned. Floats
// are type errors, even 3.0.
JsonReadResult<std::uint32_t> read_u32(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= std::numeric_limits<std::uint32_t>::max()) {
      return static_cast<std::uint32_t>(v);
    }
    return std::unexpected(out_of_range(value, "u32"));
  }
  // is_number_integer is also true for unsigned values, so this test has to come after the
  // unsigned one; at this point it means stored as signed.
  if (value.is_number_integer()) {
    return std::unexpected(out_of_range(value, "u32"));
  }
  return std::unexpected(json_type_error(value, "u32"));
}

JsonReadResult<std::int32_t> read_i32(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    // The limit is cast to unsigned so that both sides compare as unsigned. 2147483647 passes and
    // 2147483648 is out of range.
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return static_cast<std::int32_t>(v);
    }
    return std::unexpected(out_of_range(value, "i32"));
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= std::numeric_limits<std::int32_t>::min()) {
      return static_cast<std::int32_t>(v);
    }
    return std::unexpected(out_of_range(value, "i32"));
  }
  return std::unexpected(json_type_error(value, "i32"));
}

JsonReadResult<std::uint64_t> read_u64(const Json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer()) {
    return std::unexpected(out_of_range(value, "u64"));
  }
  return std::unexpected(json_type_error(value, "u64"));
}

JsonReadResult<std::int64_t> read_i64(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    // The unsigned kind reaches beyond int64, so 9223372036854775808 is refused here rather than
    // wrapping to a negative number.
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(v);
    }
    return std::unexpected(out_of_range(value, "i64"));
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return std::unexpected(json_type_error(value, "i64"));
}

JsonReadResult<float> read_f32(const Json& value) {
  // Integers are accepted as floats without a check for lost precision: 16777217 reads as
  // 16777216.
  if (value.is_number_unsigned()) {
    return static_cast<float>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) {
    return static_cast<float>(value.get<std::int64_t>());
  }
  if (value.is_number_float()) {
    // There is no range check, so a huge number gives infinity rather than an error, and code that
    // uses the result has to cope with that.
    return static_cast<float>(value.get<double>());
  }
  return std::unexpected(json_type_error(value, "f32"));
}

JsonReadResult<double> read_f64(const Json& value) {
  if (value.is_number_unsigned()) {
    // Integers above 2^53 may be rounded: 9007199254740993 reads as 9007199254740992.
    return static_cast<double>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) {
    return static_cast<double>(value.get<std::int64_t>());
  }
  if (value.is_number_float()) {
    return value.get<double>();
  }
  return std::unexpected(json_type_error(value, "f64"));
}

JsonReadResult<bool> read_bool(const Json& value) {
  if (value.is_boolean()) {
    return value.get<bool>();
  }
  return std::unexpected(json_type_error(value, "a boolean"));
}

JsonReadResult<std::string> read_string(const Json& value) {
  if (value.is_string()) {
    return value.get_ref<const std::string&>();
  }
  return std::unexpected(json_type_error(value, "a string"));
}

JsonReadResult<std::vector<std::string>> read_string_list(const Json& value) {
  return read_list(value, read_string);
}

// Accepts a variant either as a plain string or as a map with that name as its single key and null
// as its value, so "a" and {"a": null} give the same result. The index is the position in names,
// so a caller that turns it into an enum depends on the order of that list. If a name is listed
// twice, the first position wins.
JsonReadResult<std::size_t> read_enum_index(const Json& value,
                                            std::span<const std::string_view> names,
                                            VariantText form) {
  auto find = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        return i;
      }
    }
    return std::nullopt;
  };
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (auto index = find(text)) {
      return *index;
    }
    return std::unexpected(json_unknown_variant(text, names, form));
  }
  if (value.is_object()) {
    // This also refuses the empty map, which makes the dereference of begin() below valid.
    if (value.size() != 1) {
      return std::unexpected(json_invalid_value(fmt::format(
          "invalid value: map with {} members, expected map with a single key", value.size())));
    }
    const auto& [name, inner] = *value.get_ref<const Json::object_t&>().begin();
    auto index = find(name);
    if (!index) {
      return std::unexpected(json_unknown_variant(name, names, form));
    }
    // The name is looked up before its content is checked, so an unknown name with a bad content
    // is reported as an unknown variant.
    if (!inner.is_null()) {
      return std::unexpected(json_type_error(inner, "unit variant"));
    }
    return *index;
  }
  return std::unexpected(json_type_error(value, "string or map"));
}

// Finds out which kind a tagged value has without reading the rest of it. In an object the tag is
// a member; in an array it is the first element, whatever the tag is called.
JsonReadResult<std::size_t> read_kind_tag(const Json& value,
                                          std::span<const std::string_view> kinds,
                                          std::string_view tag) {
  const Json* kind = nullptr;
  if (value.is_object()) {
    const auto& members = value.get_ref<const Json::object_t&>();
    auto it = members.find(std::string(tag));
    if (it == members.end()) {
      return std::unexpected(json_missing_member(tag));
    }
    kind = &it->second;
  } else if (value.is_array()) {
    // front() on an empty array is undefined, so an empty array is reported as lacking the tag,
    // just like an object without it.
    if (value.empty()) {
      return std::unexpected(json_missing_member(tag));
    }
    kind = &value.front();
  } else {
    return std::unexpected(json_type_error(value, "internally tagged enum"));
  }
  if (!kind->is_string()) {
    return std::unexpected(json_type_error(*kind, "a variant identifier"));
  }
  const auto& name = kind->get_ref<const std::string&>();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] == name) {
      return i;
    }
  }
  return std::unexpected(json_unknown_variant(name, kinds));
}

// The order of these calls matters: it is the order in which read_array assigns elements to
// members.
RecordReader& RecordReader::member_with(std::string_view name, MemberPresence presence,
                                        MemberRead read) {
  members_.push_back(Member{name, {}, presence, std::move(read)});
  return *this;
}

RecordReader& RecordReader::alias(std::string_view name) {
  // The alias goes to the member added last, so it must directly follow that member's call. A
  // second alias replaces the first, and with no members the call has no effect.
  if (!members_.empty()) {
    members_.back().alias = name;
  }
  return *this;
}

std::string RecordReader::expectation() const { return fmt::format("struct {}", record_name_); }

std::optional<JsonReadError> RecordReader::read(const Json& value) const {
  if (value.is_object()) {
    return read_object(value);
  }
  if (value.is_array()) {
    return read_array(value, 0);
  }
  return json_type_error(value, expectation());
}

std::optional<JsonReadError> RecordReader::read_object(const Json& value) const {
  // Which members were met, under either name.
  std::vector<bool> seen(members_.size(), false);
  // Walks the object rather than the member list, so the first error reported follows the object's
  // own iteration order. Names that match no member are ignored.
  for (const auto& [name, member_value] : value.get_ref<const Json::object_t&>()) {
    for (std::size_t i = 0; i < members_.size(); ++i) {
      const Member& m = members_[i];
      // An empty alias means there is none. Without that test the key "" would match a member that
      // has no alias.
      if (m.name != name && (m.alias.empty() || m.alias != name)) {
        continue;
      }
      // Keys in an object are unique, so a member is met twice when both its name and its alias
      // are present. The error gives the main name in either case.
      if (seen[i]) {
        return json_duplicate_member(m.name);
      }
      seen[i] = true;
      if (auto error = m.read(member_value)) {
        return error;
      }
      break;
    }
  }
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (!seen[i] && members_[i].presence == MemberPresence::Required) {
      return json_missing_member(members_[i].name);
    }
  }
  return std::nullopt;
}

std::optional<JsonReadError> RecordReader::read_array(const Json& value, std::size_t offset) const {
  const auto& elements = value.get_ref<const Json::array_t&>();
  // Elements before the offset are neither read nor counted. The comparison keeps the unsigned
  // subtraction from wrapping: 3 elements with offset 1 give 2, and with offset 5 give 0.
  const std::size_t given = elements.size() > offset ? elements.size() - offset : 0;
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (i >= given) {
      // Stricter than read_object, where just the Required members must be there: in an array each
      // member that is not Defaulted needs an element.
      if (members_[i].presence != MemberPresence::Defaulted) {
        return json_length_error(
            given, fmt::format("{} with {} elements", expectation(), members_.size()));
      }
      // The loop goes on because a later member may still need an element that is not there.
      continue;
    }
    if (auto error = members_[i].read(elements[offset + i])) {
      return error;
    }
  }
  // Surplus elements are an error, unlike unknown names in an object. The check runs after the
  // members have been read, so a bad element is reported before a bad length.
  if (given > members_.size()) {
    return json_length_error(given,
                             fmt::format("fewer elements in array ({} at most)", members_.size()));
  }
  return std::nullopt;
}

}  // namespace brelvano::core
