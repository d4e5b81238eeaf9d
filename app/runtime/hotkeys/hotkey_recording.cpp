/*
 * Suspends the shortcuts plug-in while a shortcut is recorded and resumes it afterwards. The
 * public call chooses the thread: it applies the change directly when no main thread is recorded,
 * and otherwise hands it over and waits up to five seconds. The caller gets no result, so a failed
 * wait shows only in the log.
 */
#include "runtime/hotkeys/hotkey_recording.hpp"

#include <chrono>

#include "brelvano/app/logging.hpp"
#include "brelvano/app/plugins.hpp"
#include "brelvano/base/main_thread.hpp"
#include "brelvano/platform/main_thread.hpp"
#include "runtime/hotkeys/hotkey_registry.hpp"

namespace brelvano::app {
namespace {

constexpr LogTarget kHotkeyRecordingLog{kHotkeysLogTarget};

void apply_hotkey_recording(const AppHandle& app, bool recording) {
  auto* plugin = app->plugin<GlobalShortcutsPlugin>();
  if (plugin == nullptr || !plugin->set_suspended(recording)) return;
  if (recording) {
    kHotkeyRecordingLog.info("hotkeys: let go while a shortcut is recorded");
  } else {
    kHotkeyRecordingLog.info("hotkeys: taken again");
  }
}

}  // namespace

void set_hotkey_recording(const AppHandle& app, bool recording) {
  if (!app) return;
  // Before a main loop is recorded (tests without one) the caller stands for it.
  if (!base::main_thread_recorded()) {
    apply_hotkey_recording(app, recording);
    return;
  }
  // The job owns copies of the handle and the flag, so it does not depend on this call's frame.
  auto done = platform::run_on_main([app, recording] { apply_hotkey_recording(app, recording); },
                                    std::chrono::seconds(5));
  if (!done) kHotkeyRecordingLog.warn("hotkeys: recording {}: the main thread did not answer", recording);
}

}  // namespace brelvano::app
