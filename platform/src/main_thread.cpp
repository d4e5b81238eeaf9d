#include "brelvano/app/main_thread.hpp"

#include <glib.h>

namespace brelvano::app {
namespace {

gboolean run_job(gpointer data) {
  auto* job = static_cast<std::function<void()>*>(data);
  run_guarded("main-thread job", *job);
  return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool post_to_main(std::function<void()> job) {
  if (!main_thread_recorded()) return false;
  // invoke_full runs at once when called on the owning thread; from any other
  // thread it queues, and the job is freed even if the loop never runs it.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &run_job, new std::function<void()>(std::move(job)),
                             &free_job);
  return true;
}

}  // namespace brelvano::app
