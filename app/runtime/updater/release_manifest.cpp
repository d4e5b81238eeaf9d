/*
 * Turns the text of an update manifest into one release for the running build, or into an error
 * telling which part was refused. read_release takes the version first, then the optional notes
 * and date, and last the url and signature, so a bad shared field fails the manifest before a
 * target is looked at. The target names come from build_target_names, whose answer the processor
 * fixes at compile time. Nothing here compares versions or checks the signature.
 */
#include "release_manifest.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

namespace brelvano::app::updater {
namespace {

bool digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}
// Does no checking of its own, so digits must have accepted the same range first.
int number(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

UpdaterError bad_release(std::string detail) { return UpdaterError(UpdaterErrorKind::bad_release, std::move(detail)); }

// A null result means the name is absent. A member holding JSON null still gives a pointer, which
// is why notes and pub_date test is_null as well. The pointer leads into `object` and is good only
// as long as that lives.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::optional<TargetNames> build_target_names() {
#if defined(__x86_64__)
  return TargetNames{"linux-x86_64-tree", "linux-x86_64"};
#elif defined(__aarch64__)
  return TargetNames{"linux-aarch64-tree", "linux-aarch64"};
#else
  return std::nullopt;
#endif
}

std::optional<std::string> release_date(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)
  if (text.size() < 20 || !digits(text, 0, 4) || text[4] != '-' || !digits(text, 5, 2) || text[7] != '-' ||
      !digits(text, 8, 2) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(text, 11, 2) ||
      text[13] != ':' || !digits(text, 14, 2) || text[16] != ':' || !digits(text, 17, 2)) {
    return std::nullopt;
  }
  const int month = number(text, 5, 2);
  const int day = number(text, 8, 2);
  // A day the month has (29 February only in a leap year).
  const std::chrono::year_month_day date{std::chrono::year{number(text, 0, 4)},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // ok() refuses month 13 or 30 February. Second 60 passes because RFC 3339 allows a leap second.
  if (!date.ok() || number(text, 11, 2) > 23 || number(text, 14, 2) > 59 || number(text, 17, 2) > 60) {
    return std::nullopt;
  }
  // Index 19 is just past the seconds. For "2026-12-01T10:00:00.25+01:00" the fraction moves `at`
  // from 19 to 22, and the zone is "+01:00".
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return std::nullopt;
  }
  // With no text left the zone is empty and matches neither form, so a time without an offset is
  // refused.
  const std::string_view zone = text.substr(at);
  const bool utc = zone == "Z" || zone == "z";
  const bool offset = zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) && zone[3] == ':' &&
                      digits(zone, 4, 2) && number(zone, 1, 2) <= 23 && number(zone, 4, 2) <= 59;
  if (!utc && !offset) return std::nullopt;
  return std::string(text.substr(0, 10));
}

std::expected<Release, UpdaterError> read_release(std::string_view body, const TargetNames& targets) {
  // The false turns exceptions off: broken text gives a discarded value, tested next.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded()) return std::unexpected(bad_release("the body is not JSON"));
  if (!json.is_object()) return std::unexpected(bad_release("the body is not an object"));
  Release release;
  const auto* version = member(json, "version");
  if (version == nullptr || !version->is_string()) return std::unexpected(bad_release("no version"));
  const std::string version_text = version->get<std::string>();
  auto parsed = core::parse_semver(version_text);
  if (!parsed) return std::unexpected(UpdaterError(UpdaterErrorKind::bad_version, version_text));
  release.version = std::move(*parsed);
  // Rebuilt from the parsed version, so the signed-version check and the kept-download comparison
  // work on one spelling.
  release.version_text = core::semver_text(release.version);
  if (const auto* notes = member(json, "notes"); notes != nullptr && !notes->is_null()) {
    if (!notes->is_string()) return std::unexpected(bad_release("notes is not a text"));
    release.notes = notes->get<std::string>();
  }
  if (const auto* published = member(json, "pub_date"); published != nullptr && !published->is_null()) {
    const auto date = published->is_string() ? release_date(published->get<std::string>()) : std::nullopt;
    if (!date) return std::unexpected(bad_release("pub_date is not an RFC 3339 date-time"));
    release.released_at = *date;
  }

  auto read_entry = [&](const nlohmann::json& entry) -> std::expected<void, UpdaterError> {
    const auto* url = member(entry, "url");
    const auto* signature = member(entry, "signature");
    if (url == nullptr || !url->is_string() || signature == nullptr || !signature->is_string()) {
      return std::unexpected(bad_release("an entry lacks its url or signature"));
    }
    release.url = url->get<std::string>();
    release.signature = signature->get<std::string>();
    return {};
  };
  if (const auto* platforms = member(json, "platforms"); platforms != nullptr && platforms->is_object()) {
    // The first name with an object entry decides. If that entry lacks its url or signature the
    // whole read fails and the fallback is not tried; a missing or non-object entry is passed
    // over.
    for (const auto* name : {&targets.primary, &targets.fallback}) {
      if (const auto* entry = member(*platforms, name->c_str()); entry != nullptr && entry->is_object()) {
        if (auto read = read_entry(*entry); !read) return std::unexpected(read.error());
        return release;
      }
    }
  }
  // One of the two is enough to enter, so a half-filled pair is reported as a bad release instead
  // of a missing platform entry.
  if (member(json, "url") != nullptr || member(json, "signature") != nullptr) {
    if (auto read = read_entry(json); !read) return std::unexpected(read.error());
    return release;
  }
  return std::unexpected(
      UpdaterError(UpdaterErrorKind::no_platform_entry, targets.primary + " or " + targets.fallback));
}

}  // namespace brelvano::app::updater
