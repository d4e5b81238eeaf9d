#pragma once

// The threads of running streams, owned past their handles. A handle's stop
// joins its thread (within a bound), and the program's exit waits for the
// ones still running, so that no stream thread is left logging or delivering
// when the process destroys its static objects.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace brelvano::capture {

using StreamThreadId = std::uint64_t;

// Runs `body` on a new worker thread called `name`, kept in the process-wide
// set. An exception leaving `body` ends the thread alone. The error is the
// system's text when no thread can be made.
std::expected<StreamThreadId, std::string> start_stream_thread(std::string name,
                                                               std::move_only_function<void()> body);

// Waits up to `timeout` for the thread to end and joins it. False when it is
// still running after that (it stays in the set for the exit), or when called
// on that very thread (a stop from inside its own callback): it is then joined
// later, by the next start or by the exit.
bool join_stream_thread(StreamThreadId id, std::chrono::milliseconds timeout);

// The exit: waits up to `timeout` in all for every stream thread to end and
// joins them. Returns how many were still running.
std::size_t join_stream_threads(std::chrono::milliseconds timeout);

// How many stream threads are in the set, ended or not (for tests).
std::size_t stream_thread_count();

}  // namespace brelvano::capture
