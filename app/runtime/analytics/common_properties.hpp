#pragma once

// What every usage event carries besides its own members: the program's version,
// the system and its version, the processor type and the language of the user's
// locale. Nothing here names the user or the machine.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace brelvano::app::analytics {

// Semantic Versioning 2.0.0 text (blanks around it allowed) reduced to its three numbers;
// a pre-release or build suffix is checked and dropped. None when it does not parse.
struct VersionTriple {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend auto operator<=>(const VersionTriple&, const VersionTriple&) = default;
};
std::optional<VersionTriple> parse_version_triple(std::string_view text);
std::string version_text(const VersionTriple& version);
// "major.minor.patch", or "0.0.0" when the text is not a version.
std::string normalised_app_version(std::string_view text);

// The locale name of the user's messages: the first non-empty of LC_ALL, LC_MESSAGES and
// LANG ("de_DE.UTF-8"). Tests hand in their own.
class LocaleProvider {
 public:
  virtual ~LocaleProvider() = default;
  virtual std::optional<std::string> locale_name() const = 0;
};
LocaleProvider& process_locale();

// The language sent as "locale": cut at the first "-", "_", "." or "@" after trimming; 2 or 3
// ASCII letters in lower case, else "other".
std::string language_code(std::string_view locale_name);
// The territory after "_" in "ll_TT.codeset@modifier", trimmed; none without one ("C").
std::optional<std::string> region_code(std::string_view locale_name);

// The kernel release ("6.1.0-18-amd64") as "major.minor", "unknown" when it does not start
// that way or a number does not fit in 32 bits.
std::string os_version_from_release(std::string_view release);
// uname(2)'s release through the rule above, worked out once per process.
const std::string& os_version_text();

// "x86_64" or "aarch64", as built.
std::string_view build_arch();

struct CommonProperties {
  std::string app_version;
  std::string os_version;
  std::string locale;
};
// app_version, arch, locale, os ("linux"), os_version.
nlohmann::json common_properties_json(const CommonProperties& common);

}  // namespace brelvano::app::analytics
