#include "brelvano/app/storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

IoError io_error_from_errno(int error_number) {
  return IoError{std::error_code(error_number, std::generic_category()), std::strerror(error_number)};
}

IoError io_error_from_errno(int error_number, std::string_view context) {
  return IoError{std::error_code(error_number, std::generic_category()),
                 fmt::format("{}: {}", context, std::strerror(error_number))};
}

std::expected<void, IoError> write_file_atomically(const std::filesystem::path& folder, std::string_view name,
                                                   std::span<const std::byte> bytes) {
  const auto temporary = folder / fmt::format("{}.tmp", name);
  const auto target = folder / std::string(name);
  {
    Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) return std::unexpected(io_error_from_errno(errno));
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
  if (auto hook = g_before_rename.load()) {
    if (const auto failure = hook(temporary, target)) {
      return std::unexpected(IoError{failure, failure.message()});
    }
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return std::unexpected(io_error_from_errno(errno));
  }
  // The rename itself lives in the folder's entry table.
  Fd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) ::fsync(directory.get());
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

std::expected<std::string, IoError> read_file_bytes(const std::filesystem::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(io_error_from_errno(errno));
  std::string content;
  char buffer[16384];
  while (true) {
    const auto n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

std::expected<void, IoError> copy_file_atomically(const std::filesystem::path& folder, std::string_view from,
                                                  std::string_view to) {
  auto bytes = read_file_bytes(folder / std::string(from));
  if (!bytes) return std::unexpected(bytes.error());
  return write_file_atomically(folder, to, std::string_view(*bytes));
}

namespace detail {
void set_before_rename_hook_for_testing(BeforeRenameHook hook) { g_before_rename.store(hook); }
}  // namespace detail

}  // namespace brelvano::app
