/*
 * Turns raw icon pixels into square PNG thumbnails and remembers the outcome, failures included,
 * per application and size. Both pixel sources end in one shared step that scales, centres and
 * encodes. The cache keeps two maps under one mutex: rendered entries, and which application a pid
 * belonged to together with that process's start time. get_for_pid writes the second map and
 * find_for_pid answers from it, so a pid is unknown to find_for_pid until get_for_pid has run for
 * it. Rendering itself happens with the mutex released.
 */
#include "brelvano/capture_x11/app_icons.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "brelvano/image/image.hpp"

namespace brelvano::capture_x11 {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kMaxIconSide = 1024;
// Only failures age: after this time the icon is rendered again, while a rendered icon has no time
// limit.
constexpr auto kFailureAge = 30s;

// Draws straight RGBA pixels centred into a transparent size x size square.
std::optional<capture::Thumbnail> square_png(const image::ImageView& source, std::uint32_t size) {
  // One factor for both sides keeps the aspect, and it also enlarges: a 16 x 16 source in a 64
  // square gets 4.
  const double fit = std::min(static_cast<double>(size) / source.width, static_cast<double>(size) / source.height);
  // The lower bound matters for very flat pictures: 1000 x 1 fitted into 16 gives a height of
  // 0.016, which rounds to 0 and is raised to 1.
  const auto w = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::lround(source.width * fit)), 1, size);
  const auto h = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::lround(source.height * fit)), 1, size);
  auto scaled = image::resize_area(source, w, h, image::Alpha::Straight);
  if (!scaled) return std::nullopt;
  std::vector<std::uint8_t> square(std::size_t{size} * size * 4, 0);
  // An odd remainder goes to the right and bottom: size 32 with h 21 gives y0 = 5 and leaves 6
  // empty rows below.
  const std::uint32_t x0 = (size - w) / 2;
  const std::uint32_t y0 = (size - h) / 2;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::copy_n(scaled->pixels.data() + std::size_t{y} * w * 4, std::size_t{w} * 4,
                square.data() + (std::size_t{y0 + y} * size + x0) * 4);
  }
  auto png = image::encode_png({square.data(), square.size(), size, size, size * 4, image::PixelFormat::Rgba});
  if (!png) return std::nullopt;
  return capture::Thumbnail{std::move(*png), size, size, false};
}

}  // namespace

std::string debug_string(const AppKey& key) {
  if (key.kind == AppKey::Kind::Bundle) return fmt::format("Bundle(\"{}\")", key.bundle);
  return fmt::format("Pid({})", key.pid);
}

std::uint32_t clamp_icon_size(std::uint32_t px) noexcept { return std::clamp<std::uint32_t>(px, 16, 512); }

// The words are a run of records, each a width, a height and then width x height pixels. The
// smallest record covering size on both sides is chosen, so that scaling goes down, or else the
// largest one there is.
std::optional<capture::Thumbnail> icon_from_net_wm_icon(std::span<const std::uint32_t> words,
                                                        std::uint32_t size) {
  // Every record is checked against what is left before its pixels are looked at.
  struct Record {
    std::size_t offset;
    std::uint32_t width;
    std::uint32_t height;
  };
  std::optional<Record> best;
  std::size_t at = 0;
  // at never passes the end, because a record's length is checked before at moves over it; the
  // unsigned subtraction therefore cannot wrap.
  while (words.size() - at >= 2) {
    const std::uint32_t w = words[at];
    const std::uint32_t h = words[at + 1];
    // A bad header ends the walk, since the start of the next record can no longer be known.
    // Records accepted before it still count.
    if (w == 0 || h == 0 || w > kMaxIconSide || h > kMaxIconSide) break;
    const std::size_t count = std::size_t{w} * h;
    if (count > words.size() - at - 2) break;
    const Record record{at + 2, w, h};
    const bool big_enough = w >= size && h >= size;
    if (!best) {
      best = record;
    } else {
      const bool best_big_enough = best->width >= size && best->height >= size;
      const std::uint64_t area = count;
      const std::uint64_t best_area = std::uint64_t{best->width} * best->height;
      // With sides 16, 32, 64 and 128, a size of 48 picks 64 and a size of 256 picks 128. On equal
      // areas the earlier record stays.
      if (big_enough ? (!best_big_enough || area < best_area) : (!best_big_enough && area > best_area)) {
        best = record;
      }
    }
    at += 2 + count;
  }
  if (!best) return std::nullopt;
  // Each word is one pixel: alpha in the top byte, then red, green, blue; not premultiplied.
  std::vector<std::uint8_t> rgba(std::size_t{best->width} * best->height * 4);
  for (std::size_t i = 0; i < std::size_t{best->width} * best->height; ++i) {
    const std::uint32_t argb = words[best->offset + i];
    // Shifts make the byte order independent of the host: 0x80FF0000 becomes FF 00 00 80.
    rgba[i * 4 + 0] = static_cast<std::uint8_t>(argb >> 16);
    rgba[i * 4 + 1] = static_cast<std::uint8_t>(argb >> 8);
    rgba[i * 4 + 2] = static_cast<std::uint8_t>(argb);
    rgba[i * 4 + 3] = static_cast<std::uint8_t>(argb >> 24);
  }
  return square_png({rgba.data(), rgba.size(), best->width, best->height, best->width * 4, image::PixelFormat::Rgba},
                    size);
}

std::optional<capture::Thumbnail> icon_from_image(const IconImage& picture, std::uint32_t size) {
  const image::ImageView view{picture.rgba.data(), picture.rgba.size(), picture.width, picture.height,
                              picture.width * 4, image::PixelFormat::Rgba};
  if (!view.usable()) return std::nullopt;
  return square_png(view, size);
}

AppIconCache& app_icon_cache() {
  // Never deleted, so it stays usable while other static objects are being destroyed.
  static auto* cache = new AppIconCache(AppIconCache::Hooks{});
  return *cache;
}

bool process_alive(std::int32_t pid) noexcept {
  // Zero and negative values would make kill address process groups instead of one process.
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and only tests for existence. EPERM means the process exists under
  // another user, so only ESRCH counts as dead.
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

std::optional<std::uint64_t> start_time_of_stat(std::string_view stat) {
  // The command name (field 2) sits in parentheses and may hold spaces and ')': the
  // fields after it start past the last ')'. Field 3 comes first there; 22 is 19 on.
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  for (int field = 3; field <= 22; ++field) {
    const auto begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    // Without a further space find returns npos, and min turns that into the length of what is
    // left.
    const auto end = std::min(rest.find(' '), rest.size());
    if (field == 22) {
      std::uint64_t value = 0;
      const auto [at, error] = std::from_chars(rest.data(), rest.data() + end, value);
      // The whole field has to be a number; "12x" is refused rather than read as 12.
      if (error != std::errc{} || at != rest.data() + end) return std::nullopt;
      return value;
    }
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

// Pids are reused, so a pid together with its start time is what identifies one process.
std::optional<std::uint64_t> process_start_time(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream file(fmt::format("/proc/{}/stat", pid));
  if (!file) return std::nullopt;
  const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return start_time_of_stat(stat);
}

std::size_t AppIconCache::KeyHash::operator()(const Key& k) const noexcept {
  const std::size_t app = k.app.kind == AppKey::Kind::Bundle ? std::hash<std::string>{}(k.app.bundle)
                                                             : std::hash<std::int32_t>{}(k.app.pid) ^ 0x9e3779b9u;
  return app ^ (std::hash<std::uint32_t>{}(k.size) << 1);
}

AppIconCache::AppIconCache(Hooks hooks) : hooks_(std::move(hooks)) {
  // Hooks left empty get the real functions here, so the other methods call them without a check.
  if (!hooks_.alive) hooks_.alive = process_alive;
  if (!hooks_.start_time) hooks_.start_time = process_start_time;
  if (!hooks_.now) hooks_.now = [] { return Clock::now(); };
}

bool AppIconCache::failure_is_fresh(const Entry& entry, Clock::time_point now) const {
  // A clock that went backwards counts as fresh.
  return now <= entry.created || now - entry.created < kFailureAge;
}

// A hit or a recent failure is answered at once; otherwise render runs unlocked, so a slow one
// does not block other callers. Two threads missing the same key may both render, and the later
// result replaces the earlier.
std::optional<capture::Thumbnail> AppIconCache::get(
    const AppKey& key, std::uint32_t size, const std::function<std::optional<capture::Thumbnail>()>& render) {
  const Key k{key, size};
  {
    std::lock_guard lock(mutex_);
    // uses_ is a counter serving as the clock for eviction; a larger last_use means more recently
    // used.
    ++uses_;
    if (auto it = entries_.find(k); it != entries_.end()) {
      if (it->second.icon) {
        it->second.last_use = uses_;
        return it->second.icon;
      }
      if (failure_is_fresh(it->second, hooks_.now())) {
        it->second.last_use = uses_;
        return std::nullopt;
      }
      entries_.erase(it);
    }
  }
  std::optional<capture::Thumbnail> icon = render();
  std::lock_guard lock(mutex_);
  const auto now = hooks_.now();
  ++uses_;
  // Clearing out happens only here, on the way to storing a new result: entries of ended processes
  // and expired failures go before anything is evicted for space.
  std::erase_if(entries_, [&](const auto& entry) {
    const auto& [key_of, value] = entry;
    if (key_of.app.kind == AppKey::Kind::Pid && (key_of.app.pid < 0 || !hooks_.alive(key_of.app.pid))) {
      return true;
    }
    return !value.icon && !failure_is_fresh(value, now);
  });
  std::erase_if(owners_, [&](const auto& owner) { return !hooks_.alive(owner.first); });
  // Evicting down to below kCapacity leaves room for the insertion that follows.
  while (entries_.size() >= kCapacity) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.last_use < b.second.last_use; });
    entries_.erase(oldest);
  }
  entries_.insert_or_assign(k, Entry{icon, now, uses_});
  return icon;
}

// Takes no lock itself, so the caller must hold mutex_. Bundle entries stay, because other
// processes of the same application may share them.
void AppIconCache::forget_process(std::int32_t pid) {
  owners_.erase(pid);
  std::erase_if(entries_, [&](const auto& entry) {
    return entry.first.app.kind == AppKey::Kind::Pid && entry.first.app.pid == pid;
  });
}

// The outer optional says whether anything is known; an inner nullopt is a remembered failure,
// which the caller need not try again yet.
std::optional<std::optional<capture::Thumbnail>> AppIconCache::find_for_pid(std::int32_t pid, std::uint32_t size) {
  const auto started = hooks_.start_time(pid);
  std::lock_guard lock(mutex_);
  const auto owner = owners_.find(pid);
  if (owner == owners_.end()) return std::nullopt;
  if (!started || owner->second.start_time != *started) {
    // Another process has the pid now (or it is gone).
    forget_process(pid);
    return std::nullopt;
  }
  const auto it = entries_.find(Key{owner->second.app, size});
  if (it == entries_.end()) return std::nullopt;
  // An expired failure is reported as unknown, so that the caller renders again; get then removes
  // the entry.
  if (!it->second.icon && !failure_is_fresh(it->second, hooks_.now())) return std::nullopt;
  it->second.last_use = ++uses_;
  return it->second.icon;
}

std::optional<capture::Thumbnail> AppIconCache::get_for_pid(
    std::int32_t pid, const AppKey& key, std::uint32_t size,
    const std::function<std::optional<capture::Thumbnail>()>& render) {
  // Read before rendering: if the pid changes hands meanwhile, the stored time is the old
  // process's and the next lookup rejects it.
  const auto started = hooks_.start_time(pid);
  {
    // Only what was kept for this very process is used again.
    std::lock_guard lock(mutex_);
    const auto owner = owners_.find(pid);
    // Without a matching owner, a Pid entry may come from an earlier process with this number. The
    // block ends before get, which takes the same mutex.
    if (owner == owners_.end() || !started || owner->second.start_time != *started) forget_process(pid);
  }
  auto icon = get(key, size, render);
  // With no start time there is nothing to check a later lookup against, so no owner is recorded.
  if (started) {
    std::lock_guard lock(mutex_);
    owners_.insert_or_assign(pid, Owner{key, *started});
  }
  return icon;
}

std::size_t AppIconCache::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool AppIconCache::contains(const AppKey& key, std::uint32_t size) {
  std::lock_guard lock(mutex_);
  return entries_.contains(Key{key, size});
}

}  // namespace brelvano::capture_x11
