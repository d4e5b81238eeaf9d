/*
 * Answers the main-thread question from base's record, and posts jobs with `always_defer` so that
 * they queue even there.
 */
#include "main_thread_check.hpp"

#include "brelvano/base/main_thread.hpp"
#include "brelvano/platform/main_thread.hpp"

namespace brelvano::platform {

bool on_main_thread() { return base::is_main_thread(); }

bool post_to_main_loop(std::function<void()> job) {
  return post_to_main(std::move(job), PostOptions{.always_defer = true});
}

}  // namespace brelvano::platform
