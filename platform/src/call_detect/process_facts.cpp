// Read-only facts about processes from /proc: identities and open devices.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "brelvano/core/text.hpp"
#include "probe_parts.hpp"

namespace brelvano::platform::call_detect {
namespace {

// A cgroup file is a handful of short lines; more than this is not one.
constexpr std::size_t kMaxCgroupBytes = 64 * 1024;
constexpr std::size_t kMaxFlatpakIdBytes = 255;

// The limit is checked before each read, so it bounds the loop and not the exact size: with a
// limit of 256, one read may still return up to 4096 bytes. Longer files are cut short without an
// error, while a failed read discards what was gathered. O_NOFOLLOW makes the open fail when the
// last path component is a symbolic link.
std::optional<std::string> read_small_file(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string text;
  std::array<char, 4096> buffer;
  while (text.size() < limit) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

bool is_flatpak_id_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
}

// An empty string is refused, so a bare prefix with no number after it does not match.
bool all_digits(std::string_view s) {
  if (s.empty()) {
    return false;
  }
  for (char c : s) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace

// For "app-flatpak-org.example.App-1234.scope" the unit is "org.example.App-1234" and the result
// "org.example.App". A candidate that fails a check does not end the search, which goes on just
// after its prefix.
std::optional<std::string> flatpak_app_id(std::string_view cgroup) {
  constexpr std::string_view kPrefix = "app-flatpak-";
  constexpr std::string_view kSuffix = ".scope";
  std::size_t at = 0;
  while ((at = cgroup.find(kPrefix, at)) != std::string_view::npos) {
    at += kPrefix.size();
    const std::size_t end = cgroup.find(kSuffix, at);
    if (end == std::string_view::npos) {
      break;
    }
    // "<id>-<n>": the instance number follows the last '-'.
    const std::string_view unit = cgroup.substr(at, end - at);
    const std::size_t dash = unit.rfind('-');
    if (dash == std::string_view::npos || dash == 0 || !all_digits(unit.substr(dash + 1))) {
      continue;
    }
    const std::string_view id = unit.substr(0, dash);
    // The suffix search may run past a line end to a later ".scope"; the character check then
    // rejects the candidate, since neither '/' nor a newline is allowed in an id.
    bool valid = id.size() <= kMaxFlatpakIdBytes && id.find('.') != std::string_view::npos;
    for (char c : id) {
      valid = valid && is_flatpak_id_char(c);
    }
    if (valid) {
      return std::string(id);
    }
  }
  return std::nullopt;
}

// The Flatpak id is preferred to the executable path, which is the fallback when the cgroup cannot
// be read or names no app.
std::optional<std::string> read_process_identity(std::uint32_t pid, const std::string& proc_root) {
  if (pid == 0) {
    return std::nullopt;
  }
  const std::string dir = proc_root + "/" + std::to_string(pid);
  if (const auto cgroup = read_small_file(dir + "/cgroup", kMaxCgroupBytes)) {
    if (auto id = flatpak_app_id(*cgroup)) {
      return id;
    }
  }
  std::array<char, 4096> target;
  const ssize_t n = ::readlink((dir + "/exe").c_str(), target.data(), target.size());
  // readlink adds no terminator and cuts long targets silently, so a completely filled buffer is
  // treated as truncated and refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
    return std::nullopt;
  }
  std::string_view path(target.data(), static_cast<std::size_t>(n));
  // A program replaced on disk while it runs (a package upgrade) still is
  // that program.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) {
    path.remove_suffix(kDeleted.size());
  }
  if (path.empty()) {
    return std::nullopt;
  }
  return core::make_valid_utf8(path);
}

std::optional<std::uint64_t> read_process_start_time(std::uint32_t pid, const std::string& proc_root) {
  if (pid == 0) return std::nullopt;
  const auto stat = read_small_file(proc_root + "/" + std::to_string(pid) + "/stat", 4096);
  if (!stat) return std::nullopt;
  // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so the fields
  // are counted from the last ')'; the state is field 3, the start time field 22.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  // The pid and the name, fields 1 and 2, lie before the cut, so the first token found raises the
  // count to 3. For "42 (a) b) S 1 ..." that token is "S".
  int field = 2;
  while (!rest.empty()) {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = std::min(rest.find(' '), rest.size());
    ++field;
    if (field == 22) {
      std::uint64_t ticks = 0;
      const auto token = rest.substr(0, end);
      const auto [at, ec] = std::from_chars(token.data(), token.data() + token.size(), ticks);
      // The whole token must be a number that fits 64 bits; trailing characters or overflow give
      // none.
      if (ec != std::errc{} || at != token.data() + token.size()) return std::nullopt;
      return ticks;
    }
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

RecordingProcessCache::RecordingProcessCache(ProcessIdentity identity, ProcessStartTime start_time)
    : identity_(std::move(identity)), start_time_(std::move(start_time)) {}

// Each begin_poll needs its end_poll before the next one: identity_of moves values out of kept_,
// and only end_poll replaces that map.
void RecordingProcessCache::begin_poll() { poll_.clear(); }

// Looks in this poll's entries, then the last poll's, and asks identity_ only when both miss. Map
// nodes stay put on insertion, so a reference into poll_ survives later lookups in the same poll.
const std::optional<std::string>& RecordingProcessCache::identity_of(std::int32_t pid) {
  const auto upid = static_cast<std::uint32_t>(pid);
  const std::optional<std::uint64_t> started = start_time_ ? start_time_(upid) : std::nullopt;
  if (!started) {
    // Without its start time a process cannot be told from a later one: never cached.
    unknown_ = identity_ ? identity_(upid) : std::nullopt;
    return unknown_;
  }
  const Key key{pid, *started};
  if (auto it = poll_.find(key); it != poll_.end()) return it->second;
  // The moved-from value left in kept_ is not read again in this poll, because poll_ is searched
  // first.
  if (auto it = kept_.find(key); it != kept_.end()) return poll_.emplace(key, std::move(it->second)).first->second;
  // A failed lookup is stored too, so a process without an identity is not asked about again while
  // it stays in use.
  return poll_.emplace(key, identity_ ? identity_(upid) : std::nullopt).first->second;
}

void RecordingProcessCache::end_poll() {
  // Entries not asked for during this poll go away with the old map. The clear that follows gives
  // the moved-from poll_ a known empty state.
  kept_ = std::move(poll_);
  poll_.clear();
}

std::string read_machine_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (const auto text = read_small_file(path, 256)) {
      const std::string_view id = core::trim_white_space(*text);
      // A file that is blank after trimming counts as missing, so the second path gets its turn.
      if (!id.empty()) {
        return std::string(id);
      }
    }
  }
  return {};
}

namespace {

// Whether a file named `device_prefix` and digits exists: reading every descriptor of every
// process costs far more than one directory, and machines without a camera are common.
bool any_video_device(std::string_view device_prefix) {
  // Splits the prefix into a directory and a name stem: "/dev/video" gives "/dev" and "video",
  // "/video" gives "/" and "video", and a prefix without a slash is looked up in the current
  // directory.
  const std::size_t slash = device_prefix.rfind('/');
  const std::string dir = slash == std::string_view::npos ? std::string(".")
                          : slash == 0                    ? std::string("/")
                                                          : std::string(device_prefix.substr(0, slash));
  const std::string_view stem = slash == std::string_view::npos ? device_prefix : device_prefix.substr(slash + 1);
  DIR* devices = ::opendir(dir.c_str());
  if (!devices) {
    // Unknown: the descriptors are looked at after all.
    return true;
  }
  bool found = false;
  while (const dirent* entry = ::readdir(devices)) {
    const std::string_view name(entry->d_name);
    if (name.size() > stem.size() && name.starts_with(stem) && all_digits(name.substr(stem.size()))) {
      found = true;
      break;
    }
  }
  ::closedir(devices);
  return found;
}

}  // namespace

bool video_device_in_use(std::string_view device_prefix, std::int32_t own_pid,
                         const std::string& proc_root) {
  if (!any_video_device(device_prefix)) {
    return false;
  }
  DIR* proc = ::opendir(proc_root.c_str());
  if (!proc) {
    return false;
  }
  // This descriptor belongs to proc and ends with its closedir, so it is not closed separately.
  const int proc_fd = ::dirfd(proc);
  std::array<char, 4096> target;
  bool found = false;
  while (!found) {
    const dirent* entry = ::readdir(proc);
    if (!entry) {
      break;
    }
    const std::string_view name(entry->d_name);
    std::int32_t pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must parse as a positive number, which drops entries such as "self" and "."
    // along with our own process.
    if (ec != std::errc{} || end != name.data() + name.size() || pid <= 0 || pid == own_pid) {
      continue;
    }
    char fd_dir[64];
    std::snprintf(fd_dir, sizeof fd_dir, "%d/fd", pid);
    // Other users' processes answer EACCES: they are skipped.
    const int dir_fd = ::openat(proc_fd, fd_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
      continue;
    }
    // On success the stream owns dir_fd, and closedir releases it; only the failure branch closes
    // it by hand. Until then readlinkat can keep using the descriptor.
    DIR* fds = ::fdopendir(dir_fd);
    if (!fds) {
      ::close(dir_fd);
      continue;
    }
    while (const dirent* fd_entry = ::readdir(fds)) {
      if (fd_entry->d_name[0] == '.') {
        continue;
      }
      const ssize_t n = ::readlinkat(dir_fd, fd_entry->d_name, target.data(), target.size());
      // Covers descriptors closed since they were listed, and targets too short to hold a digit
      // after the prefix. With "/dev/video", 10 characters, "/dev/video0" passes both this and the
      // next test, while "/dev/video0 (deleted)" fails the digit test.
      if (n <= 0 || static_cast<std::size_t>(n) <= device_prefix.size()) {
        continue;
      }
      const std::string_view path(target.data(), static_cast<std::size_t>(n));
      if (path.starts_with(device_prefix) && all_digits(path.substr(device_prefix.size()))) {
        // The break leaves only the inner loop; the flag ends the outer one, after this process's
        // directory has been closed.
        found = true;
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return found;
}

}  // namespace brelvano::platform::call_detect
