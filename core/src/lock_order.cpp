/*
 * Checks the order in which each thread takes ranked locks, when NDEBUG is not defined.
 * Acquisitions push onto a per-thread list and releases take from it, while the fault count and
 * the reporter are atomics shared by all threads.
 */
#include "brelvano/core/lock_order.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <vector>

namespace brelvano::core {

std::string_view lock_rank_name(LockRank rank) {
  switch (rank) {
    case LockRank::runtime: return "runtime";
    case LockRank::session: return "session";
    case LockRank::session_view: return "session view";
    case LockRank::tool_state: return "tool state";
    case LockRank::preview: return "preview";
    case LockRank::settings: return "settings";
    case LockRank::member: return "member";
  }
  return "?";
}

namespace lock_order {
namespace {

std::atomic<std::uint64_t> g_faults{0};
std::atomic<FaultReporter> g_reporter{nullptr};

#ifndef NDEBUG
thread_local std::vector<LockRank> t_held;
#endif

}  // namespace

#ifndef NDEBUG
void acquiring(LockRank rank) {
  if (!t_held.empty() && !nesting_allowed(t_held.back(), rank)) {
    g_faults.fetch_add(1);
    if (const auto reporter = g_reporter.load()) reporter(rank, t_held.back());
  }
  // Pushed even after a fault, so that the matching release finds its entry.
  t_held.push_back(rank);
}

void released(LockRank rank) {
  // Searches from the newest entry, so locks may be released out of order; a rank not held is
  // ignored.
  if (const auto found = std::find(t_held.rbegin(), t_held.rend(), rank); found != t_held.rend()) {
    t_held.erase(std::next(found).base());
  }
}
#endif

std::uint64_t faults() { return g_faults.load(); }

void set_fault_reporter(FaultReporter reporter) { g_reporter.store(reporter); }

}  // namespace lock_order
}  // namespace brelvano::core
