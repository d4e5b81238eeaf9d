#pragma once

#include <cstdint>
#include <string>

namespace brelvano::core {

// The error of the session and ink operations; each variant has one text.
struct SessionError {
  enum class Kind : std::uint8_t {
    UnknownSource = 0,       // u32 source id
    UnknownBlurRegion = 1,   // u32 region id
    TooManySources = 2,      // the limit
    AlreadySource = 3,       // u64 window id
    NotAPermutation = 4,
    UnknownStroke = 5,       // u32 stroke id
    InvalidRect = 6,
    TooManyBlurRegions = 7,  // the limit
  };

  Kind kind = Kind::UnknownSource;
  std::uint64_t value = 0;  // the payload of the variants that carry one

  static SessionError unknown_source(std::uint32_t id) { return {Kind::UnknownSource, id}; }
  static SessionError unknown_blur_region(std::uint32_t id) { return {Kind::UnknownBlurRegion, id}; }
  static SessionError too_many_sources(std::uint64_t limit) { return {Kind::TooManySources, limit}; }
  static SessionError already_source(std::uint64_t window) { return {Kind::AlreadySource, window}; }
  static SessionError not_a_permutation() { return {Kind::NotAPermutation, 0}; }
  static SessionError unknown_stroke(std::uint32_t id) { return {Kind::UnknownStroke, id}; }
  static SessionError invalid_rect() { return {Kind::InvalidRect, 0}; }
  static SessionError too_many_blur_regions(std::uint64_t limit) {
    return {Kind::TooManyBlurRegions, limit};
  }

  // The user-facing text, e.g. "window 42 is already a source".
  std::string message() const;

  friend bool operator==(const SessionError&, const SessionError&) = default;
};

}  // namespace brelvano::core
