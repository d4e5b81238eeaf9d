#pragma once

#include <cstdint>
#include <vector>

#include "brelvano/compositor/gpu_api.hpp"
#include "brelvano/compositor/textures.hpp"

namespace brelvano::compositor {

// Writes a checked frame straight into its texture (same size) and answers whether every
// alpha byte was 0xFF. Rows whose stride GL cannot express are repacked into `repack`.
bool write_frame(gpu::GpuApi& api, gpu::Texture texture, const FrameView& frame,
                 std::vector<std::uint8_t>& repack);

}  // namespace brelvano::compositor
