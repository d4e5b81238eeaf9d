/*
 * Puts together the configuration compiled into the program and hands it to startup as one
 * context. Its values come from literals and from build_values, and the package part takes its
 * name and version text from the finished config, so the two agree. The build runs on a thread of
 * its own that is joined before the result is read; a failure there ends the process with a
 * notice. Plugin settings are read through lookups that answer null or nullopt for whatever is
 * absent or of another type.
 */
#include "brelvano/app/compiled_config.hpp"

#include "brelvano/app/compiled_config_values.hpp"
#include "brelvano/app/settings_folder.hpp"

#include "brelvano/base/threads.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace brelvano::app {
namespace {

// A notice on stderr and exit status 101: the program cannot go on without its configuration.
[[noreturn]] void configuration_failed(const std::string& notice) {
  std::fprintf(stderr, "%s\n", notice.c_str());
  // _exit flushes no stdio buffers and runs no exit handlers, so the notice has to be out before
  // it.
  std::fflush(stderr);
  _exit(101);
}

// The build's own version is checked when the program is built.
static_assert(parse_package_version(build_values::kVersion).has_value(),
              "the build's version must be major.minor.patch");

}  // namespace

// The result points into plugins and lasts only as long as that entry does. A null result can go
// straight into config_string, config_bool or config_array, which treat it as nothing set.
const nlohmann::json* CompiledConfig::plugin(std::string_view name) const {
  if (!plugins.is_object()) return nullptr;
  const auto found = plugins.find(std::string(name));
  return found == plugins.end() ? nullptr : &*found;
}

// The first window with the label wins. The pointer goes into the windows list, so it must not be
// kept across a change to that list.
const WindowDefinition* CompiledConfig::window(std::string_view label) const {
  for (const auto& definition : windows) {
    if (definition.label == label) return &definition;
  }
  return nullptr;
}

// A missing key and a value of another type both give nullopt; a string that is present but empty
// comes back as an empty string.
std::optional<std::string> config_string(const nlohmann::json* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return std::nullopt;
  const auto found = object->find(std::string(key));
  if (found == object->end() || !found->is_string()) return std::nullopt;
  return found->get_ref<const std::string&>();
}

// Only a JSON true or false counts: 1 or "true" gives nullopt, which leaves the default to the
// caller.
std::optional<bool> config_bool(const nlohmann::json* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return std::nullopt;
  const auto found = object->find(std::string(key));
  if (found == object->end() || !found->is_boolean()) return std::nullopt;
  return found->get_ref<const bool&>();
}

// Points into the object instead of copying. An empty array gives a non-null pointer, unlike a
// missing one.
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
  // connection needed) and posts image bytes to the command channel of its own
  // scheme; it connects nowhere else, not even to its own files. Frames are
  // refused outright: nothing may be framed inside the page that holds every
  // command.
  config.content_security_policy =
      "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
      "connect-src brelvano://localhost/__ipc/; frame-src 'none'; object-src 'none'; base-uri 'none'";
  config.frontend_dist = "../dist";
  if constexpr (build_values::kDevServer) {
    config.dev_url = "http://localhost:1420/";
  }
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"};

  nlohmann::json analytics = nlohmann::json::object();
  analytics["apiKey"] = build_values::kUsageApiKey;
  // An empty host is left out altogether, so a reader finds no key instead of an empty string.
  if (std::strlen(build_values::kUsageHost) > 0) analytics["host"] = build_values::kUsageHost;
  nlohmann::json updater = nlohmann::json::object();
  // The list is there even without an endpoint, so UpdaterPlugin::setup then reads an empty array.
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
  // Dereferenced unchecked because the static_assert above has already parsed this same constant.
  // A version 1.4.2 gives major 1, minor 4 and patch 2.
  const auto version = *parse_package_version(build_values::kVersion);
  package.major = version.major;
  package.minor = version.minor;
  package.patch = version.patch;
  return context;
}

GeneratedContext build_context_on_configuration_thread() {
  // build_app_configuration has no error to report; the spelled-out return type wraps its context
  // in the expected that a ConfigurationBuilder returns.
  return build_context_on_configuration_thread(
      []() -> std::expected<GeneratedContext, ConfigurationError> { return build_app_configuration(); });
}

GeneratedContext build_context_on_configuration_thread(ConfigurationBuilder builder) {
  // Two layers: the outer optional stays empty if the builder never returned, the inner expected
  // holds its context or its error. The thread writes here by reference, so nothing may read it
  // before the join.
  std::optional<std::expected<GeneratedContext, ConfigurationError>> built;
  auto thread = base::spawn_thread("brelvano-config", kConfigurationThreadStack, [&] { built = builder(); });
  if (!thread) configuration_failed("unable to create thread with 8MiB stack: " + thread.error().message());
  thread->join();
  // No outcome: the builder stopped on an escape, which the thread's guard has logged.
  if (!built) configuration_failed("the generated configuration failed during its creation");
  if (!*built) configuration_failed("the generated configuration failed during its creation: " + built->error().message);
  return std::move(**built);
}

}  // namespace brelvano::app
