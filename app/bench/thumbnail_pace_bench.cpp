// The picker's pace on a real desktop (run the binary under scripts/with-display.sh, which
// starts openbox; without a display it skips): an xterm with a red background half covered
// by a blue one, both subscribed through `subscribe_thumbnails` with the "brelvano-thumbnails"
// worker's rounds running on their own thread against the X11 backend, as in the program.
//
// - own_colour_ms: from the subscription to the first picture of each window that is mostly
//   its own colour (the covered one included), the slower of the two; the program promises
//   it within 1000 ms.
// - green_ms: from the covered xterm turning its background green to its first green
//   picture; promised within 1500 ms.
// Each of five cold subscriptions (the windows let go in between, so each starts with a new
// redirect) gives one figure; the median and the worst are reported. The anchor, measured
// in the same run: the wall time of one `ffmpeg -f x11grab` still of the red window (start,
// grab, scale to 320, JPEG), the time any program takes to show a window's picture on this
// machine now; each figure is also given as a ratio to it.
//
// The machine's state is reported with it: the load average before, and the cores usable.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "../commands/library.hpp"
#include "../runtime/thumbnails.hpp"
#include "brelvano/app/app_state.hpp"
#include "brelvano/capture_x11/x11_backend.hpp"
#include "brelvano/image/image.hpp"
#include "fake_dispatch_host.hpp"

extern char** environ;

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
// The backend lets a window go after 6 s without a request; past that, the next
// subscription starts cold.
constexpr auto kLetGo = 7s;
constexpr auto kGiveUp = 15s;

pid_t spawn_thumbnail_client(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The wall time of one ffmpeg still of `window`, start-up included; negative when it failed.
double ffmpeg_still_ms(capture::WindowId window, const std::filesystem::path& out) {
  const char* display = std::getenv("DISPLAY");
  const auto start = Clock::now();
  const pid_t pid = spawn_thumbnail_client({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-window_id", std::to_string(window),
                           "-i", display ? display : ":0", "-frames:v", "1", "-vf", "scale=320:-2", "-q:v", "5",
                           out.string()});
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ms_between(start, Clock::now());
}

std::vector<std::uint8_t> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return out;
}

// The share of a `thumbnail_updated` picture's pixels near a colour.
double share_of(const std::string& payload, int r, int g, int b) {
  const auto data = payload.find("base64,");
  const auto end = payload.rfind('"');
  if (data == std::string::npos || end == std::string::npos || end < data) return 0;
  auto picture = image::decode_jpeg(decode_base64(std::string_view(payload).substr(data + 7, end - data - 7)),
                                    image::PixelFormat::Rgb, {});
  if (!picture || picture->pixels.empty()) return 0;
  std::size_t near = 0;
  for (std::size_t i = 0; i + 2 < picture->pixels.size(); i += 3) {
    near += std::abs(picture->pixels[i] - r) < 60 && std::abs(picture->pixels[i + 1] - g) < 60 &&
            std::abs(picture->pixels[i + 2] - b) < 60;
  }
  return static_cast<double>(near) / static_cast<double>(picture->pixels.size() / 3);
}

capture::WindowId window_of(const std::string& payload) {
  const auto at = payload.find("\"window\":");
  return at == std::string::npos ? 0 : std::stoull(payload.substr(at + 9));
}

// The worker's world as the program gives it, except that pictures are kept with the time
// they came instead of going to Studio.
class TimedEnvironment final : public ThumbnailEnvironment {
 public:
  using Parker = std::remove_cvref_t<decltype(std::declval<AppState&>().thumbnail_worker_thread.value)>::element_type;
  explicit TimedEnvironment(std::shared_ptr<Parker> parker) : parker_(std::move(parker)) {}
  Clock::time_point now() override { return Clock::now(); }
  void park_for(std::chrono::nanoseconds timeout) override { parker_->park_for(timeout); }
  void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
  std::expected<void, EventError> emit(const std::string& payload) override {
    const std::lock_guard guard(lock_);
    pictures_.push_back({Clock::now(), payload});
    return {};
  }
  struct Picture {
    Clock::time_point at;
    std::string payload;
  };
  std::vector<Picture> take() {
    const std::lock_guard guard(lock_);
    return std::exchange(pictures_, {});
  }

 private:
  std::shared_ptr<Parker> parker_;
  std::mutex lock_;
  std::vector<Picture> pictures_;
};

struct Colour {
  int r, g, b;
};

// Waits for a picture of each of `windows` mostly in its colour; the time of the slowest
// from `from`, or nothing when one never came.
std::optional<double> time_to_colours(TimedEnvironment& env, Clock::time_point from,
                                      const std::vector<std::pair<capture::WindowId, Colour>>& windows) {
  std::vector<std::optional<Clock::time_point>> seen(windows.size());
  const auto until = Clock::now() + kGiveUp;
  while (Clock::now() < until) {
    for (const auto& picture : env.take()) {
      for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto& [id, colour] = windows[i];
        if (!seen[i] && window_of(picture.payload) == id &&
            share_of(picture.payload, colour.r, colour.g, colour.b) > 0.6) {
          seen[i] = picture.at;
        }
      }
    }
    if (std::all_of(seen.begin(), seen.end(), [](const auto& s) { return s.has_value(); })) {
      Clock::time_point last = from;
      for (const auto& s : seen) last = std::max(last, *s);
      return ms_between(from, last);
    }
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double load_average_1min() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

double usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

void BM_ThumbnailPaceOfTwoXterms(benchmark::State& bench) {
  if (std::getenv("DISPLAY") == nullptr) {
    bench.SkipWithError("no X display (run under scripts/with-display.sh)");
    return;
  }
  const double load = load_average_1min();
  auto created = capture_x11::X11CaptureBackend::create();
  if (!created) {
    bench.SkipWithError("no X11 capture backend");
    return;
  }
  const auto folder = std::filesystem::temp_directory_path() / ("brelvano-pace-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto fifo = folder / "to-red";
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    bench.SkipWithError("mkfifo failed");
    return;
  }
  // The red one reads colour names and turns its background to each.
  const pid_t red = spawn_thumbnail_client({"xterm", "-bg", "red", "-geometry", "80x24+0+0", "-T", "Red terminal", "-e", "sh", "-c",
                           "while read c; do printf '\\033]11;%s\\007' \"$c\"; done < " + fifo.string()});
  std::this_thread::sleep_for(800ms);
  const pid_t blue = spawn_thumbnail_client({"xterm", "-bg", "blue", "-geometry", "80x24+200+100", "-T", "Blue terminal"});
  // Kept open for the whole run, so the red xterm's loop never sees the fifo's end; the
  // open succeeds once the xterm's shell reads it.
  int to_red = -1;
  for (const auto until = Clock::now() + 20s; to_red < 0 && Clock::now() < until;) {
    to_red = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (to_red < 0) std::this_thread::sleep_for(50ms);
  }
  capture::WindowId red_id = 0, blue_id = 0;
  const auto listed_until = Clock::now() + 20s;
  while ((red_id == 0 || blue_id == 0) && Clock::now() < listed_until) {
    if (auto windows = (*created)->list_windows()) {
      for (const auto& w : *windows) {
        if (w.title == "Red terminal") red_id = w.id;
        if (w.title == "Blue terminal") blue_id = w.id;
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  auto finish = [&] {
    if (to_red >= 0) ::close(to_red);
    for (const pid_t pid : {red, blue}) {
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
    std::filesystem::remove_all(folder);
  };
  if (red_id == 0 || blue_id == 0 || to_red < 0) {
    finish();
    bench.SkipWithError("the xterms did not show up");
    return;
  }
  std::this_thread::sleep_for(1s);  // both painted once

  auto state = std::make_shared<AppState>(*created, std::vector<capture::WindowInfo>{}, folder,
                                          std::make_shared<SettingsCell>(core::Settings{}),
                                          core::new_session(1920, 1080), Clock::now());
  testing::FakeDispatchHost host;
  host.state = state;
  auto parker = std::make_shared<TimedEnvironment::Parker>();
  {
    const std::lock_guard guard(state->thumbnail_worker_thread.lock);
    state->thumbnail_worker_thread.value = parker;
  }
  TimedEnvironment env(parker);
  std::atomic<bool> stop{false};
  std::thread worker_thread([&] {
    ThumbnailWorker worker(env);
    while (!stop.load()) worker.run_round(state);
  });
  auto subscribe = [&](std::vector<std::uint64_t> ids) {
    CommandContext ctx{host, state, "subscribe_thumbnails", nullptr};
    (void)commands::subscribe_thumbnails(ctx, ids, true);
  };

  std::vector<double> own, green, anchors;
  int missed = 0;
  for (auto _ : bench) {
    for (int round = 0; round < kRounds; ++round) {
      const double anchor = ffmpeg_still_ms(red_id, folder / "still.jpg");
      if (anchor > 0) anchors.push_back(anchor);
      env.take();
      const auto subscribed = Clock::now();
      subscribe({red_id, blue_id});
      const auto first = time_to_colours(env, subscribed, {{red_id, {255, 0, 0}}, {blue_id, {0, 0, 255}}});
      if (first) own.push_back(*first); else ++missed;
      // A picture or two of the red background more, then the change.
      std::this_thread::sleep_for(700ms);
      env.take();
      const auto changed = Clock::now();
      (void)!::write(to_red, "green\n", 6);
      const auto turned = time_to_colours(env, changed, {{red_id, {0, 255, 0}}});
      if (turned) green.push_back(*turned); else ++missed;
      // Back to red, unwatched until the backend lets both windows go.
      subscribe({});
      (void)!::write(to_red, "red\n", 4);
      std::this_thread::sleep_for(kLetGo);
    }
  }
  stop = true;
  subscribe({});
  parker->unpark();
  worker_thread.join();
  finish();

  const double anchor = median(anchors);
  bench.counters["rounds"] = static_cast<double>(own.size());
  bench.counters["missed"] = missed;
  bench.counters["own_colour_ms_median"] = median(own);
  bench.counters["own_colour_ms_worst"] = own.empty() ? 0 : *std::max_element(own.begin(), own.end());
  bench.counters["green_ms_median"] = median(green);
  bench.counters["green_ms_worst"] = green.empty() ? 0 : *std::max_element(green.begin(), green.end());
  bench.counters["ffmpeg_still_ms"] = anchor;
  if (anchor > 0) {
    bench.counters["own_colour_over_ffmpeg"] = median(own) / anchor;
    bench.counters["green_over_ffmpeg"] = median(green) / anchor;
  }
  bench.counters["load1_before"] = load;
  bench.counters["cores"] = usable_cores();
}
BENCHMARK(BM_ThumbnailPaceOfTwoXterms)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace brelvano::app
