#pragma once

// The settings folder's files: one handle with the storage lock, one way to
// replace a file (write "<name>.tmp", flush it, rename it over the old one).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace brelvano::app {

// An input/output failure: the system's error (or `other` for a JSON text
// failure) and the text the user and the log see.
struct IoError {
  std::error_code code;
  std::string message;

  [[nodiscard]] bool not_found() const { return code == std::errc::no_such_file_or_directory; }
};

IoError io_error_from_errno(int error_number);
IoError io_error_from_errno(int error_number, std::string_view context);

// The folder and the lock that serialises every read-modify-write of one of
// its files (settings.json, combos.json, usage_stats.json, onboarding_done).
struct Storage {
  explicit Storage(std::filesystem::path folder_path) : folder(std::move(folder_path)) {}
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  const std::filesystem::path folder;
  mutable std::mutex lock;
};

// Writes `bytes` to "<folder>/<name>.tmp" (created 0666 less the umask, or
// truncated), flushes it to the disk, renames it over "<folder>/<name>" and
// flushes the folder. A failed write or rename leaves the target as it was;
// the temporary file then stays behind. The folder is never created.
std::expected<void, IoError> write_file_atomically(const std::filesystem::path& folder, std::string_view name,
                                                   std::span<const std::byte> bytes);
std::expected<void, IoError> write_file_atomically(const std::filesystem::path& folder, std::string_view name,
                                                   std::string_view text);

// A JSON failure as an I/O failure of kind "other": "{} at line {} column {}"
// when it has a position (line above 0), else the message alone.
IoError json_error_to_io_error(std::string_view message, std::size_t line = 0, std::size_t column = 0);

// Reads a whole file. A missing file is an error whose not_found() is true.
std::expected<std::string, IoError> read_file_bytes(const std::filesystem::path& path);

// Byte copy through the atomic writer, so a backup is never half written.
std::expected<void, IoError> copy_file_atomically(const std::filesystem::path& folder, std::string_view from,
                                                  std::string_view to);

namespace detail {
// Test seam: called after the temporary file is written and flushed, before
// the rename. Returning an error fails the write there (as a failed rename).
using BeforeRenameHook = std::error_code (*)(const std::filesystem::path& temporary,
                                             const std::filesystem::path& target);
void set_before_rename_hook_for_testing(BeforeRenameHook hook);
}  // namespace detail

}  // namespace brelvano::app
