/*
 * Reads the X pointer and keeps the latest window hit list in one mutex-guarded slot for the whole
 * process. Readers copy the shared pointer under the lock, so a list they hold outlives the next
 * publish.
 */
#include "pointer.hpp"

#include <mutex>
#include <utility>

#include "brelvano/platform/pointer.hpp"

namespace brelvano::app {
namespace {

struct HitListSlot {
  std::mutex mutex;
  PointerHitList list;
};

HitListSlot& hit_list_slot() {
  static auto* slot = new HitListSlot;  // read by threads until the process ends
  return *slot;
}

class X11Pointer final : public PointerReader {
 public:
  std::optional<PointerSample> read() override {
    // Opening is tried once: after a failure the reader stays null and later reads return none.
    if (!opened_) {
      opened_ = true;
      reader_ = platform::X11PointerReader::open();
    }
    if (!reader_) return std::nullopt;
    const auto p = reader_->read();
    if (!p) return std::nullopt;
    return PointerSample{p->x, p->y, p->left_down};
  }

 private:
  bool opened_ = false;
  std::unique_ptr<platform::X11PointerReader> reader_;
};

}  // namespace

std::shared_ptr<PointerReader> x11_pointer_reader() { return std::make_shared<X11Pointer>(); }

PointerHitList pointer_hit_list() {
  auto& slot = hit_list_slot();
  std::lock_guard lock(slot.mutex);
  return slot.list;
}

void publish_pointer_hit_list(PointerHitList list) {
  auto& slot = hit_list_slot();
  // Declared outside the lock so that the replaced list, if this was its last reference, is freed
  // after unlocking.
  PointerHitList old;
  {
    std::lock_guard lock(slot.mutex);
    old = std::exchange(slot.list, std::move(list));
  }
}

}  // namespace brelvano::app
