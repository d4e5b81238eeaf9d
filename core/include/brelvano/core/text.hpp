#pragma once

// Unicode text helpers. Texts are UTF-8 std::string / std::string_view;
// "characters" are Unicode scalar values, never bytes. Texts may contain
// U+0000: every function here takes explicit lengths.

#include <cstddef>
#include <string>
#include <string_view>

namespace brelvano::core {

// Unicode White_Space: U+0009-000D, 0020, 0085, 00A0, 1680, 2000-200A, 2028,
// 2029, 202F, 205F, 3000.
[[nodiscard]] constexpr bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// `text` without White_Space at either end; a view into the argument.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;
// True when `text` is empty or only White_Space.
[[nodiscard]] bool is_blank(std::string_view text) noexcept;

// One decoded scalar. An invalid sequence gives U+FFFD with `valid` false and
// `length` the bytes of its maximal ill-formed subpart (at least 1).
struct Utf8Scalar {
  char32_t scalar;
  std::size_t length;
  bool valid;
};
// Decodes the scalar starting at byte `at` (< text.size()).
[[nodiscard]] Utf8Scalar decode_utf8_scalar(std::string_view text, std::size_t at) noexcept;
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;
// Appends the UTF-8 form of a scalar (surrogates and values past U+10FFFF
// become U+FFFD).
void append_utf8(std::string& out, char32_t scalar);
// Decodes to scalars; invalid sequences become U+FFFD.
[[nodiscard]] std::u32string decode_utf8(std::string_view text);
[[nodiscard]] std::string encode_utf8(std::u32string_view scalars);

// Number of scalars (an invalid sequence counts as one).
[[nodiscard]] std::size_t count_scalars(std::string_view text) noexcept;
// The longest prefix of `text` with at most `max_scalars` scalars, cut on a
// scalar boundary; a view into the argument.
[[nodiscard]] std::string_view cut_to_scalars(std::string_view text,
                                              std::size_t max_scalars) noexcept;

// A window title made short enough for a highlight tab or the floating remote: trimmed,
// and past 24 characters cut to 23 (trimmed again at the cut) and "…".
[[nodiscard]] std::string shorten_label(std::string_view text);

// Full Unicode lower-casing (ICU, root locale): "İ" becomes "i̇" (two
// scalars) and a final sigma becomes "ς". Invalid bytes are replaced by
// U+FFFD first.
[[nodiscard]] std::string to_lower_full(std::string_view text);
// The simple (one-scalar) Unicode upper case of a scalar; itself when it has none.
[[nodiscard]] char32_t to_upper_simple(char32_t scalar) noexcept;

// ASCII case folding: only A-Z change, byte by byte, whatever the locale.
[[nodiscard]] constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] std::string ascii_lowercase(std::string_view text);
[[nodiscard]] bool ascii_iequals(std::string_view a, std::string_view b) noexcept;

// Cap for text that comes from other programs (window titles, class names,
// properties).
inline constexpr std::size_t kOutsideTextMaxScalars = 4096;
// Makes text from outside the program safe to keep: invalid UTF-8 becomes
// U+FFFD and the result holds at most `max_scalars` scalars.
[[nodiscard]] std::string make_valid_utf8(std::string_view bytes,
                                          std::size_t max_scalars = kOutsideTextMaxScalars);

// Outside text as an error or a log line may quote it: made valid, and when
// longer than `max_scalars` only its start followed by "… ({} bytes)" with
// the whole text's length, so a huge input never comes back whole.
inline constexpr std::size_t kQuotedPrefixScalars = 64;
[[nodiscard]] std::string quote_prefix(std::string_view text, std::size_t max_scalars = kQuotedPrefixScalars);

// The text after the last '/' or '\\'; empty when it ends in a separator;
// the whole text when it has none.
[[nodiscard]] std::string_view last_path_component(std::string_view path) noexcept;

}  // namespace brelvano::core
