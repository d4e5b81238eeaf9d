#include "brelvano/app/storage.hpp"
#include "brelvano/core/try.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace brelvano::app {
namespace {

std::atomic<detail::BeforeRenameHook> g_before_rename{nullptr};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::expected<void, IoError> run_before_rename_hook(const std::filesystem::path& temporary,
                                                    const std::filesystem::path& target) {
  if (auto hook = g_before_rename.load()) {
    if (const auto failure = hook(temporary, target)) return std::unexpected(IoError{failure, failure.message()});
  }
  return {};
}

// The process in the high half, a count of this process's writes in the low one.
std::uint64_t unique_suffix() {
  static std::atomic<std::uint32_t> writes{0};
  return (static_cast<std::uint64_t>(::getpid()) << 32) | writes.fetch_add(1, std::memory_order_relaxed);
}

void flush_folder(const std::filesystem::path& folder) {
  Fd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) ::fsync(directory.get());
}

}  // namespace

IoError io_error_from_errno(int error_number) {
  return IoError{std::error_code(error_number, std::generic_category()), std::strerror(error_number)};
}

IoError io_error_from_errno(int error_number, std::string_view context) {
  return IoError{std::error_code(error_number, std::generic_category()),
                 fmt::format("{}: {}", context, std::strerror(error_number))};
}

std::expected<void, IoError> write_file_atomically(const std::filesystem::path& folder, std::string_view name,
                                                   std::span<const std::byte> bytes, TemporaryName temporary_name) {
  std::filesystem::path temporary;
  const auto target = folder / std::string(name);
  {
    // A link planted at the temporary name is not followed: the write would land in its
    // target, wherever that is. An own name is created exclusively, so no other write
    // (nor anything planted there) shares its file.
    Fd file(-1);
    if (temporary_name == TemporaryName::Shared) {
      temporary = folder / fmt::format("{}.tmp", name);
      file = Fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    } else {
      for (int attempt = 0; attempt < 16 && file.get() < 0; ++attempt) {
        temporary = folder / fmt::format("{}.{:016x}.tmp", name, unique_suffix());
        file = Fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (file.get() < 0 && errno != EEXIST) break;
      }
    }
    if (file.get() < 0) return std::unexpected(io_error_from_errno(errno));
    // A file the user made private stays private when it is replaced.
    struct stat existing{};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
      if (::fchmod(file.get(), existing.st_mode & 0777) != 0) return std::unexpected(io_error_from_errno(errno));
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
      const auto n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(io_error_from_errno(errno));
      }
      written += static_cast<std::size_t>(n);
    }
    // Without this a crash after the rename can leave an empty file on disk,
    // which would then read as "no settings".
    if (::fsync(file.get()) != 0) return std::unexpected(io_error_from_errno(errno));
    if (::close(file.release()) != 0) return std::unexpected(io_error_from_errno(errno));
  }
  if (auto hooked = run_before_rename_hook(temporary, target); !hooked) return hooked;
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return std::unexpected(io_error_from_errno(errno));
  }
  // The rename itself lives in the folder's entry table.
  flush_folder(folder);
  return {};
}

std::expected<void, IoError> write_file_atomically(const std::filesystem::path& folder, std::string_view name,
                                                   std::string_view text) {
  return write_file_atomically(folder, name, std::as_bytes(std::span(text.data(), text.size())));
}

IoError json_error_to_io_error(std::string_view message, std::size_t line, std::size_t column) {
  std::string text = line > 0 ? fmt::format("{} at line {} column {}", message, line, column) : std::string(message);
  return IoError{std::make_error_code(std::errc::invalid_argument), std::move(text)};
}

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

IoError not_a_regular_file(mode_t mode) {
  return IoError{std::make_error_code(std::errc::operation_not_supported),
                 fmt::format("not a regular file ({})", kind_of(mode))};
}

// Opens a stored file for reading, through links, without ever waiting: the
// kind is checked before the open (a device is never opened) and again on the
// open descriptor (the name may have changed in between). O_NONBLOCK keeps a
// FIFO that slipped in from waiting for a writer.
std::expected<Fd, IoError> open_regular_file(const std::filesystem::path& path, struct stat& info) {
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(io_error_from_errno(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_a_regular_file(info.st_mode));
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return std::unexpected(io_error_from_errno(errno));
  if (::fstat(file.get(), &info) != 0) return std::unexpected(io_error_from_errno(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_a_regular_file(info.st_mode));
  return file;
}

// Reads up to `size` bytes; fewer only at the end of the file.
std::expected<std::size_t, IoError> read_some(int fd, char* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const auto n = ::read(fd, into + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::expected<void, IoError> write_all(int fd, const char* bytes, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    const auto n = ::write(fd, bytes + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

constexpr std::size_t kChunk = 65536;

bool is_regular_entry(const std::filesystem::path& path) {
  struct stat info{};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::filesystem::path numbered(const std::filesystem::path& folder, std::string_view name, int number) {
  return folder / (number == 0 ? std::string(name) : fmt::format("{}.{}", name, number));
}

// Makes room for a new newest backup: "<name>" becomes "<name>.1", "<name>.1"
// becomes "<name>.2" and so on; the copy beyond the last number is dropped.
// Only plain files are moved (whatever else sits under such a name is not
// ours). A failed move stops the backup rather than overwrite a kept copy.
std::expected<void, IoError> shift_backups(const std::filesystem::path& folder, std::string_view name) {
  for (int number = kBackupGenerations; number >= 1; --number) {
    const auto from = numbered(folder, name, number - 1);
    if (!is_regular_entry(from)) continue;
    if (::rename(from.c_str(), numbered(folder, name, number).c_str()) != 0) {
      return std::unexpected(io_error_from_errno(errno, fmt::format("keeping the earlier {}", name)));
    }
  }
  return {};
}

}  // namespace

std::expected<std::string, IoError> read_file_bytes(const std::filesystem::path& path, std::size_t limit) {
  struct stat info{};
  auto file = open_regular_file(path, info);
  if (!file) return std::unexpected(file.error());
  const auto too_large = [&](std::uintmax_t size) {
    return IoError{std::make_error_code(std::errc::file_too_large),
                   fmt::format("{} bytes, more than the {} a stored file may hold", size, limit)};
  };
  if (static_cast<std::uintmax_t>(info.st_size) > limit) return std::unexpected(too_large(info.st_size));
  // The size may change while it is read (or lie, as in /proc): never read past the limit.
  std::string content(std::min<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, limit + 1), '\0');
  std::size_t length = 0;
  while (true) {
    if (length == content.size()) {
      if (content.size() > limit) return std::unexpected(too_large(content.size()));
      content.resize(std::min(content.size() * 2, limit + 1));
    }
    auto got = read_some(file->get(), content.data() + length, content.size() - length);
    if (!got) return std::unexpected(got.error());
    length += *got;
    if (length < content.size()) break;
  }
  content.resize(length);
  return content;
}

bool same_file_content(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat a_info{}, b_info{};
  auto first = open_regular_file(a, a_info);
  auto second = open_regular_file(b, b_info);
  if (!first || !second || a_info.st_size != b_info.st_size) return false;
  std::string x(kChunk, '\0'), y(kChunk, '\0');
  while (true) {
    auto got_x = read_some(first->get(), x.data(), kChunk);
    auto got_y = read_some(second->get(), y.data(), kChunk);
    if (!got_x || !got_y || *got_x != *got_y) return false;
    if (std::memcmp(x.data(), y.data(), *got_x) != 0) return false;
    if (*got_x < kChunk) return true;
  }
}

std::expected<void, IoError> back_up_file(const std::filesystem::path& folder, std::string_view from,
                                          std::string_view to) {
  struct stat info{};
  auto source = open_regular_file(folder / std::string(from), info);
  if (!source) return std::unexpected(source.error());
  const mode_t mode = info.st_mode & 0777;
  const auto temporary = folder / fmt::format("{}.tmp", to);
  const auto target = folder / std::string(to);
  {
    Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (file.get() < 0) return std::unexpected(io_error_from_errno(errno));
    // The umask, or a stale temporary file, must not make the copy more open
    // (or less) than the file it keeps.
    if (::fchmod(file.get(), mode) != 0) return std::unexpected(io_error_from_errno(errno));
    std::string chunk(kChunk, '\0');
    while (true) {
      auto got = read_some(source->get(), chunk.data(), kChunk);
      if (!got) return std::unexpected(got.error());
      if (auto written = write_all(file.get(), chunk.data(), *got); !written) return written;
      if (*got < kChunk) break;
    }
    if (::fsync(file.get()) != 0) return std::unexpected(io_error_from_errno(errno));
    if (::close(file.release()) != 0) return std::unexpected(io_error_from_errno(errno));
  }
  if (auto hooked = run_before_rename_hook(temporary, target); !hooked) return hooked;
  if (auto shifted = shift_backups(folder, to); !shifted) return shifted;
  if (::rename(temporary.c_str(), target.c_str()) != 0) return std::unexpected(io_error_from_errno(errno));
  flush_folder(folder);
  return {};
}

std::expected<void, IoError> move_file_to_backup(const std::filesystem::path& folder, std::string_view from,
                                                 std::string_view to) {
  if (auto shifted = shift_backups(folder, to); !shifted) return shifted;
  if (::rename((folder / std::string(from)).c_str(), (folder / std::string(to)).c_str()) != 0) {
    return std::unexpected(io_error_from_errno(errno));
  }
  flush_folder(folder);
  return {};
}

std::expected<void, IoError> copy_file_atomically(const std::filesystem::path& folder, std::string_view from,
                                                  std::string_view to) {
  const auto bytes = BRELVANO_TRY(read_file_bytes(folder / std::string(from)));
  return write_file_atomically(folder, to, std::string_view(bytes));
}

namespace detail {
void set_before_rename_hook_for_testing(BeforeRenameHook hook) { g_before_rename.store(hook); }
}  // namespace detail

}  // namespace brelvano::app
