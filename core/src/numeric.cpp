#include "brelvano/core/numeric.hpp"

// The header is all templates; this unit keeps the library non-empty.
namespace brelvano::core {
static_assert(saturating_cast<int>(1.5f) == 1);
}  // namespace brelvano::core
