#pragma once

// The outcome of fitting or restoring a batch of windows, in the words the user reads,
// and its compact JSON. Everything here is pure.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brelvano/app/emitters.hpp"

namespace brelvano::app {

enum class WindowSizeAction : std::uint8_t { FitToCell, Sharpest, Restore };

enum class FitSkipReason : std::uint8_t {
  TestPattern,
  NoCell,
  Minimized,
  Hidden,
  FullScreen,
  Elevated,
  Gone,
  UserResized,
  Accessibility,
  NotResized,
  Refused,
};

std::string_view fit_action_name(WindowSizeAction action);
std::string_view fit_skip_reason_name(FitSkipReason reason);
// The words a skipped window's detail says by default.
std::string_view fit_skip_reason_label(FitSkipReason reason);

struct FitSkip {
  std::uint32_t source = 0;
  std::string app_name;
  FitSkipReason reason = FitSkipReason::TestPattern;
  std::string detail;
  friend bool operator==(const FitSkip&, const FitSkip&) = default;
};

struct LabelledSource {
  std::uint32_t source = 0;
  std::string label;
};

// What a batch did, before it is put into words.
struct FitTally {
  std::vector<LabelledSource> done;     // processing order
  std::vector<LabelledSource> partial;  // resized but short of the asked size; also in done
  std::vector<FitSkip> skipped;         // processing order
  std::size_t resized = 0;              // windows actually moved
};

struct FitReport {
  WindowSizeAction action = WindowSizeAction::FitToCell;
  bool automatic = false;
  std::vector<std::uint32_t> done;
  std::vector<std::uint32_t> partial;
  std::vector<FitSkip> skipped;
  ToastLevel level = ToastLevel::Info;
  std::string message;
};

// "This window" for a blank or "Unknown" application name; otherwise the name untouched.
std::string source_label(std::string_view app_name);
FitSkip fit_skip(std::uint32_t source, std::string_view label, FitSkipReason reason);
// "a", "a and b", "a, b and c".
std::string join_english(const std::vector<std::string>& texts);
FitReport summarize_fit_report(WindowSizeAction action, bool automatic, FitTally tally);

// Compact JSON writers, each appending to `out`.
void write_u32_list_member(std::string& out, std::string_view name, const std::vector<std::uint32_t>& ids);
void serialize_fit_action(std::string& out, WindowSizeAction action);
void serialize_level_field(std::string& out, ToastLevel level);
void serialize_fit_report(std::string& out, const FitReport& report);
std::string fit_report_json(const FitReport& report);

}  // namespace brelvano::app
