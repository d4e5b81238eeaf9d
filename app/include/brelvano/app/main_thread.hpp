#pragma once
// The main-thread layer moved to platform/; this header keeps the app's old names
// for code written before the move and goes once nothing includes it.
#include "brelvano/app/threads.hpp"
#include "brelvano/platform/main_thread.hpp"

namespace brelvano::app {
using platform::MainThreadError;
using platform::post_to_main;
using platform::run_on_main;
}  // namespace brelvano::app
