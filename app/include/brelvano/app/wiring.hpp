#pragma once

#include <memory>

#include "brelvano/platform/call_probes.hpp"

namespace brelvano::app {
// Fills the set-up slots with the pieces this build has. Each subsystem adds
// its own lines in app/src/startup/wiring.cpp.
void wire_setup_slots();

// The call probes made at set-up for the start-up line "call detection: {}
// (mic: {})", for the call-detect thread to own from then on; none once taken
// (or when set-up made none).
std::unique_ptr<platform::CallProbes> take_setup_call_probes();
}  // namespace brelvano::app
