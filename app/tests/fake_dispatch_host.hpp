#pragma once
// A dispatch host for tests: the shared state counts as ready, asynchronous commands run on
// a thread of their own, and hooks let a test publish where a body would.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brelvano/app/command_context.hpp"
#include "brelvano/app/emitters.hpp"
#include "brelvano/app/event_hub.hpp"
#include "brelvano/app/invoke.hpp"

namespace brelvano::app::testing {

class FakeDispatchHost : public DispatchHost {
 public:
  std::shared_ptr<AppState> app_state() override { return state; }
  bool app_state_ready() override {
    ++state_lookups;
    if (on_state_lookup) on_state_lookup();
    return ready;
  }
  void spawn(std::move_only_function<void()> task) override {
    ++spawned;
    std::thread([this, task = std::move(task)]() mutable {
      if (before_task) before_task();
      task();
    }).detach();
  }
  EventHub& events() override { return hub; }
  const SessionPublishSteps& session_steps() override { return steps; }

  EventHub hub;
  SessionPublishSteps steps;
  std::shared_ptr<AppState> state;  // none unless a test builds one
  bool ready = true;
  std::atomic<int> state_lookups{0};
  std::atomic<int> spawned{0};
  std::function<void()> on_state_lookup;  // where a synchronous body would run
  std::function<void()> before_task;      // on the task's thread, before the body
};

// Records the one answer of a call.
struct CapturedReply {
  std::mutex mutex;
  bool done = false;
  bool ok = false;
  std::string text;
  int answers = 0;

  // Whether the answer has come, read under the lock: it comes from another thread.
  bool answered() {
    const std::lock_guard lock(mutex);
    return done;
  }
};

class CapturingSink final : public ReplySink {
 public:
  explicit CapturingSink(std::shared_ptr<CapturedReply> out) : out_(std::move(out)) {}
  void resolve(std::string json_text) override { set(true, std::move(json_text)); }
  void reject(std::string json_text) override { set(false, std::move(json_text)); }

 private:
  void set(bool ok, std::string text) {
    std::lock_guard lock(out_->mutex);
    out_->done = true;
    out_->ok = ok;
    out_->text = std::move(text);
    ++out_->answers;
  }
  std::shared_ptr<CapturedReply> out_;
};

}  // namespace brelvano::app::testing
