#pragma once

// "brelvano-updater": 20 s after start, then every 30 s, it checks for a newer version
// at most once per 86400 s of uptime, only while no session exists and checks are on,
// and announces each newly found version once.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "brelvano/app/command_error.hpp"
#include "update_check.hpp"

namespace brelvano::app::updater {

inline constexpr std::chrono::seconds kFirstLook{20};
inline constexpr std::chrono::seconds kLookEvery{30};
inline constexpr std::chrono::seconds kCheckEvery{86400};

// Uptime that stands still in suspend (steady_clock) and the thread's sleeps; tests drive
// both.
class UpdaterClock {
 public:
  virtual ~UpdaterClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Returns false to end the loop (tests only).
  virtual bool sleep_for(std::chrono::milliseconds duration) = 0;
};
UpdaterClock& steady_updater_clock();

// "Brelvano {} is available. Install it from Updates in Studio's Settings."
std::string update_toast_message(const std::string& version);

// What the loop works on.
struct UpdateLoop {
  std::function<std::shared_ptr<AppState>()> state;
  std::function<std::expected<UpdateStatus, CommandError>()> check;  // trigger Background
  std::function<void(const std::string& message)> toast;
  UpdaterShared* shared = nullptr;
};

// Runs until the clock's sleep says stop (never, with the real clock).
void update_check_loop(const UpdateLoop& loop, UpdaterClock& clock);

// The thread body of the running program; never returns.
void updater_thread_entry(const AppHandle& app);

}  // namespace brelvano::app::updater
