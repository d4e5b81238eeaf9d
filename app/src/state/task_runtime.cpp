/*
 * Runs jobs on detached threads that are started on demand and end after an idle timeout, and
 * provides a semaphore that admits callers in arrival order. A submitted job goes to an idle
 * worker if one is spare, otherwise to a new thread. Workers share the pool's state by shared
 * pointer, so it outlives the pool object while any of them still runs.
 */
#include "brelvano/app/task_runtime.hpp"

#include "brelvano/app/logging.hpp"
#include "brelvano/base/threads.hpp"

#include <fmt/format.h>

namespace brelvano::app {

struct ElasticPool::State {
  std::string name;
  std::chrono::milliseconds idle_timeout;
  mutable std::mutex mutex;
  std::condition_variable work;
  std::deque<std::function<void()>> jobs;
  std::size_t idle = 0;
  std::size_t threads = 0;
  std::size_t counter = 0;
};

namespace {

void pool_worker(const std::shared_ptr<ElasticPool::State>& state, std::function<void()> first) {
  std::function<void()> job = std::move(first);
  while (true) {
    base::run_guarded(base::current_thread_name(), job);
    // Destroys the job's captures now, outside the lock, rather than holding them through the idle
    // wait.
    job = nullptr;
    std::unique_lock lock(state->mutex);
    ++state->idle;
    // False means the timeout passed with the queue still empty. The lock is held again by then,
    // so no job can be queued between that check and the thread's exit.
    const bool got = state->work.wait_for(lock, state->idle_timeout, [&] { return !state->jobs.empty(); });
    --state->idle;
    if (!got) {
      --state->threads;
      return;
    }
    job = std::move(state->jobs.front());
    state->jobs.pop_front();
  }
}

}  // namespace

ElasticPool::ElasticPool(std::string name, std::chrono::milliseconds idle_timeout)
    : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  state_->idle_timeout = idle_timeout;
}

bool ElasticPool::submit(std::function<void()> job) {
  std::string thread_name;
  {
    const std::scoped_lock lock(state_->mutex);
    // Hand it to an idle thread only when there are more idle threads than
    // queued jobs; otherwise every queued job would wait for one thread.
    if (state_->idle > state_->jobs.size()) {
      state_->jobs.push_back(std::move(job));
      state_->work.notify_one();
      return true;
    }
    // Counted before the thread starts, because the worker takes itself off the count when it
    // ends.
    ++state_->threads;
    thread_name = fmt::format("{}-{}", state_->name, ++state_->counter);
  }
  auto started = base::spawn_detached(thread_name, [state = state_, job = std::move(job)]() mutable {
    pool_worker(state, std::move(job));
  });
  if (!started) {
    {
      const std::scoped_lock lock(state_->mutex);
      // No worker ran, so the count is undone here; the name counter is not, and a number may be
      // skipped.
      --state_->threads;
    }
    kAppLog.error("{}: cannot start a thread: {}", state_->name, started.error());
    return false;
  }
  return true;
}

std::size_t ElasticPool::thread_count() const {
  const std::scoped_lock lock(state_->mutex);
  return state_->threads;
}

TaskRuntime::TaskRuntime() : commands_("brelvano-task"), blocking_("brelvano-block") {}

bool TaskRuntime::spawn(std::function<void()> task) { return commands_.submit(std::move(task)); }

TaskRuntime& task_runtime() {
  // Never deleted, so no destructor runs at program exit while detached workers may still be busy.
  static auto* runtime = new TaskRuntime();
  return *runtime;
}

FifoSemaphore::Permit FifoSemaphore::acquire() {
  std::unique_lock lock(mutex_);
  const auto ticket = next_ticket_++;
  turn_.wait(lock, [&] { return serving_ == ticket; });
  return Permit(this);
}

unsigned long long FifoSemaphore::tickets_out() const {
  const std::scoped_lock lock(mutex_);
  // Counts the holder and the waiters: with serving_ at 3 and next_ticket_ at 5, ticket 3 is
  // admitted and ticket 4 waits, giving 2.
  return next_ticket_ - serving_;
}

void FifoSemaphore::release() {
  {
    const std::scoped_lock lock(mutex_);
    ++serving_;
  }
  // Waiters share one condition variable and just one has the next ticket; waking a single thread
  // could pick the wrong one and leave the right one asleep.
  turn_.notify_all();
}

}  // namespace brelvano::app
