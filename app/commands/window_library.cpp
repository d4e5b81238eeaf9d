// The window library's commands: the picker's window list and the icons of
// the listed windows' applications.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/emitters.hpp"
#include "brelvano/app/event_hub.hpp"
#include "brelvano/app/logging.hpp"
#include "brelvano/app/task_runtime.hpp"
#include "brelvano/image/image.hpp"
#include "commands/library.hpp"
#include "runtime/capture.hpp"
#include "runtime/thumbnails.hpp"
#include "runtime/window_library.hpp"

namespace brelvano::app::commands {
namespace {

constexpr const char* kLibraryLogTarget = "brelvano_app_lib::commands::library";

// The backend bounds its own waits (the listing gate gives up after 5 s); this only
// keeps a command from waiting forever on a job that never ends.
constexpr auto kBackendJobDeadline = std::chrono::seconds(30);

// Covers the job runtime's own failures only. An error the backend reports travels inside the
// job's result and keeps its own kind.
CommandError capture_job_error(BlockingError error) {
  switch (error) {
    case BlockingError::timed_out: return CommandError::internal("the capture job did not finish in time");
    case BlockingError::not_started: return CommandError::internal("could not start the capture job");
    case BlockingError::failed: break;
  }
  return CommandError::internal("the capture job failed");
}

}  // namespace

CommandReply list_windows(CommandContext& ctx, bool include_test_patterns) {
  AppState& state = *ctx.state;
  // The job gets its own copy of the backend handle: after a time-out this function returns while
  // the job may still be running, so the job must not refer to anything on this stack.
  auto backend = state.capture;
  auto listed = task_runtime().run_blocking([backend] { return backend->list_windows(); },
                                            kBackendJobDeadline);
  if (!listed) return std::unexpected(capture_job_error(listed.error()));

  std::vector<capture::WindowInfo> windows;
  // Two layers: the outer result, checked above, says whether the job ran to its end; the inner
  // one says whether the backend could list.
  if (!*listed) {
    const capture::CaptureError& error = listed->error();
    // Sent before the choice below, so the page hears of the refusal even when the reply is a
    // successful list of test patterns.
    if (error.kind == capture::CaptureError::Kind::PermissionDenied) {
      (void)emit_permission_state(ctx.host.events(), "permission_state_changed", capture::PermissionState::Denied);
    }
    if (!include_test_patterns) return std::unexpected(capture_error_to_command_error(error));
    log_target(kLibraryLogTarget)->warn("list_windows: real backend failed ({}); returning test patterns only",
                                 error.message());
  } else {
    windows = drop_owned_windows(std::move(**listed));
  }

  if (include_test_patterns) {
    // Skipping ids already listed matters when the capture backend is the test-pattern one.
    if (auto tests = test_pattern_backend()->list_windows()) {
      // The ids already in `windows` win, so a backend window is not replaced by a test pattern
      // with the same id.
      for (auto& w : *tests) {
        const bool known = std::any_of(windows.begin(), windows.end(),
                                       [&](const capture::WindowInfo& x) { return x.id == w.id; });
        if (!known) windows.push_back(std::move(w));
      }
    }
  }

  // Takes the list before the visibility flags are worked out, so hidden windows are passed on as
  // well.
  remember_listed_windows(state, windows);
  core::Settings settings;
  {
    // Both values are copied out under a shared lock, each in its own scope, so no two locks are
    // held together and the JSON is built with none held.
    std::shared_lock lock(state.settings->lock);
    settings = state.settings->value;
  }
  std::set<capture::WindowId> hidden;
  {
    std::shared_lock lock(state.hidden_windows->lock);
    hidden = state.hidden_windows->value;
  }
  return listed_windows_json(flag_listed_windows(windows, settings, hidden));
}

// Resolves the window to its process id through the latest listing, then asks the backend for that
// process's icon. An unknown window and a process without an icon both answer null rather than an
// error.
CommandReply get_app_icon(CommandContext& ctx, std::uint64_t window) {
  AppState& state = *ctx.state;
  std::int32_t pid = 0;
  {
    // Only the pid is taken out; the iterator must not be used once the lock is released, since
    // another listing may change the map.
    std::lock_guard lock(state.runtime.lock);
    const auto& last = state.runtime.value.last_windows;
    const auto found = last.find(window);
    if (found == last.end()) return std::string("null");
    pid = found->second.pid;
  }
  auto backend = backend_for_window(state, window);
  auto icon = task_runtime().run_blocking([backend, pid] { return backend->app_icon(pid, 64); },
                                          kBackendJobDeadline);
  if (!icon) return std::unexpected(capture_job_error(icon.error()));
  if (!*icon) return std::string("null");
  const capture::Thumbnail& picture = **icon;
  // The quotes make the reply a JSON string. Nothing needs escaping, as base64 and the two media
  // types contain neither quotes nor backslashes.
  return fmt::format("\"data:{};base64,{}\"", picture.jpeg ? "image/jpeg" : "image/png",
                     image::encode_base64(picture.bytes));
}

CommandReply subscribe_thumbnails(CommandContext& ctx, const std::vector<std::uint64_t>& windows,
                                  bool include_hidden) {
  AppState& state = *ctx.state;
  constexpr std::size_t kMaxWindows = 64;
  std::vector<capture::WindowId> kept;
  std::set<capture::WindowId> seen;
  // Keeps the first occurrence of each id in the caller's order, and repeats take up no place: 7,
  // 7, 9 gives 7, 9, while the 65th distinct id is dropped.
  for (const auto id : windows) {
    if (kept.size() == kMaxWindows) break;
    if (seen.insert(id).second) kept.push_back(id);
  }
  // The cut to 64 comes first: a hidden window still uses up its place.
  if (!include_hidden) {
    const auto hidden = hidden_thumbnail_windows(state, kept);
    std::erase_if(kept, [&](capture::WindowId id) { return hidden.contains(id); });
  }
  {
    std::lock_guard lock(state.thumbnail_subscription->lock);
    auto& subscription = state.thumbnail_subscription->value;
    // Compared after the hidden windows are removed, so hiding a watched window counts as a change
    // when the page subscribes again. Order counts too: 7, 9 and 9, 7 are different subscriptions.
    // An identical request leaves the generation as it is.
    if (subscription.windows != kept || subscription.include_hidden != include_hidden) {
      subscription.windows = std::move(kept);
      subscription.include_hidden = include_hidden;
      ++subscription.generation;
    }
  }
  // Done after the subscription's lock is released, and for an unchanged subscription too.
  wake_thumbnail_worker(state);
  return std::string("null");
}

}  // namespace brelvano::app::commands
