// Call detection on a clock of the test's own: what one poll's facts make a detection of,
// the 2 s and 10 s hysteresis, the waits, and the standby machine driven from the loop.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brelvano/platform/fake_call_probes.hpp"
#include "runtime/call/call_detect_loop.hpp"
#include "support/log_capture.hpp"

namespace brelvano::app {
namespace {

using platform::DeviceInput;
using platform::InputProcess;
using platform::PerProcessInput;
using platform::WindowProbeEntry;

constexpr std::uint32_t kOwnPid = 777;
const std::string kZoom = "/usr/bin/zoom";
const std::string kTeams = "/usr/bin/teams-for-linux";
const std::string kChrome = "/opt/google/chrome/chrome";
const std::string kWebex = "webex";  // a desktop-file id

DetectedApp zoom_app() { return {"Zoom", std::nullopt, "zoom"}; }
DetectedApp meet_app() { return {"Google Meet", std::nullopt, "chrome"}; }

PerProcessInput on_mic(std::vector<std::pair<std::string, std::int32_t>> processes) {
  PerProcessInput input;
  for (auto& [id, pid] : processes) input.processes.push_back({id.empty() ? std::nullopt : std::optional(id), pid});
  return input;
}

std::optional<Detection> detect(const PollFacts& facts, const TrackedCall& tracked = {}) {
  return build_detection(facts, kOwnPid, tracked);
}

TEST(CallDetection, AMeetingWindowCountsOnlyWithTheMicrophoneOrAStrongHintAndACamera) {
  const WindowProbeEntry zoom_meeting{"Zoom Meeting", kZoom, 40};
  // A strong window with the camera on and nobody on the microphone.
  EXPECT_EQ(detect({PerProcessInput{}, true, {zoom_meeting}}), (Detection{zoom_app(), false, true}));
  // The camera off: a window alone is no call.
  EXPECT_EQ(detect({PerProcessInput{}, false, {zoom_meeting}}), std::nullopt);
  // Zoom on the microphone: "mic", then with its window "both".
  EXPECT_EQ(detect({on_mic({{kZoom, 40}}), false, {}}), (Detection{zoom_app(), true, false}));
  EXPECT_EQ(detect({on_mic({{kZoom, 40}}), false, {zoom_meeting}}), (Detection{zoom_app(), true, true}));
  // Zoom's window that is no meeting window adds nothing.
  EXPECT_EQ(detect({on_mic({{kZoom, 40}}), true, {{"Zoom Workplace", kZoom, 40}}}), (Detection{zoom_app(), true, false}));

  // A browser window titled like a meeting: weak alone is nothing, even with a camera.
  const WindowProbeEntry code{"abc-defg-hij - Google Chrome", kChrome, 50};
  EXPECT_EQ(detect({PerProcessInput{}, true, {code}}), std::nullopt);
  EXPECT_EQ(detect({PerProcessInput{}, false, {{"Meet - abc-defg-hij - Google Chrome", kChrome, 50}}}), std::nullopt)
      << "strong without a camera";
  EXPECT_EQ(detect({PerProcessInput{}, true, {{"Meet - abc-defg-hij - Google Chrome", kChrome, 50}}}),
            (Detection{meet_app(), false, true}));
  // The browser on the microphone: the weak code (the browser's suffix cut off) makes Meet.
  EXPECT_EQ(detect({on_mic({{kChrome, 51}}), false, {code}}), (Detection{meet_app(), true, true}));
}

TEST(CallDetection, TheProgramItselfNeverCountsAndPidZeroIsNeverTakenForIt) {
  // Our own process on the microphone, and our own window.
  EXPECT_EQ(detect({on_mic({{kZoom, static_cast<std::int32_t>(kOwnPid)}}), true, {{"Zoom Meeting", kZoom, kOwnPid}}}),
            std::nullopt);
  // Pid 0 (unreadable) is somebody else, also when our own pid reads as 0.
  EXPECT_EQ(build_detection({on_mic({{kZoom, 0}}), false, {}}, 0, {}), (Detection{zoom_app(), true, false}));
  EXPECT_EQ(detect({on_mic({{kZoom, 0}}), false, {}}), (Detection{zoom_app(), true, false}));
}

TEST(CallDetection, DeviceModeAndUnattributedUsersNeedACamera) {
  EXPECT_EQ(detect({DeviceInput{true}, false, {}}), std::nullopt) << "a running input alone";
  EXPECT_EQ(detect({DeviceInput{true}, true, {}}), (Detection{std::nullopt, true, false}));
  // A weak window of a row, under the fallback: that row, "both".
  EXPECT_EQ(detect({DeviceInput{true}, false, {{"Weekly Meeting", kWebex, 60}}}),
            (Detection{DetectedApp{"Webex", "Cisco-Systems.Spark", std::nullopt}, true, true}));
  EXPECT_EQ(detect({DeviceInput{false}, false, {{"Weekly Meeting", kWebex, 60}}}), std::nullopt);
  // Somebody unknown on the microphone: a call only with a camera.
  EXPECT_EQ(detect({on_mic({{"/usr/bin/pacat", 70}, {"", 71}}), false, {}}), std::nullopt);
  EXPECT_EQ(detect({on_mic({{"/usr/bin/pacat", 70}}), true, {}}), (Detection{std::nullopt, true, false}));
  // A browser on the microphone with no meeting window, and a camera.
  EXPECT_EQ(detect({on_mic({{kChrome, 51}}), true, {}}), (Detection{std::nullopt, true, false}));
  EXPECT_EQ(detect({on_mic({{kChrome, 51}}), false, {}}), std::nullopt);
}

TEST(CallDetection, ATrackedBrowserMeetingStaysWhileItsBrowserHoldsTheMicrophone) {
  TrackedCall tracked;
  tracked.inCall = true;
  tracked.app = meet_app();
  tracked.source = CallSource::Both;
  // Another tab in front: no meeting window, the browser still records.
  EXPECT_EQ(detect({on_mic({{kChrome, 51}}), false, {{"Inbox - Google Chrome", kChrome, 50}}}, tracked),
            (Detection{meet_app(), true, false}));
  EXPECT_EQ(detect({PerProcessInput{}, false, {}}, tracked), std::nullopt) << "the browser let go";
  // At equal priority the tracked app wins over a later one, else the later one wins.
  tracked.app = zoom_app();
  EXPECT_EQ(detect({on_mic({{kZoom, 40}, {kTeams, 30}}), false, {}}, tracked), (Detection{zoom_app(), true, false}));
  tracked.app.reset();
  EXPECT_EQ(detect({on_mic({{kZoom, 40}, {kTeams, 30}}), false, {}}, tracked)->app->name, "Microsoft Teams");
  // A higher priority wins over the tracked app.
  tracked.app = zoom_app();
  EXPECT_EQ(detect({on_mic({{kZoom, 40}, {kTeams, 30}}), false, {{"Meeting with Ann", kTeams, 30}}}, tracked)->app->name,
            "Microsoft Teams");
}

// The machine's hands: a Presenter that opens (or fails to) and closes, and the flags.
class FakeStandby final : public StandbyDriver {
 public:
  PresenterFlags flags() override { return {busy, presenter && !busy}; }
  bool open() override {
    ++opens;
    if (open_fails) return false;
    presenter = true;
    return true;
  }
  void close() override {
    ++closes;
    presenter = false;
  }
  bool busy = false;
  bool presenter = false;
  bool open_fails = false;
  int opens = 0;
  int closes = 0;
};

class CallLoop : public ::testing::Test {
 protected:
  void SetUp() override { make_loop(); }

  void make_loop() {
    auto fake = std::make_unique<platform::FakeCallProbes>();
    probes = fake.get();
    CallLoopEnv env;
    env.runtime = runtime;
    env.probes = std::move(fake);
    env.standby = standby;
    env.read_settings = [this] {
      ++settings_reads;
      return settings;
    };
    env.onboarding_marker_exists = [this] {
      ++marker_lookups;
      return onboarding_done;
    };
    env.update_capture_exclusion = [this](bool in_call) { exclusion.push_back(in_call); };
    env.sinks.emit = [this](const std::string& json) -> std::expected<void, std::string> {
      emitted.push_back(json);
      return {};
    };
    env.sinks.track_call_detected = [this](bool in_call, std::optional<std::string_view>) {
      if (in_call && !was_in_call) ++calls_counted;
      was_in_call = in_call;
    };
    env.now = [this] { return t; };
    env.own_pid = kOwnPid;
    loop = std::make_unique<CallDetectLoop>(std::move(env));
  }

  double at(double time) {
    t = time;
    return loop->iterate();
  }
  void zoom_on_mic() { probes->microphone = on_mic({{kZoom, 40}}); }
  void nobody_on_mic() { probes->microphone = PerProcessInput{}; }
  CallState published() { return snapshot_call_state(runtime.get()); }

  std::shared_ptr<CallRuntime> runtime = std::make_shared<CallRuntime>();
  std::shared_ptr<FakeStandby> standby = std::make_shared<FakeStandby>();
  platform::FakeCallProbes* probes = nullptr;
  std::unique_ptr<CallDetectLoop> loop;
  CallLoopSettings settings{true, false};
  bool onboarding_done = false;
  double t = 0;
  int settings_reads = 0;
  int marker_lookups = 0;
  std::vector<bool> exclusion;
  std::vector<std::string> emitted;
  bool was_in_call = false;
  int calls_counted = 0;
};

TEST_F(CallLoop, ACallStartsAfterTwoSecondsOfDetectionsAtHalfSecondPolls) {
  zoom_on_mic();
  EXPECT_EQ(at(0.0), 0.5) << "a start is pending";
  for (double time : {0.5, 1.0, 1.5}) {
    EXPECT_EQ(at(time), 0.5);
    EXPECT_FALSE(loop->tracked().inCall) << time;
  }
  EXPECT_EQ(probes->microphone_calls, 4);
  EXPECT_EQ(at(2.0), 2.0);
  EXPECT_TRUE(loop->tracked().inCall);
  EXPECT_EQ(loop->tracked().call_id, 1u);
  EXPECT_EQ(standby->opens, 1) << "openPresenterOnCall: straight to standby";
  EXPECT_EQ(loop->standby().state, StandbyStateKind::Standby);
  EXPECT_EQ(published(), (CallState{zoom_app(), true, CallSource::Mic, true}));
  EXPECT_EQ(exclusion.back(), true);
  EXPECT_EQ(calls_counted, 1);
  {
    const std::scoped_lock lock(runtime->standby_state_name.lock);
    EXPECT_EQ(runtime->standby_state_name.value, "standby");
  }
}

TEST_F(CallLoop, OneMissingPollRestartsTheCount) {
  zoom_on_mic();
  at(0.0);
  at(0.5);
  nobody_on_mic();
  EXPECT_EQ(at(1.0), 2.0) << "nothing pending any more";
  zoom_on_mic();
  at(3.0);
  for (double time : {3.5, 4.0, 4.5}) {
    at(time);
    EXPECT_FALSE(loop->tracked().inCall) << time;
  }
  at(5.0);
  EXPECT_TRUE(loop->tracked().inCall);
}

TEST_F(CallLoop, TheCallEndsTenSecondsAfterTheLastDetectionThenGraceClosesThirtySecondsLater) {
  zoom_on_mic();
  for (double time = 0.0; time <= 2.0; time += 0.5) at(time);
  for (double time = 4.0; time <= 10.0; time += 2.0) at(time);  // the last detection at 10
  nobody_on_mic();
  for (double time : {12.0, 14.0, 16.0, 18.0}) {
    at(time);
    EXPECT_TRUE(loop->tracked().inCall) << time;
  }
  // A wake between polls: no poll, nothing changes.
  const int polls = probes->microphone_calls;
  at(19.5);
  EXPECT_EQ(probes->microphone_calls, polls);
  EXPECT_TRUE(loop->tracked().inCall);
  EXPECT_EQ(at(20.0), 2.0) << "the grace deadline is far";
  EXPECT_FALSE(loop->tracked().inCall) << "10 s after the last detection, 2 s after the last poll";
  EXPECT_EQ(loop->standby().state, StandbyStateKind::Grace);
  EXPECT_EQ(published(), (CallState{std::nullopt, false, std::nullopt, true})) << "grace keeps it ready";
  EXPECT_EQ(loop->standby().grace_deadline, 50.0);
  EXPECT_EQ(at(48.0), 2.0);
  EXPECT_NEAR(at(49.5), 0.52, 1e-9) << "cut to the deadline plus 20 ms";
  EXPECT_EQ(standby->closes, 0);
  at(50.02);
  EXPECT_EQ(standby->closes, 1);
  EXPECT_EQ(loop->standby().state, StandbyStateKind::NoCall);
  EXPECT_EQ(published(), CallState{});
  EXPECT_EQ(standby->opens, 1);
}

TEST_F(CallLoop, ACallInsideTheGraceGoesBackToStandbyWithoutANewOpen) {
  zoom_on_mic();
  for (double time = 0.0; time <= 2.0; time += 0.5) at(time);
  nobody_on_mic();
  for (double time = 4.0; time <= 12.0; time += 2.0) at(time);
  ASSERT_EQ(loop->standby().state, StandbyStateKind::Grace);
  zoom_on_mic();
  at(20.0);
  at(20.5);
  at(21.0);
  at(21.5);
  at(22.0);
  EXPECT_TRUE(loop->tracked().inCall);
  EXPECT_EQ(loop->tracked().call_id, 2u);
  EXPECT_EQ(loop->standby().state, StandbyStateKind::Standby);
  EXPECT_EQ(standby->opens, 1);
  EXPECT_EQ(standby->closes, 0);
  EXPECT_EQ(calls_counted, 2);
}

TEST_F(CallLoop, TeamsThenZoomWithoutAGapRaisesTheCallId) {
  probes->microphone = on_mic({{kTeams, 30}});
  for (double time = 0.0; time <= 2.0; time += 0.5) at(time);
  ASSERT_TRUE(loop->tracked().inCall);
  ASSERT_EQ(loop->tracked().call_id, 1u);
  EXPECT_EQ(published().app->name, "Microsoft Teams");
  zoom_on_mic();
  at(4.0);
  EXPECT_TRUE(loop->tracked().inCall);
  EXPECT_EQ(loop->tracked().call_id, 2u);
  EXPECT_EQ(published().app, zoom_app());
  EXPECT_EQ(calls_counted, 1) << "one call as far as usage goes";
  // The window joins: "both", same call id.
  probes->windows = {{"Zoom Meeting", kZoom, 40}};
  at(6.0);
  EXPECT_EQ(loop->tracked().call_id, 2u);
  EXPECT_EQ(published().source, CallSource::Both);
}

TEST_F(CallLoop, APresenterReadyChangeAlonePublishesWithoutCountingACall) {
  settings = {false, false};
  zoom_on_mic();
  for (double time = 0.0; time <= 2.0; time += 0.5) at(time);
  ASSERT_EQ(loop->standby().state, StandbyStateKind::Waiting);
  EXPECT_FALSE(published().presenterReady);
  const auto before = emitted.size();
  standby->busy = true;  // a session went live
  at(2.5);
  EXPECT_EQ(loop->standby().state, StandbyStateKind::Adopted);
  EXPECT_TRUE(published().presenterReady);
  EXPECT_EQ(emitted.size(), before + 1);
  EXPECT_EQ(calls_counted, 1);
  at(3.0);
  EXPECT_EQ(emitted.size(), before + 1) << "no change, no event";
}

TEST_F(CallLoop, AFailedOpenAtLaunchDisarmsAndTheMarkerIsLookedForOnceWhileAsked) {
  settings = {false, false};
  onboarding_done = true;
  at(0.0);
  at(2.0);
  EXPECT_EQ(marker_lookups, 0) << "not while openPresenterAtLaunch is off";
  settings = {false, true};
  standby->open_fails = true;
  at(4.0);
  EXPECT_EQ(standby->opens, 1);
  EXPECT_EQ(loop->standby().state, StandbyStateKind::NoCall);
  EXPECT_FALSE(loop->standby().armed);
  at(6.0);
  at(8.0);
  EXPECT_EQ(standby->opens, 1) << "not retried";
  EXPECT_EQ(marker_lookups, 1) << "latched once found";
  EXPECT_FALSE(published().presenterReady);
}

TEST_F(CallLoop, WithoutTheMarkerAtLaunchStaysOffAndIsLookedForEachIteration) {
  settings = {false, true};
  at(0.0);
  at(2.0);
  EXPECT_EQ(standby->opens, 0);
  EXPECT_EQ(marker_lookups, 2);
  onboarding_done = true;  // onboarding completed: a rising edge of at launch
  at(4.0);
  EXPECT_EQ(standby->opens, 1);
  EXPECT_EQ(loop->standby().state, StandbyStateKind::Standby);
  EXPECT_TRUE(published().presenterReady);
}

TEST_F(CallLoop, AWakeBurstCostsOneIteration) {
  auto [sender, receiver] = core::make_channel<Wake>();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sender.send(Wake{}));
  {
    auto dropped = std::move(sender);
  }
  // Five queued wakes, then every sender gone: the first wait takes them all, the second
  // finds the channel disconnected and the thread ends.
  run_call_detection(*loop, receiver);
  EXPECT_EQ(settings_reads, 2);
  EXPECT_EQ(probes->microphone_calls, 1) << "woken iterations do not poll";
}

TEST_F(CallLoop, ThePollStatisticsLineComesEveryThreeHundredPolls) {
  testing::LogCapture logs("debug");
  for (int i = 0; i < 300; ++i) at(2.0 * i);
  EXPECT_EQ(logs.matching("call detection: ").size(), 1u);
  EXPECT_EQ(logs.matching("call detection: 300 polls, 0.00 ms each (wall)").size(), 1u);
}

}  // namespace
}  // namespace brelvano::app
