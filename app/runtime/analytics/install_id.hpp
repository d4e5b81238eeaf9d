#pragma once

// usage_stats.json: the random install id the statistics are sent under and the
// version that last ran. Read and written only under the storage lock.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "brelvano/app/storage.hpp"
#include "usage_queue.hpp"

namespace brelvano::app::analytics {

inline constexpr const char* kUsageStatsFile = "usage_stats.json";

struct UsageStatsFile {
  std::string install_id;                   // "installId"; "" when missing
  std::optional<std::string> last_version;  // "lastVersion"; null when missing
  friend bool operator==(const UsageStatsFile&, const UsageStatsFile&) = default;
};

// {"installId":"…","lastVersion":null}, compact, in that order.
std::string usage_stats_file_json(const UsageStatsFile& file);
// White space around the value is fine and unknown members are ignored; a member given
// twice, a wrong type, trailing text or broken JSON is no file.
std::optional<UsageStatsFile> parse_usage_stats_file(std::string_view text);

// A lower-case UUID version 4 with its variant bits.
bool valid_install_id(std::string_view id);

// Each takes the storage lock for its one operation. Loading never logs.
std::optional<UsageStatsFile> load_usage_stats_file(const Storage& storage);
std::expected<void, IoError> save_usage_stats_file(const Storage& storage, const UsageStatsFile& file);
// A missing file is success.
std::expected<void, IoError> delete_usage_stats_file(const Storage& storage);

// The install id to send under, or none. The file is loaded and, when its id is not valid,
// saved with a new one in one hold of the storage lock, and saved only while `queue.sending`
// is on: turning statistics off (which clears the flag before deleting the file under the
// same lock) can then never be followed by a file brought back with a fresh id.
std::optional<std::string> get_install_id(const Storage& storage, const UsageQueue& queue, EntropySource& entropy);

}  // namespace brelvano::app::analytics
