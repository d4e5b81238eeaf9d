/*
 * Runs theme image imports and previews as blocking jobs and turns their results into command
 * replies. Both work in the "themes" folder below the settings folder, and the calling thread
 * waits for the job to end.
 */
#include "commands/theme_images.hpp"

#include <chrono>
#include <memory>

#include "brelvano/app/command_error.hpp"
#include "brelvano/app/task_runtime.hpp"
#include "brelvano/core/theme.hpp"
#include "runtime/canvas/theme_image_preview.hpp"

namespace brelvano::app::commands {
namespace {

// A large image takes what it takes; the command waits for it.

CommandError blocking_job_error(BlockingError error) {
  return CommandError::internal(error == BlockingError::not_started ? "no thread could take the blocking job"
                                                                    : "the blocking job failed");
}

}  // namespace

CommandReply import_theme_image_reply(const std::filesystem::path& settings_folder, ThemeImageKind kind,
                                      std::string bytes) {
  auto job = task_runtime().run_blocking(
      [body = std::make_shared<const std::string>(std::move(bytes)), folder = settings_folder / "themes", kind] {
        const auto* data = reinterpret_cast<const std::uint8_t*>(body->data());
        return import_theme_image_bytes({data, body->size()}, folder, kind);
      },
      kNoDeadline);
  if (!job) return std::unexpected(blocking_job_error(job.error()));
  // Two layers can fail: job tells whether the work ran, *job whether the image was accepted.
  if (!*job) {
    const ThemeImageError& error = job->error();
    // A file failure is the program's own trouble and becomes an internal error; the other kinds
    // are blamed on the bytes sent.
    if (error.kind == ThemeImageError::Kind::FileFailed) return std::unexpected(CommandError::internal(error.text()));
    return std::unexpected(CommandError::invalid_argument(error.text()));
  }
  return imported_theme_image_json(**job);
}

CommandReply theme_image_preview_reply(const std::filesystem::path& settings_folder, const std::string& file) {
  // Checked before the name is used with the folder, so a string that is not a stored image name
  // does not reach the disk.
  if (!core::is_theme_image_name(file)) {
    return std::unexpected(CommandError::invalid_argument("file must be a stored theme image name (<sha256>.png)"));
  }
  auto job = task_runtime().run_blocking(
      [folder = settings_folder / "themes", file] { return stored_theme_image_preview(folder, file); }, kNoDeadline);
  if (!job) return std::unexpected(blocking_job_error(job.error()));
  if (!*job) {
    const ThemeImageError& error = job->error();
    // Here a file failure is reported as NotFound, and the other kinds are internal, because the
    // caller supplied only a name.
    if (error.kind == ThemeImageError::Kind::FileFailed) {
      return std::unexpected(CommandError{ErrorCode::NotFound, "that theme image is gone"});
    }
    return std::unexpected(CommandError::internal(error.text()));
  }
  return json_string(**job);
}

}  // namespace brelvano::app::commands
