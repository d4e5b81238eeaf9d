#pragma once

// An unbounded multi-producer, single-consumer channel with counted ends.
// Sending fails once the receiver is gone; receiving ends (returns none) once
// every sender is gone and the queue is drained. Starts no threads.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brelvano::core {

namespace detail {
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::uint64_t wakes = 0;  // raised by wakers; the receiver remembers the last it saw
};
template <typename T>
struct ChannelState : ChannelCore {
  std::deque<T> queue;
};
}  // namespace detail

// Ends the receiver's `recv_until_woken` early, without a value, from any thread: for
// a consumer that waits on its channel and on something else at once. Wakes that come
// while nobody waits are kept until the next wait. Cheap to copy; outlives the channel.
class ChannelWaker {
 public:
  ChannelWaker() = default;
  explicit ChannelWaker(std::weak_ptr<detail::ChannelCore> core) : core_(std::move(core)) {}
  void wake() const noexcept {
    const auto core = core_.lock();
    if (!core) return;
    {
      const std::scoped_lock lock(core->mutex);
      ++core->wakes;
    }
    core->ready.notify_one();
  }

 private:
  std::weak_ptr<detail::ChannelCore> core_;
};

template <typename T>
class Receiver;

template <typename T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      release();
      state_ = other.state_;
      attach();
    }
    return *this;
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // False when the receiver has been dropped (the value is discarded).
  bool send(T value) const {
    if (!state_) return false;
    {
      const std::scoped_lock lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }
  [[nodiscard]] bool connected() const {
    if (!state_) return false;
    const std::scoped_lock lock(state_->mutex);
    return state_->receiver_alive;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
  void attach() {
    if (!state_) return;
    const std::scoped_lock lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    bool last = false;
    {
      const std::scoped_lock lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

enum class RecvStatus { value, timeout, disconnected, woken };

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
      seen_wakes_ = other.seen_wakes_;
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Blocks for the next value; none once every sender is gone.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop(lock);
  }
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    return pop(lock);
  }
  // Waits until `deadline`; `status` tells a time-out from a closed channel.
  std::optional<T> recv_until(std::chrono::steady_clock::time_point deadline, RecvStatus* status = nullptr) {
    if (!state_) {
      if (status) *status = RecvStatus::disconnected;
      return std::nullopt;
    }
    std::unique_lock lock(state_->mutex);
    const bool woke = state_->ready.wait_until(
        lock, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; });
    auto value = pop(lock);
    if (status) {
      *status = value ? RecvStatus::value : (woke ? RecvStatus::disconnected : RecvStatus::timeout);
    }
    return value;
  }
  // recv_until that also ends, with `woken`, once a waker was raised since the last call.
  std::optional<T> recv_until_woken(std::chrono::steady_clock::time_point deadline, RecvStatus* status = nullptr) {
    if (!state_) {
      if (status) *status = RecvStatus::disconnected;
      return std::nullopt;
    }
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_until(lock, deadline, [&] {
      return !state_->queue.empty() || state_->senders == 0 || state_->wakes != seen_wakes_;
    });
    const bool woken = state_->wakes != seen_wakes_;
    seen_wakes_ = state_->wakes;
    auto value = pop(lock);
    if (status) {
      *status = value                     ? RecvStatus::value
                : state_->senders == 0    ? RecvStatus::disconnected
                : woken                   ? RecvStatus::woken
                                          : RecvStatus::timeout;
    }
    return value;
  }
  ChannelWaker waker() const { return ChannelWaker(state_); }
  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout, RecvStatus* status = nullptr) {
    return recv_until(std::chrono::steady_clock::now() + timeout, status);
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      const std::scoped_lock lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
  std::uint64_t seen_wakes_ = 0;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace brelvano::core
