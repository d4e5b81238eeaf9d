/*
 * Compares the JSON of a window description as one whole string, so member order, number format
 * and escaping all count. One case takes a ready-made test-pattern window, the other fills in a
 * window by hand to reach the awkward values.
 */
#include "brelvano/capture/window_info_json.hpp"

#include <gtest/gtest.h>

#include "brelvano/capture/test_pattern.hpp"

namespace brelvano::capture {
namespace {

TEST(WindowInfoJson, TenMembersInOrder) {
  const auto windows = list_test_pattern_windows();
  EXPECT_EQ(window_info_json(windows[1]),
            "{\"id\":9000002,\"pid\":1,\"appName\":\"Test Pattern\","
            "\"appId\":\"dev.brelvano.test.9000002\",\"title\":\"Colour bars 4:3\","
            "\"frame\":{\"x\":0.0,\"y\":0.0,\"w\":512.0,\"h\":384.0},\"zOrder\":9000002,"
            "\"isMinimized\":false,\"isOnScreen\":true,\"owner\":null}");
}

TEST(WindowInfoJson, AbsentIdentifierIsNullAndTextStaysValid) {
  WindowInfo info;
  info.id = 4194311;
  info.pid = 77;
  info.app_name = "XTerm";
  // The byte 0xff can't occur in UTF-8, so the output carries U+FFFD (ef bf bd) in its place; the
  // quotes must come out escaped.
  info.title = "bad \xff title \"quoted\"";
  info.frame = {10.5f, -3.0f, 800.0f, 600.25f};
  info.z_order = 2;
  info.is_minimized = true;
  EXPECT_EQ(window_info_json(info),
            "{\"id\":4194311,\"pid\":77,\"appName\":\"XTerm\",\"appId\":null,"
            "\"title\":\"bad \xef\xbf\xbd title \\\"quoted\\\"\","
            "\"frame\":{\"x\":10.5,\"y\":-3.0,\"w\":800.0,\"h\":600.25},\"zOrder\":2,"
            "\"isMinimized\":true,\"isOnScreen\":false,\"owner\":null}");
}

}  // namespace
}  // namespace brelvano::capture
