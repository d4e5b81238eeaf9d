#pragma once
// The Studio host's private state, shared by its scheme handler and its bridge.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>

#include "brelvano/app/studio_host.hpp"
#include "studio_outbox.hpp"

namespace brelvano::app {

// Defined in studio_scheme.cpp and studio_bridge.cpp.
void handle_studio_scheme_request(StudioHost::Impl& impl, WebKitURISchemeRequest* request);
gboolean handle_studio_invoke(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer impl);

struct StudioHost::Impl {
  DispatchHost& dispatch;
  AssetTable assets;
  StudioOptions options;
  std::string token;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;
  GtkWindow* window = nullptr;
  std::shared_ptr<StudioOutbox> outbox;
  std::uint64_t hub_view = 0;
  std::uint64_t refused_navigations = 0;
  std::uint64_t refused_invokes = 0;
  std::uint64_t malformed_invokes = 0;

  Impl(DispatchHost& d, AssetTable a, StudioOptions o) : dispatch(d), assets(std::move(a)), options(std::move(o)) {}
  WebKitWebView* ensure_view();
  // Main thread: lets go of the view and its queue (pending answers go nowhere).
  void release_view();
};

}  // namespace brelvano::app
