/*
 * Checks colour text in both directions: parsing it into four channels, writing it back, and
 * reading and writing it as JSON values. The error keeps the refused text and builds its message
 * from it, and the JSON reader hands that same message on, so a change of wording shows up in two
 * tests here.
 */
#include "brelvano/core/color.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brelvano/core/json.hpp"

namespace brelvano::core {
namespace {

// Short digits are doubled, so "#abc" gives 0xaa, 0xbb, 0xcc, which is 170, 187, 204. The written
// form is lower case and leaves the alpha off when it is 255: "#000000ff" comes back as "#000000",
// while "#00000080" keeps its last two digits.
TEST(ParseColor, AcceptedFormsAndWrittenForm) {
  struct Case {
    const char* text;
    Rgba color;
    const char* written;
  } cases[] = {
      {"#FFF", {255, 255, 255, 255}, "#ffffff"},  {"#1E8E5a", {30, 142, 90, 255}, "#1e8e5a"},
      {"#00000080", {0, 0, 0, 128}, "#00000080"}, {"#000000ff", {0, 0, 0, 255}, "#000000"},
      {"#abc", {170, 187, 204, 255}, "#aabbcc"},  {"#AbCdEf01", {0xab, 0xcd, 0xef, 1}, "#abcdef01"},
  };
  for (const auto& c : cases) {
    auto color = parse_color(c.text);
    ASSERT_TRUE(color.has_value()) << c.text;
    EXPECT_EQ(*color, c.color) << c.text;
    EXPECT_EQ(color_to_hex(*color), c.written) << c.text;
  }
}

TEST(ParseColor, RejectsEverythingElseCarryingTheText) {
  for (const std::string& text :
       std::vector<std::string>{"", "#", "#ff", "#ffff", "#fffff", "#fffffff", "#fffffffff",
                                " #fff", "#fff ", "fff", "#ggg", "#12 345", "#+12345", "0x123456",
                                "#\u00e9\u00e9\u00e9", "red", std::string("#ff\0", 4)}) {
    auto color = parse_color(text);
    ASSERT_FALSE(color.has_value()) << text;
    // The error carries the whole input, including the text with an embedded NUL, which is why the
    // loop uses std::string and not C strings.
    EXPECT_EQ(color.error().text, text);
  }
}

TEST(ColorError, MessageQuotesTheText) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"#ggg", R"(invalid colour "#ggg": expected #rgb, #rrggbb or #rrggbbaa)"},
      {"", R"(invalid colour "": expected #rgb, #rrggbb or #rrggbbaa)"},
      {"a\"b\\c\td", R"(invalid colour "a\"b\\c\td": expected #rgb, #rrggbb or #rrggbbaa)"},
      {std::string("\0", 1), R"(invalid colour "\0": expected #rgb, #rrggbb or #rrggbbaa)"},
      {"e\u0301\u00a0\x7f\u00e9",
       "invalid colour \"e\\u{301}\\u{a0}\\u{7f}\u00e9\": expected #rgb, #rrggbb or #rrggbbaa"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ColorError{c.text}.message(), c.message);
  }
}

TEST(ReadColor, KindsAndMessages) {
  EXPECT_EQ(read_color(Json("#fff")).value(), (Rgba{255, 255, 255, 255}));
  auto type = read_color(Json(5u));
  ASSERT_FALSE(type.has_value());
  EXPECT_EQ(type.error().kind, JsonReadErrorKind::Type);
  // A string that is no colour is InvalidValue; a number, above, is already refused as Type.
  auto bad = read_color(Json("red"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, JsonReadErrorKind::InvalidValue);
  EXPECT_EQ(bad.error().message, R"(invalid colour "red": expected #rgb, #rrggbb or #rrggbbaa)");
  Json doc = Json::object();
  json_put_color(doc, "c", Rgba{1, 2, 3, 4});
  EXPECT_EQ(doc.at("c"), Json("#01020304"));
}

}  // namespace
}  // namespace brelvano::core
