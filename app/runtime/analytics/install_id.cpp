/*
 * Reads, checks, writes and deletes the small JSON file that holds the install id and the last
 * version run. The public functions take the storage lock and then call helpers that expect it to
 * be held, which lets get_install_id load and save within a single hold. An id is created lazily
 * there, the first time one is wanted and the stored one is not valid.
 */
#include "install_id.hpp"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include "analytics_log.hpp"
#include "brelvano/core/json.hpp"

namespace brelvano::app::analytics {
namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The caller must hold storage.lock. An unreadable file and one that does not parse both come back
// as none.
std::optional<UsageStatsFile> load_locked(const Storage& storage) {
  auto bytes = read_file_bytes(storage.folder / kUsageStatsFile);
  if (!bytes) return std::nullopt;
  return parse_usage_stats_file(*bytes);
}

std::expected<void, IoError> save_locked(const Storage& storage, const UsageStatsFile& file) {
  return write_file_atomically(storage.folder, kUsageStatsFile, usage_stats_file_json(file));
}

}  // namespace

std::string usage_stats_file_json(const UsageStatsFile& file) {
  // Written by hand: nlohmann's objects would sort "installId" after nothing but could not
  // keep a declared order in general.
  std::string out = R"({"installId":)";
  // With the replace handler, invalid UTF-8 becomes the replacement character; nlohmann's default
  // handler would throw.
  out += nlohmann::json(file.install_id).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += R"(,"lastVersion":)";
  out += file.last_version
             ? nlohmann::json(*file.last_version).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
             : std::string("null");
  out += '}';
  return out;
}

std::optional<UsageStatsFile> parse_usage_stats_file(std::string_view text) {
  auto parsed = core::parse_json(text, core::JsonParseOptions{.refuse_duplicates = true});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  UsageStatsFile file;
  // A missing id leaves the empty string, which parses fine here but is later refused by
  // valid_install_id.
  if (const auto id = parsed->find("installId"); id != parsed->end()) {
    if (!id->is_string()) return std::nullopt;
    file.install_id = id->get<std::string>();
  }
  if (const auto version = parsed->find("lastVersion"); version != parsed->end()) {
    if (version->is_string()) {
      file.last_version = version->get<std::string>();
    } else if (!version->is_null()) {
      return std::nullopt;
    }
  }
  return file;
}

bool valid_install_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !is_lower_hex(id[i])) return false;
  }
  // In the 8-4-4-4-12 layout, index 14 opens the third group and holds the version digit; index 19
  // opens the fourth, where the variant bits 10 allow 8, 9, a or b.
  return id[14] == '4' && (id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b');
}

std::optional<UsageStatsFile> load_usage_stats_file(const Storage& storage) {
  const std::lock_guard lock(storage.lock);
  return load_locked(storage);
}

std::expected<void, IoError> save_usage_stats_file(const Storage& storage, const UsageStatsFile& file) {
  const std::lock_guard lock(storage.lock);
  return save_locked(storage, file);
}

std::expected<void, IoError> delete_usage_stats_file(const Storage& storage) {
  const std::lock_guard lock(storage.lock);
  const auto path = storage.folder / kUsageStatsFile;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(io_error_from_errno(errno));
  return {};
}

std::optional<std::string> get_install_id(const Storage& storage, const UsageQueue& queue, EntropySource& entropy) {
  // Carried out of the locked block so that the warning is logged after the storage lock is
  // released.
  std::optional<IoError> failure;
  std::optional<std::string> id;
  {
    const std::lock_guard lock(storage.lock);
    auto loaded = load_locked(storage);
    if (loaded && valid_install_id(loaded->install_id)) return loaded->install_id;
    auto fresh = random_uuid(entropy);
    if (!fresh) return std::nullopt;
    if (!queue.sending.load(std::memory_order_acquire)) return std::nullopt;
    // Keeps the version already stored, so replacing a bad id does not lose the base for detecting
    // an update.
    UsageStatsFile file{*fresh, loaded ? loaded->last_version : std::nullopt};
    if (auto saved = save_locked(storage, file); !saved) {
      failure = saved.error();
    } else {
      // Set after a successful save, so an id that could not be stored is not handed out.
      id = std::move(*fresh);
    }
  }
  if (failure) kAnalyticsLog.warn("usage stats: cannot save the install ID ({}); not sending", failure->message);
  return id;
}

}  // namespace brelvano::app::analytics
