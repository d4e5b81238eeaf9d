/*
 * Produces JSON in two forms: JsonWriter appends text to out_, while JsonValueBuilder and the
 * json_put functions build Json values in memory. Writer and builder are driven by calls in
 * document order, with key before each value inside an object and each begin matched by its end.
 * The writer keeps one level per open container to decide on commas and indentation, and the
 * builder keeps a stack of pointers to the open containers. In both forms a float that is not
 * finite becomes null, since JSON has no notation for it.
 */
#include "brelvano/core/json_write.hpp"

#include <cmath>

#include "brelvano/core/text.hpp"
#include "numeric_digits.hpp"

namespace brelvano::core {

namespace {

// F stays float or double all the way to shortest_digits. Widening first would make 0.1f come out
// as 0.10000000149011612 instead of 0.1.
template <class F>
std::string format_json_float(F value) {
  if (!std::isfinite(value)) {
    return "null";
  }
  const detail::ShortestDigits d = detail::shortest_digits(value);
  // Zero is handled apart so that negative zero keeps its sign.
  if (d.digits == "0") {
    return d.negative ? "-0.0" : "0.0";
  }
  // The exponent is the power of ten of the first digit. Values from 1e-6 to just below 1e13 are
  // written plainly; outside that, 1e13 gives "1e13" and 1.5e-7 gives "1.5e-7", with no point if
  // there is a single digit.
  if (d.exponent >= -6 && d.exponent < 13) {
    return detail::plain_decimal(d, ".0");
  }
  std::string out;
  if (d.negative) {
    out.push_back('-');
  }
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
  }
  out.push_back('e');
  out += std::to_string(d.exponent);
  return out;
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::string format_json_f32(float value) { return format_json_float(value); }
std::string format_json_f64(double value) { return format_json_float(value); }

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Where char is signed, bytes from 0x80 up would be negative and miss the UTF-8 branch below,
    // so the byte is made unsigned first.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Each byte of an ill-formed sequence becomes one U+FFFD of its own.
      const Utf8Scalar scalar = decode_utf8_scalar(text, i);
      if (scalar.valid) {
        out.append(text.substr(i, scalar.length));
        i += scalar.length;
      } else {
        out += "\xEF\xBF\xBD";
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0D:
        out += "\\r";
        break;
      case 0x09:
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

// ---- JsonWriter ----

void JsonWriter::newline_and_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

void JsonWriter::before_value() {
  // A value that follows its key is part of an entry already counted and separated by key, so it
  // gets neither a comma nor a new line.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) {
    return;
  }
  Level& level = levels_.back();
  if (level.count > 0) {
    out_.push_back(',');
  }
  ++level.count;
  if (layout_ == JsonLayout::Indented) {
    newline_and_indent(levels_.size());
  }
}

void JsonWriter::key(std::string_view name) {
  // The comma and indentation of an object member are written here. Setting after_key_ at the end
  // then stops the member's value from writing them again.
  before_value();
  append_json_string(out_, name);
  out_ += layout_ == JsonLayout::Indented ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::open(char bracket, bool is_object) {
  // Runs before the new level is pushed, because the bracket is an entry of the enclosing
  // container.
  before_value();
  out_.push_back(bracket);
  levels_.push_back(Level{is_object, 0});
}

void JsonWriter::close(char bracket) {
  // Needs an open level, since back() on an empty vector is undefined. An empty container closes
  // on the same line, as {} or [], even in the indented layout.
  const bool had_members = levels_.back().count > 0;
  // Popped before indenting, so that the closing bracket lines up with the line that opened the
  // container.
  levels_.pop_back();
  if (had_members && layout_ == JsonLayout::Indented) {
    newline_and_indent(levels_.size());
  }
  out_.push_back(bracket);
}

void JsonWriter::begin_object() { open('{', true); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('[', false); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::value_null() {
  before_value();
  out_ += "null";
}
void JsonWriter::value_bool(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}
void JsonWriter::value_u64(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
}
void JsonWriter::value_i64(std::int64_t value) {
  before_value();
  out_ += std::to_string(value);
}
void JsonWriter::value_f32(float value) {
  before_value();
  out_ += format_json_f32(value);
}
void JsonWriter::value_f64(double value) {
  before_value();
  out_ += format_json_f64(value);
}
void JsonWriter::value_string(std::string_view value) {
  before_value();
  append_json_string(out_, value);
}

// Recurses once per nesting level, so stack use grows with the depth of the value. Floats in the
// tree are doubles and print as such: one stored from 0.1f prints as 0.10000000149011612, whereas
// value_f32 prints 0.1.
void JsonWriter::value_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      begin_object();
      for (const auto& [name, member] : value.items()) {
        key(name);
        value_json(member);
      }
      end_object();
      break;
    case Json::value_t::array:
      begin_array();
      for (const auto& element : value) {
        value_json(element);
      }
      end_array();
      break;
    case Json::value_t::string:
      value_string(value.get_ref<const std::string&>());
      break;
    case Json::value_t::boolean:
      value_bool(value.get<bool>());
      break;
    case Json::value_t::number_unsigned:
      value_u64(value.get<std::uint64_t>());
      break;
    case Json::value_t::number_integer:
      value_i64(value.get<std::int64_t>());
      break;
    case Json::value_t::number_float:
      value_f64(value.get<double>());
      break;
    default:
      value_null();
      break;
  }
}

std::string write_json(const Json& value, JsonLayout layout) {
  JsonWriter writer(layout);
  writer.value_json(value);
  return writer.take();
}

// ---- JsonValueBuilder ----

Json* JsonValueBuilder::put(Json value) {
  // With no container open the value becomes the root, replacing any earlier one.
  if (stack_.empty()) {
    root_ = std::move(value);
    return &root_;
  }
  Json& parent = *stack_.back();
  if (parent.is_array()) {
    auto& elements = parent.get_ref<Json::array_t&>();
    elements.push_back(std::move(value));
    return &elements.back();
  }
  auto& members = parent.get_ref<Json::object_t&>();
  // A repeated key overwrites the earlier member here, whereas JsonWriter would write both.
  Json& slot = members[pending_key_];
  slot = std::move(value);
  return &slot;
}

// The stack holds pointers into the tree. They stay valid because new values go only into the
// innermost open container: an array cannot grow and move its elements while one of them is still
// open.
void JsonValueBuilder::begin_object() { stack_.push_back(put(Json::object())); }
void JsonValueBuilder::end_object() { stack_.pop_back(); }
void JsonValueBuilder::begin_array() { stack_.push_back(put(Json::array())); }
void JsonValueBuilder::end_array() { stack_.pop_back(); }
void JsonValueBuilder::key(std::string_view name) { pending_key_.assign(name); }

void JsonValueBuilder::value_i64(std::int64_t value) {
  // Non-negative values are stored as unsigned because read_u32 and read_u64 refuse numbers stored
  // as signed. So 7 is stored as unsigned and -7 as signed.
  if (value >= 0) {
    put(Json(static_cast<std::uint64_t>(value)));
  } else {
    put(Json(value));
  }
}

void JsonValueBuilder::value_f32(float value) {
  if (std::isfinite(value)) {
    put(Json(static_cast<double>(value)));
  } else {
    put(Json(nullptr));
  }
}

void JsonValueBuilder::value_f64(double value) {
  if (std::isfinite(value)) {
    put(Json(value));
  } else {
    put(Json(nullptr));
  }
}

// ---- member writers ----

namespace {
Json& member_slot(Json& object, std::string_view name) {
  // A value that is not an object, null included, is replaced by an empty object and loses its
  // content. A member that already exists is reused, so the put functions overwrite it.
  if (!object.is_object()) {
    object = Json::object();
  }
  return object.get_ref<Json::object_t&>()[std::string(name)];
}
}  // namespace

void json_put_u32(Json& object, std::string_view name, std::uint32_t value) {
  member_slot(object, name) = static_cast<std::uint64_t>(value);
}
void json_put_bool(Json& object, std::string_view name, bool value) {
  member_slot(object, name) = value;
}
void json_put_f32(Json& object, std::string_view name, float value) {
  Json& slot = member_slot(object, name);
  if (std::isfinite(value)) {
    slot = static_cast<double>(value);
  } else {
    slot = nullptr;
  }
}
void json_put_string(Json& object, std::string_view name, std::string_view value) {
  member_slot(object, name) = std::string(value);
}
void json_put_string_list(Json& object, std::string_view name,
                          const std::vector<std::string>& values) {
  // Starting from an explicit array makes an empty list come out as [] rather than null.
  Json list = Json::array();
  for (const auto& value : values) {
    list.push_back(value);
  }
  member_slot(object, name) = std::move(list);
}
void json_put_null(Json& object, std::string_view name) { member_slot(object, name) = nullptr; }

}  // namespace brelvano::core
