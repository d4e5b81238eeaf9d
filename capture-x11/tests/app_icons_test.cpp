/*
 * Exercises icon picking, the per-application icon cache and the reading of a process's start
 * time. The icon tests build property words by hand and decode the PNG that comes back to look at
 * single pixels. The cache tests share a fixture whose clock, live pids and start times are plain
 * fields read through hooks, so a test passes time or ends a process by changing a field. Its
 * render counter then tells a remembered icon from a newly drawn one.
 */
#include "brelvano/capture_x11/app_icons.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <map>
#include <set>

#include "brelvano/image/image.hpp"

namespace brelvano::capture_x11 {
namespace {

using namespace std::chrono_literals;

// _NET_WM_ICON words for one w x h record of a single ARGB colour.
std::vector<std::uint32_t> record(std::uint32_t w, std::uint32_t h, std::uint32_t argb) {
  std::vector<std::uint32_t> words{w, h};
  // The product is taken in size_t. A side of 0 leaves just the two size words, and 1024 x 1 gives
  // 1026 words.
  words.insert(words.end(), std::size_t{w} * h, argb);
  return words;
}
// Puts records back to back with nothing between them, so the start of the next one follows only
// from the width and height of the one before.
std::vector<std::uint32_t> join(std::initializer_list<std::vector<std::uint32_t>> parts) {
  std::vector<std::uint32_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The colour at the centre of a PNG icon, RGBA.
std::array<std::uint8_t, 4> centre(const capture::Thumbnail& icon) {
  auto image = image::decode_png(icon.bytes, image::PixelFormat::Rgba, {});
  EXPECT_TRUE(image);
  // Row height/2, column width/2, four bytes a pixel: for 64 x 64 that is pixel 32 * 64 + 32 =
  // 2080, byte 8320.
  const std::uint8_t* p = image->pixels.data() + (std::size_t{image->height / 2} * image->width + image->width / 2) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(AppIcons, SizesAreClampedTo16Through512) {
  EXPECT_EQ(clamp_icon_size(0), 16u);
  EXPECT_EQ(clamp_icon_size(16), 16u);
  EXPECT_EQ(clamp_icon_size(64), 64u);
  EXPECT_EQ(clamp_icon_size(4096), 512u);
}

// With 64 asked for, 32 is too small and 96 wins over 128 although it comes last, so the order of
// records does not decide. In the second half both 32 and 16 fall short, and 32 is taken.
TEST(AppIcons, NetWmIconPicksTheSmallestLargeEnoughElseTheLargest) {
  const auto red = record(32, 32, 0xFFFF0000u);
  const auto green = record(128, 128, 0xFF00FF00u);
  const auto blue = record(96, 96, 0xFF0000FFu);
  auto icon = icon_from_net_wm_icon(join({red, green, blue}), 64);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 64u);
  EXPECT_EQ(icon->height, 64u);
  EXPECT_FALSE(icon->jpeg);
  EXPECT_EQ(centre(*icon), (std::array<std::uint8_t, 4>{0, 0, 255, 255})) << "96 is the smallest at least 64";
  auto small = icon_from_net_wm_icon(join({red, record(16, 16, 0xFF00FF00u)}), 64);
  ASSERT_TRUE(small);
  EXPECT_EQ(centre(*small), (std::array<std::uint8_t, 4>{255, 0, 0, 255})) << "else the largest";
}

// A 64 x 32 picture fills the width of a 64 square and leaves 16 empty rows above and below. Byte
// 3 is the alpha of the first pixel, in the empty part; row 32 lies inside the picture, which
// covers rows 16 to 47.
TEST(AppIcons, AWideIconIsCentredInATransparentSquare) {
  auto icon = icon_from_net_wm_icon(record(64, 32, 0xFF102030u), 64);
  ASSERT_TRUE(icon);
  auto image = image::decode_png(icon->bytes, image::PixelFormat::Rgba, {});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels[3], 0) << "top row transparent";
  const std::uint8_t* mid = image->pixels.data() + (32 * 64 + 5) * 4;
  EXPECT_EQ(mid[0], 0x10);
  EXPECT_EQ(mid[1], 0x20);
  EXPECT_EQ(mid[2], 0x30);
  EXPECT_EQ(mid[3], 255);
}

TEST(AppIcons, RecordsAreCheckedAgainstTheDataLeft) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> words;
    bool icon;
  };
  auto claims_more = record(16, 16, 0xFFFFFFFFu);
  // The header still promises 256 pixels, but only 255 words follow it.
  claims_more.resize(claims_more.size() - 1);
  // The wrapping case is built to fool 32-bit arithmetic: 0xFFFFFFFF squared is 1 modulo 2^32, and
  // exactly one word follows. The zero-height case shows that a bad record ends the search, since
  // the good one behind it is not used; a good record ahead of a bad one still counts.
  const Case cases[] = {
      {"empty", {}, false},
      {"one word", {16}, false},
      {"claims more than it holds", claims_more, false},
      {"zero width", {0, 16}, false},
      {"zero height then data", join({{16, 0}, record(16, 16, 0xFFFFFFFFu)}), false},
      {"a side above 1024", {1025, 1, 0}, false},
      {"huge sides whose product wraps", {0xFFFFFFFFu, 0xFFFFFFFFu, 0}, false},
      {"a good record before a broken one", join({record(16, 16, 0xFF00FF00u), {4096, 4096}}), true},
      {"1024 a side", record(1024, 1, 0xFF00FF00u), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(icon_from_net_wm_icon(c.words, 32).has_value(), c.icon) << c.what;
  }
}

class IconCache : public ::testing::Test {
 protected:
  // Starts an hour past the clock's epoch, which leaves room for the test that sets the time back
  // by an hour.
  AppIconCache::Clock::time_point t = AppIconCache::Clock::time_point{} + 1h;
  std::set<std::int32_t> running{42, 43};
  std::map<std::int32_t, std::uint64_t> started{{42, 1000}, {43, 1000}};  // no entry: unreadable
  // The hooks read the fields at each call, so a change made in a test takes effect at the cache's
  // next question. The fields are declared before the cache and so exist before it does.
  AppIconCache cache{AppIconCache::Hooks{[this] { return t; }, [this](std::int32_t pid) { return running.contains(pid); },
                                         [this](std::int32_t pid) -> std::optional<std::uint64_t> {
                                           const auto it = started.find(pid);
                                           if (it == started.end()) return std::nullopt;
                                           return it->second;
                                         }}};
  int renders = 0;

  // `succeed` matters only when the cache really calls the renderer. A remembered failure gives
  // nothing even with `succeed` true, and failed renders are counted too.
  std::optional<capture::Thumbnail> get(const AppKey& key, std::uint32_t size, bool succeed = true) {
    return cache.get(key, size, [&]() -> std::optional<capture::Thumbnail> {
      ++renders;
      if (!succeed) return std::nullopt;
      return capture::Thumbnail{{1, 2, 3}, size, size, false};
    });
  }
};

TEST_F(IconCache, OneRenderPerApplicationAndSize) {
  EXPECT_TRUE(get(AppKey::of_bundle("org.gnome.Terminal"), 64));
  EXPECT_TRUE(get(AppKey::of_bundle("org.gnome.Terminal"), 64));
  EXPECT_EQ(renders, 1);
  EXPECT_TRUE(get(AppKey::of_bundle("org.gnome.Terminal"), 32));
  EXPECT_EQ(renders, 2);
  EXPECT_EQ(cache.size(), 2u);
}

// The second request could succeed, but at 29 s the failure still answers for it; at exactly 30 s
// the renderer runs again.
TEST_F(IconCache, AFailureIsNotTriedAgainFor30Seconds) {
  EXPECT_FALSE(get(AppKey::of_pid(42), 64, false));
  t += 29s;
  EXPECT_FALSE(get(AppKey::of_pid(42), 64));
  EXPECT_EQ(renders, 1);
  t += 1s;
  EXPECT_TRUE(get(AppKey::of_pid(42), 64));
  EXPECT_EQ(renders, 2);
  // A clock that went backwards keeps a failure fresh.
  EXPECT_FALSE(get(AppKey::of_pid(43), 64, false));
  // The failure of 43 now lies an hour in the future. It still holds, so the count stays at 3, the
  // third being that failed render.
  t -= 1h;
  EXPECT_FALSE(get(AppKey::of_pid(43), 64));
  EXPECT_EQ(renders, 3);
}

TEST_F(IconCache, TheLeastRecentlyUsedGoesAndEndedProcessesToo) {
  // Fills the cache to its limit of 128 entries, app.0 being the oldest.
  for (std::uint32_t i = 0; i < 128; ++i) get(AppKey::of_bundle("app." + std::to_string(i)), 64);
  EXPECT_EQ(cache.size(), 128u);
  get(AppKey::of_bundle("app.0"), 64);  // a hit makes app.1 the oldest
  get(AppKey::of_bundle("app.new"), 64);
  EXPECT_EQ(cache.size(), 128u);
  EXPECT_TRUE(cache.contains(AppKey::of_bundle("app.0"), 64));
  EXPECT_FALSE(cache.contains(AppKey::of_bundle("app.1"), 64));

  get(AppKey::of_pid(42), 64);
  EXPECT_TRUE(cache.contains(AppKey::of_pid(42), 64));
  // The end of a process removes nothing by itself; its entry goes when the next new icon is
  // stored.
  running.erase(42);
  get(AppKey::of_bundle("app.other"), 64);
  EXPECT_FALSE(cache.contains(AppKey::of_pid(42), 64)) << "gone after the next store";
}

// The answer has two layers: the outer optional says whether the cache knows the pid at this size,
// the inner one holds the icon or, for a remembered failure, nothing.
TEST_F(IconCache, AProcessAskedForBeforeIsAnsweredWithoutResolvingItAgain) {
  EXPECT_FALSE(cache.find_for_pid(42, 64).has_value()) << "never asked: a miss";
  const auto render = [&]() -> std::optional<capture::Thumbnail> {
    ++renders;
    return capture::Thumbnail{{1, 2, 3}, 64, 64, false};
  };
  // Two processes of one application share its entry.
  EXPECT_TRUE(cache.get_for_pid(42, AppKey::of_bundle("org.gnome.Terminal"), 64, render));
  // No render is needed here, as the application's icon is already held.
  EXPECT_TRUE(cache.get_for_pid(43, AppKey::of_bundle("org.gnome.Terminal"), 64, render));
  EXPECT_EQ(renders, 1);
  const auto hit = cache.find_for_pid(42, 64);
  ASSERT_TRUE(hit.has_value());
  ASSERT_TRUE(hit->has_value());
  EXPECT_EQ((*hit)->bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(cache.find_for_pid(42, 32).has_value()) << "another size is another entry";
  // A fresh failure is a hit too, answered with nothing; a stale one is a miss.
  EXPECT_FALSE(cache.get_for_pid(43, AppKey::of_pid(43), 32, [] { return std::optional<capture::Thumbnail>{}; }));
  const auto failed = cache.find_for_pid(43, 32);
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->has_value());
  // 31 s is past the 30 s for which a failure holds, so the pid must be asked for anew.
  t += 31s;
  EXPECT_FALSE(cache.find_for_pid(43, 32).has_value());
  // An ended process's pid names nothing once the cache next stores.
  running.erase(42);
  get(AppKey::of_bundle("app.other"), 64);
  EXPECT_FALSE(cache.find_for_pid(42, 64).has_value());
}

// A pid alone does not identify a process, so the start time has to match as well. Going from 1000
// to 2000 under pid 42 stands for a new process, while 42 stays in `running` throughout.
TEST_F(IconCache, APidUsedAgainNamesNothingOfTheProcessThatHadItBefore) {
  struct Case {
    const char* what;
    AppKey key;
  };
  const Case cases[] = {
      {"an application of its own", AppKey::of_pid(42)},
      {"an application known by its desktop entry", AppKey::of_bundle("org.gnome.Terminal")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before left 2000 here.
    started[42] = 1000;
    const auto render_as = [&](std::uint8_t mark) {
      // `mark` is copied because the returned lambda outlives the call that made it; the counter
      // is the fixture's own and is held by reference.
      return [&renders = renders, mark]() -> std::optional<capture::Thumbnail> {
        ++renders;
        return capture::Thumbnail{{mark}, 64, 64, false};
      };
    };
    ASSERT_TRUE(cache.get_for_pid(42, c.key, 64, render_as(1)));
    ASSERT_TRUE(cache.find_for_pid(42, 64).has_value());
    // The process ends and another starts under the same pid before the cache stores again.
    started[42] = 2000;
    EXPECT_FALSE(cache.find_for_pid(42, 64).has_value()) << "the old process's icon";
    // The new process is asked for under its own pid key in both cases. In the first that is the
    // very key the old icon was stored under, so the key alone must not bring back mark 1.
    const auto own = cache.get_for_pid(42, c.key.kind == AppKey::Kind::Pid ? c.key : AppKey::of_pid(42), 64,
                                       render_as(2));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->bytes, std::vector<std::uint8_t>{2}) << "drawn for the new process";
    const auto hit = cache.find_for_pid(42, 64);
    ASSERT_TRUE(hit.has_value() && hit->has_value());
    EXPECT_EQ((*hit)->bytes, std::vector<std::uint8_t>{2});
  }
  // A process whose start time cannot be read is drawn each time, never remembered.
  started.erase(43);
  const int before = renders;
  for (int i = 0; i < 2; ++i) {
    // The caller still gets the icon, yet nothing is kept, so both rounds draw.
    EXPECT_TRUE(cache.get_for_pid(43, AppKey::of_pid(43), 64, [&]() -> std::optional<capture::Thumbnail> {
      ++renders;
      return capture::Thumbnail{{3}, 64, 64, false};
    }));
    EXPECT_FALSE(cache.find_for_pid(43, 64).has_value());
  }
  EXPECT_EQ(renders, before + 2);
}

TEST(AppIcons, StartTimeIsField22OfTheStatLine) {
  struct Case {
    std::string stat;
    std::optional<std::uint64_t> start;
  };
  // The state letter S is field 3, which makes 12345 field 22. Counting has to start after the
  // last ')': from the first one in "(a b) c)", everything shifts by one and field 22 would read
  // 0.
  const std::string tail = " S 1 1 1 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 12345 1000000 50";
  const Case cases[] = {
      {"42 (xterm)" + tail, 12345},
      {"42 (a b) c)" + tail, 12345},  // a name with spaces and ')'
      {"42 ()" + tail, 12345},
      {"42 (xterm) S 1 1", std::nullopt},  // cut short
      {"42 (xterm) S 1 1 1 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 12x45 1", std::nullopt},
      {"42 xterm" + tail, std::nullopt},  // no name
      {"", std::nullopt},
  };
  // "12x45" gives nothing rather than 12, so the field must be a number to its end.
  for (const Case& c : cases) EXPECT_EQ(start_time_of_stat(c.stat), c.start) << c.stat;
  // Asks the running system about this test's own process, which surely exists.
  EXPECT_TRUE(process_start_time(static_cast<std::int32_t>(::getpid())).has_value());
  EXPECT_FALSE(process_start_time(0).has_value());
}

TEST(AppKeys, DebugForms) {
  EXPECT_EQ(debug_string(AppKey::of_bundle("com.x")), "Bundle(\"com.x\")");
  EXPECT_EQ(debug_string(AppKey::of_pid(42)), "Pid(42)");
}

}  // namespace
}  // namespace brelvano::capture_x11
