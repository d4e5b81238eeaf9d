#include "brelvano/capture/stream_threads.hpp"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "brelvano/base/log.hpp"
#include "brelvano/base/threads.hpp"

namespace brelvano::capture {
namespace {

using Clock = std::chrono::steady_clock;

constexpr base::LogTarget kLog{"brelvano_capture::stream_threads"};

// The stream thread the calling thread is (0 for any other thread).
thread_local StreamThreadId t_current = 0;

struct Entry {
  base::ThreadHandle thread;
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
std::vector<base::ThreadHandle> take_ended(Registry& r) {
  std::vector<base::ThreadHandle> ended;
  for (auto it = r.threads.begin(); it != r.threads.end();) {
    if (it->second.ended && it->first != t_current) {
      ended.push_back(std::move(it->second.thread));
      it = r.threads.erase(it);
    } else {
      ++it;
    }
  }
  return ended;
}

void join_all(std::vector<base::ThreadHandle>& threads) {
  for (auto& thread : threads) thread.join();
}

// Static destruction (the end of main, exit()) waits for the streams still
// running before the loggers they use go. It is made on the first start,
// after the log registry it touches, so it is destroyed before that.
struct ExitWait {
  ExitWait() { kLog.debug("stream threads: waiting for them at exit"); }
  ~ExitWait() {
    if (const auto left = join_stream_threads(std::chrono::seconds(2)); left > 0) {
      kLog.warn("capture: {} stream thread(s) still running at exit", left);
    }
  }
};

}  // namespace

std::expected<StreamThreadId, std::string> start_stream_thread(std::string name,
                                                               std::move_only_function<void()> body) {
  static ExitWait exit_wait;
  auto& r = registry();
  auto run = std::make_shared<std::move_only_function<void()>>(std::move(body));
  std::vector<base::ThreadHandle> ended;
  StreamThreadId id = 0;
  {
    // The thread marks itself ended under the lock, so it cannot do so before
    // its entry holds its handle.
    const std::scoped_lock lock(r.mutex);
    ended = take_ended(r);
    id = r.next_id++;
    auto started = base::spawn_thread(name, base::kWorkerStackSize, [&r, id, run, name] {
      t_current = id;
      // A body that throws ends its thread alone, and the thread still counts as ended.
      base::run_guarded(name, [&] { (*run)(); });
      // What the body held (sinks, callbacks, connections) goes before the thread counts as ended.
      *run = nullptr;
      const std::scoped_lock done(r.mutex);
      if (auto found = r.threads.find(id); found != r.threads.end()) found->second.ended = true;
      r.ended_cv.notify_all();
    });
    if (!started) {
      // Joined below, outside the lock, like any other ended thread.
      return std::unexpected(started.error().message());
    }
    r.threads[id].thread = std::move(*started);
  }
  join_all(ended);
  return id;
}

bool join_stream_thread(StreamThreadId id, std::chrono::milliseconds timeout) {
  auto& r = registry();
  base::ThreadHandle thread;
  {
    std::unique_lock lock(r.mutex);
    if (!r.threads.contains(id)) return true;
    if (id == t_current) return false;
    const bool ended = r.ended_cv.wait_for(lock, timeout, [&] {
      const auto found = r.threads.find(id);
      return found == r.threads.end() || found->second.ended;
    });
    if (!ended) return false;
    const auto it = r.threads.find(id);
    if (it == r.threads.end()) return true;  // joined by another caller meanwhile
    thread = std::move(it->second.thread);
    r.threads.erase(it);
  }
  thread.join();
  return true;
}

std::size_t join_stream_threads(std::chrono::milliseconds timeout) {
  auto& r = registry();
  std::vector<base::ThreadHandle> ended;
  std::size_t running = 0;
  {
    std::unique_lock lock(r.mutex);
    r.ended_cv.wait_until(lock, Clock::now() + timeout, [&] {
      for (const auto& [id, entry] : r.threads) {
        if (!entry.ended && id != t_current) return false;
      }
      return true;
    });
    ended = take_ended(r);
    for (const auto& [id, entry] : r.threads) running += entry.ended ? 0 : 1;
  }
  join_all(ended);
  return running;
}

std::size_t stream_thread_count() {
  auto& r = registry();
  const std::scoped_lock lock(r.mutex);
  return r.threads.size();
}

}  // namespace brelvano::capture
