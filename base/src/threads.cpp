/*
 * Starts named POSIX threads and keeps the record of the main thread. spawn_thread hands a
 * heap-allocated Start to thread_entry, which names the new thread and runs the body through
 * run_guarded, so an escaping exception ends as a log line. The caller gets a ThreadHandle that is
 * joined or detached at most once; spawn_detached detaches it straight away. Names live in a
 * thread-local string, which the main-thread check also uses to say where a misplaced call came
 * from.
 */
#include "brelvano/base/threads.hpp"
#include "brelvano/base/main_thread.hpp"

#include "brelvano/base/log.hpp"
#include "brelvano/core/try.hpp"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

namespace brelvano::base {
namespace {

constexpr LogTarget kThreadsLog{"brelvano_base::threads"};

thread_local std::string t_thread_name;

struct SpawnFault {
  std::mutex mutex;
  std::string name;
  std::string error;
};
// The instance is never deleted, so a spawn made while the process exits still finds a live mutex.
SpawnFault& spawn_fault() {
  static auto* fault = new SpawnFault();
  return *fault;
}

struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_entry(void* raw) {
  // Takes over the Start that spawn_thread releases, so it is freed once this thread's body has
  // returned.
  std::unique_ptr<Start> start(static_cast<Start*>(raw));
  // The thread names itself before its body runs, so the body and anything that
  // lists the process's threads always see the name.
  set_current_thread_name(start->name);
  run_guarded(start->name, start->body);
  return nullptr;
}

}  // namespace

ThreadHandle::ThreadHandle(ThreadHandle&& other) noexcept
    : thread_(other.thread_), started_(other.started_), done_(other.done_), name_(std::move(other.name_)) {
  // The source stops being joinable, so its destructor cannot detach a thread that this handle now
  // owns.
  other.started_ = false;
}

ThreadHandle& ThreadHandle::operator=(ThreadHandle&& other) noexcept {
  if (this != &other) {
    // Overwriting thread_ would lose the only id by which the old thread could be joined or
    // detached.
    if (joinable()) detach();
    thread_ = other.thread_;
    started_ = other.started_;
    done_ = other.done_;
    name_ = std::move(other.name_);
    other.started_ = false;
  }
  return *this;
}

ThreadHandle::~ThreadHandle() {
  if (joinable()) detach();
}

void ThreadHandle::join() {
  if (!joinable()) return;
  pthread_join(static_cast<pthread_t>(thread_), nullptr);
  done_ = true;
}

void ThreadHandle::detach() {
  if (!joinable()) return;
  pthread_detach(static_cast<pthread_t>(thread_));
  done_ = true;
}

std::expected<ThreadHandle, BaseError> spawn_thread(std::string name, std::size_t stack_size,
                                                    std::function<void()> body) {
  {
    auto& fault = spawn_fault();
    const std::scoped_lock lock(fault.mutex);
    // An empty stored name matches nothing; a set one refuses every spawn of that name until it is
    // cleared.
    if (!fault.name.empty() && fault.name == name) {
      return std::unexpected(BaseError::thread_refused(fault.error));
    }
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (const int rc = pthread_attr_setstacksize(&attributes, stack_size); rc != 0) {
    pthread_attr_destroy(&attributes);
    return std::unexpected(BaseError::stack_refused(std::strerror(rc)));
  }
  auto start = std::make_unique<Start>(Start{name, std::move(body)});
  pthread_t thread{};
  const int rc = pthread_create(&thread, &attributes, &thread_entry, start.get());
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    return std::unexpected(BaseError::thread_refused(std::strerror(rc)));
  }
  // The new thread owns the Start now and may already have freed it; on the failure return above,
  // the unique_ptr still frees it.
  start.release();
  ThreadHandle handle;
  handle.thread_ = static_cast<unsigned long>(thread);
  handle.started_ = true;
  handle.name_ = std::move(name);
  return handle;
}

std::expected<void, BaseError> spawn_detached(std::string name, std::function<void()> body,
                                              std::size_t stack_size) {
  BRELVANO_TRY(spawn_thread(std::move(name), stack_size, std::move(body))).detach();
  return {};
}

const std::string& current_thread_name() { return t_thread_name; }

void set_current_thread_name(std::string name) {
  // The kernel keeps 15 bytes; longer names are cut there and stay whole in logs.
  (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  t_thread_name = std::move(name);
}

void run_guarded(std::string_view what, const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (const std::exception& error) {
    // Making a logger or formatting a line can throw too, and an exception leaving this noexcept
    // function would terminate the process, so a failed log line is dropped.
    try {
      kThreadsLog.error("{}: stopped by an unexpected error: {}", what, error.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      kThreadsLog.error("{}: stopped by an unexpected error", what);
    } catch (...) {
    }
  }
}

void fail_thread_spawn_for_testing(std::string name, std::string error) {
  auto& fault = spawn_fault();
  const std::scoped_lock lock(fault.mutex);
  fault.name = std::move(name);
  fault.error = std::move(error);
}

}  // namespace brelvano::base

namespace brelvano::base {
namespace {
std::atomic<bool> g_main_recorded{false};
std::atomic<pthread_t> g_main_thread{};
}  // namespace

void record_main_thread() {
  bool expected = false;
  if (g_main_recorded.compare_exchange_strong(expected, true)) {
    g_main_thread.store(pthread_self());
    // Only the name for logs: the kernel's name of the main thread is the process's name.
    if (t_thread_name.empty()) t_thread_name = "main";
  }
}

bool is_main_thread() { return g_main_recorded.load() && pthread_equal(g_main_thread.load(), pthread_self()); }

bool main_thread_recorded() { return g_main_recorded.load(); }

bool must_be_main_thread(std::string_view what) {
  // is_main_thread is false everywhere until a thread is recorded, so that case has to be let
  // through first.
  if (!main_thread_recorded() || is_main_thread()) return true;
  kThreadsLog.error("main thread: {} called off the main thread (on {})", what,
                    t_thread_name.empty() ? std::string_view("an unnamed thread") : std::string_view(t_thread_name));
  return false;
}

}  // namespace brelvano::base
