// The capture permission commands ask the capture backend, on the main thread for a request,
// and say what it answered to Studio and to the usage statistics.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "command_test_support.hpp"
#include "commands/screen_permission.hpp"

namespace brelvano::app::commands {
namespace {

using capture::PermissionState;

// A backend with a set answer, counting what it is asked.
class PermissionBackend final : public capture::CaptureBackend {
 public:
  // The answer is what a request returns; with fails set, the request throws instead.
  explicit PermissionBackend(PermissionState answer, bool fails = false) : answer_(answer), fails_(fails) {}
  std::string_view name() const noexcept override { return "permission"; }
  capture::CaptureResult<std::vector<capture::WindowInfo>> list_windows() override { return {}; }
  capture::CaptureResult<capture::StreamHandle> start(capture::WindowId, const capture::StreamConfig&,
                                                      capture::StreamCallback) override {
    return std::unexpected(capture::CaptureError::unsupported("streams"));
  }
  // Returns current and not the answer given to the constructor, so a test can tell a plain read
  // of the state from a request.
  PermissionState permission_state() override {
    ++reads;
    return current;
  }
  // The count and the thread are recorded before the throw, so a failing request still shows that
  // it was made.
  PermissionState request_permission() override {
    ++requests;
    requested_on = std::this_thread::get_id();
    if (fails_) throw std::runtime_error("the system said no");
    return answer_;
  }
  capture::CaptureResult<capture::Thumbnail> thumbnail(capture::WindowId, std::uint32_t, std::uint32_t, bool) override {
    return std::unexpected(capture::CaptureError::unsupported("thumbnails"));
  }
  std::vector<capture::CaptureResult<capture::Thumbnail>> thumbnails(std::span<const capture::WindowId>, std::uint32_t,
                                                                     std::uint32_t, bool) override {
    return {};
  }
  std::optional<capture::Thumbnail> app_icon(std::int32_t, std::uint32_t) override { return {}; }

  PermissionState current = PermissionState::Denied;
  std::atomic<int> reads{0};
  std::atomic<int> requests{0};
  std::thread::id requested_on;

 private:
  PermissionState answer_;
  bool fails_;
};

// A main thread of the test's own that runs each job handed to it, in order.
struct MainThread {
  std::mutex mutex;
  std::vector<std::function<void()>> jobs;
  std::thread::id id;

  // Accepts every job and only queues it; nothing runs until run_pending is called. A test that
  // needs a refusal puts its own function in place of this one.
  std::expected<void, std::string> post(std::function<void()> job) {
    std::lock_guard lock(mutex);
    jobs.push_back(std::move(job));
    return {};
  }
  // Runs the jobs queued so far on a thread standing for the main thread.
  void run_pending() {
    // The jobs are swapped out under the lock and run without it, so a job or another thread can
    // post meanwhile. Whatever arrives after the swap waits for the next call.
    std::vector<std::function<void()>> taken;
    {
      std::lock_guard lock(mutex);
      taken.swap(jobs);
    }
    std::thread main([&] {
      id = std::this_thread::get_id();
      // An exception leaving a job would end the whole process, since nothing catches it on this
      // thread. A throwing backend must therefore be dealt with inside the job.
      for (auto& job : taken) job();
      // Destroys the jobs, and whatever they captured, on this thread before it ends.
      taken.clear();
    });
    // After the join the caller can read id, and what the jobs wrote, without a lock.
    main.join();
  }
};

// The mutex is needed because two requests may report at the same time.
struct Recorded {
  std::mutex mutex;
  std::vector<PermissionState> emitted;
  std::vector<analytics::UsageEvent> usage;
};

// The callbacks keep references to main and recorded, so both must outlive the environment and any
// request still using it. The backend is shared, which lets the test go on reading its counters.
PermissionRequestEnv env_for(std::shared_ptr<PermissionBackend> backend, MainThread& main, Recorded& recorded) {
  PermissionRequestEnv env;
  env.backend = std::move(backend);
  env.run_on_main = [&main](std::function<void()> job) { return main.post(std::move(job)); };
  env.emit = [&recorded](PermissionState state) {
    std::lock_guard lock(recorded.mutex);
    recorded.emitted.push_back(state);
  };
  env.track_usage_event = [&recorded](analytics::UsageEvent event) {
    std::lock_guard lock(recorded.mutex);
    recorded.usage.push_back(std::move(event));
  };
  return env;
}

// Waits until `count` jobs were handed over, then runs them on the stand-in main thread.
void serve(MainThread& main, std::size_t count) {
  // Gives up after 2000 waits of at least 1 ms and then runs whatever is queued, so a missing job
  // shows up in the test's own checks. The lock is released before each sleep, or the requesting
  // threads could hardly post.
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(main.mutex);
      if (main.jobs.size() >= count) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  main.run_pending();
}

TEST(ScreenPermission, EachAnswerIsRepliedEmittedAndRecordedAsTheTableSays) {
  // The two columns differ on purpose: every answer is emitted to Studio, but RestartRequired is
  // recorded as granted and NotRequired leaves no usage event.
  struct Case {
    PermissionState answer;
    std::vector<analytics::UsageEvent> usage;
  };
  const Case cases[] = {
      {PermissionState::Granted, {analytics::PermissionGranted{}}},
      {PermissionState::Denied, {analytics::PermissionDenied{}}},
      {PermissionState::RestartRequired, {analytics::PermissionGranted{}}},
      {PermissionState::NotRequired, {}},
  };
  for (const auto& c : cases) {
    const auto name = capture::to_json_string(c.answer);
    auto backend = std::make_shared<PermissionBackend>(c.answer);
    MainThread main;
    Recorded recorded;
    auto env = env_for(backend, main, recorded);
    // The request waits for its job to run on the main thread, so it needs a thread of its own.
    // Called directly, it would block here before serve could run the job.
    auto request = std::async(std::launch::async, [&] { return request_screen_permission(env); });
    serve(main, 1);
    const auto answer = request.get();
    ASSERT_TRUE(answer.has_value()) << name;
    EXPECT_EQ(*answer, c.answer) << name;
    EXPECT_EQ(backend->requests.load(), 1) << name;
    EXPECT_EQ(backend->requested_on, main.id) << name << ": asked on the main thread";
    // The reply comes from the request itself, without a second look at the state.
    EXPECT_EQ(backend->reads.load(), 0) << name;
    EXPECT_EQ(recorded.emitted, std::vector<PermissionState>{c.answer}) << name;
    EXPECT_EQ(recorded.usage, c.usage) << name;
  }
}

TEST(ScreenPermission, TwoRequestsTogetherBothAnswerAndEmitTwice) {
  auto backend = std::make_shared<PermissionBackend>(PermissionState::Granted);
  MainThread main;
  Recorded recorded;
  auto env = env_for(backend, main, recorded);
  auto first = std::async(std::launch::async, [&] { return request_screen_permission(env); });
  auto second = std::async(std::launch::async, [&] { return request_screen_permission(env); });
  // Waits for both jobs because serve runs the queue only once. Had it started after the first,
  // the second could have been left in the queue and its get would never return.
  serve(main, 2);
  EXPECT_EQ(first.get(), PermissionState::Granted);
  EXPECT_EQ(second.get(), PermissionState::Granted);
  EXPECT_EQ(recorded.emitted.size(), 2u);
  EXPECT_EQ(recorded.usage.size(), 2u);
}

TEST(ScreenPermission, ARefusedDroppedOrFailingRequestIsAnInternalErrorWithNothingSent) {
  // Builds the expected error, so that the code and the text are compared together.
  const auto internal = [](const char* text) { return CommandError{ErrorCode::Internal, text}; };
  {
    // The main thread will not take the job.
    auto backend = std::make_shared<PermissionBackend>(PermissionState::Granted);
    MainThread main;
    Recorded recorded;
    auto env = env_for(backend, main, recorded);
    env.run_on_main = [](std::function<void()>) -> std::expected<void, std::string> {
      return std::unexpected(std::string("the event loop is gone"));
    };
    // No second thread is needed here: a refused job leaves nothing to wait for, and the refusal's
    // text becomes the error's message.
    EXPECT_EQ(request_screen_permission(env).error(), internal("the event loop is gone"));
    EXPECT_EQ(backend->requests.load(), 0);
    EXPECT_TRUE(recorded.emitted.empty());
    EXPECT_TRUE(recorded.usage.empty());
  }
  {
    // The job is taken, then dropped without running.
    auto backend = std::make_shared<PermissionBackend>(PermissionState::Granted);
    MainThread main;
    Recorded recorded;
    auto env = env_for(backend, main, recorded);
    auto request = std::async(std::launch::async, [&] { return request_screen_permission(env); });
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(main.mutex);
        if (!main.jobs.empty()) {
          // Destroying the job unrun closes the channel its answer would have come through. That
          // wakes the waiting request with an error where it would otherwise wait forever.
          main.jobs.clear();
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(request.get().error(), internal("receiving on a closed channel"));
    EXPECT_EQ(backend->requests.load(), 0);
    EXPECT_TRUE(recorded.emitted.empty());
    EXPECT_TRUE(recorded.usage.empty());
  }
  {
    // The backend's request fails on the main thread.
    auto backend = std::make_shared<PermissionBackend>(PermissionState::Granted, true);
    MainThread main;
    Recorded recorded;
    auto env = env_for(backend, main, recorded);
    auto request = std::async(std::launch::async, [&] { return request_screen_permission(env); });
    serve(main, 1);
    // The caller sees the same text as for a dropped job; the exception's own words don't reach
    // it. Only the request count, 1 here and 0 above, tells the two cases apart.
    EXPECT_EQ(request.get().error(), internal("receiving on a closed channel"));
    EXPECT_EQ(backend->requests.load(), 1);
    EXPECT_TRUE(recorded.emitted.empty());
    EXPECT_TRUE(recorded.usage.empty());
  }
}

TEST(ScreenPermission, TheStateIsTheBackendsAskedEachTimeWithoutPrompting) {
  // A request would answer Granted while the state starts as Denied, so the first Denied can only
  // come from reading the state.
  auto backend = std::make_shared<PermissionBackend>(PermissionState::Granted);
  EXPECT_EQ(current_permission_state(backend), PermissionState::Denied);
  backend->current = PermissionState::Granted;
  EXPECT_EQ(current_permission_state(backend), PermissionState::Granted);
  // Two calls make two reads, so no answer is kept between them and a change in the system's
  // permission is seen at the next call.
  EXPECT_EQ(backend->reads.load(), 2);
  EXPECT_EQ(backend->requests.load(), 0);
  // Without a capture backend nothing is captured, so nothing needs permission.
  EXPECT_EQ(current_permission_state(nullptr), PermissionState::NotRequired);
}

TEST(ScreenPermission, TheCommandsAnswerWhatTheProgramsBackendSays) {
  auto backend = std::make_shared<PermissionBackend>(PermissionState::Granted);
  testing::FakeDispatchHost host;
  // The state holds the same backend as the test, so a change to current below reaches the
  // commands.
  host.state = std::make_shared<AppState>(backend, std::vector<capture::WindowInfo>{},
                                          std::filesystem::temp_directory_path(),
                                          std::make_shared<SettingsCell>(core::default_settings()),
                                          core::new_session(1280, 720), std::chrono::steady_clock::now());
  // The reply is JSON text, so the quotes are part of the expected string.
  EXPECT_EQ(testing::call(host, "get_permission_state", "{}").text, "\"denied\"");
  backend->current = PermissionState::RestartRequired;
  EXPECT_EQ(testing::call(host, "get_permission_state", "{}").text, "\"restartRequired\"");
  EXPECT_EQ(backend->requests.load(), 0);
  // No main loop runs in this test: the job is refused and nothing is asked or sent.
  std::vector<std::string> sent;
  // The listener writes into sent, which is declared after host and so destroyed before it.
  // Unlistening at the end keeps the hub from holding a callback to a vector that is gone.
  const auto listener = host.hub.listen("permission_state_changed", [&](const std::string& payload) { sent.push_back(payload); });
  const auto refused = testing::call(host, "request_permission", "{}");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.code(), "internal");
  EXPECT_EQ(backend->requests.load(), 0);
  EXPECT_TRUE(sent.empty());
  host.hub.unlisten(listener);
}

}  // namespace
}  // namespace brelvano::app::commands
