#pragma once

// The session model's records that a combo stores: Rect and LayoutKind, and
// BlurStyle for the blur of each source.

#include "brelvano/core/layout_types.hpp"
#include "brelvano/core/session.hpp"
