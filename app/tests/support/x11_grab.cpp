/*
 * Runs the X command-line tools and ffmpeg through the shell and turns their output into window
 * ids, sizes and pixels. A single frame comes through a pipe and is checked against the size
 * xwininfo gave just before. A recording goes to a temporary folder instead, pixels in one file
 * and log in another, and the two are joined by frame order once ffmpeg has ended. Failures come
 * back as an empty value, not as exceptions.
 */
#include "x11_grab.hpp"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace brelvano::app::testing {

// Reads by length, so binary output with zero bytes survives. The exit status is not reported, and
// error text is included only if the command redirects it.
std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

std::optional<unsigned long> find_window_by_name(const std::string& pattern) {
  // xdotool reads every window's name, and a window destroyed under it (the tool layers and
  // outlines that go with a session) ends it with an X error and no answer: such a search
  // is made again rather than read as "no window".
  std::string ids;
  // Ten tries with 20 ms between them. The text is cleared after each X error, so ten errors in a
  // row end as no window found.
  for (int attempt = 0; attempt < 10; ++attempt) {
    ids = run_command("xdotool search --name '" + pattern + "' 2>&1");
    if (ids.find("X Error") == std::string::npos) break;
    ids.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::istringstream in(ids);
  std::vector<unsigned long> found;
  for (std::string line; std::getline(in, line);) {
    // `2>&1` mixes error text into the output, so only lines that start with a digit are taken as
    // ids.
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line.front()))) found.push_back(std::stoul(line));
  }
  if (found.size() != 1) return std::nullopt;
  return found.front();
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> window_size(unsigned long xid) {
  const auto info = run_command("xwininfo -id " + std::to_string(xid) + " 2>/dev/null");
  const auto number_after = [&](const std::string& key) -> std::optional<std::uint32_t> {
    // The search is case-sensitive, so `Width: ` does not match the `Border width:` line. strtoul
    // then stops at the end of the number.
    const auto at = info.find(key);
    if (at == std::string::npos) return std::nullopt;
    return static_cast<std::uint32_t>(std::strtoul(info.c_str() + at + key.size(), nullptr, 10));
  };
  const auto w = number_after("Width: ");
  const auto h = number_after("Height: ");
  if (!w || !h) return std::nullopt;
  return std::pair{*w, *h};
}

Grab::Rgb Grab::at(std::uint32_t x, std::uint32_t y) const {
  // Outside the frame each channel is -1000, at least 1000 away from a real level, so near_colour
  // refuses it at ordinary tolerances. Two such pixels do match each other.
  if (x >= width || y >= height) return {-1000, -1000, -1000};
  // In a frame 4 pixels wide, the pixel (1, 2) starts at byte (2 × 4 + 1) × 3 = 27.
  const std::uint8_t* p = rgb.data() + (std::size_t{y} * width + x) * 3;
  return {p[0], p[1], p[2]};
}

std::optional<Grab> grab_window(unsigned long xid) {
  const auto size = window_size(xid);
  const char* display = std::getenv("DISPLAY");
  if (!size || display == nullptr || size->first == 0 || size->second == 0) return std::nullopt;
  Grab grab;
  grab.width = size->first;
  grab.height = size->second;
  const std::string command = "ffmpeg -nostdin -loglevel error -f x11grab -window_id " + std::to_string(xid) +
                              " -i " + display + " -frames:v 1 -f rawvideo -pix_fmt rgb24 pipe:1";
  grab.rgb = std::vector<std::uint8_t>();
  const std::string bytes = run_command(command);
  // Raw video has no header, so the byte count is what shows that the frame fits: 1280 × 720 needs
  // 2764800 bytes. A window resized since it was measured gives no frame instead of skewed rows.
  if (bytes.size() != std::size_t{grab.width} * grab.height * 3) return std::nullopt;
  grab.rgb.assign(bytes.begin(), bytes.end());
  return grab;
}

std::vector<TimedGrab> record_window(unsigned long xid, Area area, double seconds, int fps,
                                     std::atomic<std::size_t>* recorded) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || area.width == 0 || area.height == 0) return {};
  char pattern[] = "/tmp/brelvano-record-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return {};
  const std::filesystem::path folder(pattern);
  // x11grab stamps each frame with the wall clock in microseconds; -copyts keeps those
  // stamps and showinfo prints them, one line per frame in order. (An output -t would count
  // from 0 against those stamps, so the length is given in frames.)
  const std::string command =
      "ffmpeg -nostdin -y -loglevel info -f x11grab -framerate " + std::to_string(fps) + " -window_id " +
      std::to_string(xid) + " -i " + display + " -frames:v " + std::to_string(static_cast<int>(seconds * fps)) +
      " -copyts -fps_mode passthrough -vf crop=" + std::to_string(area.width) + ":" + std::to_string(area.height) + ":" +
      std::to_string(area.x) + ":" + std::to_string(area.y) + ",showinfo -f rawvideo -pix_fmt rgb24 '" +
      (folder / "frames.rgb").string() + "' 2>'" + (folder / "log.txt").string() + "'";
  const std::size_t size = std::size_t{area.width} * area.height * 3;
  std::atomic<bool> finished{false};
  std::thread counter;
  if (recorded != nullptr) {
    recorded->store(0);
    // The count is the file's size divided by one frame, rounded down to whole frames. Until
    // ffmpeg creates the file the size is an error and the count stays 0.
    counter = std::thread([&] {
      while (!finished.load()) {
        std::error_code missing;
        const auto bytes = std::filesystem::file_size(folder / "frames.rgb", missing);
        if (!missing) recorded->store(static_cast<std::size_t>(bytes / size));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  (void)std::system(command.c_str());
  // The flag must be set before the join, or the thread would poll for ever, and the join must
  // come before the locals it refers to are gone. Frames written after its last poll are not
  // counted, so `recorded` can end below the number returned.
  finished.store(true);
  if (counter.joinable()) counter.join();
  std::vector<TimedGrab> out;
  std::ifstream log(folder / "log.txt");
  std::vector<std::int64_t> stamps;
  for (std::string line; std::getline(log, line);) {
    if (line.find("Parsed_showinfo") == std::string::npos) continue;
    // The space and the colon keep `pts_time:` from matching; the 5 below is the length of this
    // key.
    const auto at = line.find(" pts:");
    if (at == std::string::npos) continue;
    stamps.push_back(std::strtoll(line.c_str() + at + 5, nullptr, 10));
  }
  std::ifstream frames(folder / "frames.rgb", std::ios::binary);
  for (const auto stamp : stamps) {
    TimedGrab frame;
    frame.at = std::chrono::system_clock::time_point(std::chrono::microseconds(stamp));
    frame.grab.width = area.width;
    frame.grab.height = area.height;
    frame.grab.rgb.resize(size);
    // Stamps and frames are paired by position, and a short read ends the list, so a partly
    // written last frame is dropped.
    if (!frames.read(reinterpret_cast<char*>(frame.grab.rgb.data()), static_cast<std::streamsize>(size))) break;
    out.push_back(std::move(frame));
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return out;
}

bool near_colour(Grab::Rgb a, Grab::Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

}  // namespace brelvano::app::testing
