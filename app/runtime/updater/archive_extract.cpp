#include "archive_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace brelvano::app::updater {
namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

UpdaterError archive_error(std::string detail) { return UpdaterError(UpdaterErrorKind::archive, std::move(detail)); }

// The archive's name as a path inside the tree: relative, no "..", no empty name. "./"
// parts are dropped. None when it would leave the tree.
std::optional<std::filesystem::path> inside_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::filesystem::path out;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  if (out.empty()) return std::filesystem::path(".");
  return out;
}

// Whether a link at `entry` (inside the tree) pointing at `target` resolves inside it.
// Entries are written through real folders only, so the link's own folder is as deep as
// its name says; its target may climb first ("../lib/x"), at most that deep, and then only
// descend: a ".." after a name could climb back out through another link.
bool link_stays_inside(const std::filesystem::path& entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  int depth = 0;
  for (const auto& part : entry.parent_path()) {
    if (part != ".") ++depth;
  }
  bool descending = false;
  while (!target.empty()) {
    const auto slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (descending || --depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      descending = true;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

}  // namespace

std::expected<void, UpdaterError> extract_release_archive(std::string_view bytes, const std::filesystem::path& into,
                                                          const ExtractLimits& limits) {
  std::error_code error;
  // Every name goes below a folder whose own path has no symbolic link in it, so that
  // libarchive's link check covers the whole path it writes.
  const auto top = std::filesystem::canonical(into, error);
  if (error) return std::unexpected(archive_error(fmt::format("{}: {}", into.string(), error.message())));

  std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) return std::unexpected(archive_error("out of memory"));
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // The names are checked here and placed under `top` (so they are absolute by then, and
  // libarchive's own absolute-path refusal would refuse them all): ".." and links on the
  // way are refused by libarchive too. No owner is restored.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return std::unexpected(archive_error(archive_error_string(reader.get()) ? archive_error_string(reader.get())
                                                                            : "not a tar.gz archive"));
  }

  std::size_t entries = 0;
  std::uint64_t total = 0;
  archive_entry* entry = nullptr;
  while (true) {
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK) {
      const char* why = archive_error_string(reader.get());
      return std::unexpected(archive_error(why != nullptr ? why : "a damaged entry"));
    }
    if (++entries > limits.max_entries) return std::unexpected(archive_error("too many entries"));
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    const auto relative = inside_name(name);
    if (!relative) return std::unexpected(archive_error(fmt::format("the entry \"{}\" leaves the tree", name)));
    if (archive_entry_hardlink(entry) != nullptr) {
      return std::unexpected(archive_error(fmt::format("the entry \"{}\" is a hard link", name)));
    }
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !link_stays_inside(*relative, target)) {
        return std::unexpected(archive_error(fmt::format("the link \"{}\" points out of the tree", name)));
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return std::unexpected(archive_error(fmt::format("the entry \"{}\" is not a file, folder or link", name)));
    }
    if (*relative == ".") continue;  // the top itself exists already
    const auto size = archive_entry_size(entry);
    if (size > 0) total += static_cast<std::uint64_t>(size);
    if (total > limits.max_total_bytes) return std::unexpected(archive_error("the unpacked size is too large"));

    archive_entry_set_pathname(entry, (top / *relative).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);  // no set-id or sticky bits
    archive_entry_set_uid(entry, ::getuid());
    archive_entry_set_gid(entry, ::getgid());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      const char* why = archive_error_string(writer.get());
      return std::unexpected(archive_error(fmt::format("\"{}\": {}", name, why != nullptr ? why : "cannot be written")));
    }
    if (type == AE_IFREG) {
      const void* block = nullptr;
      std::size_t length = 0;
      la_int64_t offset = 0;
      std::uint64_t written = 0;
      while (true) {
        const int read = archive_read_data_block(reader.get(), &block, &length, &offset);
        if (read == ARCHIVE_EOF) break;
        if (read != ARCHIVE_OK) {
          const char* why = archive_error_string(reader.get());
          return std::unexpected(archive_error(fmt::format("\"{}\": {}", name, why != nullptr ? why : "damaged data")));
        }
        written += length;
        // Sparse entries can claim less than they unpack to.
        if (written > static_cast<std::uint64_t>(std::max<la_int64_t>(size, 0)) ||
            total > limits.max_total_bytes) {
          return std::unexpected(archive_error(fmt::format("\"{}\" holds more than it declares", name)));
        }
        if (archive_write_data_block(writer.get(), block, length, offset) != ARCHIVE_OK) {
          const char* why = archive_error_string(writer.get());
          return std::unexpected(archive_error(fmt::format("\"{}\": {}", name, why != nullptr ? why : "write failed")));
        }
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      const char* why = archive_error_string(writer.get());
      return std::unexpected(archive_error(fmt::format("\"{}\": {}", name, why != nullptr ? why : "cannot be finished")));
    }
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    const char* why = archive_error_string(writer.get());
    return std::unexpected(archive_error(why != nullptr ? why : "cannot finish the tree"));
  }
  return {};
}

}  // namespace brelvano::app::updater
