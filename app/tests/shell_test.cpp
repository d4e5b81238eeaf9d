/*
 * Covers the shell that holds the application together, the plugins added to it and the check of
 * the usage statistics configuration. The shell stores one value per type, passes events to
 * listeners and sets up plugins in the order they were added. The plugin tests run without a
 * key-grab backend and write the login entry to a temporary folder. The configuration check is a
 * table of JSON inputs, each either refused or turned into the address for batches.
 */
#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/plugins.hpp"
#include "brelvano/app/setup.hpp"
#include "brelvano/app/shell.hpp"

#include "support/temp_folder.hpp"
#include "../runtime/analytics/usage_sender.hpp"

#include <gtest/gtest.h>

namespace brelvano::app {
namespace {

struct Counter {
  int value = 0;
};

TEST(Shell, ManagedStateByTypeKeepsTheFirstValue) {
  Shell shell(build_app_configuration());
  EXPECT_EQ(shell.try_state<Counter>(), nullptr);
  // Caught by hand because the message is checked too: it has to name the missing type, here with
  // its namespaces.
  try {
    (void)shell.state<Counter>();
    FAIL() << "no exception";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "state() called before manage() for brelvano::app::(anonymous namespace)::Counter");
  }
  EXPECT_TRUE(shell.manage(std::make_shared<Counter>(Counter{1})));
  // The second value is refused, not swapped in, so pointers handed out earlier still refer to the
  // managed object.
  EXPECT_FALSE(shell.manage(std::make_shared<Counter>(Counter{2})));
  EXPECT_EQ(shell.state<Counter>()->value, 1);
}

TEST(Shell, ListenersRunInRegistrationOrderForTheirEventOnly) {
  Shell shell(build_app_configuration());
  std::vector<std::string> calls;
  shell.listen("session_state_changed", [&](const std::string& payload) { calls.push_back("a:" + payload); });
  // The returned id is kept so that this one listener can be removed later.
  const auto b = shell.listen("session_state_changed", [&](const std::string&) { calls.push_back("b"); });
  shell.listen("toast", [&](const std::string&) { calls.push_back("toast"); });
  // Registered between b and c, so c in the result shows that the exception was contained.
  shell.listen("session_state_changed", [&](const std::string&) { throw std::runtime_error("listener failed"); });
  shell.listen("session_state_changed", [&](const std::string&) { calls.push_back("c"); });
  shell.events().run_listeners("session_state_changed", "{}");
  EXPECT_EQ(calls, (std::vector<std::string>{"a:{}", "b", "c"})) << "a failing listener does not stop the rest";
  calls.clear();
  shell.unlisten(b);
  shell.events().run_listeners("session_state_changed", "1");
  EXPECT_EQ(calls, (std::vector<std::string>{"a:1", "c"}));
}

TEST(Plugins, RegisteredInOrderShortcutsLoginUpdater) {
  Shell shell(build_app_configuration());
  // The plugins are moved into the shell, which owns them from here on.
  for (auto& plugin : default_plugins()) shell.add_plugin(std::move(plugin));
  EXPECT_EQ(shell.plugin_names(), (std::vector<std::string>{"global-shortcut", "autostart", "updater"}));
  shell.setup_plugins();
  ASSERT_NE(shell.plugin<UpdaterPlugin>(), nullptr);
  EXPECT_TRUE(shell.plugin<UpdaterPlugin>()->require_signed_version());
  EXPECT_TRUE(shell.plugin<UpdaterPlugin>()->endpoints().empty());
  ASSERT_NE(shell.plugin<GlobalShortcutsPlugin>(), nullptr);
  EXPECT_TRUE(shell.plugin<GlobalShortcutsPlugin>()->registered().empty());
  EXPECT_FALSE(shell.plugin<GlobalShortcutsPlugin>()->has_backend());
  // The shortcut text itself is valid. Registration fails because nothing is there to grab the
  // keys, and the caller gets an error instead of a shortcut that never fires.
  EXPECT_FALSE(shell.plugin<GlobalShortcutsPlugin>()->register_shortcut(*platform::parse_shortcut("Ctrl+Alt+Z"), nullptr))
      << "no key-grab backend yet";
}

TEST(Plugins, LaunchAtLoginIsAnAutostartEntry) {
  testing::TempFolder folder;
  // The autostart folder does not exist yet, so enable() has to create it. The program path
  // contains a space on purpose.
  AutostartPlugin autostart(folder.path() / "autostart", "/opt/brelvano dir/bin/brelvano");
  EXPECT_FALSE(autostart.is_enabled());
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(autostart.is_enabled());
  const auto text = folder.read("autostart/com.tivrelund.brelvano.desktop");
  // The path must be in quotes, because an Exec line is split into arguments at spaces.
  EXPECT_NE(text.find("Exec=\"/opt/brelvano dir/bin/brelvano\"\n"), std::string::npos) << text;
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(autostart.is_enabled());
  EXPECT_TRUE(autostart.disable()) << "turning it off twice is fine";
}

// One input and its expected outcome. batch_url is compared only for a valid row and stays empty
// in the others.
struct UsageCase {
  const char* analytics;
  bool valid;
  const char* batch_url;
};

class UsageConfigTable : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageConfigTable, KeyAndHostChecks) {
  const auto& c = GetParam();
  const auto analytics = nlohmann::json::parse(c.analytics);
  // The key prefix and the fallback host come from here, so the table does not depend on the
  // values of the build.
  const UsageServiceValues values{"abc_", "https://ingest.example"};
  const auto config = analytics::validate_usage_config(&analytics, values);
  ASSERT_EQ(config.has_value(), c.valid) << c.analytics;
  if (config) {
    EXPECT_EQ(config->batch_url, c.batch_url);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UsageConfigTable,
    ::testing::Values(
        UsageCase{R"({"apiKey": " abc_0123456789abcdefghijKLMN ", "host": "https://127.0.0.1:8443//"})", true,
                  "https://127.0.0.1:8443/batch/"},
        UsageCase{R"({"apiKey": "abc_0123456789abcdefghijKLMN"})", true, "https://ingest.example/batch/"},
        UsageCase{R"({"apiKey": "abc_0123456789TODOefghijKLMN", "host": "https://h"})", false, ""},
        UsageCase{R"({"apiKey": "abc_0123456789xxxxefghijKLMN", "host": "https://h"})", false, ""},
        UsageCase{R"({"apiKey": "abc_short", "host": "https://h"})", false, ""},
        UsageCase{R"({"apiKey": "xyz_0123456789abcdefghijKLMN", "host": "https://h"})", false, ""},
        UsageCase{R"({"apiKey": "abc_0123456789abcdef-hijKLMN", "host": "https://h"})", false, ""},
        UsageCase{R"({"apiKey": "abc_0123456789abcdefghijKLMN", "host": "http://h"})", false, ""},
        UsageCase{R"({"apiKey": "abc_0123456789abcdefghijKLMN", "host": "https://h/path"})", false, ""},
        UsageCase{R"({"apiKey": "abc_0123456789abcdefghijKLMN", "host": "https://u@h"})", false, ""},
        UsageCase{R"({"apiKey": "abc_0123456789abcdefghijKLMN", "host": "https://"})", false, ""},
        UsageCase{R"({"apiKey": "abc_0123456789abcdefghijKLMN", "host": "https://[::1]"})", false, ""},
        UsageCase{R"({"apiKey": "", "host": "https://h"})", false, ""},
        UsageCase{R"({"host": "https://h"})", false, ""}));

// The configuration of the build itself yields no usable result, the state in which setup starts
// no usage thread.
TEST(UsageConfig, TheEmptyBuildDefaultsAreInert) {
  const auto config = build_compiled_config();
  EXPECT_FALSE(analytics::validate_usage_config(config.plugin("analytics"), usage_service_values()));
}

}  // namespace
}  // namespace brelvano::app
