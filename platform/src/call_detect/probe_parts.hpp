#pragma once

// The pieces behind CallProbes, each usable on its own (tests, benchmark).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelvano/capture/backend.hpp"
#include "brelvano/capture_x11/listing.hpp"
#include "brelvano/platform/call_probes.hpp"

namespace brelvano::platform::call_detect {

// The Flatpak app id named by a /proc/<pid>/cgroup text, or none.
std::optional<std::string> flatpak_app_id(std::string_view cgroup);

// ProcessIdentity over `proc_root` (normally "/proc").
std::optional<std::string> read_process_identity(std::uint32_t pid,
                                                 const std::string& proc_root = "/proc");

// When the process started, in clock ticks after boot: field 22 of /proc/<pid>/stat under
// `proc_root`; none when it cannot be read. A pid and its start time name one process.
std::optional<std::uint64_t> read_process_start_time(std::uint32_t pid, const std::string& proc_root = "/proc");
using ProcessStartTime = std::function<std::optional<std::uint64_t>(std::uint32_t pid)>;

// The microphone probe's process-to-program cache, kept from one poll to the next. An
// entry is the process's pid and start time, so a pid the system handed to a new program is
// looked up again; a poll keeps only the entries it used, so a process that stopped
// recording is forgotten at the next poll, whether or not anything records then.
class RecordingProcessCache {
 public:
  RecordingProcessCache(ProcessIdentity identity, ProcessStartTime start_time);
  void begin_poll();
  // The identity of `pid` (> 0) for this poll; valid until end_poll.
  const std::optional<std::string>& identity_of(std::int32_t pid);
  void end_poll();
  std::size_t size() const noexcept { return kept_.size(); }

 private:
  using Key = std::pair<std::int32_t, std::uint64_t>;
  ProcessIdentity identity_;
  ProcessStartTime start_time_;
  std::map<Key, std::optional<std::string>> kept_;  // the last poll's
  std::map<Key, std::optional<std::string>> poll_;  // this poll's
  std::optional<std::string> unknown_;              // a process whose start cannot be read
};

// /etc/machine-id, else /var/lib/dbus/machine-id, trimmed; empty when neither
// can be read.
std::string read_machine_id();

// Whether a process other than `own_pid` holds open a file whose path is
// `device_prefix` followed by one or more digits. Unreadable processes are
// skipped; the scan stops at the first hit. No such file: nobody, unscanned.
bool video_device_in_use(std::string_view device_prefix, std::int32_t own_pid,
                         const std::string& proc_root = "/proc");

// The window probe's rules over one listing: layer 0, a known pid, a title not
// blank after trimming; the cache filled on a miss and pruned to the pids seen.
std::vector<WindowProbeEntry> collect_window_entries(
    std::span<const capture_x11::ClientFacts> clients, BundleIdCache& cache,
    const ProcessIdentity& identity);

using ListingReader = std::function<capture::CaptureResult<capture_x11::ListingScene>()>;

// One window probe: a failed listing gives nothing and keeps the cache.
std::vector<WindowProbeEntry> probe_windows(const ListingReader& read, BundleIdCache& cache,
                                            const ProcessIdentity& identity);

// A listing reader on an X connection of its own (to $DISPLAY), opened at the
// first read and again after a failure.
ListingReader x11_listing_reader();

// Which sound server a pid claim came from, and whose machine we are.
struct PidTrust {
  std::string own_machine_id;   // empty: no client's own claim is trusted
  bool server_is_pipewire = false;  // only then is "pipewire.sec.pid" the server's reading
};

// What a source output's properties say about its process; 0 when untrusted.
// `sec_pid`, `claimed_pid` and `claimed_machine_id` are the values of
// "pipewire.sec.pid", "application.process.id" and
// "application.process.machine_id" (null when absent).
std::int32_t trusted_pid(const PidTrust& trust, const char* sec_pid, const char* claimed_pid,
                         const char* claimed_machine_id);

// The microphone probe: one persistent connection to the sound server on a
// threaded main loop of its own, never starting a server, reconnected after a
// failure; every reply waited for at most `timeout`.
class PulseMicrophone {
 public:
  struct Options {
    std::chrono::milliseconds timeout{500};
    std::string machine_id;
    ProcessIdentity identity;
    ProcessStartTime start_time;  // none: /proc
  };
  // Connects once and tries to list the source outputs.
  explicit PulseMicrophone(Options options);
  ~PulseMicrophone();
  PulseMicrophone(const PulseMicrophone&) = delete;
  PulseMicrophone& operator=(const PulseMicrophone&) = delete;

  // One thread at a time (the call-detect thread).
  MicUsage probe();
  // Whether the first connection listed the source outputs.
  bool first_connection_listed_outputs() const noexcept { return first_listed_; }
  // How often the source outputs were asked for (tests).
  std::uint64_t output_list_reads() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool first_listed_ = false;
};

}  // namespace brelvano::platform::call_detect
