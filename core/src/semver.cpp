/*
 * Parses, prints and orders semantic versions. Parsing peels the text from the right, build data
 * first, then the pre-release, and leaves exactly three numbers; any malformed piece rejects the
 * whole text. Identifiers are kept as strings, so printing gives back what was read and numeric
 * ones may be of any length. Comparison goes through the numbers, the pre-release and last the
 * build data.
 */
#include "brelvano/core/semver.hpp"

#include <algorithm>
#include <charconv>

namespace brelvano::core {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// Empty text does not count as digits, which is how a missing number such as in "1..2" gets
// refused.
bool all_digits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_digit); }

// Accepts "0" but not "01", and refuses a number that does not fit 64 bits.
std::optional<std::uint64_t> read_number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits at "." into non-empty identifiers of the allowed characters.
std::optional<std::vector<std::string>> read_identifiers(std::string_view text, bool numbers_without_zeros) {
  std::vector<std::string> out;
  while (true) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return std::nullopt;
    // Applies to pre-releases only: "1.0.0-01" is refused and "1.0.0+01" accepted. "0a" passes
    // either way, as it is not a number.
    if (numbers_without_zeros && all_digits(part) && part.size() > 1 && part.front() == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    // After a trailing dot this leaves empty text, which the next round refuses.
    text.remove_prefix(dot + 1);
  }
}

// Digit strings of any length, compared as numbers.
std::strong_ordering compare_digits(std::string_view a, std::string_view b) {
  // For all zeros the search gives npos, and min turns that into the full length, leaving an empty
  // string that stands for zero.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  // Without leading zeros the longer number is the larger, so "10" beats "9"; equal lengths
  // compare byte by byte.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

// The size comparison for empty lists is reversed: an empty a against one identifier in b gives 1
// <=> 0, greater.
std::strong_ordering compare_pre_release(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // A release orders above every pre-release of the same numbers.
  if (a.empty() || b.empty()) return b.size() <=> a.size();
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const bool a_number = all_digits(a[i]);
    const bool b_number = all_digits(b[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (a_number && b_number) {
      order = compare_digits(a[i], b[i]);
    } else if (a_number != b_number) {
      // A numeric identifier orders below one with letters or hyphens, whatever its value.
      order = a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = a[i].compare(b[i]) <=> 0;
    }
    if (order != 0) return order;
  }
  // With all shared identifiers equal the shorter list is lower: "alpha" comes before "alpha.1".
  return a.size() <=> b.size();
}

std::strong_ordering compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    std::strong_ordering order = std::strong_ordering::equal;
    // A number against a word is left to the byte comparison here, unlike in pre-releases, so "-"
    // orders below "1".
    if (all_digits(a[i]) && all_digits(b[i])) order = compare_digits(a[i], b[i]);
    // "01" and "1" are the same number but not the same text: bytes decide then.
    if (order == 0) order = a[i].compare(b[i]) <=> 0;
    if (order != 0) return order;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // Cut off before looking for "-", because build data may contain hyphens: "1.0.0+a-b" has no
  // pre-release.
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = read_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // Only the first hyphen separates; "1.0.0-x-y" has the single identifier "x-y".
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = read_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* numbers[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto number = read_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *numbers[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return version;
}

std::string semver_text(const SemVer& version) {
  std::string out = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                    std::to_string(version.patch);
  for (std::size_t i = 0; i < version.pre_release.size(); ++i) out += (i == 0 ? "-" : ".") + version.pre_release[i];
  for (std::size_t i = 0; i < version.build.size(); ++i) out += (i == 0 ? "+" : ".") + version.build[i];
  return out;
}

// Build data breaks ties, so versions that differ only there are not equal.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (const auto order = a.major <=> b.major; order != 0) return order;
  if (const auto order = a.minor <=> b.minor; order != 0) return order;
  if (const auto order = a.patch <=> b.patch; order != 0) return order;
  if (const auto order = compare_pre_release(a.pre_release, b.pre_release); order != 0) return order;
  return compare_build(a.build, b.build);
}

}  // namespace brelvano::core
