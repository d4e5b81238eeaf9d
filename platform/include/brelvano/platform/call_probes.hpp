#pragma once

// What the call-detect thread asks of the system at each poll: which processes
// record from a microphone, whether some camera is in use, and which
// applications own titled windows. The probes only gather facts; matching them
// against the call applications is the loop's.
//
// Linux: the microphone from the sound server's source outputs (PulseAudio or
// PipeWire's pulse server), the camera from processes holding a video device
// open, windows from the window manager's client list on an X connection of
// the probes' own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace brelvano::platform {

// A process recording from a microphone. `pid` is 0 when the sound server's
// claim about it cannot be trusted or read; `bundleId` is the process's
// identity: its Flatpak app id, else its program path.
struct InputProcess {
  std::optional<std::string> bundleId;
  std::int32_t pid = 0;
  friend bool operator==(const InputProcess&, const InputProcess&) = default;
};

// Per process: the recording processes in the sound server's order (empty
// when no input device is running).
struct PerProcessInput {
  std::vector<InputProcess> processes;
  friend bool operator==(const PerProcessInput&, const PerProcessInput&) = default;
};

// Device mode: only whether the default input device is running, when the
// server cannot say who records (or cannot be reached: false).
struct DeviceInput {
  bool running = false;
  friend bool operator==(const DeviceInput&, const DeviceInput&) = default;
};

using MicUsage = std::variant<PerProcessInput, DeviceInput>;

// One titled window: the title as read, the owner's identity and its pid.
struct WindowProbeEntry {
  std::string title;
  std::optional<std::string> bundleId;
  std::uint32_t pid = 0;
  friend bool operator==(const WindowProbeEntry&, const WindowProbeEntry&) = default;
};

// Owned by the call-detect thread for its whole life: pid -> identity, an
// absent identity cached too, pruned to the pids of the last window probe.
using BundleIdCache = std::unordered_map<std::uint32_t, std::optional<std::string>>;

// The probes. Every member runs on the call-detect thread only, one after the
// other; none keeps the thread longer than its bounded waits (the sound
// server's replies wait at most the query time-out each).
class CallProbes {
 public:
  virtual ~CallProbes() = default;

  virtual MicUsage probe_microphone() = 0;
  // True at the first process (not this one) holding a video device open.
  virtual bool probe_camera() = 0;
  // Layer-0 windows with a known pid and a title that is not blank, in
  // stacking order, front first. Brings `cache` up to date; when the window
  // list cannot be read the result is empty and the cache is kept.
  virtual std::vector<WindowProbeEntry> probe_windows(BundleIdCache& cache) = 0;

  // For the start-up line: "PulseAudioSourceOutputs" when the first
  // connection to the sound server listed its source outputs,
  // "PulseAudioDefaultSource" otherwise.
  virtual std::string microphone_probe_name() const = 0;
};

// A process's identity from /proc, read-only: the Flatpak app id of its cgroup
// ("app-flatpak-<id>-<n>.scope"), else its resolved program path; none when
// neither can be read.
using ProcessIdentity = std::function<std::optional<std::string>(std::uint32_t pid)>;

struct CallProbeOptions {
  // A video device is a link target of this prefix followed by digits.
  std::string camera_device_prefix = "/dev/video";
  std::chrono::milliseconds sound_server_timeout{500};
  // This machine's id, to trust the pids clients claim; none: read
  // /etc/machine-id, else /var/lib/dbus/machine-id.
  std::optional<std::string> machine_id;
  // None: the /proc reading described above.
  ProcessIdentity process_identity;
};

// The system's probes. Connects to the sound server once (bounded) to learn
// its mode; the X connection is opened at the first window probe.
std::unique_ptr<CallProbes> make_call_probes(CallProbeOptions options = {});

}  // namespace brelvano::platform
