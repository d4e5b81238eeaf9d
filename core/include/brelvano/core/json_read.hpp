#pragma once

// Reading records from an in-memory Json (see json.hpp), by the rules every
// core record follows:
//   - a record is an object or an array of its members' values by position;
//     any other kind is a type error;
//   - object form: members are visited in the Json's order (byte order of
//     names); names are exact and case-sensitive; unknown names are skipped
//     without looking at their value; the first failing member stops the read;
//     only then are required members tested, in member order, and the first
//     missing one is reported ("malformed before missing");
//   - an alias reads into its member; meeting a second spelling of a member
//     is a duplicate-member error naming the member;
//   - array form: elements are read in order; a missing required or nullable
//     element, or more elements than members, is a length error; missing
//     trailing defaulted members keep their defaults;
//   - enumerations: the exact value string, or an object with exactly one
//     member named by the value and holding null;
//   - numbers keep their kinds: u32 refuses 30.0, -1 and 4294967296.
//
// Example:
//   Insets out{};
//   RecordReader r("Insets");
//   r.member("top", Required, out.top, read_f32)
//    .member("right", Required, out.right, read_f32) ...;
//   if (auto error = r.read(value)) return std::unexpected(*error);
// or, with the same effect, `return read_record(r, value, out);`.
//
// Members are declared in member order. `target` references are captured:
// the RecordReader must not outlive them. Callers initialise targets with
// their defaults (and nullable ones with none) before reading.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "brelvano/core/json.hpp"

namespace brelvano::core {

// JsonReadError and JsonReadResult are declared in json_fwd.hpp.

// ---- error constructors (texts in the reader's own words) ----

// "string \"x\"", "integer `5`", "floating point `30.0`", "boolean `true`",
// "null", "sequence", "map".
[[nodiscard]] std::string describe_json_value(const Json& value);
// "invalid type: <what value is>, expected <expected>"
[[nodiscard]] JsonReadError json_type_error(const Json& value, std::string_view expected);
// "invalid length <n>, expected <expected>"
[[nodiscard]] JsonReadError json_length_error(std::size_t length, std::string_view expected);
// "duplicate field `<name>`"
[[nodiscard]] JsonReadError json_duplicate_member(std::string_view name);
// "missing field `<name>`"
[[nodiscard]] JsonReadError json_missing_member(std::string_view name);
// How an unknown-variant text shows the value it got and the names it expected.
// Records use the default; Studio's command arguments keep their own form
// (`grid`, expected one of `a`, `b`, `c`).
struct VariantText {
  enum class Got : std::uint8_t { quoted, backticked };
  enum class List : std::uint8_t { last_with_or, one_of };
  Got got = Got::quoted;
  List list = List::last_with_or;
};

// "unknown variant \"<got>\", expected `a`, `b` or `c`" by default; with the
// other form "unknown variant `<got>`, expected one of `a`, `b`, `c`" (two
// names: "`a` or `b`").
[[nodiscard]] JsonReadError json_unknown_variant(std::string_view got,
                                                 std::span<const std::string_view> expected,
                                                 VariantText form = {});
// The message is used as given.
[[nodiscard]] JsonReadError json_invalid_value(std::string message);

// ---- scalars ----

// Unsigned kind only, at most 4294967295.
[[nodiscard]] JsonReadResult<std::uint32_t> read_u32(const Json& value);
// Unsigned or negative-integer kind within the i32 range.
[[nodiscard]] JsonReadResult<std::int32_t> read_i32(const Json& value);
// Unsigned kind only.
[[nodiscard]] JsonReadResult<std::uint64_t> read_u64(const Json& value);
// Unsigned or negative-integer kind within the i64 range.
[[nodiscard]] JsonReadResult<std::int64_t> read_i64(const Json& value);
// Any number kind; the nearest float (integers rounded once, floats through
// their double); beyond the float range gives +-inf.
[[nodiscard]] JsonReadResult<float> read_f32(const Json& value);
// Any number kind.
[[nodiscard]] JsonReadResult<double> read_f64(const Json& value);
// true or false only.
[[nodiscard]] JsonReadResult<bool> read_bool(const Json& value);
// A string, kept byte-exact (never trimmed).
[[nodiscard]] JsonReadResult<std::string> read_string(const Json& value);
// An array whose every element is a string.
[[nodiscard]] JsonReadResult<std::vector<std::string>> read_string_list(const Json& value);

// An array read element by element; the first failing element stops it.
template <class Reader>
auto read_list(const Json& value, Reader&& reader) -> JsonReadResult<
    std::vector<typename std::invoke_result_t<Reader&, const Json&>::value_type>> {
  using T = typename std::invoke_result_t<Reader&, const Json&>::value_type;
  if (!value.is_array()) {
    return std::unexpected(json_type_error(value, "a sequence"));
  }
  std::vector<T> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    auto item = reader(element);
    if (!item) {
      return std::unexpected(std::move(item.error()));
    }
    out.push_back(std::move(*item));
  }
  return out;
}

// null gives none; anything else goes to `reader`.
template <class Reader>
auto read_nullable(const Json& value, Reader&& reader) -> JsonReadResult<
    std::optional<typename std::invoke_result_t<Reader&, const Json&>::value_type>> {
  using T = typename std::invoke_result_t<Reader&, const Json&>::value_type;
  if (value.is_null()) {
    return std::optional<T>();
  }
  auto item = reader(value);
  if (!item) {
    return std::unexpected(std::move(item.error()));
  }
  return std::optional<T>(std::move(*item));
}

// ---- enumerations ----

// The index of the value named by `value`: a string equal to one of `names`,
// or an object with exactly one member, named by one of `names`, holding null.
[[nodiscard]] JsonReadResult<std::size_t> read_enum_index(const Json& value,
                                                          std::span<const std::string_view> names,
                                                          VariantText form = {});

// An enumeration whose values are 0..N-1 in the order of `names`.
template <class E, std::size_t N>
[[nodiscard]] JsonReadResult<E> read_enum(const Json& value,
                                          const std::array<std::string_view, N>& names) {
  auto index = read_enum_index(value, names);
  if (!index) {
    return std::unexpected(std::move(index.error()));
  }
  return static_cast<E>(*index);
}

// ---- records tagged by a kind member ----

// The kind of a tagged record: in object form the member `tag` (anywhere
// among the members), in array form the first element. Missing (or an empty
// array) is a missing-member error for `tag`, a non-string a type error, an
// unknown name an unknown-variant error listing `kinds`. Read the variant's
// members afterwards with RecordReader::read (object; `tag` is then simply an
// unknown name) or RecordReader::read_array(value, 1).
[[nodiscard]] JsonReadResult<std::size_t> read_kind_tag(const Json& value,
                                                        std::span<const std::string_view> kinds,
                                                        std::string_view tag = "kind");

// ---- records ----

enum class MemberPresence {
  Required,   // missing: missing-member error (object), length error (array)
  Defaulted,  // missing: keeps the target's default in both forms
  Nullable,   // an optional value without default: missing in object form is
              // none, but the array form must have the element; null is none
};

class RecordReader {
 public:
  // Reads `value` into the caller's storage; an error stops the record.
  using MemberRead = std::function<std::optional<JsonReadError>(const Json&)>;

  // `record_name` appears in type and length errors ("expected struct Insets").
  explicit RecordReader(std::string_view record_name) : record_name_(record_name) {}

  // A member read by `read` (called only when the member is present).
  RecordReader& member_with(std::string_view name, MemberPresence presence, MemberRead read);

  // A member stored into `target` by `reader` (a function Json -> JsonReadResult<T>).
  // For Nullable members pass a std::optional<T> target and a reader of T:
  // null then stores none.
  template <class T, class Reader>
  RecordReader& member(std::string_view name, MemberPresence presence, T& target, Reader reader) {
    return member_with(name, presence,
                       [&target, reader](const Json& v) -> std::optional<JsonReadError> {
                         if constexpr (std::is_same_v<std::invoke_result_t<Reader&, const Json&>,
                                                      JsonReadResult<T>>) {
                           auto r = reader(v);
                           if (!r) {
                             return std::move(r.error());
                           }
                           target = std::move(*r);
                         } else {
                           // target is std::optional<U>, reader gives U.
                           auto r = read_nullable(v, reader);
                           if (!r) {
                             return std::move(r.error());
                           }
                           target = std::move(*r);
                         }
                         return std::nullopt;
                       });
  }

  // Another accepted name for the member declared last.
  RecordReader& alias(std::string_view name);

  // Reads an object or an array; any other kind is a type error.
  [[nodiscard]] std::optional<JsonReadError> read(const Json& value) const;
  // Reads the object form only (value must be an object).
  [[nodiscard]] std::optional<JsonReadError> read_object(const Json& value) const;
  // Reads the array form from element `offset` on (value must be an array).
  [[nodiscard]] std::optional<JsonReadError> read_array(const Json& value,
                                                        std::size_t offset = 0) const;

 private:
  struct Member {
    std::string_view name;
    std::string_view alias;
    MemberPresence presence;
    MemberRead read;
  };
  [[nodiscard]] std::string expectation() const;

  std::string_view record_name_;
  std::vector<Member> members_;
};

// `reader.read(value)` into `record`, the storage its members were declared
// with: the record once every member is read, else the first error.
template <class T>
[[nodiscard]] JsonReadResult<T> read_record(const RecordReader& reader, const Json& value,
                                            T& record) {
  if (auto error = reader.read(value)) {
    return std::unexpected(std::move(*error));
  }
  return std::move(record);
}

}  // namespace brelvano::core
