#pragma once

#include <span>

namespace brelvano::compositor::fonts {

// The embedded Inter faces, exactly as fonts-inter ships them.
std::span<const unsigned char> inter_medium();
std::span<const unsigned char> inter_semibold();

}  // namespace brelvano::compositor::fonts
