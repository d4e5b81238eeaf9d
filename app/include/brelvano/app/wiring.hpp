#pragma once

namespace brelvano::app {
// Fills the set-up slots with the pieces this build has. Each subsystem adds
// its own lines in app/src/startup/wiring.cpp.
void wire_setup_slots();
}  // namespace brelvano::app
