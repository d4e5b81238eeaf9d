#include "brelvano/app/allocator.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

namespace brelvano::app {
namespace {

// What the heap holds free, in bytes, after `run` in a fresh child process set up as the
// program sets itself up; none when the child could not report.
std::optional<long> heap_left_free_after(void (*run)()) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    set_up_allocator();
    const struct mallinfo2 before = mallinfo2();
    run();
    const struct mallinfo2 after = mallinfo2();
    const long grown = static_cast<long>(after.fordblks) - static_cast<long>(before.fordblks);
    const bool written = write(pipe_ends[1], &grown, sizeof grown) == static_cast<ssize_t>(sizeof grown);
    _exit(written ? 0 : 1);
  }
  close(pipe_ends[1]);
  long grown = 0;
  const bool read_all =
      child > 0 && read(pipe_ends[0], &grown, sizeof grown) == static_cast<ssize_t>(sizeof grown);
  close(pipe_ends[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  if (!read_all) return std::nullopt;
  return grown;
}

// Six shared windows, resized now and then: a resize lets a window's frames go (a stream
// keeps a few) and makes new ones at a size the heap has not seen, and small things that
// live on (a log line, an event, a title) are allocated in between.
void frames_of_windows_resized_in_turn() {
  static std::vector<void*> kept;
  std::mt19937 random(7);
  std::vector<std::vector<void*>> windows(6);
  for (int resize = 0; resize < 150; ++resize) {
    auto& frames = windows[random() % windows.size()];
    for (void* frame : frames) std::free(frame);
    frames.clear();
    const std::size_t size = (130 + random() % 800) * 1024;
    for (int k = 0; k < 3; ++k) {
      frames.push_back(std::malloc(size));
      std::memset(frames.back(), 1, size);
    }
    for (int k = 0; k < 4; ++k) kept.push_back(std::malloc(64 + random() % 2000));
  }
  for (auto& frames : windows) {
    for (void* frame : frames) std::free(frame);
  }
}

TEST(Allocator, FramesOfWindowsUnderAMiBGoBackToTheSystemWhenFreed) {
  const auto left_free = heap_left_free_after(&frames_of_windows_resized_in_turn);
  ASSERT_TRUE(left_free.has_value()) << "the child did not report";
  // Carved from the heap, the frames left holes between the small things that live on,
  // and the heap kept about 13 MiB after every frame had gone.
  EXPECT_LT(*left_free, 1L << 20) << "the heap kept " << *left_free / 1024 << " KiB of freed frames";
}

}  // namespace
}  // namespace brelvano::app
