/*
 * Words a session error for its kind, putting the one number it carries into the text where that
 * kind needs it.
 */
#include "brelvano/core/session_error.hpp"

#include <fmt/format.h>

namespace brelvano::core {

std::string SessionError::message() const {
  // What `value` means depends on the kind: an id for the unknown and already-a-source cases, the
  // limit for the two "at most" cases, unused for the others.
  switch (kind) {
    case Kind::UnknownSource:
      return fmt::format("unknown source {}", value);
    case Kind::UnknownBlurRegion:
      return fmt::format("unknown blur region {}", value);
    case Kind::TooManySources:
      return fmt::format("you can share at most {} windows at once", value);
    case Kind::AlreadySource:
      return fmt::format("window {} is already a source", value);
    case Kind::NotAPermutation:
      return "reorder list must be a permutation of the current sources";
    case Kind::UnknownStroke:
      return fmt::format("unknown or finished stroke {}", value);
    case Kind::InvalidRect:
      return "rect is empty or outside 0..1";
    case Kind::TooManyBlurRegions:
      return fmt::format("a source can have at most {} blur regions", value);
  }
  return "unknown session error";
}

}  // namespace brelvano::core
