#pragma once

// Text that other programs put into window properties: made valid UTF-8 and
// capped where it enters the program.

#include <cstddef>
#include <string>
#include <string_view>

namespace brelvano::capture_x11 {

// The longest title, class or application name kept, in bytes.
inline constexpr std::size_t kMaxTextBytes = 1024;

// Valid UTF-8 of at most `max_bytes` bytes: ill-formed sequences become
// U+FFFD, NUL bytes are dropped, and a cut never splits a character.
std::string make_valid_utf8(std::string_view bytes, std::size_t max_bytes = kMaxTextBytes);

// ISO 8859-1 (the STRING type) as UTF-8.
std::string latin1_to_utf8(std::string_view bytes, std::size_t max_bytes = kMaxTextBytes);

// COMPOUND_TEXT read as its Latin-1 part: escape sequences that switch
// character sets are dropped.
std::string compound_text_to_utf8(std::string_view bytes, std::size_t max_bytes = kMaxTextBytes);

// Whether nothing is left once Unicode White_Space is trimmed from both ends.
bool is_blank(std::string_view utf8);

}  // namespace brelvano::capture_x11
