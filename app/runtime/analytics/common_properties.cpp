/*
 * Reduces version, locale and kernel release text to short normalised values and writes a set of
 * common properties as a JSON object. The parsers work on string views and answer text they cannot
 * use with nullopt or a fixed fallback ("0.0.0", "other", "unknown"). A version passes through
 * trim, parse_version_triple and version_text, which drops everything but the three numbers. The
 * process locale provider and the system version text are created on first use and kept until the
 * process ends.
 */
#include "common_properties.hpp"

#include <nlohmann/json.hpp>
#include <sys/utsname.h>

#include <charconv>
#include <cstdlib>
#include <limits>

namespace brelvano::app::analytics {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A numeric identifier: digits without a leading zero (0 itself is fine).
std::optional<std::uint64_t> numeric_identifier(std::string_view text) {
  // "0" passes and "01" does not.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value above 64 bits sets the error, and a stray character such as the "x" in "1x" leaves end
  // short of the text; both are refused.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones in a pre-release
// carry no leading zero.
bool valid_identifiers(std::string_view text, bool pre_release) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    // Without a further dot, npos as the count takes the rest of the text.
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return false;
    bool numeric = true;
    for (const char c : part) {
      if (!is_ascii_letter(c) && !is_digit(c) && c != '-') return false;
      numeric = numeric && is_digit(c);
    }
    // "1.0.0-01" is refused here, while the build part of "1.0.0+01" is accepted.
    if (pre_release && numeric && part.size() > 1 && part.front() == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

class EnvironmentLocale final : public LocaleProvider {
 public:
  std::optional<std::string> locale_name() const override {
    // The first variable that is set and not empty wins, so LC_ALL overrides the other two.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(name);
      if (value != nullptr && *value != '\0') return std::string(value);
    }
    return std::nullopt;
  }
};

}  // namespace

std::optional<VersionTriple> parse_version_triple(std::string_view text) {
  text = trim(text);
  std::string_view core = text;
  // The build part is cut off first because it may itself contain "-": in "1.2.3+a-b" the dash
  // must not start a pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(core.substr(plus + 1), false)) return std::nullopt;
    core = core.substr(0, plus);
  }
  // Only the first dash splits; later ones belong to the identifiers, as in "1.2.3-rc-1".
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    if (!valid_identifiers(core.substr(dash + 1), true)) return std::nullopt;
    core = core.substr(0, dash);
  }
  VersionTriple version;
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto number = numeric_identifier(core.substr(0, dot));
    if (!number) return std::nullopt;
    *fields[i] = *number;
    core = i < 2 ? core.substr(dot + 1) : std::string_view{};
  }
  return version;
}

std::string version_text(const VersionTriple& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

// "1.4.2-rc.1+7" becomes "1.4.2"; text that does not parse becomes "0.0.0".
std::string normalised_app_version(std::string_view text) {
  const auto version = parse_version_triple(text);
  return version ? version_text(*version) : std::string("0.0.0");
}

LocaleProvider& process_locale() {
  // Never deleted, so the reference stays valid even while other static objects are destroyed at
  // exit.
  static auto* locale = new EnvironmentLocale();
  return *locale;
}

std::string language_code(std::string_view locale_name) {
  std::string_view text = trim(locale_name);
  text = text.substr(0, text.find_first_of("-_.@"));
  // "pt_BR.UTF-8" has been cut to "pt" by now; "C" is too short and "POSIX" too long, so both give
  // "other".
  if (text.size() < 2 || text.size() > 3) return "other";
  std::string out;
  for (const char c : text) {
    if (!is_ascii_letter(c)) return "other";
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

std::optional<std::string> region_code(std::string_view locale_name) {
  std::string_view text = trim(locale_name);
  // The encoding and modifier go first, so "de_DE.UTF-8@euro" leaves "de_DE" and yields "DE".
  text = text.substr(0, text.find_first_of(".@"));
  const auto underscore = text.find('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(underscore + 1));
}

std::string os_version_from_release(std::string_view release) {
  // Takes the leading digits off the caller's view, so the next check sees the character that
  // ended the number.
  auto number = [](std::string_view& text) -> std::optional<std::uint32_t> {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
  };
  std::string_view rest = release;
  const auto major = number(rest);
  // For "6.8.0-45-generic" the major number is 6 and the rest starts at ".8"; the result is "6.8",
  // with everything after the minor number ignored.
  if (!major || rest.empty() || rest.front() != '.') return "unknown";
  rest.remove_prefix(1);
  const auto minor = number(rest);
  if (!minor) return "unknown";
  // "6.1x" or a minor cut short by an overflow is not a version.
  if (!rest.empty() && is_digit(rest.front())) return "unknown";
  return std::to_string(*major) + "." + std::to_string(*minor);
}

const std::string& os_version_text() {
  // The system is asked once; later calls return the same string, including an "unknown" from a
  // failed first call.
  static const std::string* text = [] {
    struct utsname names {};
    if (::uname(&names) != 0) return new std::string("unknown");
    return new std::string(os_version_from_release(names.release));
  }();
  return *text;
}

std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

// Architecture and system name are fixed by the build; the other three values are copied from the
// argument unchecked, so they must already be normalised.
nlohmann::json common_properties_json(const CommonProperties& common) {
  nlohmann::json out = nlohmann::json::object();
  out["app_version"] = common.app_version;
  out["arch"] = std::string(build_arch());
  out["locale"] = common.locale;
  out["os"] = "linux";
  out["os_version"] = common.os_version;
  return out;
}

}  // namespace brelvano::app::analytics
