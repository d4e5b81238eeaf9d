#include "brelvano/platform/window_tool_delivery.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "log.hpp"

namespace brelvano::platform {
namespace {

// The main thread's own: other threads never reach it (they post to the main thread).
struct DeliveryState {
  std::shared_ptr<WindowToolHandler> handler;
  unsigned depth = 0;
  std::vector<std::pair<WindowId, WindowToolEvent>> pending;
};
DeliveryState& delivery() {
  thread_local DeliveryState state;
  return state;
}

}  // namespace

void set_window_tool_handler(WindowToolHandler handler) {
  delivery().handler = handler ? std::make_shared<WindowToolHandler>(std::move(handler)) : nullptr;
}

void emit_window_tool_event(WindowId window, WindowToolEvent event) {
  DeliveryState& state = delivery();
  if (state.depth > 0) {
    state.pending.emplace_back(window, std::move(event));
    return;
  }
  // A second reference: the handler may replace itself, emit or start a sync while it runs.
  const std::shared_ptr<WindowToolHandler> handler = state.handler;
  if (!handler) {
    const auto log = log_target(kLogInputLayer);
    if (log->should_log(spdlog::level::debug)) log->debug("window tools: no handler for {}", debug_form(event));
    return;
  }
  (*handler)(window, std::move(event));
}

PanelSyncScope::PanelSyncScope() { ++delivery().depth; }

PanelSyncScope::~PanelSyncScope() {
  DeliveryState& state = delivery();
  if (--state.depth != 0) return;
  auto taken = std::exchange(state.pending, {});
  for (auto& [window, event] : taken) emit_window_tool_event(window, std::move(event));
}

}  // namespace brelvano::platform
