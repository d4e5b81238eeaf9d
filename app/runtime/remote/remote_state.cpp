#include "runtime/remote/remote_state.hpp"

namespace brelvano::app::remote {

void Hold::set(Clock::time_point deadline) {
  const std::scoped_lock guard(lock);
  until = deadline;
}

void Hold::clear() {
  const std::scoped_lock guard(lock);
  until.reset();
}

bool Hold::pending(Clock::time_point now) {
  const std::scoped_lock guard(lock);
  if (!until) return false;
  if (*until > now) return true;
  until.reset();
  return false;
}

RemoteShared& remote_shared() {
  // Lives as long as the process: the thread and late main-thread jobs may still reach it
  // while static destructors run.
  static RemoteShared* shared = new RemoteShared();
  return *shared;
}

void set_remote_thread_parker(std::shared_ptr<core::Parker> parker) {
  auto& shared = remote_shared();
  const std::scoped_lock lock(shared.thread_lock);
  if (!shared.thread) shared.thread = std::move(parker);
}

void wake_remote_thread() {
  auto& shared = remote_shared();
  std::shared_ptr<core::Parker> parker;
  {
    const std::scoped_lock lock(shared.thread_lock);
    parker = shared.thread;
  }
  if (parker) parker->unpark();
}

}  // namespace brelvano::app::remote
