// The window tools' input layer on a real X display: what it reports of its visibility, the
// keyboard it takes while armed and hands back when disarmed, Escape reaching it as a key,
// and clicks on the part the toolbar overlaps going to the toolbar; and the toolbar's rounded
// corners showing what lies under them without a compositing manager.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <vector>

#include "brelvano/platform/compositing.hpp"
#include "brelvano/platform/window_highlight.hpp"
#include "brelvano/platform/window_tool_delivery.hpp"
#include "support/gtk_fixture.hpp"
#include "support/highlight_target.hpp"

extern char** environ;

namespace brelvano::platform {
namespace {

using namespace std::chrono_literals;
using namespace testing;

bool tools_viewable(Window w) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(xdisplay(), w, &attributes) != 0 && attributes.map_state == IsViewable;
}

// Everything X has for us now is handled: the requests are answered and the events they
// caused are dispatched.
void drain() {
  for (int i = 0; i < 3; ++i) {
    XSync(xdisplay(), False);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
}

// An override-redirect window of GTK's at a place of the root.
GtkWidget* popup_at(int x, int y, int w, int h) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(window), x, y);
  gtk_window_set_default_size(GTK_WINDOW(window), w, h);
  gtk_widget_show(window);
  EXPECT_TRUE(pump_until([&] { return tools_viewable(xid_of(window)); }));
  return window;
}

// The events the window-tool handler hears, in order.
class Heard {
 public:
  Heard() {
    set_window_tool_handler([this](WindowId, WindowToolEvent event) { events_.push_back(std::move(event)); });
  }
  ~Heard() { set_window_tool_handler({}); }

  std::vector<bool> visibles() const {
    std::vector<bool> out;
    for (const auto& e : events_) {
      if (e.kind == WindowToolEvent::Kind::Layer && e.layer.kind == LayerEvent::Kind::Visible) out.push_back(e.layer.visible);
    }
    return out;
  }
  std::vector<LayerInput> inputs() const {
    std::vector<LayerInput> out;
    for (const auto& e : events_) {
      if (e.kind == WindowToolEvent::Kind::Layer && e.layer.kind == LayerEvent::Kind::Input) out.push_back(e.layer.input);
    }
    return out;
  }
  std::vector<ToolbarAction> toolbar() const {
    std::vector<ToolbarAction> out;
    for (const auto& e : events_) {
      if (e.kind == WindowToolEvent::Kind::Toolbar) out.push_back(e.toolbar);
    }
    return out;
  }
  bool escaped() const {
    const auto in = inputs();
    return std::any_of(in.begin(), in.end(), [](const LayerInput& i) { return i.kind == LayerInput::Kind::Escape; });
  }
  void clear() { events_.clear(); }

 private:
  std::vector<WindowToolEvent> events_;
};

// What a server that works out the visibility of a composited window would send it.
void send_visibility(Window window, int state) {
  XEvent event{};
  event.xvisibility.type = VisibilityNotify;
  event.xvisibility.display = xdisplay();
  event.xvisibility.window = window;
  event.xvisibility.state = state;
  XSendEvent(xdisplay(), window, False, VisibilityChangeMask, &event);
  XSync(xdisplay(), False);
}

class CompositingManager {
 public:
  CompositingManager() {
    char name[] = "xcompmgr";
    char* argv[] = {name, nullptr};
    if (posix_spawnp(&pid_, "xcompmgr", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~CompositingManager() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

Window focused() {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(xdisplay(), &focus, &revert);
  return focus;
}

std::pair<int, int> root_position(Window w) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(xdisplay(), w, &attributes);
  return {attributes.x, attributes.y};
}

bool input_shape_covers(Window window, int x, int y) {
  int count = 0;
  int ordering = 0;
  XRectangle* rects = XShapeGetRectangles(xdisplay(), window, ShapeInput, &count, &ordering);
  bool covered = false;
  for (int i = 0; i < count; ++i) {
    if (x >= rects[i].x && y >= rects[i].y && x < rects[i].x + rects[i].width && y < rects[i].y + rects[i].height) {
      covered = true;
    }
  }
  if (rects != nullptr) XFree(rects);
  return covered;
}

void click(int x, int y) {
  XTestFakeMotionEvent(xdisplay(), -1, x, y, CurrentTime);
  XTestFakeButtonEvent(xdisplay(), 1, True, CurrentTime);
  XTestFakeButtonEvent(xdisplay(), 1, False, CurrentTime);
  XSync(xdisplay(), False);
}

// The pixel value of a colour on the default screen.
unsigned long pixel_value(unsigned short r, unsigned short g, unsigned short b) {
  Display* d = xdisplay();
  XColor colour{};
  colour.red = static_cast<unsigned short>(r * 257);
  colour.green = static_cast<unsigned short>(g * 257);
  colour.blue = static_cast<unsigned short>(b * 257);
  XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &colour);
  return colour.pixel;
}

// A plain override-redirect X window filled with one colour, mapped on top.
struct ColourWindow {
  ColourWindow(int x, int y, int w, int h, unsigned long colour) : pixel(colour) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = pixel;
    window = XCreateWindow(xdisplay(), DefaultRootWindow(xdisplay()), x, y, static_cast<unsigned>(w),
                           static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(xdisplay(), window);
    XSync(xdisplay(), False);
  }
  ~ColourWindow() {
    XDestroyWindow(xdisplay(), window);
    XSync(xdisplay(), False);
  }
  ColourWindow(const ColourWindow&) = delete;
  ColourWindow& operator=(const ColourWindow&) = delete;
  Window window = None;
  unsigned long pixel = 0;
};

// What the screen shows at some root points, in the order given.
std::vector<unsigned long> screen_pixels(const std::vector<std::pair<int, int>>& points) {
  std::vector<unsigned long> out;
  for (const auto& [x, y] : points) {
    XImage* image = XGetImage(xdisplay(), DefaultRootWindow(xdisplay()), x, y, 1, 1, AllPlanes, ZPixmap);
    out.push_back(image != nullptr ? XGetPixel(image, 0, 0) & 0xFFFFFFul : ~0ul);
    if (image != nullptr) XDestroyImage(image);
  }
  return out;
}

void press_escape() {
  const KeyCode escape = XKeysymToKeycode(xdisplay(), XK_Escape);
  XTestFakeKeyEvent(xdisplay(), escape, True, CurrentTime);
  XTestFakeKeyEvent(xdisplay(), escape, False, CurrentTime);
  XSync(xdisplay(), False);
}

// A shown layer hears X's visibility reports only when they change what the tools thread
// last heard: the ordering's own shown and hidden are never repeated.
TEST(WindowToolsX11, TheLayerReportsVisibilityChangesFromXOnce) {
  ensure_gtk();
  // Without a manager the layer is input-only, and X reports no visibility of such a window.
  CompositingManager manager;
  if (!manager.started()) GTEST_SKIP() << "xcompmgr is not installed (scripts/deps.sh)";
  ASSERT_TRUE(pump_until([] { return screen_is_composited(); }));
  Heard heard;
  GtkWidget* client = popup_at(100, 100, 300, 200);
  constexpr std::uint64_t kKey = 11;
  std::vector<HighlightTarget> targets = {
      terminal_target(xid_of(client), kKey, {100, 100, 300, 200}, WindowToolsConfig{.tool = ToolKind::Pen, .keep_visible = true})};
  sync_highlights(targets);
  const Window layer = snapshot_highlight_targets().at(kKey).input_layer;
  ASSERT_NE(layer, 0u);
  ASSERT_TRUE(pump_until([&] { return tools_viewable(layer); }));
  ASSERT_EQ(visual_depth(layer), 32) << "with a compositing manager the layer is an ARGB window";
  drain();
  EXPECT_EQ(heard.visibles(), std::vector<bool>{true}) << "the map's own report repeats nothing";

  // Covered fully by another override-redirect window. A redirected window counts as
  // unobscured to this server, so what a server that tracked it would say is sent as well.
  GtkWidget* cover = popup_at(50, 50, 500, 400);
  send_visibility(layer, VisibilityFullyObscured);
  ASSERT_TRUE(pump_until([&] { return heard.visibles().size() == 2; }));
  EXPECT_EQ(heard.visibles(), (std::vector<bool>{true, false}));
  send_visibility(layer, VisibilityFullyObscured);
  drain();
  EXPECT_EQ(heard.visibles().size(), 2u) << "no change, no report";

  // Uncovered, then partly covered: shown once.
  gtk_widget_hide(cover);
  send_visibility(layer, VisibilityUnobscured);
  ASSERT_TRUE(pump_until([&] { return heard.visibles().size() == 3; }));
  EXPECT_EQ(heard.visibles(), (std::vector<bool>{true, false, true}));
  send_visibility(layer, VisibilityPartiallyObscured);
  drain();
  EXPECT_EQ(heard.visibles().size(), 3u) << "partly covered still shows";

  // Covered, then hidden with the overlays: the thread heard the hiding already.
  send_visibility(layer, VisibilityFullyObscured);
  ASSERT_TRUE(pump_until([&] { return heard.visibles().size() == 4; }));
  targets[0].on_screen = false;
  sync_highlights(targets);
  drain();
  EXPECT_FALSE(tools_viewable(layer));
  EXPECT_EQ(heard.visibles(), (std::vector<bool>{true, false, true, false}));
  send_visibility(layer, VisibilityUnobscured);
  drain();
  EXPECT_EQ(heard.visibles().size(), 4u) << "a report for the hidden layer says nothing";

  // Shown again by the ordering.
  targets[0].on_screen = true;
  sync_highlights(targets);
  drain();
  EXPECT_EQ(heard.visibles(), (std::vector<bool>{true, false, true, false, true}));

  sync_highlights({});
  layer_window_released(WindowId{kKey});
  gtk_widget_destroy(cover);
  gtk_widget_destroy(client);
  drain();
}

// Armed while ordered in, the layer takes the keyboard; Escape pressed as a key reaches it;
// the disarm that follows hands the keyboard to the window that had it, or to the shared
// window when that one is gone. A click where the toolbar lies over the layer is the
// toolbar's, a click elsewhere the layer's.
TEST(WindowToolsX11, TheArmedLayerTakesTheKeyboardAndHandsItBackAndTheToolbarKeepsItsClicks) {
  ensure_gtk();
  Heard heard;
  // At the bottom of the screen and narrower than the toolbar and the tab side by side: the
  // toolbar lies inside the window, over the layer.
  const core::Rect frame{100, 780, 400, 300};
  GtkWidget* shared = popup_at(100, 780, 400, 300);
  GtkWidget* other = popup_at(900, 100, 200, 100);
  constexpr std::uint64_t kKey = 12;
  const WindowToolsConfig pen{.tool = ToolKind::Pen};
  const std::vector<HighlightTarget> targets = {terminal_target(xid_of(shared), kKey, frame, pen)};
  sync_highlights(targets);
  const OverlayNumbers numbers = snapshot_highlight_targets().at(kKey);
  const Window layer = numbers.input_layer;
  const Window toolbar = numbers.toolbar;
  ASSERT_NE(layer, 0u);
  ASSERT_TRUE(pump_until([&] { return tools_viewable(toolbar); }));

  struct Case {
    const char* name;
    bool other_goes;  // the window that had the keyboard is gone by the disarm
    Window expected;
  };
  const Case cases[] = {{"the window that had it", false, xid_of(other)}, {"the shared window", true, xid_of(shared)}};
  for (const Case& c : cases) {
    heard.clear();
    XSetInputFocus(xdisplay(), xid_of(other), RevertToParent, CurrentTime);
    ASSERT_TRUE(pump_until([&] { return focused() == xid_of(other); })) << c.name;
    sync_window_tools_panels(kKey, pen);
    ASSERT_TRUE(pump_until([&] { return tools_viewable(layer) && focused() == layer; })) << c.name;
    if (c.other_goes) {
      gtk_widget_hide(other);
      ASSERT_TRUE(pump_until([&] { return !tools_viewable(xid_of(other)); })) << c.name;
    }
    press_escape();
    ASSERT_TRUE(pump_until([&] { return heard.escaped(); })) << c.name << ": Escape reaches the layer";
    // What the window-tool handler does with Escape.
    sync_window_tools_panels(std::nullopt, pen);
    EXPECT_TRUE(pump_until([&] { return focused() == c.expected; })) << c.name << ": focus 0x" << std::hex << focused();
    EXPECT_FALSE(tools_viewable(layer)) << c.name;
  }

  // Armed again: the toolbar's part of the layer takes no input, the rest does.
  gtk_widget_show(other);
  sync_window_tools_panels(kKey, pen);
  ASSERT_TRUE(pump_until([&] { return tools_viewable(layer) && focused() == layer; }));
  const auto [bar_x, bar_y] = root_position(toolbar);
  ASSERT_GT(bar_y, frame.y);
  ASSERT_LT(bar_y + 30, frame.y + frame.h) << "the toolbar lies inside the window";
  const int on_bar_x = bar_x + 41, on_bar_y = bar_y + 15;  // the Pen button
  EXPECT_FALSE(input_shape_covers(layer, on_bar_x - 100, on_bar_y - 780));
  EXPECT_TRUE(input_shape_covers(layer, 200, 100));

  heard.clear();
  click(on_bar_x, on_bar_y);
  ASSERT_TRUE(pump_until([&] { return !heard.toolbar().empty(); })) << "the click is the toolbar's";
  EXPECT_EQ(heard.toolbar(), std::vector<ToolbarAction>{ToolbarAction::pick(ToolKind::Pen)});
  EXPECT_TRUE(heard.inputs().empty()) << "the layer sees nothing of it";

  heard.clear();
  click(300, 880);
  const auto presses = [&] {
    std::vector<PointerEvent> out;
    for (const auto& in : heard.inputs()) {
      if (in.kind == LayerInput::Kind::Pointer) out.push_back(in.pointer);
    }
    return out;
  };
  ASSERT_TRUE(pump_until([&] { return presses().size() >= 2; })) << "the click elsewhere is the layer's";
  const PointerSample at{200.0f, 100.0f, 0.5f};
  EXPECT_EQ(presses(), (std::vector<PointerEvent>{{{at}, PointerPhase::Down, PointerKind::Mouse},
                                                  {{at}, PointerPhase::Up, PointerKind::Mouse}}));
  EXPECT_TRUE(heard.toolbar().empty());

  sync_window_tools_panels(std::nullopt, pen);
  sync_highlights({});
  gtk_widget_destroy(other);
  gtk_widget_destroy(shared);
  drain();
}

// Without a compositing manager the toolbar's ARGB window would show its clear corners black;
// cut to its rounded rectangle, each rounded corner shows the window below it and each square
// corner (where the toolbar meets the outline) the toolbar's own colour.
TEST(WindowToolsX11, WithoutACompositingManagerTheToolbarsRoundedCornersShowWhatLiesUnder) {
  ensure_gtk();
  ASSERT_TRUE(pump_until([] { return !screen_is_composited(); })) << "no compositing manager runs";
  const ColourWindow backdrop(0, 0, 1920, 1080, pixel_value(0, 0, 255));
  const unsigned long bar_colour = pixel_value(30, 142, 90);  // the target's state colour
  struct Case {
    const char* name;
    core::Rect frame;
    bool top_left_square;  // below the window the toolbar's top left meets the outline
  };
  const Case cases[] = {
      {"below the window", {100, 100, 600, 300}, true},
      {"inside the window, at the bottom of the screen", {100, 780, 600, 300}, false},
  };
  std::uint64_t key = 20;
  for (const Case& c : cases) {
    const ColourWindow shared(static_cast<int>(c.frame.x), static_cast<int>(c.frame.y), static_cast<int>(c.frame.w),
                              static_cast<int>(c.frame.h), pixel_value(0, 255, 0));
    ++key;
    sync_highlights(std::vector<HighlightTarget>{
        terminal_target(shared.window, key, c.frame, WindowToolsConfig{.tool = ToolKind::Pen})});
    const Window toolbar = snapshot_highlight_targets().at(key).toolbar;
    ASSERT_NE(toolbar, 0u) << c.name;
    ASSERT_TRUE(pump_until([&] { return tools_viewable(toolbar); })) << c.name;
    const auto [x, y] = root_position(toolbar);
    const bool inside = y >= c.frame.y && y + 30 <= c.frame.y + c.frame.h;
    ASSERT_EQ(inside, !c.top_left_square) << c.name << ": the toolbar at " << x << "," << y;
    const unsigned long under = inside ? shared.pixel : backdrop.pixel;
    // The four corners, then a point of the toolbar's own background between its buttons.
    const std::vector<std::pair<int, int>> points = {{x, y}, {x + 447, y}, {x, y + 29}, {x + 447, y + 29}, {x + 224, y + 1}};
    const std::vector<unsigned long> expected = {c.top_left_square ? bar_colour : under, under, under, under, bar_colour};
    std::vector<unsigned long> seen;
    EXPECT_TRUE(pump_until([&] { return (seen = screen_pixels(points)) == expected; }))
        << c.name << ": top left, top right, bottom left, bottom right, inside: seen " << std::hex << seen[0] << " "
        << seen[1] << " " << seen[2] << " " << seen[3] << " " << seen[4] << ", expected " << expected[0] << " "
        << expected[1] << " " << expected[2] << " " << expected[3] << " " << expected[4];
    sync_highlights({});
    drain();
  }
}

}  // namespace
}  // namespace brelvano::platform
