#pragma once

// How error messages show offending values.

#include <string>
#include <string_view>

namespace brelvano::core {

// A text as a quoted literal: in double quotes; `\` `"` tab CR LF NUL as
// \\ \" \t \r \n \0; every Grapheme_Extend scalar and every non-printable one
// (categories Cc, Cf, Cs, Co, Cn, Zl, Zp, and Zs other than U+0020) as
// \u{hex} with lower-case digits and no zero padding; everything else raw
// ("'" included). Example: quoted_literal("a\"\u0301") == R"("a\"\u{301}")".
[[nodiscard]] std::string quoted_literal(std::string_view text);

// A 32-bit float in plain decimal: the shortest digits that read back as the
// same float, never an exponent, no ".0" on whole values: 0.5 -> "0.5",
// 11 -> "11", 1e20f -> "100000000000000000000", 1e-7f -> "0.0000001",
// -0 -> "-0", infinities "inf" / "-inf", NaN "NaN".
[[nodiscard]] std::string format_f32_plain(float value);

}  // namespace brelvano::core
