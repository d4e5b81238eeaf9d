#pragma once

// Unpacking a verified release archive (tar, gzip-compressed) into a folder of its own.
// Only regular files, folders and symbolic links that stay inside the folder are
// written; set-user and set-group bits are cleared, owners are never restored, and the
// entry count and the unpacked size are capped.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "updater_error.hpp"

namespace brelvano::app::updater {

struct ExtractLimits {
  std::size_t max_entries = 65536;
  std::uint64_t max_total_bytes = std::uint64_t{2} * 1024 * 1024 * 1024;
};

// `into` must exist and be empty. On failure it may hold part of the archive: the caller
// removes it.
std::expected<void, UpdaterError> extract_release_archive(std::string_view archive, const std::filesystem::path& into,
                                                          const ExtractLimits& limits = {});

}  // namespace brelvano::app::updater
