#include "brelvano/capture/stream_threads.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "brelvano/capture/threads.hpp"

namespace brelvano::capture {
namespace {

using Clock = std::chrono::steady_clock;

struct Entry {
  std::thread thread;
  bool ended = false;
};

struct Registry {
  std::mutex mutex;
  std::condition_variable ended_cv;
  std::map<StreamThreadId, Entry> threads;  // under mutex
  StreamThreadId next_id = 1;               // under mutex
};

// Never destroyed: a thread that outlived every wait still finds it.
Registry& registry() {
  static auto* instance = new Registry();
  return *instance;
}

// Takes out the threads that have ended, for joining outside the lock.
std::vector<std::thread> take_ended(Registry& r) {
  std::vector<std::thread> ended;
  for (auto it = r.threads.begin(); it != r.threads.end();) {
    if (it->second.ended && it->second.thread.joinable() && it->second.thread.get_id() != std::this_thread::get_id()) {
      ended.push_back(std::move(it->second.thread));
      it = r.threads.erase(it);
    } else {
      ++it;
    }
  }
  return ended;
}

void join_all(std::vector<std::thread>& threads) {
  for (auto& thread : threads) thread.join();
}

// Static destruction (the end of main, exit()) waits for the streams still
// running before the loggers they use are destroyed. It is made on the first
// start, after the logger registry, so it is destroyed before that.
struct ExitWait {
  ExitWait() { (void)log_target("brelvano_capture::stream_threads"); }
  ~ExitWait() {
    if (const auto left = join_stream_threads(std::chrono::seconds(2)); left > 0) {
      // Logging is still safe here: the registry outlives this object.
      log_target("brelvano_capture::stream_threads")
          ->warn("capture: {} stream thread(s) still running at exit", left);
    }
  }
};

}  // namespace

std::expected<StreamThreadId, std::error_code> start_stream_thread(std::move_only_function<void()> body) {
  static ExitWait exit_wait;
  auto& r = registry();
  std::vector<std::thread> ended;
  StreamThreadId id = 0;
  {
    std::unique_lock lock(r.mutex);
    ended = take_ended(r);
    id = r.next_id++;
    try {
      // The thread marks itself ended under the lock, which it can only take
      // once its entry holds it.
      auto [it, inserted] = r.threads.try_emplace(id);
      it->second.thread = std::thread([&r, id, body = std::move(body)]() mutable {
        try {
          auto run = std::move(body);
          run();
        } catch (...) {
        }
        const std::lock_guard done(r.mutex);
        if (auto found = r.threads.find(id); found != r.threads.end()) found->second.ended = true;
        r.ended_cv.notify_all();
      });
    } catch (const std::system_error& e) {
      r.threads.erase(id);
      lock.unlock();
      join_all(ended);
      return std::unexpected(e.code());
    }
  }
  join_all(ended);
  return id;
}

bool join_stream_thread(StreamThreadId id, std::chrono::milliseconds timeout) {
  auto& r = registry();
  std::thread thread;
  {
    std::unique_lock lock(r.mutex);
    auto it = r.threads.find(id);
    if (it == r.threads.end()) return true;
    if (it->second.thread.get_id() == std::this_thread::get_id()) return false;
    const bool ended = r.ended_cv.wait_for(lock, timeout, [&] {
      auto found = r.threads.find(id);
      return found == r.threads.end() || found->second.ended;
    });
    if (!ended) return false;
    it = r.threads.find(id);
    if (it == r.threads.end()) return true;  // joined by someone else meanwhile
    thread = std::move(it->second.thread);
    r.threads.erase(it);
  }
  if (thread.joinable()) thread.join();
  return true;
}

std::size_t join_stream_threads(std::chrono::milliseconds timeout) {
  auto& r = registry();
  const auto deadline = Clock::now() + timeout;
  std::vector<std::thread> ended;
  std::size_t running = 0;
  {
    std::unique_lock lock(r.mutex);
    const auto mine = [&] {
      for (const auto& [id, entry] : r.threads) {
        if (!entry.ended && entry.thread.get_id() != std::this_thread::get_id()) return false;
      }
      return true;
    };
    r.ended_cv.wait_until(lock, deadline, mine);
    ended = take_ended(r);
    for (const auto& [id, entry] : r.threads) running += entry.ended ? 0 : 1;
  }
  join_all(ended);
  return running;
}

std::size_t stream_thread_count() {
  auto& r = registry();
  const std::lock_guard lock(r.mutex);
  return r.threads.size();
}

}  // namespace brelvano::capture
