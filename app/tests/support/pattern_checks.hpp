#pragma once
// What the test-pattern windows look like in a grab of the Presenter, for the checks that
// each one shows at its placement.
#include "brelvano/core/layout_types.hpp"
#include "support/x11_grab.hpp"

namespace brelvano::app::testing {

// Around the centre of a checker picture (9000001, 9000003): both of its colours and little else.
bool shows_checker(const Grab& grab, const core::Rect& rect);

// The bars picture (9000002): at its centre row at least five of the seven bars; in its
// bottom eighth the grey ramp, darker on the left.
bool shows_bars_and_ramp(const Grab& grab, const core::Rect& rect);

}  // namespace brelvano::app::testing
