/*
 * Fixes the rules for text that comes in many scripts and may hold broken UTF-8: trimming,
 * shortening, decoding, lower-casing, quoting and taking the last part of a path. Lengths are
 * limited in Unicode scalars, while the quoted length suffix counts bytes, so many cases use
 * characters of two or four bytes to tell the two apart. Some functions keep invalid bytes as they
 * are and others replace them with U+FFFD, and the tests hold each to its own behaviour.
 */
#include "brelvano/core/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brelvano::core {
namespace {

TEST(WhiteSpace, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space(" \t com.apple.Safari \n"), "com.apple.Safari");
  // No-break space, ideographic space, paragraph separator and next line all go at the ends, while
  // the space between x and y stays.
  EXPECT_EQ(trim_white_space("\u00a0\u3000x y\u2029\u0085"), "x y");
  EXPECT_EQ(trim_white_space("\u200bx"), "\u200bx");  // ZWSP is not White_Space
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_TRUE(is_blank(" \u2000\u200a "));
  EXPECT_FALSE(is_blank(" . "));
  EXPECT_EQ(trim_white_space("\xff "), "\xff");  // invalid bytes are kept, not trimmed
  // These two bytes begin a three-byte character that was cut off. Several Unicode spaces start
  // the same way, so a trim that looks at the leading bytes alone would remove them.
  EXPECT_EQ(trim_white_space(" \xe2\x80"), "\xe2\x80");
}

TEST(ShortenLabel, KeepsTwentyFourCharactersAndCutsLongerOnesToTwentyThreeAndAnEllipsis) {
  struct Case {
    const char* text;
    const char* shortened;
  };
  // The ellipsis counts towards the limit: 23 characters and the ellipsis make 24. In the case
  // with two inner spaces the first 23 characters end in a space, which is dropped, leaving 22
  // letters and the ellipsis.
  const Case cases[] = {
      {"  Terminal  ", "Terminal"},
      {"", ""},
      {" \u3000 ", ""},
      {"abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwx"},    // 24: unchanged
      {"abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrstuvw\u2026"},  // 25: 23 and "…"
      {" abcdefghijklmnopqrstuvwx ", "abcdefghijklmnopqrstuvwx"},  // trimmed before counting
      {"abcdefghijklmnopqrstuv  wxyz", "abcdefghijklmnopqrstuv\u2026"},  // the cut is trimmed too
      // Characters, not bytes: 24 two-byte letters stay, 25 are cut.
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
      {"\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600",
       "\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\U0001f600\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(shorten_label(c.text), c.shortened) << c.text;
}

TEST(Utf8, DecodingAndValidity) {
  EXPECT_TRUE(is_valid_utf8("a\u00e9\u20ac\U0001f600"));
  // In order: a byte that UTF-8 never uses, an overlong zero, a surrogate, a value above U+10FFFF,
  // a cut-off sequence and a lone continuation byte.
  for (const char* bad :
       {"\xff", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
  // The cut-off pair gives one replacement character, not two, and the z after it is still
  // decoded.
  EXPECT_EQ(decode_utf8("a\xe2\x82z"), (std::u32string{U'a', 0xFFFD, U'z'}));
  EXPECT_EQ(encode_utf8(U"a\u00e9\U0001f600"), "a\u00e9\U0001f600");
  EXPECT_EQ(count_scalars("a\u00e9\U0001f600"), 3u);
}

TEST(Utf8, CutOnScalarBoundaries) {
  std::string e120;
  for (int i = 0; i < 130; ++i) e120 += "\u00e9";
  // 120 letters of two bytes each make 240 bytes.
  EXPECT_EQ(cut_to_scalars(e120, 120).size(), 240u);
  EXPECT_EQ(cut_to_scalars("ab", 5), "ab");
  EXPECT_EQ(cut_to_scalars("\U0001f600x", 1), "\U0001f600");
}

TEST(LowerCase, FullMappings) {
  EXPECT_EQ(to_lower_full("BUDGET - EDITOR"), "budget - editor");
  // One scalar becomes two here, so the result can't be written over the input in place.
  EXPECT_EQ(to_lower_full("\u0130"), "i\u0307");             // İ -> i + combining dot
  EXPECT_EQ(to_lower_full("\u039f\u03a3"), "\u03bf\u03c2");  // final sigma
  // The explicit length carries the zero byte; a plain literal would end at it.
  EXPECT_EQ(to_lower_full(std::string("A\0B", 3)), std::string("a\0b", 3));
  EXPECT_EQ(to_lower_full("A\xff"), "a\xEF\xBF\xBD");
  EXPECT_EQ(ascii_lowercase("\u00c9ABC"), "\u00c9abc");
  EXPECT_TRUE(ascii_iequals("org.Acme.Editor", "ORG.ACME.EDITOR"));
  EXPECT_FALSE(ascii_iequals("\u00c9", "\u00e9"));
}

TEST(OutsideText, MadeValidAndCapped) {
  EXPECT_EQ(make_valid_utf8("ok\xff\xfe!"), "ok\xEF\xBF\xBD\xEF\xBF\xBD!");
  std::string long_title(10000, 'x');
  // Each x is one scalar and one byte, so the byte size can be compared with the scalar limit.
  EXPECT_EQ(make_valid_utf8(long_title).size(), kOutsideTextMaxScalars);
  EXPECT_EQ(make_valid_utf8("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
}

TEST(OutsideText, QuotedAsAShortPrefixWithItsLength) {
  EXPECT_EQ(quote_prefix("pause "), "pause ");
  EXPECT_EQ(quote_prefix(std::string(64, 'x')), std::string(64, 'x'));
  // The default prefix is 64 characters, and the length in brackets is that of the whole input.
  EXPECT_EQ(quote_prefix(std::string(10485760, 'x')), std::string(64, 'x') + "\u2026 (10485760 bytes)");
  // Cut on a character, never inside one; invalid bytes made valid.
  EXPECT_EQ(quote_prefix("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026 (6 bytes)");
  // Replacing the bad byte makes the text longer, but nothing was cut, so no length is added.
  EXPECT_EQ(quote_prefix("a\xff"), "a\xEF\xBF\xBD");
}

TEST(PathComponent, LastComponent) {
  EXPECT_EQ(last_path_component("C:\\Tools\\Editor.exe"), "Editor.exe");
  EXPECT_EQ(last_path_component("/opt/tools/editor"), "editor");
  // A trailing separator gives an empty name; the folder before it is not used instead.
  EXPECT_EQ(last_path_component("/opt/tools/"), "");
  EXPECT_EQ(last_path_component("editor"), "editor");
}

}  // namespace
}  // namespace brelvano::core
