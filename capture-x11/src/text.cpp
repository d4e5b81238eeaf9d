/*
 * Turns raw bytes in three encodings into UTF-8 that stays within a byte limit. Each converter
 * works out code points and passes them to append_within, whose false result ends the loop.
 * Compound text first loses its escape sequences and then takes the Latin-1 path.
 */
#include "text.hpp"

#include <cstdint>

#include "brelvano/core/text.hpp"

namespace brelvano::capture_x11 {
namespace {

std::size_t encoded_length(std::uint32_t cp) {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Decodes one well-formed UTF-8 sequence at `s[i]`; returns its length, or 0
// when the bytes there are ill-formed.
std::size_t decode(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len;
  std::uint32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input is ill-formed; without this test the loop below
  // would read past the view.
  if (i + len > s.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      return 0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past U+10FFFF. E0 80 80 passes the byte checks
  // above but decodes to 0, below its minimum of 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return len;
}

// Appends one character, dropping NUL; false once the character would not
// fit in `max_bytes`, so that a cut never splits one.
bool append_within(std::string& out, std::uint32_t cp, std::size_t max_bytes) {
  if (cp == 0) {
    return true;
  }
  if (out.size() + encoded_length(cp) > max_bytes) {
    return false;
  }
  core::append_utf8(out, cp);
  return true;
}

}  // namespace

std::string make_valid_utf8(std::string_view bytes, std::size_t max_bytes) {
  std::string out;
  out.reserve(bytes.size() < max_bytes ? bytes.size() : max_bytes);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::uint32_t cp = 0;
    std::size_t len = decode(bytes, i, cp);
    if (len == 0) {
      // Only one byte is skipped, so decoding resumes at the very next one: a trailing E2 82
      // yields two U+FFFD.
      cp = 0xFFFD;
      len = 1;
    }
    i += len;
    if (!append_within(out, cp, max_bytes)) {
      break;
    }
  }
  return out;
}

std::string latin1_to_utf8(std::string_view bytes, std::size_t max_bytes) {
  std::string out;
  for (char c : bytes) {
    if (!append_within(out, static_cast<unsigned char>(c), max_bytes)) {
      break;
    }
  }
  return out;
}

std::string compound_text_to_utf8(std::string_view bytes, std::size_t max_bytes) {
  std::string latin1;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b') {
      // ESC, intermediate bytes 0x20..0x2F, one final byte 0x30..0x7E.
      ++i;
      while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x20 &&
             static_cast<unsigned char>(bytes[i]) <= 0x2F) {
        ++i;
      }
      // Here i rests on the final byte, which the loop's own ++i skips: in 1B 2D 41 that is 41.
      continue;
    }
    latin1.push_back(bytes[i]);
  }
  return latin1_to_utf8(latin1, max_bytes);
}

bool is_blank(std::string_view utf8) { return core::is_blank(utf8); }

}  // namespace brelvano::capture_x11
