#pragma once

// The panel's saved position, remote.json in the settings folder: {"x":812.5,"y":640.0},
// or the two numbers as an array, x first.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/remote/remote_state.hpp"

namespace brelvano::app::remote {

inline constexpr std::string_view kRemotePositionFile = "remote.json";

// None for anything but the object with both members (others ignored, none repeated) or the
// two-element array, and for a value that is not finite.
std::optional<SavedPosition> parse_remote_position(std::string_view text);
// Compact, x then y, each the shortest form that reads back as the same float; a value that
// is not finite as null.
std::string format_remote_position(float x, float y);

// Reads <dir>/remote.json; none when it cannot be read or parsed. Logs nothing.
std::optional<SavedPosition> read_remote_position(const std::filesystem::path& dir);
// Writes <dir>/remote.json through remote.json.tmp; one write at a time, the last wins. A
// failure logs "remote: saving the position failed: {}" at warn level.
void write_remote_position(const std::filesystem::path& dir, float x, float y);

}  // namespace brelvano::app::remote
