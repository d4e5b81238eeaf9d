/*
 * Checks that the registry keeps one logger per target, and that installing a new routing replaces
 * both the loggers and the levels. The test collects lines in a string stream and looks for those
 * that should and should not have printed.
 */
#include "brelvano/base/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

namespace brelvano::base {
namespace {

TEST(LogRegistry, OneLoggerPerTargetUntilTheRoutingChanges) {
  reset_log_routing_for_testing();
  const auto first = log_target("brelvano_capture::test_pattern");
  EXPECT_EQ(first, log_target("brelvano_capture::test_pattern"));
  EXPECT_NE(first, log_target("brelvano_capture"));
  EXPECT_EQ(first->name(), "brelvano_capture::test_pattern");

  std::ostringstream stream;
  install_log_routing({std::make_shared<spdlog::sinks::ostream_sink_mt>(stream), [](std::string_view target) {
                         return target.starts_with("brelvano_compositor") ? spdlog::level::warn : spdlog::level::info;
                       }});
  const auto routed = log_target("brelvano_capture::test_pattern");
  // first still holds the old logger, so a new one cannot share its address.
  EXPECT_NE(routed, first) << "made anew on the installed sink";
  routed->info("capture: {}", "shown");
  constexpr LogTarget kGpu{"brelvano_compositor::gpu"};
  kGpu.info("gpu: {}", "hidden");
  kGpu.warn("gpu: {}", "warned");
  EXPECT_FALSE(kGpu.enabled(spdlog::level::info));
  EXPECT_TRUE(log_enabled("brelvano_capture", spdlog::level::info));
  const auto text = stream.str();
  EXPECT_NE(text.find("capture: shown"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
  EXPECT_NE(text.find("gpu: warned"), std::string::npos) << text;
  // The registry's sink writes to the local stream, so it must be replaced before the stream is
  // destroyed.
  reset_log_routing_for_testing();
}

}  // namespace
}  // namespace brelvano::base
