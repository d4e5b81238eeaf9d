/*
 * Checks thread naming, the catching of escaped exceptions, refused spawns, error texts and the
 * main-thread check. Spawned bodies that report back write to locals of the test by reference, so
 * the test joins the thread before it reads them. Where log lines matter, a CapturedLog routes
 * them into a string.
 */
#include "brelvano/base/error.hpp"
#include "brelvano/base/log.hpp"
#include "brelvano/base/main_thread.hpp"
#include "brelvano/base/threads.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>
#include <stdexcept>
#include <string>

namespace brelvano::base {
namespace {

// Lines of every target into a string for the test's lifetime.
class CapturedLog {
 public:
  CapturedLog() {
    install_log_routing({std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_),
                         [](std::string_view) { return spdlog::level::info; }});
  }
  // This body runs before stream_ is destroyed, so the registry lets go of the sink that writes to
  // it in time.
  ~CapturedLog() { reset_log_routing_for_testing(); }
  [[nodiscard]] std::string text() const { return stream_.str(); }

 private:
  std::ostringstream stream_;
};

TEST(Threads, ASpawnedThreadKnowsItsFullNameAndTheKernelKeepsFifteenBytes) {
  std::string full;
  char kernel[32] = {};
  auto handle = spawn_thread("capture-watch-4194311", kWorkerStackSize, [&] {
    full = current_thread_name();
    pthread_getname_np(pthread_self(), kernel, sizeof kernel);
  });
  ASSERT_TRUE(handle) << handle.error().message();
  EXPECT_EQ(handle->name(), "capture-watch-4194311");
  handle->join();
  EXPECT_FALSE(handle->joinable());
  EXPECT_EQ(full, "capture-watch-4194311");
  // The 21-byte name is cut by substr(0, 15): the 14 bytes of "capture-watch-" and the first digit
  // remain.
  EXPECT_STREQ(kernel, "capture-watch-4");
}

TEST(Threads, WhatEscapesABodyIsCaughtAndLogged) {
  const CapturedLog log;
  auto handle = spawn_thread("throws", kWorkerStackSize, [] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(handle);
  handle->join();
  // An int is no std::exception, so this reaches the catch-all handler, whose line has no error
  // text.
  run_guarded("a task", [] { throw 7; });
  const auto text = log.text();
  EXPECT_NE(text.find("throws: stopped by an unexpected error: boom"), std::string::npos) << text;
  EXPECT_NE(text.find("a task: stopped by an unexpected error"), std::string::npos) << text;
}

TEST(Threads, ARefusedSpawnIsAnError) {
  fail_thread_spawn_for_testing("refused", "Resource temporarily unavailable");
  bool ran = false;
  auto refused = spawn_thread("refused", kWorkerStackSize, [&] { ran = true; });
  auto other = spawn_detached("allowed", [] {});
  // Cleared before the assertions, because a failing ASSERT returns at once and would leave the
  // fault set for later tests.
  fail_thread_spawn_for_testing("", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), BaseError::thread_refused("Resource temporarily unavailable"));
  EXPECT_EQ(refused.error().message(), "Resource temporarily unavailable");
  EXPECT_FALSE(ran);
  EXPECT_TRUE(other);
}

TEST(BaseErrors, EachKindShowsTheSystemsTextAsItIs) {
  struct Case {
    BaseError error;
    BaseError::Kind kind;
    const char* expected;
  };
  const Case cases[] = {
      {BaseError::stack_refused("Invalid argument"), BaseError::Kind::StackRefused, "Invalid argument"},
      {BaseError::thread_refused("Resource temporarily unavailable"), BaseError::Kind::ThreadRefused,
       "Resource temporarily unavailable"},
      // A detail is text, never a format: braces in it stay as they are.
      {BaseError::thread_refused("no {0} {} {:>9}"), BaseError::Kind::ThreadRefused, "no {0} {} {:>9}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.message(), c.expected);
    EXPECT_EQ(fmt::format("thread: {}", c.error), fmt::format("thread: {}", c.expected));
  }
  // The details are equal, so only the kind can tell these two apart.
  EXPECT_NE(BaseError::stack_refused("x"), BaseError::thread_refused("x"));
}

TEST(MainThread, OnlyTheRecordedThreadPassesTheCheck) {
  // The record lasts for the rest of the process, so tests that run after this one see it too.
  record_main_thread();
  record_main_thread();  // a second record changes nothing
  ASSERT_TRUE(is_main_thread());
  EXPECT_TRUE(must_be_main_thread("a GTK call"));
  EXPECT_EQ(current_thread_name(), "main");

  const CapturedLog log;
  // Both start as true, the opposite of what is expected, so a body that never ran would fail the
  // test.
  bool elsewhere = true;
  bool passed = true;
  auto handle = spawn_thread("worker-1", kWorkerStackSize, [&] {
    elsewhere = is_main_thread();
    passed = must_be_main_thread("gtk_widget_show");
  });
  ASSERT_TRUE(handle);
  handle->join();
  EXPECT_FALSE(elsewhere);
  EXPECT_FALSE(passed);
  EXPECT_NE(log.text().find("main thread: gtk_widget_show called off the main thread (on worker-1)"),
            std::string::npos)
      << log.text();
}

}  // namespace
}  // namespace brelvano::base
