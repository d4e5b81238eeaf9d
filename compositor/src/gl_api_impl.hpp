#pragma once

#include <cstdint>
#include <memory>

#include "brelvano/compositor/gpu_api.hpp"

namespace brelvano::compositor::gpu {

// The GPU-call layer over OpenGL 3.3 core. Needs a current context on the calling thread
// for its whole life; its GL objects are deleted with it.
std::unique_ptr<GpuApi> make_gl_api(std::uint32_t max_texture_size);

}  // namespace brelvano::compositor::gpu
