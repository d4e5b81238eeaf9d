#pragma once

#include <string>

#include "brelvano/compositor/gpu_api.hpp"

namespace brelvano::compositor::shaders {

// GLSL 330 core sources. Offscreen targets keep row 0 at the top of the image: their clip
// y is 2p.y/H - 1, so gl_FragCoord matches pixel positions measured from the top and
// captured frames (top row first) need no flip.
const char* quad_vertex();
// The fragment program of one kind of quad; the texture kind is specialised for its taps.
std::string quad_fragment(gpu::QuadProgram program);
// The ink-layer fragment program: shapes shading written to one of two targets.
std::string ink_layer_fragment();

const char* blur_vertex();
const char* blur_fragment(gpu::BlurStage stage);

const char* blit_vertex();
const char* blit_fragment();

}  // namespace brelvano::compositor::shaders
