#pragma once

// What a canvas needs of the windows and views it is shown in. The Presenter
// window's code implements it on GTK; tests use a recording fake. The canvas
// only ever ends windows and views through it, after its render thread has let
// go of the surfaces they carry.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "canvas_error.hpp"

namespace brelvano::app {

// The Presenter window, as the window host made it, held by reference.
// Releasing the last reference releases the native object only: the window
// stays open until destroy_window.
struct PresenterWindow {
  std::shared_ptr<void> native;
  explicit operator bool() const { return native != nullptr; }
};

// A native view inside a window (the one that carries a canvas surface), held
// by reference. Releasing it never takes the view out of its window.
struct NativeView {
  std::shared_ptr<void> native;
  explicit operator bool() const { return native != nullptr; }
};

class CanvasWindowHost {
 public:
  virtual ~CanvasWindowHost() = default;

  // Any thread. Queues `task` for the main thread and returns at once; false
  // when the main loop can no longer take it (it has ended), and then the task
  // is dropped unrun.
  virtual bool post_to_main(std::function<void()> task) = 0;

  // Main thread only (inside a posted task): takes the view out of its window
  // and releases it.
  virtual void remove_view(NativeView view) = 0;

  // Main thread only: the native Studio preview is marked inactive, its overlay
  // state cleared and its view removed.
  virtual void teardown_studio_preview() = 0;

  // Any thread, no lock held: destroys the window on the main thread and waits
  // for it (inline on the main thread).
  virtual std::expected<void, CanvasError> destroy_window(PresenterWindow window) = 0;
};

}  // namespace brelvano::app
