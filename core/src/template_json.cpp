/*
 * Reads and writes combos as JSON. Each record type has a reader that lists its members, and the
 * readers nest from the session template down to rectangles. read_combo_entry puts a version check
 * in front of them, then read_and_migrate brings the result up to the current schema.
 * read_combo_entries separates the entries that read from those that do not and keeps the latter
 * in their original JSON, so that write_combos_file can put them back in the file.
 */
#include "brelvano/core/template_json.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace brelvano::core {
namespace {

using MP = MemberPresence;

JsonReadResult<LayoutKind> read_layout(const Json& value) {
  return read_enum<LayoutKind>(value, kLayoutKindNames);
}

JsonReadResult<BlurStyle> read_blur_style(const Json& value) {
  return read_enum<BlurStyle>(value, kBlurStyleNames);
}

// Reads the record after the version check; `migrate` says the entry is
// older than the current schema.
std::expected<SessionTemplate, ComboError> read_and_migrate(const Json& value, bool migrate) {
  auto record = read_session_template(value);
  if (!record) {
    return std::unexpected(ComboError{ComboError::InvalidJson{std::move(record.error().message)}});
  }
  // Only older entries get a derived pattern. In a current entry a missing pattern is left
  // missing, and matching then skips the pattern stage for that source.
  if (migrate) {
    for (TemplateSource& source : record->sources) {
      if (!source.titlePattern) {
        source.titlePattern = derive_title_pattern(source.title);
      }
    }
  }
  // Stamped after reading, so whatever version the entry came with, the record in memory is a
  // current one and is written back as such.
  record->version = kComboSchemaVersion;
  // A focus index past the end is dropped rather than failing the combo: with 3 sources, 2 is kept
  // and 3 is cleared.
  if (record->focusIndex && *record->focusIndex >= record->sources.size()) {
    record->focusIndex.reset();
  }
  return std::move(*record);
}

}  // namespace

namespace template_json_detail {
// The bounds test keeps a value cast from outside the enumeration from indexing past the table; it
// gets the first name instead.
std::string_view layout_name(LayoutKind kind) noexcept {
  const auto i = static_cast<std::size_t>(kind);
  return i < kLayoutKindNames.size() ? kLayoutKindNames[i] : kLayoutKindNames[0];
}
std::string_view blur_style_string(BlurStyle style) noexcept {
  const auto i = static_cast<std::size_t>(style);
  return i < kBlurStyleNames.size() ? kBlurStyleNames[i] : kBlurStyleNames[0];
}
}  // namespace template_json_detail

JsonReadResult<Rect> read_template_rect(const Json& value) {
  Rect r;
  RecordReader reader("Rect");
  reader.member("x", MP::Required, r.x, read_f32)
      .member("y", MP::Required, r.y, read_f32)
      .member("w", MP::Required, r.w, read_f32)
      .member("h", MP::Required, r.h, read_f32);
  return read_record(reader, value, r);
}

JsonReadResult<AppIdentity> read_app_identity(const Json& value) {
  AppIdentity app;
  RecordReader reader("AppIdentity");
  // The two identifiers may be left out of the object form but not of the
  // array form, which has exactly three values.
  reader.member("bundleId", MP::Nullable, app.bundleId, read_string)
      .member("exePath", MP::Nullable, app.exePath, read_string)
      .member("appName", MP::Required, app.appName, read_string);
  return read_record(reader, value, app);
}

JsonReadResult<TemplateBlurRegion> read_template_blur_region(const Json& value) {
  TemplateBlurRegion region;
  RecordReader reader("TemplateBlurRegion");
  reader.member("rectNormalized", MP::Required, region.rectNormalized, read_template_rect)
      .member("style", MP::Required, region.style, read_blur_style);
  return read_record(reader, value, region);
}

JsonReadResult<TemplateSource> read_template_source(const Json& value) {
  TemplateSource source;
  RecordReader reader("TemplateSource");
  // The members marked Defaulted may be missing, so a source needs just its app and title.
  reader.member("app", MP::Required, source.app, read_app_identity)
      .member("title", MP::Required, source.title, read_string)
      .member("titlePattern", MP::Defaulted, source.titlePattern, read_string)
      .member("freeformRect", MP::Defaulted, source.freeformRect, read_template_rect)
      .member("blurRegions", MP::Defaulted, source.blurRegions,
              [](const Json& v) { return read_list(v, read_template_blur_region); })
      .member("wholeWindowBlur", MP::Defaulted, source.wholeWindowBlur, read_blur_style);
  return read_record(reader, value, source);
}

JsonReadResult<SessionTemplate> read_session_template(const Json& value) {
  SessionTemplate t;
  RecordReader reader("SessionTemplate");
  reader.member("version", MP::Required, t.version, read_u32)
      .member("id", MP::Required, t.id, read_string)
      .member("name", MP::Required, t.name, read_string)
      .member("sources", MP::Required, t.sources,
              [](const Json& v) { return read_list(v, read_template_source); })
      .member("layout", MP::Required, t.layout, read_layout)
      .member("focusIndex", MP::Defaulted, t.focusIndex, read_u64)
      .member("hotkey", MP::Defaulted, t.hotkey, read_string);
  return read_record(reader, value, t);
}

std::expected<SessionTemplate, ComboError> read_combo_entry(const Json& entry) {
  if (!entry.is_object()) {
    // An array entry carries its version by position; it is never compared
    // with the current one and always counts as older.
    return read_and_migrate(entry, true);
  }
  // An object whose version is missing, negative, fractional or not a number is treated as version
  // 1.
  std::uint64_t version = 1;
  if (const auto it = entry.find("version"); it != entry.end() && it->is_number_unsigned()) {
    const auto given = it->get<std::uint64_t>();
    if (given > kComboSchemaVersion) {
      // The error holds 32 bits, so a larger version is clamped instead of wrapping to a small,
      // misleading number: 5000000000 is reported as 4294967295.
      const auto carried = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(given, std::numeric_limits<std::uint32_t>::max()));
      return std::unexpected(ComboError{ComboError::SchemaTooNew{carried}});
    }
    version = given;
  }
  // The version is written into a copy because the record reader requires that member, while the
  // caller may still need the entry exactly as it was stored.
  Json working = entry;
  json_put_u32(working, "version", static_cast<std::uint32_t>(version));
  // Newer versions have already returned above, so a difference here means an older entry.
  return read_and_migrate(working, version != kComboSchemaVersion);
}

// One bad entry does not stop the rest: it goes to `kept` with its error, and reading goes on.
// Both lists follow the order of the input, and a value that is not an array gives two empty
// lists.
ComboEntries read_combo_entries(const Json& array) {
  ComboEntries out;
  if (!array.is_array()) {
    return out;
  }
  for (const Json& entry : array) {
    auto record = read_combo_entry(entry);
    if (record) {
      out.templates.push_back(std::move(*record));
    } else {
      out.kept.push_back({entry, std::move(record.error())});
    }
  }
  return out;
}

std::string session_template_to_json(const SessionTemplate& t) {
  JsonWriter w(JsonLayout::Compact);
  write_session_template(w, t);
  return w.take();
}

Json session_template_to_stored_json(const SessionTemplate& t) {
  JsonValueBuilder b;
  write_session_template(b, t);
  return b.take();
}

// Kept entries follow all the templates, so a file read as good, bad, good is written as good,
// good, bad. They are copied unchanged, which lets a combo with a newer schema survive being
// loaded and saved by this app.
std::string write_combos_file(std::span<const SessionTemplate> templates,
                              std::span<const Json> kept) {
  Json array = Json::array();
  for (const SessionTemplate& t : templates) {
    array.push_back(session_template_to_stored_json(t));
  }
  for (const Json& entry : kept) {
    array.push_back(entry);
  }
  return write_json(array, JsonLayout::Indented);
}

}  // namespace brelvano::core
