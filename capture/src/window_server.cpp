/*
 * Finds the windows that belong with a captured one, such as its dialogs and popups, and supplies
 * a window server that knows no windows. First the sibling sets record which windows of the same
 * process are already known; the search then walks the on-screen list and can skip those. The
 * search keeps its position in a cursor owned by the caller, so repeated calls yield one match
 * after another.
 */
#include "brelvano/capture/window_server.hpp"

#include <cmath>

namespace brelvano::capture {
namespace {

// Stands in where there is no window system to ask: queries come back empty, and requests on a
// window fail with window_not_found.
class EmptyWindowServer final : public WindowServer {
 public:
  OnscreenList list_onscreen_windows() override { return {}; }
  bool window_exists(WindowId) override { return false; }
  SiblingSets sibling_window_sets(std::span<const OnscreenWindow> onscreen, std::uint32_t owner_pid,
                                  WindowId window) override {
    // Qualified because the member of the same name hides the free function.
    return capture::sibling_window_sets(onscreen, {}, owner_pid, window);
  }
  std::optional<std::uint32_t> frontmost_pid() override { return std::nullopt; }
  std::vector<WindowDescription> describe_windows(std::span<const WindowId>) override { return {}; }
  WindowRequestResult move_resize_window(WindowId window, const WindowFrame&) override {
    return std::unexpected(CaptureError::window_not_found(window));
  }
  WindowRequestResult activate_window(WindowId window) override {
    return std::unexpected(CaptureError::window_not_found(window));
  }
  std::optional<WindowId> active_window() override { return std::nullopt; }
  std::vector<WindowId> stacking_order() override { return {}; }
};

}  // namespace

std::optional<WindowDescription> WindowServer::find_window(WindowId window) {
  const WindowId one[] = {window};
  for (auto& d : describe_windows(one)) {
    // Checks the number instead of taking the first description returned.
    if (d.number == window) return std::move(d);
  }
  return std::nullopt;
}

// An empty result means the window was not found, which differs from false.
std::optional<bool> WindowServer::is_window_minimized(std::int32_t, WindowId window) {
  if (auto d = find_window(window)) return d->minimized;
  return std::nullopt;
}

SiblingSets sibling_window_sets(std::span<const OnscreenWindow> onscreen,
                                std::span<const WindowOwner> owners, std::uint32_t owner_pid,
                                WindowId window) {
  SiblingSets out;
  out.owner_pid = owner_pid;
  out.window = window;
  if (owner_pid == 0) {
    return out;
  }
  // Stays 0 when the window is not on screen, so its siblings are then compared against layer 0.
  std::int32_t layer = 0;
  for (const auto& e : onscreen) {
    if (e.number == window) {
      layer = e.layer;
      break;
    }
  }
  for (const auto& e : onscreen) {
    if (e.owner_pid == owner_pid && e.number != window) {
      out.known.insert(e.number);
      if (e.layer == layer) {
        out.known_same_layer.insert(e.number);
      }
    }
  }
  // Owners count only on the window's own layer, while on-screen windows above enter `known` from
  // any layer.
  for (const auto& o : owners) {
    if (o.owner_pid == owner_pid && o.layer == layer && o.number != window) {
      out.known.insert(o.number);
      out.known_same_layer.insert(o.number);
    }
  }
  return out;
}

// Start with cursor 0 and pass it back unchanged; it already stands past the window returned. An
// empty result means the list is exhausted.
std::optional<OnscreenWindow> next_related_window(const RelatedWindowQuery& q,
                                                  std::size_t& cursor) {
  // An unknown process owns nothing: its windows are nobody's relatives.
  if (q.owner_pid == 0) {
    cursor = q.onscreen.size();
    return std::nullopt;
  }
  const WindowFrame& z = q.search;
  while (cursor < q.onscreen.size()) {
    const std::size_t i = cursor++;
    const OnscreenWindow& e = q.onscreen[i];
    // The comparisons are negated so that a NaN alpha or size is skipped too.
    if (e.owner_pid != q.owner_pid || e.number == q.source || !(e.alpha > 0.01f) ||
        !(e.bounds.w >= 2.0f) || !(e.bounds.h >= 2.0f)) {
      continue;
    }
    if (q.known != nullptr && !q.known->empty() && q.known->contains(e.number)) {
      continue;
    }
    if (e.layer >= 1000 || e.layer == 24 || e.layer == 25) {
      continue;
    }
    const WindowFrame& b = e.bounds;
    // Edges that merely touch do not overlap: a window ending at x = 100 misses an area starting
    // there.
    if (!(b.x + b.w > z.x && z.x + z.w > b.x && b.y + b.h > z.y && z.y + z.h > b.y)) {
      continue;
    }
    // On X11 a dialog names its parent: that relation needs no geometry.
    if (e.transient_for != 0 && e.transient_for == q.source) {
      return e;
    }
    // A higher layer is enough; the size and position tests below apply to the source's own layer.
    if (e.layer > q.source_layer) {
      return e;
    }
    // On the same layer, only windows listed before the source qualify.
    if (e.layer < q.source_layer || i >= q.source_index) {
      continue;
    }
    const WindowFrame& s = q.source_bounds;
    const float area = std::fmax(b.w, 0.0f) * std::fmax(b.h, 0.0f);
    // Keeps out windows nearly as large as the source: for 1000x500 the limit is 450000, so
    // 800x500 passes and 950x500 does not.
    if (!(area <= 0.9f * std::fmax(s.w, 0.0f) * std::fmax(s.h, 0.0f))) {
      continue;
    }
    const float cx = b.x + b.w / 2.0f;
    const float cy = b.y + b.h / 2.0f;
    if (!(cx >= z.x && cx < z.x + z.w && cy >= z.y && cy < z.y + z.h)) {
      continue;
    }
    // A named window must also sit like a sheet, near the source's top and centred. For a source
    // at x = 100 and 800 wide, one 400 wide must start between x = 296 and 304.
    if (e.named) {
      const bool sheet_top = b.y >= s.y - 1.0f && b.y <= s.y + 160.0f;
      const bool centred = std::fabs(cx - (s.x + s.w / 2.0f)) <= 4.0f;
      if (!sheet_top || !centred) {
        continue;
      }
    }
    return e;
  }
  return std::nullopt;
}

SharedWindowServer empty_window_server() {
  static const SharedWindowServer server = std::make_shared<EmptyWindowServer>();
  return server;
}

}  // namespace brelvano::capture
