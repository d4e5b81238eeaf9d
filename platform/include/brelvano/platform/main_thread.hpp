#pragma once

// Work for the GTK main thread from any thread. Posting never blocks; "post
// and wait" waits at most its deadline and runs inline when the caller is
// the main thread already. A job that completes after its waiter gave up
// drops its result harmlessly. Never wait here while holding a lock that a
// main-thread job or a sync command takes.

#include "brelvano/base/main_thread.hpp"
#include "brelvano/core/oneshot.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <type_traits>

namespace brelvano::platform {

// How a job is posted. By default a job posted from the main thread runs at
// once, inline; `always_defer` queues it even there, for work that must run
// after the caller's own frame has returned (re-entrancy, draining a queue
// that is being filled, a quit asked for during set-up); such a job waits for the
// loop even before the main thread is recorded. `high` runs it before redraws and
// other default work.
struct PostOptions {
  bool always_defer = false;
  enum class Priority { normal, high } priority = Priority::normal;
};

// Queues `job` on the default main context; false when there is no main thread yet
// and the job is not always deferred.
bool post_to_main(std::function<void()> job, PostOptions options = {});

enum class MainThreadError { timed_out, not_run };

template <typename F>
auto run_on_main(F job, std::chrono::milliseconds timeout)
    -> std::expected<std::invoke_result_t<F>, MainThreadError> {
  using R = std::invoke_result_t<F>;
  if (base::is_main_thread()) {
    if constexpr (std::is_void_v<R>) {
      job();
      return {};
    } else {
      return job();
    }
  }
  using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
  auto [sender, receiver] = core::make_oneshot<Stored>();
  auto shared_sender = std::make_shared<decltype(sender)>(std::move(sender));
  const bool posted = post_to_main([job = std::move(job), shared_sender]() mutable {
    if constexpr (std::is_void_v<R>) {
      job();
      shared_sender->send(true);
    } else {
      shared_sender->send(job());
    }
  });
  if (!posted) return std::unexpected(MainThreadError::not_run);
  auto reply = receiver.wait_for(timeout);
  if (!reply) {
    return std::unexpected(reply.error() == core::WaitError::timed_out ? MainThreadError::timed_out
                                                                       : MainThreadError::not_run);
  }
  if constexpr (std::is_void_v<R>) {
    return {};
  } else {
    return std::move(*reply);
  }
}

}  // namespace brelvano::platform
