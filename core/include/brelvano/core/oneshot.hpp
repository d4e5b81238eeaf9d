#pragma once

// A one-shot reply with a deadline. The waiter may give up; a value sent after
// that is dropped harmlessly (the state is shared), and a sender dropped without
// sending wakes the waiter at once. Starts no threads.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brelvano::core {

enum class WaitError { timed_out, dropped };

namespace detail {
template <typename T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  bool sender_gone = false;
  bool gave_up = false;
};
}  // namespace detail

template <typename T>
class OneShotReceiver;

template <typename T>
class OneShotSender {
 public:
  OneShotSender() = default;
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      abandon();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { abandon(); }

  // False when the waiter already gave up (the value is dropped). Only the
  // first send counts.
  bool send(T value) {
    if (!state_) return false;
    bool taken = false;
    {
      const std::scoped_lock lock(state_->mutex);
      if (!state_->gave_up && !state_->value) {
        state_->value = std::move(value);
        taken = true;
      }
      state_->sender_gone = true;
    }
    state_->ready.notify_all();
    state_.reset();
    return taken;
  }
  [[nodiscard]] bool waiter_gave_up() const {
    if (!state_) return true;
    const std::scoped_lock lock(state_->mutex);
    return state_->gave_up;
  }

 private:
  template <typename U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_oneshot();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  void abandon() {
    if (!state_) return;
    {
      const std::scoped_lock lock(state_->mutex);
      state_->sender_gone = true;
    }
    state_->ready.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  // The reply this receiver waited for is given up, so its sender learns nobody reads it.
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      give_up();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  ~OneShotReceiver() { give_up(); }

  // The value, or why there is none. A time-out marks the reply as given up.
  std::expected<T, WaitError> wait_until(std::chrono::steady_clock::time_point deadline) {
    if (!state_) return std::unexpected(WaitError::dropped);
    std::unique_lock lock(state_->mutex);
    const bool done = state_->ready.wait_until(lock, deadline, [&] { return state_->value || state_->sender_gone; });
    if (state_->value) {
      T value = std::move(*state_->value);
      state_->value.reset();
      state_->gave_up = true;
      return value;
    }
    state_->gave_up = true;
    return std::unexpected(done ? WaitError::dropped : WaitError::timed_out);
  }
  template <typename Rep, typename Period>
  std::expected<T, WaitError> wait_for(std::chrono::duration<Rep, Period> timeout) {
    return wait_until(std::chrono::steady_clock::now() + timeout);
  }
  std::expected<T, WaitError> wait() {
    if (!state_) return std::unexpected(WaitError::dropped);
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return state_->value || state_->sender_gone; });
    state_->gave_up = true;
    if (!state_->value) return std::unexpected(WaitError::dropped);
    T value = std::move(*state_->value);
    state_->value.reset();
    return value;
  }

 private:
  template <typename U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_oneshot();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  void give_up() {
    if (!state_) return;
    const std::scoped_lock lock(state_->mutex);
    state_->gave_up = true;
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace brelvano::core
