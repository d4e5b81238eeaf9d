/*
 * Works out how a window is remembered in a combo: which kind of app identifier it has, and a
 * title pattern that still fits when the document name changes.
 */
#include "brelvano/core/template.hpp"

#include <fmt/format.h>

#include <array>

namespace brelvano::core {
namespace {

using namespace std::string_view_literals;

// Tried in this order; the first whose last occurrence qualifies wins.
constexpr std::array kTitleSeparators = {" - "sv, " \u2014 "sv, " \u2013 "sv, " | "sv};

// Joins the lambdas' call operators into one overload set, so std::visit picks by alternative
// type; an alternative that no lambda accepts fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

AppIdentity app_identity_for_window(std::optional<std::string_view> appId, std::string appName) {
  AppIdentity identity;
  identity.appName = std::move(appName);
  if (appId) {
    if (appId->find_first_of("/\\") != std::string_view::npos) {
      identity.exePath = std::string(*appId);
    } else {
      identity.bundleId = std::string(*appId);
    }
  }
  return identity;
}

// Replaces what precedes the last separator with "*": "a - b - Editor" becomes "* - Editor".
std::optional<std::string> derive_title_pattern(std::string_view title) {
  for (std::string_view separator : kTitleSeparators) {
    const std::size_t at = title.rfind(separator);
    // Only the last occurrence is considered: it must neither start nor end the title.
    if (at == std::string_view::npos || at == 0 || at + separator.size() == title.size()) {
      continue;
    }
    std::string pattern = "*";
    pattern.append(title.substr(at));
    // Starts at 1 to keep the leading wildcard. A literal "*" in the title would act as a second
    // wildcard, so it becomes "?", which matches one character.
    for (std::size_t i = 1; i < pattern.size(); ++i) {
      if (pattern[i] == '*') {
        pattern[i] = '?';
      }
    }
    return pattern;
  }
  return std::nullopt;
}

std::string ComboError::message() const {
  return std::visit(
      Overloaded{
          [](const SchemaTooNew& e) {
            return fmt::format("combo schema version {} is newer than this app supports ({})",
                               e.version, kComboSchemaVersion);
          },
          [](const InvalidJson& e) { return fmt::format("invalid combo JSON: {}", e.description); },
      },
      error);
}

}  // namespace brelvano::core
