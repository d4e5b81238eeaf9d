#include "theme_image_sweep.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "brelvano/base/threads.hpp"
#include "brelvano/core/theme.hpp"
#include "log.hpp"
#include "theme_images.hpp"

namespace brelvano::app {
namespace {

// A stored image's name, or a temporary file of an import: the stored name with ".tmp",
// or with a dot, 16 hexadecimal digits of its own and ".tmp".
bool is_candidate(std::string_view name) {
  constexpr std::size_t kStored = 68;
  constexpr std::size_t kOwnPart = 17;
  if (name.ends_with(".tmp")) {
    name.remove_suffix(4);
    if (name.size() == kStored + kOwnPart) {
      const std::string_view own = name.substr(kStored);
      const bool hex = std::all_of(own.begin() + 1, own.end(),
                                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
      if (own[0] != '.' || !hex) return false;
      name.remove_suffix(kOwnPart);
    }
    if (name.size() != kStored) return false;
  }
  return core::is_theme_image_name(name);
}

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

}  // namespace

void collect_theme_image_files(const core::CanvasTheme& theme, std::set<std::string>& files) {
  if (theme.backgroundImage) files.insert(theme.backgroundImage->file);
  if (theme.overlay) files.insert(theme.overlay->file);
}

std::size_t remove_unused_theme_images(const std::filesystem::path& folder, const std::set<std::string>& referenced,
                                       std::chrono::system_clock::time_point now) {
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return 0;
  const auto start = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  std::size_t removed = 0;
  // Names are compared as bytes: a candidate is plain ASCII, so a name that is not
  // valid UTF-8 can never be one.
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (!is_candidate(name) || referenced.contains(name)) continue;
    const std::filesystem::path path = folder / name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    // A folder of a candidate's name is nobody's image, and unlinking it fails anyway.
    if (S_ISDIR(info.st_mode)) continue;
    const auto modified = std::chrono::seconds{info.st_mtim.tv_sec} + std::chrono::nanoseconds{info.st_mtim.tv_nsec};
    // Whole seconds of age: 599.9 seconds counts as younger; a time ahead of now stays.
    if (modified > start || std::chrono::duration_cast<std::chrono::seconds>(start - modified) < kThemeImageSweepAge) {
      continue;
    }
    if (::unlink(path.c_str()) != 0) {
      canvas_log()->warn("themes: cannot remove {}: {}", name, std::strerror(errno));
      continue;
    }
    ++removed;
    (void)take_theme_image_cache_entry(name);
  }
  return removed;
}

void cleanup_theme_images(const core::Settings& settings, const std::filesystem::path& settings_folder) {
  std::set<std::string> referenced;
  collect_theme_image_files(settings.canvasTheme, referenced);
  if (settings.customTheme) collect_theme_image_files(*settings.customTheme, referenced);
  std::filesystem::path folder = settings_folder / "themes";
  (void)base::spawn_detached(
      "brelvano-theme-cleanup",
      [folder = std::move(folder), referenced = std::move(referenced)] {
        const std::size_t removed = remove_unused_theme_images(folder, referenced);
        if (removed > 0) canvas_log()->info("themes: removed {} unused image(s)", removed);
      },
      base::kWorkerStackSize);
}

}  // namespace brelvano::app
