#pragma once

// The JSON forms of combos: reading a combos.json entry (with its schema
// version check and the migration of older entries), the form sent to Studio
// (members in declaration order) and the stored form of combos.json (members
// sorted by name, unreadable entries kept as they were read).

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "brelvano/core/json.hpp"
#include "brelvano/core/json_read.hpp"
#include "brelvano/core/json_write.hpp"
#include "brelvano/core/template.hpp"

namespace brelvano::core {

// ---- reading ----

// Each record in its object form (any member order, unknown members ignored)
// or its array form (values by position). No version handling.
[[nodiscard]] JsonReadResult<Rect> read_template_rect(const Json& value);
[[nodiscard]] JsonReadResult<AppIdentity> read_app_identity(const Json& value);
[[nodiscard]] JsonReadResult<TemplateBlurRegion> read_template_blur_region(const Json& value);
[[nodiscard]] JsonReadResult<TemplateSource> read_template_source(const Json& value);
[[nodiscard]] JsonReadResult<SessionTemplate> read_session_template(const Json& value);

// One element of combos.json as a current record: entries of a newer schema
// fail with SchemaTooNew; older ones gain title patterns; the result always
// has version 2 and a focusIndex inside its sources. The entry is not changed.
[[nodiscard]] std::expected<SessionTemplate, ComboError> read_combo_entry(const Json& entry);

// An unreadable entry, kept as it was read so that it is written back as it
// was, with the reason to log.
struct KeptComboEntry {
  Json entry;
  ComboError error;
};

struct ComboEntries {
  std::vector<SessionTemplate> templates;  // the readable entries, in file order
  std::vector<KeptComboEntry> kept;        // the others, in file order
};

// Every element of the combos file's top-level array through read_combo_entry.
[[nodiscard]] ComboEntries read_combo_entries(const Json& array);

// ---- writing ----

namespace template_json_detail {
std::string_view layout_name(LayoutKind kind) noexcept;
std::string_view blur_style_string(BlurStyle style) noexcept;

template <class W>
void optional_string(W& w, const std::optional<std::string>& value) {
  if (value) {
    w.value_string(*value);
  } else {
    w.value_null();
  }
}
}  // namespace template_json_detail

// Each writer emits every member, in declaration order, an absent optional
// value as null and an empty list as []. Given a JsonValueBuilder the members
// end up sorted by name, which is the combos.json form.
template <class W>
void write_template_rect(W& w, const Rect& r) {
  w.begin_object();
  w.key("x");
  w.value_f32(r.x);
  w.key("y");
  w.value_f32(r.y);
  w.key("w");
  w.value_f32(r.w);
  w.key("h");
  w.value_f32(r.h);
  w.end_object();
}

template <class W>
void write_app_identity(W& w, const AppIdentity& app) {
  w.begin_object();
  w.key("bundleId");
  template_json_detail::optional_string(w, app.bundleId);
  w.key("exePath");
  template_json_detail::optional_string(w, app.exePath);
  w.key("appName");
  w.value_string(app.appName);
  w.end_object();
}

template <class W>
void write_template_source(W& w, const TemplateSource& source) {
  w.begin_object();
  w.key("app");
  write_app_identity(w, source.app);
  w.key("title");
  w.value_string(source.title);
  w.key("titlePattern");
  template_json_detail::optional_string(w, source.titlePattern);
  w.key("freeformRect");
  if (source.freeformRect) {
    write_template_rect(w, *source.freeformRect);
  } else {
    w.value_null();
  }
  w.key("blurRegions");
  w.begin_array();
  for (const TemplateBlurRegion& region : source.blurRegions) {
    w.begin_object();
    w.key("rectNormalized");
    write_template_rect(w, region.rectNormalized);
    w.key("style");
    w.value_string(template_json_detail::blur_style_string(region.style));
    w.end_object();
  }
  w.end_array();
  w.key("wholeWindowBlur");
  if (source.wholeWindowBlur) {
    w.value_string(template_json_detail::blur_style_string(*source.wholeWindowBlur));
  } else {
    w.value_null();
  }
  w.end_object();
}

template <class W>
void write_session_template(W& w, const SessionTemplate& t) {
  w.begin_object();
  w.key("version");
  w.value_u32(t.version);
  w.key("id");
  w.value_string(t.id);
  w.key("name");
  w.value_string(t.name);
  w.key("sources");
  w.begin_array();
  for (const TemplateSource& source : t.sources) {
    write_template_source(w, source);
  }
  w.end_array();
  w.key("layout");
  w.value_string(template_json_detail::layout_name(t.layout));
  w.key("focusIndex");
  if (t.focusIndex) {
    w.value_u64(*t.focusIndex);
  } else {
    w.value_null();
  }
  w.key("hotkey");
  template_json_detail::optional_string(w, t.hotkey);
  w.end_object();
}

// The compact form of the combo replies to Studio.
[[nodiscard]] std::string session_template_to_json(const SessionTemplate& t);

// A record as a value of combos.json: members sorted by name, rectangle
// numbers widened to 64 bits.
[[nodiscard]] Json session_template_to_stored_json(const SessionTemplate& t);

// The whole text of combos.json: the records in order, then the kept
// entries as they were read, indented by two spaces, no final newline.
[[nodiscard]] std::string write_combos_file(std::span<const SessionTemplate> templates,
                                            std::span<const Json> kept);

}  // namespace brelvano::core
