#pragma once

// Writing records as JSON text, and building in-memory JSON values.
//
// Records are never written with nlohmann's dump(): it sorts object members
// and prints (double)0.1f as 0.10000000149011612. Instead a record's writer is
// a template over a writer type and is written once for both targets:
//
//   template <class W> void write_insets(W& w, const Insets& i) {
//     w.begin_object();
//     w.key("top"); w.value_f32(i.top);
//     ...
//     w.end_object();
//   }
//
//   JsonWriter text(JsonLayout::Indented); write_insets(text, i); text.str();
//   JsonValueBuilder value;                write_insets(value, i); value.take();
//
// Both writer types have the same member functions. JsonWriter keeps the
// members in the order they are written; JsonValueBuilder gives a Json, whose
// objects keep their members by name.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brelvano/core/json.hpp"

namespace brelvano::core {

// JsonLayout is declared in json_fwd.hpp.

// A 32-bit float as a JSON number: the shortest digits that read back as the
// same float; plain when 1e-6 <= |v| < 1e13 with ".0" on whole values
// ("3.0", "1000000000000.0", "0.000001"), otherwise exponent form without "+"
// or zero padding ("1e-7", "1.5e13"); "0.0" and "-0.0"; "null" when not finite.
[[nodiscard]] std::string format_json_f32(float value);
// The same layout for a 64-bit float (shortest digits that read back as the
// same double).
[[nodiscard]] std::string format_json_f64(double value);

// Appends `text` as a JSON string literal: `"` and `\` escaped, U+0008, 0C,
// 0A, 0D, 09 as \b \f \n \r \t, other C0 controls as \u00xx (lower-case hex),
// everything else raw (DEL, "/", U+2028/2029 included). Bytes that are not
// valid UTF-8 are written as U+FFFD so that the output is always valid UTF-8.
void append_json_string(std::string& out, std::string_view text);

// Streaming writer of JSON text. Calls must form one well-nested value:
// inside an object every value is preceded by key().
class JsonWriter {
 public:
  explicit JsonWriter(JsonLayout layout = JsonLayout::Compact) : layout_(layout) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void value_null();
  void value_bool(bool value);
  void value_u32(std::uint32_t value) { value_u64(value); }
  void value_i32(std::int32_t value) { value_i64(value); }
  void value_u64(std::uint64_t value);
  void value_i64(std::int64_t value);
  // Non-finite values are written as null.
  void value_f32(float value);
  void value_f64(double value);
  void value_string(std::string_view value);
  // An in-memory value: objects in the Json's (name) order, floats by
  // format_json_f64. Used for values kept verbatim, e.g. unreadable entries.
  void value_json(const Json& value);

  [[nodiscard]] const std::string& str() const { return out_; }
  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  struct Level {
    bool is_object;
    std::size_t count;
  };
  void before_value();
  void open(char bracket, bool is_object);
  void close(char bracket);
  void newline_and_indent(std::size_t depth);

  JsonLayout layout_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// Builds an in-memory Json with the JsonWriter interface. f32 values are
// stored widened to 64 bits (number_float), or null when not finite;
// unsigned values are stored as unsigned, signed ones as integers.
class JsonValueBuilder {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void value_null() { put(Json(nullptr)); }
  void value_bool(bool value) { put(Json(value)); }
  void value_u32(std::uint32_t value) { put(Json(static_cast<std::uint64_t>(value))); }
  void value_i32(std::int32_t value) { value_i64(value); }
  void value_u64(std::uint64_t value) { put(Json(value)); }
  void value_i64(std::int64_t value);
  void value_f32(float value);
  void value_f64(double value);
  void value_string(std::string_view value) { put(Json(std::string(value))); }
  void value_json(const Json& value) { put(value); }

  [[nodiscard]] Json take() { return std::move(root_); }

 private:
  Json* put(Json value);

  Json root_;
  std::vector<Json*> stack_;
  std::string pending_key_;
};

// Writes an in-memory value as text (objects in name order).
[[nodiscard]] std::string write_json(const Json& value, JsonLayout layout = JsonLayout::Compact);

// Member writers for documents built in memory: each sets `name` in the
// object `object` (added or replaced).
void json_put_u32(Json& object, std::string_view name, std::uint32_t value);
void json_put_bool(Json& object, std::string_view name, bool value);
// Widened to 64 bits; null when not finite.
void json_put_f32(Json& object, std::string_view name, float value);
void json_put_string(Json& object, std::string_view name, std::string_view value);
void json_put_string_list(Json& object, std::string_view name,
                          const std::vector<std::string>& values);
void json_put_null(Json& object, std::string_view name);

}  // namespace brelvano::core
