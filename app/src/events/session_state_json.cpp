#include <charconv>
#include <cmath>
#include <cstdio>

#include "brelvano/app/session_state.hpp"

namespace brelvano::app {
namespace {

constexpr std::string_view kStatus[] = {"idle", "live", "paused", "draft"};
constexpr std::string_view kLayout[] = {"autoGrid", "focusFilmstrip", "followActive", "freeform"};
constexpr std::string_view kTool[] = {"pen", "highlighter", "arrow", "laser"};
constexpr std::string_view kColor[] = {"red", "orange", "yellow", "green", "blue", "white"};
constexpr std::string_view kBlur[] = {"blur", "solidFill"};
constexpr std::string_view kSourceKind[] = {"starting", "live", "minimized", "closed", "permissionDenied", "error"};

template <typename E, std::size_t N>
void write_enum(std::string& out, const std::string_view (&names)[N], E value) {
  out += '"';
  out += names[static_cast<std::size_t>(value)];
  out += '"';
}

template <typename T>
void write_uint(std::string& out, T value) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

template <typename T>
void write_optional_uint(std::string& out, const std::optional<T>& value) {
  if (value) {
    write_uint(out, *value);
  } else {
    out += "null";
  }
}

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

void write_size(std::string& out, const Size& s) {
  out += "{\"width\":";
  write_uint(out, s.width);
  out += ",\"height\":";
  write_uint(out, s.height);
  out += '}';
}

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  std::uint32_t min = 0;
  std::uint32_t cp = 0;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      default: break;
    }
    if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence(text, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  out += '"';
}

void write_f32(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  const float magnitude = std::fabs(value);
  if (value == 0.0f || (magnitude >= 1e-6f && magnitude < 1e13f)) {
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    out += text;
    if (text.find('.') == std::string_view::npos) out += ".0";
    return;
  }
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = text.find('e');
  out += text.substr(0, e + 1);
  std::string_view exponent = text.substr(e + 1);
  if (!exponent.empty() && exponent.front() == '-') {
    out += '-';
    exponent.remove_prefix(1);
  } else if (!exponent.empty() && exponent.front() == '+') {
    exponent.remove_prefix(1);
  }
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  out += exponent;
}

SessionState idle_session_state(Size canvas) {
  SessionState state;
  state.canvas = canvas;
  return state;
}

void write_session_source(std::string& out, const SessionSource& s) {
  out += "{\"id\":";
  write_uint(out, s.id);
  out += ",\"kind\":\"window\",\"window\":";
  write_optional_uint(out, s.window);
  out += ",\"appName\":";
  write_json_string(out, s.app_name);
  out += ",\"title\":";
  write_json_string(out, s.title);
  out += ",\"status\":{\"kind\":";
  write_enum(out, kSourceKind, s.status.kind);
  if (s.status.kind == SourceStatus::Kind::Error) {
    out += ",\"message\":";
    write_json_string(out, s.status.message);
  }
  out += "},\"frameSize\":";
  if (s.frame_size) {
    write_size(out, *s.frame_size);
  } else {
    out += "null";
  }
  out += ",\"wholeBlur\":";
  if (s.whole_blur) {
    write_enum(out, kBlur, *s.whole_blur);
  } else {
    out += "null";
  }
  out += ",\"blurRegions\":[";
  for (std::size_t i = 0; i < s.blur_regions.size(); ++i) {
    const auto& r = s.blur_regions[i];
    if (i > 0) out += ',';
    out += "{\"id\":";
    write_uint(out, r.id);
    out += ",\"source\":";
    write_uint(out, r.source);
    out += ",\"rectNormalized\":";
    write_rect(out, r.rect);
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
  out += st.ink_tool.fading ? "true" : "false";
  out += "},\"freeform\":[";
  for (std::size_t i = 0; i < st.freeform.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"source\":";
    write_uint(out, st.freeform[i].source);
    out += ",\"rect\":";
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
  out.reserve(128);
  write_session_state(out, state);
  return out;
}

std::string session_source_json(const SessionSource& source) {
  std::string out;
  out.reserve(128);
  write_session_source(out, source);
  return out;
}

}  // namespace brelvano::app
