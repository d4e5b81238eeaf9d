// The floating remote in the real program on a desktop that openbox manages: it appears at
// the work area's bottom right when the user leaves Studio during a live session, floats on
// every desktop without taking the keyboard, drives the session with clicks, hides on
// request, remembers where it was dragged and keeps itself on the screen.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "program/desktop.hpp"

namespace brelvano::app {
namespace {

using namespace testing;
using nlohmann::json;

struct Xcb {
  Xcb() : c(xcb_connect(nullptr, nullptr)) {}
  ~Xcb() { xcb_disconnect(c); }
  xcb_atom_t atom(const char* name) const {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::strlen(name), name), nullptr);
    const xcb_atom_t out = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return out;
  }
  xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }
  std::vector<std::uint32_t> words(xcb_window_t window, const char* name) const {
    std::vector<std::uint32_t> out;
    const xcb_atom_t property = atom(name);
    if (property == XCB_ATOM_NONE) return out;
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ANY, 0, 4096), nullptr);
    if (reply != nullptr && reply->format == 32) {
      const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      out.assign(v, v + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return out;
  }
  bool viewable(xcb_window_t window) const {
    auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool out = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return out;
  }
  // x, y on the root and width, height of the window's inside.
  std::optional<std::array<int, 4>> frame(xcb_window_t window) const {
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root(), 0, 0), nullptr);
    std::optional<std::array<int, 4>> out;
    if (geometry != nullptr && at != nullptr) out = std::array<int, 4>{at->dst_x, at->dst_y, geometry->width, geometry->height};
    std::free(geometry);
    std::free(at);
    return out;
  }
  xcb_connection_t* c;
};

// What the root's substructure told of maps, from the first event on: every window mapped on
// the root and every window the window manager put into a frame, in order.
class MapWatch {
 public:
  MapWatch() : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_) != 0) return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    ok_ = xcb_request_check(c_, xcb_change_window_attributes_checked(c_, root, XCB_CW_EVENT_MASK, &mask)) == nullptr;
  }
  ~MapWatch() { xcb_disconnect(c_); }
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;
  bool ok() const { return ok_; }

  // How often `client` was mapped so far, itself on the root or in a frame: a round trip
  // first, so that every event the server sent before it has been read.
  int maps_of(xcb_window_t client) {
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      switch (event->response_type & 0x7f) {
        case XCB_MAP_NOTIFY: mapped_.push_back(reinterpret_cast<xcb_map_notify_event_t*>(event)->window); break;
        case XCB_REPARENT_NOTIFY: {
          const auto* reparent = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
          frames_.emplace_back(reparent->window, reparent->parent);
          break;
        }
        default: break;
      }
      std::free(event);
    }
    int n = 0;
    for (const xcb_window_t window : mapped_) {
      const bool frame = std::ranges::any_of(frames_, [&](const auto& f) { return f.first == client && f.second == window; });
      if (window == client || frame) ++n;
    }
    return n;
  }

 private:
  xcb_connection_t* c_;
  bool ok_ = false;
  std::vector<xcb_window_t> mapped_;
  std::vector<std::pair<xcb_window_t, xcb_window_t>> frames_;  // client, the frame it went into
};

class RemoteProgram : public OnOpenbox {
 protected:
  static void listen_remote(const DrivenProgram& program) {
    ASSERT_EQ(program.studio().run("window.__remote = [];"
                                   "window.__BRELVANO_IPC__.listen('remote_action', (r) => window.__remote.push(r));"
                                   "done('listening');"),
              "listening");
  }
  static json remote_events(const DrivenProgram& program) { return program.studio().run("done(window.__remote);"); }
  static json settings_file(const DrivenProgram& program, const char* name) {
    std::ifstream file(program.folder() / "config" / "com.tivrelund.brelvano" / name);
    return json::parse(file, nullptr, false);
  }
  static void click(int x, int y) {
    run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  }
  // A press on the header at (x, y), carried to (to_x, y) in steps, released there.
  static void drag(int x, int y, int to_x) {
    run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1");
    const int step = to_x > x ? 50 : -50;
    for (int at = x + step; (step > 0) ? at < to_x : at > to_x; at += step) {
      run_command("xdotool mousemove " + std::to_string(at) + " " + std::to_string(y) + " sleep 0.02");
    }
    run_command("xdotool mousemove " + std::to_string(to_x) + " " + std::to_string(y) + " sleep 0.1 mouseup 1");
  }
};

TEST_F(RemoteProgram, LeavingStudioDuringALiveSessionShowsTheRemoteWhichDrivesTheSessionAndHidesOnRequest) {
  Xterm xterm("red", "brelvano-remote-xterm", 200, 300);
  ASSERT_TRUE(xterm.ok());
  DrivenProgram program({.settings = {{"outputResolution", "720p"}}});
  ASSERT_TRUE(program.ok()) << program.log();
  listen_remote(program);
  const auto window = program.listed_window(xterm.title()).value_or(0);
  ASSERT_TRUE(window) << program.log();
  ASSERT_TRUE(program.go_live("[" + std::to_string(window) + "]").starts_with("ok ")) << program.log();
  ASSERT_TRUE(eventually([&] { return program.session_state()["status"] == "live"; }));

  Xcb x;
  activate(xterm.window());
  std::optional<unsigned long> remote;
  ASSERT_TRUE(eventually([&] {
    remote = find_window_by_name("^Brelvano Remote$");
    return remote && x.viewable(*remote);
  })) << program.log();
  const auto area = x.words(x.root(), "_NET_WORKAREA");
  ASSERT_GE(area.size(), 4u);
  const int right = static_cast<int>(area[0] + area[2]);
  const int bottom = static_cast<int>(area[1] + area[3]);
  std::optional<std::array<int, 4>> frame;
  EXPECT_TRUE(eventually([&] {
    frame = x.frame(*remote);
    return frame && *frame == std::array<int, 4>{right - 256, bottom - 220, 232, 196};
  })) << (frame ? json(*frame).dump() : "no frame");
  EXPECT_TRUE(eventually([&] {
    const auto state = x.words(*remote, "_NET_WM_STATE");
    return std::find(state.begin(), state.end(), x.atom("_NET_WM_STATE_ABOVE")) != state.end();
  }));
  EXPECT_EQ(x.words(*remote, "_NET_WM_DESKTOP"), std::vector<std::uint32_t>{0xFFFFFFFFu}) << "on every desktop";
  EXPECT_TRUE(program.wait_log("floating remote shown at")) << program.log();
  EXPECT_TRUE(program.wait_log("(Studio NotFrontmost)")) << program.log();
  const int rx = right - 256;
  const int ry = bottom - 220;

  // Go Live / Pause at (12, 104, 208 × 40): the session pauses, the keyboard stays with the xterm.
  click(rx + 112, ry + 124);
  EXPECT_TRUE(eventually([&] { return program.session_state()["status"] == "paused"; })) << program.log();
  EXPECT_EQ(x.words(x.root(), "_NET_ACTIVE_WINDOW"), std::vector<std::uint32_t>{static_cast<std::uint32_t>(xterm.window())});
  const json sharing = {{"action", "sharing"}, {"source", nullptr}, {"ok", true}, {"message", nullptr}};
  EXPECT_TRUE(eventually([&] {
    const auto events = remote_events(program);
    return events.is_array() && !events.empty() && events.back() == sharing;
  })) << remote_events(program).dump();

  // Studio comes to the front: the remote goes.
  const auto studio = find_window_by_name("^Brelvano Studio$");
  ASSERT_TRUE(studio);
  activate(*studio);
  EXPECT_TRUE(eventually([&] { return !x.viewable(*remote); })) << program.log();
  EXPECT_TRUE(program.wait_log("floating remote hidden"));

  // Away again: back. "Hide remote" from the More menu (the last item) hides it while the
  // user stays away; after Studio returns and leaves again it is back.
  activate(xterm.window());
  ASSERT_TRUE(eventually([&] { return x.viewable(*remote); })) << program.log();
  click(rx + 210, ry + 18);
  run_command("sleep 0.5; xdotool key Up sleep 0.2 key Return");
  EXPECT_TRUE(eventually([&] { return !x.viewable(*remote); })) << program.log();
  const json hide = {{"action", "hideRemote"}, {"source", nullptr}, {"ok", true}, {"message", nullptr}};
  EXPECT_TRUE(eventually([&] { return remote_events(program).back() == hide; })) << remote_events(program).dump();
  activate(xterm.window());
  run_command("sleep 1");
  EXPECT_FALSE(x.viewable(*remote)) << "hidden while the user stays away from Studio";
  // Studio stays in front for a few of the remote's rounds (five a second), as a person's
  // visit does: one shorter than a round can go unseen.
  activate(*studio);
  run_command("sleep 1");
  activate(xterm.window());
  EXPECT_TRUE(eventually([&] { return x.viewable(*remote); })) << program.log();
}

// Going Live from Studio opens the Presenter, and openbox hands it the focus for a moment
// before Studio has it back: the program's own window in front is no reason for the remote.
// It is mapped once, when the user turns to another application, and never before.
TEST_F(RemoteProgram, GoingLiveFromStudioMapsNoRemoteWhileStudioStaysInFront) {
  Xterm xterm("red", "brelvano-remote-going-live", 200, 300);
  ASSERT_TRUE(xterm.ok());
  // The standby Presenter opened at launch is the one Go Live shows.
  DrivenProgram program({.settings = {{"outputResolution", "720p"}}});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto window = program.listed_window(xterm.title()).value_or(0);
  ASSERT_TRUE(window) << program.log();
  const auto studio = find_window_by_name("^Brelvano Studio$");
  ASSERT_TRUE(studio);
  Xcb x;
  const std::vector<std::uint32_t> studio_active{static_cast<std::uint32_t>(*studio)};
  activate(*studio);
  ASSERT_TRUE(eventually([&] { return x.words(x.root(), "_NET_ACTIVE_WINDOW") == studio_active; }));

  MapWatch watch;
  ASSERT_TRUE(watch.ok());
  // As Studio does it: a draft of the window, then Go Live, which opens the Presenter.
  ASSERT_TRUE(program.invoke("start_session", "{request: {windows: [" + std::to_string(window) +
                                                  "], present: false, layout: 'autoGrid'}}")
                  .starts_with("ok "))
      << program.log();
  ASSERT_TRUE(program.invoke("open_presenter", "{live: true}").starts_with("ok ")) << program.log();
  ASSERT_TRUE(eventually([&] { return program.session_state()["status"] == "live"; })) << program.log();
  ASSERT_TRUE(eventually([&] { return presenter_window().has_value() && x.viewable(*presenter_window()); }));
  EXPECT_TRUE(eventually([&] { return x.words(x.root(), "_NET_ACTIVE_WINDOW") == studio_active; }))
      << "Studio is in front again once the Presenter is open";

  activate(xterm.window());
  std::optional<unsigned long> remote;
  ASSERT_TRUE(eventually([&] {
    remote = find_window_by_name("^Brelvano Remote$");
    return remote && x.viewable(*remote);
  })) << program.log();
  EXPECT_EQ(watch.maps_of(static_cast<xcb_window_t>(*remote)), 1) << program.log();
  EXPECT_EQ(program.log_count("floating remote shown at"), 1u) << program.log();
}

TEST_F(RemoteProgram, TheDraggedPlaceIsSavedAndADropOffTheEdgeSnapsBack) {
  Xterm xterm("blue", "brelvano-remote-drag", 200, 300);
  ASSERT_TRUE(xterm.ok());
  DrivenProgram program({.settings = {{"outputResolution", "720p"}}});
  ASSERT_TRUE(program.ok()) << program.log();
  listen_remote(program);
  const auto window = program.listed_window(xterm.title()).value_or(0);
  ASSERT_TRUE(window);
  ASSERT_TRUE(program.go_live("[" + std::to_string(window) + "]").starts_with("ok ")) << program.log();
  activate(xterm.window());
  Xcb x;
  std::optional<unsigned long> remote;
  ASSERT_TRUE(eventually([&] {
    remote = find_window_by_name("^Brelvano Remote$");
    return remote && x.viewable(*remote);
  })) << program.log();
  std::optional<std::array<int, 4>> start;
  ASSERT_TRUE(eventually([&] { return (start = x.frame(*remote)).has_value() && (*start)[0] > 300; }));
  const auto area = x.words(x.root(), "_NET_WORKAREA");
  ASSERT_GE(area.size(), 4u);
  const int right = static_cast<int>(area[0] + area[2]);

  // 300 px to the left by the header.
  const int hx = (*start)[0] + 60;
  const int hy = (*start)[1] + 18;
  drag(hx, hy, hx - 300);
  const json left = {{"x", (*start)[0] - 300}, {"y", (*start)[1]}};
  EXPECT_TRUE(eventually([&] {
    const auto saved = settings_file(program, "remote.json");
    return saved.is_object() && saved["x"] == left["x"] && saved["y"] == left["y"];
  })) << settings_file(program, "remote.json").dump() << "\n" << program.log();
  EXPECT_TRUE(eventually([&] { return x.frame(*remote) && (*x.frame(*remote))[0] == (*start)[0] - 300; }));

  // Dropped half off the right edge: back with its right edge on the screen's.
  drag(hx - 300, hy, right - 60);
  EXPECT_TRUE(eventually([&] {
    const auto saved = settings_file(program, "remote.json");
    return saved.is_object() && saved["x"] == right - 232;
  })) << settings_file(program, "remote.json").dump();
  EXPECT_TRUE(eventually([&] { return x.frame(*remote) && (*x.frame(*remote))[0] == right - 232; }));

  // Draw (84, 36, 64 × 58) flips showWindowTools in settings.json; two quick presses end
  // where they started.
  std::optional<std::array<int, 4>> now;
  ASSERT_TRUE(eventually([&] { return (now = x.frame(*remote)).has_value(); }));
  const int dx = (*now)[0] + 116;
  const int dy = (*now)[1] + 65;
  const bool before = settings_file(program, "settings.json").value("showWindowTools", true);
  click(dx, dy);
  const auto draws = [&] {
    std::size_t n = 0;
    for (const auto& e : remote_events(program)) n += e["action"] == "drawTools" && e["ok"] == true;
    return n;
  };
  EXPECT_TRUE(eventually([&] { return draws() == 1; })) << remote_events(program).dump() << program.log();
  EXPECT_EQ(settings_file(program, "settings.json").value("showWindowTools", before), !before);
  run_command("xdotool mousemove " + std::to_string(dx) + " " + std::to_string(dy) + " click --repeat 2 --delay 40 1");
  EXPECT_TRUE(eventually([&] { return draws() == 3; })) << remote_events(program).dump();
  EXPECT_EQ(settings_file(program, "settings.json").value("showWindowTools", before), !before)
      << "each press flips the other's result";
}


TEST_F(RemoteProgram, ASavedPlaceFromAnEarlierRunIsWhereItAppears) {
  Xterm xterm("red", "brelvano-remote-saved", 200, 300);
  ASSERT_TRUE(xterm.ok());
  DrivenProgram program({.settings = {{"outputResolution", "720p"}},
                         .settings_files = {{"remote.json", R"({"x":1000,"y":700,"extra":true})"}}});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto window = program.listed_window(xterm.title()).value_or(0);
  ASSERT_TRUE(window);
  ASSERT_TRUE(program.go_live("[" + std::to_string(window) + "]").starts_with("ok ")) << program.log();
  activate(xterm.window());
  Xcb x;
  std::optional<unsigned long> remote;
  ASSERT_TRUE(eventually([&] {
    remote = find_window_by_name("^Brelvano Remote$");
    return remote && x.viewable(*remote);
  })) << program.log();
  std::optional<std::array<int, 4>> frame;
  EXPECT_TRUE(eventually([&] {
    frame = x.frame(*remote);
    return frame && *frame == std::array<int, 4>{1000, 700, 232, 196};
  })) << (frame ? json(*frame).dump() : "no frame");
}

}  // namespace
}  // namespace brelvano::app
