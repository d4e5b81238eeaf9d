#pragma once
// Calling commands through the dispatcher the way Studio does, with a state built in place:
// a test puts the session into the state it wants directly and reads the answer as text.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/dispatcher.hpp"
#include "brelvano/core/session.hpp"
#include "brelvano/core/settings.hpp"
#include "fake_dispatch_host.hpp"

namespace brelvano::app::testing {

struct Answer {
  bool ok = false;
  std::string text;
  // The parsed rejection of a failed body ({"code","message"}); an empty object otherwise.
  nlohmann::json error() const {
    auto value = nlohmann::json::parse(text, nullptr, false);
    return value.is_object() ? value : nlohmann::json::object();
  }
  std::string code() const { return error().value("code", ""); }
  std::string message() const { return error().value("message", ""); }
};

inline Answer call(FakeDispatchHost& host, const std::string& name, nlohmann::json args) {
  auto captured = std::make_shared<CapturedReply>();
  Invoke invoke{name, InvokePayload(std::move(args)), Reply(name, std::make_unique<CapturingSink>(captured))};
  EXPECT_TRUE(invoke_handler(host, invoke)) << name;
  // Synchronous commands answer inside the call; the wait only serves asynchronous ones.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!captured->answered() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::lock_guard lock(captured->mutex);
  EXPECT_TRUE(captured->done) << name << " was never answered";
  return {captured->ok, captured->text};
}

inline Answer call(FakeDispatchHost& host, const std::string& name, const char* json) {
  return call(host, name, nlohmann::json::parse(json));
}

// An idle 1280x720 session with the default settings.
inline std::shared_ptr<AppState> make_state(std::uint32_t width = 1280, std::uint32_t height = 720) {
  auto settings = std::make_shared<SettingsCell>(core::default_settings());
  return std::make_shared<AppState>(nullptr, std::vector<capture::WindowInfo>{}, std::filesystem::temp_directory_path(),
                                    settings, core::new_session(width, height), std::chrono::steady_clock::now());
}

// Puts the state's session at `status` with `sources` windows (ids 100, 101, ...).
inline void put_session(AppState& state, core::SessionStatus status, int sources) {
  std::lock_guard lock(state.session->lock);
  auto& session = state.session->value;
  session.status = status;
  for (int i = 0; i < sources; ++i) {
    (void)core::add_session_source(session, 100 + i, "App", "Title", {}, std::nullopt);
  }
}

// A copy of the state's session, taken under its lock.
inline core::Session session_of(AppState& state) {
  std::lock_guard lock(state.session->lock);
  return state.session->value;
}

// The argument-error text for `key` as the dispatcher sends it (a JSON string).
inline std::string arg_error(const std::string& command, const std::string& key, const std::string& detail) {
  return nlohmann::json("invalid args `" + key + "` for command `" + command + "`: " + detail).dump();
}

}  // namespace brelvano::app::testing
