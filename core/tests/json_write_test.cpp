/*
 * Checks the ways a value becomes JSON: float and string formatting, the streaming JsonWriter, the
 * JsonValueBuilder that takes the same calls but yields a Json, and the json_put functions that
 * set members of an existing object. Expected texts are compared byte for byte, and floats are
 * also sent back through parse_json. The writer keeps the order of the calls, while a Json is
 * written in name order.
 */
#include "brelvano/core/json_write.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "brelvano/core/json.hpp"

namespace brelvano::core {
namespace {

// The shortest digits that give the same float back are used. Values from 0.000001 to
// 1000000000000.0 are written out in full, and those beyond (1e-7, 1e13) take an exponent. Whole
// numbers keep ".0" so that they parse as floats again, and non-finite values become null because
// JSON has no text for them.
TEST(FormatJsonF32, Layout) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {3.0f, "3.0"},
      {0.1f, "0.1"},
      {12.34f, "12.34"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1.5e13f, "1.5e13"},
      {1e30f, "1e30"},
      {-2.5f, "-2.5"},
      {FLT_MAX, "3.4028235e38"},
      {FLT_TRUE_MIN, "1e-45"},
      {135.0f, "135.0"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_json_f32(c.value), c.text) << c.text;
  }
}

TEST(FormatJsonF32, RoundTripsThroughTheParser) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns reach tiny and huge exponents alike, which a uniform range of values
    // would hardly do. The fixed seed repeats the same patterns in each run.
    std::uint32_t b = bits(rng);
    float f;
    std::memcpy(&f, &b, sizeof f);
    if (!std::isfinite(f)) continue;
    auto parsed = parse_json(format_json_f32(f));
    ASSERT_TRUE(parsed.has_value()) << format_json_f32(f);
    ASSERT_TRUE(parsed->is_number_float());
    float back = static_cast<float>(parsed->get<double>());
    // Comparing the bytes tells -0.0 from 0.0, which == would not.
    ASSERT_EQ(std::memcmp(&back, &f, sizeof f), 0) << format_json_f32(f);
  }
}

TEST(AppendJsonString, MinimalEscaping) {
  std::string out;
  // The length of 19 bytes is given because the text ends in a NUL that a plain C string would
  // lose.
  append_json_string(out, std::string("q\"b\\\b\f\n\r\t\x01\x1f\x7f/\u00e9\u2028\0", 19));
  EXPECT_EQ(out, "\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f/\u00e9\u2028\\u0000\"");
  out.clear();
  // The literal is split because "b" is a hex digit and would join the \xff escape. ED A0 80
  // encodes a surrogate, which UTF-8 forbids, so each of its three bytes becomes its own U+FFFD.
  append_json_string(out,
                     "a\xff"
                     "b\xed\xa0\x80");
  EXPECT_EQ(out,
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

// One call sequence serves the writer and the builder. Each member needs key() before its value,
// and each begin its matching end.
template <class W>
void write_sample(W& w) {
  w.begin_object();
  w.key("z");
  w.value_u32(1);
  w.key("list");
  w.begin_array();
  w.value_string("a");
  w.value_f32(3.0f);
  w.end_array();
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.key("obj");
  w.begin_object();
  w.key("n");
  w.value_null();
  w.end_object();
  w.key("none");
  w.begin_object();
  w.end_object();
  w.key("neg");
  w.value_i32(-4);
  w.key("t");
  w.value_bool(true);
  w.end_object();
}

TEST(JsonWriter, CompactAndIndentedLayouts) {
  JsonWriter compact(JsonLayout::Compact);
  write_sample(compact);
  EXPECT_EQ(compact.str(),
            R"({"z":1,"list":["a",3.0],"empty":[],"obj":{"n":null},"none":{},"neg":-4,"t":true})");
  JsonWriter indented(JsonLayout::Indented);
  write_sample(indented);
  EXPECT_EQ(indented.str(),
            "{\n"
            "  \"z\": 1,\n"
            "  \"list\": [\n"
            "    \"a\",\n"
            "    3.0\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"obj\": {\n"
            "    \"n\": null\n"
            "  },\n"
            "  \"none\": {},\n"
            "  \"neg\": -4,\n"
            "  \"t\": true\n"
            "}");
}

TEST(JsonValueBuilder, BuildsTheSameValueWithWidenedFloats) {
  JsonValueBuilder b;
  write_sample(b);
  Json v = b.take();
  EXPECT_TRUE(v.at("z").is_number_unsigned());
  EXPECT_TRUE(v.at("neg").is_number_integer());
  EXPECT_TRUE(v.at("list").at(1).is_number_float());
  JsonValueBuilder f;
  f.begin_array();
  // 0.1f is widened to a double as it is, not rounded to the double 0.1, and infinity is stored as
  // null.
  f.value_f32(0.1f);
  f.value_f32(std::numeric_limits<float>::infinity());
  f.end_array();
  Json fv = f.take();
  EXPECT_EQ(fv.at(0).get<double>(), static_cast<double>(0.1f));
  EXPECT_TRUE(fv.at(1).is_null());
  // Text of an in-memory value keeps the Json's (name) order.
  EXPECT_EQ(write_json(v),
            R"({"empty":[],"list":["a",3.0],"neg":-4,"none":{},"obj":{"n":null},"t":true,"z":1})");
}

TEST(JsonPut, MemberWriters) {
  Json doc = Json::object();
  json_put_u32(doc, "u", 7);
  json_put_f32(doc, "f", 0.1f);
  json_put_f32(doc, "nan", std::nanf(""));
  json_put_bool(doc, "b", false);
  json_put_string(doc, "s", "x");
  json_put_string_list(doc, "l", {"a", "b"});
  json_put_null(doc, "n");
  EXPECT_TRUE(doc.at("u").is_number_unsigned());
  EXPECT_EQ(doc.at("f").get<double>(), static_cast<double>(0.1f));
  EXPECT_TRUE(doc.at("nan").is_null());
  // 0.10000000149011612 is 0.1f seen as a double: a Json holds doubles, so the short float text
  // "0.1" is gone once the value is stored.
  EXPECT_EQ(
      write_json(doc),
      R"({"b":false,"f":0.10000000149011612,"l":["a","b"],"n":null,"nan":null,"s":"x","u":7})");
}

}  // namespace
}  // namespace brelvano::core
