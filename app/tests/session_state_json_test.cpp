/*
 * Pins the exact JSON text written for the session state, its sources, and the ink, toast and
 * navigate payloads. Most tests build a value by hand and compare the whole string, so a change in
 * member order, number format or null handling fails. The float and string writers are also tested
 * on their own, because the larger payloads rely on their output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brelvano/app/emitters.hpp"
#include "brelvano/app/session_state.hpp"
#include "brelvano/app/studio_setup.hpp"
#include "brelvano/core/json.hpp"

namespace brelvano::app {
namespace {

// Members without a value are written as null or as an empty array and are not left out, so a
// reader finds the same eleven each time.
TEST(SessionStateJson, IdleStateHasElevenMembersInOrder) {
  EXPECT_EQ(session_state_json(idle_session_state({1920, 1080})),
            R"({"status":"idle","canvas":{"width":1920,"height":1080},"sources":[],"layout":"autoGrid","focus":null,)"
            R"("boost":null,"inkTool":{"tool":"pen","color":"red","width":4.0,"fading":true},"freeform":[],)"
            R"("placements":[],"badge":null,"hasShared":false})");
}

// The idle state can be made directly or by taking a snapshot of a new session. Both ways must
// give the same text for the same canvas.
TEST(SessionStateJson, SnapshotOfANewSessionIsTheIdleState) {
  EXPECT_EQ(session_state_json(snapshot_session_state(core::new_session(1920, 1080), core::Settings{})),
            session_state_json(idle_session_state({1920, 1080})));
}

// One source is written twice, first with its optional values empty and then with them set. The
// message appears inside status only in the error case.
TEST(SessionStateJson, SourceHasNineMembersAndMessageOnlyForErrors) {
  SessionSource source;
  source.id = 3;
  source.window = 4194311;
  source.appName = "Terminal";
  source.title = "build";
  EXPECT_EQ(session_source_json(source),
            R"({"id":3,"kind":"window","window":4194311,"appName":"Terminal","title":"build",)"
            R"("status":{"kind":"starting"},"frameSize":null,"wholeBlur":null,"blurRegions":[]})");
  // A source without a window keeps the member and writes null.
  source.window.reset();
  source.status = {SourceStatusKind::Error, "window 12 not found"};
  source.frameSize = core::FrameSize{640, 480};
  source.wholeBlur = BlurStyle::SolidFill;
  source.blurRegions.push_back({7, 3, {0.1f, 0.2f, 0.5f, 0.25f}, BlurStyle::Blur});
  EXPECT_EQ(session_source_json(source),
            R"({"id":3,"kind":"window","window":null,"appName":"Terminal","title":"build",)"
            R"("status":{"kind":"error","message":"window 12 not found"},"frameSize":{"width":640,"height":480},)"
            R"("wholeBlur":"solidFill","blurRegions":[{"id":7,"source":3,"rectNormalized":)"
            R"({"x":0.1,"y":0.2,"w":0.5,"h":0.25},"style":"blur"}]})");
}

TEST(SessionStateJson, LiveStateWritesEveryMember) {
  SessionState state = idle_session_state({1280, 720});
  state.status = SessionStatus::Live;
  state.layout = LayoutKind::Freeform;
  state.focus = 1;
  // The struct lists width, color, tool, fading, while the JSON has tool first. The same goes for
  // placements below, where the id is last in the struct and first in the text.
  state.ink_tool = {2.5f, InkColor::White, InkTool::Laser, false};
  state.freeform.push_back({1, {0, 0, 640, 360}});
  state.placements.push_back({{0, 0, 640, 360}, {10, 0, 620, 360}, 1});
  state.badge = Rect{1200, 16, 64, 24};
  state.has_shared = true;
  EXPECT_EQ(session_state_json(state),
            R"({"status":"live","canvas":{"width":1280,"height":720},"sources":[],"layout":"freeform","focus":1,)"
            R"("boost":null,"inkTool":{"tool":"laser","color":"white","width":2.5,"fading":false},)"
            R"("freeform":[{"source":1,"rect":{"x":0.0,"y":0.0,"w":640.0,"h":360.0}}],)"
            R"("placements":[{"id":1,"cell":{"x":0.0,"y":0.0,"w":640.0,"h":360.0},)"
            R"("rect":{"x":10.0,"y":0.0,"w":620.0,"h":360.0}}],"badge":{"x":1200.0,"y":16.0,"w":64.0,"h":24.0},)"
            R"("hasShared":true})");
}

TEST(SessionStateJson, FloatsAreShortestAndNonFiniteIsNull) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {4.0f, "4.0"},         {0.1f, "0.1"},       {0.9f, "0.9"},       {-0.0f, "-0.0"},
      {1e-7f, "1e-7"},       {1e13f, "1e13"},     {123456.5f, "123456.5"},
      {std::numeric_limits<float>::quiet_NaN(), "null"}, {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_f32(out, c.value);
    EXPECT_EQ(out, c.text);
  }
  SessionState state;
  // One NaN turns only its own member into null. The rest of the rect is still written.
  state.badge = Rect{std::numeric_limits<float>::quiet_NaN(), 0, 10, 5};
  const auto json = session_state_json(state);
  EXPECT_NE(json.find(R"("badge":{"x":null,"y":0.0,"w":10.0,"h":5.0})"), std::string::npos) << json;
}

TEST(SessionStateJson, StringsAreEscapedAndAlwaysUtf8) {
  struct Case {
    std::string in;
    const char* out;
  };
  // Valid UTF-8 passes through unescaped, while the lone 0xFF byte is replaced by U+FFFD, the
  // bytes EF BF BD. The space after \xff is needed: without it the b of byte would be read as
  // another hex digit.
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nnext\ttab", R"("line\nnext\ttab")"},
      {std::string("\x01", 1), R"("\u0001")"},
      {"écran — ok", "\"écran — ok\""},
      {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},
  };
  for (const auto& c : cases) {
    std::string out;
    write_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// These payloads leave out what is not set, unlike the session state, which writes null: no stroke
// without an id, no source without a number, and no blurEdit when it is false.
TEST(EventPayloads, InkCommandToastAndNavigate) {
  EXPECT_EQ(ink_command_json(InkOp::Undo, std::nullopt), R"({"op":"undo","scope":"all"})");
  EXPECT_EQ(ink_command_json(InkOp::Undo, 7u), R"({"op":"undo","scope":"all","stroke":7})");
  EXPECT_EQ(ink_command_json(InkOp::Clear, std::nullopt), R"({"op":"clear","scope":"all"})");
  EXPECT_EQ(toast_json({ToastLevel::Warn, "Terminal was closed and taken off."}),
            R"({"level":"warn","message":"Terminal was closed and taken off."})");
  EXPECT_EQ(navigate_request_json({UiView::Combos, std::nullopt, false}), R"({"view":"combos"})");
  EXPECT_EQ(navigate_request_json({UiView::Session, 4u, true}), R"({"view":"session","source":4,"blurEdit":true})");
}

}  // namespace
}  // namespace brelvano::app
