#include "studio_outbox.hpp"

#include <spdlog/spdlog.h>

#include "brelvano/app/logging.hpp"
#include <webkit2/webkit2.h>

#include <string>

#include "brelvano/app/studio_host.hpp"
#include "brelvano/base/main_thread.hpp"
#include "brelvano/platform/main_thread.hpp"

namespace brelvano::app {
namespace {

// What the arguments of one delivery are made of, alive until WebKit and the outbox let go.
struct HeldArguments {
  std::shared_ptr<const std::string> payload;
  std::string bytes;
};

}  // namespace

void StudioOutbox::push(Delivery delivery) {
  bool drain_here = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(delivery));
    if (base::is_main_thread() && !draining_) {
      drain_here = true;
    } else if (!scheduled_) {
      scheduled_ = true;
      // Always deferred to the main loop: an inline run could drain on this thread when the
      // main loop happens to be idle.
      platform::post_to_main([self = shared_from_this()] { self->drain_scheduled(); },
                             {.always_defer = true});
    }
  }
  if (drain_here) drain();
}

void StudioOutbox::drain_scheduled() {
  {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
  }
  drain();
}

void StudioOutbox::drain() {
  draining_ = true;
  for (;;) {
    Delivery next;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      next(view_);
    } catch (const std::exception& e) {
      log_target("brelvano_app_lib::studio")->warn("studio: a delivery to the page failed: {}", e.what());
    }
  }
  draining_ = false;
}

void StudioOutbox::close() { view_ = nullptr; }

void StudioOutbox::post_event(std::string_view name, std::shared_ptr<const std::string> payload) {
  push([name = std::string(name), payload = std::move(payload)](WebKitWebView* view) {
    if (view == nullptr) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr || !is_studio_uri(uri)) return;  // never hand state to a page that is not ours
    // Name and payload travel as arguments, never as script text. The arguments are handed
    // over already laid out, in bytes that hold on to the event until they are let go.
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "name", "s", name.c_str());
    g_variant_dict_insert(&dict, "payload", "s", payload->c_str());
    GVariant* built = g_variant_ref_sink(g_variant_dict_end(&dict));
    auto* held = new HeldArguments{payload, std::string(g_variant_get_size(built), '\0')};
    g_variant_store(built, held->bytes.data());
    g_variant_unref(built);
    GBytes* bytes = g_bytes_new_with_free_func(
        held->bytes.data(), held->bytes.size(), [](gpointer data) { delete static_cast<HeldArguments*>(data); }, held);
    // WebKit reads the arguments but never takes the floating reference: they are ours to release.
    GVariant* arguments = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE_VARDICT, bytes, TRUE));
    g_bytes_unref(bytes);
    webkit_web_view_call_async_javascript_function(
        view, "const ipc = window.__BRELVANO_IPC__; if (ipc) ipc.__emit(name, payload);", -1, arguments, nullptr,
        nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value != nullptr) g_object_unref(value);
          if (error != nullptr) {
            log_target("brelvano_app_lib::studio")->debug("studio: event not delivered: {}", error->message);
            g_error_free(error);
          }
        },
        nullptr);
    g_variant_unref(arguments);
  });
}

}  // namespace brelvano::app
