// Bad settings documents must never crash or hang the reader, the writer or
// the rescue merge, and what the merge rebuilds must always be valid.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "brelvano/core/json.hpp"
#include "brelvano/core/settings.hpp"
#include "brelvano/core/settings_merge.hpp"

using namespace brelvano::core;

namespace {

// True when the theme's floating-point members tested here are neither NaN nor infinite. The
// round-trip check depends on it: NaN compares unequal to itself, and JSON has no number for
// either.
bool all_numbers_finite(const CanvasTheme& t) {
  bool ok = std::isfinite(t.cornerRadius) && std::isfinite(t.frameInsets.top) &&
            std::isfinite(t.frameInsets.right) && std::isfinite(t.frameInsets.bottom) &&
            std::isfinite(t.frameInsets.left);
  // `get_if` gives null for any other background kind, so the angle counts only for a linear
  // gradient.
  if (const auto* g = std::get_if<LinearGradientBackground>(&t.background))
    ok = ok && std::isfinite(g->angleDeg);
  if (t.titleBar) ok = ok && std::isfinite(t.titleBar->height);
  if (t.backgroundImage) ok = ok && std::isfinite(t.backgroundImage->dim);
  if (t.overlay) ok = ok && std::isfinite(t.overlay->opacity);
  return ok;
}

// Aborts directly instead of using `assert`, so the checks stay active under NDEBUG and libFuzzer
// reports a failure as a crash.
void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_json(text);
  // Text that is not JSON ends the run here, after its error message has been built once to
  // exercise that path too.
  if (!parsed) {
    (void)parsed.error().message();
    return 0;
  }
  auto settings = deserialize_settings_value(*parsed);
  if (settings) {
    (void)validate_settings(*settings);
    const std::string indented = serialize_settings(*settings, JsonLayout::Indented);
    const std::string compact = serialize_settings(*settings, JsonLayout::Compact);
    auto again = parse_json(indented);
    // Both layouts must parse again. This also guarantees that `again` holds a value before it is
    // dereferenced below.
    check(again.has_value() && parse_json(compact).has_value());
    const bool finite = std::isfinite(settings->fadeDelaySecs) &&
                        all_numbers_finite(settings->canvasTheme) &&
                        (!settings->customTheme || all_numbers_finite(*settings->customTheme));
    // Reading the indented text back must give equal settings, but only when the numbers tested
    // are finite.
    if (finite) {
      auto back = deserialize_settings_value(*again);
      check(back.has_value() && *back == *settings);
    }
  } else {
    (void)settings.error().message;
  }
  // Works on the parsed document itself, so it also covers documents that could not be
  // deserialised above. The merged result must pass the same validity test that the input failed.
  if (!settings_value_is_valid(*parsed)) {
    SettingsMerge fast = merge_stored_settings(*parsed, MergeStrategy::Fast);
    check(settings_value_is_valid(fast.document));
    // Inputs of up to 2047 bytes also run the Literal strategy, which must agree with Fast on both
    // the fallbacks and the rebuilt document; from 2048 bytes on, only Fast runs.
    if (size < 2048) {
      SettingsMerge literal = merge_stored_settings(*parsed, MergeStrategy::Literal);
      check(literal.fallbacks == fast.fallbacks && literal.document == fast.document);
    }
  }
  return 0;
}
