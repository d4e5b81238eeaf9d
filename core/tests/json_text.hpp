#pragma once

// JSON text written into the record tests. A text that does not parse fails
// the test that gave it and reads as null.

#include <gtest/gtest.h>

#include <string_view>

#include "brelvano/core/json.hpp"

namespace brelvano::core {

inline Json parse(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Json();
}

}  // namespace brelvano::core
