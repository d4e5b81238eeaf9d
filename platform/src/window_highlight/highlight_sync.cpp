// The overlay sync: one record per shared window, brought in line with the follower's
// wanted windows, placed around the window and stacked directly above its frame.

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "brelvano/base/main_thread.hpp"
#include "brelvano/platform/compositing.hpp"
#include "brelvano/platform/display.hpp"
#include "brelvano/platform/global_mouse_monitor.hpp"
#include "brelvano/platform/main_thread_rules.hpp"
#include "brelvano/platform/window_tool_delivery.hpp"
#include "log.hpp"
#include "window_highlight/overlay_record.hpp"

namespace brelvano::platform {
namespace {

// Keeps the outline, tab, toolbar and input layer of shared windows in place, stacked and shown or
// hidden. sync_highlights takes the full list of targets, brings the records in line with it and
// publishes the panels' numbers; move_highlights is the short path for frames alone. The records,
// the last targets and the suppression deadline live in one state object, and RecordsBorrow marks
// the records as in use so that the resync timer and idle wait. A desktop switch hides the
// overlays and suppresses them for 300 ms, after which a timer replays the last targets.
constexpr auto kResyncSlack = std::chrono::milliseconds(5);

void schedule_resync(HighlightMainState& state);

gboolean resync_after_suppression(gpointer) {
  auto& state = highlight_main_state();
  // Zeroed first: schedule_resync does nothing while a source is noted, and both paths below may
  // need to start another timer.
  state.resync_source = 0;
  if (state.borrowed) {
    schedule_resync(state);
    return G_SOURCE_REMOVE;
  }
  const auto targets = state.last_targets;
  sync_highlights(targets);
  return G_SOURCE_REMOVE;
}

// A sync swallowed by the suppression is run again once it has passed: a desktop switched
// back within the suppression would otherwise leave the overlays hidden until the follower
// next sees a change.
void schedule_resync(HighlightMainState& state) {
  // One timer at a time. If a second desktop switch moves the deadline while it is pending, it
  // fires early, the sync finds itself still suppressed and schedules the rest.
  if (state.resync_source != 0 || !state.suppression) return;
  // The cast drops the fraction of a millisecond, so the slack makes the timer fire after the
  // deadline: 299.6 ms left become 299 + 5 = 304 ms. A deadline long past gives a negative sum,
  // which is raised to 1 before the unsigned cast.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*state.suppression - Clock::now()) +
                    kResyncSlack;
  state.resync_source =
      g_timeout_add(static_cast<guint>(std::max<long long>(1, left.count())), resync_after_suppression, nullptr);
}

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

// The root child that holds `client`: the manager's frame, or the client itself.
Window frame_of(Display* display, Window client) {
  Window current = client;
  // Climbs from the client to the child of the root. For a client in a frame in the root, the
  // first query finds the frame as parent and the second finds the root, so the frame is returned.
  // A zero client, a failed query or a chain of more than 16 windows gives 0.
  for (int depth = 0; depth < 16 && current != 0; ++depth) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, current, &root, &parent, &children, &count) == 0) return 0;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) return current;
    current = parent;
  }
  return 0;
}

// Stacks `panel` directly above `sibling`; returns the panel as the next sibling.
Window stack_above(Display* display, GtkWidget* panel, Window sibling) {
  const auto number = static_cast<Window>(panel_number(panel));
  if (number == 0) return sibling;
  restack_above(display, number, sibling);
  return number;
}

Window stack_window_above(Display* display, GtkWindow* panel, Window sibling) {
  return panel == nullptr ? sibling : stack_above(display, GTK_WIDGET(panel), sibling);
}

// Works out which parts of the window the toolbar and the tab cover, for the input layer. Each
// panel is clipped to the window and moved to its origin: with the window at 100, 100 and 800 by
// 600 in size, a tab at 108, 156 of 120 by 28 becomes 8, 56, 120, 28. A panel wholly outside, such
// as a tab above the frame, clips to nothing and is skipped.
void update_forwarding(WindowOverlays& record) {
  if (!record.tools || !record.window_frame) return;
  const core::Rect w = *record.window_frame;
  ForwardTarget targets[2];
  std::size_t count = 0;
  auto add = [&](const std::optional<core::Rect>& frame, GtkWindow* panel) {
    if (!frame || panel == nullptr) return;
    const float x0 = std::fmax(frame->x, w.x), y0 = std::fmax(frame->y, w.y);
    const float x1 = std::fmin(frame->x + frame->w, w.x + w.w), y1 = std::fmin(frame->y + frame->h, w.y + w.h);
    if (x1 - x0 > 0.0f && y1 - y0 > 0.0f) targets[count++] = {core::Rect{x0 - w.x, y0 - w.y, x1 - x0, y1 - y0}, panel};
  };
  add(record.tools->toolbar_frame, record.tools->toolbar_panel);
  if (record.show_highlight) add(record.tab_frame, GTK_WINDOW(record.tab));
  set_input_layer_forwarding(record, targets, count);
}

void show_panel(GtkWidget* panel) {
  if (!gtk_widget_get_visible(panel)) gtk_widget_show(panel);
}
void hide_panel(GtkWidget* panel) {
  if (gtk_widget_get_visible(panel)) gtk_widget_hide(panel);
}

// Hiding comes first because it reports the layer's end through record.tools, which the next call
// takes away.
void destroy_record(std::unique_ptr<WindowOverlays>& record) {
  hide_window_overlays(*record);
  destroy_window_tools(*record);
  record.reset();
}

gboolean resync_now(gpointer) {
  auto& state = highlight_main_state();
  // Returning CONTINUE keeps the idle alive, so the sync is tried again until the records are
  // free.
  if (state.borrowed) return G_SOURCE_CONTINUE;
  const auto targets = state.last_targets;
  sync_highlights(targets);
  return G_SOURCE_REMOVE;
}

// A compositing manager that starts or stops changes what the panels must be made of: the
// next sync rebuilds them, and it comes at once rather than at the follower's next change.
void follow_compositing(HighlightMainState& state) {
  if (state.compositing_listener != 0) return;
  state.compositing_listener = add_compositing_listener([](bool) { g_idle_add(resync_now, nullptr); });
}

}  // namespace

HighlightMainState& highlight_main_state() {
  static auto* state = new HighlightMainState;  // the panels go with the process
  return *state;
}

RecordsBorrow::RecordsBorrow() {
  auto& state = highlight_main_state();
  // A nested borrow could erase records while an outer loop still iterates over them, so it ends
  // the process instead of going on.
  if (state.borrowed) {
    std::fputs("window_highlight: the overlay records were borrowed twice\n", stderr);
    std::abort();
  }
  state.borrowed = true;
}
RecordsBorrow::~RecordsBorrow() { highlight_main_state().borrowed = false; }

bool suppressed_now(Clock::time_point now) {
  auto& state = highlight_main_state();
  if (!state.suppression) return false;
  if (now < *state.suppression) return true;
  state.suppression.reset();
  return false;
}

void emit_overlay_tool_event(std::uint64_t key, OverlayToolEvent event) {
  const auto hook = highlight_main_state().tool_hook;
  if (hook && *hook) (*hook)(key, event);
  // The window tools' handler hears them as the layer's own events.
  switch (event.kind) {
    case OverlayToolEvent::Kind::OutsideClick:
      emit_layer_event(WindowId{key}, LayerEvent::of_kind(LayerEvent::Kind::OutsideClick));
      break;
    case OverlayToolEvent::Kind::Resized: emit_layer_event(WindowId{key}, LayerEvent::resized(event.geometry)); break;
    case OverlayToolEvent::Kind::Visible: emit_layer_event(WindowId{key}, LayerEvent::shown(event.shown)); break;
    case OverlayToolEvent::Kind::Hidden:
      emit_layer_event(WindowId{key}, LayerEvent::of_kind(LayerEvent::Kind::Hidden));
      break;
  }
}

void set_overlay_tool_event_hook(OverlayToolEventHook hook) {
  highlight_main_state().tool_hook = std::make_shared<OverlayToolEventHook>(std::move(hook));
}

// Gives the panels their frames for window frame w, and redoes shapes and sends events just where
// something changed. The new values are compared with those stored in the record, so each
// comparison has to stand before its assignment. Stacking and visibility are left to
// order_window_overlays.
void layout_highlight_panels(WindowOverlays& record, const core::Rect& w, std::span<const core::Rect> screens) {
  record.window_frame = w;
  if (record.tools) {
    auto& tools = *record.tools;
    const PanelPlacement bar = place_toolbar(w, tools.toolbar_size, screens);
    if (tools.toolbar_panel != nullptr) set_panel_frame(GTK_WIDGET(tools.toolbar_panel), bar.frame);
    if (tools.toolbar_placement != bar.placement) {
      tools.toolbar_placement = bar.placement;
      set_toolbar_corners(record, bar.corners);
    }
    tools.toolbar_frame = bar.frame;
    // A plain move places the layer anew but raises no event, as size and scale are the same. The
    // first layout, a different pixel size or a scale off by more than 0.001 stores new geometry
    // and sends Resized.
    if (tools.layer_window_frame != w) {
      tools.layer_window_frame = w;
      place_input_layer(record, w);
      const LayerGeometry next{{w.w, w.h}, input_layer_scale(record)};
      if (!tools.geometry || layer_pixel_size(*tools.geometry) != layer_pixel_size(next) ||
          std::fabs(tools.geometry->scale - next.scale) > 0.001f) {
        tools.geometry = next;
        emit_overlay_tool_event(record.key, {OverlayToolEvent::Kind::Resized, next, false});
      }
    }
  }
  const core::Rect o = outline_frame(w);
  const bool outline_resized = !record.outline_frame || record.outline_frame->w != o.w || record.outline_frame->h != o.h;
  set_panel_frame(record.outline, o);
  record.outline_frame = o;
  if (outline_resized) shape_outline(record, static_cast<int>(std::lround(o.w)), static_cast<int>(std::lround(o.h)));

  const PanelPlacement tab = place_tab(w, record.tab_size, screens, title_bar_height(record.window_number));
  const bool tab_reshaped = !record.tab_frame || record.tab_frame->w != tab.frame.w ||
                            record.tab_frame->h != tab.frame.h || !(record.look.corners == tab.corners);
  set_panel_frame(record.tab, tab.frame);
  record.tab_frame = tab.frame;
  update_forwarding(record);
  record.look.corners = tab.corners;
  if (tab_reshaped) {
    shape_tab(record, static_cast<int>(std::lround(tab.frame.w)), static_cast<int>(std::lround(tab.frame.h)));
  }
  gtk_widget_queue_draw(record.tab);
}

// Builds the stack from the bottom up: the frame, the input layer, the outline, the toolbar, the
// tab. n holds the window the next panel goes on; a part that isn't shown leaves it unchanged, so
// the next one takes its place.
void order_window_overlays(WindowOverlays& record) {
  Display* display = x_display();
  if (display == nullptr) return;
  GdkDisplay* gdk = gdk_display_get_default();
  // The frame may vanish between the listing and this request.
  gdk_x11_display_error_trap_push(gdk);
  Window n = frame_of(display, static_cast<Window>(record.window_number));
  if (record.tools) {
    auto& tools = *record.tools;
    const bool wanted = tools.config && (tools.config->armed || tools.config->keep_visible);
    if (wanted && tools.layer) {
      n = stack_input_layer_above(record, n);
      const bool was_shown = tools.layer_ordered_in;
      tools.layer_ordered_in = true;
      if (tools.input_enabled) focus_input_layer(record);
      if (!was_shown) report_input_layer_visible(record, true);
    } else if (tools.layer_ordered_in) {
      hide_input_layer(record);
      report_input_layer_visible(record, false);
    }
  }
  if (record.show_highlight) {
    show_panel(record.outline);
    n = stack_above(display, record.outline, n);
  } else {
    hide_panel(record.outline);
  }
  if (record.tools && record.tools->toolbar_panel != nullptr) {
    show_panel(GTK_WIDGET(record.tools->toolbar_panel));
    n = stack_window_above(display, record.tools->toolbar_panel, n);
    record.tools->toolbar_ordered_in = true;
  }
  if (record.show_highlight) {
    show_panel(record.tab);
    (void)stack_above(display, record.tab, n);
  } else {
    hide_panel(record.tab);
  }
  gdk_display_flush(gdk);
  // This doesn't wait for the server: errors that arrive later for requests made inside the trap
  // are still dropped.
  gdk_x11_display_error_trap_pop_ignored(gdk);
  // Means that the record has been ordered, not that the outline and the tab are visible: with
  // show_highlight off they stay hidden while this is true.
  record.ordered_in = true;
  update_forwarding(record);
}

void hide_window_overlays(WindowOverlays& record) {
  if (record.tools) {
    auto& tools = *record.tools;
    if (tools.toolbar_ordered_in && tools.toolbar_panel != nullptr) gtk_widget_hide(GTK_WIDGET(tools.toolbar_panel));
    tools.toolbar_ordered_in = false;
    if (tools.layer_ordered_in) {
      hide_input_layer(record);
      report_input_layer_visible(record, false);
    }
    // Depends on the armed setting and not on the layer having been up, so hiding an already
    // hidden record sends Hidden again.
    if (tools.config && tools.config->armed) emit_overlay_tool_event(record.key, {OverlayToolEvent::Kind::Hidden, {}, false});
  }
  if (record.ordered_in) {
    hide_panel(record.tab);
    hide_panel(record.outline);
    record.ordered_in = false;
  }
}

OverlayNumbers collect_overlay_numbers(const WindowOverlays& record) {
  OverlayNumbers numbers;
  numbers.outline = panel_number(record.outline);
  numbers.tab = panel_number(record.tab);
  if (record.tools) {
    numbers.toolbar = panel_number(GTK_WIDGET(record.tools->toolbar_panel));
    numbers.input_layer = input_layer_number(record);
  }
  if (record.ordered_in && record.show_highlight) {
    numbers.ordered_in.push_back(numbers.outline);
    numbers.ordered_in.push_back(numbers.tab);
  }
  if (record.tools && record.tools->toolbar_ordered_in) numbers.ordered_in.push_back(numbers.toolbar);
  if (record.tools && record.tools->layer_ordered_in) numbers.ordered_in.push_back(numbers.input_layer);
  return numbers;
}

void publish_all_overlay_numbers(const std::map<std::uint64_t, std::unique_ptr<WindowOverlays>>& records) {
  OverlayNumbersMap map;
  for (const auto& [key, record] : records) map.emplace(key, collect_overlay_numbers(*record));
  publish_overlay_numbers(std::move(map));
}

// Makes two passes under one borrow: records without a matching target are destroyed, then each
// target gets a record and, if it is to be shown, its content, frame and stacking in that order.
void sync_highlights(std::span<const HighlightTarget> targets) {
  if (!base::is_main_thread()) {
    warn_off_main(OffMainEntry::sync_highlights, kLogHighlight);
    return;
  }
  // Before the borrow: what the sync raises reaches the handler once the records are free.
  PanelSyncScope scope;
  auto& state = highlight_main_state();
  const std::vector<core::Rect> screens = highlight_screen_frames();
  flush_pending_monitor_removals();
  const bool suppressed = suppressed_now(Clock::now());
  // Stored even while suppressed, so the delayed resync uses the newest list. The pointer test
  // keeps a caller that passes last_targets itself from assigning the vector from its own
  // elements, which is undefined.
  if (targets.data() != state.last_targets.data()) state.last_targets.assign(targets.begin(), targets.end());
  if (suppressed) schedule_resync(state);
  follow_compositing(state);
  const bool composited = screen_is_composited();

  RecordsBorrow borrow;
  auto& records = borrow.records();
  for (auto it = records.begin(); it != records.end();) {
    // Key and window number must both match. A key that now stands for another window loses its
    // old record here and gets a fresh one below.
    const bool wanted = std::any_of(targets.begin(), targets.end(), [&](const HighlightTarget& t) {
      return t.key == it->first && t.window_number == it->second->window_number;
    });
    if (wanted) {
      ++it;
    } else {
      destroy_record(it->second);
      it = records.erase(it);
    }
  }

  for (const HighlightTarget& target : targets) {
    auto& slot = records[target.key];
    if (!slot) {
      slot = std::make_unique<WindowOverlays>();
      slot->key = target.key;
      slot->window_number = target.window_number;
      create_overlay_panels(*slot, composited);
    } else if (slot->composited != composited) {
      // A compositing manager started or stopped: the panels change their visual.
      hide_window_overlays(*slot);
      // The layer's kind follows the manager too (ARGB or input-only): the next update
      // makes the tools again.
      destroy_window_tools(*slot);
      destroy_overlay_panels(*slot);
      // These two describe the panels just destroyed. Clearing them makes the icon and the style
      // be applied again below, and the restyle leads to a new layout.
      slot->icon_pid = 0;
      slot->applied.reset();
      create_overlay_panels(*slot, composited);
    }
    WindowOverlays& record = *slot;
    if (target.icon_pid && target.icon && record.icon_pid != *target.icon_pid) {
      record.icon_pid = *target.icon_pid;
      set_tab_icon(record, *target.icon);
      record.applied.reset();
    }
    if (suppressed || !target.on_screen || !(target.frame.w > 0.0f) || !(target.frame.h > 0.0f)) {
      hide_window_overlays(record);
      continue;
    }
    // Taken before the ordering below: a record that was hidden gets stacked there, and reorder is
    // for those already up.
    const bool was_ordered_in = record.ordered_in;
    const AppliedContent content{target.title, target.badge, target.color, target.focused, target.blurred,
                                 target.resized};
    const bool restyled = !record.applied || *record.applied != content;
    if (restyled) restyle_tab(record, content, record.icon != nullptr);
    const bool show_changed = target.show_highlight != record.show_highlight;
    record.show_highlight = target.show_highlight;
    const bool tools_order = update_window_tools(record, target.tools, target.color, target.level);
    if (tools_order || restyled || !record.window_frame || *record.window_frame != target.frame) {
      layout_highlight_panels(record, target.frame, screens);
    }
    if (target.level != record.level) {
      record.level = target.level;
      order_window_overlays(record);
    } else if (show_changed || tools_order || !record.ordered_in) {
      order_window_overlays(record);
    }
    if (was_ordered_in && target.reorder) order_window_overlays(record);
  }
  publish_all_overlay_numbers(records);
}

void move_highlights(std::span<const HighlightMove> moves) {
  if (!base::is_main_thread()) return;
  auto& state = highlight_main_state();
  for (const auto& move : moves) {
    for (auto& target : state.last_targets) {
      // Updated before the suppression test, so a resync after the suppression puts the overlays
      // where the window went and not where it was.
      if (target.key == move.key) target.frame = move.frame;
    }
  }
  if (suppressed_now(Clock::now())) return;
  const std::vector<core::Rect> screens = highlight_screen_frames();
  PanelSyncScope scope;
  RecordsBorrow borrow;
  for (const auto& move : moves) {
    const auto found = borrow.records().find(move.key);
    if (found == borrow.records().end()) continue;
    WindowOverlays& record = *found->second;
    // A hidden record keeps its old window_frame; the next sync that shows it sees the difference
    // and lays it out then.
    if (!record.ordered_in) continue;
    if (!record.window_frame || *record.window_frame != move.frame) layout_highlight_panels(record, move.frame, screens);
  }
}

bool highlight_suppressed_at(Clock::time_point now) { return suppressed_now(now); }

void on_desktop_switched() { on_desktop_switched_at(Clock::now()); }

void on_desktop_switched_at(Clock::time_point now) {
  auto& state = highlight_main_state();
  // A switch at 0 ms suppresses up to but not including 300 ms; another at 200 ms moves the end to
  // 500 ms.
  state.suppression = now + std::chrono::milliseconds(300);
  {
    PanelSyncScope scope;
    RecordsBorrow borrow;
    for (auto& [key, record] : borrow.records()) hide_window_overlays(*record);
    publish_all_overlay_numbers(borrow.records());
  }
  schedule_resync(state);
}

void on_active_window_pid(std::optional<std::uint32_t> pid) {
  // An unknown pid, a zero one and this process's own don't count as another application, so
  // activating one of its own windows leaves armed tools alone.
  const bool other = pid && *pid != 0 && *pid != static_cast<std::uint32_t>(getpid());
  PanelSyncScope scope;
  RecordsBorrow borrow;
  if (other) {
    for (auto& [key, record] : borrow.records()) {
      if (record->tools && record->tools->config && record->tools->config->armed) {
        emit_overlay_tool_event(key, {OverlayToolEvent::Kind::OutsideClick, {}, false});
      }
    }
  }
  // Runs whatever the pid is: activation can raise a window past its overlays, so the ordered
  // records are stacked again.
  for (auto& [key, record] : borrow.records()) {
    if (record->ordered_in) order_window_overlays(*record);
  }
}

}  // namespace brelvano::platform
