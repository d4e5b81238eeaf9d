#pragma once

// Application icons: the pictures a window carries in _NET_WM_ICON, or the
// desktop entry's Icon= looked up in the icon theme, drawn as square PNGs and
// kept in one process-wide cache per application and size.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <unordered_map>
#include <vector>

#include "brelvano/capture/types.hpp"

namespace brelvano::capture_x11 {

// Straight-alpha RGBA pixels, rows packed.
struct IconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Looks an Icon= value (a theme name or an absolute path) up at about `size` pixels.
// The icon theme lives on the GTK main thread; the platform layer posts the lookup there
// with a deadline, so this may block briefly and may answer nothing.
using IconThemeLookup = std::function<std::optional<IconImage>(const std::string& icon, std::uint32_t size)>;

// Which application an icon belongs to: its desktop-file id, or its process.
struct AppKey {
  enum class Kind { Bundle, Pid };
  Kind kind = Kind::Pid;
  std::string bundle;
  std::int32_t pid = 0;

  static AppKey of_bundle(std::string id) { return {Kind::Bundle, std::move(id), 0}; }
  static AppKey of_pid(std::int32_t pid) { return {Kind::Pid, {}, pid}; }
  friend bool operator==(const AppKey&, const AppKey&) = default;
};

// Bundle("org.gnome.Terminal") or Pid(42).
std::string debug_string(const AppKey& key);

// 16 to 512.
std::uint32_t clamp_icon_size(std::uint32_t px) noexcept;

// The _NET_WM_ICON records (width, height, then width x height ARGB words), each checked
// against the words left and 1 to 1024 a side; the smallest at least `size` a side, else
// the largest; drawn into a size x size PNG, aspect kept and centred. None when no record
// is valid.
std::optional<capture::Thumbnail> icon_from_net_wm_icon(std::span<const std::uint32_t> words,
                                                        std::uint32_t size);
// The same for a picture from the icon theme.
std::optional<capture::Thumbnail> icon_from_image(const IconImage& image, std::uint32_t size);

// The cache: at most 128 entries; a failure is remembered for 30 s; an entry of a process
// goes once the process has ended. A process is told apart by its pid and its start time,
// so that a pid used again names nothing of the process that had it before; one whose
// start time cannot be read is never remembered. Thread-safe; rendering happens outside
// the lock.
class AppIconCache {
 public:
  using Clock = std::chrono::steady_clock;
  struct Hooks {
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // Whether a process still runs.
    std::function<bool(std::int32_t)> alive;
    // When a process started (in clock ticks since boot); none when it cannot be read.
    std::function<std::optional<std::uint64_t>(std::int32_t)> start_time;
  };
  static constexpr std::size_t kCapacity = 128;

  explicit AppIconCache(Hooks hooks);

  // The icon of `key` at `size`: cached, or rendered and stored.
  std::optional<capture::Thumbnail> get(const AppKey& key, std::uint32_t size,
                                        const std::function<std::optional<capture::Thumbnail>()>& render);

  // What the cache holds for the application `pid` was last found to belong to, at `size`:
  // the icon, or none for a fresh failure. A hit costs the lock, the lookup and the copy;
  // the outer none is a miss.
  std::optional<std::optional<capture::Thumbnail>> find_for_pid(std::int32_t pid, std::uint32_t size);
  // get(), remembering that `pid` belongs to `key` until the process ends. What was kept
  // for another process of the same pid goes first.
  std::optional<capture::Thumbnail> get_for_pid(std::int32_t pid, const AppKey& key, std::uint32_t size,
                                                const std::function<std::optional<capture::Thumbnail>()>& render);

  std::size_t size();
  bool contains(const AppKey& key, std::uint32_t size);

 private:
  struct Key {
    AppKey app;
    std::uint32_t size = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
  };
  struct Entry {
    std::optional<capture::Thumbnail> icon;
    Clock::time_point created;
    std::uint64_t last_use = 0;
  };
  struct Owner {
    AppKey app;
    std::uint64_t start_time = 0;
  };
  bool failure_is_fresh(const Entry& entry, Clock::time_point now) const;
  // Drops what is kept for `pid`: its owner and its own (pid-keyed) entries. Under the lock.
  void forget_process(std::int32_t pid);

  Hooks hooks_;
  std::mutex mutex_;
  std::unordered_map<Key, Entry, KeyHash> entries_;
  std::unordered_map<std::int32_t, Owner> owners_;  // pid -> the application it belongs to
  std::uint64_t uses_ = 0;
};

// The one cache of the process.
AppIconCache& app_icon_cache();

// Whether the process runs (kill(pid, 0) does not say ESRCH).
bool process_alive(std::int32_t pid) noexcept;

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks since boot.
std::optional<std::uint64_t> process_start_time(std::int32_t pid);
// The same field of a stat line's text; none when the line does not hold it.
std::optional<std::uint64_t> start_time_of_stat(std::string_view stat);

}  // namespace brelvano::capture_x11
