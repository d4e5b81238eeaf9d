// The overlay numbers the follower reads on its own thread, and its two order checks.

#include <algorithm>
#include <mutex>

#include "brelvano/platform/window_highlight.hpp"

namespace brelvano::platform {
namespace {

struct Published {
  std::mutex lock;
  OverlayNumbersMap numbers;
};
Published& published() {
  static auto* slot = new Published;  // read by the follower until the process ends
  return *slot;
}

std::optional<std::size_t> position(std::span<const capture::OnscreenWindow> windows, std::uint64_t number) {
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (windows[i].number == number) return i;
  }
  return std::nullopt;
}

bool contains(std::span<const std::uint64_t> list, std::uint64_t number) {
  return std::find(list.begin(), list.end(), number) != list.end();
}

}  // namespace

void publish_overlay_numbers(OverlayNumbersMap numbers) {
  // Declared outside the locked block so that the old map is freed only after the lock is
  // released, and the follower never waits for that.
  OverlayNumbersMap previous;
  {
    const std::scoped_lock lock(published().lock);
    previous = std::exchange(published().numbers, std::move(numbers));
  }
}

OverlayNumbersMap snapshot_highlight_targets() {
  const std::scoped_lock lock(published().lock);
  // The copy is finished before the lock is released, so the caller can read its map without
  // holding anything.
  return published().numbers;
}

// A smaller index means higher up. With windows {A, B, T}, target T and overlays {A}, front is 0
// and the target's index 2; B lies between them, so the result is false unless B shares T's
// non-zero owner_pid.
bool overlays_directly_above(std::span<const capture::OnscreenWindow> windows, std::uint64_t target,
                             std::span<const std::uint64_t> overlays) {
  const auto target_at = position(windows, target);
  // A target that is not in the list leaves no order to judge, which counts as correct.
  if (windows.empty() || !target_at) return true;
  std::size_t front = *target_at;
  for (const std::uint64_t overlay : overlays) {
    const auto at = position(windows, overlay);
    if (!at || *at >= *target_at) return false;
    front = std::min(front, *at);
  }
  const std::uint32_t owner = windows[*target_at].owner_pid;
  for (std::size_t i = front; i < *target_at; ++i) {
    const auto& between = windows[i];
    if (contains(overlays, between.number)) continue;
    // An owner of 0 matches nothing, so two windows with owner_pid 0 do not pass as one program's.
    if (owner != 0 && between.owner_pid == owner) continue;
    return false;
  }
  return true;
}

// Only a toolbar or tab that is ordered in, listed and found behind the input layer gives false.
bool overlay_order_ok(std::span<const capture::OnscreenWindow> windows, const OverlayNumbers& numbers) {
  if (numbers.input_layer == 0 || !contains(numbers.ordered_in, numbers.input_layer)) return true;
  const auto layer = position(windows, numbers.input_layer);
  if (!layer) return true;
  if (contains(numbers.ordered_in, numbers.toolbar)) {
    if (const auto toolbar = position(windows, numbers.toolbar); toolbar && *toolbar >= *layer) return false;
  }
  if (contains(numbers.ordered_in, numbers.tab)) {
    if (const auto tab = position(windows, numbers.tab)) return *tab < *layer;
  }
  return true;
}

}  // namespace brelvano::platform
