// The Studio bridge in a real view (run under a display, e.g. scripts/with-display.sh):
// sync-command round trips from the page, and ink_points at 60 batches a second while
// session_state_changed fires 10 times a second.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "brelvano/app/asset_table.hpp"
#include "brelvano/app/emitters.hpp"
#include "brelvano/app/studio_host.hpp"
#include "fake_dispatch_host.hpp"

namespace {

using namespace brelvano::app;

// Measures how quickly a page in a real WebKit view gets answers from the host, with one harness
// shared by both benchmarks. Each benchmark hands a script to js(), which starts it in the page
// and turns the GLib main loop on the calling thread until the script's promise settles or time
// runs out. The script takes its own timings and returns them as JSON text, which the benchmark
// parses into counters. Text of another shape, such as a script error, makes the benchmark report
// itself as skipped.
struct BridgeHarness {
  testing::FakeDispatchHost dispatch;
  std::unique_ptr<StudioHost> studio;

  BridgeHarness() {
    gtk_init(nullptr, nullptr);
    StudioOptions options;
    options.ephemeral = true;
    studio = std::make_unique<StudioHost>(dispatch, AssetTable::embedded(), options);
    studio->create_main_window();
    pump_until([&] { return !webkit_web_view_is_loading(studio->view()); }, std::chrono::seconds(30));
    js("if (document.readyState !== 'complete') await new Promise((r) => addEventListener('load', r)); return 'ok';");
  }

  // The default main context is run here, on the calling thread, so WebKit's callbacks fire inside
  // this loop. A timeout returns silently, and callers learn of it only from the state they were
  // waiting on.
  static void pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  }

  std::string js(const std::string& body) {
    auto result = std::make_shared<std::pair<bool, std::string>>();
    // The callback gets its own heap-held reference, so the result outlives js() if the wait below
    // times out before the script finishes.
    auto* keep = new std::shared_ptr<std::pair<bool, std::string>>(result);
    webkit_web_view_call_async_javascript_function(
        studio->view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          // Takes back the reference made for this call, so it is freed on both the success and
          // the error path.
          std::unique_ptr<std::shared_ptr<std::pair<bool, std::string>>> out(
              static_cast<std::shared_ptr<std::pair<bool, std::string>>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
          // A null value means the script threw or could not run. The error text then becomes the
          // result; it is not valid JSON, so the benchmarks pass it on as their skip message.
          if (value != nullptr) {
            gchar* text = jsc_value_to_string(value);
            (*out)->second = text;
            g_free(text);
            g_object_unref(value);
          } else {
            (*out)->second = std::string("ERROR: ") + (error ? error->message : "?");
            if (error) g_error_free(error);
          }
          (*out)->first = true;
        },
        keep);
    pump_until([&] { return result->first; }, std::chrono::seconds(120));
    return result->second;
  }
};

BridgeHarness& harness() {
  static auto* h = new BridgeHarness;  // lives to the end of the process
  return *h;
}

// Takes its own copy to sort, leaving the caller's samples in order. The index is p times the
// size, rounded down: 120 samples at 0.99 give 118.8, so index 118. The cap at the last index
// covers p = 1.
double bridge_percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// User plus system time of all threads in this process. WebKit's web process is separate and is
// not counted.
double bridge_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_SyncCommandRoundTrip(benchmark::State& state) {
  auto& h = harness();
  std::vector<double> all;
  for (auto _ : state) {
    // Multiplying by 100 turns the milliseconds for ten calls into microseconds per call: 5 ms
    // becomes 500.
    const auto text = h.js(R"(
      // The page's clock is coarse (about a millisecond), so each sample is the mean of ten
      // calls made one after the other.
      const times = [];
      for (let i = 0; i < 100; i++) {
        const t0 = performance.now();
        for (let k = 0; k < 10; k++) await window.__BRELVANO_IPC__.invoke("get_session_state", {});
        times.push((performance.now() - t0) * 100);
      }
      return JSON.stringify(times);)");
    // With exceptions off, bad text gives a discarded value, which fails the array check below.
    const auto times = nlohmann::json::parse(text, nullptr, false);
    if (!times.is_array()) {
      state.SkipWithError(text.c_str());
      return;
    }
    for (const auto& t : times) all.push_back(t.get<double>());
  }
  state.counters["p50_us"] = bridge_percentile(all, 0.50);
  state.counters["p99_us"] = bridge_percentile(all, 0.99);
  // Each sample stands for ten calls, so five iterations of 100 samples make 5000 round trips.
  state.counters["round_trips"] = static_cast<double>(all.size() * 10);
}
BENCHMARK(BM_SyncCommandRoundTrip)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_InkPointsWhileSessionStateFires(benchmark::State& state) {
  auto& h = harness();
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    // Events must come from a second thread because this one is busy inside js() until the script
    // ends.
    std::thread publisher([&] {
      while (!stop) {
        emit_session_state(h.dispatch.hub, h.dispatch.steps);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    const double cpu0 = bridge_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    // Batches go out on a timer without waiting for earlier answers, so several can be in flight.
    // Rejected calls are recorded like successful ones, and the order of settling is compared with
    // the order of sending.
    const auto text = h.js(R"(
      const ipc = window.__BRELVANO_IPC__;
      let events = 0;
      const stopListening = ipc.listen("session_state_changed", () => { events++; });
      const settled = [];
      const latencies = [];
      const pending = [];
      const points = Array.from({length: 10}, (_, i) => ({x: i / 10, y: 0.5, pressure: 0.5, t: i / 600}));
      await new Promise((resolve) => {
        let sent = 0;
        const tick = () => {
          const n = sent++;
          const t = performance.now();
          const done = () => { settled.push(n); latencies.push((performance.now() - t) * 1000); };
          pending.push(ipc.invoke("ink_points", {stroke: n, points}).then(done, done));
          if (sent < 120) setTimeout(tick, 1000 / 60); else resolve();
        };
        tick();
      });
      await Promise.all(pending);
      stopListening();
      let inOrder = true;
      for (let i = 0; i < settled.length; i++) if (settled[i] !== i) inOrder = false;
      return JSON.stringify({answered: settled.length, inOrder, events, latencies});)");
    // Read before the join, so the publisher's last sleep, up to 100 ms, does not stretch the
    // measured time.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = bridge_cpu_seconds() - cpu0;
    stop = true;
    // Joined before any return below, since destroying a joinable thread ends the process and the
    // thread uses this iteration's stop flag.
    publisher.join();
    const auto result = nlohmann::json::parse(text, nullptr, false);
    if (!result.is_object()) {
      state.SkipWithError(text.c_str());
      return;
    }
    if (result["answered"] != 120 || result["inOrder"] != true) state.SkipWithError("a batch was lost or reordered");
    std::vector<double> latencies;
    for (const auto& l : result["latencies"]) latencies.push_back(l.get<double>());
    // Counters are assigned anew in each iteration, so the last one's figures are reported.
    state.counters["batches"] = result["answered"].get<double>();
    state.counters["in_order"] = result["inOrder"].get<bool>() ? 1 : 0;
    state.counters["state_events"] = result["events"].get<double>();
    state.counters["batch_p50_us"] = bridge_percentile(latencies, 0.5);
    state.counters["batch_p99_us"] = bridge_percentile(latencies, 0.99);
    // 100 means one full core: 0.5 s of CPU over 2 s gives 25, and several busy threads can exceed
    // 100.
    state.counters["ui_process_cpu_pct"] = 100.0 * cpu / wall;
  }
}
BENCHMARK(BM_InkPointsWhileSessionStateFires)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
