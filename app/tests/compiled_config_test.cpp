/*
 * Checks the compiled-in configuration, the lookup helpers over its plugin settings, the version
 * parser and the thread that builds the context. The two thread tests pass their own builder to
 * build_context_on_configuration_thread: measure_stack records the stack it runs on and then
 * builds normally, while fail_to_build returns an error. A failed build ends the process, so that
 * case runs in a forked child whose stderr comes back through a pipe.
 */
#include "brelvano/app/compiled_config.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brelvano::app {
namespace {

TEST(CompiledConfig, IdentityWindowAndPolicy) {
  const auto context = build_context_on_configuration_thread();
  const auto& config = context.config;
  EXPECT_EQ(config.product_name, "Brelvano");
  EXPECT_EQ(config.version, "1.0.5");
  EXPECT_EQ(config.identifier, "com.tivrelund.brelvano");
  ASSERT_EQ(config.windows.size(), 1u);
  const auto* studio = config.window("main");
  ASSERT_NE(studio, nullptr);
  EXPECT_EQ(studio->url, "index.html");
  EXPECT_EQ(studio->title, "Brelvano Studio");
  EXPECT_EQ(studio->width, 1320);
  EXPECT_EQ(studio->height, 820);
  EXPECT_EQ(studio->min_width, 960);
  EXPECT_EQ(studio->min_height, 600);
  EXPECT_FALSE(studio->drag_drop_enabled);
  EXPECT_TRUE(config.content_security_policy.starts_with(
      "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; connect-src "));
  // The search covers the whole policy, so an https source in any directive fails here too.
  EXPECT_EQ(config.content_security_policy.find("http"), std::string::npos) << "no loopback port";
  EXPECT_NE(config.content_security_policy.find("; connect-src brelvano://localhost/__ipc/;"), std::string::npos)
      << "the page connects only to the command channel";
  EXPECT_FALSE(config.dev_url) << "release builds never load from a local port";
  EXPECT_EQ(context.package.version_text, "1.0.5");
  EXPECT_EQ(context.package.major, 1u);
  EXPECT_EQ(context.package.minor, 0u);
  EXPECT_EQ(context.package.patch, 5u);
  EXPECT_EQ(context.package.package_name, "brelvano-app");
}

TEST(CompiledConfig, DefaultBuildValuesLeaveTheNetworkFeaturesInert) {
  const auto config = build_compiled_config();
  const auto* analytics = config.plugin("analytics");
  ASSERT_NE(analytics, nullptr);
  EXPECT_EQ(config_string(analytics, "apiKey"), "");
  EXPECT_FALSE(config_string(analytics, "host")) << "the default host applies";
  const auto* updater = config.plugin("updater");
  EXPECT_EQ(config_bool(updater, "requireSignedVersion"), true);
  // Stops the test before the next line dereferences the array.
  ASSERT_NE(config_array(updater, "endpoints"), nullptr);
  EXPECT_TRUE(config_array(updater, "endpoints")->empty());
  EXPECT_EQ(config_string(updater, "pubkey"), "");
}

// The number 3 under apiKey reads as no string, the updater entry 1 is no object and so has no
// members, and a null plugin pointer is accepted. None of these throws.
TEST(CompiledConfig, ViewTreatsMissingAndWrongTypesAsAbsent) {
  CompiledConfig config;
  config.plugins = nlohmann::json::parse(R"({"analytics": {"apiKey": 3, "host": "https://h"}, "updater": 1})");
  EXPECT_FALSE(config_string(config.plugin("analytics"), "apiKey"));
  EXPECT_EQ(config_string(config.plugin("analytics"), "host"), "https://h");
  EXPECT_FALSE(config_string(config.plugin("updater"), "pubkey"));
  EXPECT_EQ(config.plugin("missing"), nullptr);
  EXPECT_FALSE(config_bool(nullptr, "x"));
}

// Carries the measured size out of the builder, which can return nothing but a context or an
// error.
std::size_t g_stack_size = 0;

// Runs on the configuration thread, so pthread_self() names that thread and not the test's. Ending
// with the real build gives the caller a valid context.
std::expected<GeneratedContext, ConfigurationError> measure_stack() {
  pthread_attr_t attributes;
  pthread_getattr_np(pthread_self(), &attributes);
  pthread_attr_getstacksize(&attributes, &g_stack_size);
  pthread_attr_destroy(&attributes);
  return build_app_configuration();
}

std::expected<GeneratedContext, ConfigurationError> fail_to_build() {
  return std::unexpected(ConfigurationError{"no version"});
}

TEST(ConfigurationThread, HasAnEightMebibyteStack) {
  (void)build_context_on_configuration_thread(&measure_stack);
  // 8 * 1024 * 1024 = 8388608, compared exactly.
  EXPECT_EQ(g_stack_size, 8388608u);
}

TEST(PackageVersion, OnlyThreePlainDecimalNumbersRead) {
  // Also requires the parser to work in constant expressions; otherwise the file doesn't compile.
  static_assert(parse_package_version("1.0.5").has_value());
  const auto version = parse_package_version("12.0.345");
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->major, 12u);
  EXPECT_EQ(version->minor, 0u);
  EXPECT_EQ(version->patch, 345u);
  // The largest 64-bit value is accepted; one more, in the list below, must be refused and not
  // wrap to 0.
  EXPECT_EQ(parse_package_version("18446744073709551615.0.0")->major, UINT64_MAX);
  for (const char* text : {"", "1", "1.0", "1.0.5.1", "1..5", ".1.5", "1.0.", "01.0.5", "1.00.5", "1.0.5-beta",
                           "1.0.+5", " 1.0.5", "18446744073709551616.0.0", "a.b.c"}) {
    EXPECT_FALSE(parse_package_version(text).has_value()) << '"' << text << '"';
  }
}

TEST(ConfigurationThread, AFailureIsANoticeAndExitStatus101) {
  int err_pipe[2];
  ASSERT_EQ(pipe(err_pipe), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Sends the child's notice into the pipe.
    dup2(err_pipe[1], STDERR_FILENO);
    (void)build_context_on_configuration_thread(&fail_to_build);
    // Reached only if the failed build returns; status 0 then fails the check for 101. _exit also
    // keeps the child out of the test runner's own exit work.
    _exit(0);
  }
  // With the parent's write end closed, a child that wrote nothing gives end of file instead of a
  // read that blocks forever.
  close(err_pipe[1]);
  int status = 0;
  // Waiting before reading relies on the notice fitting in the pipe's buffer; a child that filled
  // it would block and never exit.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  char buffer[512] = {};
  const auto n = read(err_pipe[0], buffer, sizeof buffer - 1);
  close(err_pipe[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  // read returns -1 on failure, which would turn into a huge length without the n > 0 test.
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0),
            "the generated configuration failed during its creation: no version\n");
}

}  // namespace
}  // namespace brelvano::app
