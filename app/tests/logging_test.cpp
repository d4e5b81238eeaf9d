/*
 * Checks log filtering at two levels: parsed directives are asked directly, and an installed
 * logger writes to a stream whose text is read back. The installed logger is shared by the whole
 * process, so a test that installs one resets it beforehand and resets it again before closing the
 * stream it was given. Temporary files serve for the text checks, and a pseudo-terminal for the
 * case where colour depends on the stream being a terminal.
 */
#include "brelvano/app/logging.hpp"
#include "brelvano/compositor/log.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace brelvano::app {
namespace {

// Holds bare pointers and owns nothing, so the strings behind them must live until the
// parameterised tests have run.
struct FilterCase {
  const char* directives;
  const char* target;
  spdlog::level::level_enum level;
  bool prints;
};

class LogFilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LogFilterTable, DecidesPerTarget) {
  const auto& c = GetParam();
  const auto parsed = parse_log_filter(c.directives);
  // A rejected directive is skipped and the others still apply, so a typo in a row could give the
  // expected answer by accident; this check rules that out.
  EXPECT_TRUE(parsed.rejected.empty());
  EXPECT_EQ(parsed.filter.enabled(c.target, c.level), c.prints) << c.directives << " / " << c.target;
}

// The cases keep only the c_str() pointer, so this string needs static lifetime; a temporary would
// be gone when the tests run.
const std::string kDefault = default_log_directive();

// In the three-directive rows, storage matches both brelvano_app_lib=off and the longer
// storage=trace. The longer one decides, so trace prints there, while state falls under off and
// loses even err. A prefix must end at a module boundary: brelvano_app_lib does not cover
// brelvano_app_lib_extra.
INSTANTIATE_TEST_SUITE_P(
    Table, LogFilterTable,
    ::testing::Values(
        // The default: the program's info prints, the GPU layers only warn.
        FilterCase{kDefault.c_str(), "brelvano_app_lib::storage", spdlog::level::info, true},
        FilterCase{kDefault.c_str(), "brelvano_app_lib::storage", spdlog::level::debug, false},
        FilterCase{kDefault.c_str(), kGpuLayerTarget, spdlog::level::info, false},
        FilterCase{kDefault.c_str(), kGpuLayerTarget, spdlog::level::warn, true},
        FilterCase{kDefault.c_str(), "brelvano_compositor::canvas", spdlog::level::info, true},
        // One target replaces the whole default: every other target is off.
        FilterCase{"brelvano_app_lib::storage=debug", "brelvano_app_lib::storage", spdlog::level::debug, true},
        FilterCase{"brelvano_app_lib::storage=debug", "brelvano_app_lib::state", spdlog::level::err, false},
        FilterCase{"brelvano_app_lib::storage=debug", kGpuLayerTarget, spdlog::level::err, false},
        // Module-path prefixes; the most specific wins.
        FilterCase{"brelvano_app_lib=warn", "brelvano_app_lib::runtime::capture", spdlog::level::warn, true},
        FilterCase{"brelvano_app_lib=warn", "brelvano_app_lib_extra", spdlog::level::err, false},
        FilterCase{"info,brelvano_app_lib=off,brelvano_app_lib::storage=trace", "brelvano_app_lib::storage",
                   spdlog::level::trace, true},
        FilterCase{"info,brelvano_app_lib=off,brelvano_app_lib::storage=trace", "brelvano_app_lib::state",
                   spdlog::level::err, false},
        FilterCase{"info,brelvano_app_lib=off", "other", spdlog::level::info, true},
        // A bare target means every level; levels in any case.
        FilterCase{"brelvano_capture", "brelvano_capture::test", spdlog::level::trace, true},
        FilterCase{"WARN", "anything", spdlog::level::info, false},
        FilterCase{"WARN", "anything", spdlog::level::warn, true},
        // Nothing usable: errors only.
        FilterCase{"", "anything", spdlog::level::warn, false},
        FilterCase{"", "anything", spdlog::level::err, true}));

// A directive for a target that nothing logs under would quietly do nothing.
TEST(LogFilter, EveryTargetTheDefaultNamesIsDeclaredByAModule) {
  // Kept by hand: when the default directive gains a target, its constant has to be added here
  // too, or the lookup below fails.
  const std::array<std::string_view, 4> declared = {compositor::kLogGpu, compositor::kLogTarget, compositor::kLogText,
                                                    compositor::kLogCanvas};
  const auto parsed = parse_log_filter(default_log_directive());
  EXPECT_TRUE(parsed.rejected.empty());
  int named = 0;
  for (const auto& directive : parsed.filter.directives()) {
    // A directive without a target is a bare level for everything else, so there is no name to
    // look up.
    if (!directive.target) continue;
    ++named;
    EXPECT_NE(std::find(declared.begin(), declared.end(), *directive.target), declared.end()) << *directive.target;
  }
  // Without this the loop would pass with nothing checked if the default named no target.
  EXPECT_GT(named, 0);
}

TEST(LogFilter, UnparsableDirectiveIsReportedOnceAndIgnored) {
  const auto parsed = parse_log_filter("info,brelvano_app_lib=loud,brelvano_compositor::gl=warn");
  ASSERT_EQ(parsed.rejected.size(), 1u);
  EXPECT_EQ(parsed.rejected[0], "brelvano_app_lib=loud");
  // With its own directive dropped, this target falls back to the bare info.
  EXPECT_TRUE(parsed.filter.enabled("brelvano_app_lib", spdlog::level::info));
  // The directive after the bad one still counts: info is below warn, so it is refused here,
  // though the bare info alone would have let it print.
  EXPECT_FALSE(parsed.filter.enabled("brelvano_compositor::gl", spdlog::level::info));

  reset_logger_for_testing();
  std::FILE* sink = std::tmpfile();
  ::testing::internal::CaptureStderr();
  // Capturing starts just before this call because the warning goes to stderr, not to the sink.
  // Comparing the whole captured text also proves that it is written once and that nothing else
  // is.
  EXPECT_TRUE(install_logger("info,=debug", "never", sink));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "warning: invalid log directive '=debug', ignoring it\n");
  // Start-up goes on: the facade is installed and the good directive holds.
  EXPECT_TRUE(log_enabled("brelvano_app_lib", spdlog::level::info));
  reset_logger_for_testing();
  std::fclose(sink);
}

// Flushes first so that buffered lines are in the file, then reads from the start in blocks until
// fread returns 0. A text of 5000 bytes arrives as 4096, then 904, then 0.
std::string read_all(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  while (const auto n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
  return text;
}

TEST(Logger, DefaultFilterThroughTheInstalledFacade) {
  reset_logger_for_testing();
  std::FILE* file = std::tmpfile();
  // A null directive string selects the default filter, which is why the GPU target's info line is
  // missing below while its warning is there.
  ASSERT_TRUE(install_logger(nullptr, "never", file));
  EXPECT_FALSE(install_logger(nullptr, "never", file)) << "a second facade is dropped";
  log_target("brelvano_app_lib::storage")->info("storage: {}", "shown");
  log_target(kGpuLayerTarget)->info("gpu: {}", "hidden");
  log_target(kGpuLayerTarget)->warn("gpu: {}", "warned");
  const std::string text = read_all(file);
  // Searching for the target and the message joined by "] " checks the line's layout as well as
  // its text.
  EXPECT_NE(text.find("brelvano_app_lib::storage] storage: shown"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
  EXPECT_NE(text.find("WARN  brelvano_compositor::gpu] gpu: warned"), std::string::npos) << text;
  reset_logger_for_testing();
  std::fclose(file);
}

TEST(Logger, OneTargetFilterTurnsEveryOtherTargetOff) {
  reset_logger_for_testing();
  std::FILE* file = std::tmpfile();
  ASSERT_TRUE(install_logger("brelvano_app_lib::storage=debug", "never", file));
  log_target("brelvano_app_lib::storage")->debug("kept");
  // The line is an error, so its absence shows that the target is off and not merely held to a
  // higher level.
  log_target("brelvano_app_lib")->error("dropped");
  const std::string text = read_all(file);
  EXPECT_NE(text.find("kept"), std::string::npos);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  reset_logger_for_testing();
  std::fclose(file);
}

TEST(Logger, StyleAlwaysColoursEvenIntoAFile) {
  reset_logger_for_testing();
  std::FILE* file = std::tmpfile();
  ASSERT_TRUE(install_logger("info", "always", file));
  log_target("brelvano_app_lib")->warn("coloured");
  const std::string text = read_all(file);
  // ESC followed by [ opens an ANSI colour sequence. A temporary file is no terminal, so only the
  // "always" style can have put it there.
  EXPECT_NE(text.find("\x1b["), std::string::npos) << text;
  reset_logger_for_testing();
  std::fclose(file);
}

TEST(Logger, StyleNeverHasNoColourEvenOnATerminal) {
  int master = -1;
  int slave = -1;
  // The logger writes to the slave end, which counts as a terminal, and the test reads what
  // arrived from the master end.
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_TRUE(isatty(slave));
  // Sets a colour-capable terminal type, so that the result does not hang on the environment the
  // test was started from.
  setenv("TERM", "xterm-256color", 1);
  for (const char* style : {"never", "auto"}) {
    reset_logger_for_testing();
    // fclose also closes the descriptor under the stream, so each style gets a duplicate and the
    // slave end survives for the next round.
    std::FILE* terminal = fdopen(dup(slave), "w");
    ASSERT_TRUE(install_logger("info", style, terminal));
    log_target("brelvano_app_lib")->warn("line");
    std::fflush(terminal);
    char buffer[4096];
    // This read blocks until something arrives, so the flush before it is needed. It also empties
    // the terminal, so that the first style's line is not taken for the second's.
    const auto n = read(master, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    const std::string text(buffer, static_cast<std::size_t>(n));
    const bool coloured = text.find("\x1b[") != std::string::npos;
    EXPECT_EQ(coloured, std::string_view(style) != "never") << style << ": " << text;
    reset_logger_for_testing();
    std::fclose(terminal);
  }
  close(master);
  close(slave);
}

TEST(Logger, StyleWords) {
  EXPECT_EQ(parse_log_style("always"), LogStyle::always);
  EXPECT_EQ(parse_log_style("never"), LogStyle::never);
  // The words are matched with their case: "Never" is not "never" and falls back to automatic, as
  // a null pointer does.
  EXPECT_EQ(parse_log_style("Never"), LogStyle::automatic);
  EXPECT_EQ(parse_log_style(nullptr), LogStyle::automatic);
}

}  // namespace
}  // namespace brelvano::app
