#pragma once

// A PulseAudio server of a test's own (never the user's): a null source "mic"
// and a null sink "spk", its socket in the test's folder; ended by its pid.
// Also the child-process helpers the microphone tests and the benchmark share.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace brelvano::platform::testing {

bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Starts a program (looked up on PATH) with this process's environment plus
// `extra` ("NAME=value"), its output appended to `log`.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra = {},
            const std::filesystem::path& log = "/dev/null");
// SIGKILL and reap; sets `pid` to -1.
void end_process(pid_t& pid);

bool can_connect(const std::filesystem::path& socket_path);
// The output of "pactl <args>" against $PULSE_SERVER.
std::string pactl(const std::string& args);
std::size_t line_count(const std::string& text);

class PulseServer {
 public:
  explicit PulseServer(std::filesystem::path dir);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  std::filesystem::path socket() const { return dir_ / "native"; }
  // For PULSE_SERVER.
  std::string address() const { return "unix:" + socket().string(); }

  // Starts the server and waits until "mic" is listed (pactl reaches it
  // through $PULSE_SERVER, which the caller sets to address()).
  bool start();
  void stop();

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace brelvano::platform::testing
