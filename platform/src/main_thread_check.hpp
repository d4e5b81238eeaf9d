#pragma once

#include <functional>

namespace brelvano::platform {

// The recorded main thread, and the main loop's queue, as this layer reaches them.
bool on_main_thread();
bool post_to_main_loop(std::function<void()> job);

}  // namespace brelvano::platform
