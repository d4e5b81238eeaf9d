/*
 * Builds the boot-time JSON reply and keeps the onboarding marker, whose check and write both take
 * the storage lock, so neither runs in the middle of the other.
 */
#include "commands/app_info.hpp"

#include <filesystem>
#include <mutex>

#include "brelvano/core/json_write.hpp"

namespace brelvano::app {

std::string app_info_json(std::string_view version, bool first_run) {
  core::JsonWriter w;
  w.begin_object();
  w.key("version");
  w.value_string(version);
  w.key("platform");
  w.value_string("linux");
  w.key("firstRun");
  w.value_bool(first_run);
  w.end_object();
  return w.take();
}

bool onboarding_marker_exists(const Storage& storage) {
  const std::scoped_lock lock(storage.lock);
  // Passing an error_code makes a failed lookup report instead of throw, so an unreadable folder
  // simply gives false.
  std::error_code error;
  const auto found = std::filesystem::status(storage.folder / kOnboardingMarkerFile, error);
  return !error && std::filesystem::exists(found);
}

std::expected<void, IoError> write_onboarding_marker(const Storage& storage,
                                                     std::chrono::system_clock::time_point now) {
  const std::scoped_lock lock(storage.lock);
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A negative count is clamped: a clock 5 seconds before 1970 writes 0, not -5.
  const std::string text = std::to_string(since_epoch > 0 ? since_epoch : 0);
  return write_file_atomically(storage.folder, kOnboardingMarkerFile, std::string_view(text));
}

}  // namespace brelvano::app
