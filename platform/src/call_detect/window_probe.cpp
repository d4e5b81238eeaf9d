// The window probe's rules, and the X listing it reads.

#include <unordered_set>

#include "brelvano/capture_x11/window_server.hpp"
#include "brelvano/core/text.hpp"
#include "probe_parts.hpp"

namespace brelvano::platform::call_detect {

std::vector<WindowProbeEntry> collect_window_entries(
    std::span<const capture_x11::ClientFacts> clients, BundleIdCache& cache,
    const ProcessIdentity& identity) {
  std::vector<WindowProbeEntry> entries;
  std::unordered_set<std::uint32_t> seen;
  for (const capture_x11::ClientFacts& client : clients) {
    // The pid test has to come before the cast below: a negative pid would wrap to a huge unsigned
    // value and be looked up as a process.
    if (client.layer != capture_x11::kLayerNormal || client.pid <= 0 ||
        core::is_blank(client.title)) {
      continue;
    }
    const auto pid = static_cast<std::uint32_t>(client.pid);
    seen.insert(pid);
    // A process with several windows is identified once. A lookup that found nothing is cached
    // too, so it is not repeated while the process keeps a listed window.
    auto it = cache.find(pid);
    if (it == cache.end()) {
      it = cache.emplace(pid, identity ? identity(pid) : std::nullopt).first;
    }
    entries.push_back({client.title, it->second, pid});
  }
  // With 10 and 20 cached and windows of 10 alone in this listing, 20 is dropped. If the system
  // later gives 20 to another process, it is identified afresh.
  std::erase_if(cache, [&](const auto& item) { return !seen.contains(item.first); });
  return entries;
}

std::vector<WindowProbeEntry> probe_windows(const ListingReader& read, BundleIdCache& cache,
                                            const ProcessIdentity& identity) {
  auto scene = read ? read() : capture::CaptureResult<capture_x11::ListingScene>(
                                   std::unexpected(capture::CaptureError::backend("no display")));
  // Returning before the collecting step leaves the cache as it was, so one failed listing does
  // not make every process be identified again.
  if (!scene) {
    return {};
  }
  return collect_window_entries(scene->clients, cache, identity);
}

ListingReader x11_listing_reader() {
  // The outer pointer is a slot that copies of the returned reader share, so they use one
  // connection. It is filled on the first read, and a failed connect leaves it empty for the next
  // read to try again.
  auto server = std::make_shared<std::shared_ptr<capture_x11::WindowServer>>();
  return [server]() -> capture::CaptureResult<capture_x11::ListingScene> {
    if (!*server) {
      auto connected = capture_x11::WindowServer::connect();
      if (!connected) {
        return std::unexpected(connected.error());
      }
      *server = std::move(*connected);
    }
    // The window server reconnects by itself after a broken connection.
    return (*server)->read_listing_scene();
  };
}

}  // namespace brelvano::platform::call_detect
