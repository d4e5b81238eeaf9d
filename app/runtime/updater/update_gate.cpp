/*
 * Reads the updater settings and decides whether they allow a request at all. updater_values_from
 * fills the values leniently, and configured_update_endpoints then judges them strictly: one
 * unusable endpoint refuses the whole list. url_parses is the shared test that the self-updater
 * applies again to the addresses it requests.
 */
#include "update_gate.hpp"

#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include "ascii_text.hpp"
#include "brelvano/core/text.hpp"

namespace brelvano::app::updater {
namespace {

// Base64 of "untrusted comment:", the words every minisign key file opens with.
constexpr std::string_view kKeyFilePrefix = "dW50cnVzdGVkIGNvbW1lbnQ6";

}  // namespace

UpdaterValues updater_values_from(const nlohmann::json* updater) {
  UpdaterValues values;
  if (updater == nullptr || !updater->is_object()) return values;
  if (const auto key = updater->find("pubkey"); key != updater->end() && key->is_string()) {
    values.pubkey = key->get<std::string>();
  }
  if (const auto list = updater->find("endpoints"); list != updater->end() && list->is_array()) {
    for (const auto& entry : *list) {
      if (entry.is_string()) values.endpoints.push_back(entry.get<std::string>());
    }
  }
  // A missing or wrongly typed flag keeps the default true, so a typing mistake can't switch the
  // signed-version rule off.
  if (const auto flag = updater->find("requireSignedVersion"); flag != updater->end() && flag->is_boolean()) {
    values.require_signed_version = flag->get<bool>();
  }
  return values;
}

bool url_parses(std::string_view url) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return false;
  // libcurl reads up to a zero byte, which a string_view does not promise.
  const std::string text(url);
  // With no flags set libcurl doesn't guess a scheme, so "example.org/x" fails.
  bool ok = curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
  char* host = nullptr;
  ok = ok && curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && host[0] != '\0';
  // `host` is still null when an earlier step failed; curl_free accepts that.
  curl_free(host);
  curl_url_cleanup(handle);
  return ok;
}

std::optional<std::vector<std::string>> configured_update_endpoints(const UpdaterValues& values) {
  const std::string_view key = core::trim_white_space(values.pubkey);
  if (key.empty() || key.find("TODO") != std::string_view::npos || key.size() < kKeyFilePrefix.size() ||
      key.substr(0, kKeyFilePrefix.size()) != kKeyFilePrefix) {
    return std::nullopt;
  }
  if (values.endpoints.empty()) return std::nullopt;
  std::vector<std::string> urls;
  for (const auto& endpoint : values.endpoints) {
    const std::string_view trimmed = core::trim_white_space(endpoint);
    if (trimmed.size() < 9 || !trimmed.starts_with("https://") || trimmed[8] == '/') return std::nullopt;
    // A URL parser drops blanks at both ends before it reads the text.
    const std::string_view url = trim_ascii_blanks(endpoint);
    if (!url_parses(url)) return std::nullopt;
    urls.emplace_back(url);
  }
  return urls;
}

}  // namespace brelvano::app::updater
