#pragma once

// The guards a start and an attach hold, so that every way out (a failure, an exception)
// gives back what they claimed.

#include <optional>
#include <utility>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/logging.hpp"

namespace brelvano::app {

inline constexpr LogTarget kSessionLog{"brelvano_app_lib::commands::session"};

// `session_starting`, held from a won compare-exchange until the guard goes.
class StartingFlag {
 public:
  static std::optional<StartingFlag> claim(AppState& state) {
    bool expected = false;
    if (!state.session_starting.compare_exchange_strong(expected, true)) return std::nullopt;
    return StartingFlag(state);
  }
  StartingFlag(StartingFlag&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  StartingFlag& operator=(StartingFlag&&) = delete;
  StartingFlag(const StartingFlag&) = delete;
  ~StartingFlag() {
    if (state_ != nullptr) state_->session_starting.store(false);
  }

 private:
  explicit StartingFlag(AppState& state) : state_(&state) {}
  AppState* state_;
};

// The output size of the settings' resolution.
inline std::pair<std::uint32_t, std::uint32_t> output_size(const core::Settings& settings) {
  return canvas_size_for_resolution(static_cast<std::uint32_t>(settings.outputResolution));
}

inline core::Settings clone_settings(const AppState& state) {
  std::shared_lock lock(state.settings->lock);
  return state.settings->value;
}

}  // namespace brelvano::app
