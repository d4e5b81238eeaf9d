#pragma once

// Sharing warnings: the meeting app can capture the Presenter only while it is
// on screen and as large as the canvas. A periodic check on the main thread
// notices when that stops being true and says so once per change, as a toast
// and a log line.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "brelvano/app/shell.hpp"

namespace brelvano::app {

enum class SharingWarning : std::uint8_t { ok = 0, minimized = 1, tooSmall = 2, hidden = 3 };

// What the check sees of the Presenter window.
struct PresenterWindowFacts {
  bool minimized = false;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> inner_size;  // physical pixels
  // X11 has no hidden application; kept so the rule stays whole.
  bool app_hidden = false;
};

// The situation, first match wins: hidden, minimised, smaller than the canvas in either
// side, else ok (also when the size is unknown).
SharingWarning decide_sharing_warning(const PresenterWindowFacts& facts, std::uint32_t canvas_width,
                                      std::uint32_t canvas_height);

std::string sharing_warning_text(SharingWarning situation, const PresenterWindowFacts& facts,
                                 std::uint32_t canvas_width, std::uint32_t canvas_height);

// The process-wide last-warned situation. The render thread stores ok when it starts and
// when it takes over a newly attached Presenter.
void reset_sharing_warning();
SharingWarning last_sharing_warning();

// Exchanges the situation in and returns the text to warn with when it is a new warning
// (not ok, and not the one already given).
std::optional<std::string> note_sharing_situation(const PresenterWindowFacts& facts, std::uint32_t canvas_width,
                                                  std::uint32_t canvas_height);

// The periodic check, main thread: the "canvas" window's state against the running canvas
// size (the size the render thread draws, not the output setting, which may have changed
// since the canvas opened). A new warning goes to the log at warn level and to Studio as a
// warn toast. No Presenter window: nothing at all.
void check_sharing_visibility(const AppHandle& app, std::uint32_t canvas_width, std::uint32_t canvas_height);

}  // namespace brelvano::app
