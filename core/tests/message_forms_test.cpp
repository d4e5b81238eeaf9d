/*
 * Pins the exact text produced by two formatters: one quotes and escapes a string, the other
 * writes a float without an exponent. Each test walks a table of inputs and expected texts, and a
 * wrong row is reported without stopping the rest.
 */
#include "brelvano/core/message_forms.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>
#include <string>

namespace brelvano::core {
namespace {

TEST(QuotedLiteral, Escapes) {
  struct Case {
    // A std::string, because the row with an embedded NUL needs its explicit length of 3; a plain
    // C string would end after the "a".
    std::string text;
    const char* quoted;
  } cases[] = {
      {"", R"("")"},
      {"#fff", R"("#fff")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"e\u0301", R"("e\u{301}")"},  // combining mark
      {"\u00a0", R"("\u{a0}")"},     // no-break space
      {"\x7f", R"("\u{7f}")"},       // DEL
      {"\x01", R"("\u{1}")"},
      {"\u200b\u2028\u2029", R"("\u{200b}\u{2028}\u{2029}")"},
      {"\ue000", R"("\u{e000}")"},       // private use
      {"\U000e0001", R"("\u{e0001}")"},  // format character (tag)
      {"\U0003ffff", R"("\u{3ffff}")"},  // unassigned
      {"it's \u00e9 \U0001f600 a b", "\"it's \u00e9 \U0001f600 a b\""},
      {"\u3000", R"("\u{3000}")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted_literal(c.text), c.quoted) << c.quoted;
  }
}

TEST(FormatF32Plain, ShortestPlainDecimal) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0.5f, "0.5"},
      {11.0f, "11"},
      {1.0f, "1"},
      {0.95f, "0.95"},
      {0.9f, "0.9"},
      {1.5f, "1.5"},
      {-0.1f, "-0.1"},
      {-0.0f, "-0"},
      {0.0f, "0"},
      {1e20f, "100000000000000000000"},
      {FLT_MAX, "340282350000000000000000000000000000000"},
      {1e-7f, "0.0000001"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
  };
  // The digits are the fewest that still identify the float: FLT_MAX gives 34028235 and then zeros
  // up to 39 digits, not its exact value. Negative zero keeps its sign.
  for (const auto& c : cases) {
    EXPECT_EQ(format_f32_plain(c.value), c.text) << c.text;
  }
}

}  // namespace
}  // namespace brelvano::core
