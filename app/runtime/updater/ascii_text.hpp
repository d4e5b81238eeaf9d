#pragma once

#include <string_view>

namespace brelvano::app::updater {

// `text` without ASCII blanks (space, \t, \n, \v, \f, \r) at either end, as key files and URL
// parsers read them; a view into the argument.
inline std::string_view trim_ascii_blanks(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace brelvano::app::updater
