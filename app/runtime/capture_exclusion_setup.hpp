#pragma once

// Fits the capture exclusion into the set-up step: the start value from the
// settings, the apply step with its effects, the publish step and the
// "capture-timer" body.

namespace brelvano::app {

struct SetupSlots;

void install_capture_exclusion_slots(SetupSlots& slots);

}  // namespace brelvano::app
