/*
 * Checks how EventHub hands an event to views and listeners, and how emit_session_state builds and
 * publishes a session snapshot. Sinks and listeners mostly write to one log, so the order between
 * the two routes can be compared entry by entry. The last tests cover racing publishers and the
 * process-wide window tools slot, which emit_session_state also notifies. That slot is filled
 * once, so the check of the empty slot has to run before the sender is installed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "brelvano/app/emitters.hpp"
#include "brelvano/app/event_hub.hpp"

namespace brelvano::app {
namespace {

// Borrows the test's log, which must outlive every post. The "view:" prefix tells its entries from
// those the listeners push to the same vector.
struct RecordingSink final : EventSink {
  std::vector<std::string>* log;
  explicit RecordingSink(std::vector<std::string>* l) : log(l) {}
  void post_event(std::string_view name, std::shared_ptr<const std::string> payload) override {
    log->push_back("view:" + std::string(name) + ":" + *payload);
  }
};

TEST(EventHub, ViewsFirstThenListenersInRegistrationOrder) {
  EventHub hub;
  std::vector<std::string> log;
  auto sink = std::make_shared<RecordingSink>(&log);
  hub.attach_view(sink);
  hub.listen("toast", [&](const std::string& p) { log.push_back("first:" + p); });
  hub.listen("toast", [&](const std::string& p) { log.push_back("second:" + p); });
  hub.listen("other", [&](const std::string&) { log.push_back("other"); });
  ASSERT_TRUE(hub.emit("toast", "{}"));
  EXPECT_EQ(log, (std::vector<std::string>{"view:toast:{}", "first:{}", "second:{}"}));
}

// The throwing listener is registered first, so a count of 1 shows that its exception neither
// stops the next listener nor leaves emit_session_state. The steps are left empty, which a publish
// must accept.
TEST(EventHub, ListenersRunWithNoViewAndDespiteAFailingOne) {
  EventHub hub;
  int reached = 0;
  hub.listen("session_state_changed", [](const std::string&) { throw std::runtime_error("listener broke"); });
  hub.listen("session_state_changed", [&](const std::string&) { ++reached; });
  SessionPublishSteps steps;
  emit_session_state(hub, steps);
  EXPECT_EQ(reached, 1);
}

TEST(EventHub, RefusedNamesDeliverNothing) {
  EventHub hub;
  std::vector<std::string> log;
  auto sink = std::make_shared<RecordingSink>(&log);
  hub.attach_view(sink);
  for (const char* name : {"", "Toast", "toast-x", "1toast", "to ast", "toast\"); alert(1); (\""}) {
    EXPECT_FALSE(hub.emit(name, "{}")) << name;
  }
  EXPECT_TRUE(log.empty());
  // A name with underscores passes, so the refusals above come from the form of those names:
  // empty, a capital, a hyphen, a leading digit, a space, quotes.
  EXPECT_TRUE(valid_event_name("session_state_changed"));
}

TEST(EmitSessionState, RunsItsStepsInOrderAndPublishesTheSnapshot) {
  EventHub hub;
  std::vector<std::string> log;
  auto sink = std::make_shared<RecordingSink>(&log);
  hub.attach_view(sink);
  hub.listen("session_state_changed", [&](const std::string&) { log.push_back("listener"); });
  std::vector<WindowToolsMessage> tools;
  SessionPublishSteps steps;
  steps.refresh_capture_exclusion = [&] { log.push_back("exclusion"); };
  // Draft replaces the idle status so that the later entries prove they were given this returned
  // state.
  steps.refresh_session_placements = [&] {
    log.push_back("placements");
    SessionState s = idle_session_state({1280, 720});
    s.status = SessionStatus::Draft;
    return s;
  };
  steps.track_session_analytics = [&](const SessionState& s) {
    log.push_back(s.status == SessionStatus::Draft ? "analytics:draft" : "analytics:?");
  };
  emit_session_state(hub, steps);
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "exclusion");
  EXPECT_EQ(log[1], "placements");
  EXPECT_EQ(log[2], "analytics:draft");
  EXPECT_TRUE(log[3].starts_with("view:session_state_changed:{\"status\":\"draft\",\"canvas\":{\"width\":1280")) << log[3];
  EXPECT_EQ(log[4], "listener");
}

TEST(EmitSessionState, RacingPublishesReachTheViewInSnapshotOrder) {
  // Each snapshot carries a rising number; with the publish lock, the view must see them rise.
  EventHub hub;
  std::mutex m;
  std::vector<std::uint32_t> seen;
  struct OrderSink final : EventSink {
    std::mutex* m;
    std::vector<std::uint32_t>* seen;
    void post_event(std::string_view, std::shared_ptr<const std::string> payload) override {
      // The key with its quotes and colon is 8 characters long, so `at` is the first digit; stoul
      // stops at the first character after the number.
      const auto at = payload->find("\"focus\":") + 8;
      // The sink has its own lock so that `seen` stays intact even if posts overlap; a lost
      // publish order then shows as falling numbers.
      std::lock_guard lock(*m);
      seen->push_back(static_cast<std::uint32_t>(std::stoul(payload->substr(at))));
    }
  };
  auto sink = std::make_shared<OrderSink>();
  sink->m = &m;
  sink->seen = &seen;
  hub.attach_view(sink);
  std::atomic<std::uint32_t> counter{0};
  SessionPublishSteps steps;
  steps.refresh_session_placements = [&] {
    SessionState s;
    s.focus = ++counter;
    // Yielding between taking the number and posting it invites another thread to overtake, which
    // the publish lock must prevent.
    std::this_thread::yield();
    return s;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) emit_session_state(hub, steps);
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads with 200 publishes each give 800 posts, none merged or dropped.
  ASSERT_EQ(seen.size(), 800u);
  for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1], seen[i]) << "at " << i;
}

TEST(NotifyWindowTools, SilentBeforeTheSlotIsFilledAndAfterTheReceiverEnds) {
  notify_window_tools({});  // no slot yet: nothing happens
  // The slot is process-wide and filled once, so the sender must outlive this test.
  static std::atomic<int> received{0};
  static std::atomic<bool> alive{true};
  install_window_tools_sender([](WindowToolsMessage) {
    // False tells the caller that the receiver has ended.
    if (!alive) return false;
    ++received;
    return true;
  });
  SessionPublishSteps steps;
  EventHub hub;
  emit_session_state(hub, steps);
  // The one message comes from emit_session_state itself, with no step set.
  EXPECT_EQ(received, 1);
  alive = false;
  notify_window_tools({});
  EXPECT_EQ(received, 1);
}

}  // namespace
}  // namespace brelvano::app
