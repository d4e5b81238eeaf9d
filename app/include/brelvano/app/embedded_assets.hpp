#pragma once
// The Studio files compiled into the program, as the build's asset generator writes them.
#include <cstddef>
#include <span>
#include <string_view>

namespace brelvano::app {

struct EmbeddedAsset {
  std::string_view path;                 // "/" + the file's path in the Studio build output
  std::span<const unsigned char> brotli; // the file compressed with Brotli
  std::size_t original_size;             // bytes after decompression
};

// Defined in the generated source of the brelvano_ui_assets library.
std::span<const EmbeddedAsset> embedded_studio_assets();

}  // namespace brelvano::app
