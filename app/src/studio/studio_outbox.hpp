#pragma once
// One main-thread queue per Studio view, carrying both events and replies in the order they
// were queued. An event published before a reply therefore reaches the page first, whatever
// thread either came from. Queued from any thread; delivered on the main thread only, in
// place when the caller is already there.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "brelvano/app/event_hub.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace brelvano::app {

class StudioOutbox final : public EventSink, public std::enable_shared_from_this<StudioOutbox> {
 public:
  using Delivery = std::move_only_function<void(WebKitWebView* view)>;

  // `view` may be null; a delivery then runs with null (replies still unref their handles).
  explicit StudioOutbox(WebKitWebView* view) : view_(view) {}

  void push(Delivery delivery);
  void post_event(std::string_view name, std::shared_ptr<const std::string> payload) override;

  // Main thread: the view is going away; later deliveries get null.
  void close();

 private:
  void drain();
  void drain_scheduled();

  std::mutex mutex_;
  std::deque<Delivery> queue_;
  bool scheduled_ = false;
  bool draining_ = false;  // main thread only
  WebKitWebView* view_;    // main thread only
};

}  // namespace brelvano::app
