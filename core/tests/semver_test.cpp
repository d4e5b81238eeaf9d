/*
 * Checks the version parser, the writer that turns a version back into text, and the order between
 * versions. Accepted texts must come back unchanged after parsing and writing, and malformed ones
 * must give no value. The order is tested on neighbours in one ascending list, in both directions.
 */
#include "brelvano/core/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelvano::core {
namespace {

TEST(SemVer, StrictTextFormAndCanonicalWriting) {
  // The last entry is 2^64 - 1, the most an unsigned 64-bit number can hold. The list of bad texts
  // has the same number plus one.
  for (const char* good : {"1.0.5", "0.0.0", "10.20.30", "1.0.6-beta.1", "1.0.0-alpha-a.b-c", "1.0.0+001",
                           "1.0.0-rc.1+build.1.sha-5114f85", "18446744073709551615.0.0"}) {
    const auto parsed = parse_semver(good);
    ASSERT_TRUE(parsed.has_value()) << good;
    EXPECT_EQ(semver_text(*parsed), good);
  }
  for (const char* bad : {"", "1", "1.0", "1.0.5.1", " 1.0.5", "1.0.5 ", "v1.0.5", "01.0.5", "1.00.5", "1.0.05",
                          "1.0.5-", "1.0.5+", "1.0.5-01", "1.0.5-a..b", "1.0.5+a..b", "1.0.5-a_b", "1.-1.0",
                          "18446744073709551616.0.0", "1.0.5+é"}) {
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
  }
}

// Each version orders strictly above the one before it.
TEST(SemVer, OrderIsPrecedenceThenBuildMetadata) {
  // Numeric parts compare as numbers, so beta.2 comes before beta.11, which a comparison of text
  // would reverse. The 20-digit and 21-digit beta numbers exceed 64 bits, so they have to be
  // ordered without being converted to such an integer.
  const std::vector<std::string> ascending = {
      "1.0.0-alpha",      "1.0.0-alpha.1",  "1.0.0-alpha.beta", "1.0.0-beta",      "1.0.0-beta.2",
      "1.0.0-beta.11",    "1.0.0-rc.1",     "1.0.0",            "1.0.0+1",         "1.0.0+2",
      "1.0.0+10",         "1.0.0+10.1",     "1.0.0+a",          "1.0.0+b",         "1.0.5",
      "1.0.6-beta.99999999999999999999", "1.0.6-beta.100000000000000000000", "1.0.6", "1.10.0", "2.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto low = parse_semver(ascending[i]);
    const auto high = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(low && high) << ascending[i] << " " << ascending[i + 1];
    EXPECT_EQ(compare_semver(*low, *high), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare_semver(*high, *low), std::strong_ordering::greater) << ascending[i + 1];
  }
  EXPECT_EQ(compare_semver(*parse_semver("1.0.5"), *parse_semver("1.0.5")), std::strong_ordering::equal);
  // The same number written two ways is still two texts.
  EXPECT_NE(compare_semver(*parse_semver("1.0.0+01"), *parse_semver("1.0.0+1")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace brelvano::core
