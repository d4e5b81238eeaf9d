/*
 * Reports the capture permission and runs the request for it. The backend is asked in a job on the
 * main thread while the calling thread waits on a one-shot channel, and the answer is then
 * emitted, counted and returned.
 */
#include "commands/screen_permission.hpp"

#include <memory>

#include "brelvano/app/logging.hpp"
#include "brelvano/core/oneshot.hpp"

namespace brelvano::app::commands {
namespace {

inline constexpr LogTarget kPermissionLog{"brelvano_app_lib::commands::system"};

}  // namespace

capture::PermissionState current_permission_state(const capture::SharedBackend& backend) {
  return backend ? backend->permission_state() : capture::PermissionState::NotRequired;
}

std::expected<capture::PermissionState, CommandError> request_screen_permission(const PermissionRequestEnv& env) {
  auto [sender, receiver] = core::make_oneshot<capture::PermissionState>();
  // The job owns the sending end: run, it sends; dropped unrun, the channel reports it.
  auto job_sender = std::make_shared<core::OneShotSender<capture::PermissionState>>(std::move(sender));
  // std::function needs a copyable callable, so the job holds the sender through a shared pointer.
  std::function<void()> job = [backend = env.backend, job_sender]() mutable {
    try {
      (void)job_sender->send(backend ? backend->request_permission() : capture::PermissionState::NotRequired);
    } catch (const std::exception& e) {
      // Nothing was sent, so the waiting thread gets the closed-channel error, not a state.
      kPermissionLog.warn("request_permission: the capture backend failed: {}", e.what());
    }
    // Releases the sender even if the main thread keeps the finished job, so a failed request
    // still ends the wait.
    job_sender.reset();
    backend.reset();
  };
  // The job must be the sender's only holder. With this reference kept, a job dropped unrun would
  // leave the channel open and the wait below would not end.
  job_sender.reset();
  if (!env.run_on_main) return std::unexpected(CommandError::internal("the main thread is not running"));
  if (auto handed = env.run_on_main(std::move(job)); !handed) {
    return std::unexpected(CommandError::internal(handed.error()));
  }
  // Calling this on the main thread would block the thread that has to run the job.
  auto answer = receiver.wait();
  if (!answer) return std::unexpected(CommandError::internal("receiving on a closed channel"));
  const capture::PermissionState state = *answer;
  if (env.emit) env.emit(state);
  if (env.track_usage_event) {
    // RestartRequired counts as granted, and NotRequired records nothing.
    switch (state) {
      case capture::PermissionState::Granted:
      case capture::PermissionState::RestartRequired:
        env.track_usage_event(analytics::PermissionGranted{});
        break;
      case capture::PermissionState::Denied:
        env.track_usage_event(analytics::PermissionDenied{});
        break;
      case capture::PermissionState::NotRequired:
        break;
    }
  }
  return state;
}

}  // namespace brelvano::app::commands
