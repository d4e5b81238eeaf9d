#include "brelvano/app/wiring.hpp"

#include "brelvano/app/setup.hpp"

namespace brelvano::app {

void wire_setup_slots() {
  [[maybe_unused]] auto& slots = setup_slots();
  // One block per subsystem, each filling its own slots.
}

}  // namespace brelvano::app
