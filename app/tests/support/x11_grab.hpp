#pragma once

// What a meeting app sees of a window: one frame of `ffmpeg -f x11grab` of it,
// as RGB pixels, and the window's id and inside size as the X tools report them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brelvano::app::testing {

// The standard output of a shell command (empty when it could not run).
std::string run_command(const std::string& command);

// The only window whose name matches `pattern` (xdotool search --name), or none
// while there is none or more than one.
std::optional<unsigned long> find_window_by_name(const std::string& pattern);

// Width and height of a window's inside (xwininfo).
std::optional<std::pair<std::uint32_t, std::uint32_t>> window_size(unsigned long xid);

struct Grab {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;  // rows packed, top first

  struct Rgb {
    int r = 0, g = 0, b = 0;
  };
  Rgb at(std::uint32_t x, std::uint32_t y) const;
};

// One frame of `ffmpeg -f x11grab -window_id <xid> -i $DISPLAY -frames:v 1`.
std::optional<Grab> grab_window(unsigned long xid);

// A part of a window, in its pixels.
struct Area {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct TimedGrab {
  std::chrono::system_clock::time_point at;  // when ffmpeg took it
  Grab grab;                                 // the recorded area only
};

// `ffmpeg -f x11grab` of a window for `seconds` × `fps` frames (longer when frames come
// late), kept to `area`: each frame with the wall-clock time ffmpeg read it at. Blocks for
// the whole recording; `recorded`, when given, counts the frames written so far, so that
// another thread can wait for the recording to be under way.
std::vector<TimedGrab> record_window(unsigned long xid, Area area, double seconds, int fps,
                                     std::atomic<std::size_t>* recorded = nullptr);

// Whether two colours are within `tolerance` levels in each channel.
bool near_colour(Grab::Rgb a, Grab::Rgb b, int tolerance);

}  // namespace brelvano::app::testing
