/*
 * Fans a named event out to the attached views and then to the listeners registered under that
 * name. emit runs deliver_to_views first and, if the name is accepted, run_listeners on the same
 * shared text; a caller may also run the two halves itself. mutex_ guards both lists and the id
 * counter, and is released before a sink or listener is called, so these may call back into the
 * hub.
 */
#include "brelvano/app/event_hub.hpp"

#include <spdlog/spdlog.h>

#include "brelvano/app/logging.hpp"

#include <algorithm>
#include <exception>

namespace brelvano::app {

bool valid_event_name(std::string_view name) {
  if (name.empty() || name.front() < 'a' || name.front() > 'z') return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

std::uint64_t EventHub::listen(std::string name, Listener listener) {
  std::lock_guard lock(mutex_);
  // Listeners and views draw from one counter, so an id never stands for both.
  const auto id = next_id_++;
  // Held by shared_ptr so that run_listeners can keep a callback alive while it is being removed.
  listeners_.push_back({id, std::move(name), std::make_shared<Listener>(std::move(listener))});
  return id;
}

void EventHub::unlisten(std::uint64_t id) {
  // Does not wait for a run in progress: a listener already collected there can still be called
  // after this returns.
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const ListenerEntry& e) { return e.id == id; });
}

std::uint64_t EventHub::attach_view(std::weak_ptr<EventSink> sink) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  views_.push_back({id, std::move(sink)});
  return id;
}

void EventHub::detach_view(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(views_, [id](const ViewEntry& e) { return e.id == id; });
}

std::expected<std::shared_ptr<const std::string>, EventError> EventHub::deliver_to_views(std::string_view name,
                                                                                         std::string payload) {
  if (!valid_event_name(name)) return std::unexpected(EventError(EventErrorKind::invalid_name));
  auto shared = std::make_shared<const std::string>(std::move(payload));
  std::vector<std::shared_ptr<EventSink>> sinks;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(views_, [](const ViewEntry& e) { return e.sink.expired(); });
    for (const auto& view : views_) {
      // A sink can expire between the sweep above and this lock, so the result is tested again.
      if (auto sink = view.sink.lock()) sinks.push_back(std::move(sink));
    }
  }
  // Posting only queues; the page sees the event on the main thread in queue order.
  for (const auto& sink : sinks) sink->post_event(name, shared);
  return shared;
}

void EventHub::run_listeners(std::string_view name, const std::string& payload) {
  std::vector<std::shared_ptr<Listener>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : listeners_) {
      if (entry.name == name) matching.push_back(entry.listener);
    }
  }
  for (const auto& listener : matching) {
    // Caught per listener, so one failure does not keep the rest from running or reach the
    // emitter.
    try {
      (*listener)(payload);
    } catch (const std::exception& e) {
      log_target("brelvano_app_lib::state")->warn("events: a listener of {} failed: {}", name, e.what());
    } catch (...) {
      log_target("brelvano_app_lib::state")->warn("events: a listener of {} failed", name);
    }
  }
}

std::expected<void, EventError> EventHub::emit(std::string_view name, std::string payload) {
  auto delivered = deliver_to_views(name, std::move(payload));
  if (!delivered) return std::unexpected(std::move(delivered.error()));
  run_listeners(name, **delivered);
  return {};
}

}  // namespace brelvano::app
