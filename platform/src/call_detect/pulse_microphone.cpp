// The microphone probe over libpulse. Callbacks run on the main loop's own
// thread with its lock held; they copy what they need into a request and
// signal it under `mutex`, which the probing thread waits on with a deadline.
// The probing thread never waits while holding the main loop's lock, and takes
// the main loop's lock before `mutex` never the other way round in a wait.

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/thread-mainloop.h>

#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "brelvano/base/log.hpp"
#include "probe_parts.hpp"

namespace brelvano::platform::call_detect {
namespace {

constexpr base::LogTarget kCallDetectLog{"brelvano_platform::call_detect"};

using Clock = std::chrono::steady_clock;

struct SourceFact {
  std::uint32_t index = 0;
  std::string name;
  bool monitor = false;
  bool running = false;
};

struct OutputFact {
  std::uint32_t source = 0;
  bool corked = false;
  bool stream_monitor = false;
  std::int32_t pid = 0;
};

bool is_true(const char* value) {
  return value && (std::strcmp(value, "true") == 0 || std::strcmp(value, "1") == 0);
}

std::int32_t parse_pid(const char* text) {
  if (!text) {
    return 0;
  }
  const std::string_view s(text);
  std::int32_t pid = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), pid);
  if (ec != std::errc{} || end != s.data() + s.size() || pid <= 0) {
    return 0;
  }
  return pid;
}

}  // namespace

std::int32_t trusted_pid(const PidTrust& trust, const char* sec_pid, const char* claimed_pid,
                         const char* claimed_machine_id) {
  // PipeWire reads the peer's credentials off the socket and keeps clients
  // from setting "pipewire.sec.*"; a PulseAudio server passes any property a
  // client sets, so there it is only another claim.
  if (trust.server_is_pipewire) {
    if (const std::int32_t pid = parse_pid(sec_pid); pid > 0) {
      return pid;
    }
  }
  // A client's own claim holds only from this machine: a pid of another host
  // or container names some unrelated process here.
  if (trust.own_machine_id.empty() || !claimed_machine_id ||
      trust.own_machine_id != claimed_machine_id) {
    return 0;
  }
  return parse_pid(claimed_pid);
}

struct PulseMicrophone::Impl {
  Options options;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;

  std::mutex mutex;
  std::condition_variable changed;
  pa_context_state_t state = PA_CONTEXT_UNCONNECTED;  // under `mutex`
  bool server_is_pipewire = false;

  RecordingProcessCache recording;  // who recorded at the last poll
  std::uint64_t output_reads = 0;
  std::optional<bool> reachable;  // as the last probe found the server

  // One query in flight. The callback fills it and sets `done` under `mutex`.
  struct Request {
    Impl* impl = nullptr;
    bool done = false;
    bool ok = false;
    std::vector<SourceFact> sources;
    std::vector<OutputFact> outputs;
    std::string default_source;
    std::string server_name;
    PidTrust trust;
  };

  explicit Impl(Options o)
      : options(std::move(o)),
        recording(options.identity, options.start_time ? options.start_time : [](std::uint32_t pid) {
          return read_process_start_time(pid);
        }) {
    loop = pa_threaded_mainloop_new();
    if (loop && pa_threaded_mainloop_start(loop) < 0) {
      pa_threaded_mainloop_free(loop);
      loop = nullptr;
    }
  }

  ~Impl() {
    if (!loop) {
      return;
    }
    pa_threaded_mainloop_lock(loop);
    drop_context_locked();
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }

  static void on_state(pa_context* c, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    {
      const std::lock_guard lock(self->mutex);
      self->state = pa_context_get_state(c);
    }
    self->changed.notify_all();
  }

  void drop_context_locked() {
    if (!context) {
      return;
    }
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
    const std::lock_guard lock(mutex);
    state = PA_CONTEXT_UNCONNECTED;
  }

  void drop_context() {
    pa_threaded_mainloop_lock(loop);
    drop_context_locked();
    pa_threaded_mainloop_unlock(loop);
  }

  static bool settled(pa_context_state_t s) {
    return s == PA_CONTEXT_READY || s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED;
  }

  bool ready() {
    const std::lock_guard lock(mutex);
    return state == PA_CONTEXT_READY;
  }

  // A ready connection, connecting anew when there is none or it failed.
  bool ensure_connected() {
    if (!loop) {
      return false;
    }
    if (context && ready()) {
      return true;
    }
    pa_threaded_mainloop_lock(loop);
    drop_context_locked();
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Brelvano call detection");
    int rc = -1;
    if (context) {
      pa_context_set_state_callback(context, &Impl::on_state, this);
      // The server is found as any client finds it ($PULSE_SERVER, client.conf,
      // the user's runtime socket). Never start one.
      rc = pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    }
    if (rc < 0) {
      drop_context_locked();
      pa_threaded_mainloop_unlock(loop);
      return false;
    }
    pa_threaded_mainloop_unlock(loop);

    bool connected = false;
    {
      std::unique_lock lock(mutex);
      changed.wait_until(lock, Clock::now() + options.timeout, [&] { return settled(state); });
      connected = state == PA_CONTEXT_READY;
    }
    if (!connected) {
      drop_context();
      return false;
    }
    Request info;
    if (!run(info, [&] { return pa_context_get_server_info(context, &Impl::on_server, &info); })) {
      drop_context();
      return false;
    }
    server_is_pipewire = info.server_name.find("PipeWire") != std::string::npos;
    return true;
  }

  // Issues one query and waits for its reply until the time-out, the end of
  // the connection, or the reply. A late reply is cancelled, so that the
  // callback never runs once `request` is gone.
  template <class Issue>
  bool run(Request& request, Issue issue) {
    request.impl = this;
    pa_threaded_mainloop_lock(loop);
    pa_operation* op = context ? issue() : nullptr;
    pa_threaded_mainloop_unlock(loop);
    if (!op) {
      return false;
    }
    {
      std::unique_lock lock(mutex);
      changed.wait_until(lock, Clock::now() + options.timeout, [&] {
        return request.done || state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
      });
    }
    pa_threaded_mainloop_lock(loop);
    pa_operation_cancel(op);
    pa_operation_unref(op);
    pa_threaded_mainloop_unlock(loop);
    const std::lock_guard lock(mutex);
    return request.done && request.ok;
  }

  static void finish(Request* r, bool ok) {
    {
      const std::lock_guard lock(r->impl->mutex);
      r->done = true;
      r->ok = ok;
    }
    r->impl->changed.notify_all();
  }

  static void on_server(pa_context*, const pa_server_info* i, void* userdata) {
    auto* r = static_cast<Request*>(userdata);
    if (i) {
      r->default_source = i->default_source_name ? i->default_source_name : "";
      r->server_name = i->server_name ? i->server_name : "";
    }
    finish(r, i != nullptr);
  }

  static void on_source(pa_context*, const pa_source_info* i, int eol, void* userdata) {
    auto* r = static_cast<Request*>(userdata);
    if (eol != 0) {
      finish(r, eol > 0);
      return;
    }
    if (!i) {
      return;
    }
    SourceFact s;
    s.index = i->index;
    s.name = i->name ? i->name : "";
    const char* device_class = pa_proplist_gets(i->proplist, PA_PROP_DEVICE_CLASS);
    s.monitor = i->monitor_of_sink != PA_INVALID_INDEX ||
                (device_class && std::strcmp(device_class, "monitor") == 0);
    s.running = i->state == PA_SOURCE_RUNNING;
    r->sources.push_back(std::move(s));
  }

  static void on_output(pa_context*, const pa_source_output_info* i, int eol, void* userdata) {
    auto* r = static_cast<Request*>(userdata);
    if (eol != 0) {
      finish(r, eol > 0);
      return;
    }
    if (!i) {
      return;
    }
    OutputFact o;
    o.source = i->source;
    o.corked = i->corked != 0;
    o.stream_monitor = is_true(pa_proplist_gets(i->proplist, "stream.monitor"));
    o.pid = trusted_pid(r->trust, pa_proplist_gets(i->proplist, "pipewire.sec.pid"),
                        pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID),
                        pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_MACHINE_ID));
    r->outputs.push_back(o);
  }

  std::optional<std::vector<SourceFact>> list_sources() {
    Request r;
    if (!run(r, [&] { return pa_context_get_source_info_list(context, &Impl::on_source, &r); })) {
      return std::nullopt;
    }
    return std::move(r.sources);
  }

  std::optional<std::vector<OutputFact>> list_outputs() {
    ++output_reads;
    Request r;
    r.trust = PidTrust{options.machine_id, server_is_pipewire};
    if (!run(r, [&] {
          return pa_context_get_source_output_info_list(context, &Impl::on_output, &r);
        })) {
      return std::nullopt;
    }
    return std::move(r.outputs);
  }

  std::optional<std::string> default_source() {
    Request r;
    if (!run(r, [&] { return pa_context_get_server_info(context, &Impl::on_server, &r); })) {
      return std::nullopt;
    }
    return std::move(r.default_source);
  }

  // One line per change, not one per poll.
  void note_reachable(bool now) {
    if (reachable != now) {
      if (now) {
        kCallDetectLog.debug("call detection: connected to the sound server");
      } else {
        kCallDetectLog.debug("call detection: no sound server; the microphone counts as unused");
      }
      reachable = now;
    }
  }

  // Every way out of a poll ends the cache's poll: a process not seen recording in it is
  // forgotten, even when nothing records.
  MicUsage probe() {
    recording.begin_poll();
    MicUsage usage = probe_once();
    recording.end_poll();
    return usage;
  }

  MicUsage probe_once() {
    const bool connected = ensure_connected();
    note_reachable(connected);
    if (!connected) {
      return DeviceInput{false};
    }
    // Which sources are microphones: without the list no output can be
    // judged, and the connection is likely gone; try again next time.
    auto sources = list_sources();
    if (!sources) {
      drop_context();
      return DeviceInput{false};
    }
    std::unordered_set<std::uint32_t> microphones;
    bool any_running = false;
    for (const SourceFact& s : *sources) {
      if (!s.monitor) {
        microphones.insert(s.index);
        any_running = any_running || s.running;
      }
    }
    if (!any_running) {
      return PerProcessInput{};
    }
    auto outputs = list_outputs();
    if (!outputs) {
      // Who records cannot be told: say only whether the default source runs.
      const auto name = default_source();
      if (!name) {
        drop_context();
        return DeviceInput{false};
      }
      for (const SourceFact& s : *sources) {
        if (s.name == *name) {
          return DeviceInput{s.running};
        }
      }
      return DeviceInput{false};
    }
    PerProcessInput result;
    for (const OutputFact& o : *outputs) {
      // Recording a monitor (the desktop's own sound) is not using a microphone.
      if (o.corked || o.stream_monitor || !microphones.contains(o.source)) {
        continue;
      }
      InputProcess p;
      p.pid = o.pid;
      if (o.pid > 0) {
        p.bundleId = recording.identity_of(o.pid);
      }
      result.processes.push_back(std::move(p));
    }
    return result;
  }
};

PulseMicrophone::PulseMicrophone(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  if (impl_->ensure_connected()) {
    first_listed_ = impl_->list_outputs().has_value();
  }
}

PulseMicrophone::~PulseMicrophone() = default;

std::uint64_t PulseMicrophone::output_list_reads() const noexcept { return impl_->output_reads; }

MicUsage PulseMicrophone::probe() { return impl_->probe(); }

}  // namespace brelvano::platform::call_detect
