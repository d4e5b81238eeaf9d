#include "main_thread_check.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace brelvano::platform {
namespace {
std::atomic<std::thread::id> g_main{};

gboolean run_job(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void free_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void record_platform_main_thread() { g_main.store(std::this_thread::get_id()); }

bool on_main_thread() { return g_main.load() == std::this_thread::get_id(); }

bool post_to_main_loop(std::function<void()> job) {
  if (g_main.load() == std::thread::id{}) return false;
  // Always queued: invoking on a context nobody owns at the moment would run the job here.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &run_job, new std::function<void()>(std::move(job)), &free_job);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
  return true;
}

}  // namespace brelvano::platform
