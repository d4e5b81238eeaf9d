#pragma once

// combos.json: read entry by entry (unreadable entries are kept aside and
// written back unchanged), a file that is not one JSON array moved aside to
// "combos.json.corrupt" before anything replaces it, and a file that cannot
// be read at all never replaced.

#include "brelvano/app/storage.hpp"
#include "brelvano/core/json.hpp"
#include "brelvano/core/template.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace brelvano::app {

inline constexpr const char* kCombosFile = "combos.json";
inline constexpr const char* kCombosCorruptFile = "combos.json.corrupt";

struct CombosFile {
  std::vector<core::SessionTemplate> templates;  // readable entries, file order, migrated
  std::vector<core::Json> kept_entries;          // unreadable entries as parsed, file order
  bool not_an_array = false;                     // read as text (or not UTF-8) but not one array
  std::optional<IoError> unreadable;             // exists but could not be read at all
};

// The caller holds the storage lock for as long as it uses the result.
CombosFile load_combos(const std::filesystem::path& folder);

// Takes the storage lock; the readable combos only.
std::vector<core::SessionTemplate> list_saved_combos(const Storage& storage);

// What every combo-changing command does after load_combos, under the storage
// lock: a file that is not an array is moved to combos.json.corrupt (and the
// list then counts as empty); a failed move, or a file that could not be read,
// is an error and the command changes nothing.
std::expected<void, IoError> prepare_combos_write(const std::filesystem::path& folder, CombosFile& file);

// Writes the records in order, then the kept entries, indented, atomically.
// The caller holds the storage lock.
std::expected<void, IoError> save_combos(const std::filesystem::path& folder,
                                         std::span<const core::SessionTemplate> templates,
                                         std::span<const core::Json> kept_entries);

}  // namespace brelvano::app
