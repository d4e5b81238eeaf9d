/*
 * Converts the panel's position to and from JSON text and moves that text to and from a file in
 * the given folder. Reading treats a missing file and malformed text alike, as no position, so
 * callers need a single fallback. Writing is serialised through a lock in the shared remote state.
 */
#include "runtime/remote/remote_position.hpp"

#include <cmath>

#include "brelvano/app/storage.hpp"
#include "brelvano/core/json.hpp"
#include "brelvano/core/json_read.hpp"
#include "brelvano/core/json_write.hpp"

namespace brelvano::app::remote {
namespace {

std::optional<float> number(const core::Json& value) {
  if (!value.is_number()) return std::nullopt;
  // Finiteness is tested on the float that was read, so a value that comes out infinite is refused
  // too.
  const auto read = core::read_f32(value);
  if (!read || !std::isfinite(*read)) return std::nullopt;
  return *read;
}

}  // namespace

std::optional<SavedPosition> parse_remote_position(std::string_view text) {
  auto parsed = core::parse_json(text, {.refuse_duplicates = true});
  if (!parsed) return std::nullopt;
  const core::Json& json = *parsed;
  std::optional<float> x, y;
  if (json.is_object()) {
    const auto fx = json.find("x");
    const auto fy = json.find("y");
    if (fx == json.end() || fy == json.end()) return std::nullopt;
    x = number(*fx);
    y = number(*fy);
  } else if (json.is_array() && json.size() == 2) {
    x = number(json[0]);
    y = number(json[1]);
  }
  // Any other JSON shape leaves both empty and is refused here, as is a pair with one bad number.
  if (!x || !y) return std::nullopt;
  return SavedPosition{*x, *y};
}

std::string format_remote_position(float x, float y) {
  core::JsonWriter writer;
  writer.begin_object();
  writer.key("x");
  writer.value_f32(x);
  writer.key("y");
  writer.value_f32(y);
  writer.end_object();
  return writer.take();
}

std::optional<SavedPosition> read_remote_position(const std::filesystem::path& dir) {
  const auto text = read_file_bytes(dir / kRemotePositionFile);
  if (!text) return std::nullopt;
  return parse_remote_position(*text);
}

void write_remote_position(const std::filesystem::path& dir, float x, float y) {
  const std::string text = format_remote_position(x, y);
  auto& shared = remote_shared();
  // The text is built beforehand; the lock spans just the file write, so two saves cannot use the
  // temporary file at once.
  const std::scoped_lock lock(shared.position_write_lock);
  if (auto written = write_file_atomically(dir, kRemotePositionFile, std::string_view(text)); !written) {
    kRemoteLog.warn("remote: saving the position failed: {}", written.error().message);
  }
}

}  // namespace brelvano::app::remote
