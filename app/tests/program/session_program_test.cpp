// A session in the real program, from Studio's page on a 4K desktop with openbox: a draft of
// two real windows goes Live through every layout and ends, each step agreeing with what a
// meeting app grabs of the Presenter; a stop overtakes a held start; a hundred presenting
// cycles leave nothing behind; the Presenter closed from outside; SIGTERM while Live.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <thread>

#include "program/desktop.hpp"
#include "support/x11_client.hpp"

namespace brelvano::app {
namespace {

using namespace testing;
using nlohmann::json;
namespace fs = std::filesystem;

std::string session_ids(std::initializer_list<std::uint64_t> windows) {
  std::string out = "[";
  for (const auto w : windows) out += (out.size() > 1 ? "," : "") + std::to_string(w);
  return out + "]";
}

// Whether the Presenter shows each source's colour at the centre of its placement rect.
bool presenter_agrees(const json& state, const std::map<std::uint64_t, Grab::Rgb>& colour_of_window,
                      std::string& why) {
  const auto presenter = presenter_window();
  if (!presenter) {
    why = "no single Presenter window";
    return false;
  }
  const auto grab = grab_window(*presenter);
  if (!grab) {
    why = "no grab";
    return false;
  }
  std::map<std::uint64_t, std::uint64_t> window_of_source;
  for (const auto& s : state["sources"]) window_of_source[s["id"]] = s["window"];
  if (state["placements"].size() != colour_of_window.size()) {
    why = "placements: " + state["placements"].dump();
    return false;
  }
  for (const auto& p : state["placements"]) {
    const auto want = colour_of_window.at(window_of_source.at(p["id"]));
    const auto got = centre_of(*grab, p["rect"]);
    if (!near_colour(got, want, 40)) {
      why = "source " + p["id"].dump() + " at " + p["rect"].dump() + " shows " + std::to_string(got.r) + "," +
            std::to_string(got.g) + "," + std::to_string(got.b);
      return false;
    }
  }
  return true;
}

class SessionProgram : public OnOpenbox {};

TEST_F(SessionProgram, ADraftOfTwoGoesLiveThroughEveryLayoutAndEndsAsThePresenterShows) {
  Xterm red("red", "brelvano-red", 200, 1300);
  Xterm blue("blue", "brelvano-blue", 1200, 1300);
  ASSERT_TRUE(red.ok() && blue.ok());
  DrivenProgram program({.settings = {{"outputResolution", "720p"}}});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto r = program.listed_window(red.title()).value_or(0);
  const auto b = program.listed_window(blue.title()).value_or(0);
  ASSERT_TRUE(r && b) << program.log();
  const std::map<std::uint64_t, Grab::Rgb> colours{{r, kRed}, {b, kBlue}};

  // Picking both makes a draft of two, with no Presenter.
  ASSERT_TRUE(program.invoke("start_session", "{request: {windows: " + session_ids({r, b}) + ", present: false}}")
                  .starts_with("ok "));
  ASSERT_TRUE(eventually([&] { return program.last_state()["status"] == "draft"; })) << program.log();
  EXPECT_EQ(program.last_state()["sources"].size(), 2u);
  EXPECT_FALSE(presenter_window().has_value());

  // Go Live: the Presenter shows both where the placements say.
  ASSERT_TRUE(program.invoke("open_presenter", "{live: true}").starts_with("ok ")) << program.log();
  ASSERT_TRUE(eventually([&] { return program.last_state()["status"] == "live"; })) << program.last_state().dump();
  ASSERT_TRUE(eventually([] { return presenter_window().has_value(); }));
  move_window(*presenter_window(), 0, 0);
  std::string why;
  EXPECT_TRUE(eventually([&] { return presenter_agrees(program.last_state(), colours, why); }, 30s)) << why;

  for (const char* layout : {"autoGrid", "focusFilmstrip", "followActive", "freeform"}) {
    SCOPED_TRACE(layout);
    ASSERT_EQ(program.invoke("set_layout", std::string("{layout: '") + layout + "'}"), "ok null");
    ASSERT_TRUE(eventually([&] { return program.last_state()["layout"] == layout; }));
    EXPECT_TRUE(eventually([&] { return presenter_agrees(program.last_state(), colours, why); }, 30s)) << why;
  }

  // End: idle, and the Presenter stays open, blank.
  ASSERT_EQ(program.invoke("stop_session"), "ok null");
  ASSERT_TRUE(eventually([&] { return program.last_state()["status"] == "idle"; })) << program.last_state().dump();
  const auto presenter = presenter_window();
  ASSERT_TRUE(presenter.has_value()) << "the Presenter stays open";
  EXPECT_TRUE(eventually([&] {
    const auto grab = grab_window(*presenter);
    if (!grab) return false;
    for (std::uint32_t y = 60; y < grab->height; y += 120) {
      for (std::uint32_t x = 60; x < grab->width; x += 120) {
        const auto c = grab->at(x, y);
        if (near_colour(c, kRed, 60) || near_colour(c, kBlue, 60)) return false;
      }
    }
    return true;
  })) << "no window shows in the blank Presenter";
}

// The Presenter's opening waits while the hold file exists.
struct HeldOpening {
  fs::path file;
  explicit HeldOpening(const fs::path& folder) : file(folder / "hold-presenter") {}
  void hold() const { std::ofstream(file) << "held"; }
  void release() const { fs::remove(file); }
};

TEST_F(SessionProgram, AStopOvertakesAHeldStartAndAHeldGoLive) {
  const auto hold_folder = fs::temp_directory_path() / ("brelvano-hold-" + std::to_string(::getpid()));
  fs::create_directories(hold_folder);
  const HeldOpening held(hold_folder);
  DrivenProgram program({.settings = {{"openPresenterAtLaunch", false}},
                         .test_capture = true,
                         .environment = {{"BRELVANO_TEST_HOLD_PRESENTER", held.file.string()}}});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto listing = program.value("list_windows", "{includeTestPatterns: true}");
  ASSERT_TRUE(listing.is_array() && !listing.empty());
  const std::uint64_t pattern = listing[0]["id"];

  // A start whose Presenter is held, and a stop meanwhile.
  held.hold();
  program.studio().run("window.__start = window.__BRELVANO_IPC__.invoke('start_session', {request: {windows: [" +
                       std::to_string(pattern) + "], present: true}})"
                       ".then((v) => 'ok ' + JSON.stringify(v), (e) => 'err ' + JSON.stringify(e)); done(1);");
  ASSERT_TRUE(program.wait_log("presenter opening held")) << program.log();
  ASSERT_EQ(program.invoke("stop_session"), "ok null");
  held.release();
  EXPECT_EQ(program.studio().run("window.__start.then(done);"),
            R"(err {"code":"noSession","message":"Brelvano Presenter was ended while it was opening"})");
  EXPECT_TRUE(program.wait_log("session stopped while it was starting")) << program.log();
  EXPECT_TRUE(eventually([&] { return program.last_state()["status"] == "idle"; })) << program.last_state().dump();
  EXPECT_EQ(program.value("get_session_state")["status"], "idle");
  EXPECT_TRUE(eventually([] { return run_command("xdotool search --name '^Brelvano Presenter$'").empty(); }))
      << "no canvas window is left";
  // By name, not by count: the display connection GL keeps after the first opening has
  // threads of its own that stay for the life of the process.
  const auto no_session_thread_left = [&] {
    return std::ranges::none_of(program.thread_names(), [](const std::string& name) {
      return name == "session-poll" || name == "canvas-render" || name.starts_with("capture-test") || name.starts_with("capture-watch") ||
             name.starts_with("related-start");
    });
  };
  const auto thread_list = [&] {
    std::string all;
    for (const auto& name : program.thread_names()) all += name + " ";
    return all;
  };
  EXPECT_TRUE(eventually(no_session_thread_left)) << "no poll, render or capture thread is left: " << thread_list();

  // Go Live on a draft, held the same way.
  ASSERT_TRUE(program.invoke("start_session", "{request: {windows: [" + std::to_string(pattern) +
                                                  "], present: false}}")
                  .starts_with("ok "));
  held.hold();
  program.studio().run("window.__live = window.__BRELVANO_IPC__.invoke('open_presenter', {live: true})"
                       ".then((v) => 'ok ' + JSON.stringify(v), (e) => 'err ' + JSON.stringify(e)); done(1);");
  ASSERT_TRUE(eventually([&] { return program.log_count("presenter opening held") == 2; })) << program.log();
  ASSERT_EQ(program.invoke("stop_session"), "ok null");
  held.release();
  EXPECT_EQ(program.studio().run("window.__live.then(done);"),
            R"(err {"code":"noSession","message":"The draft was discarded while Brelvano Presenter was opening"})");
  EXPECT_TRUE(eventually([&] { return program.last_state()["status"] == "idle"; })) << program.last_state().dump();
  EXPECT_TRUE(eventually([] { return run_command("xdotool search --name '^Brelvano Presenter$'").empty(); }));
  EXPECT_TRUE(eventually(no_session_thread_left)) << "no poll, render or capture thread is left: " << thread_list();
  fs::remove_all(hold_folder);
}

// The top-level windows on the desktop: what a presenting cycle must not leave behind.
std::size_t top_level_windows() {
  const auto tree = run_command("xwininfo -root -children 2>/dev/null");
  return static_cast<std::size_t>(std::ranges::count(tree, '\n'));
}

TEST_F(SessionProgram, AHundredPresentingCyclesLeaveThreadsFilesAndWindowsAsTheyWere) {
  // Every turn draws here: the warm-up below needs 60 drawn frames, which a canvas of one
  // still test pattern never reaches once it skips the turns that would show the same picture.
  DrivenProgram program({.settings = {{"openPresenterAtLaunch", false}},
                         .test_capture = true,
                         .environment = {{"BRELVANO_CANVAS_DAMAGE", "off"}}});
  ASSERT_TRUE(program.ok()) << program.log();
  // On Studio's main view, so that every canvas has the native preview over the page.
  ASSERT_TRUE(past_onboarding(program)) << program.log();
  const auto listing = program.value("list_windows", "{includeTestPatterns: true}");
  ASSERT_TRUE(listing.is_array() && !listing.empty());
  const std::string start = "{request: {windows: [" + listing[0]["id"].dump() + "], present: true}}";
  // Every start hands its canvas a native preview: one "ready" line per start so far.
  std::size_t starts = 0;
  const auto preview_ready = [&] {
    return eventually([&] { return program.log_count("native Studio preview ready") == starts; }, 20s);
  };
  const auto cycle = [&]() -> std::string {
    const auto started = program.invoke("start_session", start);
    if (!started.starts_with("ok ")) return started;
    ++starts;
    if (!preview_ready()) {
      return "start " + std::to_string(starts) + " without its native preview (" +
             std::to_string(program.log_count("native Studio preview ready")) + " ready lines)";
    }
    return program.invoke("stop_session");
  };
  // What a cycle leaves, once everything it started has ended: the counts hold still.
  const auto settle = [&](std::size_t& threads, std::size_t& fds) {
    return eventually([&] {
      threads = program.thread_count();
      fds = program.fd_count();
      std::this_thread::sleep_for(1s);
      return program.thread_count() == threads && program.fd_count() == fds;
    }, 30s);
  };
  // The first cycle presents until its 60th frame: the shader compiler's code and the shader
  // cache come in on the first frames a canvas draws, which most of these short cycles never
  // reach, and they stay for the process.
  ASSERT_TRUE(program.invoke("start_session", start).starts_with("ok ")) << program.log();
  ++starts;
  ASSERT_TRUE(preview_ready()) << program.log();
  ASSERT_TRUE(program.wait_log("canvas: 60 frames, ", 60s)) << program.log();
  ASSERT_EQ(program.invoke("stop_session"), "ok null") << program.log();
  std::size_t threads = 0, fds = 0;
  ASSERT_TRUE(settle(threads, fds));
  const auto windows = top_level_windows();
  auto names = program.thread_names();
  const auto files = program.fd_targets();
  // The first cycles warm up what stays for the process: the libraries' code paged in as it
  // is first run, the kept GL display's driver caches, the allocator's pools. Memory is
  // compared from after that.
  constexpr int kWarmUp = 10;
  for (int i = 1; i < kWarmUp; ++i) ASSERT_EQ(cycle(), "ok null") << "cycle " << i + 1 << "\n" << program.log();
  std::size_t threads_warm = 0, fds_warm = 0;
  ASSERT_TRUE(settle(threads_warm, fds_warm));
  const auto rss = program.rss_kib();
  const auto anon = program.status_kib("RssAnon:");
  const auto file = program.status_kib("RssFile:");
  const auto shmem = program.status_kib("RssShmem:");
  for (int i = kWarmUp; i < 100; ++i) {
    ASSERT_EQ(cycle(), "ok null") << "cycle " << i + 1 << "\n" << program.log();
    if ((i + 1) % 10 == 0) {
      std::printf("cycle %d: RSS %+ld KiB (anonymous %+ld KiB)\n", i + 1, program.rss_kib() - rss,
                  program.status_kib("RssAnon:") - anon);
    }
  }
  EXPECT_EQ(program.log_count("native Studio preview ready"), 100u) << "one native preview for each cycle";
  EXPECT_EQ(program.log_count("native preview unavailable"), 0u);
  std::size_t threads_after = 0, fds_after = 0;
  ASSERT_TRUE(settle(threads_after, fds_after));
  auto names_after = program.thread_names();
  const auto files_after = program.fd_targets();
  std::printf("after 100 presenting cycles: %zu threads (were %zu), %zu fds (were %zu)\n", threads_after, threads,
              fds_after, fds);

  // Threads by name. Pools grow and shrink with the work of the moment, whatever the cycles:
  // ours (their threads end after idling for 10 s), GLib's ("pool-…"), WebKit's
  // "VBlankMonitor" (runs while the page paints), Mesa's shader cache writers ("…disk$N",
  // at most 4 for each of the two caches of the display GL keeps; the first cycle's frames
  // start some), JavaScriptCore's collector ("JSC Heap Collector Thread", whose name keeps
  // its last 15 bytes) and its parallel helpers ("HeapHelper", one short of the cores at
  // most), started by the first collection that needs them. Every other thread must be the
  // same.
  const auto gc_helper = [](const std::string& n) { return n == "HeapHelper" || n == "ollector Thread"; };
  const auto pooled = [&](const std::string& n) {
    return n.starts_with("brelvano-task") || n.starts_with("brelvano-block") || n.starts_with("pool-") ||
           n == "VBlankMonitor" || n.find("disk$") != std::string::npos || gc_helper(n);
  };
  const auto split = [&](std::vector<std::string> all, std::vector<std::string>& pool) {
    std::ranges::sort(all);
    std::vector<std::string> fixed;
    for (auto& n : all) (pooled(n) ? pool : fixed).push_back(std::move(n));
    return fixed;
  };
  const auto joined = [](const std::vector<std::string>& all) {
    std::string out;
    for (const auto& n : all) out += "'" + n + "' ";
    return out;
  };
  std::vector<std::string> pool, pool_after;
  const auto fixed = split(names, pool);
  const auto fixed_after = split(names_after, pool_after);
  std::printf("pool threads after the first cycle: %s\nafter the last: %s\n", joined(pool).c_str(),
              joined(pool_after).c_str());
  EXPECT_EQ(fixed_after, fixed) << "after: " << joined(fixed_after) << "\nfirst: " << joined(fixed);
  const auto gc_helpers = [&](const std::vector<std::string>& all) { return std::ranges::count_if(all, gc_helper); };
  EXPECT_LE(pool_after.size() - gc_helpers(pool_after), pool.size() - gc_helpers(pool) + 6) << joined(pool_after);
  EXPECT_LE(gc_helpers(names_after), static_cast<std::ptrdiff_t>(std::max(1u, std::thread::hardware_concurrency())));
  EXPECT_LE(std::ranges::count_if(names_after, [](const auto& n) { return n.find("disk$") != std::string::npos; }), 8);
  for (const auto& name : names_after) {
    EXPECT_FALSE(name == "session-poll" || name == "canvas-render" || name.starts_with("related-start"))
        << name << " is left";
  }
  // Files by kind: the same, but for the eventfds of main contexts that come and go with
  // the pools' work, which are printed and bounded.
  const auto eventfds = [](const std::vector<std::string>& all) {
    return std::ranges::count(all, std::string("anon_inode:[eventfd]"));
  };
  // Files under /proc and /sys are read and closed again at any moment (WebKit's memory
  // monitor reads meminfo and the cgroup's figures), so they are no state a cycle leaves.
  const auto without_eventfds = [](std::vector<std::string> all) {
    std::erase_if(all, [](const std::string& f) {
      return f == "anon_inode:[eventfd]" || f.starts_with("/proc/") || f.starts_with("/sys/");
    });
    return all;
  };
  std::printf("eventfds after the first cycle: %ld, after the last: %ld\n", static_cast<long>(eventfds(files)),
              static_cast<long>(eventfds(files_after)));
  EXPECT_EQ(without_eventfds(files_after), without_eventfds(files)) << joined(files_after) << "\nfirst: " << joined(files);
  EXPECT_LE(eventfds(files_after), eventfds(files) + 8) << joined(files_after);
  EXPECT_TRUE(eventually([&] { return top_level_windows() == windows; }, 10s))
      << top_level_windows() << " top-level windows, were " << windows;
  EXPECT_FALSE(presenter_window().has_value());

  // RSS after the last cycle within 4 MiB of after the warm-up, and the program's own part of
  // it (heap, stacks: RssAnon) too, so that library code paged in meanwhile cannot hide a
  // drift of the heap, nor the other way round. Shared memory (RssShmem) is the window
  // buffers shared with the X server and WebKit's backing stores: whether the kept Presenter
  // or the page holds one at the moment of a reading is no drift, so it is bounded apart, by a
  // few such buffers (one a cycle left behind would pass 300 MiB).
  const auto anon_grown = program.status_kib("RssAnon:") - anon;
  const auto file_grown = program.status_kib("RssFile:") - file;
  const auto shmem_grown = program.status_kib("RssShmem:") - shmem;
  const auto grown = program.rss_kib() - rss;
  RecordProperty("rss_growth_kib", std::to_string(grown));
  RecordProperty("rss_anon_growth_kib", std::to_string(anon_grown));
  RecordProperty("rss_shmem_growth_kib", std::to_string(shmem_grown));
  std::printf("RSS from cycle %d to 100: %+ld KiB (anonymous %+ld KiB, file-backed %+ld KiB, shared %+ld KiB)\n",
              kWarmUp, grown, anon_grown, file_grown, shmem_grown);
  EXPECT_LE(grown - shmem_grown, 4 * 1024);
  EXPECT_LE(anon_grown, 4 * 1024);
  EXPECT_LE(shmem_grown, 16 * 1024);
}

// The close button of the window manager's frame (_NET_CLOSE_WINDOW).
// A session presented and stopped leaves its Presenter open and blank; a draft started then
// takes it over.
void start_draft_over_the_kept_presenter(DrivenProgram& program, const std::string& pattern) {
  ASSERT_TRUE(program.invoke("start_session", "{request: {windows: [" + pattern + "], present: true}}")
                  .starts_with("ok "));
  ASSERT_EQ(program.invoke("stop_session"), "ok null");
  ASSERT_TRUE(eventually([] { return presenter_window().has_value(); })) << "the Presenter stays, blank";
  ASSERT_TRUE(program.invoke("start_session", "{request: {windows: [" + pattern + "], present: false}}")
                  .starts_with("ok "));
  ASSERT_TRUE(eventually([&] { return program.last_state()["status"] == "draft"; })) << program.last_state().dump();
}

void close_through_window_manager(unsigned long xid) { run_command("wmctrl -i -c " + std::to_string(xid) + " 2>&1"); }

TEST_F(SessionProgram, ThePresenterClosedByTheWindowManagerStopsALiveSessionButOnlyDetachesADraft) {
  DrivenProgram program({.test_capture = true});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto listing = program.value("list_windows", "{includeTestPatterns: true}");
  ASSERT_TRUE(listing.is_array() && !listing.empty());
  const std::string pattern = listing[0]["id"].dump();

  // Live: closing the Presenter ends the session.
  ASSERT_EQ(program.go_live("[" + pattern + "]"), "ok null") << program.log();
  ASSERT_TRUE(eventually([] { return presenter_window().has_value(); }));
  close_through_window_manager(*presenter_window());
  EXPECT_TRUE(eventually([&] { return program.last_state()["status"] == "idle"; })) << program.log();
  EXPECT_TRUE(eventually([] { return !presenter_window().has_value(); }));

  // A draft that took over the kept Presenter goes on without it.
  ASSERT_NO_FATAL_FAILURE(start_draft_over_the_kept_presenter(program, pattern));
  close_through_window_manager(*presenter_window());
  EXPECT_TRUE(eventually([] { return !presenter_window().has_value(); }));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(program.value("get_session_state")["status"], "draft") << program.log();
  EXPECT_TRUE(::kill(program.pid(), 0) == 0) << "the program runs on";
  EXPECT_EQ(program.log().find("X Window System error"), std::string::npos) << program.log();
}

// What `xdotool windowclose` does: the X window destroyed by another client, with no close
// request to the window manager first.
void destroy_from_outside(unsigned long xid) { run_command("xdotool windowclose " + std::to_string(xid) + " 2>&1"); }

TEST_F(SessionProgram, ThePresenterDestroyedFromOutsideAtAnyMomentStopsTheSessionWithoutAnXError) {
  DrivenProgram program({.settings = {{"openPresenterAtLaunch", false}}, .test_capture = true});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto listing = program.value("list_windows", "{includeTestPatterns: true}");
  ASSERT_TRUE(listing.is_array() && !listing.empty());
  const std::string pattern = listing[0]["id"].dump();
  const auto no_render_thread = [&] {
    return std::ranges::none_of(program.thread_names(), [](const std::string& n) { return n == "canvas-render"; });
  };
  // Each moment: how long after the render thread started (none: as soon as the window is
  // there, before the opening has finished), and whether the session is Live by then.
  struct Moment {
    const char* name;
    std::optional<std::chrono::milliseconds> after_render_start;
    bool live;
  };
  // Early in the opening GTK sends the most on the window (its cursor for the crossing, its
  // background, properties, a pointer query): requests that reach the server after the
  // destroy and fail there before GDK reads of it.
  const Moment moments[] = {
      {"as soon as the window is there", std::nullopt, false},
      {"as the render thread starts", 0ms, false},
      {"while the first frames draw", 100ms, false},
      {"a quarter second into drawing", 250ms, false},
      {"half a second into drawing", 500ms, false},
      {"while Live", 1500ms, true},
  };
  for (const auto& moment : moments) {
    SCOPED_TRACE(moment.name);
    const auto started_before = program.log_count("canvas render thread started");
    program.studio().run("window.__start = window.__BRELVANO_IPC__.invoke('start_session', {request: {windows: [" +
                         pattern + "], present: true}})"
                         ".then((v) => 'ok ' + JSON.stringify(v), (e) => 'err ' + JSON.stringify(e)); done(1);");
    std::optional<unsigned long> presenter;
    if (!moment.after_render_start) {
      ASSERT_TRUE(eventually([&] { return (presenter = presenter_window()).has_value(); })) << program.log();
    } else {
      ASSERT_TRUE(eventually([&] { return program.log_count("canvas render thread started") > started_before; }))
          << program.log();
      if (moment.live) {
        ASSERT_TRUE(program.studio().run("window.__start.then(done);").get<std::string>().starts_with("ok "));
        ASSERT_EQ(program.invoke("set_sharing", "{sharing: true}"), "ok null") << program.log();
      }
      std::this_thread::sleep_for(*moment.after_render_start);
      presenter = presenter_window();
      ASSERT_TRUE(presenter.has_value());
    }
    destroy_from_outside(*presenter);
    // The start either gave up on a window closed while opening, or it finished and the
    // close stopped the session; either way nothing of it is left.
    const auto answer = program.studio().run("window.__start.then(done);");
    ASSERT_TRUE(answer.is_string()) << answer.dump() << "\n" << program.log();
    EXPECT_TRUE(answer.get<std::string>().starts_with("ok ") || answer.get<std::string>().starts_with("err "))
        << answer.dump();
    std::printf("Presenter destroyed %s: the start answered %s\n", moment.name, answer.get<std::string>().c_str());
    EXPECT_TRUE(eventually([&] { return program.value("get_session_state")["status"] == "idle"; }))
        << program.value("get_session_state").dump() << "\n" << program.log();
    EXPECT_TRUE(eventually([] { return !presenter_window().has_value(); }));
    EXPECT_TRUE(eventually(no_render_thread)) << "the render thread is left";
    ASSERT_EQ(::kill(program.pid(), 0), 0) << "the program runs on\n" << program.log();
  }

  // A draft over the kept Presenter goes on without it.
  ASSERT_EQ(program.studio().run("window.__BRELVANO_IPC__.invoke('get_settings', {}).then((s) => {"
                                 "  s.openPresenterAtLaunch = true;"
                                 "  return window.__BRELVANO_IPC__.invoke('set_settings', {settings: s});"
                                 "}).then((s) => done(String(s.openPresenterAtLaunch)), (e) => done('err ' + "
                                 "JSON.stringify(e)));"),
            "true");
  ASSERT_NO_FATAL_FAILURE(start_draft_over_the_kept_presenter(program, pattern));
  destroy_from_outside(*presenter_window());
  EXPECT_TRUE(eventually([] { return !presenter_window().has_value(); }));
  EXPECT_TRUE(program.wait_log("closed; the draft goes on")) << program.log();
  EXPECT_EQ(program.value("get_session_state")["status"], "draft") << program.log();
  ASSERT_EQ(program.invoke("stop_session"), "ok null");
  EXPECT_TRUE(eventually(no_render_thread)) << "the render thread is left";
  EXPECT_EQ(::kill(program.pid(), 0), 0) << "the program runs on";
  const auto log = program.log();
  EXPECT_EQ(log.find("X Window System error"), std::string::npos) << log;
}

TEST_F(SessionProgram, SigtermWhileLiveQuitsPromptlyWithoutAnXError) {
  DrivenProgram program({.test_capture = true});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto listing = program.value("list_windows", "{includeTestPatterns: true}");
  ASSERT_TRUE(listing.is_array() && !listing.empty());
  ASSERT_EQ(program.go_live("[" + listing[0]["id"].dump() + "]"), "ok null") << program.log();
  ASSERT_TRUE(eventually([&] { return program.last_state()["status"] == "live"; })) << program.last_state().dump();
  ASSERT_TRUE(program.wait_log("poll thread started"));
  const pid_t pid = program.pid();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const auto sent = std::chrono::steady_clock::now();
  // The driver is the program's parent and reaps it; the process is gone once /proc says so.
  const bool gone = eventually([&] {
    const auto stat = brelvano::testing::webdriver::read_text_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat[close + 2] == 'Z');
  }, 20s);
  const auto took = std::chrono::steady_clock::now() - sent;
  ASSERT_TRUE(gone);
  // Measured at 0.3 s, and 0.7 s with the machine's load at 22: most of it is the render
  // thread finishing its start (its shaders compile) before it takes the stop.
  EXPECT_LT(took, 5s) << "SIGTERM while Live took " << std::chrono::duration_cast<std::chrono::milliseconds>(took);
  std::printf("SIGTERM while Live: gone after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_TRUE(program.wait_log("Brelvano quitting")) << program.log();
  EXPECT_TRUE(program.wait_log("poll thread stopped after"));
  const auto log = program.log();
  EXPECT_EQ(log.find("X Window System error"), std::string::npos) << log;
  EXPECT_EQ(log.find("BadWindow"), std::string::npos) << log;
}

}  // namespace
}  // namespace brelvano::app
