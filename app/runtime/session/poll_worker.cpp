/*
 * Runs a thread that ticks at run_poll_loop's pace until its stop flag is raised.
 * install_poll_tick keeps one factory for the whole process; each thread copies it as it starts
 * and makes its own PollTick, so an install does not reach a thread that already has its copy.
 * start_poll_worker shares the worker's flag with the thread, and stop_poll_worker raises it
 * before joining.
 */
#include "runtime/session/poll_worker.hpp"

#include <mutex>

#include "brelvano/app/logging.hpp"
#include "runtime/session/poll_pacing.hpp"

namespace brelvano::app {
namespace {

const LogTarget kPollLog("brelvano_app_lib::runtime::poll");

std::mutex& factory_mutex() {
  static std::mutex m;
  return m;
}
PollTickFactory& factory_slot() {
  static auto* factory = new PollTickFactory;  // lives to the end of the process
  return *factory;
}

void poll_thread_main(const AppHandle& app, const std::shared_ptr<AppState>& state,
                      const std::shared_ptr<core::StopFlag>& stop) {
  PollTickFactory factory;
  {
    const std::lock_guard lock(factory_mutex());
    // Copied under the lock but called after it, so a slow factory does not block
    // install_poll_tick.
    factory = factory_slot();
  }
  std::unique_ptr<PollTick> ticks;
  // If no tick object comes out of this, `ticks` stays null and the thread still paces and answers
  // a stop.
  if (factory) base::run_guarded("poll tick set-up", [&] { ticks = factory(app, state); });
  kPollLog.info("poll thread started");
  std::uint64_t count = 0;
  PollPacing pacing;
  pacing.stop_requested = [&] { return stop->stopped(); };
  pacing.park = [&](std::chrono::nanoseconds rest) { stop->wait_for(rest); };
  run_poll_loop(pacing, count, [&] {
    if (ticks) base::run_guarded("poll tick", [&] { ticks->tick(); });
  });
  if (ticks) base::run_guarded("poll tick finish", [&] { ticks->finish(); });
  // Destroyed here, on the poll thread, before the stop is logged.
  ticks.reset();
  kPollLog.info("poll thread stopped after {} ticks", count);
}

}  // namespace

void install_poll_tick(PollTickFactory factory) {
  const std::lock_guard lock(factory_mutex());
  factory_slot() = std::move(factory);
}

std::expected<PollWorker, base::BaseError> start_poll_worker(const AppHandle& app, std::shared_ptr<AppState> state) {
  PollWorker worker;
  // The thread owns its references to the shell, the state and the flag, so they outlast it even
  // if the starter lets go of them.
  auto thread = base::spawn_thread("session-poll", base::kWorkerStackSize,
                                   [app, state = std::move(state), stop = worker.stop] {
                                     poll_thread_main(app, state, stop);
                                   });
  if (!thread) return std::unexpected(std::move(thread.error()));
  worker.thread = std::move(*thread);
  return worker;
}

void stop_poll_worker(PollWorker worker) noexcept {
  // The flag must come before the join: the loop ends on nothing else, and the join would wait
  // forever.
  if (worker.stop) worker.stop->stop();
  if (worker.thread.joinable()) worker.thread.join();
}

}  // namespace brelvano::app
