// An update end to end: the test program laid out as version 1.0.5 of a per-user tree in a
// temporary XDG_DATA_HOME, started through the launcher by WebKitWebDriver, finds a signed
// 1.0.6 on a server on 127.0.0.1, installs it and restarts into it in place.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "brelvano_test_paths.hpp"
#include "net_support/https_test_server.hpp"
#include "support/temp_folder.hpp"
#include "support/update_fixtures.hpp"
#include "webkit/webdriver_client.hpp"

namespace {

using brelvano::testing::HttpsTestServer;
using brelvano::testing::ScriptedResponse;
using brelvano::testing::test_certs;
using namespace brelvano::testing::webdriver;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace t = brelvano::app::testing;

// The 1.0.6 "program": writes its pid and arguments, then waits to be ended.
constexpr const char* kStub =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$BRELVANO_STUB_OUT.args\"\n"
    "printf '%s\\n' \"$$\" > \"$BRELVANO_STUB_OUT.pid.tmp\"\n"
    "mv \"$BRELVANO_STUB_OUT.pid.tmp\" \"$BRELVANO_STUB_OUT.pid\"\n"
    "exec sleep 120\n";

// The kernel ends each argument in cmdline with a NUL byte, so "prog\0--x\0" becomes {"prog",
// "--x"}. Pushing at the NUL keeps empty arguments, and nothing is left over after the last one.
std::vector<std::string> arguments_of(pid_t pid) {
  const std::string raw = read_text_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> out;
  std::string current;
  for (const char c : raw) {
    if (c == '\0') {
      out.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  return out;
}

// Every process below `pid`, depth first.
std::vector<pid_t> descendants_of(pid_t pid) {
  // If the pid has children A and C, and A has child B, the result is A, B, C. The pid itself is
  // not included.
  std::vector<pid_t> out;
  for (const pid_t child : children_of(pid)) {
    out.push_back(child);
    for (const pid_t below : descendants_of(child)) out.push_back(below);
  }
  return out;
}

// Lists the live WebKit processes as "pid name" strings, so that a failed expectation can print
// what was left.
std::vector<std::string> web_processes_below(pid_t pid) {
  std::vector<std::string> out;
  for (const pid_t child : descendants_of(pid)) {
    const std::string comm = read_text_file("/proc/" + std::to_string(child) + "/comm");
    const std::string stat = read_text_file("/proc/" + std::to_string(child) + "/stat");
    // The name in stat stands in parentheses and may itself contain spaces or ')', so the last ')'
    // is the only sure mark. In "812 (WebKitWebProces) S 800" the state letter is two characters
    // after it.
    const auto close = stat.rfind(')');
    // A zombie counts as ended. After the restart the parent is a plain `sleep`, which never reaps
    // its children, so they can remain in state Z until it is gone itself.
    const bool ended = close == std::string::npos || stat.substr(close + 2, 1) == "Z";
    if (!ended && comm.find("WebKit") != std::string::npos) out.push_back(std::to_string(child) + " " + comm);
  }
  return out;
}

TEST(UpdateProgram, InstallsASignedReleaseAndRestartsIntoItWithTheSamePidAndArguments) {
  if (std::system("command -v WebKitWebDriver >/dev/null") != 0) GTEST_SKIP() << "WebKitWebDriver is not installed";
  // Done before the server starts its thread, since libcurl's global set-up is traditionally not
  // safe beside other threads.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  brelvano::testing::clear_proxy_environment();
  t::TempFolder home;
  // The lifetime has to outlast the whole test: the waits for the restart and for the old web
  // processes alone may take 90 s + 30 s, which leaves 120 s for start-up and the update check.
  HttpsTestServer server(test_certs().leaf(), test_certs().leaf_key(), 240s);
  const t::TestSigner signer;

  const fs::path root = home.path() / "data" / "com.tivrelund.brelvano";
  const fs::path installed = t::lay_out_install_tree(root, "1.0.5", fs::path(BRELVANO_USAGE_TEST_PROGRAM));
  auto entries = t::version_tree("1.0.6", kStub);
  const std::string archive = t::make_archive(entries);
  // Both platform keys lead to the same archive, which works because the new "program" is a shell
  // script and does not depend on the architecture. The signed comment names version 1.0.6,
  // matching the manifest, as the settings below turn on requireSignedVersion.
  nlohmann::json manifest = {
      {"version", "1.0.6"},
      {"notes", "Sharper text."},
      {"pub_date", "2026-12-10T08:00:00Z"},
      {"platforms",
       {{"linux-x86_64-tree", {{"url", server.base_url() + "/brelvano-1.0.6.tar.gz"},
                               {"signature", signer.sign(archive, "timestamp:1765353600\tversion:1.0.6")}}},
        {"linux-aarch64-tree", {{"url", server.base_url() + "/brelvano-1.0.6.tar.gz"},
                                {"signature", signer.sign(archive, "timestamp:1765353600\tversion:1.0.6")}}}}}};
  server.script("/latest.json", {ScriptedResponse::with_status(200, manifest.dump())});
  server.script("/brelvano-1.0.6.tar.gz", {ScriptedResponse::with_status(200, archive)});

  nlohmann::json plugins;
  plugins["plugins"]["updater"] = {{"endpoints", {server.base_url() + "/latest.json"}},
                                   {"pubkey", signer.pubkey()},
                                   {"requireSignedVersion", true}};
  plugins["caFile"] = test_certs().ca().string();
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the program is started.
  std::ofstream(home.path() / "plugins.json") << plugins.dump();
  const fs::path out = home.path() / "stub";
  // The driver hands its environment to the program it starts.
  setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  // This is the parent of `root`, so the program's data folder is the very tree laid out above.
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  setenv("BRELVANO_CAPTURE", "test", 1);
  setenv("BRELVANO_TEST_PLUGINS_FILE", (home.path() / "plugins.json").c_str(), 1);
  // A path prefix, not a file: the stub appends ".args" and ".pid" to it.
  setenv("BRELVANO_STUB_OUT", out.c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  const std::string log = (home.path() / "driver.log").string();
  Driver driver(free_port(), log);
  ASSERT_TRUE(driver.started());
  ASSERT_TRUE(driver.wait_ready()) << "WebKitWebDriver did not answer";
  // Held by pointer so that the session can be ended at a chosen moment, before the final kill.
  auto studio = std::make_unique<Session>(driver, (root / "bin" / "brelvano").string());
  ASSERT_TRUE(studio->ok()) << "Studio's page did not load\n" << read_text_file(log);

  const auto checked = studio->invoke("check_for_updates");
  ASSERT_TRUE(checked.starts_with("ok ")) << checked;
  // Parsed on both sides, so key order and spacing do not matter. The substr drops the three
  // characters of "ok ". The expected date is the day part of the manifest's pub_date.
  EXPECT_EQ(nlohmann::json::parse(checked.substr(3)),
            nlohmann::json::parse(R"({"currentVersion":"1.0.5","available":{"version":"1.0.6",)"
                                  R"("releasedAt":"2026-12-10","notes":"Sharper text."}})"));

  // Pid and arguments must be taken before the install, because the restart replaces the image and
  // with it the command line in /proc.
  const pid_t program = program_pid(driver, fs::canonical(installed));
  ASSERT_GT(program, 0) << "the program started through the launcher was not found";
  const auto original = arguments_of(program);
  ASSERT_FALSE(original.empty());

  // Sent, never answered: the page goes with the process image.
  const auto sent = studio->run(
      "window.__BRELVANO_IPC__.invoke('install_update'); done('sent');");
  ASSERT_EQ(sent, "sent");

  const auto until = std::chrono::steady_clock::now() + 90s;
  // Only the .pid file is awaited. The stub writes .args first and then renames the finished pid
  // file into place, so once .pid exists both files are complete.
  while (!fs::exists(out.string() + ".pid") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(fs::exists(out.string() + ".pid")) << "1.0.6 never ran\n" << read_text_file(log);
  // An exec keeps the pid while a newly spawned process would get another, so equal numbers prove
  // the restart happened in place.
  EXPECT_EQ(std::stoi(read_text_file(out.string() + ".pid")), program) << "the restart replaces the image in place";
  // The first element is the program's own name, which "$@" in the stub leaves out, so it is
  // dropped before comparing.
  std::vector<std::string> expected(original.begin() + 1, original.end());
  std::vector<std::string> got;
  std::istringstream lines(read_text_file(out.string() + ".args"));
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  EXPECT_EQ(got, expected);
  // The link target is compared as stored, so it must be relative to the tree's root and not an
  // absolute path.
  EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/1.0.6"));
  EXPECT_TRUE(fs::exists(root / "versions" / "1.0.5" / "bin" / "brelvano"));
  // Counts the archive alone; the manifest may be fetched more than once without failing the test.
  std::size_t downloads = 0;
  for (const auto& request : server.requests()) downloads += request.path == "/brelvano-1.0.6.tar.gz" ? 1 : 0;
  EXPECT_EQ(downloads, 1u);

  // The program's own output is expected in the driver's log, so the messages from before the
  // restart are looked up there.
  const std::string output = read_text_file(log);
  EXPECT_NE(output.find("update 1.0.6 installed; restarting"), std::string::npos) << output;
  EXPECT_NE(output.find("Brelvano quitting"), std::string::npos) << "the exit handling ran\n" << output;

  // The old image's web processes lose their connection with the exec and end.
  const auto gone_by = std::chrono::steady_clock::now() + 30s;
  // Children stay attached to their parent across an exec, so the old image's helpers can still be
  // found below the same pid.
  while (!web_processes_below(program).empty() && std::chrono::steady_clock::now() < gone_by) {
    std::this_thread::sleep_for(200ms);
  }
  const auto left = web_processes_below(program);
  // front() is evaluated only when the expectation fails, that is, when the list is not empty.
  EXPECT_TRUE(left.empty()) << left.front();

  // The session goes first, then the process is killed by its pid: it is now the stub's `sleep
  // 120` and would otherwise linger after the test.
  studio.reset();
  ::kill(program, SIGKILL);
}

}  // namespace
