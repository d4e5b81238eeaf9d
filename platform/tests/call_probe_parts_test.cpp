/*
 * Tests the pieces of call detection: naming a process, caching those names between polls,
 * deciding which pid to believe, and spotting a held camera or a call window. Most cases build a
 * small fake /proc or /dev in a temporary directory and pass its path to the code under test. A
 * few read the real system, so they need a Linux machine with /proc and a machine id. Lookup
 * counters show when a cache answered in place of a fresh read.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "brelvano/platform/fake_call_probes.hpp"
#include "probe_parts.hpp"

extern char** environ;

namespace brelvano::platform::call_detect {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory for one test and deletes it with all its contents when the test ends,
// also after a failed ASSERT returns early.
class TempDir {
 public:
  TempDir() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char name[] = "/tmp/brelvano-call-probes-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Makes the missing parent directories, so callers can name "100/cgroup" directly. The temporary
// stream closes at the end of the statement, so the text is in the file before the next read.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// An id counts only between "app-flatpak-" and a final dash, digits and ".scope". The dashes and
// dots of the name itself stay in the id. A missing number, "12x", a missing ".scope", an empty id
// or a slash inside it each give no id.
TEST(CallProbeParts, FlatpakAppIdFromCgroup) {
  struct Case {
    std::string_view cgroup;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
       "app-flatpak-us.zoom.Zoom-12345.scope\n",
       "us.zoom.Zoom"},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
       "app-flatpak-com.github.IsmaelMartinez.teams_for_linux-7.scope\n",
       "com.github.IsmaelMartinez.teams_for_linux"},
      // cgroup v1: several lines, the id on one of them.
      {"12:pids:/\n1:name=systemd:/user.slice/app-flatpak-org.mozilla.firefox-99.scope\n",
       "org.mozilla.firefox"},
      {"0::/user.slice/user-1000.slice/session-2.scope\n", std::nullopt},
      {"0::/app.slice/app-flatpak-us.zoom.Zoom.scope\n", std::nullopt},
      {"0::/app.slice/app-flatpak-us.zoom.Zoom-12x.scope\n", std::nullopt},
      {"0::/app.slice/app-flatpak--12.scope\n", std::nullopt},
      {"0::/app.slice/app-flatpak-us.zoom.Zoom-12", std::nullopt},
      {"0::/app.slice/app-flatpak-bad/id.x-12.scope\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flatpak_app_id(c.cgroup), c.id) << c.cgroup;
  }
}

TEST(CallProbeParts, ProcessIdentityPrefersFlatpakOverTheProgram) {
  TempDir proc;
  write_file(proc.path() / "100/cgroup",
             "0::/user.slice/app.slice/app-flatpak-com.slack.Slack-4.scope\n");
  // The link dangles, which is enough because only its text is of interest. Process 100 has both
  // sources, so the expected Flatpak id shows which one wins.
  fs::create_symlink("/app/extra/slack", proc.path() / "100/exe");
  write_file(proc.path() / "200/cgroup", "0::/user.slice/session-2.scope\n");
  // The kernel adds " (deleted)" when the running program's file has been removed or replaced, as
  // in an upgrade. The expected name lacks the suffix, so the program keeps one identity across
  // that.
  fs::create_symlink("/usr/lib/firefox-esr/firefox-esr (deleted)", proc.path() / "200/exe");
  fs::create_directories(proc.path() / "300");  // neither readable

  const std::string root = proc.path().string();
  EXPECT_EQ(read_process_identity(100, root), "com.slack.Slack");
  EXPECT_EQ(read_process_identity(200, root), "/usr/lib/firefox-esr/firefox-esr");
  EXPECT_EQ(read_process_identity(300, root), std::nullopt);
  EXPECT_EQ(read_process_identity(400, root), std::nullopt);
  EXPECT_EQ(read_process_identity(0, root), std::nullopt);

  // The real /proc: our own program.
  EXPECT_EQ(read_process_identity(static_cast<std::uint32_t>(::getpid())),
            fs::read_symlink("/proc/self/exe").string());
}

// A /proc/<pid>/stat line whose program name holds spaces and parentheses, started at `ticks`.
std::string stat_line(std::uint32_t pid, std::uint64_t ticks) {
  // The name defeats simple parsing. Splitting the whole line at spaces makes the 22nd word 8, and
  // counting on from the first closing parenthesis gives 0; only counting from the last one
  // reaches `ticks`.
  return std::to_string(pid) + " (Web (Content) 2) S 1 100 100 0 -1 4194560 500 0 0 0 10 5 0 0 20 0 8 0 " +
         std::to_string(ticks) + " 123456 789 18446744073709551615 1 1 0 0 0 0 0 4096 0 0 0 0 17 3 0 0 0 0 0\n";
}

TEST(CallProbeParts, StartTimeIsFieldTwentyTwoOfStat) {
  TempDir proc;
  write_file(proc.path() / "100/stat", stat_line(100, 987654));
  // Ends at field 6, well before the start time. The next file has no parenthesis to count from.
  write_file(proc.path() / "200/stat", "200 (short) S 1 2 3");
  write_file(proc.path() / "300/stat", "300 no parentheses");
  const std::string root = proc.path().string();
  EXPECT_EQ(read_process_start_time(100, root), 987654u);
  EXPECT_EQ(read_process_start_time(200, root), std::nullopt);
  EXPECT_EQ(read_process_start_time(300, root), std::nullopt);
  EXPECT_EQ(read_process_start_time(400, root), std::nullopt);
  EXPECT_TRUE(read_process_start_time(static_cast<std::uint32_t>(::getpid())).has_value());
}

// A pid alone does not identify a process, since the kernel reuses it; the cache therefore also
// compares start times. The steps run in order on one cache, each starting from what the one
// before left behind.
TEST(CallProbeParts, TheRecordingCacheNamesTheProgramThatHasThePidNow) {
  TempDir proc;
  const std::string root = proc.path().string();
  int lookups = 0;
  RecordingProcessCache cache(
      [&](std::uint32_t pid) {
        ++lookups;
        return read_process_identity(pid, root);
      },
      [&](std::uint32_t pid) { return read_process_start_time(pid, root); });
  // Replaces the whole process directory, as if the pid now belonged to a new process. The start
  // time and the Flatpak id are set separately, so a step can change one and keep the other.
  const auto program = [&](std::uint32_t pid, std::uint64_t ticks, const std::string& flatpak) {
    fs::remove_all(proc.path() / std::to_string(pid));
    write_file(proc.path() / std::to_string(pid) / "stat", stat_line(pid, ticks));
    write_file(proc.path() / std::to_string(pid) / "cgroup",
               "0::/user.slice/app.slice/app-flatpak-" + flatpak + "-1.scope\n");
  };
  struct Step {
    const char* what;
    std::function<void()> change;  // to the fake /proc before the poll
    std::vector<std::int32_t> recording;
    std::vector<std::optional<std::string>> named;
    int lookups;  // in this poll
  };
  const std::vector<Step> steps = {
      {"the first poll looks up", [&] { program(100, 5000, "us.zoom.Zoom"); }, {100}, {"us.zoom.Zoom"}, 1},
      {"the same process again comes from the cache", [] {}, {100}, {"us.zoom.Zoom"}, 0},
      {"a pid given to another program is looked up again", [&] { program(100, 7000, "com.slack.Slack"); },
       {100}, {"com.slack.Slack"}, 1},
      {"a poll where nothing records", [] {}, {}, {}, 0},
      // The pid comes back with the start time it had, but nothing carried over: looked up.
      {"nothing is kept over a poll without it", [&] { program(100, 7000, "org.mozilla.firefox"); }, {100},
       {"org.mozilla.firefox"}, 1},
      {"a vanished process is never cached", [&] { fs::remove_all(proc.path() / "100"); }, {100, 100},
       {std::nullopt, std::nullopt}, 2},
  };
  // The fake /proc changes before begin_poll(), and end_poll() drops what this poll did not ask
  // for. The lookup count is taken as a difference because the counter runs across all steps.
  for (const Step& step : steps) {
    step.change();
    const int before = lookups;
    cache.begin_poll();
    std::vector<std::optional<std::string>> named;
    for (const auto pid : step.recording) named.push_back(cache.identity_of(pid));
    cache.end_poll();
    EXPECT_EQ(named, step.named) << step.what;
    EXPECT_EQ(lookups - before, step.lookups) << step.what;
  }
  // The last step's process had a cached name from the step before, so this also shows that a
  // failed lookup leaves no old entry behind.
  EXPECT_EQ(cache.size(), 0u);
}

// A client's claimed pid is believed only if its machine id equals ours, as a pid from another
// machine would name an unrelated local process. The flag in PidTrust says whether the server's
// own reading may be used; that reading needs no machine match. If it is not a number, as with
// "x", the claim is tried instead. Unusable claims give 0, including 99999999999, which does not
// fit in 32 bits.
TEST(CallProbeParts, OnlyThisMachinesClaimsOrTheServersOwnReadingGiveAPid) {
  const PidTrust pulse{"abc", false};
  const PidTrust pipewire{"abc", true};
  const PidTrust no_id{"", false};
  struct Case {
    const PidTrust* trust;
    const char* sec;
    const char* claimed;
    const char* machine;
    std::int32_t pid;
  };
  const Case cases[] = {
      {&pulse, nullptr, "4242", "abc", 4242},
      {&pulse, nullptr, "4242", "other", 0},
      {&pulse, nullptr, "4242", nullptr, 0},
      {&no_id, nullptr, "4242", "", 0},
      {&no_id, nullptr, "4242", nullptr, 0},
      // Under PulseAudio "pipewire.sec.pid" is just another client property.
      {&pulse, "77", "4242", "other", 0},
      {&pipewire, "77", "4242", "other", 77},
      {&pipewire, "x", "4242", "abc", 4242},
      {&pulse, nullptr, "-5", "abc", 0},
      {&pulse, nullptr, "12ab", "abc", 0},
      {&pulse, nullptr, "99999999999", "abc", 0},
      {&pulse, nullptr, nullptr, "abc", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trusted_pid(*c.trust, c.sec, c.claimed, c.machine), c.pid)
        << (c.claimed ? c.claimed : "null") << " " << (c.machine ? c.machine : "null");
  }
  EXPECT_FALSE(read_machine_id().empty());
}

// Starts a process that keeps `file` open for reading, and returns its pid, or -1 if it could not
// start. With `exec` the shell becomes the sleep, so killing the returned pid also closes the
// file. The path must not contain a single quote.
pid_t spawn_holder(const fs::path& file) {
  const std::string script = "exec sleep 30 < '" + file.string() + "'";
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return -1;
  }
  return pid;
}

// Polls for about two seconds, because a spawned process opens its file some time after
// posix_spawn returns.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 200; ++i) {
    if (condition()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(CallProbeParts, CameraInUseWhileAnotherProcessHoldsTheDevice) {
  TempDir dir;
  const fs::path device = dir.path() / "dev/video0";
  // An ordinary file stands in for the device. Only the prefix followed by digits counts as one,
  // so "video" and "video0x" beside it must be ignored.
  write_file(device, "");
  write_file(dir.path() / "dev/video", "");
  write_file(dir.path() / "dev/video0x", "");
  const std::string prefix = (dir.path() / "dev/video").string();
  const auto own = static_cast<std::int32_t>(::getpid());

  // Our own descriptors never count.
  const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // This descriptor stays open to the end of the test, so the later checks also depend on our own
  // pid being left out.
  EXPECT_FALSE(video_device_in_use(prefix, own));

  // Names that only begin like a device do not count either.
  const pid_t lookalike = spawn_holder(dir.path() / "dev/video0x");
  const pid_t bare = spawn_holder(dir.path() / "dev/video");
  ASSERT_GT(lookalike, 0);
  ASSERT_GT(bare, 0);

  const pid_t holder = spawn_holder(device);
  ASSERT_GT(holder, 0);
  EXPECT_TRUE(eventually([&] { return video_device_in_use(prefix, own); }));

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // No polling is needed here: once waitpid has returned, the holder is gone and its descriptors
  // are closed.
  EXPECT_FALSE(video_device_in_use(prefix, own));
  // Counting our own pid as someone else's finds our descriptor.
  EXPECT_TRUE(video_device_in_use(prefix, 0));

  for (pid_t p : {lookalike, bare}) {
    ::kill(p, SIGKILL);
    ::waitpid(p, nullptr, 0);
  }
  ::close(fd);
}

// A process list that says a device is held counts only while such a device exists: without
// one (a machine without a camera) nobody's descriptors are read.
TEST(CallProbeParts, NoCameraDeviceIsInUseByNobody) {
  TempDir dir;
  const std::string prefix = (dir.path() / "dev/video").string();
  fs::create_directories(dir.path() / "dev");
  fs::create_directories(dir.path() / "proc/4242/fd");
  // Descriptor 3 of process 4242 points at video0 before that file exists. Passing 1 as our own
  // pid below makes 4242 count as another process.
  fs::create_symlink(prefix + "0", dir.path() / "proc/4242/fd/3");
  const std::string proc = (dir.path() / "proc").string();
  EXPECT_FALSE(video_device_in_use(prefix, 1, proc)) << "no " << prefix << "0 exists";
  write_file(dir.path() / "dev/video", "");
  write_file(dir.path() / "dev/video0x", "");
  EXPECT_FALSE(video_device_in_use(prefix, 1, proc)) << "names that only begin like a device";
  write_file(dir.path() / "dev/video0", "");
  // Creating video0 is the only change since the last check, so the device's existence alone turns
  // the answer.
  EXPECT_TRUE(video_device_in_use(prefix, 1, proc));
}

capture_x11::ClientFacts client(std::int32_t pid, std::string title, std::int32_t layer = 0) {
  capture_x11::ClientFacts c;
  c.pid = pid;
  c.title = std::move(title);
  c.layer = layer;
  return c;
}

// Windows on another layer, without a pid or with a blank title are left out, and an ideographic
// space counts as blank. Accepted titles keep their outer spaces. The cache ends up holding
// exactly the pids of the accepted windows.
TEST(CallProbeParts, WindowRulesAndTheIdentityCache) {
  int lookups = 0;
  ProcessIdentity identity = [&](std::uint32_t pid) -> std::optional<std::string> {
    ++lookups;
    if (pid == 30) {
      return std::nullopt;  // a lookup that fails
    }
    return "/usr/bin/app" + std::to_string(pid);
  };
  BundleIdCache cache = {{40, "stale"}, {50, "/usr/bin/gone"}};
  const std::vector<capture_x11::ClientFacts> first = {
      client(10, " Zoom Meeting "), client(20, "menu", 101), client(0, "no pid"),
      client(30, "Huddle"),         client(40, " \t\u3000"),  client(10, "second"),
  };
  const auto entries = collect_window_entries(first, cache, identity);
  const std::vector<WindowProbeEntry> expected = {
      {" Zoom Meeting ", "/usr/bin/app10", 10},
      {"Huddle", std::nullopt, 30},
      {"second", "/usr/bin/app10", 10},
  };
  EXPECT_EQ(entries, expected);
  // One lookup each for pids 10 and 30; the second window of 10 is answered from the cache.
  EXPECT_EQ(lookups, 2);
  // The blank-titled window's pid and the pid no longer seen are pruned.
  EXPECT_EQ(cache, (BundleIdCache{{10, "/usr/bin/app10"}, {30, std::nullopt}}));

  // An absent identity is not asked for again while its pid keeps windows.
  collect_window_entries(first, cache, identity);
  EXPECT_EQ(lookups, 2);

  // A listing that cannot be read gives nothing and keeps the cache.
  const ListingReader failing = [] {
    return capture::CaptureResult<capture_x11::ListingScene>(
        std::unexpected(capture::CaptureError::backend("X connection lost")));
  };
  EXPECT_TRUE(probe_windows(failing, cache, identity).empty());
  // A failed or absent listing says nothing about which windows exist, so pruning on it would
  // force needless lookups at the next poll.
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_TRUE(probe_windows(nullptr, cache, identity).empty());
  EXPECT_EQ(cache.size(), 2u);

  // An empty listing prunes everything.
  const ListingReader empty = [] {
    return capture::CaptureResult<capture_x11::ListingScene>(capture_x11::ListingScene{});
  };
  EXPECT_TRUE(probe_windows(empty, cache, identity).empty());
  EXPECT_TRUE(cache.empty());
}

// The fake has to prune and fill the cache as the real probes do, or code tested against it would
// see different cache contents. Pid 9 has no window and goes, while pid 7 is added.
TEST(CallProbeParts, FakeProbesKeepTheCacheAsTheRealOnes) {
  FakeCallProbes fake;
  fake.windows = {{"Zoom Meeting", "us.zoom.Zoom", 7}};
  BundleIdCache cache = {{9, std::nullopt}};
  EXPECT_EQ(fake.probe_windows(cache), fake.windows);
  EXPECT_EQ(cache, (BundleIdCache{{7, "us.zoom.Zoom"}}));
  fake.windows_fail = true;
  EXPECT_TRUE(fake.probe_windows(cache).empty());
  // The simulated failure hides the windows but leaves the entry for pid 7, and the failed call is
  // still counted.
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(fake.window_calls, 2);
  EXPECT_EQ(std::get<PerProcessInput>(fake.probe_microphone()), PerProcessInput{});
  EXPECT_EQ(fake.microphone_probe_name(), "PulseAudioSourceOutputs");
}

}  // namespace
}  // namespace brelvano::platform::call_detect
