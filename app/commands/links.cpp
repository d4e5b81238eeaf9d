/*
 * Checks a link as text and then hands it to the desktop. open_external_link checks on the calling
 * thread, so a bad link is refused without starting a job, and then runs open_https_link on the
 * blocking pool, which checks once more just before the opener. The checked link is a view into
 * the caller's text, so it is copied into a string before it crosses to the other thread.
 */
#include "commands/links.hpp"

#include <gio/gio.h>

#include <chrono>

#include "brelvano/app/task_runtime.hpp"
#include "brelvano/core/text.hpp"
#include "fmt/format.h"

namespace brelvano::app {
namespace {


// Covers U+0000 to U+001F, U+007F, and U+0080 to U+009F.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

CommandError refused(const char* message) { return CommandError::invalid_argument(message); }

}  // namespace

std::expected<std::string_view, CommandError> validate_external_url(std::string_view text) {
  // Trimming comes before the length test, so surrounding white space does not count towards the
  // limit.
  const auto link = core::trim_white_space(text);
  if (link.size() > kMaxLinkBytes) return std::unexpected(refused("url is too long"));
  if (link.empty()) return std::unexpected(refused("only https:// links can be opened"));
  for (std::size_t at = 0; at < link.size();) {
    const auto scalar = core::decode_utf8_scalar(link, at);
    // Validity is tested first, so malformed UTF-8 is refused before its scalar or length is used.
    if (!scalar.valid || core::is_white_space(scalar.scalar) || is_control(scalar.scalar)) {
      return std::unexpected(refused("url must not contain whitespace or control characters"));
    }
    at += scalar.length;
  }
  constexpr std::string_view kScheme = "https://";
  if (link.size() < kScheme.size() || !core::ascii_iequals(link.substr(0, kScheme.size()), kScheme)) {
    return std::unexpected(refused("only https:// links can be opened"));
  }
  const auto rest = link.substr(kScheme.size());
  // Without a "/", "?" or "#" the whole rest is the authority. "example.org:443/a" gives
  // "example.org:443", and below the host "example.org".
  const auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos || authority.front() == ':') {
    return std::unexpected(refused("url has no valid host"));
  }
  const auto colon = authority.rfind(':');
  const auto host = colon == std::string_view::npos ? authority : authority.substr(0, colon);
  if (host.empty() || host.front() == '-' || host.front() == '.') {
    return std::unexpected(refused("url has no valid host"));
  }
  return link;
}

std::expected<void, SystemError> GioLinkOpener::open(const std::string& link) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(link.c_str(), nullptr, &error)) return {};
  // The text is copied before g_clear_error frees it.
  std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return std::unexpected(SystemError(SystemErrorKind::link_refused, std::move(message)));
}

std::expected<void, CommandError> open_https_link(LinkOpener& opener, std::string_view link) {
  const auto checked = validate_external_url(link);
  if (!checked) return std::unexpected(checked.error());
  if (auto opened = opener.open(std::string(*checked)); !opened) {
    return std::unexpected(CommandError::internal(fmt::format("the system could not open the link ({})", opened.error().message())));
  }
  return {};
}

std::expected<void, CommandError> open_external_link(const std::shared_ptr<LinkOpener>& opener,
                                                     std::string_view url) {
  const auto checked = validate_external_url(url);
  if (!checked) return std::unexpected(checked.error());
  // Tested after the link, so a bad link is reported as such even without an opener.
  if (!opener) return std::unexpected(CommandError::internal("the system could not open the link (no opener)"));
  // The job owns a share of the opener and its own copy of the link, so neither depends on the
  // caller's arguments.
  auto job = task_runtime().run_blocking(
      [opener, link = std::string(*checked)] { return open_https_link(*opener, link); }, kNoDeadline);
  // The outer result tells whether the job ran, the inner one whether the link opened.
  if (!job) {
    return std::unexpected(CommandError::internal(
        job.error() == BlockingError::not_started ? "no thread could take the blocking job" : "the blocking job failed"));
  }
  return *job;
}

}  // namespace brelvano::app
