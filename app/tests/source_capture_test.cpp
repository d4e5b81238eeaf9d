/*
 * Runs the start and stop of a source's capture against a fake backend, and checks what is left in
 * the shared state afterwards. A start asks the backend for a stream, keeps its handle among the
 * runtime's captures and gives the source a frame slot. The stream's callback then feeds that slot
 * or turns stream events into the source's status, which is published to the recorded events. The
 * race tests park a start inside the backend on a second thread, change the session meanwhile,
 * then release it and look at what the start undid. The order there matters: hold before the
 * thread begins, wait for the start, change the state, release, join.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "../runtime/capture.hpp"
#include "brelvano/capture/frame_copy.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/core/settings.hpp"

namespace brelvano::app {
namespace {

using capture::CaptureError;
using capture::StreamEvent;

// A backend whose streams the test drives: it records each start, can fail it,
// can hold it until released, and counts the stops of its handles.
class FakeBackend final : public capture::CaptureBackend {
 public:
  std::string_view name() const noexcept override { return "fake"; }
  capture::CaptureResult<std::vector<capture::WindowInfo>> list_windows() override { return {}; }
  // The call is recorded before its outcome is decided, so a test can see a start that is still
  // held or that fails. A failed start takes its callback out again but still counts in starts and
  // configs.
  capture::CaptureResult<capture::StreamHandle> start(capture::WindowId window,
                                                      const capture::StreamConfig& config,
                                                      capture::StreamCallback callback) override {
    std::unique_lock lock(mutex);
    configs.push_back(config);
    callbacks.push_back(callback);
    ++starts;
    changed.notify_all();
    // The wait gives up the mutex while it sleeps, which lets the test thread run wait_for_starts,
    // stop_count and release during a held start. With hold false the predicate passes at once and
    // nothing blocks.
    changed.wait(lock, [&] { return !hold; });
    if (fail) {
      callbacks.pop_back();
      return std::unexpected(*fail);
    }
    // The stop function keeps a plain pointer to the backend and takes its mutex. The backend must
    // therefore outlive its handles, and a handle must not be stopped by a thread that already
    // holds this mutex.
    return capture::StreamHandle([this] {
      std::lock_guard l(mutex);
      ++stops;
    }, window);
  }
  capture::PermissionState permission_state() override { return capture::PermissionState::Granted; }
  capture::PermissionState request_permission() override { return capture::PermissionState::Granted; }
  capture::CaptureResult<capture::Thumbnail> thumbnail(capture::WindowId, std::uint32_t, std::uint32_t,
                                                       bool) override {
    return std::unexpected(CaptureError::unsupported("thumbnails"));
  }
  std::vector<capture::CaptureResult<capture::Thumbnail>> thumbnails(std::span<const capture::WindowId>,
                                                                     std::uint32_t, std::uint32_t,
                                                                     bool) override {
    return {};
  }
  std::optional<capture::Thumbnail> app_icon(std::int32_t, std::uint32_t) override { return {}; }

  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
  // Counts starts since the counter was last zeroed. A test that loops has to reset starts, or the
  // wait returns on an earlier round's start.
  void wait_for_starts(int n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return starts >= n; });
  }
  int stop_count() {
    std::lock_guard lock(mutex);
    return stops;
  }

  // Guards the fields below while a start runs on another thread. The tests touch them without it
  // where no second thread is running: before the starter is created or after it is joined.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<capture::StreamConfig> configs;
  std::vector<capture::StreamCallback> callbacks;
  std::optional<CaptureError> fail;
  bool hold = false;
  int starts = 0;
  int stops = 0;
};

// Keeps a copy of each published source as it was at that moment, so a later status change does
// not alter an earlier record.
struct RecordedEvents final : SourceCaptureEvents {
  std::mutex mutex;
  std::vector<core::SessionSource> sources;
  std::vector<capture::PermissionState> permissions;
  void source_state_changed(const core::SessionSource& source) override {
    std::lock_guard lock(mutex);
    sources.push_back(source);
  }
  void permission_state_changed(capture::PermissionState state) override {
    std::lock_guard lock(mutex);
    permissions.push_back(state);
  }
};

// An id outside the test patterns, so that backend_for_window picks the state's own backend, here
// the fake one.
constexpr capture::WindowId kWindow = 0x400001;

class SourceCapture : public ::testing::Test {
 protected:
  // Can be called again within a test: it replaces the state and the source id, but leaves backend
  // and events as they are, so their counts and records carry over.
  void SetUp() override {
    core::Settings settings;
    settings.outputResolution = core::OutputResolution::P1080;
    settings.frameRate = 60;
    auto session = core::new_session(1920, 1080);
    source = *core::add_session_source(session, kWindow, "Editor", "notes.txt", {}, std::nullopt);
    session.status = core::SessionStatus::Live;
    state = std::make_shared<AppState>(backend, capture::list_test_pattern_windows(), "/nonexistent",
                                       std::make_shared<SettingsCell>(std::move(settings)),
                                       std::move(session), std::chrono::steady_clock::now());
  }

  // Valid while the source is still in the session, since the lookup's result is dereferenced
  // without a check.
  core::SourceStatus status() {
    std::lock_guard lock(state->session->lock);
    return core::find_session_source(state->session->value, source)->status;
  }
  bool has_slot() {
    std::lock_guard lock(state->frames->lock);
    return state->frames->value.contains(source);
  }
  std::size_t capture_count() {
    std::lock_guard lock(state->runtime.lock);
    return state->runtime.value.captures.size();
  }
  // A teardown as the session's end runs it, for the parts this module reads.
  void end_session() {
    // The runtime lock is taken before the session lock, and both are held until the end. Code
    // that holds both therefore sees the new generation and the idle status together, not one
    // without the other.
    std::lock_guard lock(state->runtime.lock);
    ++state->runtime.value.generation;
    std::lock_guard session_lock(state->session->lock);
    state->session->value.status = core::SessionStatus::Idle;
  }

  // Declared before state, so it is destroyed after the fixture's reference to the state. Handles
  // dropped with the state can still call into the fake to count their stops.
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
  std::shared_ptr<AppState> state;
  std::uint32_t source = 0;
};

// Each side of the output size is doubled: P1080 is 1920x1080, so the stream asks for 3840x2160,
// and P720 gives 2560x1440. The frame rate passes through unchanged, and the last two values are
// the same for each of the three resolutions.
TEST(SourceStreamConfig, TwiceTheCanvasAtTheFrameRate) {
  EXPECT_EQ(source_stream_config(core::OutputResolution::P1080, 60),
            (capture::StreamConfig{3840, 2160, 60, 3, false}));
  EXPECT_EQ(source_stream_config(core::OutputResolution::P720, 30),
            (capture::StreamConfig{2560, 1440, 30, 3, false}));
  EXPECT_EQ(source_stream_config(core::OutputResolution::P1440, 30),
            (capture::StreamConfig{5120, 2880, 30, 3, false}));
}

// Two of the four cases compare the whole error, text included; the other two pin just the code. A
// backend error keeps its own text behind the prefix "capture backend error: ", and the source
// status tests below expect that same wording.
TEST(CaptureErrors, BecomeCommandErrors) {
  const auto denied = capture_error_to_command_error(CaptureError::permission_denied());
  EXPECT_EQ(denied, (CommandError{ErrorCode::PermissionDenied, "screen recording permission not granted"}));
  EXPECT_EQ(capture_error_to_command_error(CaptureError::window_not_found(7)).code, ErrorCode::NotFound);
  EXPECT_EQ(capture_error_to_command_error(CaptureError::unsupported("x")).code, ErrorCode::NotImplemented);
  const auto backend = capture_error_to_command_error(CaptureError::backend("X connection lost"));
  EXPECT_EQ(backend, (CommandError{ErrorCode::Capture, "capture backend error: X connection lost"}));
}

TEST_F(SourceCapture, AsksTheOwningBackendWithTheSettings) {
  ASSERT_TRUE(start_source_capture(state, events, source, kWindow));
  ASSERT_EQ(backend->configs.size(), 1u);
  EXPECT_EQ(backend->configs[0], (capture::StreamConfig{3840, 2160, 60, 3, false}));
  EXPECT_EQ(capture_count(), 1u);
  EXPECT_TRUE(has_slot());
  EXPECT_EQ(backend_for_window(*state, 9000002), test_pattern_backend())
      << "a test-pattern id goes to the test-pattern backend";
  EXPECT_EQ(backend_for_window(*state, kWindow), state->capture);
  // The stop has to undo all three effects of the start: the stream, the entry in captures and the
  // frame slot.
  stop_source_capture(*state, source);
  EXPECT_EQ(backend->stop_count(), 1);
  EXPECT_EQ(capture_count(), 0u);
  EXPECT_FALSE(has_slot());
}

TEST_F(SourceCapture, FramesGoIntoTheSlotAndEventsBecomeTheStatus) {
  ASSERT_TRUE(start_source_capture(state, events, source, kWindow));
  // This refers to the callable that the stored pointer owns, not to the vector's element.
  const auto& callback = *backend->callbacks.at(0);
  capture::Frame frame;
  frame.width = 640;
  frame.height = 480;
  // A row of 640 pixels at 4 bytes each is 2560 bytes. The buffer allocated next is far too small
  // for 480 such rows, so the test relies on the slot storing the frame without reading its
  // pixels.
  frame.stride = 2560;
  frame.pixels = capture::allocate_pixels(16);
  callback(frame);
  EXPECT_TRUE(events->sources.empty()) << "a frame changes no status";
  {
    std::lock_guard lock(state->frames->lock);
    EXPECT_EQ(state->frames->value.at(source)->pending_size(), (capture::FrameSize{640, 480}));
  }
  struct Row {
    StreamEvent event;
    core::SourceStatus expected;
  };
  // The rows run in order through one callback, so each starts from the status the row before it
  // left. The repeated Live row shows that an unchanged status is still published, and the three
  // Stopped rows show that a later stop reason replaces an earlier one.
  const Row rows[] = {
      {capture::Minimized{true}, {core::SourceStatusKind::Minimized, {}}},
      {capture::Minimized{false}, {core::SourceStatusKind::Live, {}}},
      {capture::Minimized{false}, {core::SourceStatusKind::Live, {}}},  // published again
      {capture::Stopped{capture::StopError{CaptureError::backend("X connection lost")}},
       {core::SourceStatusKind::Error, "capture backend error: X connection lost"}},
      {capture::Stopped{capture::PermissionLost{}}, {core::SourceStatusKind::PermissionDenied, {}}},
      {capture::Stopped{capture::WindowClosed{}}, {core::SourceStatusKind::Closed, {}}},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    callback(rows[i].event);
    EXPECT_EQ(status(), rows[i].expected) << "row " << i;
    // Exactly one publication per event: after row 0 there is one record, after row 5 there are
    // six. It is an assertion because the next line reads the last record.
    ASSERT_EQ(events->sources.size(), i + 1);
    EXPECT_EQ(events->sources.back().status, rows[i].expected);
  }
  EXPECT_EQ(capture_count(), 1u) << "a stream that stopped by itself keeps its handle";
}

TEST_F(SourceCapture, AStartThatLosesTheRaceWithATeardownLeavesNothingBehind) {
  backend->hold = true;
  // The start reports success even though its stream is thrown away: losing to a teardown is not
  // an error for the caller.
  std::thread starter([&] { EXPECT_TRUE(start_source_capture(state, events, source, kWindow)); });
  // From here the starter is parked inside the backend, so the changes below fall between its
  // request for a stream and its handling of the answer.
  backend->wait_for_starts(1);
  end_session();
  {
    std::lock_guard lock(state->frames->lock);
    state->frames->value.clear();
    // The same source id now maps to a different slot object. The losing start must compare slots
    // by identity before removing one; erasing by id alone would take away the newer start's slot.
    state->frames->value[source] = std::make_shared<capture::FrameSlot>();  // a newer start's slot
  }
  backend->release();
  starter.join();
  EXPECT_EQ(backend->stop_count(), 1) << "the new stream is stopped at once";
  EXPECT_EQ(capture_count(), 0u);
  EXPECT_TRUE(has_slot()) << "a slot that is not this start's stays";
}

TEST_F(SourceCapture, ARemovedSourceOrAnotherWindowUndoesTheStart) {
  for (bool removed : {true, false}) {
    // Gives each pass a fresh session, as the pass before removed or changed its source. The fake
    // backend stays, which is why stops are compared with a count taken beforehand: 0 to 1 on the
    // first pass, 1 to 2 on the second.
    SetUp();
    backend->hold = true;
    std::thread starter([&] { start_source_capture(state, events, source, kWindow); });
    backend->wait_for_starts(1);
    {
      std::lock_guard lock(state->session->lock);
      if (removed) {
        ASSERT_TRUE(core::remove_session_source(state->session->value, source));
      } else {
        // The source still exists under its id but now shows another window, so a check for the id
        // alone would wrongly keep the stream of the old window.
        state->session->value.sources[0].window = kWindow + 1;
      }
    }
    const int stops_before = backend->stop_count();
    backend->release();
    starter.join();
    EXPECT_EQ(backend->stop_count(), stops_before + 1) << (removed ? "removed" : "re-pointed");
    EXPECT_EQ(capture_count(), 0u);
    EXPECT_FALSE(has_slot());
    std::lock_guard lock(backend->mutex);
    // Without this reset the next pass would see the old start in the counter, skip the wait and
    // might change the session before its own start reached the backend.
    backend->starts = 0;
  }
}

TEST_F(SourceCapture, ARestartWithoutAStopReplacesTheOldStream) {
  ASSERT_TRUE(start_source_capture(state, events, source, kWindow));
  std::shared_ptr<capture::FrameSlot> first_slot;
  {
    std::lock_guard lock(state->frames->lock);
    // Holding the old slot keeps it alive, so a new slot cannot be given the same address and the
    // comparison at the end is meaningful.
    first_slot = state->frames->value.at(source);
  }
  ASSERT_TRUE(start_source_capture(state, events, source, kWindow));
  EXPECT_EQ(backend->stop_count(), 1) << "the old stream stops once";
  EXPECT_EQ(capture_count(), 1u);
  std::lock_guard lock(state->frames->lock);
  EXPECT_NE(state->frames->value.at(source), first_slot) << "a fresh slot for the new stream";
}

TEST_F(SourceCapture, APermissionRefusalIsTheSourcesStatus) {
  // The failure stays in place until it is replaced, so each later start fails too. The second
  // half swaps in another error and checks that the status follows it.
  backend->fail = CaptureError::permission_denied();
  auto result = start_source_capture(state, events, source, kWindow);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, ErrorCode::PermissionDenied);
  EXPECT_EQ(status().kind, core::SourceStatusKind::PermissionDenied);
  ASSERT_EQ(events->sources.size(), 1u);
  EXPECT_EQ(events->sources[0].id, source);
  EXPECT_EQ(events->permissions, std::vector{capture::PermissionState::Denied});
  EXPECT_TRUE(has_slot()) << "the new, empty slot stays";
  EXPECT_EQ(capture_count(), 0u);

  backend->fail = CaptureError::backend("timed out waiting for the X server");
  ASSERT_FALSE(start_source_capture(state, events, source, kWindow));
  EXPECT_EQ(status(), (core::SourceStatus{core::SourceStatusKind::Error,
                                          "capture backend error: timed out waiting for the X server"}));
  EXPECT_EQ(events->permissions.size(), 1u) << "only a missing permission sends permission_state_changed";
}

TEST_F(SourceCapture, ACallbackOutlivingTheStateDoesNothing) {
  ASSERT_TRUE(start_source_capture(state, events, source, kWindow));
  // A copy of the stored callback, standing in for a backend that still holds it after the
  // application's state has gone.
  auto callback = backend->callbacks.at(0);
  {
    std::lock_guard lock(state->runtime.lock);
    state->runtime.value.captures.clear();
  }
  // Drops the fixture's reference. If the callback or anything else kept the state alive, the
  // event sent next would still be published and the check on events would fail.
  state.reset();
  (*callback)(capture::Minimized{true});
  EXPECT_TRUE(events->sources.empty());
}

}  // namespace
}  // namespace brelvano::app
