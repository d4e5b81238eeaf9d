#pragma once

// The built-in catalogue of work applications and the rules that decide which
// applications the source picker shows. Everything here is pure; callers hand
// in a settings snapshot they already copied under the settings lock.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelvano/core/text.hpp"  // last_path_component, shared with call detection

namespace brelvano::core {

struct Settings;

// Order and strings are those of the list_work_apps reply.
enum class WorkAppKind : std::uint8_t {
  Browser = 0,
  Terminal = 1,
  Code = 2,
  Office = 3,
  Design = 4,
  Productivity = 5,
};

// "browser", "terminal", "code", "office", "design" or "productivity".
std::string_view work_app_kind_string(WorkAppKind kind) noexcept;

// One row of the catalogue. An identifier is either an exact app id (a bundle
// id, a desktop-file id, a WM_CLASS or a program file name) or a prefix pattern
// ending in "*". `identifiers` are the row's macOS and Windows ids;
// `linuxIdentifiers` are the ids a Linux desktop gives the same application and
// are tried after them. Only name and kind are ever sent to Studio.
struct KnownApp {
  std::string_view name;
  std::span<const std::string_view> identifiers;
  WorkAppKind kind;
  std::span<const std::string_view> linuxIdentifiers;
};

// The 65 rows in their fixed order. They live for the whole run.
std::span<const KnownApp> work_app_catalogue() noexcept;

// The list_work_apps reply: one {name, kind} object per row, in catalogue
// order; the identifiers are never sent. W is a JSON writer.
template <class W>
void write_work_apps(W& w) {
  w.begin_array();
  for (const KnownApp& app : work_app_catalogue()) {
    w.begin_object();
    w.key("name");
    w.value_string(app.name);
    w.key("kind");
    w.value_string(work_app_kind_string(app.kind));
    w.end_object();
  }
  w.end_array();
}

// What the rules compare of an app id: Unicode white space trimmed from both
// ends, then the text after its last '/' or '\'. A view into the argument.
std::string_view app_key(std::string_view appId) noexcept;

// Whether two app ids name the same application: their keys have the same
// bytes once A-Z are mapped to a-z (non-ASCII letters must be identical). An
// empty key matches nothing.
bool app_ids_match(std::string_view a, std::string_view b) noexcept;

// The first row one of whose identifiers matches, or null. Allocates nothing.
const KnownApp* find_work_app(std::string_view appId) noexcept;

// The three settings members that steer the picker's application rules.
struct AppVisibilityRules {
  std::span<const std::string> hiddenApps;
  std::span<const std::string> shownApps;
  bool hideNonWorkApps = true;
};

// Whether the picker hides the application: hiddenApps wins over shownApps,
// and both win over the work-app rule. No id or an empty key: shown.
// Allocates nothing.
bool is_app_hidden(const AppVisibilityRules& rules, std::optional<std::string_view> appId) noexcept;
// The same on a settings snapshot (hiddenApps, shownApps, hideNonWorkApps).
bool is_app_hidden(const Settings& settings, std::optional<std::string_view> appId) noexcept;

// The rules with every entry's key derived once, for checking a whole listing
// of windows: the same answers as is_app_hidden on the rules. The keys are
// views into the rules' strings, which must outlive this.
class AppVisibilityKeys {
 public:
  explicit AppVisibilityKeys(const AppVisibilityRules& rules);
  bool is_hidden(std::optional<std::string_view> appId) const noexcept;

 private:
  std::vector<std::string_view> hidden_;
  std::vector<std::string_view> shown_;
  bool hideNonWorkApps_ = true;
};

// The cleaned form of hiddenApps or shownApps: keys only, blanks dropped, the
// first spelling of an application kept, at most 256 entries.
inline constexpr std::size_t kMaxAppIdListLength = 256;
std::vector<std::string> normalize_app_id_list(std::span<const std::string> list);

}  // namespace brelvano::core
