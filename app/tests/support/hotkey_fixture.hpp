/*
 * SetUp builds on the session fixture, then adds a shell and a fresh application state and
 * rebuilds `env` around that state. Tests drive the fake grabs through `grabs` and read the
 * outcome from the hotkey map or from the recorded shell events. The order inside SetUp matters,
 * because later steps use what earlier ones registered or saved.
 */
#pragma once
// A program around fake key grabs: a shell with the global-shortcut plug-in on the fake
// facility, the application state in a temporary settings folder, the session env on the
// session fakes, and the shell's toasts and navigations recorded.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "brelvano/app/combos_store.hpp"
#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/plugins.hpp"
#include "brelvano/capture/fake_window_server.hpp"
#include "brelvano/platform/fake_global_shortcuts.hpp"
#include "runtime/session/session_lifecycle.hpp"
#include "support/session_fixture.hpp"
#include "support/temp_folder.hpp"

namespace brelvano::app::testing {

class HotkeyFixture : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // Saved now because `env` is replaced further down, and three of these hooks are put back into
    // the new one.
    const SessionEnv faked = env;
    core::Settings settings;
    // Agrees with the 1280 by 720 session created below.
    settings.outputResolution = core::OutputResolution::P720;
    state = std::make_shared<AppState>(backend, capture::list_test_pattern_windows(), folder.path(),
                                       std::make_shared<SettingsCell>(std::move(settings)),
                                       core::new_session(1280, 720), std::chrono::steady_clock::now(), windows);
    opener = std::make_shared<FakeOpener>(state);
    app = std::make_shared<Shell>(build_app_configuration());
    app->add_plugin(std::make_unique<GlobalShortcutsPlugin>());
    auto fake = std::make_unique<platform::FakeGlobalShortcuts>();
    // Taken before the move, since the plug-in owns the fake from then on. The pointer is good
    // only while the plug-in keeps that backend.
    grabs = fake.get();
    app->plugin<GlobalShortcutsPlugin>()->set_backend(std::move(fake));
    app->manage(state);
    env = session_env(state, nullptr, hub, SessionPublishSteps{});
    // These assignments must follow session_env, which would otherwise overwrite them.
    env.canvases = opener;
    env.track_usage_event = faked.track_usage_event;
    env.notify_call_runtime = faked.notify_call_runtime;
    env.spawn = faked.spawn;
    for (const char* name : {"toast", "ui_navigate"}) {
      // The listener holds `this`, so the fixture has to outlive any event the shell delivers.
      app->listen(name, [this, name](const std::string& payload) {
        std::lock_guard lock(mutex);
        shell_events.emplace_back(name, payload);
      });
    }
  }

  void save(const std::vector<core::SessionTemplate>& combos) {
    std::lock_guard lock(state->storage.lock);
    // A failed ASSERT leaves only this helper; the calling test carries on, already marked as
    // failed.
    ASSERT_TRUE(save_combos(folder.path(), combos, {}));
  }
  static core::SessionTemplate keyed_combo(std::string id, std::optional<std::string> hotkey, std::string name = "Work") {
    core::SessionTemplate t;
    t.id = std::move(id);
    t.name = std::move(name);
    t.hotkey = std::move(hotkey);
    return t;
  }
  // Returns a copy made under the lock, so a test can inspect it without holding up the runtime.
  std::map<std::string, HotkeyAction> hotkey_map() {
    std::lock_guard lock(state->runtime.lock);
    return state->runtime.value.hotkeys;
  }
  // Payloads of one event, in the order they arrived.
  std::vector<std::string> shell_recorded(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [n, payload] : shell_events) {
      if (n == name) out.push_back(payload);
    }
    return out;
  }

  TempFolder folder;
  std::shared_ptr<capture::FakeWindowServer> windows = std::make_shared<capture::FakeWindowServer>();
  std::shared_ptr<Shell> app;
  platform::FakeGlobalShortcuts* grabs = nullptr;
  std::vector<std::pair<std::string, std::string>> shell_events;
};

}  // namespace brelvano::app::testing
