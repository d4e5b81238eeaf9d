#pragma once
// Events to Studio and to the in-process listeners. Every event goes to every Studio view
// first (through each view's main-thread queue, which the replies share), then to the
// in-process listeners of its name on the emitter's thread, in registration order.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "brelvano/app/app_error.hpp"

namespace brelvano::app {

// Why an event was not sent.
enum class EventErrorKind : std::uint8_t {
  invalid_name,   // "invalid event name: events are named in snake_case"
  not_set_up,     // "Studio's events are not set up"
  shutting_down,  // "the program is shutting down"
};
constexpr std::string_view error_text(EventErrorKind kind) {
  switch (kind) {
    case EventErrorKind::invalid_name: return "invalid event name: events are named in snake_case";
    case EventErrorKind::not_set_up: return "Studio's events are not set up";
    case EventErrorKind::shutting_down: return "the program is shutting down";
  }
  return "";
}
using EventError = AppError<EventErrorKind>;

// A Studio view's end of the event road: queues the event for its page.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void post_event(std::string_view name, std::shared_ptr<const std::string> payload) = 0;
};

// An ASCII snake_case name: a lower-case letter, then lower-case letters, digits and "_".
bool valid_event_name(std::string_view name);

class EventHub {
 public:
  using Listener = std::function<void(const std::string& payload)>;

  std::uint64_t listen(std::string name, Listener listener);
  void unlisten(std::uint64_t id);

  std::uint64_t attach_view(std::weak_ptr<EventSink> sink);
  void detach_view(std::uint64_t id);

  // Views first, then the listeners. The error (a refused name) comes back before anything
  // is delivered. A page that cannot take the event never keeps the listeners from it.
  std::expected<void, EventError> emit(std::string_view name, std::string payload);

  // The two halves of `emit`, for publishers that must queue under a lock of their own and
  // run the listeners after releasing it.
  std::expected<std::shared_ptr<const std::string>, EventError> deliver_to_views(std::string_view name,
                                                                                 std::string payload);
  void run_listeners(std::string_view name, const std::string& payload);

  // Held while a session snapshot is taken and queued, so that no page ever receives an
  // older state after a newer one.
  std::mutex& publish_mutex() { return publish_mutex_; }

 private:
  struct ListenerEntry {
    std::uint64_t id;
    std::string name;
    std::shared_ptr<Listener> listener;
  };
  struct ViewEntry {
    std::uint64_t id;
    std::weak_ptr<EventSink> sink;
  };
  std::mutex mutex_;
  std::mutex publish_mutex_;
  std::uint64_t next_id_ = 1;
  std::vector<ListenerEntry> listeners_;
  std::vector<ViewEntry> views_;
};

}  // namespace brelvano::app
