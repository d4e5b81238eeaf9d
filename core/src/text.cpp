/*
 * Reads and writes UTF-8 held in plain byte strings, and builds trimming, cutting, label,
 * lower-casing and path helpers on top of it. The functions that read scalars rest on
 * decode_utf8_scalar, which reports malformed bytes as U+FFFD with a length of at least one, so
 * loops that step by that length make progress on bad input. Functions returning a string_view
 * return a part of the caller's text, which has to outlive the result. Full lower-casing and
 * single-scalar upper-casing go through ICU, and the lower-casing shares one case map for the life
 * of the process.
 */
#include "brelvano/core/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include <memory>

namespace brelvano::core {

// Malformed bytes count as content, so trimming stops at them on either side. Text of white space
// alone gives an empty view, because the second loop never moves end below begin.
std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Scalar s = decode_utf8_scalar(text, begin);
    if (!s.valid || !is_white_space(s.scalar)) {
      break;
    }
    begin += s.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last scalar.
    std::size_t start = end - 1;
    // Continuation bytes have the form 10xxxxxx. The distance limit lets start reach end - 4 at
    // the furthest, the length of the longest UTF-8 sequence.
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    const Utf8Scalar s = decode_utf8_scalar(text, start);
    // The scalar must end exactly at end. For a space followed by a stray 0x80, start lands on the
    // space, whose length of 1 falls short of end, so nothing is trimmed.
    if (!s.valid || start + s.length != end || !is_white_space(s.scalar)) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) noexcept { return trim_white_space(text).empty(); }

// The caller must pass at < text.size(), since the first byte is read unchecked.
Utf8Scalar decode_utf8_scalar(std::string_view text, std::size_t at) noexcept {
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) {
    return {b0, 1, true};
  }
  std::size_t need = 0;
  char32_t value = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // 0xC0 and 0xC1 are left out as lead bytes because they could only begin overlong forms of
  // ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    // Only the second byte has a narrowed range. The limits after E0 and F0 reject overlong forms,
    // the one after ED rejects surrogates, and the one after F4 rejects values above U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    // A sequence cut off by the end of the text consumes just the bytes that are there, so at +
    // length never passes text.size().
    if (at + i >= text.size()) {
      return {0xFFFD, i, false};
    }
    const auto b = static_cast<unsigned char>(text[at + i]);
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    // The offending byte is not consumed. E2 41 yields an error of length 1, and the 41 is then
    // decoded by itself as 'A'.
    if (b < l || b > h) {
      return {0xFFFD, i, false};
    }
    value = (value << 6) | (b & 0x3F);
  }
  // For E2 82 AC the value goes 0x2, 0x82, 0x20AC, with a length of 3.
  return {value, need + 1, true};
}

bool is_valid_utf8(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Scalar s = decode_utf8_scalar(text, i);
    if (!s.valid) {
      return false;
    }
    i += s.length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values beyond Unicode have no UTF-8 form, so they become U+FFFD and the
  // appended bytes stay well formed.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    c = 0xFFFD;
  }
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  // A scalar takes at least one byte, so the byte count is an upper bound and the loop never
  // reallocates.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Scalar s = decode_utf8_scalar(text, i);
    out.push_back(s.scalar);
    i += s.length;
  }
  return out;
}

std::string encode_utf8(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) {
    append_utf8(out, c);
  }
  return out;
}

// A malformed run counts as one, which keeps this in step with cut_to_scalars and with the length
// of decode_utf8's result.
std::size_t count_scalars(std::string_view text) noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    i += decode_utf8_scalar(text, i).length;
  }
  return count;
}

std::string_view cut_to_scalars(std::string_view text, std::size_t max_scalars) noexcept {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < max_scalars; ++n) {
    i += decode_utf8_scalar(text, i).length;
  }
  return text.substr(0, i);
}

std::string shorten_label(std::string_view text) {
  constexpr std::size_t kMax = 24;
  const auto trimmed = trim_white_space(text);
  if (count_scalars(trimmed) <= kMax) return std::string(trimmed);
  // Cutting to 23 scalars leaves room for the ellipsis within the 24. The second trim removes
  // white space that the cut may have left just before it.
  std::string out(trim_white_space(cut_to_scalars(trimmed, kMax - 1)));
  out += "\u2026";
  return out;
}

std::string quote_prefix(std::string_view text, std::size_t max_scalars) {
  const auto prefix = cut_to_scalars(text, max_scalars);
  std::string quoted = make_valid_utf8(prefix, max_scalars);
  // The number is the byte size of the whole text, not of the prefix: "abcdef" with a limit of 3
  // gives "abc… (6 bytes)".
  if (prefix.size() < text.size()) quoted += "\u2026 (" + std::to_string(text.size()) + " bytes)";
  return quoted;
}

namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

const UCaseMap* root_case_map() {
  // A function-local static is initialised once even when threads race for it. A failed open is
  // remembered as null and not retried.
  static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &status);
    if (U_FAILURE(status)) {
      m = nullptr;
    }
    return std::unique_ptr<UCaseMap, CaseMapCloser>(m);
  }();
  return map.get();
}

}  // namespace

char32_t to_upper_simple(char32_t scalar) noexcept {
  if (scalar > 0x10FFFF) return scalar;
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(scalar)));
}

// Malformed input is repaired first, so ICU sees valid UTF-8. When ICU cannot do the mapping, the
// repaired text comes back with its case unchanged.
std::string to_lower_full(std::string_view text) {
  const std::string valid =
      is_valid_utf8(text) ? std::string(text) : make_valid_utf8(text, text.size());
  const UCaseMap* map = root_case_map();
  // ICU takes int32_t lengths. Staying within a quarter of INT32_MAX keeps size * 3 + 4 inside
  // that range.
  if (map == nullptr || valid.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
    return valid;
  }
  // Lower-casing grows a text by at most a factor of three in UTF-8.
  std::string out(valid.size() * 3 + 4, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t written =
      ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), valid.data(),
                           static_cast<int32_t>(valid.size()), &status);
  // On overflow ICU returns the length it needs, which sizes the second attempt. The status must
  // be reset first, because ICU functions do nothing when handed a failing status.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(written), '\0');
    status = U_ZERO_ERROR;
    ucasemap_utf8ToLower(map, out.data(), written, valid.data(), static_cast<int32_t>(valid.size()),
                         &status);
  }
  if (U_FAILURE(status)) {
    return valid;
  }
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = ascii_lower(c);
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

std::string make_valid_utf8(std::string_view bytes, std::size_t max_scalars) {
  std::string out;
  // This is an estimate for valid input. One malformed byte grows into the three bytes of U+FFFD,
  // so the string may still reallocate.
  out.reserve(bytes.size() < 4 * max_scalars ? bytes.size() : 4 * max_scalars);
  std::size_t n = 0;
  for (std::size_t i = 0; i < bytes.size() && n < max_scalars; ++n) {
    const Utf8Scalar s = decode_utf8_scalar(bytes, i);
    if (s.valid) {
      out.append(bytes.substr(i, s.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += s.length;
  }
  return out;
}

// Both separators count on every platform. A path that ends in one gives an empty view.
std::string_view last_path_component(std::string_view path) noexcept {
  const std::size_t sep = path.find_last_of("/\\");
  if (sep == std::string_view::npos) {
    return path;
  }
  return path.substr(sep + 1);
}

}  // namespace brelvano::core
