#include "brelvano/app/restart.hpp"

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/arguments.hpp"
#include "brelvano/app/logging.hpp"
#include "brelvano/app/run.hpp"
#include "brelvano/app/setup.hpp"
#include "brelvano/base/main_thread.hpp"
#include "brelvano/base/threads.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace brelvano::app {
namespace {

// Every descriptor above stderr closes across the exec: the X connection,
// the bus, WebKit's sockets and whatever a library opened without the flag.
void mark_descriptors_close_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(fds);
    while (const dirent* entry = ::readdir(fds)) {
      const int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::closedir(fds);
  }
}

}  // namespace

std::string exec_program(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>("brelvano"));
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  mark_descriptors_close_on_exec();
  ::execv(program.c_str(), argv.data());
  return std::strerror(errno);
}

std::string exec_self(const std::vector<std::string>& arguments) { return exec_program(Shell::kRestartSelf, arguments); }

void release_application_name(const AppHandle& app) {
  auto* application = app ? G_APPLICATION(app->gtk_application()) : nullptr;
  // After the loop has ended the shell has already given the name back.
  if (application == nullptr || !g_application_get_is_registered(application)) return;
  GDBusConnection* bus = g_application_get_dbus_connection(application);
  if (bus == nullptr) return;
  // The bus would drop the name when our socket closes at the exec, but the
  // new image could ask for it first and find it taken: give it back now.
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", g_application_get_application_id(application)), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (reply != nullptr) g_variant_unref(reply);
  if (error != nullptr) {
    kAppLog.warn("restart: could not release the application name: {}", error->message);
    g_clear_error(&error);
  }
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void restart_application(const AppHandle& app, std::string program) {
  if (base::is_main_thread()) {
    // The loop cannot end while this call holds it: do the exit handling here.
    on_app_exit(app);
    release_application_name(app);
    const auto failure = exec_program(program, original_arguments());
    kAppLog.error("restart failed: {}", failure);
    std::fflush(stderr);
    _exit(1);
  }
  app->request_restart(std::move(program));
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

void restart_thread_body(const AppHandle& app) {
  // sleep_for resumes after a signal for the time that is left.
  std::this_thread::sleep_for(kRestartDelay);
  auto& slots = setup_slots();
  if (auto state = app->try_state<AppState>(); state && slots.teardown_session) {
    slots.teardown_session(app, *state, false);
  }
  restart_application(app);
}

std::expected<void, StartupError> spawn_restart_thread(const AppHandle& app) {
  auto started = base::spawn_detached("brelvano-restart", [app] { restart_thread_body(app); });
  if (!started) return std::unexpected(StartupError(StartupErrorKind::thread, started.error().message()));
  return {};
}

}  // namespace brelvano::app
