/*
 * Drives the thumbnail worker one round at a time, without a real capture backend or real waiting.
 * A test subscribes through the same command function the app uses, which stores the window list
 * in the shared `AppState`; `run_round` then reads that list, asks `PictureBackend` for a batch,
 * emits one event per picture and waits through `FakeEnvironment`. The waits move the fake clock,
 * so which windows are due in the next round follows from the rounds before it. Tests compare the
 * batches asked for, the events sent and the waits recorded.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <set>

#include "../commands/library.hpp"
#include "../runtime/thumbnails.hpp"
#include "../runtime/window_library.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/image/image.hpp"
#include "fake_dispatch_host.hpp"

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;
using capture::CaptureError;
using capture::WindowId;

// Pictures of any window on request; records every batch; can fail chosen ids and run a
// hook in the middle of a batch.
class PictureBackend final : public capture::CaptureBackend {
 public:
  std::string_view name() const noexcept override { return "pictures"; }
  capture::CaptureResult<std::vector<capture::WindowInfo>> list_windows() override { return {}; }
  capture::CaptureResult<capture::StreamHandle> start(WindowId, const capture::StreamConfig&,
                                                      capture::StreamCallback) override {
    // Streams and single pictures answer with an error, so pictures can reach the worker only
    // through the batch call below.
    return std::unexpected(CaptureError::unsupported("streams"));
  }
  capture::PermissionState permission_state() override { return capture::PermissionState::NotRequired; }
  capture::PermissionState request_permission() override { return capture::PermissionState::NotRequired; }
  capture::CaptureResult<capture::Thumbnail> thumbnail(WindowId, std::uint32_t, std::uint32_t, bool) override {
    return std::unexpected(CaptureError::unsupported("one"));
  }
  std::vector<capture::CaptureResult<capture::Thumbnail>> thumbnails(std::span<const WindowId> ids,
                                                                     std::uint32_t max_width,
                                                                     std::uint32_t max_height,
                                                                     bool jpeg) override {
    // The request is recorded before anything else, so a batch shows up in `batches` even if its
    // pictures fail or the hook changes the subscription.
    batches.emplace_back(ids.begin(), ids.end());
    // Checked on every batch in every test: pictures are requested as JPEG within a box of 320 by
    // 320.
    EXPECT_EQ(max_width, 320u);
    EXPECT_EQ(max_height, 320u);
    EXPECT_TRUE(jpeg);
    // Runs after the worker has chosen its windows and before it gets the pictures. Hooks here
    // lock the hidden set or the subscription themselves, so they rely on the worker not holding
    // those locks during the call.
    if (during_batch) during_batch();
    std::vector<capture::CaptureResult<capture::Thumbnail>> out;
    // One result per id, in the order asked, with failures in their own places; this lets a result
    // be matched to its window by position.
    for (const auto id : ids) {
      if (failing.contains(id)) {
        out.emplace_back(std::unexpected(CaptureError::backend("timed out waiting for screenshot")));
      } else {
        // The three bytes FF D8 FF encode to "/9j/" in base64, which is the tail of the data URL
        // that the payload test expects.
        out.emplace_back(capture::Thumbnail{{0xFF, 0xD8, 0xFF}, 320, 200, true});
      }
    }
    return out;
  }
  std::optional<capture::Thumbnail> app_icon(std::int32_t, std::uint32_t) override { return {}; }
  void keep_stills_for(std::span<const WindowId> ids) override { kept.emplace_back(ids.begin(), ids.end()); }

  std::vector<std::vector<WindowId>> batches;
  std::vector<std::vector<WindowId>> kept;  // every keep_stills_for, in order
  std::set<WindowId> failing;
  std::function<void()> during_batch;
};

// A clock that only moves when the worker parks or sleeps.
class FakeEnvironment final : public ThumbnailEnvironment {
 public:
  std::chrono::steady_clock::time_point now() override { return t; }
  // Parking and sleeping both advance the clock but are recorded under different words, so a test
  // can tell an idle wait from the pause between groups. The number is in whole milliseconds:
  // 250'000'000 ns becomes "sleep 250".
  void park_for(std::chrono::nanoseconds d) override {
    waits.push_back("park " + std::to_string(d.count() / 1000000));
    t += d;
  }
  void sleep_for(std::chrono::nanoseconds d) override {
    waits.push_back("sleep " + std::to_string(d.count() / 1000000));
    t += d;
  }
  // Keeps the raw text as well as the parsed form, because parsed objects sort their keys and so
  // lose the order in which the members were written.
  std::expected<void, EventError> emit(const std::string& payload) override {
    payloads.push_back(payload);
    events.push_back(nlohmann::json::parse(payload));
    return {};
  }
  std::vector<WindowId> emitted_windows() const {
    std::vector<WindowId> ids;
    for (const auto& e : events) ids.push_back(e["window"].get<WindowId>());
    return ids;
  }

  // One hour past the epoch, so a default-constructed time point lies well in the past and not at
  // the present moment.
  std::chrono::steady_clock::time_point t = std::chrono::steady_clock::time_point{} + 1h;
  std::vector<std::string> waits;
  std::vector<nlohmann::json> events;
  std::vector<std::string> payloads;
};

// Joins the fake backend, clock and host to one `AppState`. The worker is a member, so what it
// remembers about earlier rounds lasts through a test and starts afresh in the next.
class Thumbnails : public ::testing::Test {
 protected:
  void SetUp() override {
    state = std::make_shared<AppState>(backend, capture::list_test_pattern_windows(), "/nonexistent",
                                       std::make_shared<SettingsCell>(core::Settings{}),
                                       core::new_session(1920, 1080), std::chrono::steady_clock::now());
    host.state = state;
  }
  // Calls the command directly; its success reply is the JSON text "null". Hidden windows are
  // included by default, so tests that pass invented ids need not list them first.
  void subscribe(std::vector<WindowId> ids, bool include_hidden = true) {
    CommandContext ctx{host, state, "subscribe_thumbnails", nullptr};
    ASSERT_EQ(*commands::subscribe_thumbnails(ctx, ids, include_hidden), "null");
  }
  // Listed windows of a work application, so that the picker hides none of them.
  void list(std::vector<WindowId> ids) {
    std::vector<capture::WindowInfo> windows;
    for (const auto id : ids) {
      capture::WindowInfo w;
      w.id = id;
      w.app_id = "org.gnome.Terminal";
      windows.push_back(w);
    }
    remember_listed_windows(*state, windows);
  }
  // Takes a copy under the lock, so the caller can compare it without holding the lock.
  ThumbnailSubscription subscription() {
    std::lock_guard lock(state->thumbnail_subscription->lock);
    return state->thumbnail_subscription->value;
  }
  // Runs one round and returns only the ids the backend was asked for during it, joined over its
  // batches. Windows drawn without the backend are therefore missing here and have to be looked
  // for in the events.
  std::vector<WindowId> round() {
    const auto before = backend->batches.size();
    worker.run_round(state);
    std::vector<WindowId> rendered;
    for (auto i = before; i < backend->batches.size(); ++i) {
      rendered.insert(rendered.end(), backend->batches[i].begin(), backend->batches[i].end());
    }
    return rendered;
  }

  std::shared_ptr<PictureBackend> backend = std::make_shared<PictureBackend>();
  testing::FakeDispatchHost host;
  std::shared_ptr<AppState> state;
  FakeEnvironment env;
  // Has to stay below `env`: members are built in order of declaration and destroyed in reverse,
  // so the environment outlives the worker that uses it.
  ThumbnailWorker worker{env};
};

// The half second is divided by the number of groups, rounded up: 4 windows make 2 groups and 250
// ms, 7 make 3 groups and 166'666'667 ns after rounding. The result does not drop below 100 ms: 64
// windows make 22 groups, which would otherwise give about 23 ms.
TEST(ThumbnailPace, HalfASecondSpreadOverGroupsOfThree) {
  struct Case {
    std::size_t watched;
    std::int64_t nanos;
  };
  for (const Case& c : {Case{1, 500000000}, Case{3, 500000000}, Case{4, 250000000}, Case{6, 250000000},
                        Case{7, 166666667}, Case{10, 125000000}, Case{13, 100000000}, Case{64, 100000000}}) {
    EXPECT_EQ(thumbnail_pace(c.watched).count(), c.nanos) << c.watched;
  }
}

// Windows 1 to 3 go at 0 ms and 4 at 250 ms, when the others are only halfway to their next turn.
// At 500 ms the first three are due again.
TEST_F(Thumbnails, FourWindowsGoThreeThenOneThenThreeAgain) {
  subscribe({1, 2, 3, 4});
  EXPECT_EQ(round(), (std::vector<WindowId>{1, 2, 3}));
  EXPECT_EQ(round(), (std::vector<WindowId>{4}));
  EXPECT_EQ(round(), (std::vector<WindowId>{1, 2, 3}));
  EXPECT_EQ(env.waits, (std::vector<std::string>{"sleep 250", "sleep 250", "sleep 250"}));
  EXPECT_EQ(env.emitted_windows(), (std::vector<WindowId>{1, 2, 3, 4, 1, 2, 3}));
  // Compares the raw text, which also fixes the order of the members and the absence of spaces.
  EXPECT_EQ(env.payloads.front(), R"({"window":1,"width":320,"height":200,"dataUrl":"data:image/jpeg;base64,/9j/"})");
}

TEST_F(Thumbnails, OneWindowEveryHalfSecondAndSixtyFourInTwentyTwoRounds) {
  subscribe({7});
  EXPECT_EQ(round(), (std::vector<WindowId>{7}));
  EXPECT_EQ(round(), (std::vector<WindowId>{7}));
  EXPECT_EQ(env.waits, (std::vector<std::string>{"sleep 500", "sleep 500"}));

  std::vector<WindowId> ids;
  for (WindowId id = 100; id < 164; ++id) ids.push_back(id);
  subscribe(ids);
  std::set<WindowId> served;
  int rounds = 0;
  // The limit of 40 rounds ends the loop if some window is never served.
  while (served.size() < 64 && rounds < 40) {
    for (const auto id : round()) served.insert(id);
    ++rounds;
  }
  // 64 windows in groups of three need 22 rounds, since 21 rounds serve only 63. At 100 ms a round
  // the first windows are due again long before the end, yet 22 rounds have just 66 places, so
  // windows still waiting for their first picture must go ahead of repeats.
  EXPECT_EQ(rounds, 22);
  EXPECT_EQ(env.waits.back(), "sleep 100");
}

TEST_F(Thumbnails, TestPatternWindowsAreDrawnHereAsRgbPngs) {
  subscribe({9000001, 9000002, 9000003});
  EXPECT_TRUE(round().empty()) << "the backend is not asked for test patterns";
  ASSERT_EQ(env.events.size(), 3u);
  // Each picture keeps the shape of its window inside the 320 box, so the longer side is 320:
  // width for the first two, height for the upright third.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{320, 200}, {320, 240}, {180, 320}};
  for (int i = 0; i < 3; ++i) {
    const auto& e = env.events[i];
    EXPECT_EQ(e["window"], 9000001 + i);
    EXPECT_EQ(e["width"], sizes[i].first);
    EXPECT_EQ(e["height"], sizes[i].second);
    const std::string url = e["dataUrl"];
    ASSERT_TRUE(url.starts_with("data:image/png;base64,"));
    // Draws the picture a second time to compare it with the event, which works only while drawing
    // the same window gives the same bytes.
    const auto png = test_pattern_thumbnail(capture::list_test_pattern_windows()[i]);
    // Offset 25 holds the colour type in a PNG: 8 bytes of signature, 8 of chunk length and name,
    // 8 of width and height, and 1 of bit depth come before it.
    EXPECT_EQ(png.bytes[25], 2) << "colour type RGB";
    EXPECT_FALSE(png.jpeg);
    auto decoded = image::decode_png(png.bytes, image::PixelFormat::Rgb, {});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, sizes[i].first);
    // The prefix checked above is 22 characters long; what follows must be the encoded picture and
    // nothing else.
    EXPECT_EQ(url.substr(22), image::encode_base64(png.bytes));
  }
  // The checker's first square keeps the pattern's colour (40, 44, 52).
  const auto checker = test_pattern_thumbnail(capture::list_test_pattern_windows()[0]);
  auto rgb = image::decode_png(checker.bytes, image::PixelFormat::Rgb, {});
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->pixels[0], 40);
  EXPECT_EQ(rgb->pixels[1], 44);
  EXPECT_EQ(rgb->pixels[2], 52);
}

TEST_F(Thumbnails, HiddenWindowsAreLeftOutUnlessAskedFor) {
  list({10, 11});
  {
    std::unique_lock lock(state->hidden_windows->lock);
    state->hidden_windows->value.insert(11);
  }
  // 11 hidden by the user, 12 never listed.
  subscribe({10, 11, 12}, false);
  // The filter acts when subscribing, so the stored list is already short: an id goes if the user
  // hid it, and also if it was never listed.
  EXPECT_EQ(subscription().windows, (std::vector<WindowId>{10}));
  EXPECT_EQ(round(), (std::vector<WindowId>{10}));
  subscribe({10, 11, 12}, true);
  // Moves past the half second, so that 10, pictured in the round before, is due together with the
  // two new windows.
  env.t += 1s;
  EXPECT_EQ(round(), (std::vector<WindowId>{10, 11, 12}));
}

TEST_F(Thumbnails, AWindowHiddenOrDroppedDuringItsRenderGetsNoEvent) {
  list({10, 11, 12});
  subscribe({10, 11, 12}, false);
  // Window 11 is hidden while its picture is being made. The batch still contains it, but the
  // worker looks again before sending, so only 10 and 12 get events.
  backend->during_batch = [this] {
    std::unique_lock lock(state->hidden_windows->lock);
    state->hidden_windows->value.insert(11);
  };
  EXPECT_EQ(round(), (std::vector<WindowId>{10, 11, 12}));
  EXPECT_EQ(env.emitted_windows(), (std::vector<WindowId>{10, 12}));
  // Shortens the stored list directly, without the command, so the generation stays as it was.
  // That 10 gets no second event shows that the list itself is consulted after the render.
  backend->during_batch = [this] {
    std::lock_guard lock(state->thumbnail_subscription->lock);
    state->thumbnail_subscription->value.windows = {12};
  };
  env.t += 1s;
  round();
  EXPECT_EQ(env.emitted_windows(), (std::vector<WindowId>{10, 12, 12}));
}

// A failure uses up the window's turn just as a success does. Window 5 waits out its half second
// like 6 and 7, and does not push in front of 8 or get asked for again at once.
TEST_F(Thumbnails, AFailedPictureIsLoggedNotSentAndTriedAgainAfterHalfASecond) {
  backend->failing = {5};
  subscribe({5, 6, 7, 8});
  EXPECT_EQ(round(), (std::vector<WindowId>{5, 6, 7}));
  EXPECT_EQ(env.emitted_windows(), (std::vector<WindowId>{6, 7}));
  EXPECT_EQ(round(), (std::vector<WindowId>{8}));  // 250 ms later: 5 is not due yet
  EXPECT_EQ(round(), (std::vector<WindowId>{5, 6, 7}));
}

TEST_F(Thumbnails, NothingRendersWhileStudioIsInTheMenuBarOrMinimised) {
  // Pointers to the two flags let the same steps run for each; either flag alone has to stop the
  // rendering.
  for (std::atomic<bool> AppState::*out_of_sight : {&AppState::studio_hidden_in_menu_bar, &AppState::studio_minimised}) {
    SCOPED_TRACE(out_of_sight == &AppState::studio_minimised ? "minimised" : "in the menu bar");
    subscribe({1, 2, 3, 4});
    round();
    (*state).*out_of_sight = true;
    // Out of sight, the round asks for no pictures and parks for two seconds, though the
    // subscription still holds four windows.
    EXPECT_TRUE(round().empty());
    EXPECT_EQ(env.waits.back(), "park 2000");
    (*state).*out_of_sight = false;
    // Everything is due at once, from the first window on.
    EXPECT_EQ(round(), (std::vector<WindowId>{1, 2, 3}));
    // Serves window 4, which the round above left over, so that the next pass does not begin in
    // the middle of a cycle.
    round();
  }
}

// With nothing subscribed a round asks for no pictures and parks for two seconds, the same idle
// wait as when Studio is out of sight. A new subscription afterwards is served in its first round.
TEST_F(Thumbnails, AnEmptySubscriptionParksAndForgets) {
  subscribe({1, 2});
  round();
  subscribe({});
  EXPECT_TRUE(round().empty());
  EXPECT_EQ(env.waits.back(), "park 2000");
  subscribe({1, 2});
  EXPECT_EQ(round(), (std::vector<WindowId>{1, 2})) << "the idle check emptied the map";
}

TEST_F(Thumbnails, SubscribeKeepsFirstOccurrencesUpToSixtyFour) {
  subscribe({5, 3, 5, 7});
  EXPECT_EQ(subscription().windows, (std::vector<WindowId>{5, 3, 7}));

  std::vector<WindowId> seventy;
  for (WindowId id = 1; id <= 70; ++id) seventy.push_back(id);
  subscribe(seventy);
  EXPECT_EQ(subscription().windows.size(), 64u);
  EXPECT_EQ(subscription().windows.back(), 64u);

  // 74 entries but only 11 different ids. All 11 stay, so repeats are dropped before the limit of
  // 64 is applied; cutting first would leave just window 1.
  std::vector<WindowId> repeats(64, 1);
  for (WindowId id = 2; id <= 11; ++id) repeats.push_back(id);
  subscribe(repeats);
  EXPECT_EQ(subscription().windows.size(), 11u);

  // The cut comes before the hidden filter: with the first window hidden, 63 stay.
  std::vector<WindowId> listed(seventy.begin(), seventy.end());
  // All seventy are listed, so the filter can remove a window only because the user hid it.
  list(listed);
  {
    std::unique_lock lock(state->hidden_windows->lock);
    state->hidden_windows->value.insert(1);
  }
  subscribe(seventy, false);
  // Ids 1 to 64 pass the cut and then 1 is removed, leaving 63. Filtering first would let 65 move
  // up and give 64.
  EXPECT_EQ(subscription().windows.size(), 63u);
  EXPECT_EQ(subscription().windows.front(), 2u);
}

TEST_F(Thumbnails, OnlyARealChangeRaisesTheGenerationButEveryCallWakesTheWorker) {
  auto parker = std::make_shared<core::Parker>();
  {
    std::lock_guard lock(state->thumbnail_worker_thread.lock);
    // Stands in the place where the command looks for the worker's thread, so its wake-ups reach
    // this parker although no worker thread is running.
    state->thumbnail_worker_thread.value = parker;
  }
  list({1, 2});  // windows of a work application: the hidden filter keeps them
  const auto start = subscription().generation;
  subscribe({1, 2});
  subscribe({1, 2});
  // Two equal calls count as one change, so the second leaves the generation alone.
  EXPECT_EQ(subscription().generation, start + 1);
  subscribe({1, 2}, false);
  // The list is the same as before; the changed flag alone raises the generation.
  EXPECT_EQ(subscription().generation, start + 2);
  EXPECT_EQ(subscription().windows, (std::vector<WindowId>{1, 2}));
  // The same flag: only the list empties, and that alone is a change.
  subscribe({}, false);
  EXPECT_TRUE(subscription().windows.empty());
  EXPECT_EQ(subscription().generation, start + 3);
  subscribe({}, false);
  EXPECT_EQ(subscription().generation, start + 3);
  // The wake came before the park: the park returns at once.
  const auto before = std::chrono::steady_clock::now();
  // A wake that arrives early is kept for the next park. If it were lost, this would wait the full
  // 10 s and miss the 5 s bound, which leaves ample room for a slow machine.
  parker->park_for(10s);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

TEST_F(Thumbnails, TheBackendLetsGoOfStillsOnceTheirWindowsAreNoLongerWatched) {
  list({10, 11, 12});
  subscribe({10, 11, 12});
  EXPECT_EQ(round(), (std::vector<WindowId>{10, 11, 12}));
  EXPECT_TRUE(backend->kept.empty()) << "nothing to let go of before the first change";
  // The picker narrows: the windows that left go at the next round.
  subscribe({11});
  (void)round();
  // One call with the whole new list: the backend is told what to keep, not which windows left.
  ASSERT_EQ(backend->kept.size(), 1u);
  EXPECT_EQ(backend->kept[0], (std::vector<WindowId>{11}));
  // The picker closes: everything goes at the next idle check, once.
  subscribe({});
  // Two idle rounds in a row: the first hands the backend an empty list, and the second must add
  // no further call, which the count of two checks.
  worker.run_round(state);
  worker.run_round(state);
  ASSERT_EQ(backend->kept.size(), 2u);
  EXPECT_TRUE(backend->kept[1].empty());
}

}  // namespace
}  // namespace brelvano::app
