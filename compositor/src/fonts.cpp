/*
 * Embeds two font files in the binary through the assembler and hands them out as spans over that
 * read-only data. Labels before and after each file are the only record of its size, so a span is
 * built from two addresses and nothing is copied.
 */
#include "fonts.hpp"

// The font files go into read-only data as they are, at build time.
__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    ".globl brelvano_inter_medium_begin\n.hidden brelvano_inter_medium_begin\n"
    ".globl brelvano_inter_medium_end\n.hidden brelvano_inter_medium_end\n"
    ".globl brelvano_inter_semibold_begin\n.hidden brelvano_inter_semibold_begin\n"
    ".globl brelvano_inter_semibold_end\n.hidden brelvano_inter_semibold_end\n"
    "brelvano_inter_medium_begin:\n"
    ".incbin \"" BRELVANO_INTER_DIR "/Inter-Medium.otf\"\n"
    "brelvano_inter_medium_end:\n"
    ".balign 16\n"
    "brelvano_inter_semibold_begin:\n"
    ".incbin \"" BRELVANO_INTER_DIR "/Inter-SemiBold.otf\"\n"
    "brelvano_inter_semibold_end:\n"
    ".previous\n");

extern "C" {
// These names must match the assembly labels letter for letter; C linkage keeps them unmangled. An
// end label is one past the last byte.
extern const unsigned char brelvano_inter_medium_begin[];
extern const unsigned char brelvano_inter_medium_end[];
extern const unsigned char brelvano_inter_semibold_begin[];
extern const unsigned char brelvano_inter_semibold_end[];
}

namespace brelvano::compositor::fonts {

std::span<const unsigned char> inter_medium() {
  return {brelvano_inter_medium_begin, brelvano_inter_medium_end};
}

std::span<const unsigned char> inter_semibold() {
  return {brelvano_inter_semibold_begin, brelvano_inter_semibold_end};
}

}  // namespace brelvano::compositor::fonts
