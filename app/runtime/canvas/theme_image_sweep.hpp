#pragma once

// The sweep of the themes folder: stored images that neither the canvas theme nor the
// custom theme names, and temporary files of interrupted imports, go once they are ten
// minutes old. It runs on a detached "brelvano-theme-cleanup" thread of its own.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "brelvano/core/settings.hpp"

namespace brelvano::app {

// A file younger than this stays: an import and the settings save that names its image
// are separate commands.
inline constexpr std::chrono::seconds kThemeImageSweepAge{600};

// Adds the theme's background and overlay file names, those that are set.
void collect_theme_image_files(const core::CanvasTheme& theme, std::set<std::string>& files);

// Deletes every candidate entry of `folder` ("<digest>.png", "<digest>.png.tmp" or an
// import's own "<digest>.png.<16 hexadecimal digits>.tmp")
// that `referenced` does not name and whose modification time lies at least 600 whole
// seconds before `now`; drops each deleted name's render-cache entry. Links are
// removed, never followed; folders are skipped. Returns how many went.
std::size_t remove_unused_theme_images(const std::filesystem::path& folder, const std::set<std::string>& referenced,
                                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Starts the sweep of "<settings folder>/themes" for the images `settings` uses and
// returns at once; it logs "themes: removed {} unused image(s)" when something went.
// A thread that cannot start sweeps nothing this time, silently.
void cleanup_theme_images(const core::Settings& settings, const std::filesystem::path& settings_folder);

}  // namespace brelvano::app
