/*
 * Works out which application a window belongs to by matching its hints against the installed
 * desktop entries. The folders are scanned into a list that one process-wide index keeps under a
 * mutex and refreshes when a lookup finds it stale. A lookup returns a copy of the matching entry,
 * and resolve_identity fills the gaps from the window's own hints and, last, from the path of the
 * running program.
 */
#include "identity.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text.hpp"

namespace brelvano::capture_x11 {
namespace {

// Only the fields that matching and display need are kept from each file.
struct DesktopEntry {
  std::string id;  // file name without ".desktop", sub-folders joined by '-'
  std::string name;
  std::string startup_wm_class;
  std::string icon;  // Icon=: a theme icon name or an absolute path
  // Lower-cased once here, not for every window matched against them.
  std::string id_lower;
  std::string startup_wm_class_lower;
};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Gives nothing for a file that cannot be opened or that is marked Hidden. Missing keys leave
// their fields empty, and a repeated key overwrites the earlier value.
std::optional<DesktopEntry> read_entry(const std::filesystem::path& path, std::string id) {
  std::ifstream in(path);
  if (!in) {
    return std::nullopt;
  }
  DesktopEntry entry;
  entry.id = std::move(id);
  std::string line;
  bool in_main_group = false;
  bool hidden = false;
  int lines = 0;
  // Reading ends at the 2000th line, which bounds the work spent on an oversized file; what was
  // found until then is kept.
  while (std::getline(in, line) && ++lines < 2000) {
    if (!line.empty() && line.front() == '[') {
      // Other groups, such as those for extra actions, may have their own Name and Icon, which
      // must not replace the main ones.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) {
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
      continue;
    }
    const std::string_view key(line.data(), eq);
    const std::string_view value(line.data() + eq + 1, line.size() - eq - 1);
    // Keys are compared whole, so a translated key such as Name[de] is passed over.
    if (key == "Name") {
      entry.name = make_valid_utf8(value);
    } else if (key == "StartupWMClass") {
      entry.startup_wm_class = make_valid_utf8(value);
    } else if (key == "Icon") {
      entry.icon = make_valid_utf8(value, 1024);
    } else if (key == "Hidden" && value == "true") {
      hidden = true;
    }
  }
  if (hidden) {
    return std::nullopt;
  }
  entry.id_lower = lower(entry.id);
  entry.startup_wm_class_lower = lower(entry.startup_wm_class);
  return entry;
}

// The user's folder comes first and the system folders follow in their listed order; scan_entries
// depends on that order for precedence. An environment variable set to an empty string counts as
// unset.
std::vector<std::filesystem::path> application_dirs() {
  std::vector<std::filesystem::path> dirs;
  if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home) {
    dirs.emplace_back(std::filesystem::path(home) / "applications");
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    dirs.emplace_back(std::filesystem::path(h) / ".local/share/applications");
  }
  std::string data_dirs = "/usr/local/share:/usr/share";
  if (const char* d = std::getenv("XDG_DATA_DIRS"); d && *d) {
    data_dirs = d;
  }
  std::size_t start = 0;
  while (start <= data_dirs.size()) {
    const auto end = data_dirs.find(':', start);
    // When no colon is left, `end` is npos and substr takes the rest. For "/a::/b" the parts are
    // "/a", an empty one that is skipped, and "/b".
    const auto part = data_dirs.substr(start, end == std::string::npos ? end : end - start);
    if (!part.empty()) {
      dirs.emplace_back(std::filesystem::path(part) / "applications");
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return dirs;
}

// Earlier folders win, as the desktop-entry lookup order says.
std::vector<DesktopEntry> scan_entries() {
  std::vector<DesktopEntry> entries;
  std::unordered_map<std::string, bool> seen;
  for (const auto& dir : application_dirs()) {
    std::error_code ec;
    auto it = std::filesystem::recursive_directory_iterator(
        dir, std::filesystem::directory_options::skip_permission_denied, ec);
    // A folder that does not exist ends up here too, which is normal for several of the defaults.
    if (ec) {
      continue;
    }
    for (auto end = std::filesystem::recursive_directory_iterator(); it != end; it.increment(ec)) {
      if (ec || it.depth() > 2) {
        break;
      }
      const auto& path = it->path();
      if (path.extension() != ".desktop" || !it->is_regular_file(ec)) {
        continue;
      }
      // The path below the folder becomes the id: "kde/viewer.desktop" turns into "kde-viewer".
      auto rel = std::filesystem::relative(path, dir, ec).replace_extension().string();
      std::replace(rel.begin(), rel.end(), '/', '-');
      if (seen.contains(rel)) {
        continue;
      }
      // Marked before the file is read, so a Hidden entry in the user's folder also masks the
      // system entry with the same id.
      seen[rel] = true;
      if (auto entry = read_entry(path, rel)) {
        entries.push_back(std::move(*entry));
      }
    }
  }
  return entries;
}

// Holds the scanned entries for all threads. The scan runs inside the lock, so callers arriving
// meanwhile wait for the fresh list.
class DesktopIndex {
 public:
  // Tries the strongest hint first: the exact GTK id, then StartupWMClass, then the file name, the
  // last two ignoring case. Each pass covers all entries before the next begins, so a
  // StartupWMClass match late in the list beats a file name match early in it. The result is a
  // copy because a later rescan replaces the entries.
  std::optional<DesktopEntry> match(const IdentityHints& hints) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!loaded_ || now - loaded_at_ > std::chrono::seconds(30)) {
      entries_ = scan_entries();
      loaded_ = true;
      loaded_at_ = now;
    }
    if (hints.gtk_application_id) {
      for (const auto& e : entries_) {
        if (e.id == *hints.gtk_application_id) {
          return e;
        }
      }
    }
    const std::string cls = lower(hints.wm_class);
    const std::string inst = lower(hints.wm_instance);
    if (cls.empty() && inst.empty()) {
      return std::nullopt;
    }
    for (const auto& e : entries_) {
      const std::string& wm = e.startup_wm_class_lower;
      // Most entries may lack StartupWMClass; without the empty check, one of them would match a
      // window whose instance or class is empty.
      if (!wm.empty() && (wm == cls || wm == inst)) {
        return e;
      }
    }
    for (const auto& e : entries_) {
      const std::string& id = e.id_lower;
      if ((!cls.empty() && id == cls) || (!inst.empty() && id == inst)) {
        return e;
      }
    }
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  bool loaded_ = false;
  std::chrono::steady_clock::time_point loaded_at_;
  std::vector<DesktopEntry> entries_;
};

DesktopIndex& desktop_index() {
  static DesktopIndex index;
  return index;
}

}  // namespace

std::optional<std::string> program_path(std::int32_t pid) {
  if (pid <= 0) {
    return std::nullopt;
  }
  char buffer[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink writes no terminator, so the returned length alone marks the end of the path. It
  // fails when the process is gone or its link may not be read.
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) {
    return std::nullopt;
  }
  return make_valid_utf8(std::string_view(buffer, static_cast<std::size_t>(n)), 4096);
}

AppIdentity resolve_identity(const IdentityHints& hints) {
  AppIdentity identity;
  const auto entry = desktop_index().match(hints);
  if (entry) {
    identity.app_id = entry->id;
    identity.app_name = entry->name;
    if (!entry->icon.empty()) {
      identity.icon = entry->icon;
    }
  } else if (hints.gtk_application_id && !hints.gtk_application_id->empty()) {
    // A GTK id without an installed entry still identifies the application, though it brings no
    // name or icon.
    identity.app_id = hints.gtk_application_id;
  }
  // The link is read only when no id was found, which spares a system call for matched windows.
  const auto path = identity.app_id ? std::nullopt : program_path(hints.pid);
  if (!identity.app_id && path) {
    identity.app_id = path;
  }
  // Also reached when the matched entry has no Name. A window without any hints whose program is
  // /usr/bin/viewer gets that path as its id and "viewer" as its name.
  if (identity.app_name.empty()) {
    if (!hints.wm_class.empty()) {
      identity.app_name = hints.wm_class;
    } else if (!hints.wm_instance.empty()) {
      identity.app_name = hints.wm_instance;
    } else if (auto p = path ? path : program_path(hints.pid)) {
      identity.app_name = std::filesystem::path(*p).filename().string();
    }
  }
  return identity;
}

}  // namespace brelvano::capture_x11
