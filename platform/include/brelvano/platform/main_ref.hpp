#pragma once

// A strong reference to a GTK object that may be dropped on any thread. GTK
// objects are released only on the main thread: dropped there, the reference
// goes at once; dropped elsewhere, the release is posted to the main loop.

#include <utility>

namespace brelvano::platform {

namespace detail {
// Releases one reference of a GObject, now on the main thread, else posted there.
void release_on_main(void* object);
void add_ref(void* object);
}  // namespace detail

template <typename T>
class MainRef {
 public:
  MainRef() = default;
  // Takes a new reference to `object` (null stays empty).
  static MainRef retain(T* object) {
    if (object != nullptr) detail::add_ref(object);
    return MainRef(object);
  }
  // Adopts a reference the caller already owns.
  static MainRef adopt(T* object) { return MainRef(object); }

  MainRef(MainRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  MainRef& operator=(MainRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  MainRef(const MainRef&) = delete;
  MainRef& operator=(const MainRef&) = delete;
  ~MainRef() { reset(); }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (object_ != nullptr) detail::release_on_main(std::exchange(object_, nullptr));
  }
  // Lets go without releasing: the object stays alive for the rest of the process.
  void leak() { object_ = nullptr; }

 private:
  explicit MainRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

}  // namespace brelvano::platform
