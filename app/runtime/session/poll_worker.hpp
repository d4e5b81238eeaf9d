#pragma once

// The "session-poll" thread: started with every session and stopped by its teardown. Its
// cycle is 100 ms less the tick's own duration, waited for on the stop line with a time-out,
// so a stop (flag, join) takes effect at once. What one tick does belongs to the poll
// tick's own part of the program, which installs it; without one the thread only paces.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/base/error.hpp"

namespace brelvano::app {

// One session's ticks, made when its thread starts and dropped when it ends; lives on the
// poll thread only.
class PollTick {
 public:
  virtual ~PollTick() = default;
  // One round; every failure inside is handled or logged inside.
  virtual void tick() = 0;
  // Once, after the last tick, before the thread's stop line.
  virtual void finish() {}
};
using PollTickFactory =
    std::function<std::unique_ptr<PollTick>(const AppHandle& app, const std::shared_ptr<AppState>& state)>;
void install_poll_tick(PollTickFactory factory);

// Starts "session-poll"; base's error when the thread cannot be made.
std::expected<PollWorker, base::BaseError> start_poll_worker(const AppHandle& app, std::shared_ptr<AppState> state);

// Sets the stop line, which wakes the thread, and joins it; returns at once for a thread that has
// already ended. Call with no lock held: the thread finishes its tick first.
void stop_poll_worker(PollWorker worker) noexcept;

}  // namespace brelvano::app
