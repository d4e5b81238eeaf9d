/*
 * Gives the call state its outward forms: source names, the JSON for the event, quoted text for
 * the log, and a locked copy for readers on other threads.
 */
#include "runtime/call/call_runtime.hpp"

#include <fmt/format.h>

#include "brelvano/core/json_write.hpp"

namespace brelvano::app {

// Expects at least one flag to be set; with neither, the result is Window.
CallSource call_source_of(bool microphone, bool window) {
  if (microphone && window) return CallSource::Both;
  return microphone ? CallSource::Mic : CallSource::Window;
}

std::string_view call_source_name(CallSource source) {
  switch (source) {
    case CallSource::Mic:
      return "mic";
    case CallSource::Window:
      return "window";
    case CallSource::Both:
      return "both";
  }
  return "mic";
}

namespace {

// An absent value is written as null, so the key is present either way.
void optional_string(core::JsonWriter& w, const std::optional<std::string>& value) {
  if (value) {
    w.value_string(*value);
  } else {
    w.value_null();
  }
}

}  // namespace

// The writer emits members in call order, so the order of these calls is the order of the keys. A
// default state gives inCall false, app null, source null and presenterReady false.
std::string call_state_json(const CallState& state) {
  core::JsonWriter w;
  w.begin_object();
  w.key("inCall");
  w.value_bool(state.inCall);
  w.key("app");
  if (state.app) {
    w.begin_object();
    w.key("name");
    w.value_string(state.app->name);
    w.key("bundleId");
    optional_string(w, state.app->bundleId);
    w.key("exe");
    optional_string(w, state.app->exe);
    w.end_object();
  } else {
    w.value_null();
  }
  w.key("source");
  if (state.source) {
    w.value_string(call_source_name(*state.source));
  } else {
    w.value_null();
  }
  w.key("presenterReady");
  w.value_bool(state.presenterReady);
  w.end_object();
  return w.take();
}

std::string app_name_debug(const std::optional<DetectedApp>& app) {
  if (!app) return "None";
  // The name comes from the table or a service's name, but is quoted as any text would be.
  std::string quoted;
  // Goes byte by byte. Bytes of multi-byte UTF-8 characters are 0x80 or above and pass through
  // unchanged.
  for (const char c : app->name) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        // Without the cast, such bytes would be negative where char is signed and would be escaped
        // as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          quoted += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          quoted += c;
        }
    }
  }
  return fmt::format("Some(\"{}\")", quoted);
}

std::string call_source_debug(const std::optional<CallSource>& source) {
  if (!source) return "None";
  switch (*source) {
    case CallSource::Mic:
      return "Some(Mic)";
    case CallSource::Window:
      return "Some(Window)";
    case CallSource::Both:
      return "Some(Both)";
  }
  return "None";
}

// The return value is copied before the lock is released, so the caller never holds a reference
// into the shared state.
CallState snapshot_call_state(const CallRuntime* runtime) {
  if (runtime == nullptr) return CallState{};
  const std::scoped_lock lock(runtime->published.lock);
  return runtime->published.value;
}

}  // namespace brelvano::app
