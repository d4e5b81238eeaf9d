/*
 * Runs a private PulseAudio daemon as a child process and polls it until it is usable. The
 * constructor writes the startup script, start spawns the daemon and waits, and stop or the
 * destructor kills it. The pactl helper finds the server through the environment, so PULSE_SERVER
 * must be set before start is called.
 */
#include "support/pulse_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

// POSIX leaves this declaration to the program.
extern char** environ;

namespace brelvano::platform::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  // One last look, for a condition that came true during the final sleep; with a zero limit it is
  // the only one.
  return condition();
}

// Starts a program with our environment plus `extra` ("NAME=value"), its
// output into `log`.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra,
            const fs::path& log) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    env.emplace_back(*e);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  // Pointers are taken only once the strings are all in place, since a growing vector would move
  // them. args needs at least the program name.
  std::vector<char*> argv;
  for (const auto& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) {
    envp.push_back(const_cast<char*>(e.c_str()));
  }
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Must follow the open of descriptor 1: the other way round, errors would go to the parent's own
  // output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns an error number instead of setting errno; the -1 given for it is a pid
  // that end_process ignores.
  return rc == 0 ? pid : -1;
}

void end_process(pid_t& pid) {
  // kill with -1 would signal every process it is permitted to. The reset below makes a second
  // call harmless, as when stop is followed by the destructor.
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
}

// A socket file left behind with nobody listening refuses the connection, so this tells more than
// the file's existence.
bool can_connect(const fs::path& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The output of a pactl command against the test's server.
std::string pactl(const std::string& args) {
  // The shell splits and expands args. A failing command usually leaves this empty, as its error
  // text is discarded.
  std::string out;
  if (FILE* p = ::popen(("pactl " + args + " 2>/dev/null").c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) {
      out += buf;
    }
    ::pclose(p);
  }
  return out;
}

// Counts newlines, so "a\nb" gives 1.
std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

PulseServer::PulseServer(fs::path dir) : dir_(std::move(dir)) {
  // The temporary stream closes at the end of the statement, so the script is complete before
  // start can run.
  std::ofstream(dir_ / "server.pa")
      << "load-module module-native-protocol-unix socket=" << socket().string()
      << " auth-anonymous=1\n"
      << "load-module module-null-sink sink_name=spk\n"
      << "load-module module-null-source source_name=mic\n"
      << "set-default-source mic\n";
}

PulseServer::~PulseServer() { stop(); }

bool PulseServer::start() {
  // Without daemonizing, the spawned pid is the server's own, which stop relies on.
  pid_ = spawn(
      {"pulseaudio", "-n", "-F", (dir_ / "server.pa").string(), "--daemonize=no",
       "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr"},
      {"HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + dir_.string()}, dir_ / "pulse.log");
  // The socket module loads before the source, so a connection may succeed while "mic" is still
  // missing. The tabs match the whole name column.
  return pid_ > 0 && eventually([&] { return can_connect(socket()); }) && eventually([&] {
           return pactl("list short sources").find("\tmic\t") != std::string::npos;
         });
}

void PulseServer::stop() { end_process(pid_); }

}  // namespace brelvano::platform::testing
