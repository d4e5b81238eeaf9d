#pragma once

// Rescuing a stored settings document that is well-formed JSON but fails to
// read as Settings or fails validate_settings: every stored value that still
// validates is kept, the others fall back, and the places given up are listed
// ("frameRate", "hotkeys.focusSource", "hiddenApps[1]") in traversal order.
//
// The loader's use:
//   if (!settings_value_is_valid(stored)) {
//     SettingsMerge m = merge_stored_settings(stored);
//     // m.settings is valid; m.fallbacks names what was given up.
//   }
// Nothing here logs or touches files.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelvano/core/json.hpp"
#include "brelvano/core/settings.hpp"

namespace brelvano::core {

// The default Settings record as an in-memory object.
[[nodiscard]] Json default_settings_document();

// Whether `value` reads as Settings and meets validate_settings. Never fails.
[[nodiscard]] bool settings_value_is_valid(const Json& value);

// One trial: a copy of `document` with the member `name` of the object at
// `parent_path` set to `value`, returned only when that copy is valid. None
// when the path does not lead to an object. `document` is never changed.
[[nodiscard]] std::optional<Json> substitute_if_valid(std::span<const std::string> parent_path,
                                                      std::string_view name, const Json& document,
                                                      Json value);

// The recursive merge of one stored member into `document` (changed in
// place), appending to `fallbacks` the places given up. This is the literal
// form, one full copy of the document per trial; merge_stored_settings uses
// an equivalent faster form.
void merge_json_with_defaults(Json& document, std::span<const std::string> parent_path,
                              std::string_view name, Json stored, const Json& defaults,
                              std::vector<std::string>& fallbacks);

struct SettingsMerge {
  Json document;                       // the rebuilt document (valid)
  Settings settings;                   // read from `document`
  std::vector<std::string> fallbacks;  // places given up, in order
};

enum class MergeStrategy {
  // Trials in place (set, test, undo) and string lists judged per element
  // without a trial; same result as Literal.
  Fast,
  // merge_json_with_defaults as written, for comparison.
  Literal,
};

// Rebuilds a stored document member by member, top-level members in name
// order. A stored value that is not an object contributes nothing (the
// result is the default record).
[[nodiscard]] SettingsMerge merge_stored_settings(const Json& stored,
                                                  MergeStrategy strategy = MergeStrategy::Fast);

}  // namespace brelvano::core
