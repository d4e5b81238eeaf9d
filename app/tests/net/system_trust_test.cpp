// The shipped trust path: the client built with the system store verifies a server whose
// CA is installed, for this test only, in a private mount namespace.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "../runtime/analytics/usage_sender.hpp"
#include "net_support/https_test_server.hpp"
#include "support/temp_folder.hpp"

namespace brelvano::app::analytics {
namespace {

using brelvano::testing::HttpsTestServer;
using brelvano::testing::ScriptedResponse;
using brelvano::testing::test_certs;

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kInsideVariable = "BRELVANO_TEST_INSIDE_UNSHARE";

TEST(SystemTrust, TheDefaultClientVerifiesAgainstTheSystemStore) {
  if (std::getenv(kInsideVariable) != nullptr) {
    // Inside: the bundle now holds the test CA; the client is the one the program uses.
    HttpsTestServer server(test_certs().leaf(), test_certs().leaf_key());
    server.script("/batch/", {ScriptedResponse::with_status(200)});
    HttpsBatchPoster poster;
    EXPECT_EQ(poster.post(server.base_url() + "/batch/", "{}", std::chrono::seconds(5)), SendOutcome::Sent);
    EXPECT_EQ(server.request_count(), 1u);
    return;
  }
  // Without the CA installed the same client refuses the server.
  {
    HttpsTestServer server(test_certs().leaf(), test_certs().leaf_key());
    HttpsBatchPoster poster;
    EXPECT_EQ(poster.post(server.base_url() + "/batch/", "{}", std::chrono::seconds(5)), SendOutcome::Retry);
    EXPECT_EQ(server.request_count(), 0u);
  }
  if (::access(kSystemBundle, R_OK) != 0) GTEST_SKIP() << "no system bundle at " << kSystemBundle;
  if (std::system("unshare -m true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "unshare -m is not allowed here (needs root or user namespaces)";
  }
  brelvano::app::testing::TempFolder folder;
  {
    std::ifstream system_bundle(kSystemBundle);
    std::ifstream ca(test_certs().ca());
    std::ofstream bundle(folder.path() / "bundle.crt");
    bundle << system_bundle.rdbuf() << "\n" << ca.rdbuf();
  }
  char self[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string command = "unshare -m sh -c 'mount --bind \"$0\" " + std::string(kSystemBundle) +
                              " && exec \"$1\" --gtest_filter=SystemTrust.TheDefaultClientVerifiesAgainstTheSystemStore' \"" +
                              (folder.path() / "bundle.crt").string() + "\" \"" + std::string(self, n) + "\"";
  ::setenv(kInsideVariable, "1", 1);
  const int status = std::system(command.c_str());
  ::unsetenv(kInsideVariable);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << command;
}

}  // namespace
}  // namespace brelvano::app::analytics
