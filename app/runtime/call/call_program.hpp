#pragma once

// The call-detect thread as the program runs it: the loop over the
// application's state, the system's probes, the steady clock, the real
// standby openings and the program's event, menu and usage sinks.

#include <memory>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/core/channel.hpp"
#include "brelvano/platform/call_probes.hpp"

namespace brelvano::app {

// The thread body. `probes`: the ones set-up made, or none (then new ones are made).
void run_program_call_detection(const AppHandle& app, core::Receiver<Wake> wake,
                                std::unique_ptr<platform::CallProbes> probes);

}  // namespace brelvano::app
