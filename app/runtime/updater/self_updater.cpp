/*
 * Fetches an update manifest and, separately, the archive it names, and hands the archive back
 * only after its signature has verified. check tries the endpoints in order and gives the first
 * usable answer; download takes a release from such an answer and runs verify on the bytes it
 * received. verify can also be called alone, for bytes kept from an earlier download. The methods
 * change no member, so one call leaves nothing behind for the next.
 */
#include "self_updater.hpp"

#include <fmt/format.h>

#include <span>

#include "minisign.hpp"
#include "updater_log.hpp"

namespace brelvano::app::updater {
namespace {

UpdaterError transfer_error(const HttpError& error) {
  return UpdaterError(UpdaterErrorKind::http, error.message);
}

}  // namespace

std::string status_with_reason(long status) {
  struct Reason {
    long code;
    std::string_view text;
  };
  static constexpr Reason kReasons[] = {
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {408, "Request Timeout"},
      {410, "Gone"},
      {413, "Payload Too Large"},
      {416, "Range Not Satisfiable"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (const auto& reason : kReasons) {
    if (reason.code == status) return fmt::format("{} {}", status, reason.text);
  }
  return fmt::format("{}", status);
}

SelfUpdater::SelfUpdater(UpdaterValues values, std::vector<std::string> endpoints, TrustConfig trust,
                         TransferLimits limits)
    : values_(std::move(values)), endpoints_(std::move(endpoints)), client_(std::move(trust)), limits_(limits) {}

std::expected<std::optional<Release>, UpdaterError> SelfUpdater::check() const {
  if (endpoints_.empty()) return std::unexpected(UpdaterError(UpdaterErrorKind::no_endpoints));
  const auto targets = build_target_names();
  if (!targets) return std::unexpected(UpdaterError(UpdaterErrorKind::unsupported_platform, "unknown processor"));
  // Holds the latest failure; a later one overwrites it. Each pass of the loop either returns or
  // sets it, so it has a value once the loop has run out.
  std::optional<UpdaterError> last;
  for (const auto& endpoint : endpoints_) {
    if (!url_parses(endpoint)) {
      last = UpdaterError(UpdaterErrorKind::bad_url, endpoint);
      continue;
    }
    HttpRequest request;
    request.url = endpoint;
    request.headers = {"Accept: application/json"};
    request.timeout = limits_.manifest_timeout;
    request.read_body = true;
    request.max_body_bytes = limits_.manifest_cap;
    request.max_redirects = limits_.max_redirects;
    auto response = client_.send(request);
    if (!response) {
      last = transfer_error(response.error());
      continue;
    }
    // Must come before the range test below: 204 lies within 200 to 299 but carries no body, so
    // read_release would refuse it as not JSON. It also ends the search, and later endpoints are
    // not asked.
    if (response->status == 204) return std::optional<Release>();
    if (response->status < 200 || response->status > 299) {
      last = UpdaterError(UpdaterErrorKind::http_status,
                          fmt::format("Manifest request failed with status: {}", status_with_reason(response->status)));
      continue;
    }
    auto release = read_release(response->body, *targets);
    if (!release) {
      last = release.error();
      continue;
    }
    // The first manifest that reads well wins, even when its version is old; comparing versions is
    // left to the caller.
    return std::optional<Release>(std::move(*release));
  }
  // A lone endpoint reports its own error. With several, the error is no_valid_release with the
  // last failure's message after a colon.
  if (endpoints_.size() == 1 && last) return std::unexpected(*last);
  return std::unexpected(UpdaterError(UpdaterErrorKind::no_valid_release, last ? ": " + last->message() : ""));
}

std::expected<void, UpdaterError> SelfUpdater::verify(const Release& release, std::string_view bytes) const {
  auto key = read_minisign_key(values_.pubkey);
  if (!key) return std::unexpected(key.error());
  const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  std::optional<std::string_view> version;
  // A view into `release`, so no text is copied. Left unset, the signature is checked without
  // comparing a version.
  if (values_.require_signed_version) version = release.version_text;
  auto verified = verify_minisign(data, release.signature, *key, version);
  if (!verified) return std::unexpected(verified.error());
  return {};
}

std::expected<std::string, UpdaterError> SelfUpdater::download(const Release& release) const {
  if (!release.url.starts_with("https://")) {
    return std::unexpected(UpdaterError(UpdaterErrorKind::insecure_url, release.url));
  }
  if (!url_parses(release.url)) return std::unexpected(UpdaterError(UpdaterErrorKind::bad_url, release.url));
  HttpRequest request;
  request.url = release.url;
  request.headers = {"Accept: application/octet-stream"};
  request.timeout = limits_.download_timeout;
  request.stall_limit = limits_.download_stall;
  request.read_body = true;
  request.max_body_bytes = limits_.archive_cap;
  request.max_redirects = limits_.max_redirects;
  auto response = client_.send(request);
  if (!response) return std::unexpected(transfer_error(response.error()));
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(UpdaterError(
        UpdaterErrorKind::http_status,
        fmt::format("Download request failed with status: {}", status_with_reason(response->status))));
  }
  // No bytes leave this method before this check passes; a failed one discards the body with the
  // response.
  if (auto verified = verify(release, response->body); !verified) return std::unexpected(verified.error());
  return std::move(response->body);
}

}  // namespace brelvano::app::updater
