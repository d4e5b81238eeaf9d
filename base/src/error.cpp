/*
 * Builds the text of a BaseError: its kind selects a format pattern, and the stored detail fills
 * it.
 */
#include "brelvano/base/error.hpp"

namespace brelvano::base {
namespace {

std::string_view text_of(BaseError::Kind kind) {
  switch (kind) {
    case BaseError::Kind::StackRefused:
    case BaseError::Kind::ThreadRefused: return "{}";
  }
  return "";
}

}  // namespace

std::string BaseError::message() const { return fmt::format(fmt::runtime(text_of(kind_)), detail_); }

}  // namespace brelvano::base
