// The microphone probe against a PulseAudio server of the test's own: a null
// source "mic", a null sink "spk", the socket in the test's folder and
// PULSE_SERVER naming it. The user's server is never touched.

#include <fcntl.h>
#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "probe_parts.hpp"
#include "support/pulse_server.hpp"

extern char** environ;

namespace brelvano::platform::call_detect {
namespace {

using namespace brelvano::platform::testing;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A record stream of this process, started corked and left so.
class CorkedStream {
 public:
  explicit CorkedStream(const std::string& server) {
    loop_ = pa_mainloop_new();
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "corked test stream");
    // NOAUTOSPAWN keeps the client library from starting a server by itself when none answers at
    // the address.
    pa_context_connect(context_, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
    // On a timeout the stream stays null and ready() false; the destructor copes with that state.
    if (!iterate_until([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; })) {
      return;
    }
    const pa_sample_spec sample{PA_SAMPLE_S16LE, 44100, 1};
    stream_ = pa_stream_new(context_, "corked", &sample, nullptr);
    // A corked stream is listed by the server as a source output although no audio flows, which is
    // the case the probe must tell from a real recording.
    pa_stream_connect_record(stream_, "mic", nullptr, PA_STREAM_START_CORKED);
    ready_ = iterate_until([&] { return pa_stream_get_state(stream_) == PA_STREAM_READY; });
  }
  // Takes things down in reverse: the stream belongs to the context, and the context uses the main
  // loop's API, so the loop must be freed last.
  ~CorkedStream() {
    if (stream_) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_mainloop_free(loop_);
  }
  bool ready() const { return ready_; }

 private:
  // No thread runs this loop, so the connection advances only while it is iterated here. Each
  // round handles what is ready without blocking and then sleeps 5 ms; 500 rounds give a limit of
  // about 2.5 seconds. The condition is asked once more at the end for the result.
  bool iterate_until(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
      pa_mainloop_iterate(loop_, 0, nullptr);
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
};

class PulseMicrophoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array rather than a pointer to a literal, because mkdtemp writes the final name over the
    // X characters.
    char name[] = "/tmp/brelvano-pulse-XXXXXX";
    dir_ = ::mkdtemp(name);
    server_ = std::make_unique<PulseServer>(dir_);
    ::setenv("PULSE_SERVER", server_->address().c_str(), 1);
    // A fatal failure here skips the test's body, but TearDown still runs and clears up.
    ASSERT_TRUE(server_->start()) << "pulseaudio did not start; see " << (dir_ / "pulse.log");
  }
  void TearDown() override {
    // The recorders end before their server does, and the folder with the socket and the log goes
    // last.
    for (pid_t& p : children_) {
      end_process(p);
    }
    server_.reset();
    ::unsetenv("PULSE_SERVER");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::unique_ptr<PulseMicrophone> make_probe() {
    PulseMicrophone::Options options;
    options.machine_id = read_machine_id();
    // Counts the lookups on their way to the real function, so that tests can see when the probe
    // asks. It captures the fixture, which outlives the probes held by the test bodies.
    options.identity = [this](std::uint32_t pid) {
      ++identity_lookups_;
      return read_process_identity(pid);
    };
    return std::make_unique<PulseMicrophone>(std::move(options));
  }

  // Returns as soon as the process is started, before the server knows of its stream, so callers
  // wait until it shows up. The pid is kept for TearDown.
  pid_t record(const std::string& device, const std::vector<std::string>& env = {}) {
    const pid_t pid = spawn({"parecord", "--device=" + device, "/dev/null"}, env);
    children_.push_back(pid);
    return pid;
  }

  // Asks the server through pactl, independently of the probe; corked streams count as well.
  std::size_t source_outputs() { return line_count(pactl("list short source-outputs")); }

  fs::path dir_;
  std::unique_ptr<PulseServer> server_;
  std::vector<pid_t> children_;
  int identity_lookups_ = 0;
};

// The wrong alternative is recorded as a failure and read as an empty list, so the test goes on
// instead of throwing.
PerProcessInput per_process(const MicUsage& usage) {
  EXPECT_TRUE(std::holds_alternative<PerProcessInput>(usage));
  return std::holds_alternative<PerProcessInput>(usage) ? std::get<PerProcessInput>(usage)
                                                        : PerProcessInput{};
}

TEST_F(PulseMicrophoneTest, OnlyUncorkedRecordingsOfAMicrophoneCount) {
  auto probe = make_probe();
  EXPECT_TRUE(probe->first_connection_listed_outputs());

  // Nothing records: the outputs are not even asked for.
  const auto reads = probe->output_list_reads();
  EXPECT_EQ(per_process(probe->probe()), PerProcessInput{});
  EXPECT_EQ(probe->output_list_reads(), reads);

  // The desktop's own sound and a corked stream alone leave the microphone idle.
  record("spk.monitor");
  CorkedStream corked(server_->address());
  ASSERT_TRUE(corked.ready());
  // Both streams must be on the server before the probe is asked, or an empty answer would prove
  // nothing.
  ASSERT_TRUE(eventually([&] { return source_outputs() == 2; }));
  EXPECT_EQ(per_process(probe->probe()), PerProcessInput{});

  const pid_t recorder = record("mic");
  ASSERT_TRUE(eventually([&] { return source_outputs() == 3; }));
  PerProcessInput seen;
  ASSERT_TRUE(eventually([&] {
    seen = per_process(probe->probe());
    return !seen.processes.empty();
  }));
  // The path is resolved through symbolic links, so it names the real executable behind parecord.
  const InputProcess expected{fs::canonical("/usr/bin/parecord").string(), recorder};
  EXPECT_EQ(seen.processes, std::vector<InputProcess>{expected});

  // The identity is looked up once per pid while it keeps recording.
  const int lookups = identity_lookups_;
  EXPECT_EQ(per_process(probe->probe()).processes, std::vector<InputProcess>{expected});
  EXPECT_EQ(identity_lookups_, lookups);
}

TEST_F(PulseMicrophoneTest, AClaimedPidFromAnotherMachineIsNotTrusted) {
  auto probe = make_probe();
  record("mic", {"PULSE_PROP=application.process.id=4242 application.process.machine_id=0123"});
  PerProcessInput seen;
  ASSERT_TRUE(eventually([&] {
    seen = per_process(probe->probe());
    return !seen.processes.empty();
  }));
  // The recording still counts as microphone use, but with no path and pid 0. The claimed pid is
  // not looked up at all, since it would name an unrelated process here.
  EXPECT_EQ(seen.processes, (std::vector<InputProcess>{InputProcess{std::nullopt, 0}}));
  EXPECT_EQ(identity_lookups_, 0);

  // The same claim from this machine names that pid.
  end_process(children_.back());
  record("mic", {"PULSE_PROP=application.process.id=4242 application.process.machine_id=" +
                 read_machine_id()});
  // Waiting for exactly one process with pid 4242 also waits out the first recorder, which may be
  // listed for a moment after it has ended.
  ASSERT_TRUE(eventually([&] {
    seen = per_process(probe->probe());
    return seen.processes.size() == 1 && seen.processes[0].pid == 4242;
  }));
}

TEST_F(PulseMicrophoneTest, ReconnectsOnceTheServerIsBack) {
  auto probe = make_probe();
  EXPECT_EQ(per_process(probe->probe()), PerProcessInput{});

  server_->stop();
  const auto before = std::chrono::steady_clock::now();
  // Asked twice: the first call meets the lost connection, the second has none to begin with. Both
  // must answer without a device, and within 3 seconds together.
  EXPECT_EQ(probe->probe(), MicUsage(DeviceInput{false}));
  EXPECT_EQ(probe->probe(), MicUsage(DeviceInput{false}));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);

  ASSERT_TRUE(server_->start());
  const pid_t recorder = record("mic");
  // The variant is checked by hand because per_process would record a failure for each round in
  // which the probe isn't connected again yet.
  ASSERT_TRUE(eventually([&] {
    const auto usage = probe->probe();
    return std::holds_alternative<PerProcessInput>(usage) &&
           std::get<PerProcessInput>(usage).processes.size() == 1 &&
           std::get<PerProcessInput>(usage).processes[0].pid == recorder;
  }));
}

TEST(PulseMicrophoneNoServer, NoServerMeansNoDeviceAndTheDefaultSourceMode) {
  char name[] = "/tmp/brelvano-pulse-XXXXXX";
  const fs::path dir = ::mkdtemp(name);
  ::setenv("PULSE_SERVER", ("unix:" + (dir / "native").string()).c_str(), 1);
  {
    PulseMicrophone probe({500ms, read_machine_id(), {}, {}});
    EXPECT_FALSE(probe.first_connection_listed_outputs());
    EXPECT_EQ(probe.probe(), MicUsage(DeviceInput{false}));
  }
  // A socket that accepts but never answers cannot hold the prober: every
  // wait is bounded.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (dir / "native").c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nothing ever calls accept: the kernel completes the connection from the backlog, so the client
  // connects and then waits for a reply that doesn't come.
  ASSERT_EQ(::listen(fd, 8), 0);
  {
    const auto before = std::chrono::steady_clock::now();
    PulseMicrophone probe({200ms, read_machine_id(), {}, {}});
    EXPECT_EQ(probe.probe(), MicUsage(DeviceInput{false}));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  }
  ::close(fd);
  ::unsetenv("PULSE_SERVER");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace brelvano::platform::call_detect
