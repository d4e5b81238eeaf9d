/*
 * Turns the tally of a batch into a level, a message and JSON text, touching no window or shared
 * state. summarize_fit_report chooses which skips to mention, builds sentences for an automatic,
 * restore or fitting run, and joins them with spaces. Skips left out of the message remain in the
 * report's list. The serializers then write the fields in a fixed order, passing strings through
 * write_json_string.
 */
#include "runtime/window_size/fit_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "brelvano/app/session_state.hpp"

namespace brelvano::app {

namespace {

struct ReasonRow {
  std::string_view name;
  std::string_view label;
};

// Indexed by the value of FitSkipReason, so rows must keep the enum's order: Minimized is 2 and
// finds the third row. The name goes into the JSON, the label into the text the user reads. A new
// reason needs its row at the same position; at() throws for an index past the end.
constexpr std::array<ReasonRow, 11> kReasons{{
    {"testPattern", "test pattern"},
    {"noCell", "not in the layout"},
    {"minimized", "minimized"},
    {"hidden", "not on screen"},
    {"fullScreen", "full screen"},
    {"elevated", "runs as administrator"},
    {"gone", "window closed"},
    {"userResized", "you sized it"},
    {"accessibility", "needs Accessibility permission"},
    {"notResized", "not resized by Brelvano"},
    {"refused", "the app refused"},
}};

// These three reasons neither appear in an automatic run's message nor raise its level. Manual
// runs mention every skip.
bool mentioned_in_automatic(FitSkipReason reason) {
  return reason != FitSkipReason::TestPattern && reason != FitSkipReason::NoCell &&
         reason != FitSkipReason::UserResized;
}

// Empty text is blank too, since all_of holds for an empty range.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

}  // namespace

std::string_view fit_action_name(WindowSizeAction action) {
  switch (action) {
    case WindowSizeAction::FitToCell: return "fitToCell";
    case WindowSizeAction::Sharpest: return "sharpest";
    case WindowSizeAction::Restore: return "restore";
  }
  return "fitToCell";
}

std::string_view fit_skip_reason_name(FitSkipReason reason) { return kReasons.at(static_cast<std::size_t>(reason)).name; }
std::string_view fit_skip_reason_label(FitSkipReason reason) {
  return kReasons.at(static_cast<std::size_t>(reason)).label;
}

std::string source_label(std::string_view app_name) {
  // The comparison is exact: "unknown" in lower case is kept as a name.
  if (is_blank(app_name) || app_name == "Unknown") return "This window";
  return std::string(app_name);
}

FitSkip fit_skip(std::uint32_t source, std::string_view label, FitSkipReason reason) {
  return FitSkip{source, std::string(label), reason, std::string(fit_skip_reason_label(reason))};
}

std::string join_english(const std::vector<std::string>& texts) {
  if (texts.empty()) return {};
  if (texts.size() == 1) return texts.front();
  std::string head = texts.front();
  // Stops before the last text, which the "and" below adds: for three texts only the middle one is
  // joined with a comma here.
  for (std::size_t i = 1; i + 1 < texts.size(); ++i) head += ", " + texts[i];
  return fmt::format("{} and {}", head, texts.back());
}

FitReport summarize_fit_report(WindowSizeAction action, bool automatic, FitTally tally) {
  // Points into tally.skipped, which must not grow or be moved from while these pointers are still
  // read.
  std::vector<const FitSkip*> mentioned;
  for (const auto& skip : tally.skipped) {
    if (!automatic || mentioned_in_automatic(skip.reason)) mentioned.push_back(&skip);
  }
  std::vector<std::string> skip_texts;
  for (const auto* skip : mentioned) skip_texts.push_back(fmt::format("{} ({})", skip->app_name, skip->detail));
  const std::string skipped_text = join_english(skip_texts);
  std::vector<std::string> partial_labels;
  for (const auto& p : tally.partial) partial_labels.push_back(p.label);

  std::vector<std::string> sentences;
  const std::size_t done = tally.done.size();
  // An automatic run says nothing of its successes: with no mentioned skip and no partial window
  // the message stays empty and the level is Info.
  if (automatic) {
    // The empty test is needed because all_of is true for an empty list, which would claim a
    // missing permission after a clean run.
    const bool all_accessibility = !mentioned.empty() && std::all_of(mentioned.begin(), mentioned.end(), [](const FitSkip* s) {
      return s->reason == FitSkipReason::Accessibility;
    });
    if (all_accessibility) {
      sentences.emplace_back("Brelvano needs Accessibility permission to fit windows to the layout.");
    } else if (!mentioned.empty()) {
      sentences.push_back(fmt::format("Couldn't fit {} to the layout.", skipped_text));
    }
  } else if (action == WindowSizeAction::Restore) {
    // With nothing done but some skips, none of these sentences applies and only "Couldn't
    // restore" follows.
    if (done == 0 && tally.skipped.empty()) {
      sentences.emplace_back("Brelvano hasn't resized any windows, so there is nothing to restore.");
    } else if (done == 1) {
      sentences.push_back(fmt::format("{} is back to its original size.", tally.done.front().label));
    } else if (done >= 2) {
      sentences.push_back(fmt::format("{} windows are back to their original size.", done));
    }
    if (!mentioned.empty()) sentences.push_back(fmt::format("Couldn't restore {}.", skipped_text));
  } else {
    // Needs at least one skip, so that an empty batch reaches the "no windows" sentence instead.
    const bool only_patterns = !tally.skipped.empty() && std::all_of(tally.skipped.begin(), tally.skipped.end(), [](const FitSkip& s) {
      return s.reason == FitSkipReason::TestPattern;
    });
    if (tally.skipped.empty() && done == 0) {
      sentences.emplace_back("There are no windows to fit.");
    } else if (only_patterns && done == 0) {
      sentences.emplace_back("Test patterns have no real window to resize.");
    } else {
      if (done == 1) sentences.push_back(fmt::format("{} has the shape of its cell.", tally.done.front().label));
      if (done >= 2) sentences.push_back(fmt::format("{} windows have the shape of their cells.", done));
      // "It" can only mean the single window named just before. With three done and one resized,
      // the general sentence is used, because the others already had the right shape.
      if (tally.resized == 1 && done == 1) {
        sentences.emplace_back("Persistent ink on it was cleared.");
      } else if (tally.resized > 0) {
        sentences.emplace_back("Persistent ink on resized windows was cleared.");
      }
      if (!mentioned.empty()) sentences.push_back(fmt::format("Skipped {}.", skipped_text));
    }
  }
  // Applies to all three kinds of run, after whatever they said above.
  if (!tally.partial.empty()) {
    sentences.push_back(
        fmt::format("{} only went part of the way: the app limits its size.", join_english(partial_labels)));
  }

  FitReport report;
  report.action = action;
  report.automatic = automatic;
  for (const auto& d : tally.done) report.done.push_back(d.source);
  for (const auto& p : tally.partial) report.partial.push_back(p.source);
  // Follows the mentioned skips, not all of them: an automatic run that only passed over windows
  // the user sized stays at Info.
  const bool warn = !mentioned.empty() || !tally.partial.empty();
  report.level = warn ? ToastLevel::Warn : ToastLevel::Info;
  // Moved only now, after the last read through the pointers in mentioned.
  report.skipped = std::move(tally.skipped);
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    if (i > 0) report.message += ' ';
    report.message += sentences[i];
  }
  return report;
}

// Writes no comma around the member; callers place the separators. Ids 1 and 2 under "done" give
// "done":[1,2], and an empty list gives [].
void write_u32_list_member(std::string& out, std::string_view name, const std::vector<std::uint32_t>& ids) {
  write_json_string(out, name);
  out += ":[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ids[i]);
  }
  out += ']';
}

void serialize_fit_action(std::string& out, WindowSizeAction action) {
  out += "\"action\":";
  write_json_string(out, fit_action_name(action));
}

void serialize_level_field(std::string& out, ToastLevel level) {
  // Indexed by the value of ToastLevel, so the order here must follow that enum.
  static constexpr std::string_view levels[] = {"info", "warn", "error"};
  out += "\"level\":";
  write_json_string(out, levels[static_cast<std::size_t>(level)]);
}

// The literal pieces carry the commas between members, so moving or adding a field means adjusting
// its neighbours. The text starts like
// {"action":"fitToCell","automatic":true,"done":[1,2],"partial":[].
void serialize_fit_report(std::string& out, const FitReport& report) {
  out += '{';
  serialize_fit_action(out, report.action);
  out += report.automatic ? ",\"automatic\":true," : ",\"automatic\":false,";
  write_u32_list_member(out, "done", report.done);
  out += ',';
  write_u32_list_member(out, "partial", report.partial);
  out += ",\"skipped\":[";
  for (std::size_t i = 0; i < report.skipped.size(); ++i) {
    const auto& skip = report.skipped[i];
    if (i > 0) out += ',';
    out += "{\"source\":" + std::to_string(skip.source) + ",\"appName\":";
    write_json_string(out, skip.app_name);
    out += ",\"reason\":";
    write_json_string(out, fit_skip_reason_name(skip.reason));
    out += ",\"detail\":";
    write_json_string(out, skip.detail);
    out += '}';
  }
  out += "],";
  serialize_level_field(out, report.level);
  out += ",\"message\":";
  write_json_string(out, report.message);
  out += '}';
}

std::string fit_report_json(const FitReport& report) {
  std::string out;
  serialize_fit_report(out, report);
  return out;
}

}  // namespace brelvano::app
