/*
 * Tests the capture backend from end to end with openbox and a separate client process: the
 * listing, the pixels and sizes of frames, resizing, minimising, and the ways a stream ends. A
 * test spawns a client and calls list_with, because a window can be streamed only once the window
 * manager has taken it on. The stream's thread then hands its events to a Recorder; the test waits
 * on that and examines a copy, so its checks do not hold up the stream. Whether a stream has
 * really ended is seen from the names of this process's threads.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <optional>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "brelvano/capture_x11/x11_backend.hpp"
#include "support/x11_client.hpp"

namespace brelvano::capture_x11 {
namespace {

using namespace std::chrono_literals;
using capture::Frame;
using capture::StreamEvent;
using testing::TestClient;
using testing::wait_until;

// Everything a stream handed to its callback, in order.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<StreamEvent> events;

  // The callback keeps a pointer to the recorder, so the recorder must be declared before the
  // stream's handle and so be destroyed after it.
  capture::StreamCallback callback() {
    return capture::make_stream_callback([this](StreamEvent event) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
      changed.notify_all();
    });
  }
  // Waits until `pred` holds over the events so far.
  bool wait(const std::function<bool(const std::vector<StreamEvent>&)>& pred,
            std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex);
    // The condition sees every event since the start, not just new ones, and runs with the mutex
    // held, so it must not call snapshot(). Those that look at the last event need one to exist;
    // the tests see to that by waiting for a frame first.
    return changed.wait_for(lock, timeout, [&] { return pred(events); });
  }
  // Returns a copy that later events cannot change. Keep it in a variable while using
  // last_frame(), which returns a pointer into it.
  std::vector<StreamEvent> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
};

int count_frames(const std::vector<StreamEvent>& events) {
  return static_cast<int>(std::count_if(events.begin(), events.end(), [](auto& e) {
    return std::holds_alternative<Frame>(e);
  }));
}

// Searches from the end and gives null if no frame has come yet. The pointer lives only as long as
// the vector passed in.
const Frame* last_frame(const std::vector<StreamEvent>& events) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (auto* f = std::get_if<Frame>(&*it)) {
      return f;
    }
  }
  return nullptr;
}

struct Bgra {
  // Ints rather than bytes, so that a mismatch is printed as numbers and not as characters.
  int b, g, r, a;
  friend bool operator==(const Bgra&, const Bgra&) = default;
};
std::ostream& operator<<(std::ostream& os, const Bgra& p) {
  return os << "BGRA(" << p.b << "," << p.g << "," << p.r << "," << p.a << ")";
}

Bgra pixel(const Frame& f, std::uint32_t x, std::uint32_t y) {
  // Goes by stride and not by width, as rows may be padded. The size_t factors keep large frames
  // from wrapping at 32 bits.
  const std::uint8_t* p = f.pixels.get() + std::size_t{y} * f.stride + std::size_t{x} * 4;
  return {p[0], p[1], p[2], p[3]};
}

int capture_threads() {
  int n = 0;
  // Linux gives each thread of the process a directory here, with its name in `comm`. The count
  // covers the whole process, so it drops to 0 only when no stream of any backend is left.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // Adds one if the name begins with "capture-watch"; a suffix does not matter. A thread that
    // ends before its file is opened leaves the name empty and is not counted.
    n += name.rfind("capture-watch", 0) == 0;
  }
  return n;
}

class X11Backend : public ::testing::Test {
 protected:
  void SetUp() override {
    wm = std::make_unique<testing::WindowManagerGuard>();
    ASSERT_TRUE(wm->ready()) << "openbox is not managing windows";
    auto created = X11CaptureBackend::create();
    ASSERT_TRUE(created) << created.error().message();
    backend = *created;
  }

  // Points into the caller's list, or is null if the window is not in it.
  const capture::WindowInfo* find(const std::vector<capture::WindowInfo>& list, xcb_window_t w) {
    for (const auto& info : list) {
      if (info.id == w) {
        return &info;
      }
    }
    return nullptr;
  }

  // A listing that contains `w`, once the window manager has managed it.
  std::vector<capture::WindowInfo> list_with(xcb_window_t w) {
    std::vector<capture::WindowInfo> list;
    wait_until(
        [&] {
          auto result = backend->list_windows();
          // A failed listing is taken as an empty one, so polling simply goes on. After a timeout
          // the caller gets the last listing, without the window, and find() then gives null.
          list = result ? *result : std::vector<capture::WindowInfo>{};
          return find(list, w) != nullptr;
        },
        5s);
    return list;
  }

  // The 3840x2160 limit is above every window streamed with it, so those frames keep the window's
  // own size.
  capture::StreamConfig config{3840, 2160, 60, 3, false};
  std::unique_ptr<testing::WindowManagerGuard> wm;
  std::shared_ptr<X11CaptureBackend> backend;
};

TEST_F(X11Backend, ListsAClientWithTitlePidIdentityAndZOrder) {
  auto back = TestClient::spawn({"--title", "Back window"});
  ASSERT_TRUE(back);
  // The title holds a two-byte UTF-8 character, which has to come through the listing unchanged.
  auto front = TestClient::spawn({"--title", "Caf\xc3\xa9 front", "--size", "500x350"});
  ASSERT_TRUE(front);
  list_with(back->window());
  // Both windows are looked up in this one listing; z orders from two separate listings could not
  // be compared.
  const auto list = list_with(front->window());
  const auto* a = find(list, back->window());
  const auto* b = find(list, front->window());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->title, "Caf\xc3\xa9 front");
  EXPECT_EQ(b->pid, front->pid());
  EXPECT_EQ(b->app_name, "BrelvanoTestClient");
  ASSERT_TRUE(b->app_id);
  EXPECT_EQ(std::filesystem::path(*b->app_id).filename(), "brelvano_x11_test_client")
      << "without a desktop entry the program path identifies the application";
  EXPECT_LT(b->z_order, a->z_order) << "the newer window is in front";
  // Exactly the size the client was given, so the manager's title bar and borders are not counted.
  EXPECT_EQ(b->frame.w, 500.0f);
  EXPECT_EQ(b->frame.h, 350.0f);
  EXPECT_TRUE(b->is_on_screen);
  EXPECT_FALSE(b->is_minimized);
  EXPECT_EQ(backend->permission_state(), capture::PermissionState::NotRequired);
  // Asking must not change the answer: there is no permission to obtain.
  EXPECT_EQ(backend->request_permission(), capture::PermissionState::NotRequired);
}

TEST_F(X11Backend, StreamDeliversExactOpaquePixelsAndFollowsAResize) {
  auto client = TestClient::spawn({"--size", "400x300"});
  ASSERT_TRUE(client);
  list_with(client->window());
  Recorder recorder;
  auto handle = backend->start(client->window(), config, recorder.callback());
  ASSERT_TRUE(handle) << handle.error().message();
  ASSERT_TRUE(recorder.wait([](auto& e) { return count_frames(e) >= 1; }));
  {
    const auto events = recorder.snapshot();
    // The quadrants of a 400x300 window meet at (200, 150), so the four samples below lie in the
    // middle of each, well away from any edge.
    const Frame& f = *last_frame(events);
    EXPECT_EQ(f.window, client->window());
    EXPECT_EQ(f.width, 400u);
    EXPECT_EQ(f.height, 300u);
    EXPECT_GE(f.stride, f.width * 4);
    EXPECT_EQ(pixel(f, 100, 75), (Bgra{0, 0, 255, 255}));     // red
    EXPECT_EQ(pixel(f, 300, 75), (Bgra{0, 255, 0, 255}));     // green
    EXPECT_EQ(pixel(f, 100, 225), (Bgra{255, 0, 0, 255}));    // blue
    // The client's fourth colour, 0x123456, with its bytes in blue, green, red order.
    EXPECT_EQ(pixel(f, 300, 225), (Bgra{0x56, 0x34, 0x12, 255}));
    // Looks at every seventh pixel in both directions, 58 by 43 of them, which covers the frame
    // without comparing all 120000.
    for (std::uint32_t y = 0; y < f.height; y += 7) {
      for (std::uint32_t x = 0; x < f.width; x += 7) {
        ASSERT_EQ(pixel(f, x, y).a, 255) << "a depth-24 window is opaque";
      }
    }
  }
  EXPECT_EQ(client->command("resize 640 480"), "ok");
  ASSERT_TRUE(recorder.wait([](auto& e) {
    // Frames of the old size may still arrive after the client's "ok", so the wait is for the size
    // and not for the next frame.
    const Frame* f = last_frame(e);
    return f && f->width == 640 && f->height == 480;
  })) << "frames follow the new size";
  const auto events = recorder.snapshot();
  // This point lies outside the old 400x300, so its colour can come only from the enlarged window.
  EXPECT_EQ(pixel(*last_frame(events), 600, 450), (Bgra{0x56, 0x34, 0x12, 255}));
}

TEST_F(X11Backend, FramesAreCroppedToTheGtkFrameExtentsAtEvenSizes) {
  // 401x321 less 10 px left and right, 20 px top and bottom: 381x281 of
  // content, delivered as 380x280 from (10, 20).
  auto client = TestClient::spawn({"--size", "401x321", "--frame-extents", "10,10,20,20"});
  ASSERT_TRUE(client);
  list_with(client->window());
  Recorder recorder;
  auto handle = backend->start(client->window(), config, recorder.callback());
  ASSERT_TRUE(handle) << handle.error().message();
  ASSERT_TRUE(recorder.wait([](auto& e) { return count_frames(e) >= 1; }));
  const auto events = recorder.snapshot();
  const Frame& f = *last_frame(events);
  EXPECT_EQ(f.width, 380u);
  EXPECT_EQ(f.height, 280u);
  EXPECT_GE(f.stride, f.width * 4);
  // The quadrants meet at window (200, 160), frame (190, 140).
  EXPECT_EQ(pixel(f, 0, 0), (Bgra{0, 0, 255, 255}));
  // Frame (189, 139) is window (199, 159), the last red pixel before the quadrants meet. A crop
  // that is off by a single pixel fails here or at one of the next samples.
  EXPECT_EQ(pixel(f, 189, 139), (Bgra{0, 0, 255, 255}));
  EXPECT_EQ(pixel(f, 190, 0), (Bgra{0, 255, 0, 255}));
  EXPECT_EQ(pixel(f, 0, 140), (Bgra{255, 0, 0, 255}));
  EXPECT_EQ(pixel(f, 190, 140), (Bgra{0x56, 0x34, 0x12, 255}));
  // The last pixel of the frame, window (389, 299): 379 + 10 and 279 + 20.
  EXPECT_EQ(pixel(f, 379, 279), (Bgra{0x56, 0x34, 0x12, 255}));
  for (std::uint32_t y = 0; y < f.height; y += 5) {
    for (std::uint32_t x = 0; x < f.width; x += 5) {
      ASSERT_EQ(pixel(f, x, y).a, 255);
    }
  }
}

// Frames share the memory the server grabs into: one a reader keeps must not
// change while later frames arrive, nor go away when the stream ends.
TEST_F(X11Backend, AHeldFrameKeepsItsPixelsWhileTheStreamGoesOnAndAfterItEnds) {
  auto client = TestClient::spawn({"--size", "320x240"});
  ASSERT_TRUE(client);
  list_with(client->window());
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Frame> first;
  std::optional<Frame> latest;  // like a frame slot: only the newest is kept
  int frames = 0;
  // The callback refers to the locals above, which are declared before the handle and therefore
  // outlive the stream.
  auto callback = capture::make_stream_callback([&](StreamEvent event) {
    if (auto* f = std::get_if<Frame>(&event)) {
      std::lock_guard lock(mutex);
      if (!first) {
        // This copy keeps hold of the first frame's pixels for the whole test, while `latest` lets
        // go of its old frame each time a new one arrives.
        first = *f;
      }
      latest = std::move(*f);
      ++frames;
      changed.notify_all();
    }
  });
  auto handle = backend->start(client->window(), config, callback);
  ASSERT_TRUE(handle) << handle.error().message();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return first.has_value(); }));
  }
  // A separate copy of every byte, row padding included, to compare the held frame with later.
  const std::vector<std::uint8_t> before(first->pixels.get(),
                                         first->pixels.get() + std::size_t{first->stride} * first->height);
  // Enough new frames to go round every segment several times.
  for (std::uint32_t i = 1; i <= 24; ++i) {
    // Read before the command is sent, so a frame that follows the fill at once is still counted
    // as new.
    const int seen = [&] {
      std::lock_guard lock(mutex);
      return frames;
    }();
    char colour[16];
    // Repeats i * 10 in all three colour bytes: 0a0a0a for the first fill, f0f0f0 for the 24th.
    // 240 is the largest value, so no byte carries into the next, and each fill differs from the
    // one before.
    std::snprintf(colour, sizeof colour, "fill %06x", 0x010101u * (i * 10));
    ASSERT_EQ(client->command(colour), "ok");
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return frames > seen; }));
  }
  {
    std::lock_guard lock(mutex);
    const Frame& f = *latest;
    // 240 is the colour of the 24th fill, so the stream really moved on while the first frame was
    // held.
    EXPECT_EQ(pixel(f, 10, 10), (Bgra{240, 240, 240, 255}));
    EXPECT_EQ(std::memcmp(first->pixels.get(), before.data(), before.size()), 0)
        << "a held frame changed under its reader";
  }
  *handle = capture::StreamHandle();
  // The pixels are compared only after the stream's thread has gone; memory that belonged to the
  // stream would have been given back by then.
  ASSERT_TRUE(wait_until([] { return capture_threads() == 0; }, 5s));
  std::lock_guard lock(mutex);
  EXPECT_EQ(std::memcmp(first->pixels.get(), before.data(), before.size()), 0);
  EXPECT_EQ(pixel(*latest, 300, 200), (Bgra{240, 240, 240, 255}));
}

TEST_F(X11Backend, FramesAreCappedAndScaledDownKeepingTheAspect) {
  auto client = TestClient::spawn({"--size", "800x600"});
  ASSERT_TRUE(client);
  list_with(client->window());
  Recorder recorder;
  auto handle = backend->start(client->window(), {400, 400, 30, 3, false}, recorder.callback());
  ASSERT_TRUE(handle);
  ASSERT_TRUE(recorder.wait([](auto& e) { return count_frames(e) >= 1; }));
  const auto events = recorder.snapshot();
  const Frame& f = *last_frame(events);
  // The tighter limit decides: 400/800 is 0.5 and 400/600 about 0.67, so both sides are halved and
  // 800x600 becomes 400x300, below the height limit.
  EXPECT_EQ(f.width, 400u);
  EXPECT_EQ(f.height, 300u);
  // Frame (50, 50) shows window (100, 100), in the red quadrant; (350, 250) shows (700, 500), in
  // the last one.
  EXPECT_EQ(pixel(f, 50, 50), (Bgra{0, 0, 255, 255}));
  EXPECT_EQ(pixel(f, 350, 250), (Bgra{0x56, 0x34, 0x12, 255}));
}

TEST_F(X11Backend, ClosingTheWindowStopsTheStreamOnce) {
  auto client = TestClient::spawn();
  ASSERT_TRUE(client);
  list_with(client->window());
  Recorder recorder;
  auto handle = backend->start(client->window(), config, recorder.callback());
  ASSERT_TRUE(handle);
  ASSERT_TRUE(recorder.wait([](auto& e) { return count_frames(e) >= 1; }));
  EXPECT_EQ(client->command("close"), "closed");
  ASSERT_TRUE(recorder.wait([](auto& e) { return std::holds_alternative<capture::Stopped>(e.back()); }));
  EXPECT_TRUE(wait_until([] { return capture_threads() == 0; }, 2s)) << "the stream thread ends";
  // Gives a second Stopped or a late frame time to arrive before the events are counted.
  std::this_thread::sleep_for(300ms);
  const auto events = recorder.snapshot();
  int stopped = 0;
  for (const auto& e : events) {
    // A closed window vanishes from the screen just as a minimised one does, so the stream must
    // tell the two apart and not report Minimized on the way.
    ASSERT_FALSE(std::holds_alternative<capture::Minimized>(e));
    if (auto* s = std::get_if<capture::Stopped>(&e)) {
      ++stopped;
      EXPECT_TRUE(std::holds_alternative<capture::WindowClosed>(s->reason))
          << capture::debug_string(s->reason);
    }
  }
  EXPECT_EQ(stopped, 1);
  EXPECT_TRUE(std::holds_alternative<capture::Stopped>(events.back())) << "nothing follows Stopped";
}

TEST_F(X11Backend, AKilledClientGivesWindowClosed) {
  auto client = TestClient::spawn();
  ASSERT_TRUE(client);
  list_with(client->window());
  Recorder recorder;
  auto handle = backend->start(client->window(), config, recorder.callback());
  ASSERT_TRUE(handle);
  ASSERT_TRUE(recorder.wait([](auto& e) { return count_frames(e) >= 1; }));
  // The client gets no chance to close its window. The X server destroys it when the connection
  // breaks, and the stream must give the same reason as for an ordinary close.
  client->kill();
  ASSERT_TRUE(recorder.wait([](auto& e) { return std::holds_alternative<capture::Stopped>(e.back()); }));
  const auto events = recorder.snapshot();
  const auto& stopped = std::get<capture::Stopped>(events.back());
  EXPECT_TRUE(std::holds_alternative<capture::WindowClosed>(stopped.reason));
}

TEST_F(X11Backend, MinimiseAndRestore) {
  auto client = TestClient::spawn();
  ASSERT_TRUE(client);
  list_with(client->window());
  Recorder recorder;
  auto handle = backend->start(client->window(), config, recorder.callback());
  ASSERT_TRUE(handle);
  ASSERT_TRUE(recorder.wait([](auto& e) { return count_frames(e) >= 1; }));
  testing::minimize_window(client->window());
  ASSERT_TRUE(recorder.wait([](auto& e) {
    return std::holds_alternative<capture::Minimized>(e.back());
  }));
  auto events = recorder.snapshot();
  // At least the first frame, its repetition and Minimized(true). This also makes the index
  // `size() - 2` below valid.
  ASSERT_GE(events.size(), 3u);
  EXPECT_TRUE(std::get<capture::Minimized>(events.back()).minimized);
  EXPECT_TRUE(std::holds_alternative<Frame>(events[events.size() - 2]))
      << "the last frame is sent once more before Minimized(true)";
  // The number of events so far is also the index of the next one, so the search after the restore
  // starts right behind Minimized(true).
  const auto minimised_at = events.size();

  // Listed as minimised meanwhile.
  auto listed = backend->list_windows();
  ASSERT_TRUE(listed);
  // Stays false as well if the window is missing from the listing, which would be just as wrong as
  // a missing flag.
  bool flagged = false;
  for (const auto& info : *listed) {
    if (info.id == client->window()) {
      flagged = info.is_minimized && !info.is_on_screen;
    }
  }
  EXPECT_TRUE(flagged);
  EXPECT_EQ(backend->window_server()->is_window_minimized(client->pid(), client->window()), true);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(recorder.snapshot().size(), minimised_at) << "no frames while minimised";

  testing::restore_window(client->window());
  std::size_t restored_at = 0;
  ASSERT_TRUE(recorder.wait([&](auto& e) {
    // Starting at 0 would find the earlier Minimized(true) and end the wait before the window is
    // restored.
    for (std::size_t i = minimised_at; i < e.size(); ++i) {
      if (std::holds_alternative<capture::Minimized>(e[i])) {
        restored_at = i;
        return true;
      }
    }
    return false;
  }));
  events = recorder.snapshot();
  EXPECT_FALSE(std::get<capture::Minimized>(events[restored_at]).minimized);
  EXPECT_TRUE(std::holds_alternative<Frame>(events[restored_at - 1]))
      << "a fresh frame comes before Minimized(false)";
  // Together with the check above this shows that the frame is a new one: if Minimized(false) came
  // first after the pause, the event before it would be the old Minimized(true).
  EXPECT_GT(restored_at, minimised_at);
  // The first frame, the one repeated before minimising, and the one from the restore.
  ASSERT_TRUE(recorder.wait([&](auto& e) { return count_frames(e) >= 3; }));
}

TEST_F(X11Backend, DroppingTheHandleEndsTheStreamWithoutStopped) {
  auto client = TestClient::spawn();
  ASSERT_TRUE(client);
  list_with(client->window());
  Recorder recorder;
  {
    auto handle = backend->start(client->window(), config, recorder.callback());
    ASSERT_TRUE(handle);
    ASSERT_TRUE(recorder.wait([](auto& e) { return count_frames(e) >= 1; }));
  }
  // Taken after the handle has gone out of scope, so whatever comes later was sent by a stream
  // that should have ended.
  const auto count = recorder.snapshot().size();
  EXPECT_TRUE(wait_until([] { return capture_threads() == 0; }, 150ms))
      << "the thread wakes at once, without waiting for its tick";
  // A repaint would bring a new frame if anything were still watching the window.
  EXPECT_EQ(client->command("paint"), "ok");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder.snapshot().size(), count);
}

TEST_F(X11Backend, UnknownWindowsAreNotFound) {
  auto callback = capture::make_stream_callback([](StreamEvent) {});
  // Watches the callback without keeping it alive. Its only owner is moved into start(), so the
  // check below shows that a refused start lets go of it.
  std::weak_ptr<const capture::StreamCallbackFn> weak = callback;
  auto result = backend->start(0x123456, config, std::move(callback));
  ASSERT_FALSE(result);
  // 1193046 is 0x123456 in decimal.
  EXPECT_EQ(result.error().message(), "window 1193046 not found or no longer shareable");
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(backend->window_server()->find_window(0x123456));
  EXPECT_FALSE(backend->lookup_window(9000001)) << "test-pattern ids are never real windows";
}

TEST_F(X11Backend, HostilePropertiesDoNotCrashOrStallTheListing) {
  auto huge = TestClient::spawn({"--title-bytes", "10000000"});
  ASSERT_TRUE(huge);
  auto broken = TestClient::spawn({"--invalid-title", "--bad-icon"});
  ASSERT_TRUE(broken);
  list_with(huge->window());
  // The clock starts after the huge title has been listed once, so it measures only the listings
  // that follow.
  const auto start = std::chrono::steady_clock::now();
  const auto list = list_with(broken->window());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "the huge title is not read again";
  const auto* h = find(list, huge->window());
  const auto* b = find(list, broken->window());
  ASSERT_TRUE(h && b);
  // The limit is in bytes, so a title of ten million of them arrives cut down to at most 1024.
  EXPECT_LE(h->title.size(), 1024u);
  // Each EF BF BD is U+FFFD, the replacement character. Bytes that are not valid UTF-8 are
  // replaced, and the readable text around them is kept.
  EXPECT_EQ(b->title, "Broken \xef\xbf\xbd\xef\xbf\xbd title \xef\xbf\xbd");
  Recorder recorder;
  // The unreadable title and icon must not keep the window from being streamed.
  auto handle = backend->start(broken->window(), config, recorder.callback());
  ASSERT_TRUE(handle);
  EXPECT_TRUE(recorder.wait([](auto& e) { return count_frames(e) >= 1; }));
}

TEST_F(X11Backend, WindowServerHelpers) {
  auto client = TestClient::spawn({"--size", "300x200"});
  ASSERT_TRUE(client);
  list_with(client->window());
  auto server = backend->window_server();
  const auto described = server->find_window(client->window());
  ASSERT_TRUE(described);
  EXPECT_TRUE(described->on_screen);
  EXPECT_EQ(described->owner_pid, client->pid());
  EXPECT_EQ(described->bounds.w, 300.0f);
  EXPECT_EQ(described->layer, 0);
  const auto all = server->window_space_count(client->window(), kSpacesAll);
  EXPECT_TRUE(all.answered);
  EXPECT_EQ(all.count, 1u);
  EXPECT_EQ(server->window_space_count(client->window(), kSpacesCurrent).count, 1u);
  // An id beyond 32 bits names no X window. It has to come back as unanswered, which is not the
  // same as an answer of zero spaces.
  EXPECT_FALSE(server->window_space_count(std::uint64_t{1} << 33, kSpacesAll).answered);
  const auto snapshot = server->list_onscreen_windows();
  // The id, the name flag and the owner must all match in one entry; matches spread over several
  // windows do not count.
  const bool present = std::any_of(snapshot.begin(), snapshot.end(), [&](auto& w) {
    return w.number == client->window() && w.named && w.owner_pid == static_cast<std::uint32_t>(client->pid());
  });
  EXPECT_TRUE(present);
  // Asking about no windows must give none, rather than a description of everything.
  EXPECT_TRUE(server->describe_windows({}).empty());
  EXPECT_EQ(client->command("close"), "closed");
  // The window may outlast the client's reply for a moment, so its disappearance is polled.
  EXPECT_TRUE(wait_until([&] { return !server->find_window(client->window()); }, 2s));
}

}  // namespace
}  // namespace brelvano::capture_x11
