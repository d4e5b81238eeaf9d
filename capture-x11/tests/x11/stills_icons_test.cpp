#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "brelvano/capture_x11/app_icons.hpp"
#include "brelvano/capture_x11/x11_backend.hpp"
#include "brelvano/image/image.hpp"
#include "icon_reader.hpp"
#include "stills.hpp"
#include "support/redirect_probe.hpp"
#include "support/x11_client.hpp"

namespace brelvano::capture_x11 {
namespace {

using namespace std::chrono_literals;
using testing::TestClient;
using testing::wait_until;

// Moves a client window as a pager would (the window manager honours it).
void move_window(xcb_window_t window, std::int32_t x, std::int32_t y) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
  xcb_configure_window(c, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

// The share of a decoded picture's pixels near an RGB colour.
double share_of(const image::Image& rgb, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::size_t near = 0;
  const std::size_t n = std::size_t{rgb.width} * rgb.height;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = rgb.pixels.data() + i * 3;
    near += std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40;
  }
  return static_cast<double>(near) / static_cast<double>(n);
}

class Stills : public ::testing::Test {
 protected:
  void SetUp() override {
    wm = std::make_unique<testing::WindowManagerGuard>();
    ASSERT_TRUE(wm->ready()) << "openbox is not managing windows";
    auto created = X11CaptureBackend::create();
    ASSERT_TRUE(created) << created.error().message();
    backend = *created;
  }
  bool listed(xcb_window_t w) {
    return wait_until(
        [&] {
          auto list = backend->list_windows();
          return list && std::any_of(list->begin(), list->end(), [&](auto& i) { return i.id == w; });
        },
        15s);
  }
  std::unique_ptr<testing::WindowManagerGuard> wm;
  std::shared_ptr<X11CaptureBackend> backend;
};

TEST_F(Stills, ACoveredWindowShowsItsOwnColourAndTheFrontOneItsOwn) {
  auto back = TestClient::spawn({"--size", "400x300", "--title", "Back"});
  auto front = TestClient::spawn({"--size", "400x300", "--title", "Front"});
  move_window(back->window(), 0, 0);
  move_window(front->window(), 150, 100);
  ASSERT_TRUE(listed(back->window()));
  ASSERT_TRUE(listed(front->window()));

  const capture::WindowId ids[] = {back->window(), front->window(), back->window()};
  const std::uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456};
  const std::uint32_t at[4][2] = {{80, 60}, {240, 60}, {80, 180}, {240, 180}};
  // Each shows its own four quadrants, the covered bottom right of the back one too. A
  // window's first still may still hold what the server seeded its new pixmap with (the
  // windows in front of it) when it has not painted within the still's short wait, as on
  // a busy machine; it stays redirected while it is asked for, so a later one shows it.
  const auto own_quadrants = [&](const capture::Thumbnail& still) {
    auto picture = image::decode_jpeg(still.bytes, image::PixelFormat::Rgb, {});
    if (!picture || picture->width != 320 || picture->height != 240) return false;
    for (int q = 0; q < 4; ++q) {
      const std::uint8_t* p = picture->pixels.data() + (std::size_t{at[q][1]} * picture->width + at[q][0]) * 3;
      const int r = colours[q] >> 16, g = (colours[q] >> 8) & 0xFF, b = colours[q] & 0xFF;
      if (std::abs(p[0] - r) + std::abs(p[1] - g) + std::abs(p[2] - b) >= 60) return false;
    }
    return true;
  };
  std::vector<capture::CaptureResult<capture::Thumbnail>> stills;
  const bool shown = wait_until(
      [&] {
        stills = backend->thumbnails(ids, 320, 320, true);
        return stills.size() == 3 && std::all_of(stills.begin(), stills.end(), [&](const auto& still) {
                 return still && own_quadrants(*still);
               });
      },
      10s);
  ASSERT_EQ(stills.size(), 3u);
  for (const auto& still : stills) ASSERT_TRUE(still) << still.error().message();
  EXPECT_EQ(stills[0]->width, 320u);
  EXPECT_EQ(stills[0]->height, 240u);
  EXPECT_TRUE(stills[0]->jpeg);
  EXPECT_TRUE(shown) << "each window's own quadrants, the covered one's too";

  // A new colour shows at the next still.
  ASSERT_EQ(back->command("fill 00FF00"), "ok");
  ASSERT_TRUE(wait_until(
      [&] {
        auto again = backend->thumbnail(back->window(), 320, 320, true);
        if (!again) return false;
        auto green = image::decode_jpeg(again->bytes, image::PixelFormat::Rgb, {});
        return green && share_of(*green, 0, 255, 0) > 0.9;
      },
      15s));

  // PNG on request, at the same fitted size.
  auto png = backend->thumbnail(front->window(), 160, 160, false);
  ASSERT_TRUE(png) << png.error().message();
  EXPECT_FALSE(png->jpeg);
  EXPECT_EQ(png->width, 160u);
  EXPECT_EQ(png->height, 120u);
  auto opaque = image::decode_png(png->bytes, image::PixelFormat::Rgba, {});
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->pixels[3], 255) << "a window without alpha comes out opaque";
}

TEST_F(Stills, MinimisedAndUnknownWindowsFailAtOnce) {
  auto client = TestClient::spawn({"--title", "Minimised"});
  ASSERT_TRUE(listed(client->window()));
  testing::minimize_window(client->window());
  ASSERT_TRUE(wait_until(
      [&] {
        auto list = backend->list_windows();
        return list && std::any_of(list->begin(), list->end(),
                                   [&](auto& i) { return i.id == client->window() && i.is_minimized; });
      },
      15s));
  const capture::WindowId ids[] = {client->window(), 0x7654321};
  // Neither is redirected nor waited for; the bound only tells a hang from an answer, so
  // a loaded machine cannot fail it.
  const auto start = std::chrono::steady_clock::now();
  auto stills = backend->thumbnails(ids, 320, 320, true);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "an answer, not a hang";
  ASSERT_EQ(stills.size(), 2u);
  ASSERT_FALSE(stills[0]);
  EXPECT_EQ(stills[0].error().message(), "capture backend error: no frame for thumbnail (window idle or hidden?)");
  ASSERT_FALSE(stills[1]);
  EXPECT_EQ(stills[1].error(), capture::CaptureError::window_not_found(0x7654321));
  EXPECT_TRUE(backend->thumbnails({}, 320, 320, true).empty());
}

bool redirected(xcb_window_t window) { return testing::window_redirected(window); }

TEST_F(Stills, RedirectsGoOnceTheWindowsAreNoLongerWatched) {
  auto first = TestClient::spawn({"--size", "200x150", "--title", "First"});
  auto second = TestClient::spawn({"--size", "200x150", "--title", "Second"});
  ASSERT_TRUE(listed(first->window()));
  ASSERT_TRUE(listed(second->window()));
  ASSERT_FALSE(redirected(first->window()));
  ASSERT_FALSE(redirected(second->window()));
  const capture::WindowId both[] = {first->window(), second->window()};
  auto stills = backend->thumbnails(both, 320, 320, true);
  ASSERT_EQ(stills.size(), 2u);
  EXPECT_TRUE(redirected(first->window()));
  EXPECT_TRUE(redirected(second->window()));
  // The picker now watches only the second window: the first goes at once.
  const capture::WindowId one[] = {second->window()};
  backend->keep_stills_for(one);
  EXPECT_FALSE(redirected(first->window()));
  EXPECT_TRUE(redirected(second->window()));
  // The subscription ends: nothing stays redirected.
  backend->keep_stills_for({});
  EXPECT_FALSE(redirected(first->window()));
  EXPECT_FALSE(redirected(second->window()));
  // Asked for again, a window is redirected again and shows.
  auto again = backend->thumbnails(one, 320, 320, true);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(again[0]) << again[0].error().message();
  EXPECT_TRUE(redirected(second->window()));
}

TEST_F(Stills, AWindowUnderTwoPixelsGetsATwoPixelStill) {
  // Too small to be listed; a listed window can shrink so between its listing and its still.
  auto thin = TestClient::spawn({"--size", "1x1", "--title", "Thin"});
  ASSERT_TRUE(thin);
  StillCapture stills;
  const capture::WindowId ids[] = {thin->window()};
  std::vector<capture::CaptureResult<capture::Thumbnail>> taken;
  ASSERT_TRUE(wait_until(
      [&] {
        taken = stills.take(ids, 320, 320, false);
        return taken.size() == 1 && taken[0].has_value();
      },
      15s))
      << (taken.empty() ? std::string("no result") : taken[0].error().message());
  const auto& still = taken[0];
  EXPECT_EQ(still->width, 2u);
  EXPECT_EQ(still->height, 2u);
  EXPECT_TRUE(image::decode_png(still->bytes, image::PixelFormat::Rgba, {}).has_value());
}

class Icons : public Stills {};

std::array<std::uint8_t, 4> centre_rgba(const capture::Thumbnail& icon) {
  auto image = image::decode_png(icon.bytes, image::PixelFormat::Rgba, {});
  EXPECT_TRUE(image);
  if (!image) return {};
  const std::uint8_t* p = image->pixels.data() + (std::size_t{image->height / 2} * image->width + image->width / 2) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST_F(Icons, NetWmIconGivesASquarePngOfTheRequestedSize) {
  auto client = TestClient::spawn({"--icon", "48,48,FF00FF00", "--icon", "128,128,FFFF0000"});
  ASSERT_TRUE(listed(client->window()));
  auto icon = backend->app_icon(client->pid(), 64);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 64u);
  EXPECT_EQ(icon->height, 64u);
  EXPECT_FALSE(icon->jpeg);
  EXPECT_EQ(centre_rgba(*icon), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_FALSE(backend->app_icon(-1, 64));
  EXPECT_FALSE(backend->app_icon(0x7FFFFFF0, 64)) << "no such process";
}

// A window's _NET_WM_ICON words as the server holds them now, read on a connection of the
// test's own (at most 64 Ki words; none when it carries none).
std::vector<std::uint32_t> icon_words(xcb_window_t window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 12, "_NET_WM_ICON"), nullptr);
  std::vector<std::uint32_t> words;
  if (atom) {
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 1 << 16), nullptr);
    if (reply && reply->format == 32) {
      const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      words.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
  }
  std::free(atom);
  xcb_disconnect(c);
  return words;
}

bool same_icon(const std::optional<capture::Thumbnail>& a, const std::optional<capture::Thumbnail>& b) {
  if (!a || !b) return !a && !b;
  return a->width == b->width && a->height == b->height && a->bytes == b->bytes;
}

TEST_F(Icons, HostileIconPropertiesNeitherCrashNorStall) {
  // The words the two hostile clients set: sizes beyond the data, and a record of width 0
  // ahead of a good green one.
  const std::vector<std::uint32_t> claims_words = {5000, 5000, 0xffff0000, 0xffff0000, 0xffff0000, 0xffff0000};
  const std::vector<std::uint32_t> zero_words = [] {
    std::vector<std::uint32_t> words = {0, 16, 16, 16};
    words.insert(words.end(), 256, 0xFF00FF00u);
    return words;
  }();

  // Read over X directly from windows no window manager looks after, so that nothing
  // replaces what they carry: neither gives an icon.
  {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 12, "_NET_WM_ICON"), nullptr);
    ASSERT_TRUE(atom);
    IconReader reader;
    for (const auto* words : {&claims_words, &zero_words}) {
      const xcb_window_t w = xcb_generate_id(c);
      const std::uint32_t values[] = {1};
      xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 16, 16, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom->atom, XCB_ATOM_CARDINAL, 32,
                          static_cast<std::uint32_t>(words->size()), words->data());
      std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      EXPECT_FALSE(reader.net_wm_icon({w}, 32)) << "an icon drawn from " << words->size() << " hostile words";
      xcb_destroy_window(c, w);
    }
    std::free(atom);
    xcb_disconnect(c);
  }

  // The same through the backend, from managed windows. openbox puts a default icon of its
  // own on a window whose icon it finds unusable (the claims, not the record of width 0,
  // which it skips), so what each window carries when it is asked decides the answer:
  // its hostile words give none, openbox's give openbox's default, as a client without an
  // icon gets.
  auto plain = TestClient::spawn({"--title", "Plain"});
  auto claims = TestClient::spawn({"--bad-icon"});
  auto zero = TestClient::spawn({"--icon", "0,16,FFFFFFFF", "--icon", "16,16,FF00FF00"});
  // 100 MB of icon (far more than is ever read): a good 16 x 16 record, then one
  // claiming a million a side, then junk.
  auto huge = TestClient::spawn({"--icon-bytes", "100000000"});
  ASSERT_TRUE(plain && claims && zero && huge) << "a test client did not start";
  ASSERT_TRUE(listed(huge->window()));
  ASSERT_TRUE(listed(claims->window()));
  ASSERT_TRUE(listed(zero->window()));
  ASSERT_TRUE(listed(plain->window()));
  ASSERT_TRUE(wait_until([&] { return !icon_words(plain->window()).empty(); }, 15s))
      << "openbox gives a window without an icon its default one";
  const auto openbox_words = icon_words(plain->window());
  const auto fallback = backend->app_icon(plain->pid(), 32);
  ASSERT_TRUE(fallback) << "openbox's default icon is drawn";
  EXPECT_EQ(fallback->width, 32u);
  EXPECT_EQ(fallback->height, 32u);

  const auto start = std::chrono::steady_clock::now();
  struct Case {
    const char* name;
    const TestClient* client;
    const std::vector<std::uint32_t>* hostile;
  };
  for (const Case& c : {Case{"claims", claims.get(), &claims_words}, Case{"zero", zero.get(), &zero_words}}) {
    SCOPED_TRACE(c.name);
    const auto before = icon_words(c.client->window());
    const auto icon = backend->app_icon(c.client->pid(), 32);
    const auto after = icon_words(c.client->window());
    ASSERT_TRUE(before == *c.hostile || before == openbox_words) << before.size() << " words";
    ASSERT_TRUE(after == *c.hostile || after == openbox_words) << after.size() << " words";
    if (before == *c.hostile && after == *c.hostile) {
      EXPECT_FALSE(icon) << "an icon was drawn from the hostile words";
    } else if (before == openbox_words && after == openbox_words) {
      EXPECT_TRUE(same_icon(icon, fallback)) << "not openbox's default icon";
    } else {
      // openbox replaced the words while they were read: either answer, nothing else.
      EXPECT_TRUE(!icon || same_icon(icon, fallback));
    }
  }
  auto from_huge = backend->app_icon(huge->pid(), 32);
  ASSERT_TRUE(from_huge);
  EXPECT_EQ(centre_rgba(*from_huge), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  // Reading the 100 MB in full over X takes far longer; the bound only tells the two apart.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "the hostile icons are refused, not read in full";
}

TEST_F(Icons, ACachedIconIsAnsweredWithoutReadingAnyWindow) {
  auto client = TestClient::spawn({"--icon", "48,48,FF0000FF"});
  ASSERT_TRUE(client);
  ASSERT_TRUE(listed(client->window()));
  const auto first = backend->app_icon(client->pid(), 64);
  ASSERT_TRUE(first);
  EXPECT_EQ(centre_rgba(*first), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  // The process runs on without a window: a read of its windows now finds none.
  ASSERT_EQ(client->command("withdraw"), "ok");
  IconReader reader;
  ASSERT_TRUE(wait_until([&] { return !reader.windows_of(client->pid()); }, 15s));
  const auto again = backend->app_icon(client->pid(), 64);
  EXPECT_TRUE(same_icon(again, first)) << "the cached icon, with no window read";
  // A size never asked for is a miss, which would need the windows.
  EXPECT_FALSE(backend->app_icon(client->pid(), 96));
}

TEST_F(Icons, AProcessWithoutAWindowLeavesTheCacheAsItWas) {
  auto client = TestClient::spawn({"--icon", "48,48,FF0000FF"});
  ASSERT_TRUE(client);
  ASSERT_EQ(client->command("withdraw"), "ok");
  IconReader reader;
  ASSERT_TRUE(wait_until([&] { return !reader.windows_of(client->pid()); }, 15s));
  auto& cache = app_icon_cache();
  const auto entries = cache.size();
  EXPECT_FALSE(backend->app_icon(client->pid(), 64));
  EXPECT_EQ(cache.size(), entries) << "a failure was cached";
  EXPECT_FALSE(cache.contains(AppKey::of_pid(client->pid()), 64));
  EXPECT_FALSE(cache.find_for_pid(client->pid(), 64).has_value()) << "a miss, not a remembered failure";
}

}  // namespace
}  // namespace brelvano::capture_x11
