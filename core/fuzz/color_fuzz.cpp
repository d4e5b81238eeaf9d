// parse_color reads inside the text whatever it is given, keeps a rejected
// text unchanged, and what it accepts writes back to a colour it reads again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brelvano/core/color.hpp"
#include "brelvano/core/message_forms.hpp"
#include "brelvano/core/text.hpp"

using namespace brelvano::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto color = parse_color(text);
  if (color) {
    const std::string hex = color_to_hex(*color);
    auto again = parse_color(hex);
    if (!again || *again != *color) std::abort();
  } else {
    if (color.error().text != text) std::abort();
    const std::string message = color.error().message();
    if (!is_valid_utf8(message) && is_valid_utf8(text)) std::abort();
  }
  (void)quoted_literal(text);
  (void)to_lower_full(text);
  (void)trim_white_space(text);
  if (!is_valid_utf8(make_valid_utf8(text))) std::abort();
  return 0;
}
