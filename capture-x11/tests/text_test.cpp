/*
 * Feeds raw byte strings to the text helpers and compares exact UTF-8 results, pinning replacement
 * counts and the byte cap.
 */
#include "text.hpp"

#include <gtest/gtest.h>

namespace brelvano::capture_x11 {
namespace {

TEST(PropertyText, InvalidUtf8IsRepairedAndCapped) {
  EXPECT_EQ(make_valid_utf8("caf\xc3\xa9"), "caf\xc3\xa9");
  // Split because b is a hex digit and would extend the \xff escape.
  EXPECT_EQ(make_valid_utf8("a\xff" "b"), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(make_valid_utf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd")
      << "an encoded surrogate is not UTF-8";
  EXPECT_EQ(make_valid_utf8("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd") << "overlong";
  EXPECT_EQ(make_valid_utf8(std::string("a\0b", 3)), "ab");
  // The second character would end at byte 4, past the cap of 3, so both its bytes go.
  EXPECT_EQ(make_valid_utf8("\xc3\xa9\xc3\xa9", 3), "\xc3\xa9") << "never splits a character";
  EXPECT_EQ(make_valid_utf8(std::string(10'000'000, 'x')).size(), kMaxTextBytes);
}

TEST(PropertyText, Latin1AndCompoundText) {
  EXPECT_EQ(latin1_to_utf8("caf\xe9"), "caf\xc3\xa9");
  // ESC - A selects Latin-1's upper half, making e9 an é.
  EXPECT_EQ(compound_text_to_utf8("\x1b-A" "caf\xe9"), "caf\xc3\xa9");
}

TEST(PropertyText, BlankMeansOnlyWhiteSpace) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\n\xc2\xa0\xe3\x80\x80"));
  EXPECT_FALSE(is_blank(" a "));
  EXPECT_FALSE(is_blank("\xe2\x80\x8b")) << "a zero-width space is not White_Space";
}

}  // namespace
}  // namespace brelvano::capture_x11
