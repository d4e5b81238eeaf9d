#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "../../runtime/canvas/window_host.hpp"

namespace brelvano::app::testing {

// A window host that records what it is asked, in order, into `log` (shared
// with whatever else the test records). Posted tasks run at once, as if the
// caller were the main thread, unless the main loop is said to have ended.
class FakeWindowHost final : public CanvasWindowHost {
 public:
  explicit FakeWindowHost(std::shared_ptr<std::vector<std::string>> log = nullptr,
                          std::shared_ptr<std::mutex> mutex = nullptr)
      : log_(log ? std::move(log) : std::make_shared<std::vector<std::string>>()),
        mutex_(mutex ? std::move(mutex) : std::make_shared<std::mutex>()) {}

  bool main_loop_ended = false;
  std::optional<CanvasError> destroy_error;

  bool post_to_main(std::function<void()> task) override {
    if (main_loop_ended) {
      record("post refused");
      return false;
    }
    task();
    return true;
  }
  void remove_view(NativeView view) override {
    record("remove view " + name_of(view.native));
  }
  void teardown_studio_preview() override { record("tear down preview"); }
  std::expected<void, CanvasError> destroy_window(PresenterWindow window) override {
    record("destroy window " + name_of(window.native));
    if (destroy_error) return std::unexpected(*destroy_error);
    return {};
  }

  void record(std::string line) {
    std::lock_guard lock(*mutex_);
    log_->push_back(std::move(line));
  }
  std::vector<std::string> log() const {
    std::lock_guard lock(*mutex_);
    return *log_;
  }

  // A native object that names itself in the log.
  static std::shared_ptr<void> named(std::string name) {
    return std::make_shared<std::string>(std::move(name));
  }

 private:
  static std::string name_of(const std::shared_ptr<void>& native) {
    return native ? *static_cast<const std::string*>(native.get()) : "(none)";
  }
  std::shared_ptr<std::vector<std::string>> log_;
  std::shared_ptr<std::mutex> mutex_;
};

}  // namespace brelvano::app::testing
