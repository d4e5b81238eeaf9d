#pragma once

// The settings folder's files: one handle with the storage lock, one way to
// replace a file (write a temporary file, flush it, rename it over the old one).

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
  // Larger than a stored file may be (read_file_bytes): unusable, not unreadable.
  [[nodiscard]] bool too_large() const { return code == std::errc::file_too_large; }
};

// The largest stored file that is read into memory, far above any real
// settings or combos file.
inline constexpr std::size_t kStoredFileLimit = 16u * 1024 * 1024;

// How many earlier backups are kept beside the newest ("<name>.1" .. "<name>.3").
inline constexpr int kBackupGenerations = 3;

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

// How a write names its temporary file.
enum class TemporaryName {
  // "<name>.tmp", created or truncated: the writes of one name run one at a time (under
  // the caller's lock), and a stale file of an interrupted write is reused.
  Shared,
  // "<name>.<16 hexadecimal digits>.tmp", always a new file: writes of one name may run at
  // once, each renaming its own whole file. Leftovers are for the caller to sweep.
  PerWrite,
};

// Writes `bytes` to the temporary file in `folder` (created 0666 less the umask; a
// symbolic link there is refused, not followed; with the target's permission bits when it
// exists), flushes it to the disk, renames it over "<folder>/<name>" and flushes the
// folder. A failed write or rename leaves the target as it was; the temporary file then
// stays behind. The folder is never created.
std::expected<void, IoError> write_file_atomically(const std::filesystem::path& folder, std::string_view name,
                                                   std::span<const std::byte> bytes,
                                                   TemporaryName temporary_name = TemporaryName::Shared);
std::expected<void, IoError> write_file_atomically(const std::filesystem::path& folder, std::string_view name,
                                                   std::string_view text);

// A JSON failure as an I/O failure of kind "other": "{} at line {} column {}"
// when it has a position (line above 0), else the message alone.
IoError json_error_to_io_error(std::string_view message, std::size_t line = 0, std::size_t column = 0);

// Reads a whole stored file. Only a regular file is read (links are
// followed): a FIFO, device, socket or folder is refused at once, without
// waiting on it. A missing file is an error whose not_found() is true; a file
// above `limit` bytes one whose too_large() is true, and it is not read.
std::expected<std::string, IoError> read_file_bytes(const std::filesystem::path& path,
                                                    std::size_t limit = kStoredFileLimit);

// Byte copy through the atomic writer, so a backup is never half written.
std::expected<void, IoError> copy_file_atomically(const std::filesystem::path& folder, std::string_view from,
                                                  std::string_view to);

// Whether both are regular files with the same bytes (compared in chunks).
bool same_file_content(const std::filesystem::path& a, const std::filesystem::path& b);

// Backups of a stored file that could not be used. The newest is "<to>"; the
// one before it is kept as "<to>.1", and so on up to kBackupGenerations, the
// oldest beyond that being dropped. A backup has the permission bits of the
// file it keeps.
//
// back_up_file copies "<from>" in bounded chunks (any size) into "<to>.tmp",
// flushes it and renames it over "<to>" once the earlier ones have moved up.
// move_file_to_backup renames "<from>" itself. A failure leaves "<from>" and
// every earlier backup in place.
std::expected<void, IoError> back_up_file(const std::filesystem::path& folder, std::string_view from,
                                          std::string_view to);
std::expected<void, IoError> move_file_to_backup(const std::filesystem::path& folder, std::string_view from,
                                                 std::string_view to);

namespace detail {
// Test seam: called after the temporary file is written and flushed, before
// the rename. Returning an error fails the write there (as a failed rename).
using BeforeRenameHook = std::error_code (*)(const std::filesystem::path& temporary,
                                             const std::filesystem::path& target);
void set_before_rename_hook_for_testing(BeforeRenameHook hook);
}  // namespace detail

}  // namespace brelvano::app
