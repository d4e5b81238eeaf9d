#pragma once

// One round of the "remote" thread as a pure step: from the settings, the call state and
// the session's sources to the view the panel shows, and the go-Live nudge's timing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brelvano/core/session.hpp"
#include "runtime/remote/remote_state.hpp"

namespace brelvano::app::remote {

struct RoundSource {
  std::uint32_t id = 0;
  std::string app_name;
  std::string title;
  bool blurred = false;  // a whole-window blur of either style
};

struct RoundInputs {
  bool show_setting = true;
  core::Rgba accent;
  bool draw_tools = false;
  bool live_nudge = false;
  bool in_call = false;
  core::SessionStatus status = core::SessionStatus::Idle;
  bool has_shared = false;
  core::LayoutKind layout = core::LayoutKind::AutoGrid;
  std::optional<std::uint32_t> focus;
  std::optional<std::uint32_t> boost;
  std::optional<std::uint32_t> main_source;
  std::vector<RoundSource> sources;
  // The front-most shared window's source, when the thread looked for one.
  std::optional<std::uint32_t> front_source;
};

// A source's label: its application's name when no other source shares it and it is not
// blank, else its title when that is not blank, else the application's name; shortened.
std::vector<std::string> remote_source_labels(const std::vector<RoundSource>& sources);

// The view of one round without the nudge (the caller's clock decides it).
PublishedView build_published_view(const RoundInputs& inputs);

// The nudge turns on after 20 s of uninterrupted candidacy and off when candidacy ends.
class NudgeTimer {
 public:
  // `now`: seconds on a monotonic clock.
  bool update(bool candidate, double now);

 private:
  // A flag beside the time rather than an optional: GCC 12 reads an optional<double> member
  // of a local timer as uninitialised once the update is inlined into its caller.
  bool timing_ = false;
  double since_ = 0.0;
};

}  // namespace brelvano::app::remote
