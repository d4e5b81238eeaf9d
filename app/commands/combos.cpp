// The combo commands: the saved combos listed, saved from the running session, renamed,
// reordered and deleted in combos.json; a combo started; which combo windows are open.
// Every change is one read-modify-write of the file under the storage lock.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/combos_store.hpp"
#include "brelvano/app/logging.hpp"
#include "brelvano/app/session_state.hpp"
#include "brelvano/core/json_write.hpp"
#include "brelvano/core/template_json.hpp"
#include "brelvano/core/template_match.hpp"
#include "brelvano/core/text.hpp"
#include "commands/combos.hpp"
#include "commands/library.hpp"
#include "runtime/analytics/usage_event.hpp"
#include "runtime/combos/combo_hotkeys.hpp"
#include "runtime/combos/combo_start.hpp"
#include "runtime/session/session_env.hpp"
#include "session_access.hpp"

namespace brelvano::app::commands {
namespace {

inline constexpr LogTarget kLibraryLog{"brelvano_app_lib::commands::library"};

CommandError combo_not_found(std::string_view id) {
  return {ErrorCode::NotFound, fmt::format("combo {} not found", id)};
}

// Shared by the list and reorder commands, so both reply with the same array shape. No combos
// gives "[]".
std::string templates_json(std::span<const core::SessionTemplate> templates) {
  core::JsonWriter w(core::JsonLayout::Compact);
  w.begin_array();
  for (const auto& t : templates) core::write_session_template(w, t);
  w.end_array();
  return w.take();
}

// One read-modify-write of combos.json. `change` edits the readable list, or refuses (the
// file is then not written); it returns the reply on success.
template <typename Change>
CommandReply change_combos(AppState& state, Change&& change) {
  // Held from the load to the save. If it were released in between, another command could write
  // the file and have its change overwritten by this older copy.
  const std::lock_guard lock(state.storage.lock);
  auto file = load_combos(state.storage.folder);
  // Runs before the edit, so a file that cannot be made ready for writing fails the command
  // without calling `change`.
  if (auto ready = prepare_combos_write(state.storage.folder, file); !ready) {
    return std::unexpected(CommandError::internal(ready.error().message));
  }
  // `change` edits the loaded copy in place while the storage lock is held. On refusal that copy
  // is dropped, so even a half-made edit never reaches the file.
  CommandReply reply = change(file.templates);
  if (!reply) return reply;
  // kept_entries goes from the load to the save without being shown to `change`, which sees only
  // the templates.
  if (auto saved = save_combos(state.storage.folder, file.templates, file.kept_entries); !saved) {
    return std::unexpected(CommandError::internal(saved.error().message));
  }
  // The reply was built before the save but is returned only after it, so a success always means
  // that the file was written.
  return reply;
}

// The running session as a combo (without id): the pre-boost arrangement while a boost is
// on, each source's application from the last listing. Runtime lock, then the session's.
core::SessionTemplate snapshot_session(AppState& state, std::string name) {
  core::SessionTemplate combo;
  combo.version = core::kComboSchemaVersion;
  combo.name = std::move(name);
  std::lock_guard runtime_lock(state.runtime.lock);
  std::lock_guard session_lock(state.session->lock);
  const auto& session = state.session->value;
  const auto& listed = state.runtime.value.last_windows;
  // Both values are required, because the arrangement below is read from savedBoost and the boost
  // flag alone would not prove it is there.
  const bool boosted = session.boost.has_value() && session.savedBoost.has_value();
  const auto layout = boosted ? session.savedBoost->layout : session.layout;
  const auto& focus = boosted ? session.savedBoost->focus : session.focus;
  const auto& freeform = boosted ? session.savedBoost->freeform : session.freeform;
  combo.layout = layout;
  for (std::size_t i = 0; i < session.sources.size(); ++i) {
    const auto& source = session.sources[i];
    // Stays empty when the source has no window, the window is not in the last listing, or the
    // listing has no application id. The identity then rests on the source's appName. The view
    // points into the listing, which the runtime lock keeps in place.
    std::optional<std::string_view> app_id;
    if (source.window) {
      if (auto found = listed.find(*source.window); found != listed.end() && found->second.app_id) {
        app_id = *found->second.app_id;
      }
    }
    core::TemplateSource saved;
    saved.app = core::app_identity_for_window(app_id, source.appName);
    saved.title = source.title;
    saved.titlePattern = core::derive_title_pattern(source.title);
    // A source without a freeform placement is saved without a rectangle, whatever the layout.
    const auto cell = std::find_if(freeform.begin(), freeform.end(),
                                   [&](const core::FreeformPlacement& p) { return p.source == source.id; });
    if (cell != freeform.end()) saved.freeformRect = cell->rect;
    // Only the rectangle and style are copied. Region ids belong to the running session and are
    // left behind.
    for (const auto& region : source.blurRegions) saved.blurRegions.push_back({region.rectNormalized, region.style});
    saved.wholeWindowBlur = source.wholeBlur;
    combo.sources.push_back(std::move(saved));
    // Focus is stored as a position, since session source ids are not saved: with sources 4, 7 and
    // 9 and focus on 7, focusIndex is 1. A focus that matches no source leaves it unset.
    if (focus && *focus == source.id) combo.focusIndex = i;
  }
  return combo;
}

// "combo-T", then "combo-T-1", "combo-T-2", ... until no readable combo has it.
std::string generated_combo_id(std::span<const core::SessionTemplate> combos, std::int64_t millis) {
  const auto taken = [&](const std::string& id) {
    return std::any_of(combos.begin(), combos.end(), [&](const auto& c) { return c.id == id; });
  };
  std::string id = fmt::format("combo-{}", millis);
  // With "combo-5000" and "combo-5000-1" taken, the result is "combo-5000-2". The list is finite
  // and each n gives a new id, so the loop ends.
  for (std::uint64_t n = 1; taken(id); ++n) id = fmt::format("combo-{}-{}", millis, n);
  return id;
}

std::expected<SessionEnv, CommandError> env_for(CommandContext& ctx) {
  if (!ctx.state) return std::unexpected(CommandError::internal("the application is not set up yet"));
  return session_env(ctx.state, ctx.app, ctx.host.events(), ctx.host.session_steps());
}

// The matcher answers in two lists, matched and unmatched, each carrying source indexes. They are
// spread back into arrays by index, so the output keeps the order of the combo's sources.
void write_availability(core::JsonWriter& w, const core::SessionTemplate& combo,
                        std::span<const core::CandidateWindow> candidates) {
  const auto match = core::match_template_sources(combo.sources, candidates);
  std::vector<std::optional<std::uint64_t>> matched(combo.sources.size());
  // Starts as true because a matched source has no running flag of its own; only unmatched entries
  // overwrite it. With source 0 matched to window 12, source 1 unmatched but running, and source 2
  // not running, the output is 12, null, null and true, true, false.
  std::vector<bool> running(combo.sources.size(), true);
  for (const auto& m : match.matched) matched[m.sourceIndex] = m.window;
  for (const auto& u : match.unmatched) running[u.sourceIndex] = u.running;
  w.begin_object();
  w.key("id");
  w.value_string(combo.id);
  w.key("sources");
  w.begin_array();
  for (std::size_t i = 0; i < combo.sources.size(); ++i) {
    w.begin_object();
    w.key("app");
    core::write_app_identity(w, combo.sources[i].app);
    w.key("title");
    w.value_string(combo.sources[i].title);
    w.key("matched");
    if (matched[i]) w.value_u64(*matched[i]);
    else w.value_null();
    w.key("running");
    w.value_bool(running[i]);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace

std::expected<std::string, CommandError> validate_combo_name(std::string_view name) {
  const auto trimmed = core::trim_white_space(name);
  if (trimmed.empty()) return std::unexpected(CommandError::invalid_argument("combo name must not be empty"));
  const auto refused = [] {
    return std::unexpected(CommandError::invalid_argument(
        fmt::format("combo name must be at most {} characters, without control characters", kMaxComboNameChars)));
  };
  // The limit counts Unicode scalars, not bytes, so a name of 100 two-byte letters passes at 200
  // bytes. The loop relies on each decoded length being at least 1 to move forward.
  std::size_t scalars = 0;
  for (std::size_t at = 0; at < trimmed.size();) {
    const auto decoded = core::decode_utf8_scalar(trimmed, at);
    const char32_t c = decoded.scalar;
    // Covers the ASCII control characters, delete (0x7F) and the range 0x80 to 0x9F.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return refused();
    // The count is raised before the comparison, so the 100th scalar still passes and the 101st is
    // refused.
    if (++scalars > kMaxComboNameChars) return refused();
    at += decoded.length;
  }
  return core::make_valid_utf8(trimmed);
}

bool is_valid_combo_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  // Explicit ranges keep the rule independent of the locale, and any byte outside ASCII fails it.
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

CommandReply list_combos(CommandContext& ctx) {
  if (!ctx.state) return std::unexpected(missing_state(ctx));
  return templates_json(list_saved_combos(ctx.state->storage));
}

CommandReply save_combo(CommandContext& ctx, const std::string& name, std::optional<std::string> id) {
  return save_combo(ctx, name, std::move(id), analytics::system_wall_clock());
}

// The checks run in a fixed order, so a call with several faults reports the missing session
// first, then the name, then the id.
CommandReply save_combo(CommandContext& ctx, const std::string& name, std::optional<std::string> id,
                        const analytics::WallClock& clock) {
  if (!ctx.state) return std::unexpected(missing_state(ctx));
  AppState& state = *ctx.state;
  // 1.
  {
    std::lock_guard lock(state.session->lock);
    if (state.session->value.status == core::SessionStatus::Idle) return std::unexpected(CommandError::no_session());
  }
  // 2-3.
  auto trimmed = validate_combo_name(name);
  if (!trimmed) return std::unexpected(std::move(trimmed.error()));
  if (id && !is_valid_combo_id(*id)) {
    return std::unexpected(CommandError::invalid_argument("combo id must be 1-64 characters of [A-Za-z0-9_-]"));
  }
  // 4. Both session-side locks are released before the storage lock.
  core::SessionTemplate combo = snapshot_session(state, std::move(*trimmed));
  // 5-7.
  auto reply = change_combos(state, [&](std::vector<core::SessionTemplate>& combos) -> CommandReply {
    if (!id) {
      // The id is chosen inside the read-modify-write, so the list it is checked against is the
      // same one it is added to.
      combo.id = generated_combo_id(combos, analytics::epoch_millis(clock.now()));
      combos.push_back(combo);
    } else {
      combo.id = *id;
      const auto same = std::find_if(combos.begin(), combos.end(), [&](const auto& c) { return c.id == *id; });
      if (same != combos.end()) {
        // A snapshot carries no hotkey, so overwriting without this line would lose the user's
        // shortcut. The assignment below it replaces the entry in place, which also keeps its
        // position in the list.
        combo.hotkey = same->hotkey;
        *same = combo;
      } else {
        combos.push_back(combo);
      }
    }
    return core::session_template_to_json(combo);
  });
  // 8.
  if (reply) analytics::track_usage_event(analytics::feature_used(analytics::FeatureName::ComboSaved));
  return reply;
}

// The name is checked before the file is touched. Only the name changes, so the id, hotkey and
// position stay as they were.
CommandReply rename_combo(CommandContext& ctx, const std::string& id, const std::string& name) {
  if (!ctx.state) return std::unexpected(missing_state(ctx));
  auto trimmed = validate_combo_name(name);
  if (!trimmed) return std::unexpected(std::move(trimmed.error()));
  return change_combos(*ctx.state, [&](std::vector<core::SessionTemplate>& combos) -> CommandReply {
    const auto found = std::find_if(combos.begin(), combos.end(), [&](const auto& c) { return c.id == id; });
    if (found == combos.end()) return std::unexpected(combo_not_found(id));
    found->name = std::move(*trimmed);
    return core::session_template_to_json(*found);
  });
}

CommandReply reorder_combos(CommandContext& ctx, const std::vector<std::string>& order) {
  if (!ctx.state) return std::unexpected(missing_state(ctx));
  return change_combos(*ctx.state, [&](std::vector<core::SessionTemplate>& combos) -> CommandReply {
    const auto refused = [] {
      return std::unexpected(CommandError::invalid_argument("order must list every combo id exactly once"));
    };
    // Three tests work together. For combos a, b and c, the order "a, b" fails on its count, "a,
    // a, b" on the repeat, and "a, b, d" because c is missing. When the file's ids are distinct,
    // this also leaves no room for an unknown id.
    if (order.size() != combos.size()) return refused();
    std::map<std::string_view, std::size_t> position;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (!position.emplace(order[i], i).second) return refused();
    }
    for (const auto& c : combos) {
      if (!position.contains(c.id)) return refused();
    }
    // The lookups cannot throw, because every combo's id was just found in the map.
    std::stable_sort(combos.begin(), combos.end(),
                     [&](const auto& a, const auto& b) { return position.at(a.id) < position.at(b.id); });
    return templates_json(combos);
  });
}

CommandReply delete_combo(CommandContext& ctx, const std::string& id) {
  if (!ctx.state) return std::unexpected(missing_state(ctx));
  // Taken before the storage lock and held until the return, so the removal from the file and the
  // withdrawal of the shortcut form one step for others using this lock.
  const std::lock_guard rebuild(hotkey_rebuild_lock());
  bool had_hotkey = false;
  auto reply = change_combos(*ctx.state, [&](std::vector<core::SessionTemplate>& combos) -> CommandReply {
    const auto found = std::find_if(combos.begin(), combos.end(), [&](const auto& c) { return c.id == id; });
    if (found == combos.end()) return std::unexpected(combo_not_found(id));
    // Read before the erase, which destroys the entry.
    had_hotkey = found->hotkey.has_value();
    combos.erase(found);
    return std::string("null");
  });
  // A failed save also leaves here. The flag may already be set by then, but the combo is still in
  // the file, so its shortcut must stay.
  if (!reply) return reply;
  // The storage lock is released; the combo's shortcut, if it had one, goes now.
  if (had_hotkey) {
    // The combo is already gone from the file, so a failure here is only logged and the command
    // still succeeds.
    if (auto withdrawn = reregister_combo_hotkeys(ctx.app, id, std::nullopt); !withdrawn) {
      kLibraryLog.debug("unregister combo hotkey: {}", withdrawn.error().message);
    }
  }
  return reply;
}

// An absent state is refused by env_for, with an internal error, before anything is started. A
// successful start replies with the resulting session state.
CommandReply start_combo(CommandContext& ctx, const std::string& id) {
  auto env = env_for(ctx);
  if (!env) return std::unexpected(env.error());
  auto started = start_combo_core(*env, id);
  if (!started) return std::unexpected(std::move(started.error()));
  return session_state_json(*started);
}

CommandReply set_combo_hotkey(CommandContext& ctx, const std::string& /*id*/, std::optional<std::string> /*hotkey*/) {
  return std::unexpected(not_built_yet(ctx.command));
}

CommandReply get_combo_availability(CommandContext& ctx) {
  if (!ctx.state) return std::unexpected(missing_state(ctx));
  const auto combos = list_saved_combos(ctx.state->storage);
  // Answered before the windows are listed, so having no combos costs no listing and cannot fail
  // on one.
  if (combos.empty()) return std::string("[]");
  auto windows = list_windows_for_matching(ctx.state);
  if (!windows) return std::unexpected(std::move(windows.error()));
  // The windows are listed once and every combo is matched against that full list on its own, so
  // one window can be reported as the match for several combos.
  const auto candidates = to_match_candidates(*windows);
  core::JsonWriter w(core::JsonLayout::Compact);
  w.begin_array();
  for (const auto& combo : combos) write_availability(w, combo, candidates);
  w.end_array();
  return w.take();
}

}  // namespace brelvano::app::commands
