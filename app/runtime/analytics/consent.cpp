/*
 * Keeps the stored consent, the live setting and the event queue in step when statistics are
 * turned on or off, and reports the outcome as JSON text. A change goes to the settings file
 * first, then to the live settings, then to the queue's sending flag. Turning on leads into the
 * launch recording, which compares the stored version with the running one. The reported state is
 * computed afresh on each call from the live settings, the locale and the queue's configuration.
 */
#include "consent.hpp"

#include "analytics_log.hpp"
#include "brelvano/app/app_state.hpp"
#include "brelvano/app/settings_store.hpp"
#include "install_id.hpp"
#include <nlohmann/json.hpp>

namespace brelvano::app::analytics {

// An entry may cover several event names joined by " / ", so these 11 entries describe the 15
// names in kUsageEventNames. The compiler does not check the two against each other: a new event
// or a changed bucket needs its wording updated here by hand.
const std::array<UsageEventDescription, 11> kUsageEventDescriptions = {{
    {"app_launched", "Brelvano started."},
    {"onboarding_step / onboarding_completed", "Which first-run step you reached."},
    {"permission_granted / permission_denied", "Whether Screen Recording or Accessibility was allowed."},
    {"draft_started / went_live / paused", "You started a draft, went Live, or paused."},
    {"session_ended",
     "How long it lasted (rounded to a range: under 1 minute, 1-5, 5-15, 15-60, over 60), the most windows at once "
     "(1, 2, 3 or 4-6) and the layout."},
    {"layout_changed", "Which layout you switched to."},
    {"window_added", "That a window was added, and how: picked, Prepare (added blurred) or a combo."},
    {"feature_used",
     "Which tool you used, at most once per session: blur, pen, highlighter, arrow, laser, Fit all, auto fit, Bring "
     "to front, hiding an app, combos, theme, follow, the floating remote, or which hotkey."},
    {"call_detected",
     "That a call started, and the kind of app only: Zoom, Meet, Teams, Slack, Webex, Discord, FaceTime or other."},
    {"update_installed", "The version you updated from and to."},
    {"error", "The kind of error an action hit, never its message."},
}};

const std::string_view kUsageCommonText =
    "Every event also carries the Brelvano version, the operating system and its version (like 6.1), the processor "
    "type, the language of your system (like en, not the region) and a random install ID.";

// Doubtful input counts as opt-in: no region, a length other than two, or a character that is not
// an ASCII letter. " gb " is trimmed, raised to "GB" and found, giving true; "US" is well formed
// but not listed, giving false; "419" has three characters and gives true before the list is
// searched.
bool opt_in_region(const std::optional<std::string>& region) {
  if (!region) return true;
  std::string_view text = *region;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.size() != 2) return true;
  std::string upper;
  for (const char c : text) {
    if (c >= 'a' && c <= 'z') {
      upper.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (c >= 'A' && c <= 'Z') {
      upper.push_back(c);
    } else {
      return true;
    }
  }
  return std::ranges::find(kOptInRegions, upper) != kOptInRegions.end();
}

UsageStatsState usage_stats_state(const AppState* state, const UsageQueue& queue, const LocaleProvider& locale) {
  UsageStatsState out;
  // Without AppState the choice stays empty, which makes sending false and notice_due true below.
  if (state != nullptr) {
    const std::shared_lock lock(state->settings->lock);
    out.choice = state->settings->value.usageStats;
  }
  const auto name = locale.locale_name();
  // A missing locale name and a name without a territory both end as no region, hence opt-in with
  // the notice defaulting to off.
  out.opt_in_region = opt_in_region(name ? region_code(*name) : std::nullopt);
  out.configured = queue.config_state() == ConfigState::Configured;
  // Comparing the optional with true makes an unanswered choice count as off.
  out.sending = out.choice == true && out.configured;
  out.notice_due = !out.choice.has_value();
  out.notice_default = !out.opt_in_region;
  return out;
}

std::string usage_stats_state_json(const UsageStatsState& state) {
  auto flag = [](bool value) { return value ? "true" : "false"; };
  std::string out = "{\"choice\":";
  out += !state.choice ? "null" : flag(*state.choice);
  out += ",\"sending\":";
  out += flag(state.sending);
  out += ",\"optInRegion\":";
  out += flag(state.opt_in_region);
  out += ",\"noticeDefault\":";
  out += flag(state.notice_default);
  out += ",\"noticeDue\":";
  out += flag(state.notice_due);
  out += ",\"configured\":";
  out += flag(state.configured);
  out += ",\"events\":[";
  for (std::size_t i = 0; i < kUsageEventDescriptions.size(); ++i) {
    if (i > 0) out += ',';
    // Member order name, description; nlohmann's own order would agree, but the layout is ours.
    out += "{\"name\":" + nlohmann::json(kUsageEventDescriptions[i].name).dump() +
           ",\"description\":" + nlohmann::json(kUsageEventDescriptions[i].description).dump() + "}";
  }
  out += "],\"common\":";
  out += nlohmann::json(kUsageCommonText).dump();
  out += '}';
  return out;
}

void track_app_launch(const AppState* state, std::string_view running_version, UsageQueue& queue,
                      const RecordingSources& sources) {
  // The exchange tests and sets in one step, so of several threads arriving together just one
  // records the launch.
  if (queue.app_launch_tracked.exchange(true, std::memory_order_acq_rel)) return;
  record_usage_event(queue, sources, AppLaunched{});
  if (state == nullptr) return;
  UsageStatsFile file = load_usage_stats_file(state->storage).value_or(UsageStatsFile{});
  if (file.last_version) {
    const auto last = parse_version_triple(*file.last_version);
    const auto running = parse_version_triple(running_version);
    // Strictly newer: 1.4.2 stored and 1.5.0 running records an update. A downgrade or unparsable
    // text records none, but the running version is still stored below.
    if (last && running && *running > *last) {
      record_usage_event(queue, sources, UpdateInstalled{version_text(*last), version_text(*running)});
    }
    // Compares the whole text, not the triples: going from "1.5.0-beta" to "1.5.0" gives no event,
    // because parsing drops the suffix, yet the new text is saved. Equal text skips the write.
    if (*file.last_version == running_version) return;
  }
  file.last_version = std::string(running_version);
  if (auto saved = save_usage_stats_file(state->storage, file); !saved) {
    kAnalyticsLog.warn("usage stats: cannot save the install ID: {}", saved.error().message);
  }
}

std::expected<void, CommandError> set_usage_consent(AppState& state, UsageQueue& queue, bool enabled,
                                                    std::string_view running_version, const RecordingSources& sources,
                                                    const std::function<void()>& while_held) {
  auto permit = acquire_settings_save_permit(state);
  // Read from disk under the permit, so the other settings are written back as they stand there.
  core::Settings settings = load_settings(state.storage);
  settings.usageStats = enabled;
  // A failed write returns before the live settings or the queue have been touched.
  if (auto written = write_settings_file(state.storage, settings); !written) {
    return std::unexpected(CommandError::internal(written.error().message));
  }
  {
    const std::unique_lock lock(state.settings->lock);
    state.settings->value.usageStats = enabled;
  }
  if (enabled) {
    const bool configured = queue.config_state() == ConfigState::Configured;
    queue.sending.store(configured, std::memory_order_release);
    if (configured) track_app_launch(&state, running_version, queue, sources);
  } else {
    // The flag first: a flush that gets its install id after this saves nothing, and one
    // about to post finds the flag off.
    queue.sending.store(false, std::memory_order_release);
    {
      const std::lock_guard lock(queue.queue_lock);
      clear_usage_event_queue(queue);
    }
    reset_features_seen(queue);
    // A failure here is logged and not returned, since the choice is already saved and applied.
    if (auto deleted = delete_usage_stats_file(state.storage); !deleted) {
      kAnalyticsLog.warn("usage stats: cannot delete the install ID: {}", deleted.error().message);
    }
    // Lets a later switch back on in the same process record the launch again.
    queue.app_launch_tracked.store(false, std::memory_order_release);
  }
  kUsageCommandsLog.info("usage stats turned {}", enabled ? "on" : "off");
  if (while_held) while_held();
  return {};
}

// The queue is emptied first, so the events gathered so far are dropped even when saving then
// fails. With no readable file there is no id to replace, and get_install_id makes one when it is
// next asked.
std::expected<void, CommandError> reset_install_id(AppState& state, UsageQueue& queue, EntropySource& entropy) {
  {
    const std::lock_guard lock(queue.queue_lock);
    clear_usage_event_queue(queue);
  }
  if (auto file = load_usage_stats_file(state.storage)) {
    // An empty id fails valid_install_id, so even without a random value the old id is discarded
    // and get_install_id creates another later. The last version stays, so update detection is not
    // disturbed.
    file->install_id = random_uuid(entropy).value_or("");
    if (auto saved = save_usage_stats_file(state.storage, *file); !saved) {
      return std::unexpected(CommandError::internal(saved.error().message));
    }
  }
  return {};
}

}  // namespace brelvano::app::analytics
