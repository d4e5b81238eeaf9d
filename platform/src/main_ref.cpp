#include "brelvano/platform/main_ref.hpp"

#include <glib-object.h>

#include "main_thread_check.hpp"

namespace brelvano::platform::detail {

void add_ref(void* object) { g_object_ref(object); }

void release_on_main(void* object) {
  if (on_main_thread()) {
    g_object_unref(object);
    return;
  }
  // Without a main loop to take it, the object is leaked rather than released here.
  post_to_main_loop([object] { g_object_unref(object); });
}

}  // namespace brelvano::platform::detail
