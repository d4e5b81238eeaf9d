/*
 * Loads the combos file, decides whether it may be replaced, and saves it. A change goes through
 * load_combos, then prepare_combos_write on that result, then save_combos with the kept entries
 * passed back in. The functions that take a folder do no locking, so their caller must hold the
 * storage lock across the whole sequence; list_saved_combos takes it itself.
 */
#include "brelvano/app/combos_store.hpp"

#include "brelvano/app/logging.hpp"
#include "brelvano/core/template_json.hpp"
#include "brelvano/core/text.hpp"

#include <fmt/format.h>

namespace brelvano::app {

CombosFile load_combos(const std::filesystem::path& folder) {
  CombosFile file;
  auto bytes = read_file_bytes(folder / kCombosFile);
  if (!bytes && bytes.error().too_large()) {
    // Far too large to hold combos: unusable, moved aside before a write.
    kStorageLog.warn("combos.json is not read: {}", bytes.error().message);
    file.not_an_array = true;
    return file;
  }
  if (!bytes) {
    // A missing file is the ordinary empty case: no flag is set, and a later write simply creates
    // it.
    if (!bytes.error().not_found()) {
      kStorageLog.warn("combos.json cannot be read ({}); it is left as it is", bytes.error().message);
      // The contents may be good even though this read failed, so the flag makes
      // prepare_combos_write refuse.
      file.unreadable = bytes.error();
    }
    return file;
  }
  // Not UTF-8 is an unusable file (moved aside before a write), never "no file".
  if (!core::is_valid_utf8(*bytes)) {
    file.not_an_array = true;
    return file;
  }
  const auto first = bytes->find_first_not_of(" \t\r\n");
  // An empty or all-blank file gives npos and counts as unusable, just as one starting with '{'
  // does.
  if (first == std::string::npos || (*bytes)[first] != '[') {
    file.not_an_array = true;
    return file;
  }
  auto parsed = core::parse_json(*bytes);
  if (!parsed || !parsed->is_array()) {
    file.not_an_array = true;
    return file;
  }
  auto entries = core::read_combo_entries(*parsed);
  file.templates = std::move(entries.templates);
  for (auto& kept : entries.kept) {
    kStorageLog.warn("combos.json: keeping unreadable entry untouched ({})", kept.error.message());
    file.kept_entries.push_back(std::move(kept.entry));
  }
  return file;
}

std::vector<core::SessionTemplate> list_saved_combos(const Storage& storage) {
  const std::scoped_lock lock(storage.lock);
  // Both unusable and unreadable files show up here as an empty list.
  return load_combos(storage.folder).templates;
}

std::expected<void, IoError> prepare_combos_write(const std::filesystem::path& folder, CombosFile& file) {
  if (file.unreadable) {
    return std::unexpected(IoError{file.unreadable->code,
                                   fmt::format("combos.json cannot be read ({}); it was not changed",
                                               file.unreadable->message)});
  }
  if (!file.not_an_array) return {};
  kStorageLog.warn("combos.json is not a JSON array; backing it up to combos.json.corrupt");
  // An earlier combos.json.corrupt moves up to combos.json.corrupt.1 first.
  if (auto moved = move_file_to_backup(folder, kCombosFile, kCombosCorruptFile); !moved) {
    // Writing now would replace the only copy: refuse instead.
    return std::unexpected(IoError{moved.error().code, fmt::format("combos.json could not be moved aside ({}); it was not changed",
                                                                   moved.error().message)});
  }
  // Clears not_an_array too, so preparing again with the same object does not try to move a file
  // that is gone.
  file = CombosFile{};
  return {};
}

std::expected<void, IoError> save_combos(const std::filesystem::path& folder,
                                         std::span<const core::SessionTemplate> templates,
                                         std::span<const core::Json> kept_entries) {
  // The whole file is replaced, so entries left out of kept_entries are lost.
  return write_file_atomically(folder, kCombosFile, std::string_view(core::write_combos_file(templates, kept_entries)));
}

}  // namespace brelvano::app
