#pragma once
// The theme-image commands' answers: each runs its work as one blocking-pool job,
// awaited without a deadline, and turns its outcome into the reply or the error.
#include <filesystem>
#include <string>

#include "brelvano/app/command_context.hpp"
#include "runtime/canvas/theme_image_import.hpp"

namespace brelvano::app::commands {

// `settings_folder` is the one of AppState; the images live in its "themes" folder.
CommandReply import_theme_image_reply(const std::filesystem::path& settings_folder, ThemeImageKind kind,
                                      std::string bytes);
CommandReply theme_image_preview_reply(const std::filesystem::path& settings_folder, const std::string& file);

}  // namespace brelvano::app::commands
