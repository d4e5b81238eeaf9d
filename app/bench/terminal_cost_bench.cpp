// What busy terminals cost the real program, against what grabbing them costs ffmpeg.
// WebKitWebDriver starts `brelvano --automation` as the program tests do; run the binary
// under a display with openbox and a screen larger than 1080p (app/bench/terminal_cost.sh
// does that); without a display or the driver these skip.
//
// - Top: Live at 1080p30 with three xterms running `top -d 0.2`, the Presenter and Studio on
//   its Live page both shown and uncovered. After a warm-up, the CPU (utime + stime from
//   /proc, in cores) of the program, of its web processes (the WebKitWebProcess among its
//   descendants) and of the X server over a fixed window; then the same with Studio
//   minimised, with the preview frames per second (the preview's "native preview: frame"
//   lines and the canvas's "preview N frames" figure); then with Studio shown on its
//   Settings page, where no preview shows (what minimised should cost at most). Then, in
//   the same run with the session ended, the anchor: ffmpeg's x11grab of the union of the
//   three xterms at 30 fps for as long, its CPU and the X server's. Each phase's ratio to
//   the anchor, with and without the web process.
// - Counter: one xterm prints an 8-digit counter in place four times a second beside two
//   still ones, Live at 1080p30. The benchmark grabs the counter's window every 10 ms and
//   counts the pixels each change alters; the canvas's "canvas: turn N redrew M px" debug
//   lines give the pixels it redrew. A build without those lines reports -1 for them, and
//   stand-ins from its drawn turns: each redrawing the counter's whole cell, or the whole
//   canvas where the cell covers more than half of it.
//
// Each reports cores, the load average, LP_NUM_THREADS and the GL renderer.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_stats.hpp"
#include "bench_x11grab.hpp"
#include "program/driven_program.hpp"

// Xlib last: its macros (None, Status, Bool) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace brelvano::app::bench::terminal_cost {

using testing::DrivenProgram;
using testing::ProgramOptions;
using testing::eventually;
using testing::find_window_by_name;
using testing::run_command;
using std::chrono::seconds;

// The screen's layout: the xterms along the top, Studio and the Presenter below them, none
// over another, so that each shows in full.
constexpr int kTerminalTop = 40;
constexpr int kBelowTerminals = 520;
constexpr int kStudioWidth = 1200, kStudioHeight = 800;
constexpr int kPresenterLeft = kStudioWidth + 40;
constexpr std::uint32_t kCanvasWidth = 1920, kCanvasHeight = 1080;

// Seconds since the epoch, as the log's stamps count them.
double epoch_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// --- CPU from /proc -------------------------------------------------------------------

// utime + stime of a process (all its threads, ended ones too) in seconds; -1 once it is gone.
double process_cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // After the name: state (3rd field) … utime (14th), stime (15th).
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string process_name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The WebKitWebProcess among the program's descendants (WebKit may start it through a
// sandbox launcher, so not only its children).
std::vector<pid_t> web_processes(pid_t program) {
  std::multimap<pid_t, pid_t> children;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const auto name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    children.emplace(parent, static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> found;
  std::vector<pid_t> todo{program};
  while (!todo.empty()) {
    const pid_t at = todo.back();
    todo.pop_back();
    for (auto [it, end] = children.equal_range(at); it != end; ++it) {
      // The kernel keeps 15 characters of the name.
      if (process_name(it->second).starts_with("WebKitWebProces")) found.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return found;
}

// One look at the CPU each side has used so far.
struct CpuMark {
  double at = 0;  // steady seconds
  double program = -1;
  double x_server = -1;
  std::map<pid_t, double> web;
};
CpuMark cpu_mark(pid_t program) {
  CpuMark mark;
  mark.at = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  mark.program = process_cpu_seconds(program);
  if (const pid_t x = bench::x_server_pid(); x > 0) mark.x_server = process_cpu_seconds(x);
  for (const pid_t web : web_processes(program)) mark.web[web] = process_cpu_seconds(web);
  return mark;
}

// Cores each side kept busy between two looks; a web process that started between them
// counts from nothing, one that ended is left out.
struct Cores {
  double program = -1, web = -1, x_server = -1;
  std::size_t web_processes = 0;
};
Cores cores_between(const CpuMark& a, const CpuMark& b) {
  Cores c;
  const double wall = b.at - a.at;
  if (wall <= 0) return c;
  if (a.program >= 0 && b.program >= 0) c.program = (b.program - a.program) / wall;
  if (a.x_server >= 0 && b.x_server >= 0) c.x_server = (b.x_server - a.x_server) / wall;
  double web = 0;
  for (const auto& [pid, end] : b.web) {
    if (end < 0) continue;
    const auto start = a.web.find(pid);
    web += end - (start != a.web.end() && start->second >= 0 ? start->second : 0);
    ++c.web_processes;
  }
  c.web = c.web_processes > 0 ? web / wall : -1;
  return c;
}

// --- the log ----------------------------------------------------------------------------

// The stamp of a log line ("[2026-01-02T03:04:05.678Z LEVEL target] text"), in seconds
// since the epoch; -1 for a line without one.
double line_stamp(const std::string& line) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
  if (std::sscanf(line.c_str(), "[%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &year, &month, &day, &hour, &minute, &second,
                  &milli) != 7) {
    return -1;
  }
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<double>(timegm(&t)) + milli / 1000.0;
}

// A log line that matched: its stamp and its groups (the whole match first).
struct Matched {
  double at = 0;
  std::vector<std::string> groups;
};

// The log's lines that hold `needle` and match `pattern`, stamped within [from, to] (the
// needle spares the regex most of a long debug log).
std::vector<Matched> stamped_matches(const std::string& log, std::string_view needle, const std::regex& pattern,
                                     double from, double to) {
  std::vector<Matched> found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(needle) == std::string::npos) continue;
    std::smatch m;
    if (!std::regex_search(line, m, pattern)) continue;
    const double at = line_stamp(line);
    if (at < from || at > to) continue;
    Matched matched{at, {}};
    for (const auto& group : m) matched.groups.push_back(group.str());
    found.push_back(std::move(matched));
  }
  return found;
}

// Preview frames per second between two stamps: the preview's own line for each frame it
// presented. Needs the preview's debug lines.
double presented_preview_fps(const std::string& log, double from, double to) {
  static const std::regex frame(R"(native preview: frame [0-9]+ presented at)");
  if (to <= from) return -1;
  return static_cast<double>(stamped_matches(log, "native preview: frame", frame, from, to).size()) / (to - from);
}

// Frames per second of the canvas and of the preview it planned, from the first and the last
// of the canvas's figure lines within the stamps ("canvas: N frames, … preview M frames");
// -1 with fewer than two there.
std::pair<double, double> canvas_and_preview_fps(const std::string& log, double from, double to) {
  static const std::regex stats(R"(canvas: ([0-9]+) frames, [0-9.]+ fps avg, presenter .*, preview ([0-9]+) frames;)");
  const auto found = stamped_matches(log, " fps avg, ", stats, from, to);
  if (found.size() < 2 || found.back().at <= found.front().at) return {-1, -1};
  const double span = found.back().at - found.front().at;
  const double frames = std::stod(found.back().groups[1]) - std::stod(found.front().groups[1]);
  const double preview = std::stod(found.back().groups[2]) - std::stod(found.front().groups[2]);
  return {frames / span, preview / span};
}

// Canvas pixels redrawn per second within the stamps, from the "canvas: turn N redrew M px"
// debug lines; -1 without them.
double redrawn_px_per_s(const std::string& log, double from, double to) {
  static const std::regex redrew(R"(canvas: turn ([0-9]+) redrew ([0-9]+) px)");
  const auto found = stamped_matches(log, " redrew ", redrew, from, to);
  if (found.empty() || to <= from) return -1;
  double px = 0;
  for (const auto& m : found) px += std::stod(m.groups[2]);
  return px / (to - from);
}

// The renderer the compositor reported (needs brelvano_compositor::gpu at info).
std::string gl_renderer(const std::string& log) {
  static const std::regex line(R"(compositor adapter: ([^\n]*))");
  std::smatch m;
  return std::regex_search(log, m, line) ? m[1].str() : std::string("?");
}

double load_average_now() {
  std::ifstream in("/proc/loadavg");
  double one = -1;
  in >> one;
  return one;
}

void report_machine(benchmark::State& state, const std::string& log, double load_before) {
  bench::report_machine(state, load_before, load_average_now(), gl_renderer(log));
}

// --- the desktop ------------------------------------------------------------------------

void xdotool(const std::string& args) { (void)run_command("xdotool " + args + " >/dev/null 2>&1"); }

// An xterm of its own process running `command`, found by its title.
struct Terminal {
  std::string title;
  std::unique_ptr<testing::Child> process;
  unsigned long window = 0;
};
std::optional<Terminal> open_terminal(const std::string& title, int column, std::vector<std::string> command) {
  Terminal t;
  t.title = title;
  std::vector<std::string> args = {"xterm", "-bg", "black", "-fg", "white", "-title", title, "-geometry",
                                   "100x30+" + std::to_string(40 + 620 * column) + "+" + std::to_string(kTerminalTop),
                                   "-e"};
  args.insert(args.end(), command.begin(), command.end());
  t.process = std::make_unique<testing::Child>(args);
  if (!t.process->started()) return std::nullopt;
  std::optional<unsigned long> found;
  if (!eventually([&] { return (found = find_window_by_name("^" + title + "$")).has_value(); }, seconds(20))) {
    return std::nullopt;
  }
  t.window = *found;
  // Moved where asked once the window manager holds it: one mapped while openbox was busy
  // can be placed apart from its geometry, and the anchor's area would grow with it.
  xdotool("windowmove --sync " + std::to_string(t.window) + " " + std::to_string(40 + 620 * column) + " " +
          std::to_string(kTerminalTop));
  return t;
}

// ffmpeg's x11grab of a root area at 30 fps for `span` seconds: its cores and the X server's.
std::pair<double, double> x11grab_cores(const std::array<int, 4>& area, double span) {
  const pid_t x = bench::x_server_pid();
  const double x0 = x > 0 ? process_cpu_seconds(x) : -1;
  const auto run = bench::run_x11grab(area, span);
  if (!run) return {-1, -1};
  const double x1 = x > 0 ? process_cpu_seconds(x) : -1;
  return {run->cpu_seconds / run->wall_seconds, x0 >= 0 && x1 >= 0 ? (x1 - x0) / run->wall_seconds : -1};
}

// The program with Studio past onboarding, Live at 1080p30 over the terminals, the Presenter
// below the terminals at 1:1 and Studio on its Live page beside it. Empty when it is so; else
// what went wrong.
std::string go_live_beside_studio(const DrivenProgram& program, const std::vector<Terminal>& terminals,
                                  unsigned long& studio) {
  if (!program.ok()) return program.failure();
  if (!testing::past_onboarding(program)) return "Studio did not get past onboarding";
  const auto found = find_window_by_name("^Brelvano Studio$");
  if (!found) return "no Studio window";
  studio = *found;
  xdotool("windowsize --sync " + std::to_string(studio) + " " + std::to_string(kStudioWidth) + " " +
          std::to_string(kStudioHeight));
  xdotool("windowmove --sync " + std::to_string(studio) + " 0 " + std::to_string(kBelowTerminals));
  nlohmann::json windows = nlohmann::json::array();
  for (const auto& t : terminals) {
    const auto id = program.listed_window(t.title);
    if (!id) return "the program does not list " + t.title;
    windows.push_back(*id);
  }
  if (const auto live = program.go_live(windows.dump()); live != "ok null") return "could not go Live: " + live;
  std::optional<unsigned long> presenter;
  if (!eventually([&] { return (presenter = find_window_by_name("^Brelvano Presenter$")).has_value(); })) {
    return "no Presenter window";
  }
  xdotool("windowmove --sync " + std::to_string(*presenter) + " " + std::to_string(kPresenterLeft) + " " +
          std::to_string(kBelowTerminals));
  if (!eventually([&] { return testing::window_size(*presenter) == std::pair{kCanvasWidth, kCanvasHeight}; })) {
    return "the Presenter is not at 1920x1080";
  }
  // Studio shows the session once it hears of it: its Live page, with the preview element.
  const bool on_live_page = eventually([&] {
    const auto r = program.studio().run("done(!!document.querySelector('[data-preview]'));");
    return r.is_boolean() && r.get<bool>();
  });
  if (!on_live_page) return "Studio is not on its Live page";
  xdotool("windowactivate --sync " + std::to_string(studio));
  return {};
}

void end_session(const DrivenProgram& program) {
  (void)program.reply("stop_session");
  eventually([&] { return !find_window_by_name("^Brelvano Presenter$"); });
}

bool benchmark_can_run(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr || std::system("command -v WebKitWebDriver >/dev/null") != 0 ||
      std::system("command -v xterm >/dev/null && command -v ffmpeg >/dev/null && command -v xdotool >/dev/null") !=
          0) {
    state.SkipWithError("needs a display with openbox (app/bench/terminal_cost.sh), WebKitWebDriver, xterm, ffmpeg "
                        "and xdotool");
    return false;
  }
  return true;
}

ProgramOptions live_1080p30(const std::string& log_filter) {
  ProgramOptions options;
  // Without a Presenter kept after the share, ending the session ends the canvas, so the
  // anchor runs beside an idle program.
  options.settings = {{"outputResolution", "1080p"}, {"frameRate", 30}, {"drawCursor", false},
                      {"openPresenterAtLaunch", false}};
  options.environment = {{"BRELVANO_LOG", log_filter}};
  return options;
}

// --- three terminals running top --------------------------------------------------------

constexpr double kWarmUp = 10, kWindow = 30, kSettle = 5;

void BM_ThreeTopTerminalsWithStudioAgainstX11grab(benchmark::State& state) {
  if (!benchmark_can_run(state)) return;
  std::vector<Terminal> terminals;
  for (int i = 0; i < 3; ++i) {
    auto t = open_terminal("Top terminal " + std::to_string(i), i, {"top", "-d", "0.2"});
    if (!t) {
      state.SkipWithError("an xterm did not show");
      return;
    }
    terminals.push_back(std::move(*t));
  }
  std::vector<unsigned long> windows;
  for (const auto& t : terminals) windows.push_back(t.window);
  const auto area = bench::windows_root_area(windows);
  if (!area) {
    state.SkipWithError("the xterms are not on the screen");
    return;
  }
  // The preview's debug lines, one per preview frame presented; the compositor's adapter.
  DrivenProgram program(live_1080p30(
      "info,brelvano_compositor::gpu=info,brelvano_app_lib::runtime::preview=debug,brelvano_app_lib::runtime::canvas=debug"));
  const double load_before = load_average_now();
  Cores visible, minimised, off_page, idle;
  double visible_from = 0, visible_to = 0, minimised_from = 0, minimised_to = 0, off_page_from = 0, off_page_to = 0;
  std::pair<double, double> anchor{-1, -1};
  for (auto _ : state) {
    unsigned long studio = 0;
    if (const auto failed = go_live_beside_studio(program, terminals, studio); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUp));
    visible_from = epoch_now();
    const auto a = cpu_mark(program.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(kWindow));
    const auto b = cpu_mark(program.pid());
    visible_to = epoch_now();
    visible = cores_between(a, b);

    xdotool("windowminimize --sync " + std::to_string(studio));
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettle));
    minimised_from = epoch_now();
    const auto c = cpu_mark(program.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(kWindow));
    const auto d = cpu_mark(program.pid());
    minimised_to = epoch_now();
    minimised = cores_between(c, d);

    // Studio shown again, on its Settings page: no preview to draw, what minimised should
    // cost at most.
    xdotool("windowactivate --sync " + std::to_string(studio));
    program.studio().run("document.querySelector('[data-rail=settings]').click(); done(1);");
    if (!eventually([&] { return program.studio().run("done(!document.querySelector('[data-preview]'));") == true; })) {
      state.SkipWithError("Studio did not leave its Live page for Settings");
      return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettle));
    off_page_from = epoch_now();
    const auto g = cpu_mark(program.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(kWindow));
    const auto h = cpu_mark(program.pid());
    off_page_to = epoch_now();
    off_page = cores_between(g, h);

    end_session(program);
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettle));
    const auto e = cpu_mark(program.pid());
    anchor = x11grab_cores(*area, kWindow);
    idle = cores_between(e, cpu_mark(program.pid()));
  }
  if (anchor.first < 0) {
    state.SkipWithError("ffmpeg's x11grab failed");
    return;
  }
  const std::string log = program.log();
  report_machine(state, log, load_before);
  const double anchor_total = anchor.first + std::max(anchor.second, 0.0);
  const auto ratio = [&](double ours) { return anchor_total > 0 ? ours / anchor_total : -1; };
  const auto counters = [&](const char* name, const Cores& c) {
    const std::string n = name;
    state.counters[n + "_cores_program"] = c.program;
    state.counters[n + "_cores_web"] = c.web;
    state.counters[n + "_cores_x_server"] = c.x_server;
    state.counters[n + "_web_processes"] = static_cast<double>(c.web_processes);
    const double without_web = c.program + std::max(c.x_server, 0.0);
    state.counters[n + "_ratio_vs_x11grab"] = ratio(without_web + std::max(c.web, 0.0));
    state.counters[n + "_ratio_vs_x11grab_without_web"] = ratio(without_web);
  };
  counters("visible", visible);
  counters("minimised", minimised);
  counters("settings_page", off_page);
  state.counters["minimised_over_visible_program"] = visible.program > 0 ? minimised.program / visible.program : -1;
  state.counters["minimised_over_settings_page_program"] =
      off_page.program > 0 ? minimised.program / off_page.program : -1;
  state.counters["settings_page_preview_fps"] = presented_preview_fps(log, off_page_from, off_page_to);
  state.counters["visible_preview_fps"] = presented_preview_fps(log, visible_from, visible_to);
  state.counters["minimised_preview_fps"] = presented_preview_fps(log, minimised_from, minimised_to);
  const auto [visible_canvas, visible_planned] = canvas_and_preview_fps(log, visible_from, visible_to);
  const auto [minimised_canvas, minimised_planned] = canvas_and_preview_fps(log, minimised_from, minimised_to);
  state.counters["visible_canvas_fps"] = visible_canvas;
  state.counters["visible_preview_planned_fps"] = visible_planned;
  state.counters["minimised_canvas_fps"] = minimised_canvas;
  state.counters["minimised_preview_planned_fps"] = minimised_planned;
  state.counters["visible_canvas_redrawn_px_per_s"] = redrawn_px_per_s(log, visible_from, visible_to);
  state.counters["settings_page_canvas_redrawn_px_per_s"] = redrawn_px_per_s(log, off_page_from, off_page_to);
  state.counters["anchor_cores_ffmpeg"] = anchor.first;
  state.counters["anchor_cores_x_server"] = anchor.second;
  state.counters["anchor_cores_program_idle"] = idle.program;
  state.counters["anchor_area_w"] = (*area)[2];
  state.counters["anchor_area_h"] = (*area)[3];
}
BENCHMARK(BM_ThreeTopTerminalsWithStudioAgainstX11grab)->Iterations(1)->Unit(benchmark::kSecond);

// --- an 8-digit counter -----------------------------------------------------------------

// The pixels of one window each time they change, grabbed with XGetImage every 10 ms on a
// thread of its own: how many changes, how many pixels they altered in all, and the area of
// each change's bounding box in all.
class ChangeCounter {
 public:
  explicit ChangeCounter(unsigned long window) : window_(window) {}
  ~ChangeCounter() { stop(); }
  ChangeCounter(const ChangeCounter&) = delete;
  ChangeCounter& operator=(const ChangeCounter&) = delete;

  void start() {
    running_ = true;
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] std::uint64_t changes() const { return changes_; }
  [[nodiscard]] std::uint64_t changed_px() const { return changed_px_; }
  [[nodiscard]] std::uint64_t changed_box_px() const { return changed_box_px_; }
  [[nodiscard]] std::uint64_t grabs() const { return grabs_; }
  [[nodiscard]] std::pair<int, int> size() const { return {width_, height_}; }

 private:
  void run() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return;
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, window_, &a) == 0) {
      XCloseDisplay(d);
      return;
    }
    width_ = a.width;
    height_ = a.height;
    std::vector<std::uint32_t> last;
    while (running_) {
      XImage* image = XGetImage(d, window_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                                AllPlanes, ZPixmap);
      if (image != nullptr) {
        std::vector<std::uint32_t> now(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
        for (int y = 0; y < height_; ++y) {
          for (int x = 0; x < width_; ++x) {
            now[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)] =
                static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu;
          }
        }
        XDestroyImage(image);
        ++grabs_;
        if (!last.empty()) compare(last, now);
        last = std::move(now);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XCloseDisplay(d);
  }
  void compare(const std::vector<std::uint32_t>& before, const std::vector<std::uint32_t>& after) {
    std::uint64_t n = 0;
    int x0 = width_, y0 = height_, x1 = -1, y1 = -1;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const auto i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
        if (before[i] == after[i]) continue;
        ++n;
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
    }
    if (n == 0) return;
    ++changes_;
    changed_px_ += n;
    changed_box_px_ += static_cast<std::uint64_t>(x1 - x0 + 1) * static_cast<std::uint64_t>(y1 - y0 + 1);
  }

  unsigned long window_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> changes_{0}, changed_px_{0}, changed_box_px_{0}, grabs_{0};
  int width_ = 0, height_ = 0;
};

// The counter's cell: its placement's area in canvas pixels and its scale from the window.
struct CounterCell {
  double px = -1;
  double scale = -1;
};
CounterCell counter_cell(const DrivenProgram& program, std::uint64_t listed) {
  const auto state = program.session_state();
  for (const auto& s : state.value("sources", nlohmann::json::array())) {
    if (!s.contains("window") || !s["window"].is_number() || s["window"].get<std::uint64_t>() != listed) continue;
    const auto rect = testing::placement_of(state, s.value("id", 0u));
    if (!rect) return {};
    CounterCell cell{rect->w * rect->h, -1};
    if (s.contains("frameSize") && s["frameSize"].is_object()) {
      const double w = s["frameSize"].value("width", 0.0);
      if (w > 0) cell.scale = rect->w / w;
    }
    return cell;
  }
  return {};
}

void BM_CounterRedrawnAgainstChangedPixels(benchmark::State& state) {
  if (!benchmark_can_run(state)) return;
  std::vector<Terminal> terminals;
  auto counter = open_terminal("Counter terminal", 0,
                               {"sh", "-c", "i=0; while :; do printf '\\r%08d' \"$i\"; i=$((i+1)); sleep 0.25; done"});
  if (!counter) {
    state.SkipWithError("the counter's xterm did not show");
    return;
  }
  const unsigned long counter_window = counter->window;
  terminals.push_back(std::move(*counter));
  for (int i = 1; i < 3; ++i) {
    auto t = open_terminal("Still terminal " + std::to_string(i), i, {"sleep", "3600"});
    if (!t) {
      state.SkipWithError("an xterm did not show");
      return;
    }
    terminals.push_back(std::move(*t));
  }
  // The canvas's per-turn lines (and the compositor's, wherever the redraw figure is logged).
  DrivenProgram program(live_1080p30(
      "info,brelvano_compositor::gpu=info,brelvano_compositor=debug,brelvano_app_lib::runtime::canvas=debug"));
  const double load_before = load_average_now();
  ChangeCounter changes(counter_window);
  double from = 0, to = 0;
  CounterCell cell;
  for (auto _ : state) {
    unsigned long studio = 0;
    if (const auto failed = go_live_beside_studio(program, terminals, studio); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
    if (const auto listed = program.listed_window(terminals[0].title)) {
      eventually([&] { return (cell = counter_cell(program, *listed)).scale > 0; });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettle));
    from = epoch_now();
    changes.start();
    std::this_thread::sleep_for(std::chrono::duration<double>(kWindow));
    changes.stop();
    to = epoch_now();
    end_session(program);
  }
  const std::string log = program.log();
  report_machine(state, log, load_before);
  static const std::regex redrew(R"(canvas: turn ([0-9]+) redrew ([0-9]+) px)");
  static const std::regex drawn(R"(canvas: turn ([0-9]+) started at)");
  const auto redraws = stamped_matches(log, " redrew ", redrew, from, to);
  double redrawn = 0;
  for (const auto& m : redraws) redrawn += std::stod(m.groups[2]);
  const auto turns = static_cast<double>(stamped_matches(log, " started at ", drawn, from, to).size());
  const auto n = static_cast<double>(changes.changes());
  const double canvas_px = static_cast<double>(kCanvasWidth) * kCanvasHeight;
  const double changed = n > 0 ? static_cast<double>(changes.changed_px()) / n : -1;
  // The change as the canvas shows it: the window's pixels at the cell's scale.
  const double changed_on_canvas = changed > 0 && cell.scale > 0 ? changed * cell.scale * cell.scale : -1;
  const double redrawn_per_change = !redraws.empty() && n > 0 ? redrawn / n : -1;
  state.counters["changes"] = n;
  state.counters["changes_per_s"] = to > from ? n / (to - from) : -1;
  state.counters["grabs"] = static_cast<double>(changes.grabs());
  state.counters["changed_px_per_change"] = changed;
  state.counters["changed_box_px_per_change"] = n > 0 ? static_cast<double>(changes.changed_box_px()) / n : -1;
  state.counters["changed_canvas_px_per_change"] = changed_on_canvas;
  state.counters["cell_scale"] = cell.scale;
  state.counters["cell_px"] = cell.px;
  state.counters["canvas_px"] = canvas_px;
  state.counters["drawn_turns"] = turns;
  state.counters["drawn_turns_per_change"] = n > 0 ? turns / n : -1;
  state.counters["redrew_lines"] = static_cast<double>(redraws.size());
  state.counters["redrawn_px_per_change"] = redrawn_per_change;
  state.counters["redrawn_over_changed"] = redrawn_per_change > 0 && changed_on_canvas > 0
                                               ? redrawn_per_change / changed_on_canvas
                                               : -1;
  // Stand-ins without the redraw lines, from the drawn turns: a damage that covers the
  // changed cell, and one that also turns into the whole canvas past half of it.
  const double per_cell = n > 0 && cell.px > 0 ? turns * cell.px / n : -1;
  const double per_cell_cut = n > 0 && cell.px > 0 ? turns * (2 * cell.px > canvas_px ? canvas_px : cell.px) / n : -1;
  state.counters["cell_floor_px_per_change"] = per_cell;
  state.counters["cell_floor_over_changed"] = per_cell > 0 && changed_on_canvas > 0 ? per_cell / changed_on_canvas : -1;
  state.counters["cell_or_canvas_px_per_change"] = per_cell_cut;
  state.counters["cell_or_canvas_over_changed"] =
      per_cell_cut > 0 && changed_on_canvas > 0 ? per_cell_cut / changed_on_canvas : -1;
  if (redraws.empty()) {
    const char* lp = std::getenv("LP_NUM_THREADS");
    state.SetLabel("redrawn: n/a (no \"redrew\" lines in the log); renderer: " + gl_renderer(log) +
                   ", LP_NUM_THREADS " + (lp != nullptr ? lp : "unset"));
  }
}
BENCHMARK(BM_CounterRedrawnAgainstChangedPixels)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace brelvano::app::bench::terminal_cost
