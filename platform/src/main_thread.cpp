#include "brelvano/platform/main_thread.hpp"

#include "brelvano/base/main_thread.hpp"
#include "brelvano/base/threads.hpp"

#include <glib.h>

namespace brelvano::platform {
namespace {

gboolean run_job(gpointer data) {
  auto* job = static_cast<std::function<void()>*>(data);
  base::run_guarded("main-thread job", *job);
  return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool post_to_main(std::function<void()> job, PostOptions options) {
  const int priority = options.priority == PostOptions::Priority::high ? G_PRIORITY_HIGH : G_PRIORITY_DEFAULT;
  if (options.always_defer) {
    // An idle source is always dispatched by the loop, never inline; it waits on the default
    // context for the loop even before the main thread is recorded.
    g_idle_add_full(priority, &run_job, new std::function<void()>(std::move(job)), &free_job);
    return true;
  }
  if (!base::main_thread_recorded()) return false;
  auto* owned = new std::function<void()>(std::move(job));
  if (base::is_main_thread()) {
    // invoke_full runs at once on the main thread.
    g_main_context_invoke_full(nullptr, priority, &run_job, owned, &free_job);
    return true;
  }
  // From any other thread the job always queues: invoke_full would run it right there when
  // no thread owns the context yet (a worker posting while set-up still runs), and the
  // main loop could then not acquire its own context. The job is freed even if the loop
  // never runs it.
  g_idle_add_full(priority, &run_job, owned, &free_job);
  return true;
}

}  // namespace brelvano::platform
