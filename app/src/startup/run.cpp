/*
 * Brings the program up, runs the GTK main loop and ends the process. The start path stores the
 * arguments, makes the context, builds the Shell around a registered GtkApplication and then
 * enters the loop. Signals from GLib come back through the Shell as run events, which show Studio
 * again or do the exit work. A process-wide handle keeps the Shell alive for callbacks that hold
 * only a raw pointer to it. Control does not return from the loop's caller: it ends in an exec or
 * in _exit.
 */
#include "brelvano/app/run.hpp"

#include "brelvano/app/arguments.hpp"
#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/logging.hpp"
#include "brelvano/app/plugins.hpp"
#include "brelvano/app/restart.hpp"
#include "brelvano/app/setup.hpp"
#include "brelvano/base/main_thread.hpp"
#include "brelvano/base/threads.hpp"
#include "brelvano/capture/stream_threads.hpp"
#include "runtime/poll/related.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brelvano::app {
namespace {

// Process-wide and never freed: detached threads may outlive the loop.
AppHandle* g_app = new AppHandle();
// Null means no adjustment. It is read once, in run(), so it has to be set before that.
ContextAdjuster g_context_adjuster = nullptr;

// The precision argument is needed because a string_view need not end in a null byte. The flush
// comes first because _exit does not write out stdio buffers.
[[noreturn]] void stop_build(std::string_view why) {
  std::fprintf(stderr, "error while building Brelvano: %.*s\n", static_cast<int>(why.size()), why.data());
  std::fflush(stderr);
  _exit(101);
}

void on_activate(GApplication*, gpointer data) {
  static bool first = true;
  // The first activation is the program's own start; every later one is
  // another launch handing over to this instance.
  if (std::exchange(first, false)) return;
  static_cast<Shell*>(data)->dispatch_run_event(RunEvent::reopen);
}

void on_shutdown(GApplication*, gpointer data) { static_cast<Shell*>(data)->dispatch_run_event(RunEvent::exit); }

// GLib calls this from the main loop, not inside the signal handler, so it may take locks and post
// work. Keeping the source installed makes a second SIGTERM or SIGINT ask for the same quit.
gboolean on_terminate(gpointer data) {
  static_cast<Shell*>(data)->exit(0);
  return G_SOURCE_CONTINUE;
}

void warn_about_wayland() {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  if (session != nullptr && std::string_view(session) == "wayland") {
    kAppLog.warn("wayland session: only X11 (XWayland) windows can be shared and global shortcuts may not work");
  }
}

AppHandle build(ShellBuilder builder, GeneratedContext context) {
  // Brelvano is an X11 program; under Wayland it runs through XWayland.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    stop_build(display != nullptr ? std::string("cannot open display ") + display
                                  : std::string("cannot open display (DISPLAY is not set)"));
  }
  warn_about_wayland();
  // From here current_app() returns the shell; before this line it returns a null handle. The
  // stored reference also keeps the raw pointers given to the signal handlers below valid.
  auto shell = std::make_shared<Shell>(std::move(context));
  *g_app = shell;
  GtkApplication* application =
      gtk_application_new(shell->config().identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  shell->set_gtk_application(application);
  for (auto& plugin : builder.plugins) shell->add_plugin(std::move(plugin));
  shell->set_run_event_handler(std::move(builder.run_event));
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), shell.get());
  g_signal_connect(application, "shutdown", G_CALLBACK(on_shutdown), shell.get());

  GError* error = nullptr;
  // Registering now, ahead of the run call, settles whether this process is the first instance
  // before any plug-in, window or worker is started.
  if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
    const std::string text = error != nullptr ? error->message : "the application could not register";
    g_clear_error(&error);
    stop_build(text);
  }
  if (g_application_get_is_remote(G_APPLICATION(application))) {
    // Another Brelvano runs: hand this launch over to it (it shows Studio).
    kAppLog.info("Brelvano is already running: showing it");
    const auto& arguments = original_arguments();
    char* argv0[] = {const_cast<char*>(arguments.empty() ? "brelvano" : arguments.front().c_str()), nullptr};
    // Running a remote application only activates the first instance, whose on_activate then
    // dispatches reopen.
    const int status = g_application_run(G_APPLICATION(application), 1, argv0);
    std::fflush(stderr);
    _exit(status);
  }

  shell->setup_plugins();
  // Windows come before the set-up step because setup_app installs Studio's window handler only if
  // the window "main" already exists.
  if (auto& slots = setup_slots(); slots.create_windows) slots.create_windows(shell);
  if (builder.setup) {
    if (auto done = builder.setup(shell); !done) stop_build(done.error().message());
  }
  // A menu-bar program: it keeps running with no window shown.
  g_application_hold(G_APPLICATION(application));
  g_unix_signal_add(SIGTERM, &on_terminate, shell.get());
  g_unix_signal_add(SIGINT, &on_terminate, shell.get());
  return shell;
}

}  // namespace

AppHandle current_app() { return *g_app; }

void set_context_adjuster(ContextAdjuster adjust) { g_context_adjuster = adjust; }

// Reached from the shutdown signal, or directly from restart_application on the main thread. The
// session is torn down first, so the waits below cover streams that were already told to stop.
void on_app_exit(const AppHandle& app) {
  kAppLog.info("Brelvano quitting");
  auto& slots = setup_slots();
  if (auto state = app->try_state<AppState>(); state && slots.teardown_session) {
    base::run_guarded("session teardown at exit", [&] { slots.teardown_session(app, *state, false); });
  }
  // A related window's stream still starting holds only shared state, but it must not be
  // inside the capture backend while the process ends.
  if (!close_related_starts(std::chrono::seconds(2))) {
    kAppLog.warn("{} related stream start(s) still running at exit", related_starts_in_flight());
  }
  // The torn-down streams' threads end within their stop; any other stream gets a moment.
  if (const auto left = capture::join_stream_threads(std::chrono::seconds(2)); left > 0) {
    kAppLog.warn("{} capture stream thread(s) still running at exit", left);
  }
  // The session's end is recorded before the flush, so that the flush can still include it.
  if (slots.track_session_end) base::run_guarded("usage at exit", [&] { slots.track_session_end(app); });
  if (slots.flush_usage_events_at_quit) {
    base::run_guarded("usage flush at exit", [&] { slots.flush_usage_events_at_quit(app); });
  }
}

void on_app_run_event(const AppHandle& app, RunEvent event) {
  switch (event) {
    case RunEvent::reopen:
      kAppLog.debug("run event: reopen");
      if (auto& slots = setup_slots(); slots.show_studio) slots.show_studio(app);
      break;
    case RunEvent::exit:
      on_app_exit(app);
      break;
  }
}

void run() {
  install_logger();
  ShellBuilder builder;
  builder.plugins = default_plugins();
  builder.setup = &setup_app;
  builder.run_event = &on_app_run_event;
  auto context = build_context_on_configuration_thread();
  // Last chance to change the context: the Shell keeps it as const.
  if (g_context_adjuster != nullptr) g_context_adjuster(context);
  auto app = build(std::move(builder), std::move(context));

  const auto& arguments = original_arguments();
  // Our own arguments are ours to read; the shell sees only the program name.
  char* argv0[] = {const_cast<char*>(arguments.empty() ? "brelvano" : arguments.front().c_str()), nullptr};
  const int status = g_application_run(G_APPLICATION(app->gtk_application()), 1, argv0);
  // The shutdown signal has fired by now, so the exit work is done. exec_program returns only when
  // the exec failed.
  if (app->restart_requested()) {
    release_application_name(app);
    const auto failure = exec_program(app->restart_program(), arguments);
    kAppLog.error("restart failed: {}", failure);
    std::fflush(stderr);
    _exit(1);
  }
  std::fflush(stderr);
  // A nonzero code given to the shell wins over the loop's status: exit(3) with status 0 ends with
  // 3, while exit(0) leaves the status to decide.
  _exit(app->exit_code() != 0 ? app->exit_code() : status);
}

void run_app_main(int argc, char** argv) {
  set_original_arguments(argc, argv);
  base::set_current_thread_name("main");
  run();
}

}  // namespace brelvano::app
