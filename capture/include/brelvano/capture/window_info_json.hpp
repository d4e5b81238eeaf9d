#pragma once

// The JSON form of a WindowInfo: an object of exactly ten members in order,
// appId and owner null when absent, frame as {x, y, w, h}.

#include <string>

#include "brelvano/capture/types.hpp"
#include "brelvano/core/json_write.hpp"

namespace brelvano::capture {

// The ten members alone, for records that extend the object (the picker's
// listed windows add their own flags after them).
template <class W>
void write_window_info_members(W& w, const WindowInfo& info) {
  w.key("id");
  w.value_u64(info.id);
  w.key("pid");
  w.value_i32(info.pid);
  w.key("appName");
  w.value_string(info.app_name);
  w.key("appId");
  if (info.app_id) {
    w.value_string(*info.app_id);
  } else {
    w.value_null();
  }
  w.key("title");
  w.value_string(info.title);
  w.key("frame");
  w.begin_object();
  w.key("x");
  w.value_f32(info.frame.x);
  w.key("y");
  w.value_f32(info.frame.y);
  w.key("w");
  w.value_f32(info.frame.w);
  w.key("h");
  w.value_f32(info.frame.h);
  w.end_object();
  w.key("zOrder");
  w.value_i32(info.z_order);
  w.key("isMinimized");
  w.value_bool(info.is_minimized);
  w.key("isOnScreen");
  w.value_bool(info.is_on_screen);
  w.key("owner");
  if (info.owner) {
    w.value_u64(*info.owner);
  } else {
    w.value_null();
  }
}

template <class W>
void write_window_info(W& w, const WindowInfo& info) {
  w.begin_object();
  write_window_info_members(w, info);
  w.end_object();
}

// Compact text, as Studio receives it.
inline std::string window_info_json(const WindowInfo& info) {
  core::JsonWriter writer(core::JsonLayout::Compact);
  write_window_info(writer, info);
  return writer.take();
}

}  // namespace brelvano::capture
