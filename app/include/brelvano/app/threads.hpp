#pragma once
// Named threads and the main-thread record moved to base/; this header keeps the
// app's old names for code written before the move and goes once nothing includes it.
#include "brelvano/base/main_thread.hpp"
#include "brelvano/base/threads.hpp"

namespace brelvano::app {
using base::current_thread_name;
using base::fail_thread_spawn_for_testing;
using base::is_main_thread;
using base::kWorkerStackSize;
using base::main_thread_recorded;
using base::record_main_thread;
using base::run_guarded;
using base::set_current_thread_name;
using base::spawn_detached;
using base::spawn_thread;
using base::ThreadHandle;
}  // namespace brelvano::app
