#pragma once

// Automatic fitting: the bookkeeping that turns session changes into one run 300 ms after
// the last layout change, and the body of the thread "window-autofit" that runs it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/command_error.hpp"
#include "brelvano/app/shell.hpp"
#include "runtime/window_size/fit_report.hpp"

namespace brelvano::app {

using AutoFitClock = std::chrono::steady_clock;
inline constexpr auto kAutoFitDebounce = std::chrono::milliseconds(300);

// Records the layout seen now. No layout (no session) forgets everything but the
// generation. A change of layout kind, the first layout, or switching on advance the
// generation (ending every user-sized mark); every change while on re-arms the deadline.
// Call with the auto_fit lock held.
void note_layout_for_auto_fit(AutoFitState& state, const std::optional<LayoutSignature>& layout, bool enabled,
                              AutoFitClock::time_point now);

using AutoFitOutcome = std::vector<std::pair<std::uint32_t, std::uint8_t>>;
// What an automatic report has to say, in a form two runs compare: (source, reason) of the
// mentioned skips and (source, 10) of the partial windows, sorted, without repeats.
AutoFitOutcome auto_fit_outcome(const FitReport& report);

// What the thread reaches; the program's reads the settings, the session and the clock,
// and tests script them.
struct AutoFitIo {
  // Waits for a wake message, at most until `limit` (without one, until a message comes),
  // then takes every queued message. False once the channel is closed.
  std::function<bool(std::optional<AutoFitClock::time_point> limit)> wait;
  std::function<AutoFitClock::time_point()> now;
  std::function<bool()> enabled;                           // autoFitWindows
  std::function<std::optional<LayoutSignature>()> layout;  // none while no session runs
  std::function<std::expected<FitReport, CommandError>()> fit_all;
  std::function<void(const FitReport&)> send_windows_resized;
};

// The thread's loop; returns once the wake channel is closed.
void run_auto_fit(AppState& state, const AutoFitIo& io);

// The body of "window-autofit" in the program.
void auto_fit_thread(const AppHandle& app, core::Receiver<Wake> wake);

}  // namespace brelvano::app
