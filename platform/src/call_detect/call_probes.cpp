// The system's CallProbes: PulseAudio for the microphone, /proc for the
// camera and for identities, the X listing for windows.

#include "brelvano/platform/call_probes.hpp"

#include <unistd.h>

#include "probe_parts.hpp"

namespace brelvano::platform {
namespace {

// Answers the call detector's questions by handing each one to a call_detect helper, with the
// settings those helpers need fixed at construction. One process-identity lookup serves both
// sides: the microphone probe holds a copy of it, and the window probe is passed the member
// together with the caller's cache.
class SystemCallProbes final : public CallProbes {
 public:
  // Members are initialised in declaration order, so identity_ must stay declared before
  // microphone_, which copies it. An empty process_identity falls back to reading /proc.
  explicit SystemCallProbes(CallProbeOptions options)
      : camera_prefix_(std::move(options.camera_device_prefix)),
        identity_(options.process_identity
                      ? std::move(options.process_identity)
                      : ProcessIdentity([](std::uint32_t pid) {
                          return call_detect::read_process_identity(pid);
                        })),
        microphone_({options.sound_server_timeout,
                     options.machine_id ? std::move(*options.machine_id)
                                        : call_detect::read_machine_id(),
                     identity_, {}}),
        read_listing_(call_detect::x11_listing_reader()) {}

  MicUsage probe_microphone() override { return microphone_.probe(); }

  bool probe_camera() override {
    // Our own pid is passed so that a camera this process holds open does not count.
    return call_detect::video_device_in_use(camera_prefix_, static_cast<std::int32_t>(::getpid()));
  }

  std::vector<WindowProbeEntry> probe_windows(BundleIdCache& cache) override {
    return call_detect::probe_windows(read_listing_, cache, identity_);
  }

  // Depends only on how the first connection went, so a later reconnect does not change the name.
  std::string microphone_probe_name() const override {
    return microphone_.first_connection_listed_outputs() ? "PulseAudioSourceOutputs"
                                                         : "PulseAudioDefaultSource";
  }

 private:
  std::string camera_prefix_;
  ProcessIdentity identity_;
  call_detect::PulseMicrophone microphone_;
  call_detect::ListingReader read_listing_;
};

}  // namespace

std::unique_ptr<CallProbes> make_call_probes(CallProbeOptions options) {
  return std::make_unique<SystemCallProbes>(std::move(options));
}

}  // namespace brelvano::platform
