#pragma once

// Named operating-system threads. Every long-lived worker is one of these:
// detached or joinable, a fixed stack size, and a body that can never take the
// process down (an escaping exception is caught and logged).

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "brelvano/base/error.hpp"

namespace brelvano::base {

// glibc's default would be 8 MiB; workers are asked for the standard 2 MiB.
inline constexpr std::size_t kWorkerStackSize = 2 * 1024 * 1024;

class ThreadHandle {
 public:
  ThreadHandle() = default;
  ThreadHandle(ThreadHandle&&) noexcept;
  ThreadHandle& operator=(ThreadHandle&&) noexcept;
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;
  // A handle that was neither joined nor detached detaches on destruction.
  ~ThreadHandle();

  [[nodiscard]] bool joinable() const { return started_ && !done_; }
  void join();
  void detach();
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  friend std::expected<ThreadHandle, BaseError> spawn_thread(std::string, std::size_t, std::function<void()>);
  unsigned long thread_ = 0;
  bool started_ = false;
  bool done_ = false;
  std::string name_;
};

// Starts `body` on a new thread called `name` (the full name for logs; the
// kernel keeps at most 15 bytes of it). The error carries the operating
// system's text when the thread cannot be created; a naming failure is not an error.
std::expected<ThreadHandle, BaseError> spawn_thread(std::string name, std::size_t stack_size,
                                                    std::function<void()> body);

// The same, detached at once: nobody joins it and it lives until it returns.
std::expected<void, BaseError> spawn_detached(std::string name, std::function<void()> body,
                                              std::size_t stack_size = kWorkerStackSize);

// The full name of the calling thread ("" for threads we did not start,
// "main" once the main thread has been recorded).
const std::string& current_thread_name();
// Names the calling thread: the full name for logs, and the kernel's name (at
// most 15 bytes, cut there) for tools that list threads. A naming failure is
// ignored: it never stops a thread.
void set_current_thread_name(std::string name);

// Runs `body`, catching whatever escapes it; the escape is logged as an error
// naming `what`. Used at every thread and task entry.
void run_guarded(std::string_view what, const std::function<void()>& body) noexcept;

// Test seam: makes the next spawn_thread calls whose name equals `name` fail
// with `error` as the system's text, as if it refused to create them; an empty
// name clears it.
void fail_thread_spawn_for_testing(std::string name, std::string error);

}  // namespace brelvano::base

