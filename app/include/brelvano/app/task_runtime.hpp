#pragma once

// The asynchronous runtime that carries command bodies and short blocking
// jobs. Two elastic pools: a command never waits for a thread, so a command
// body that waits on a blocking job (or on the settings-save permit) can never
// starve the pool that job needs.

#include "brelvano/core/oneshot.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace brelvano::app {

// A pool that grows a thread whenever no idle one can take a job, and lets
// threads go after they idled for `idle_timeout`. Jobs never queue behind
// each other. Threads are detached and named "<name>-<n>".
class ElasticPool {
 public:
  ElasticPool(std::string name, std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // False when no thread could be started for the job (it is dropped).
  bool submit(std::function<void()> job);
  [[nodiscard]] std::size_t thread_count() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

enum class BlockingError { timed_out, failed, not_started };

// The timeout of a blocking job the caller waits for however long it takes.
inline constexpr std::chrono::milliseconds kNoDeadline = std::chrono::hours(24 * 365);

class TaskRuntime {
 public:
  TaskRuntime();

  // A command body; the caller does not wait for it.
  bool spawn(std::function<void()> task);

  // A short blocking job with its own deadline: the caller waits at most
  // `timeout`; a job still running then finishes on its own and its result is
  // dropped. An exception in the job counts as `failed`.
  template <typename F>
  auto run_blocking(F job, std::chrono::milliseconds timeout)
      -> std::expected<std::invoke_result_t<F>, BlockingError>;

  ElasticPool& command_pool() { return commands_; }
  ElasticPool& blocking_pool() { return blocking_; }

 private:
  ElasticPool commands_;
  ElasticPool blocking_;
};

// The process-wide runtime (created on first use, never destroyed).
TaskRuntime& task_runtime();

namespace detail {
struct Unit {};
template <typename R>
using Stored = std::conditional_t<std::is_void_v<R>, Unit, R>;
}  // namespace detail

template <typename F>
auto TaskRuntime::run_blocking(F job, std::chrono::milliseconds timeout)
    -> std::expected<std::invoke_result_t<F>, BlockingError> {
  using R = std::invoke_result_t<F>;
  using Stored = detail::Stored<R>;
  auto [sender, receiver] = core::make_oneshot<std::expected<Stored, BlockingError>>();
  auto shared_sender = std::make_shared<decltype(sender)>(std::move(sender));
  const bool started = blocking_.submit([job = std::move(job), shared_sender]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        job();
        shared_sender->send(Stored{});
      } else {
        shared_sender->send(job());
      }
    } catch (...) {
      shared_sender->send(std::unexpected(BlockingError::failed));
    }
  });
  if (!started) return std::unexpected(BlockingError::not_started);
  auto reply = receiver.wait_for(timeout);
  if (!reply) {
    return std::unexpected(reply.error() == core::WaitError::timed_out ? BlockingError::timed_out
                                                                       : BlockingError::failed);
  }
  if (!*reply) return std::unexpected(reply->error());
  if constexpr (std::is_void_v<R>) {
    return {};
  } else {
    return std::move(**reply);
  }
}

// The single-permit lock around a settings read-modify-write cycle. Waiters
// are served in arrival order, so two quick changes land in the order given.
class FifoSemaphore {
 public:
  class Permit {
   public:
    Permit() = default;
    explicit Permit(FifoSemaphore* owner) : owner_(owner) {}
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Permit() { release(); }
    void release() {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->release();
    }

   private:
    FifoSemaphore* owner_ = nullptr;
  };

  Permit acquire();
  // Tickets taken and not yet released, the holder's included.
  [[nodiscard]] unsigned long long tickets_out() const;

 private:
  void release();
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  unsigned long long next_ticket_ = 0;
  unsigned long long serving_ = 0;
};

}  // namespace brelvano::app
