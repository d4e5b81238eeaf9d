/*
 * Satisfies callers of draw_ink_strokes while leaving the draw list untouched.
 */
#include "brelvano/compositor/ink.hpp"

namespace brelvano::compositor {

void draw_ink_strokes(const std::vector<InkEntry>&, const Rect&, bool, InkScratch&, DrawList&,
                      float) {}

}  // namespace brelvano::compositor
