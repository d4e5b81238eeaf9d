/*
 * Writes session states and single sources as compact JSON by appending to one string owned by the
 * caller. Each writer adds one complete value, and the code around it adds keys and commas, so
 * nested objects come from calling writers in turn. Enums go through name tables, while text and
 * floats go through core. session_state_json and session_source_json wrap this in a fresh string.
 */
#include <charconv>
#include <cmath>
#include <cstdio>

#include "brelvano/app/session_state.hpp"
#include "brelvano/core/json_write.hpp"

namespace brelvano::app {
namespace {

// These tables are indexed by the enumerator's number, so each must keep the order of its enum.
constexpr std::string_view kStatus[] = {"idle", "live", "paused", "draft"};
constexpr std::string_view kLayout[] = {"autoGrid", "focusFilmstrip", "followActive", "freeform"};
constexpr std::string_view kTool[] = {"pen", "highlighter", "arrow", "laser"};
constexpr std::string_view kColor[] = {"red", "orange", "yellow", "green", "blue", "white"};
constexpr std::string_view kBlur[] = {"blur", "solidFill"};
constexpr std::string_view kSourceKind[] = {"starting", "live", "minimized", "closed", "permissionDenied", "error"};

template <typename E, std::size_t N>
void write_enum(std::string& out, const std::string_view (&names)[N], E value) {
  // A value past the table (a newer enumerator than the table knows) writes an empty name
  // rather than reading beyond it.
  const auto index = static_cast<std::size_t>(value);
  out += '"';
  // For kBlur, value 1 writes "solidFill" and value 2 writes "". A negative value turns into a
  // huge index and also ends up empty.
  if (index < N) out += names[index];
  out += '"';
}

template <typename T>
void write_uint(std::string& out, T value) {
  // The longest 64-bit value has 20 digits, so 24 bytes are enough and ec needs no check.
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

template <typename T>
void write_optional_uint(std::string& out, const std::optional<T>& value) {
  // Tests presence, not the number: a stored 0 is written as 0, and just an absent value becomes
  // null.
  if (value) {
    write_uint(out, *value);
  } else {
    out += "null";
  }
}

template <typename S>
void write_size(std::string& out, const S& s) {
  out += "{\"width\":";
  write_uint(out, s.width);
  out += ",\"height\":";
  write_uint(out, s.height);
  out += '}';
}

}  // namespace

void write_json_string(std::string& out, std::string_view text) { core::append_json_string(out, text); }

void write_f32(std::string& out, float value) { out += core::format_json_f32(value); }

void write_rect(std::string& out, const Rect& r) {
  out += "{\"x\":";
  write_f32(out, r.x);
  out += ",\"y\":";
  write_f32(out, r.y);
  out += ",\"w\":";
  write_f32(out, r.w);
  out += ",\"h\":";
  write_f32(out, r.h);
  out += '}';
}

// Everything but the canvas keeps the defaults of SessionState.
SessionState idle_session_state(CanvasSize canvas) {
  SessionState state;
  state.canvas = canvas;
  return state;
}

void write_session_source(std::string& out, const SessionSource& s) {
  out += "{\"id\":";
  write_uint(out, s.id);
  // This outer kind is constant; the one that varies is nested under status.
  out += ",\"kind\":\"window\",\"window\":";
  write_optional_uint(out, s.window);
  out += ",\"appName\":";
  write_json_string(out, s.appName);
  out += ",\"title\":";
  write_json_string(out, s.title);
  out += ",\"status\":{\"kind\":";
  write_enum(out, kSourceKind, s.status.kind);
  // For other kinds the message key is left out, unlike frameSize and wholeBlur below, which stay
  // present as null.
  if (s.status.kind == SourceStatusKind::Error) {
    out += ",\"message\":";
    write_json_string(out, s.status.message);
  }
  out += "},\"frameSize\":";
  if (s.frameSize) {
    write_size(out, *s.frameSize);
  } else {
    out += "null";
  }
  out += ",\"wholeBlur\":";
  if (s.wholeBlur) {
    write_enum(out, kBlur, *s.wholeBlur);
  } else {
    out += "null";
  }
  out += ",\"blurRegions\":[";
  for (std::size_t i = 0; i < s.blurRegions.size(); ++i) {
    const auto& r = s.blurRegions[i];
    // The comma goes before every element but the first, so an empty list comes out as [] and no
    // trailing comma can appear.
    if (i > 0) out += ',';
    out += "{\"id\":";
    write_uint(out, r.id);
    out += ",\"source\":";
    // Taken from the region itself, not from the id of the source being written.
    write_uint(out, r.source);
    out += ",\"rectNormalized\":";
    write_rect(out, r.rectNormalized);
    out += ",\"style\":";
    write_enum(out, kBlur, r.style);
    out += '}';
  }
  out += "]}";
}

void write_session_state(std::string& out, const SessionState& st) {
  out += "{\"status\":";
  write_enum(out, kStatus, st.status);
  out += ",\"canvas\":";
  write_size(out, st.canvas);
  out += ",\"sources\":[";
  for (std::size_t i = 0; i < st.sources.size(); ++i) {
    if (i > 0) out += ',';
    write_session_source(out, st.sources[i]);
  }
  out += "],\"layout\":";
  write_enum(out, kLayout, st.layout);
  out += ",\"focus\":";
  write_optional_uint(out, st.focus);
  out += ",\"boost\":";
  write_optional_uint(out, st.boost);
  out += ",\"inkTool\":{\"tool\":";
  write_enum(out, kTool, st.ink_tool.tool);
  out += ",\"color\":";
  write_enum(out, kColor, st.ink_tool.color);
  out += ",\"width\":";
  write_f32(out, st.ink_tool.width);
  out += ",\"fading\":";
  // Spelled out because appending a bool to a string would add a single character with code 0 or
  // 1.
  out += st.ink_tool.fading ? "true" : "false";
  out += "},\"freeform\":[";
  for (std::size_t i = 0; i < st.freeform.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"source\":";
    write_uint(out, st.freeform[i].source);
    out += ",\"rect\":";
    // snapshot_session_state has already turned the stored fractions into canvas pixels, so
    // nothing is scaled here: x 0.5 in an area that starts at 100 and is 800 wide arrives as 500.
    write_rect(out, st.freeform[i].rect);
    out += '}';
  }
  out += "],\"placements\":[";
  for (std::size_t i = 0; i < st.placements.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"id\":";
    write_uint(out, st.placements[i].id);
    out += ",\"cell\":";
    write_rect(out, st.placements[i].cell);
    out += ",\"rect\":";
    write_rect(out, st.placements[i].rect);
    out += '}';
  }
  out += "],\"badge\":";
  if (st.badge) {
    write_rect(out, *st.badge);
  } else {
    out += "null";
  }
  out += ",\"hasShared\":";
  out += st.has_shared ? "true" : "false";
  out += '}';
}

std::string session_state_json(const SessionState& state) {
  std::string out;
  // Just spares the first few reallocations; longer output grows the string as usual.
  out.reserve(128);
  write_session_state(out, state);
  return out;
}

std::string session_source_json(const SessionSource& source) {
  std::string out;
  out.reserve(128);
  // Gives the same text as this source's entry in the sources array of the full state.
  write_session_source(out, source);
  return out;
}

}  // namespace brelvano::app
