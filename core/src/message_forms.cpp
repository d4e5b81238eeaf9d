/*
 * Renders values as text for messages: strings become quoted, escaped literals and floats become
 * plain decimals without an exponent. A string is decoded one scalar at a time, and each scalar is
 * either escaped or copied.
 */
#include "brelvano/core/message_forms.hpp"

#include <unicode/uchar.h>

#include <cmath>

#include "brelvano/core/text.hpp"
#include "numeric_digits.hpp"

namespace brelvano::core {

namespace {

bool needs_unicode_escape(char32_t c) {
  const auto scalar = static_cast<UChar32>(c);
  // Checked before the category because a combining mark written raw would join the character
  // before it, even the opening quote.
  if (u_hasBinaryProperty(scalar, UCHAR_GRAPHEME_EXTEND)) {
    return true;
  }
  switch (u_charType(scalar)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      // The ordinary space stays readable; others, such as U+00A0, look the same and are escaped.
      return c != U' ';
    default:
      return false;
  }
}

void append_hex(std::string& out, char32_t c) {
  constexpr char kHex[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  // Digits come out lowest first and are reversed below; do-while gives zero one digit.
  do {
    buf[n++] = kHex[c & 0xF];
    c >>= 4;
  } while (c != 0);
  while (n > 0) {
    out.push_back(buf[--n]);
  }
}

}  // namespace

std::string quoted_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Scalar s = decode_utf8_scalar(text, i);
    const char32_t c = s.scalar;
    switch (c) {
      case U'\\':
        out += "\\\\";
        break;
      case U'"':
        out += "\\\"";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (needs_unicode_escape(c)) {
          out += "\\u{";
          append_hex(out, c);
          out.push_back('}');
        } else if (s.valid) {
          out.append(text.substr(i, s.length));
        } else {
          // Malformed input yields the decoder's scalar, not the raw bytes.
          append_utf8(out, c);
        }
    }
    i += s.length;
  }
  out.push_back('"');
  return out;
}

std::string format_f32_plain(float value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-inf" : "inf";
  }
  // 1.5 has digits "15" and exponent 0, giving "1.5"; 100 has "1" and exponent 2, giving "100".
  return detail::plain_decimal(detail::shortest_digits(value), "");
}

}  // namespace brelvano::core
