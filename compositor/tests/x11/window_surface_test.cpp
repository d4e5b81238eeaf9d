#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "brelvano/compositor/egl_surface.hpp"
#include "support/frames.hpp"
#include "support/scenes.hpp"

// Xlib last: its macros (None, Status, ...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace brelvano::compositor {
namespace {

// The Presenter's path on a real X window: EGL window surface, blit with letterbox, swap;
// read back from the X server. With the upload worker, the frame copied on its own thread
// shows from the second frame on.
class WindowSurfaceTest : public ::testing::TestWithParam<bool> {};

TEST_P(WindowSurfaceTest, PresentsTheCanvasLetterboxedIntoAnXWindow) {
  const bool worker = GetParam();
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 400, 400, 0, 0, 0);
  XMapWindow(x, window);
  XSync(x, False);

  auto gpu = create_gpu_context(DisplayPlatform::X11);
  ASSERT_TRUE(gpu) << gpu.error().message();
  auto gl = (*gpu)->create_thread_context();
  ASSERT_TRUE(gl) << gl.error().message();
  {
    CanvasCompositor compositor(*gpu, (*gl)->api(), 320, 180);
    if (worker) {
      auto started = compositor.start_upload_worker();
      ASSERT_TRUE(started) << started.error().message();
    }
    const testing::Bgra frame = testing::solid_frame(320, 180, 50, 100, 200);
    ASSERT_TRUE(compositor.upload_source_frame(SourceKey::own(1), frame.view()));
    CanvasScene scene = testing::scene_of(320, 180);
    scene.cells = {testing::cell_at(1, {0, 0, 320, 180})};

    auto surface = EglWindowSurface::create(**gl, window);
    ASSERT_TRUE(surface) << surface.error().message();
    EglWindowSurface* window_surface = surface->get();
    auto target = PresentTarget::create(std::move(*surface), 400, 400, true);
    ASSERT_TRUE(target) << target.error().message();
    CanvasOutput* outputs[] = {target->get()};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(compositor.render_scene(scene, outputs));
    EXPECT_EQ((*target)->stats().presented, 3u);

    XSync(x, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XImage* image = XGetImage(x, window, 0, 0, 400, 400, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    const unsigned long centre = XGetPixel(image, 200, 200);
    const unsigned long bar = XGetPixel(image, 200, 10);
    XDestroyImage(image);
    EXPECT_NEAR(static_cast<int>((centre >> 16) & 0xFF), 50, 1);
    EXPECT_NEAR(static_cast<int>((centre >> 8) & 0xFF), 100, 1);
    EXPECT_NEAR(static_cast<int>(centre & 0xFF), 200, 1);
    EXPECT_EQ(bar & 0xFFFFFF, 0u) << "the letterbox bars are black";

    // Occluded: counted, nothing presented, still success.
    window_surface->occluded = true;
    ASSERT_TRUE(compositor.render_scene(scene, outputs));
    EXPECT_EQ((*target)->stats().occluded, 1u);
    EXPECT_EQ((*target)->stats().presented, 3u);
    target->reset();  // the surface goes before the window
  }
  gl->reset();
  XDestroyWindow(x, window);
  XCloseDisplay(x);
}

// The window's back buffer stays as drawn between swaps, so a present after a partial
// redraw draws only the changed rectangles: the X server then shows exactly what a whole
// present of the same canvas shows. A resized window draws it all again.
TEST(WindowSurfaceKeptImage, APartialPresentShowsWhatAWholeOneShows) {
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 400, 400, 0, 0, 0);
  XMapWindow(x, window);
  XSync(x, False);
  const auto grab = [&] {
    XSync(x, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<unsigned long> pixels;
    XImage* image = XGetImage(x, window, 0, 0, 400, 400, AllPlanes, ZPixmap);
    if (image == nullptr) return pixels;
    for (int y = 0; y < 400; ++y) {
      for (int xx = 0; xx < 400; ++xx) pixels.push_back(XGetPixel(image, xx, y) & 0xFFFFFF);
    }
    XDestroyImage(image);
    return pixels;
  };
  auto gpu = create_gpu_context(DisplayPlatform::X11);
  ASSERT_TRUE(gpu) << gpu.error().message();
  auto gl = (*gpu)->create_thread_context();
  ASSERT_TRUE(gl) << gl.error().message();
  {
    // Letterboxed and scaled (320x180 in 400x400), so that the changed rectangle's edges
    // fall between surface pixels.
    CanvasCompositor compositor(*gpu, (*gl)->api(), 320, 180);
    ASSERT_TRUE(compositor.upload_source_frame(SourceKey::own(1), testing::solid_frame(64, 64, 200, 40, 40).view()));
    ASSERT_TRUE(compositor.upload_source_frame(SourceKey::own(2), testing::solid_frame(64, 64, 40, 40, 200).view()));
    CanvasScene scene = testing::scene_of(320, 180);
    scene.cells = {testing::cell_at(1, {10, 10, 130, 100}, 6), testing::cell_at(2, {170, 30, 137, 120}, 6)};
    auto surface = EglWindowSurface::create(**gl, window);
    ASSERT_TRUE(surface) << surface.error().message();
    ASSERT_TRUE((*surface)->kept_image_size().has_value()) << "the software rasteriser keeps its back buffer";
    auto target = PresentTarget::create(std::move(*surface), 400, 400, true);
    ASSERT_TRUE(target) << target.error().message();
    CanvasOutput* outputs[] = {target->get()};
    ASSERT_TRUE(compositor.render_scene(scene, outputs));
    // The second window's frame changes: only its cell is redrawn and presented.
    ASSERT_TRUE(compositor.upload_source_frame(SourceKey::own(2), testing::solid_frame(64, 64, 40, 200, 40).view()));
    ASSERT_TRUE(compositor.render_scene(scene, outputs));
    ASSERT_TRUE(compositor.last_damage().has_value());
    EXPECT_EQ((*target)->partial_presents(), 1u);
    EXPECT_EQ((*target)->put_presents(), 0u) << "scaled: drawn, not put";
    const auto partial = grab();
    // The same canvas presented whole (a render the compositor says nothing about).
    ASSERT_TRUE((*target)->render(gpu->get(), (*gl)->api(), compositor.canvas_texture(), 320, 180));
    EXPECT_EQ((*target)->partial_presents(), 1u);
    const auto whole = grab();
    ASSERT_EQ(partial.size(), 400u * 400u);
    EXPECT_TRUE(partial == whole) << "a partial present shows what a whole one does";
    const unsigned long changed = whole[(50 + 110) * 400 + 300];  // in the second cell
    EXPECT_NEAR(static_cast<int>((changed >> 8) & 0xFF), 200, 1);

    // Resized behind the target's back: the kept image is no longer the one presented.
    XResizeWindow(x, window, 300, 300);
    XSync(x, False);
    ASSERT_TRUE(compositor.upload_source_frame(SourceKey::own(2), testing::solid_frame(64, 64, 40, 40, 200).view()));
    ASSERT_TRUE(compositor.render_scene(scene, outputs));
    EXPECT_EQ((*target)->partial_presents(), 1u) << "drawn whole into the resized window";
    target->reset();
  }
  gl->reset();
  XDestroyWindow(x, window);
  XCloseDisplay(x);
}

// Another client may destroy the window at any moment (xdotool windowclose): before its
// surface is made, the surface is lost for good and nothing crashes; after, drawing into it
// goes on harmlessly until its owner lets it go.
// The program logs X errors on GL's own connection; here they are only counted.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

TEST(WindowSurfaceDestroyedFromOutside, IsLostBeforeItsSurfaceAndHarmlessAfter) {
  const XErrorHandler previous = XSetErrorHandler(&ignore_x_error);
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  auto gpu = create_gpu_context(DisplayPlatform::X11);
  ASSERT_TRUE(gpu) << gpu.error().message();
  auto gl = (*gpu)->create_thread_context();
  ASSERT_TRUE(gl) << gl.error().message();
  const auto mapped_window = [&] {
    const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 64, 36, 0, 0, 0);
    XMapWindow(x, window);
    XSync(x, False);
    return window;
  };
  {
    CanvasCompositor compositor(*gpu, (*gl)->api(), 64, 36);
    CanvasScene scene = testing::scene_of(64, 36);
    {
      const Window window = mapped_window();
      XDestroyWindow(x, window);
      XSync(x, False);
      bool gone = false;
      auto direct = EglWindowSurface::create(**gl, window, gone);
      EXPECT_FALSE(direct.has_value());
      EXPECT_TRUE(gone);
      auto target = PresentTarget::create(std::make_unique<DeferredWindowSurface>(window), 64, 36, true);
      ASSERT_TRUE(target) << target.error().message();
      (*target)->surface().adopt(**gl);
      CanvasOutput* outputs[] = {target->get()};
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(compositor.render_scene(scene, outputs));
      EXPECT_EQ((*target)->stats().presented, 0u);
      EXPECT_EQ((*target)->stats().reconfigured, 3u);
    }
    {
      const Window window = mapped_window();
      auto target = PresentTarget::create(std::make_unique<DeferredWindowSurface>(window), 64, 36, true);
      ASSERT_TRUE(target) << target.error().message();
      (*target)->surface().adopt(**gl);
      CanvasOutput* outputs[] = {target->get()};
      ASSERT_TRUE(compositor.render_scene(scene, outputs));
      XDestroyWindow(x, window);
      XSync(x, False);
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(compositor.render_scene(scene, outputs));
      EXPECT_EQ((*target)->stats().presented, 4u);
      target->reset();
    }
  }
  gl->reset();
  XSync(static_cast<Display*>((*gpu)->x11_display()), False);
  XCloseDisplay(x);
  XSetErrorHandler(previous);
}

// Each Presenter opening makes a GPU context on the X display; the EGL display under it is
// initialised once and kept when the contexts go, so that openings do not pile up what the
// driver keeps of each initialisation.
TEST(X11GpuContext, KeepsOneDisplayAcrossContextsThatComeAndGo) {
  void* egl = nullptr;
  void* x11 = nullptr;
  {
    auto first = create_gpu_context(DisplayPlatform::X11);
    ASSERT_TRUE(first) << first.error().message();
    egl = (*first)->egl_display();
    x11 = (*first)->x11_display();
    ASSERT_NE(egl, nullptr);
    ASSERT_NE(x11, nullptr);
  }
  auto second = create_gpu_context(DisplayPlatform::X11);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ((*second)->egl_display(), egl);
  EXPECT_EQ((*second)->x11_display(), x11);
  // The kept display still makes working contexts.
  auto gl = (*second)->create_thread_context();
  ASSERT_TRUE(gl) << gl.error().message();
  CanvasCompositor compositor(*second, (*gl)->api(), 64, 36);
  CanvasScene scene = testing::scene_of(64, 36);
  EXPECT_TRUE(compositor.render_scene(scene, {}));
}

INSTANTIATE_TEST_SUITE_P(Uploads, WindowSurfaceTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Worker" : "RenderThread"; });

}  // namespace
}  // namespace brelvano::compositor
