#include "brelvano/app/compiled_config.hpp"

#include "brelvano/app/compiled_config_values.hpp"
#include "brelvano/app/settings_folder.hpp"

#include <pthread.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace brelvano::app {
namespace {

std::uint64_t parse_version_number(std::string_view text) {
  std::uint64_t value = 0;
  const bool leading_zero = text.size() > 1 && text.front() == '0';
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || leading_zero || error != std::errc() || end != text.data() + text.size()) {
    throw std::invalid_argument("invalid version number '" + std::string(text) + "'");
  }
  return value;
}

struct ConfigurationJob {
  GeneratedContext (*builder)();
  GeneratedContext result;
};

void* configuration_entry(void* raw) {
  auto* job = static_cast<ConfigurationJob*>(raw);
  pthread_setname_np(pthread_self(), "brelvano-config");
  try {
    job->result = job->builder();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "the generated configuration failed during its creation: %s\n", error.what());
    std::fflush(stderr);
    _exit(101);
  } catch (...) {
    std::fprintf(stderr, "the generated configuration failed during its creation\n");
    std::fflush(stderr);
    _exit(101);
  }
  return nullptr;
}

}  // namespace

const nlohmann::json* CompiledConfig::plugin(std::string_view name) const {
  if (!plugins.is_object()) return nullptr;
  const auto found = plugins.find(std::string(name));
  return found == plugins.end() ? nullptr : &*found;
}

const WindowDefinition* CompiledConfig::window(std::string_view label) const {
  for (const auto& definition : windows) {
    if (definition.label == label) return &definition;
  }
  return nullptr;
}

std::optional<std::string> config_string(const nlohmann::json* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return std::nullopt;
  const auto found = object->find(std::string(key));
  if (found == object->end() || !found->is_string()) return std::nullopt;
  return found->get_ref<const std::string&>();
}

std::optional<bool> config_bool(const nlohmann::json* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return std::nullopt;
  const auto found = object->find(std::string(key));
  if (found == object->end() || !found->is_boolean()) return std::nullopt;
  return found->get_ref<const bool&>();
}

const nlohmann::json* config_array(const nlohmann::json* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto found = object->find(std::string(key));
  if (found == object->end() || !found->is_array()) return nullptr;
  return &*found;
}

UsageServiceValues usage_service_values() {
  return UsageServiceValues{build_values::kUsageKeyPrefix, build_values::kUsageDefaultHost};
}

CompiledConfig build_compiled_config() {
  CompiledConfig config;
  config.product_name = "Brelvano";
  config.version = build_values::kVersion;
  config.identifier = kBundleIdentifier;
  config.windows.push_back(WindowDefinition{
      .label = "main",
      .url = "index.html",
      .title = "Brelvano Studio",
      .width = 1320,
      .height = 820,
      .min_width = 960,
      .min_height = 600,
      .drag_drop_enabled = false,
      .zoom_hotkeys_enabled = true,
  });
  // Studio talks to the native side through a script-message handler (no
  // connection needed) and posts image bytes to its own scheme; nothing else.
  // Frames are refused outright: nothing may be framed inside the page that
  // holds every command.
  config.content_security_policy =
      "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
      "connect-src brelvano://localhost; frame-src 'none'";
  config.frontend_dist = "../dist";
  if constexpr (build_values::kDevServer) {
    config.dev_url = "http://localhost:1420/";
  }
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"};

  nlohmann::json analytics = nlohmann::json::object();
  analytics["apiKey"] = build_values::kUsageApiKey;
  if (std::strlen(build_values::kUsageHost) > 0) analytics["host"] = build_values::kUsageHost;
  nlohmann::json updater = nlohmann::json::object();
  updater["endpoints"] = nlohmann::json::array();
  if (std::strlen(build_values::kUpdateEndpoint) > 0) updater["endpoints"].push_back(build_values::kUpdateEndpoint);
  updater["pubkey"] = build_values::kUpdatePubkey;
  updater["requireSignedVersion"] = true;
  config.plugins["analytics"] = std::move(analytics);
  config.plugins["updater"] = std::move(updater);
  return config;
}

GeneratedContext build_app_configuration() {
  GeneratedContext context;
  context.config = build_compiled_config();
  auto& package = context.package;
  package.product_name = context.config.product_name;
  package.package_name = "brelvano-app";
  package.description = "Present chosen windows in a video meeting";
  package.version_text = context.config.version;
  const std::string_view text = package.version_text;
  const auto first = text.find('.');
  const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) {
    throw std::invalid_argument("invalid version '" + package.version_text + "'");
  }
  package.major = parse_version_number(text.substr(0, first));
  package.minor = parse_version_number(text.substr(first + 1, second - first - 1));
  package.patch = parse_version_number(text.substr(second + 1));
  return context;
}

GeneratedContext build_context_on_configuration_thread() {
  return build_context_on_configuration_thread(&build_app_configuration);
}

GeneratedContext build_context_on_configuration_thread(GeneratedContext (*builder)()) {
  ConfigurationJob job{builder, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int rc = pthread_attr_setstacksize(&attributes, kConfigurationThreadStack);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attributes, &configuration_entry, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::fflush(stderr);
    _exit(101);
  }
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace brelvano::app
