/*
 * Builds an AppState around a fake window server and hands the code under test an environment
 * whose outward calls are answered or recorded here. A test describes windows on the server, adds
 * sources that point at them with put(), runs the code with env and io, then reads back frames,
 * saved frames, fit memory and events. The put() step stores both the session sources and their
 * cells, and the placement step turns them into a snapshot when it is called. Whatever the
 * callbacks record lands in lists that share one mutex.
 */
#pragma once
// A session of windows on the fake window server for the window-size tests: sources with
// the cells a test gives them (the placement step is replaced), one 1440 × 900 screen
// whose visible frame starts below a 25-point bar, the events Studio would receive and
// the sleeps of the settle waits counted instead of slept.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "brelvano/capture/fake_window_server.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/platform/window_resize.hpp"
#include "fake_dispatch_host.hpp"
#include "runtime/session/session_env.hpp"
#include "runtime/window_size/fit_candidates.hpp"

namespace brelvano::app::testing {

constexpr capture::WindowId kXterm = 0x800001;
constexpr capture::WindowId kClient = 0x900001;
constexpr capture::WindowId kOther = 0xa00001;

class WindowSizeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server has to exist before the state, which takes it as its last argument.
    server = std::make_shared<capture::FakeWindowServer>();
    state = std::make_shared<AppState>(nullptr, capture::list_test_pattern_windows(),
                                       std::filesystem::temp_directory_path(),
                                       std::make_shared<SettingsCell>(core::default_settings()),
                                       core::new_session(1280, 720), std::chrono::steady_clock::now(), server);
    host.state = state;
    env = session_env(state, nullptr, host.hub, host.steps);
    // Replaced after session_env has filled in the steps, so that the placements come from cells
    // instead of a real layout.
    env.steps.refresh_session_placements = [this] { return snapshot(); };
    env.track_usage_event = [this](analytics::UsageEvent e) {
      std::lock_guard lock(mutex);
      usage.push_back(std::move(e));
    };
    // Just these four names are listened to. For another event recorded() gives an empty list even
    // if it was sent, so a test that needs one must add its name here.
    for (const char* name : {"toast", "accessibility_state_changed", "window_size_state_changed", "windows_resized"}) {
      host.hub.listen(name, [this, name](const std::string& payload) {
        std::lock_guard lock(mutex);
        events.emplace_back(name, payload);
      });
    }
    // The visible frame starts at y 25 and is 875 high, so it ends at 900, level with the bottom
    // of the screen.
    io.screens = [] { return std::vector<platform::ScreenFrame>{{{0, 0, 1440, 900}, {0, 25, 1440, 875}, 1.0f}}; };
    io.sleep = [this](std::chrono::milliseconds) { ++sleeps; };
  }
  // The seam is set for the whole process and its callbacks hold this fixture, so it must be
  // cleared before the fixture goes away and the next test runs.
  void TearDown() override { platform::set_trust_seam_for_testing(std::nullopt); }

  // A window of `pid` and class `wm_class` on screen at `frame`.
  void window(capture::WindowId id, capture::WindowFrame frame, std::int32_t pid = 40,
              std::optional<std::string> wm_class = "XTerm") {
    capture::WindowDescription d;
    d.number = id;
    d.owner_pid = pid;
    d.on_screen = true;
    d.bounds = frame;
    d.owner_name = std::move(wm_class);
    server->describe(d);
  }
  void change(capture::WindowId id, const std::function<void(capture::WindowDescription&)>& edit) {
    // Edits a copy and describes the window again under its number. The id must already have been
    // given to window(), as the result of the lookup is used without a check.
    auto d = *server->find_window(id);
    edit(d);
    server->describe(d);
  }
  capture::WindowFrame frame_of(capture::WindowId id) { return server->find_window(id)->bounds; }

  // Sources 1, 2, … in this order, each with its cell (none: not in the layout).
  struct Source {
    std::optional<capture::WindowId> window;
    std::string name;
    std::optional<core::Rect> cell;
  };
  // Appends to the session, so a second call keeps the earlier sources and goes on numbering:
  // after two sources the next one gets id 3.
  void put(core::SessionStatus status, std::vector<Source> sources) {
    std::lock_guard lock(state->session->lock);
    auto& session = state->session->value;
    session.status = status;
    for (auto& s : sources) {
      core::SessionSource source;
      source.id = ++session.nextSourceId;
      source.window = s.window;
      source.appName = s.name;
      session.sources.push_back(std::move(source));
      // A source without a cell gets no entry here, and so no placement in snapshot().
      if (s.cell) cells[source.id] = *s.cell;
    }
  }
  SessionState snapshot() {
    SessionState out;
    std::lock_guard lock(state->session->lock);
    out.status = state->session->value.status;
    out.sources = state->session->value.sources;
    // One rectangle serves as both rectangles of the placement. The map is sorted by its key, so
    // placements come in source id order, whatever order the session has. Both this loop and put()
    // use cells under the session lock.
    for (const auto& [id, cell] : cells) out.placements.push_back(core::Placement{cell, cell, id});
    return out;
  }

  std::vector<SavedFrame> saved() {
    std::lock_guard lock(state->window_size.saved_frames.lock);
    return state->window_size.saved_frames.value;
  }
  void save(SavedFrame frame) {
    std::lock_guard lock(state->window_size.saved_frames.lock);
    state->window_size.saved_frames.value.push_back(std::move(frame));
  }
  std::optional<FitMemory> memory(std::uint32_t source) {
    std::lock_guard lock(state->window_size.auto_fit.lock);
    const auto& windows = state->window_size.auto_fit.value.windows;
    const auto found = windows.find(source);
    // No value means that nothing is remembered for this source, which differs from a memory with
    // default contents.
    if (found == windows.end()) return std::nullopt;
    return found->second;
  }
  std::uint64_t generation() {
    std::lock_guard lock(state->window_size.auto_fit.lock);
    return state->window_size.auto_fit.value.generation;
  }
  std::vector<std::string> recorded(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& [event, payload] : events) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }
  // Clears the events alone; usage and sleeps keep counting from the start of the test.
  void forget_events() {
    std::lock_guard lock(mutex);
    events.clear();
  }
  // A program that is not trusted; `grants` says whether the prompt changes that.
  int prompts = 0;
  std::atomic<bool> trusted_now{true};
  void untrusted(bool grants) {
    trusted_now = false;
    // The first callback answers whether the program is trusted now, the second stands for the
    // prompt. With grants true the prompt sets prompts to 1, returns false, and the next trust
    // check says true; with grants false it returns true and the check goes on saying false.
    platform::set_trust_seam_for_testing(platform::TrustSeam{[this] { return trusted_now.load(); }, [this, grants] {
                                                                ++prompts;
                                                                if (grants) trusted_now = true;
                                                                return !grants;
                                                              }});
  }

  std::shared_ptr<capture::FakeWindowServer> server;
  std::shared_ptr<AppState> state;
  FakeDispatchHost host;
  SessionEnv env;
  WindowSizeIo io;
  std::map<std::uint32_t, core::Rect> cells;
  // Guards usage and events, which the callbacks fill.
  std::mutex mutex;
  std::vector<analytics::UsageEvent> usage;
  std::vector<std::pair<std::string, std::string>> events;
  int sleeps = 0;
};

}  // namespace brelvano::app::testing
