/*
 * Feeds literal texts to parse_json and checks both outcomes of its result: a Json value whose
 * number kinds, member order and string bytes are inspected, or an error with a reason, line and
 * column. Each test parses its own texts, so no state passes between them.
 */
#include "brelvano/core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace brelvano::core {
namespace {

TEST(ParseJson, NumberKindsStayApart) {
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, so it is read as
  // a float. A fraction or an exponent also makes a float, even where the value is whole.
  auto v = parse_json(R"({"u": 30, "n": -30, "f": 30.0, "e": 3e1, "big": 18446744073709551616})");
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v->at("u").is_number_unsigned());
  EXPECT_TRUE(v->at("n").is_number_integer());
  EXPECT_FALSE(v->at("n").is_number_unsigned());
  EXPECT_TRUE(v->at("f").is_number_float());
  EXPECT_TRUE(v->at("e").is_number_float());
  EXPECT_TRUE(v->at("big").is_number_float());
}

TEST(ParseJson, MinusZeroIsNegativeFloatZero) {
  for (const char* text : {"-0", "[-0]"}) {
    auto v = parse_json(text);
    ASSERT_TRUE(v.has_value()) << text;
    const Json& n = v->is_array() ? v->at(0) : *v;
    ASSERT_TRUE(n.is_number_float()) << text;
    // -0.0 == 0.0 is true, so only the sign bit can show that the minus survived.
    EXPECT_TRUE(std::signbit(n.get<double>()));
  }
  auto zero = parse_json("0");
  ASSERT_TRUE(zero.has_value());
  EXPECT_TRUE(zero->is_number_unsigned());
}

TEST(ParseJson, LaterDuplicateWinsAndMembersAreInByteOrder) {
  auto v = parse_json(R"({"b": 1, "\u00e9": 2, "a": {"x": [1]}, "B": 3, "a": 4})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->at("a"), Json(4u));
  std::string order;
  for (const auto& [name, value] : v->items()) {
    order += name + ",";
  }
  // Byte order puts "B" (0x42) before "a" (0x61), and é last because its UTF-8 form starts with
  // 0xC3.
  EXPECT_EQ(order, "B,a,b,\u00e9,");
}

TEST(ParseJson, RefusedDuplicateNamesTheMember) {
  auto v = parse_json("{\"a\": 1,\n \"a\": 2}", {.refuse_duplicates = true});
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().reason, "duplicate member \"a\"");
  EXPECT_EQ(v.error().line, 2u);
  // The same name at two depths belongs to two objects and is no duplicate.
  EXPECT_TRUE(parse_json(R"({"a": {"a": 1}})", {.refuse_duplicates = true}).has_value());
}

TEST(ParseJson, ErrorsCarryLineAndColumn) {
  auto v = parse_json("{\n  \"a\": tru\n}");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().line, 2u);
  EXPECT_EQ(v.error().column, 11u);  // the line break that ends "tru"
  EXPECT_EQ(v.error().message().find("[json.exception"), std::string::npos);
  EXPECT_NE(v.error().message().find("at line 2, column 11"), std::string::npos);
}

TEST(ParseJson, RefusesMalformedDocuments) {
  for (const char* text : {"", "   ", "{} x", "[1,]", "{\"a\" 1}", "1e400", "-1e400", "\"\\ud800\"",
                           "\"\xff\"", "\"a\x01\"", "nul", "{\"a\":1}}"}) {
    EXPECT_FALSE(parse_json(text).has_value()) << text;
  }
}

TEST(ParseJson, AcceptsByteOrderMarkAndEdgeValues) {
  auto bom = parse_json("\xEF\xBB\xBF{\"a\": 1}");
  ASSERT_TRUE(bom.has_value());
  EXPECT_EQ(bom->at("a"), Json(1u));
  auto v = parse_json(R"(["a\u0000b", 1e39, -9223372036854775808])");
  ASSERT_TRUE(v.has_value());
  // The escaped NUL counts as one byte of the string and does not end it.
  EXPECT_EQ(v->at(0).get_ref<const std::string&>().size(), 3u);
  EXPECT_TRUE(v->at(1).is_number_float());
  EXPECT_TRUE(v->at(2).is_number_integer());
}

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ParseJson, DepthLimit) {
  EXPECT_TRUE(parse_json(nested_arrays(kJsonMaxDepth)).has_value());
  auto too_deep = parse_json(nested_arrays(kJsonMaxDepth + 1));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().reason, "document nested deeper than 128 levels");
  // The column is that of the first bracket past the limit, the 129th.
  EXPECT_EQ(too_deep.error().column, kJsonMaxDepth + 1);

  // A crafted document far deeper than any stack could copy is refused.
  std::string objects;
  for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(parse_json(objects).has_value());
  EXPECT_FALSE(parse_json(nested_arrays(200000)).has_value());
}

}  // namespace
}  // namespace brelvano::core
