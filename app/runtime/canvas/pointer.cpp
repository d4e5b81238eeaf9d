#include "pointer.hpp"

#include <mutex>
#include <utility>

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

}  // namespace

PointerHitList pointer_hit_list() {
  auto& slot = hit_list_slot();
  std::lock_guard lock(slot.mutex);
  return slot.list;
}

void publish_pointer_hit_list(PointerHitList list) {
  auto& slot = hit_list_slot();
  PointerHitList old;
  {
    std::lock_guard lock(slot.mutex);
    old = std::exchange(slot.list, std::move(list));
  }
}

}  // namespace brelvano::app
