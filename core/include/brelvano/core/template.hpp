#pragma once

// Combos: saved sets of windows that start a session in one step, as kept in
// combos.json and sent to Studio.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brelvano/core/layout_types.hpp"  // Rect, LayoutKind
#include "brelvano/core/session.hpp"       // BlurStyle

namespace brelvano::core {

// The schema version this program writes; entries above it are kept untouched.
inline constexpr std::uint32_t kComboSchemaVersion = 2;

// Which application a window belongs to.
struct AppIdentity {
  std::optional<std::string> bundleId;
  // Kept instead of a bundle id when the application's identifier is a path.
  std::optional<std::string> exePath;
  std::string appName;
  friend bool operator==(const AppIdentity&, const AppIdentity&) = default;
};

// The identity a newly saved combo records for a window: an id holding '/' or
// '\' is a program path, any other id a bundle id, no id neither.
AppIdentity app_identity_for_window(std::optional<std::string_view> appId, std::string appName);

struct TemplateBlurRegion {
  Rect rectNormalized;  // 0..1 of the source window
  BlurStyle style = BlurStyle::Blur;
  friend bool operator==(const TemplateBlurRegion&, const TemplateBlurRegion&) = default;
};

// One window slot of a combo.
struct TemplateSource {
  AppIdentity app;
  std::string title;                        // the title when the combo was saved
  std::optional<std::string> titlePattern;  // "*" and "?" wildcards, case ignored
  std::optional<Rect> freeformRect;         // normalised to the layout area
  std::vector<TemplateBlurRegion> blurRegions;
  std::optional<BlurStyle> wholeWindowBlur;
  friend bool operator==(const TemplateSource&, const TemplateSource&) = default;
};

// One saved combo.
struct SessionTemplate {
  std::uint32_t version = kComboSchemaVersion;
  std::string id;
  std::string name;
  std::vector<TemplateSource> sources;
  LayoutKind layout = LayoutKind::AutoGrid;
  std::optional<std::uint64_t> focusIndex;  // position in sources
  std::optional<std::string> hotkey;        // accelerator text
  friend bool operator==(const SessionTemplate&, const SessionTemplate&) = default;
};

// The pattern that finds a window again after the leading part of its title
// changed: "*" and the title from its last qualifying separator on (" - ",
// " — ", " – ", then " | "), each "*" of it turned into "?". None when no
// separator qualifies.
std::optional<std::string> derive_title_pattern(std::string_view title);

// Why one combos.json entry could not be read.
struct ComboError {
  struct SchemaTooNew {
    std::uint32_t version;
    friend bool operator==(const SchemaTooNew&, const SchemaTooNew&) = default;
  };
  struct InvalidJson {
    std::string description;  // the JSON reader's description of the problem
    friend bool operator==(const InvalidJson&, const InvalidJson&) = default;
  };
  std::variant<SchemaTooNew, InvalidJson> error;

  // "combo schema version {} is newer than this app supports ({})" or
  // "invalid combo JSON: {}".
  std::string message() const;
  friend bool operator==(const ComboError&, const ComboError&) = default;
};

}  // namespace brelvano::core
