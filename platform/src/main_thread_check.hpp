#pragma once

#include <functional>

namespace brelvano::platform {

// The recorded main thread, and a post that always goes through the loop (never inline,
// even while no thread owns the main context), as this layer's own code uses them.
bool on_main_thread();
bool post_to_main_loop(std::function<void()> job);

}  // namespace brelvano::platform
