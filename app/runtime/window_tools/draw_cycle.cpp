/*
 * Runs the drawing side of the window tools. window_tools_loop waits for messages or a deadline,
 * lets handle_window_tools_message update the layer records, then calls finish_wake. That builds a
 * scene per visible layer and renders it when its fingerprint changed or repeat frames are still
 * owed. The earliest time at which a frame is needed becomes runtime.deadline, which in turn
 * decides how long the next wait lasts. read_source copies ink and regions under the session lock,
 * so rendering happens without it.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <tuple>
#include <vector>

#include "brelvano/compositor/scene_inputs.hpp"
#include "runtime/session/tool_state.hpp"
#include "runtime/window_tools/log.hpp"
#include "runtime/window_tools/window_tools_runtime.hpp"

namespace brelvano::app::window_tools {
namespace {

// The wait, about a sixtieth of a second, when another frame is already due.
constexpr auto kFrame = std::chrono::nanoseconds(16'667'000);
// Counts failures in a row. Once they exceed this, the layer requests no further retry and is
// tried again when something else wakes the thread.
constexpr std::uint32_t kMaxRetries = 12;
// A changed picture is rendered once for the change and then this many times more with the same
// content.
constexpr std::uint8_t kExtraFrames = 2;

// FNV-1a over the fields in order; floats by their bits.
class Fingerprint {
 public:
  // Feeds eight bytes, lowest first, whatever the value's original size. Callers widen integers
  // themselves, because a 32-bit integer would convert equally well to the integer, float and bool
  // overloads and the call would not compile.
  void add(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h_ ^= (v >> (i * 8)) & 0xFF;
      h_ *= 0x100000001B3ull;
    }
  }
  void add(float v) { add(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(v))); }
  void add(bool v) { add(static_cast<std::uint64_t>(v ? 1 : 0)); }
  void add(const compositor::Rect& r) {
    add(r.x);
    add(r.y);
    add(r.w);
    add(r.h);
  }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 0xCBF29CE484222325ull;
};

struct CycleSettings {
  float fade_delay = 3.0f;
  core::Rgba accent;
};

struct Frame {
  compositor::ToolLayerScene scene;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
};

// Edges count as inside, and a coordinate that is not a number is outside.
bool contains(float px, float py, float x0, float y0, float x1, float y1) {
  return px >= x0 && px <= x1 && py >= y0 && py <= y1;
}

// The window's source in the session, under the session lock: its visible ink, its regions,
// and the ink times at which a fading stroke needs a frame.
void read_source(AppState& state, std::uint32_t source, const LayerRecord& record, bool armed, double now,
                 float fade_delay, Frame& frame, std::vector<double>& wakes) {
  const float scale = frame.scene.scale;
  const float w = static_cast<float>(frame.width);
  const float h = static_cast<float>(frame.height);
  const std::lock_guard lock(state.session->lock);
  const core::Session& session = state.session->value;
  const core::InkScope scope = core::InkScope::of_source(source);
  for (const auto& visible : core::visible_strokes(session.ink, scope, now, fade_delay, scale, w, h)) {
    compositor::InkEntry entry;
    entry.points.reserve(visible.points.size());
    // The points are copied so that the scene can be rendered after the session lock is released.
    for (const auto& p : visible.points) entry.points.push_back({p.x, p.y, p.pressure});
    entry.stroke_id = visible.id;
    entry.color = compositor::rgba_u32(visible.rgba);
    entry.width = visible.width;
    entry.alpha = visible.opacity;
    entry.tool = visible.tool;
    frame.scene.strokes.push_back(std::move(entry));
  }
  for (const auto& stroke : session.ink.strokes) {
    // A stroke still being drawn has no end time and so asks for no timed frame; its new samples
    // arrive as messages, which wake the thread.
    if (!(stroke.scope == scope) || !stroke.endedAt) continue;
    const bool laser = stroke.tool == core::InkTool::Laser;
    // The laser fades even when the stroke is marked persistent, and it starts to fade as soon as
    // it ends.
    if (!laser && stroke.persistent) continue;
    const double delay = laser ? 0.0 : fade_delay;
    // d is the time spent fading, which lasts half a second. With a delay of 3, a stroke ended at
    // 10 asks for a frame at 13, then for one at once on each pass until 13.5, and after that for
    // none.
    const double d = (now - *stroke.endedAt) - delay;
    if (d > 0.0 && 1.0 - 2.0 * d <= 0.0) continue;  // faded out
    wakes.push_back(std::max(*stroke.endedAt + delay, now));
  }
  const core::SessionSource* found = nullptr;
  for (const auto& s : session.sources) {
    if (s.id == source) found = &s;
  }
  // The strokes gathered above stay in the frame; a source missing from the session merely adds no
  // regions.
  if (found == nullptr) return;
  std::optional<LayerRecord::Point> pointer;
  // The pointer is kept in layer points and the regions here are in pixels, so it is scaled before
  // the comparison. An unarmed layer gets no hover state.
  if (armed && record.pointer) pointer = LayerRecord::Point{record.pointer->x * scale, record.pointer->y * scale};
  for (const auto& region : found->blurRegions) {
    compositor::ToolLayerRegion item;
    item.rect = {region.rectNormalized.x * w, region.rectNormalized.y * h, region.rectNormalized.w * w,
                 region.rectNormalized.h * h};
    item.solid_fill = region.style == core::BlurStyle::SolidFill;
    item.armed = armed;
    if (pointer) {
      const auto& r = item.rect;
      item.hovered = contains(pointer->x, pointer->y, r.x, r.y, r.x + r.w, r.y + r.h);
      // This is the square that hit_blur_delete_button tests in layer points, so the two must
      // change together. At scale 2, a region whose right edge is 400 and top is 100 has its
      // button at x 356 to 392 and y 108 to 144.
      const float right = r.x + r.w - 4 * scale;
      const float top = r.y + 4 * scale;
      item.close_hovered = contains(pointer->x, pointer->y, right - 18 * scale, top, right, top + 18 * scale);
    }
    frame.scene.regions.push_back(item);
  }
}

}  // namespace

// Reduces a scene to one number, so that finish_wake can tell an unchanged picture without keeping
// the previous scene. Anything that should cause a redraw by itself has to be added here.
std::uint64_t frame_fingerprint(const compositor::ToolLayerScene& scene, std::uint32_t width, std::uint32_t height) {
  Fingerprint f;
  f.add(static_cast<std::uint64_t>(width));
  f.add(static_cast<std::uint64_t>(height));
  for (const auto& ink : scene.strokes) {
    f.add(static_cast<std::uint64_t>(ink.stroke_id));
    // The count and the two end points stand for the whole line, so a long stroke costs no more to
    // hash than a short one and a growing stroke still changes the result.
    f.add(static_cast<std::uint64_t>(ink.points.size()));
    // A fading stroke changes the picture only when its 8-bit opacity does.
    f.add(static_cast<std::uint64_t>(std::lround(std::clamp(ink.alpha, 0.0f, 1.0f) * 255.0f)));
    f.add(ink.width);
    // The top byte is left out; opacity enters through the rounded alpha above.
    f.add(static_cast<std::uint64_t>(ink.color & 0xFFFFFF));
    if (!ink.points.empty()) {
      f.add(ink.points.front().x);
      f.add(ink.points.front().y);
      f.add(ink.points.back().x);
      f.add(ink.points.back().y);
    }
  }
  for (const auto& region : scene.regions) {
    f.add(region.rect);
    f.add(region.solid_fill);
    f.add(region.hovered);
    f.add(region.close_hovered);
    f.add(region.armed);
  }
  // The flag goes in before the optional rectangle, so a missing drag and a drag of zero size feed
  // different input.
  f.add(scene.drag.has_value());
  if (scene.drag) f.add(*scene.drag);
  f.add(scene.armed);
  // The accent counts only while armed, so changing it does not redraw the other layers.
  if (scene.armed) {
    f.add(static_cast<std::uint64_t>(scene.accent[0]) | (static_cast<std::uint64_t>(scene.accent[1]) << 8) |
          (static_cast<std::uint64_t>(scene.accent[2]) << 16));
  }
  return f.value();
}

void finish_wake(WindowToolsRuntime& runtime, WindowToolsEnv& env) {
  CycleSettings settings;
  if (env.state) {
    // The settings are copied and their lock released before read_source takes the session lock.
    const std::shared_lock lock(env.state->settings->lock);
    settings.fade_delay = core::sanitize_fade_delay(env.state->settings->value.fadeDelaySecs);
    settings.accent = env.state->settings->value.accentColor;
  }
  // One time serves the whole pass, so the layers fade in step.
  const double now = env.state ? ink_time_now(*env.state, env.now()) : 0.0;
  std::optional<double> earliest;
  auto need_frame_at = [&](double t) { earliest = earliest ? std::min(*earliest, t) : t; };

  std::vector<std::uint64_t> keys;
  keys.reserve(runtime.layers.size());
  for (const auto& [key, record] : runtime.layers) keys.push_back(key);
  std::vector<double> wakes;
  for (const std::uint64_t key : keys) {
    LayerRecord& record = runtime.layers.at(key);
    const bool armed = runtime.armed == key;
    const std::optional<std::uint32_t> source = tool_window_source(key);
    // A layer that is hidden or has no geometry yet is skipped and asks for no deadline.
    if (!record.geometry || !record.visible) continue;
    Frame frame;
    std::tie(frame.width, frame.height) = platform::layer_pixel_size(*record.geometry);
    frame.scene.scale = record.geometry->scale;
    frame.scene.armed = armed;
    wakes.clear();
    if (source && env.state) {
      read_source(*env.state, *source, record, armed, now, settings.fade_delay, frame, wakes);
    }
    // A layer without a drawing surface never keeps the thread awake.
    if (record.surface) {
      for (double t : wakes) need_frame_at(t);
    }
    // The drag may run in either direction. From (50, 40) to (10, 60) at scale 2, the rectangle
    // starts at (20, 80) and measures 80 by 40 pixels.
    if (record.blur_drag) {
      const auto& d = *record.blur_drag;
      const float s = record.geometry->scale;
      frame.scene.drag = compositor::Rect{std::fmin(d.start.x, d.current.x) * s, std::fmin(d.start.y, d.current.y) * s,
                                          std::fabs(d.current.x - d.start.x) * s,
                                          std::fabs(d.current.y - d.start.y) * s};
    }
    if (armed) frame.scene.accent = {settings.accent.r, settings.accent.g, settings.accent.b};
    const std::uint64_t fingerprint = frame_fingerprint(frame.scene, frame.width, frame.height);
    // A fingerprint that was reset equals no number, which is how the message handlers force a
    // redraw.
    const bool same = record.frame_fingerprint == fingerprint;
    if (same && record.extra_frames == 0) continue;

    // Stays true without a surface and also after a render error, which is logged and not retried
    // as a failure. Only a render that succeeds with the answer false takes the retry path below.
    bool drawn = true;
    if (record.surface) {
      auto result = record.surface->render(frame.scene);
      if (!result) {
        if (kWindowToolsLog.enabled(spdlog::level::debug)) {
          kWindowToolsLog.debug("window tools {}: render: {}", key, result.error().message());
        }
      } else if (*result) {
        ++record.frames_drawn;
      } else {
        drawn = false;
      }
    }
    if (drawn) {
      record.frame_fingerprint = fingerprint;
      record.present_failures = 0;
      // An unchanged picture gets here only with extra_frames above zero, so the decrement cannot
      // wrap. After a change the count is 2, and the next two drawn passes take it to 1 and 0.
      if (same) {
        --record.extra_frames;
      } else {
        record.extra_frames = record.surface ? kExtraFrames : 0;
      }
      if (record.extra_frames > 0) need_frame_at(now);
    } else {
      // The fingerprint is not stored here, so the next pass sees the picture as still undrawn.
      ++record.present_failures;
      if (record.present_failures <= kMaxRetries) {
        // The waits double up to a limit: 0.032, 0.064 and 0.128 seconds, then 0.256 from the
        // fourth failure through the twelfth.
        need_frame_at(now + 0.016 * std::pow(2.0, std::min<std::uint32_t>(record.present_failures, 4)));
      }
    }
  }

  // Called once per pass after the layers are done, even when none was rendered.
  if (env.flush) env.flush();
  if (!earliest) {
    runtime.deadline.reset();
    return;
  }
  // The clock is read again because rendering took time; the delay runs from the end of the work.
  const Clock::time_point after = env.now();
  if (*earliest <= now) {
    runtime.deadline = after + kFrame;
  } else {
    runtime.deadline = after + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*earliest - now));
  }
}

void window_tools_loop(WindowToolsRuntime& runtime, core::Receiver<WindowToolsMessage>& receiver,
                       WindowToolsEnv& env) {
  while (true) {
    std::optional<WindowToolsMessage> message;
    // With no deadline nothing is waiting to be drawn, so the thread sleeps until a message comes.
    if (!runtime.deadline) {
      message = receiver.recv();
      if (!message) return;  // every sender is gone and the queue is drained
    } else {
      core::RecvStatus status = core::RecvStatus::timeout;
      message = receiver.recv_until(*runtime.deadline, &status);
      // A timeout also brings no message but must go on to finish_wake, since the deadline was set
      // for a frame.
      if (!message && status == core::RecvStatus::disconnected) return;
    }
    if (message) handle_window_tools_message(runtime, env, std::move(*message));
    while (auto more = receiver.try_recv()) handle_window_tools_message(runtime, env, std::move(*more));
    // The queue is emptied before this one pass, so a burst of pointer moves costs a single
    // drawing.
    finish_wake(runtime, env);
  }
}

}  // namespace brelvano::app::window_tools
