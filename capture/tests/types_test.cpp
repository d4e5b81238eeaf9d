/*
 * Pins the exact text of capture errors, stop reasons and permission states, then the ownership
 * rules of a stream handle. The text tests build a value and compare whole strings, so a change of
 * wording, quoting or letter case fails here. The handle test counts stop calls in a local
 * variable while the handle is moved, replaced and destroyed.
 */
#include "brelvano/capture/types.hpp"

#include <gtest/gtest.h>

#include "brelvano/capture/backend.hpp"

namespace brelvano::capture {
namespace {

TEST(CaptureError, EachKindHasItsText) {
  EXPECT_EQ(CaptureError::permission_denied().message(), "screen recording permission not granted");
  EXPECT_EQ(CaptureError::window_not_found(12345).message(),
            "window 12345 not found or no longer shareable");
  EXPECT_EQ(CaptureError::unsupported("thumbnails").message(), "unsupported: thumbnails");
  EXPECT_EQ(CaptureError::backend("X connection lost").message(),
            "capture backend error: X connection lost");
}

TEST(StopReason, DebugForms) {
  EXPECT_EQ(debug_string(StopReason{WindowClosed{}}), "WindowClosed");
  EXPECT_EQ(debug_string(StopReason{PermissionLost{}}), "PermissionLost");
  // The debug form nests: the stop reason wraps the error's kind, which wraps its payload, with
  // text quoted and a number bare.
  EXPECT_EQ(debug_string(StopReason{StopError{CaptureError::backend("X connection lost")}}),
            "Error(Backend(\"X connection lost\"))");
  EXPECT_EQ(debug_string(StopReason{StopError{CaptureError::window_not_found(5)}}),
            "Error(WindowNotFound(5))");
}

TEST(PermissionState, JsonAndDebugForms) {
  struct Row {
    PermissionState state;
    const char* json;
    const char* debug;
  };
  const Row rows[] = {
      {PermissionState::Granted, "granted", "Granted"},
      {PermissionState::Denied, "denied", "Denied"},
      {PermissionState::NotRequired, "notRequired", "NotRequired"},
      {PermissionState::RestartRequired, "restartRequired", "RestartRequired"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(to_json_string(row.state), row.json);
    EXPECT_EQ(debug_string(row.state), row.debug);
  }
}

TEST(StreamHandle, RunsItsStopActionExactlyOnce) {
  int stops = 0;
  {
    StreamHandle handle([&] { ++stops; }, 42);
    EXPECT_EQ(handle.window(), 42u);
    StreamHandle moved = std::move(handle);
    EXPECT_EQ(stops, 0);
    StreamHandle other([&] { stops += 10; }, 43);
    other = std::move(moved);  // the replaced handle stops its own stream
    EXPECT_EQ(stops, 10);
  }
  // The 10 came from the replaced action; the first action now lives in other and adds 1 at the
  // closing brace. A moved-from handle that still ran it would push the count past 11.
  EXPECT_EQ(stops, 11);
}

}  // namespace
}  // namespace brelvano::capture
