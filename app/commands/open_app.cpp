// open_app: starts an application the program already knows (a listed window's or a saved
// combo's), so that a combo's missing windows can be matched.
#include <mutex>
#include <vector>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/combos_store.hpp"
#include "brelvano/app/task_runtime.hpp"
#include "brelvano/core/text.hpp"
#include "commands/combos.hpp"
#include "commands/library.hpp"
#include "session_access.hpp"

namespace brelvano::app::commands {
namespace {

// A launch returns once the application is spawned; this only keeps the command from
// waiting forever on a job that never ends.
constexpr auto kLaunchDeadline = std::chrono::seconds(60);

// Equal length, A-Z and a-z alike, every other byte exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool known_app(AppState& state, std::string_view id) {
  std::vector<std::string> listed;
  {
    std::lock_guard lock(state.runtime.lock);
    for (const auto& [window, info] : state.runtime.value.last_windows) {
      if (info.app_id) listed.push_back(*info.app_id);
    }
  }
  for (const auto& app_id : listed) {
    if (ascii_iequal(app_id, id)) return true;
  }
  for (const auto& combo : list_saved_combos(state.storage)) {
    for (const auto& source : combo.sources) {
      if (source.app.bundleId && ascii_iequal(*source.app.bundleId, id)) return true;
      if (source.app.exePath && ascii_iequal(*source.app.exePath, id)) return true;
    }
  }
  return false;
}

}  // namespace

CommandReply open_app(CommandContext& ctx, const core::AppIdentity& app) {
  return open_app(ctx, app, desktop_app_launcher());
}

CommandReply open_app(CommandContext& ctx, const core::AppIdentity& app, AppLauncher& launcher) {
  // 1.
  if (!app.bundleId || core::is_blank(*app.bundleId)) {
    return std::unexpected(CommandError::invalid_argument("this app has no launchable identity on this platform"));
  }
  const std::string id = *app.bundleId;  // as received: blanks around it are not removed
  // 2-4.
  if (!ctx.state) return std::unexpected(missing_state(ctx));
  if (!known_app(*ctx.state, id)) {
    return std::unexpected(CommandError::invalid_argument("unknown app: it is not in any saved combo or open window"));
  }
  // 5.
  auto* target = &launcher;
  auto launched = task_runtime().run_blocking([id, target] { return launch_app_by_bundle_id(id, *target); },
                                              kLaunchDeadline);
  if (!launched) {
    switch (launched.error()) {
      case BlockingError::timed_out: return std::unexpected(CommandError::internal("the launch did not finish in time"));
      case BlockingError::not_started: return std::unexpected(CommandError::internal("could not start the launch job"));
      case BlockingError::failed: break;
    }
    return std::unexpected(CommandError::internal("the launch job failed"));
  }
  // 6.
  if (!*launched) {
    const auto& error = launched->error();
    switch (error.kind()) {
      case platform::PlatformError::Kind::InvalidArgument:
        return std::unexpected(CommandError::invalid_argument(error.detail()));
      case platform::PlatformError::Kind::NotFound:
        return std::unexpected(CommandError{ErrorCode::NotFound, "app not found: " + error.detail()});
      default: break;
    }
    return std::unexpected(CommandError::internal(error.message()));
  }
  return std::string("null");
}

}  // namespace brelvano::app::commands
