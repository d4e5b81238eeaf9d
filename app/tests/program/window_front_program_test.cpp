// Bringing a source's window to the front in the real program, from Studio's page on a
// desktop that openbox manages: a covered xterm comes forward as the active window on top
// of the stacking, an iconified one comes back, a test pattern has no window, a closed one
// is gone; and the permission request answers granted on this platform.

#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <cstring>
#include <vector>

#include "program/desktop.hpp"

namespace brelvano::app {
namespace {

using namespace testing;
using nlohmann::json;

// A root property of 32-bit words, read on a connection of the test's own.
std::vector<std::uint32_t> root_words(const char* name) {
  std::vector<std::uint32_t> out;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) == 0) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::strlen(name), name), nullptr);
    if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
      auto* reply =
          xcb_get_property_reply(c, xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 4096), nullptr);
      if (reply != nullptr && reply->format == 32) {
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        out.assign(v, v + xcb_get_property_value_length(reply) / 4);
      }
      std::free(reply);
    }
    std::free(atom);
  }
  xcb_disconnect(c);
  return out;
}

// The window is _NET_ACTIVE_WINDOW and last (topmost) in _NET_CLIENT_LIST_STACKING.
bool in_front(unsigned long window) {
  const auto active = root_words("_NET_ACTIVE_WINDOW");
  const auto stacking = root_words("_NET_CLIENT_LIST_STACKING");
  return !active.empty() && active.front() == window && !stacking.empty() && stacking.back() == window;
}

std::uint32_t front_source_of(const json& state, std::uint64_t window) {
  for (const auto& s : state["sources"]) {
    if (s["window"] == window) return s["id"];
  }
  return 0;
}

class WindowFrontProgram : public OnOpenbox {};

TEST_F(WindowFrontProgram, ACoveredOrIconifiedXtermComesForwardAndATestPatternHasNoWindow) {
  Xterm covered("red", "brelvano-covered", 200, 300);
  Xterm cover("blue", "brelvano-cover", 200, 300);
  Xterm closing("red", "brelvano-closing", 900, 300);
  ASSERT_TRUE(covered.ok() && cover.ok() && closing.ok());
  DrivenProgram program({.settings = {{"outputResolution", "720p"}}});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto a = program.listed_window(covered.title()).value_or(0);
  const auto b = program.listed_window(cover.title()).value_or(0);
  const auto c = program.listed_window(closing.title()).value_or(0);
  ASSERT_TRUE(a && b && c) << program.log();
  ASSERT_TRUE(program.invoke("start_session", "{request: {windows: [" + std::to_string(a) + "," + std::to_string(b) +
                                                  "," + std::to_string(c) + ", 9000001], present: false}}")
                  .starts_with("ok "))
      << program.log();
  ASSERT_TRUE(eventually([&] { return program.last_state()["status"] == "draft"; })) << program.log();
  const auto state = program.last_state();
  const std::uint32_t sa = front_source_of(state, a);
  const std::uint32_t sc = front_source_of(state, c);
  const std::uint32_t st = front_source_of(state, 9000001);
  ASSERT_TRUE(sa && sc && st) << state.dump();

  activate(cover.window());
  ASSERT_TRUE(eventually([&] { return in_front(cover.window()); }));
  auto reply = program.call("bring_window_to_front", {{"source", sa}});
  EXPECT_EQ(reply, (json{{"source", sa}, {"windowRaised", true}, {"needsAccessibility", false}}));
  EXPECT_TRUE(eventually([&] { return in_front(covered.window()); })) << "active and on top of the stacking";

  // Iconified, it comes back raised.
  run_command("xdotool windowminimize --sync " + std::to_string(covered.window()) + " 2>/dev/null");
  activate(cover.window());
  ASSERT_TRUE(eventually([&] { return in_front(cover.window()); }));
  reply = program.call("bring_window_to_front", {{"source", sa}});
  EXPECT_EQ(reply["windowRaised"], true) << reply.dump();
  EXPECT_TRUE(eventually([&] { return in_front(covered.window()); }));

  auto refused = program.reply("bring_window_to_front", {{"source", st}});
  EXPECT_EQ(refused["error"]["code"], "invalidArgument") << refused.dump();
  EXPECT_EQ(refused["error"]["message"],
            "Test patterns are part of Brelvano: there is no app window to bring to the front.");

  // Closed: its window is gone, until the poll worker drops the source.
  // The state is held while the loop reads it: a range over a member of the returned value
  // would read the value after it is destroyed.
  std::string label;
  const auto now = program.last_state();
  for (const auto& s : now["sources"]) {
    if (s["id"] == sc) label = s["appName"];
  }
  ::kill(closing.pid(), SIGKILL);
  EXPECT_TRUE(eventually([&] { return !find_window_by_name("^" + closing.title() + "$"); }));
  refused = program.reply("bring_window_to_front", {{"source", sc}});
  EXPECT_EQ(refused["error"]["code"], "notFound") << refused.dump();
  const std::string message = refused["error"].value("message", "");
  EXPECT_TRUE(message == label + "'s window is gone." || message == "unknown source " + std::to_string(sc))
      << message << " (the source's app: " << label << ")";

  EXPECT_EQ(program.call("request_accessibility_permission"), "granted");
}

}  // namespace
}  // namespace brelvano::app
