#pragma once

// Reads what the X server holds about a process's windows for its icon: which
// client windows it owns, the application they belong to, and _NET_WM_ICON.

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <vector>

#include "brelvano/capture/types.hpp"
#include "identity.hpp"

namespace brelvano::capture_x11 {

class IconReader {
 public:
  IconReader();
  ~IconReader();

  struct ProcessWindows {
    std::vector<xcb_window_t> windows;  // front to back when the manager says
    AppIdentity identity;               // of the first of them
  };
  // The client windows of `pid`; none without any (or without a display).
  std::optional<ProcessWindows> windows_of(std::int32_t pid);

  // The first of the windows whose _NET_WM_ICON holds a valid record, drawn at `size`.
  // Every read is capped, so a huge property costs at most a few megabytes.
  std::optional<capture::Thumbnail> net_wm_icon(const std::vector<xcb_window_t>& windows, std::uint32_t size);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brelvano::capture_x11
