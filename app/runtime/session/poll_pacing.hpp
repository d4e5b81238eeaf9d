#pragma once

// The poll thread's pacing, with the clock and the wait injectable so that the
// loop the program runs is the one its tests drive.

#include <chrono>
#include <cstdint>
#include <functional>

namespace brelvano::app {

// How the worker paces its ticks, with the clock and the wait injectable.
struct PollPacing {
  std::function<bool()> stop_requested;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // Waits up to the given time; a wake-up ends the wait early.
  std::function<void(std::chrono::nanoseconds)> park;
};

inline constexpr std::chrono::milliseconds kPollPeriod{100};

// Runs `tick` every 100 ms (its own time included, no catching up) until the
// stop is requested, which is checked before every tick and every wait.
// Counts the completed ticks into `ticks`.
void run_poll_loop(const PollPacing& pacing, std::uint64_t& ticks, const std::function<void()>& tick);

}  // namespace brelvano::app
