/*
 * Checks the strict readers that turn parsed JSON into scalars, enums and records, and the exact
 * error texts they give. Scalar readers return a value or an error. A RecordReader is told its
 * members in order, each with a target variable and a rule for being absent, and then reads either
 * an object by name or an array by position. It reports through an optional error, so an empty
 * result means success, the reverse of the scalar readers.
 */
#include "brelvano/core/json_read.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "brelvano/core/json.hpp"
#include "json_text.hpp"

namespace brelvano::core {
namespace {

TEST(ReadScalars, U32IsStrict) {
  EXPECT_EQ(read_u32(parse("30")).value(), 30u);
  EXPECT_EQ(read_u32(parse("4294967295")).value(), 4294967295u);
  // No conversion is made: 30.0 and 3e1 are whole in value but written as floating point, and even
  // -0 is refused.
  for (const char* bad : {"30.0", "3e1", "-1", "-0", "4294967296", "\"30\"", "true", "null"}) {
    EXPECT_FALSE(read_u32(parse(bad)).has_value()) << bad;
  }
  // An integer that is too large is OutOfRange, while a number of the wrong form is Type, so the
  // kind tells the two apart.
  EXPECT_EQ(read_u32(parse("4294967296")).error().kind, JsonReadErrorKind::OutOfRange);
  EXPECT_EQ(read_u32(parse("30.0")).error().kind, JsonReadErrorKind::Type);
  EXPECT_EQ(read_u32(parse("30.0")).error().message,
            "invalid type: floating point `30.0`, expected u32");
}

TEST(ReadScalars, OtherKinds) {
  EXPECT_EQ(read_i32(parse("-5")).value(), -5);
  EXPECT_FALSE(read_i32(parse("2147483648")).has_value());
  EXPECT_FALSE(read_i32(parse("-2147483649")).has_value());
  EXPECT_FALSE(read_i32(parse("1.0")).has_value());
  EXPECT_EQ(read_u64(parse("18446744073709551615")).value(), 18446744073709551615ull);
  EXPECT_FALSE(read_u64(parse("-1")).has_value());
  EXPECT_EQ(read_i64(parse("-9223372036854775808")).value(),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(read_f32(parse("135")).value(), 135.0f);
  EXPECT_EQ(read_f32(parse("0.1")).value(), 0.1f);
  // 16777217 is 2^24 + 1, which a float cannot hold, so it is rounded to the even neighbour and
  // not refused.
  EXPECT_EQ(read_f32(parse("16777217")).value(), 16777216.0f);
  // Larger than the largest float: the reader gives infinity and no error, so code that needs a
  // finite number must check for itself.
  EXPECT_TRUE(std::isinf(read_f32(parse("1e39")).value()));
  EXPECT_TRUE(std::signbit(read_f32(parse("-0")).value()));
  EXPECT_FALSE(read_f32(parse("\"1\"")).has_value());
  EXPECT_EQ(read_f64(parse("-3")).value(), -3.0);
  EXPECT_FALSE(read_bool(parse("1")).has_value());
  // Strings come back as written, blanks included; the list below likewise keeps blank and
  // repeated entries.
  EXPECT_EQ(read_string(parse("\" x \"")).value(), " x ");
  EXPECT_EQ(read_string_list(parse(R"(["a", " ", "a"])")).value(),
            (std::vector<std::string>{"a", " ", "a"}));
  for (const char* bad : {"null", "\"a\"", R"(["a", 1])"}) {
    EXPECT_FALSE(read_string_list(parse(bad)).has_value()) << bad;
  }
  // The result has two layers: the outer one says that reading worked, the inner one is empty
  // because the JSON was null.
  auto none = read_nullable(parse("null"), read_u32);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(read_nullable(parse("4"), read_u32).value(), std::optional<std::uint32_t>(4));
}

enum class Fit { Cover, Contain, Fill };
// The position of a name is turned into the enum value, so this list must keep the order of Fit.
constexpr std::array<std::string_view, 3> kFitNames{"cover", "contain", "fill"};

TEST(ReadEnum, StringOrSingleNullMember) {
  EXPECT_EQ(read_enum<Fit>(parse("\"contain\""), kFitNames).value(), Fit::Contain);
  // An enum may also be written as an object with one member whose value is null. Two members, an
  // empty object or another value are refused below.
  EXPECT_EQ(read_enum<Fit>(parse(R"({"fill": null})"), kFitNames).value(), Fit::Fill);
  auto unknown = read_enum<Fit>(parse("\"Cover\""), kFitNames);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind, JsonReadErrorKind::UnknownVariant);
  EXPECT_EQ(unknown.error().message,
            "unknown variant \"Cover\", expected `cover`, `contain` or `fill`");
  for (const char* bad : {"{}", R"({"fill": null, "cover": null})", R"({"fill": 1})",
                          R"({"x": null})", "0", "null", R"(["fill"])"}) {
    EXPECT_FALSE(read_enum<Fit>(parse(bad), kFitNames).has_value()) << bad;
  }
}

// The command arguments' form: the value in backticks, "one of" a list of more than two.
TEST(ReadEnum, TheOtherFormOfTheUnknownVariantText) {
  constexpr VariantText kOther{VariantText::Got::backticked, VariantText::List::one_of};
  const std::array<std::string_view, 2> two{"blur", "solidFill"};
  EXPECT_EQ(read_enum_index(parse("\"Cover\""), kFitNames, kOther).error().message,
            "unknown variant `Cover`, expected one of `cover`, `contain`, `fill`");
  EXPECT_EQ(read_enum_index(parse(R"({"x": null})"), two, kOther).error().message,
            "unknown variant `x`, expected `blur` or `solidFill`");
  EXPECT_EQ(json_unknown_variant("x", std::span<const std::string_view>(two).first(1), kOther).message,
            "unknown variant `x`, expected `blur`");
}

// One member for each rule of absence, plus one with an alias. The array form goes by the order in
// which read_sample names them.
struct Sample {
  std::uint32_t a = 7;        // defaulted
  std::string name;           // required
  std::optional<float> opt;   // nullable
  bool flag = false;          // required
  std::string mode = "auto";  // defaulted, alias "legacyMode"
};

// Returns the error, or nothing on success, which is why the tests assert false for a good read.
// The reader writes straight into s, and a defaulted member that is absent keeps the value s
// already had.
std::optional<JsonReadError> read_sample(const Json& v, Sample& s) {
  RecordReader r("Sample");
  // The alias belongs to the member named just before it, here "mode".
  r.member("a", MemberPresence::Defaulted, s.a, read_u32)
      .member("name", MemberPresence::Required, s.name, read_string)
      .member("opt", MemberPresence::Nullable, s.opt, read_f32)
      .member("flag", MemberPresence::Required, s.flag, read_bool)
      .member("mode", MemberPresence::Defaulted, s.mode, read_string)
      .alias("legacyMode");
  return r.read(v);
}

TEST(RecordReader, ObjectForm) {
  Sample s;
  // "Name" differs from "name" in case, so it is an unknown member like "zz" and skipped; its
  // value 5 would otherwise fail as a string.
  ASSERT_FALSE(read_sample(parse(R"({"flag": true, "name": "n", "Name": 5, "zz": {}})"), s));
  EXPECT_EQ(s.a, 7u);
  EXPECT_EQ(s.name, "n");
  // A nullable member may be left out of an object, unlike in the array form, where its place has
  // to be filled with null.
  EXPECT_FALSE(s.opt.has_value());
  EXPECT_TRUE(s.flag);

  Sample t;
  ASSERT_FALSE(
      read_sample(parse(R"({"flag": false, "name": "", "opt": 2, "legacyMode": "x"})"), t));
  EXPECT_EQ(t.opt, std::optional<float>(2.0f));
  EXPECT_EQ(t.mode, "x");
}

TEST(RecordReader, ErrorPrecedence) {
  struct Case {
    const char* json;
    JsonReadErrorKind kind;
    const char* message;
  } cases[] = {
      // Missing members are tested in member order, after every present member read.
      {R"({})", JsonReadErrorKind::MissingMember, "missing field `name`"},
      {R"({"name": "n"})", JsonReadErrorKind::MissingMember, "missing field `flag`"},
      // A malformed member beats a missing one, whatever the order.
      {R"({"a": -1})", JsonReadErrorKind::OutOfRange, "invalid value: integer `-1`, expected u32"},
      // The first failing member in byte order of names wins.
      {R"({"flag": 1, "a": "x"})", JsonReadErrorKind::Type,
       "invalid type: string \"x\", expected u32"},
      // Both spellings: the second met in byte order is the duplicate.
      {R"({"legacyMode": "a", "mode": "b", "name": "n", "flag": true})",
       JsonReadErrorKind::DuplicateMember, "duplicate field `mode`"},
      // ... unless an earlier member fails first ("flag" < "legacyMode").
      {R"({"legacyMode": "a", "mode": "b", "flag": 0})", JsonReadErrorKind::Type,
       "invalid type: integer `0`, expected a boolean"},
      {"5", JsonReadErrorKind::Type, "invalid type: integer `5`, expected struct Sample"},
      {"null", JsonReadErrorKind::Type, "invalid type: null, expected struct Sample"},
  };
  for (const auto& c : cases) {
    // A new target for each case, so nothing read by one case can reach the next.
    Sample s;
    auto error = read_sample(parse(c.json), s);
    ASSERT_TRUE(error.has_value()) << c.json;
    EXPECT_EQ(error->kind, c.kind) << c.json;
    EXPECT_EQ(error->message, c.message) << c.json;
  }
}

TEST(RecordReader, ArrayForm) {
  Sample s;
  // Nullable and required elements must be there; trailing defaulted ones may be left off.
  ASSERT_FALSE(read_sample(parse(R"([1, "n", null, true])"), s));
  EXPECT_EQ(s.a, 1u);
  EXPECT_EQ(s.mode, "auto");
  Sample t;
  ASSERT_FALSE(read_sample(parse(R"([1, "n", 0.5, true, "m"])"), t));
  EXPECT_EQ(t.mode, "m");
  // The first three end before the required "flag" in fourth place, and the last has six elements
  // for five members.
  for (const char* short_or_long :
       {"[]", R"([1, "n"])", R"([1, "n", null])", R"([1, "n", null, true, "m", 6])"}) {
    Sample u;
    auto error = read_sample(parse(short_or_long), u);
    ASSERT_TRUE(error.has_value()) << short_or_long;
    EXPECT_EQ(error->kind, JsonReadErrorKind::Length) << short_or_long;
  }
  Sample v;
  auto error = read_sample(parse(R"(["x", "n", null, true, "m", 6])"), v);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, JsonReadErrorKind::Type);  // elements are read before the length is judged
}

// read_kind_tag returns the position in this list.
constexpr std::array<std::string_view, 2> kKinds{"solid", "linearGradient"};

TEST(ReadKindTag, AnywhereInObjectFirstInArray) {
  EXPECT_EQ(read_kind_tag(parse(R"({"a": 1, "kind": "linearGradient", "z": 2})"), kKinds).value(),
            1u);
  EXPECT_EQ(read_kind_tag(parse(R"(["solid", "#fff"])"), kKinds).value(), 0u);
  struct Case {
    const char* json;
    JsonReadErrorKind kind;
  } cases[] = {
      {"{}", JsonReadErrorKind::MissingMember},
      {"[]", JsonReadErrorKind::MissingMember},
      {R"({"kind": 1})", JsonReadErrorKind::Type},
      {R"({"kind": "Solid"})", JsonReadErrorKind::UnknownVariant},
      {R"([null])", JsonReadErrorKind::Type},
      {"\"solid\"", JsonReadErrorKind::Type},
  };
  for (const auto& c : cases) {
    // An absent tag, in an empty object or array, is MissingMember. A tag that is no string is
    // Type, as is a value that is neither object nor array.
    auto r = read_kind_tag(parse(c.json), kKinds);
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error().kind, c.kind) << c.json;
  }
  EXPECT_EQ(read_kind_tag(parse(R"({"kind": "x"})"), kKinds).error().message,
            "unknown variant \"x\", expected `solid` or `linearGradient`");
}

TEST(RecordReader, ArrayFromOffset) {
  std::string color;
  RecordReader r("Solid");
  r.member("color", MemberPresence::Required, color, read_string);
  // Reading starts at element 1, so the tag in front is not taken for the colour.
  EXPECT_FALSE(r.read_array(parse(R"(["solid", "#fff"])"), 1));
  EXPECT_EQ(color, "#fff");
  // The length is judged from the offset on: here nothing is left for the one required member, and
  // below there is one element too many.
  EXPECT_TRUE(r.read_array(parse(R"(["solid"])"), 1));
  EXPECT_TRUE(r.read_array(parse(R"(["solid", "#fff", 1])"), 1));
}

}  // namespace
}  // namespace brelvano::core
