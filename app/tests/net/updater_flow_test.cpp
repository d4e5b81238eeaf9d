// The update commands' bodies against a real HTTPS server on 127.0.0.1: the check with its
// triggers and replies, and the install into a per-user tree laid out in a temporary
// folder, with each refusal leaving the tree, the kept download and the flag as they were.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "../runtime/session/session_lifecycle.hpp"
#include "../runtime/updater/update_check.hpp"
#include "../runtime/updater/update_install.hpp"
#include "net_support/https_test_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_folder.hpp"
#include "support/update_fixtures.hpp"
#include "support/update_state.hpp"

namespace brelvano::app::updater {
namespace {

namespace fs = std::filesystem;
using brelvano::testing::HttpsTestServer;
using brelvano::testing::ScriptedResponse;
using brelvano::testing::test_certs;
using testing::ArchiveEntry;
using testing::make_archive;
using testing::TestSigner;
using testing::version_tree;
using namespace std::chrono_literals;

// Returns every entry under root, folders and links included, as a sorted set, so two snapshots
// compare equal whatever order the disk lists them in. It holds names only; where the `current`
// link points is read separately by current().
std::set<std::string> listing(const fs::path& root) {
  std::set<std::string> names;
  // Lexically: fs::relative would resolve `current` into the version it names.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    names.insert(entry.path().lexically_relative(root).string());
  }
  return names;
}

// Each test gets its own server, signing key, temporary home, program state and shared updater
// data. The home folder is declared before root because root is computed from it. Restarts and
// teardowns are recorded here, so a test can tell how far an install went.
struct UpdateFlow : ::testing::Test {
  HttpsTestServer server{test_certs().leaf(), test_certs().leaf_key(), 120s};
  TestSigner signer;
  testing::TempFolder home;
  fs::path root = home.path() / "com.tivrelund.brelvano";
  fs::path program;
  std::shared_ptr<AppState> state = testing::make_update_state();
  UpdaterShared shared;
  std::vector<fs::path> restarts;
  int teardowns = 0;

  // Starts from an installed 1.0.5 and keeps the path of its program, which the install inputs
  // later name as the running one.
  void SetUp() override { program = testing::lay_out_install_tree(root, "1.0.5"); }

  // Builds a fresh set of inputs on each call, so a test can alter its copy without touching the
  // next one. All copies point at the same state and shared data, which is how one call sees what
  // an earlier one left behind. The trust comes from the test CA, since the server's certificate
  // is not in the system store.
  [[nodiscard]] CheckInputs check_inputs() const {
    CheckInputs inputs;
    inputs.state = state;
    inputs.current_version = "1.0.5";
    inputs.values = UpdaterValues{signer.pubkey(), {server.base_url() + "/latest.json"}, true};
    inputs.trust = TrustConfig::from_ca_file(test_certs().ca());
    // The method is const but the inputs need a writable pointer. The fixture object itself is not
    // const, so writing through it is allowed.
    inputs.shared = const_cast<UpdaterShared*>(&shared);
    return inputs;
  }
  // Teardown and restart only record that they were called. A successful install therefore returns
  // to the test instead of replacing the process.
  InstallInputs install_inputs() {
    InstallInputs inputs;
    inputs.check = check_inputs();
    inputs.install_root = root;
    inputs.running_program = program;
    inputs.teardown = [this] { ++teardowns; };
    inputs.restart = [this](const fs::path& launcher) { restarts.push_back(launcher); };
    return inputs;
  }
  // A manifest offering `version` at `url` with `signature`.
  void offer(const std::string& version, const std::string& url, const std::string& signature) {
    // Both architectures get the same address and signature, so the manifest has an entry for
    // whichever of the two machines runs the test.
    nlohmann::json manifest = {{"version", version},
                               {"notes", "What changed."},
                               {"pub_date", "2026-12-01T10:00:00Z"},
                               {"platforms", {{"linux-x86_64-tree", {{"url", url}, {"signature", signature}}},
                                              {"linux-aarch64-tree", {{"url", url}, {"signature", signature}}}}}};
    server.script("/latest.json", {ScriptedResponse::with_status(200, manifest.dump())});
  }
  // 1.0.6 signed as a release is, served at /release.tar.gz.
  std::string serve_release(const std::string& version = "1.0.6", std::vector<ArchiveEntry> entries = {}) {
    // With no entries given, the archive is a normal tree for the version. A test that passes its
    // own entries still gets a correct signature over them, so a refusal then has to come from the
    // contents.
    const std::string archive = make_archive(entries.empty() ? version_tree(version) : entries);
    // The signature covers these archive bytes, and its comment names the version. The install
    // checks both, so the archive and the version have to be the ones being offered.
    offer(version, server.base_url() + "/release.tar.gz", signer.sign(archive, "timestamp:1\tversion:" + version));
    server.script("/release.tar.gz", {ScriptedResponse::with_status(200, archive)});
    return archive;
  }
  [[nodiscard]] std::size_t requests_to(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& request : server.requests()) n += request.path == path ? 1 : 0;
    return n;
  }
  // Reads the link's own text without following it, so the result is the relative target, such as
  // versions/1.0.5.
  [[nodiscard]] std::string current() const { return fs::read_symlink(root / "current").string(); }
};

TEST_F(UpdateFlow, TheCheckAsksTheServerAndRepliesInItsOrder) {
  serve_release();
  const auto status = check_update_status(check_inputs(), UpdateCheckTrigger::Manual);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  // Compared as one string, so the order of the keys counts too. The manifest's full timestamp is
  // cut down to its day.
  EXPECT_EQ(update_status_json(*status),
            R"({"currentVersion":"1.0.5","available":{"version":"1.0.6","releasedAt":"2026-12-01","notes":"What changed."}})");
  // One request means that a check reads the manifest and leaves the archive alone.
  ASSERT_EQ(server.request_count(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/latest.json");
  EXPECT_EQ(request.header("accept"), "application/json");
  EXPECT_TRUE(shared.update_request_made.load());
}

TEST_F(UpdateFlow, OnlyManualChecksAskWhileChecksAreOff) {
  serve_release();
  testing::set_check_for_updates(*state, false);
  testing::LogCapture log;
  // These two triggers obey the setting, while a manual check below goes ahead in spite of it.
  for (const auto trigger : {UpdateCheckTrigger::Background, UpdateCheckTrigger::Launch}) {
    const auto status = check_update_status(check_inputs(), trigger);
    ASSERT_TRUE(status.has_value());
    // A check that was skipped answers like one that found nothing: no error, no update and, as
    // verified below, no log line.
    EXPECT_EQ(update_status_json(*status), R"({"currentVersion":"1.0.5","available":null})");
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_FALSE(shared.update_request_made.load());
  EXPECT_TRUE(log.messages().empty());
  ASSERT_TRUE(check_update_status(check_inputs(), UpdateCheckTrigger::Manual).has_value());
  EXPECT_EQ(server.request_count(), 1u);
  // A session does not stop a check.
  testing::set_session_status(*state, core::SessionStatus::Live);
  EXPECT_TRUE(check_update_status(check_inputs(), UpdateCheckTrigger::Manual)->available.has_value());
}

TEST_F(UpdateFlow, TheGateRefusesWithOneLineAndNoRequest) {
  serve_release();
  testing::LogCapture log;
  auto inputs = check_inputs();
  inputs.values.pubkey = "";  // the shipped build's value
  const auto status = check_update_status(inputs, UpdateCheckTrigger::Manual);
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->available.has_value());
  EXPECT_EQ(log.matching("updater: not configured (placeholder pubkey or non-https endpoint); no request made").size(), 1u);
  // Counts connections and not just requests, so even an opened and abandoned connection would
  // show. The gate has to close before the client reaches out.
  EXPECT_EQ(server.connection_count(), 0u);
  auto no_state = check_inputs();
  no_state.state.reset();
  // Missing state is reported as an error, unlike the unconfigured updater above, which answers
  // that there is no update.
  EXPECT_EQ(check_update_status(no_state, UpdateCheckTrigger::Manual).error(), CommandError::internal("state not ready"));
}

TEST_F(UpdateFlow, NothingNewerIsNoUpdate) {
  testing::LogCapture log;
  server.script("/latest.json", {ScriptedResponse::with_status(204)});
  EXPECT_FALSE(check_update_status(check_inputs(), UpdateCheckTrigger::Manual)->available.has_value());
  // A 204 is the server's ordinary way to say there is nothing new, so it leaves no log line; an
  // older version in a manifest does leave one.
  EXPECT_TRUE(log.messages().empty());
  // Equal, lower, and a pre-release: by semantic versioning 1.0.5-rc.1 comes before 1.0.5, so none
  // of the three is newer.
  for (const char* version : {"1.0.5", "1.0.4", "1.0.5-rc.1"}) {
    // The signature is a dummy because a check only compares versions; verification waits for the
    // install.
    offer(version, server.base_url() + "/release.tar.gz", "sig");
    EXPECT_FALSE(check_update_status(check_inputs(), UpdateCheckTrigger::Manual)->available.has_value()) << version;
    EXPECT_EQ(log.matching(std::string("updater: ignoring ") + version + " (not newer than 1.0.5)").size(), 1u)
        << version;
  }
  // Semantic versioning gives build metadata no rank, but this comparison does: with all else
  // equal, 1.0.5+build.2 is newer than 1.0.5.
  offer("1.0.5+build.2", server.base_url() + "/release.tar.gz", "sig");
  EXPECT_TRUE(check_update_status(check_inputs(), UpdateCheckTrigger::Manual)->available.has_value())
      << "build metadata breaks the tie";
}

TEST_F(UpdateFlow, ServerFailuresAtTheCheckAreUnreachable) {
  testing::LogCapture log;
  const CommandError unreachable{ErrorCode::UpdateUnavailable, "Couldn't reach the update server. Try again later."};
  // Four different failures share one reply: an error status, a body that is not JSON, a body of
  // 1,048,577 bytes, which is one more than 1 MiB, and a redirect away from https.
  for (const auto& response : {ScriptedResponse::with_status(503), ScriptedResponse::with_status(200, "not json"),
                               ScriptedResponse::with_status(200, std::string(1024 * 1024 + 1, ' ')),
                               ScriptedResponse::redirect(302, "http://127.0.0.1:1/latest.json")}) {
    server.script("/latest.json", {response});
    EXPECT_EQ(check_update_status(check_inputs(), UpdateCheckTrigger::Manual).error(), unreachable) << response.status;
  }
  EXPECT_TRUE(shared.update_request_made.load());
  auto inputs = check_inputs();
  inputs.values.endpoints = {"https://127.0.0.1:1/latest.json"};  // nothing listens there
  EXPECT_EQ(check_update_status(inputs, UpdateCheckTrigger::Manual).error(), unreachable);
  // Four scripted failures and one refused connection make five lines. The reply to the user hides
  // the cause, so the log is where it can be told apart; only the 503 names a status.
  EXPECT_EQ(log.matching("update Check failed: ").size(), 5u);
  EXPECT_EQ(log.matching("update Check failed: Manifest request failed with status: 503 Service Unavailable").size(), 1u);
}

TEST_F(UpdateFlow, InstallSwitchesTheTreeAndRestartsThroughTheLauncher) {
  serve_release();
  testing::LogCapture log;
  const auto installed = install_update(install_inputs());
  ASSERT_TRUE(installed.has_value()) << installed.error().message;
  EXPECT_EQ(current(), "versions/1.0.6");
  // The previous version's files stay on disk; the switch only moves the `current` link.
  EXPECT_TRUE(fs::exists(root / "versions" / "1.0.5" / "bin" / "brelvano"));
  EXPECT_EQ(teardowns, 1);
  ASSERT_EQ(restarts.size(), 1u);
  // The launcher lies in the root's own bin folder, not under a version, so its path stays the
  // same from one update to the next. canonical is applied because the temporary folder may itself
  // be reached through a link.
  EXPECT_EQ(restarts[0], fs::canonical(root) / "bin" / "brelvano");
  ASSERT_TRUE(state->session_starting.load()) << "kept, so no session starts before the restart";
  EXPECT_EQ(log.matching("update 1.0.6 installed; restarting").size(), 1u);
  // A start between the install and the exec finds the flag taken and changes nothing.
  SessionEnv env;
  // Only the state is filled in, as the taken flag is expected to turn the start away.
  env.state = state;
  const std::vector<capture::WindowId> windows = {0x400001};
  for (const bool present : {false, true}) {
    const auto started = start_session_core(env, windows, {}, present, std::nullopt);
    ASSERT_FALSE(started.has_value()) << present;
    EXPECT_EQ(started.error(), (CommandError{ErrorCode::SessionActive, "Brelvano Presenter is already open"}));
  }
  // A refused start must not clear a flag that it did not take itself.
  EXPECT_TRUE(state->session_starting.load());
  {
    // The status and sources are read under the session's lock, and both must look as if no start
    // had been tried.
    const std::lock_guard lock(state->session->lock);
    EXPECT_EQ(state->session->value.status, core::SessionStatus::Idle);
    EXPECT_TRUE(state->session->value.sources.empty());
  }
  // The last request is the archive, which is asked for after the manifest and with a different
  // accept header.
  const auto download = server.requests().back();
  EXPECT_EQ(download.path, "/release.tar.gz");
  EXPECT_EQ(download.header("accept"), "application/octet-stream");
}

TEST_F(UpdateFlow, EveryFailedInstallLeavesTheTreeAndReplies) {
  const std::string signature_text = "The update didn't pass its signature check, so it was not installed. Try again later.";
  const std::string download_text = "Couldn't download the update. Try again later.";
  // Signs correctly but with a key other than the configured one, so its case fails on the key and
  // not on a malformed signature.
  const TestSigner stranger;
  struct Case {
    const char* what;
    std::function<void()> serve;
    ErrorCode code;
    std::string message;  // exact, or the prefix for "Update install failed: "
    std::string logged = {};  // a log line the failure writes, when it names one
  };
  // Returns a step that adds one bad entry to an otherwise valid tree and signs the whole. The
  // signature passes, so the refusal must come from unpacking. The entry is captured by value
  // because the step runs later, in the loop.
  auto escaping = [&](ArchiveEntry entry) {
    return [this, entry] {
      auto entries = version_tree("1.0.6");
      entries.push_back(entry);
      serve_release("1.0.6", entries);
    };
  };
  // Varies who signs and what the two comments say while the archive stays valid. The signer is
  // captured by reference; both signers outlive the table of cases.
  auto signed_by = [&](const TestSigner& who, const std::string& comment, const std::string& untrusted) {
    return [this, &who, comment, untrusted] {
      const auto archive = make_archive(version_tree("1.0.6"));
      offer("1.0.6", server.base_url() + "/release.tar.gz", who.sign(archive, comment, true, untrusted));
      server.script("/release.tar.gz", {ScriptedResponse::with_status(200, archive)});
    };
  };
  // The version must stand in the comment that the signature protects. Naming 1.0.5 there, or
  // putting 1.0.6 only in the untrusted comment, is refused just like a foreign key. The failures
  // split into two codes: signature and download trouble is UpdateUnavailable, while a bad archive
  // or address is Internal.
  const Case cases[] = {
      {"another key", signed_by(stranger, "version:1.0.6", "sig"), ErrorCode::UpdateUnavailable, signature_text},
      {"a comment naming 1.0.5", signed_by(signer, "version:1.0.5", "sig"), ErrorCode::UpdateUnavailable,
       signature_text},
      {"the version only untrusted", signed_by(signer, "timestamp:1", "version:1.0.6"), ErrorCode::UpdateUnavailable,
       signature_text},
      {"../x", escaping(ArchiveEntry::file("../x", "x")), ErrorCode::Internal, "Update install failed: "},
      {"/etc/x", escaping(ArchiveEntry::file("/etc/x", "x")), ErrorCode::Internal, "Update install failed: "},
      {"a symlink out", escaping(ArchiveEntry::link("share/out", "../../..")), ErrorCode::Internal,
       "Update install failed: "},
      {"a hard link out", escaping(ArchiveEntry{"share/h", ArchiveEntry::Type::hardlink, "../../x", 0644}),
       ErrorCode::Internal, "Update install failed: "},
      {"a device node", escaping(ArchiveEntry{"share/null", ArchiveEntry::Type::char_device, "", 0666}),
       ErrorCode::Internal, "Update install failed: "},
      {"a body cut halfway",
       [this] {
         serve_release();
         auto cut = ScriptedResponse::with_status(200, make_archive(version_tree("1.0.6")));
         // The manifest and signature still belong to the whole archive; only the served body is
         // halved.
         cut.body.resize(cut.body.size() / 2);
         cut.cut = true;
         server.script("/release.tar.gz", {cut});
       },
       ErrorCode::UpdateUnavailable, download_text},
      {"a 404",
       [this] {
         serve_release();
         // Replaces the archive's answer after serve_release set up a valid manifest, so the check
         // succeeds and the failure falls in the download.
         server.script("/release.tar.gz", {ScriptedResponse::with_status(404)});
       },
       ErrorCode::UpdateUnavailable, download_text,
       "update Download failed: Download request failed with status: 404 Not Found"},
      {"a redirect to http",
       [this] {
         serve_release();
         server.script("/release.tar.gz", {ScriptedResponse::redirect(302, "http://127.0.0.1:1/x")});
       },
       ErrorCode::UpdateUnavailable, download_text},
      {"an http download address",
       [this] {
         // The archive and signature are valid and only the scheme of the address is wrong. The
         // refusal comes before any request, so the code is Internal and not a failed download.
         const auto archive = make_archive(version_tree("1.0.6"));
         offer("1.0.6", "http://127.0.0.1:" + std::to_string(server.port()) + "/release.tar.gz",
               signer.sign(archive, "version:1.0.6"));
       },
       ErrorCode::Internal, "Update install failed: the update download URL http://"},
  };
  // Taken once for all cases: they run one after another on the same tree, so anything left behind
  // by one case would also show in the next.
  const auto before = listing(root);
  for (const auto& c : cases) {
    c.serve();
    // A new capture for each case, so the count below does not include lines from earlier ones.
    testing::LogCapture log;
    const auto installed = install_update(install_inputs());
    ASSERT_FALSE(installed.has_value()) << c.what;
    EXPECT_EQ(installed.error().code, c.code) << c.what << ": " << installed.error().message;
    EXPECT_TRUE(installed.error().message.starts_with(c.message)) << c.what << ": " << installed.error().message;
    // These messages are fixed sentences and are compared in full. An internal error goes on with
    // its cause, so for it only the beginning is checked.
    if (c.code == ErrorCode::UpdateUnavailable) {
      EXPECT_EQ(installed.error().message, c.message) << c.what;
    }
    if (!c.logged.empty()) {
      EXPECT_EQ(log.matching(c.logged).size(), 1u) << c.what;
    }
    EXPECT_EQ(current(), "versions/1.0.5") << c.what;
    EXPECT_EQ(listing(root), before) << c.what;
    // The flag must be given back after a failure, or no session could start until the program is
    // restarted.
    EXPECT_FALSE(state->session_starting.load()) << c.what;
    EXPECT_FALSE(shared.kept_update_download.has_value()) << c.what;
  }
  EXPECT_TRUE(restarts.empty());
  // Every refusal came before the teardown, so the running program was still whole each time.
  EXPECT_EQ(teardowns, 0);
  // The listing cannot see beyond the root, so this looks beside it for an entry that climbed out.
  EXPECT_FALSE(fs::exists(home.path() / "x"));
  // Twelve cases, of which all but the plain http one reach the server for the archive: 12 − 1 =
  // 11.
  EXPECT_EQ(requests_to("/release.tar.gz"), 11u) << "the http address is never fetched";
}

// The download's own limits, shortened: the archive cap, the stall limit under a much
// longer total, and the redirect count. Each one over its limit is the download's D and
// leaves everything as it was; at the limit the install goes through.
TEST_F(UpdateFlow, TheDownloadEndsAtItsLimitsWithTheDownloadReply) {
  const std::string download_text = "Couldn't download the update. Try again later.";
  const auto archive = make_archive(version_tree("1.0.6"));
  const auto signature = signer.sign(archive, "version:1.0.6");
  // The manifest names /hop/0; each hop redirects to the next, the last to the archive.
  auto serve_through = [&](int redirects, const ScriptedResponse& at_the_end) {
    const std::string first = redirects == 0 ? "/release.tar.gz" : "/hop/0";
    offer("1.0.6", server.base_url() + first, signature);
    for (int hop = 0; hop < redirects; ++hop) {
      const std::string next = hop + 1 == redirects ? "/release.tar.gz" : "/hop/" + std::to_string(hop + 1);
      server.script("/hop/" + std::to_string(hop), {ScriptedResponse::redirect(302, server.base_url() + next)});
    }
    server.script("/release.tar.gz", {at_the_end});
  };
  // The shorten step edits the limits in the case's own copy of the inputs, so one case's small
  // limit does not carry over to the next.
  struct Case {
    const char* what;
    int redirects;
    ScriptedResponse response;
    std::function<void(TransferLimits&)> shorten;
    std::string logged;  // what "update Download failed: " goes on with
  };
  const Case cases[] = {
      {"an archive one byte over the cap", 0, ScriptedResponse::with_status(200, archive),
       [&](TransferLimits& limits) { limits.archive_cap = archive.size() - 1; }, "the response is larger than allowed"},
      {"a server that never answers", 0, ScriptedResponse::stalled(),
       [](TransferLimits& limits) { limits.download_stall = 1s; }, "Operation too slow"},
      {"a body that stops halfway", 0, ScriptedResponse::stalled_after(archive.substr(0, archive.size() / 2)),
       [](TransferLimits& limits) { limits.download_stall = 1s; }, "Operation too slow"},
      {"six redirects", 6, ScriptedResponse::with_status(200, archive), [](TransferLimits&) {},
       "Maximum (5) redirects followed"},
  };
  const auto before = listing(root);
  for (const auto& c : cases) {
    serve_through(c.redirects, c.response);
    auto inputs = install_inputs();
    // Set far above the 1 s stall limit, so that the elapsed time shows which limit acted: the
    // total would take 120 s, and the check below allows less than 60 s.
    inputs.check.limits.download_timeout = 120s;
    c.shorten(inputs.check.limits);
    // Requests add up over the whole test, so the redirect case compares with the count from
    // before its own install.
    const auto downloads = requests_to("/release.tar.gz");
    testing::LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    const auto installed = install_update(inputs);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(installed.has_value()) << c.what;
    EXPECT_EQ(installed.error(), (CommandError{ErrorCode::UpdateUnavailable, download_text})) << c.what;
    const auto failed = log.matching("update Download failed: ");
    ASSERT_EQ(failed.size(), 1u) << c.what;
    // The user's reply is the same for all four cases; only the logged text tells which limit
    // ended the download.
    EXPECT_NE(failed[0].find(c.logged), std::string::npos) << c.what << ": " << failed[0];
    EXPECT_LT(took, 60s) << c.what << ": the stall limit, not the total, ends a stalled download";
    EXPECT_EQ(current(), "versions/1.0.5") << c.what;
    EXPECT_EQ(listing(root), before) << c.what;
    EXPECT_FALSE(state->session_starting.load()) << c.what;
    EXPECT_FALSE(shared.kept_update_download.has_value()) << c.what;
    if (c.redirects > 5) {
      EXPECT_EQ(requests_to("/release.tar.gz"), downloads) << "the sixth redirect is not followed";
      // Following five redirects leads from /hop/0 to /hop/5, which is therefore asked once. Its
      // own redirect would be the sixth, so the archive is not requested.
      EXPECT_EQ(requests_to("/hop/5"), 1u);
    }
  }
  // Lets go of the two stalled answers before the same server is used for the install below.
  server.release_stalls();
  EXPECT_TRUE(restarts.empty());

  // Five redirects to an archive exactly at the cap install.
  serve_through(5, ScriptedResponse::with_status(200, archive));
  auto inputs = install_inputs();
  // The cap includes its own value: an archive of exactly this size passes, while the first case,
  // with a cap one byte smaller, was refused.
  inputs.check.limits.archive_cap = archive.size();
  const auto last_hops = requests_to("/hop/4");
  const auto installed = install_update(inputs);
  ASSERT_TRUE(installed.has_value()) << installed.error().message;
  EXPECT_EQ(current(), "versions/1.0.6");
  // The six-redirect case already passed /hop/4, so only the increase by one belongs to this
  // install.
  EXPECT_EQ(requests_to("/hop/4"), last_hops + 1);
  EXPECT_EQ(restarts.size(), 1u);
}

TEST_F(UpdateFlow, AProgramOutsideTheTreeCannotInstallAndWritesNothing) {
  serve_release();
  auto inputs = install_inputs();
  testing::write_file(home.path() / "build" / "brelvano", "x", 0755);
  inputs.running_program = home.path() / "build" / "brelvano";
  // Lists the whole home, after the extra program was written, so a stray file outside the
  // installation would be noticed as well.
  const auto before = listing(home.path());
  const auto installed = install_update(inputs);
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().code, ErrorCode::Internal);
  EXPECT_TRUE(installed.error().message.starts_with(
      "Update install failed: Brelvano is not running from its per-user installation"))
      << installed.error().message;
  EXPECT_EQ(listing(home.path()), before);
  EXPECT_FALSE(state->session_starting.load());
}

TEST_F(UpdateFlow, RefusalsBeforeTheDownloadComeInOrder) {
  serve_release();
  // Any open session refuses the install, a draft or paused one included, and does so before the
  // server is contacted.
  for (const auto status : {core::SessionStatus::Draft, core::SessionStatus::Live, core::SessionStatus::Paused}) {
    testing::set_session_status(*state, status);
    const auto installed = install_update(install_inputs());
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(),
              (CommandError{ErrorCode::SessionActive,
                            "Press End to close Brelvano Presenter before installing an update; Brelvano restarts to "
                            "finish it."}));
  }
  EXPECT_EQ(server.request_count(), 0u);
  // Back to idle, or the refusals below would again be about the session and never reach the
  // manifest.
  testing::set_session_status(*state, core::SessionStatus::Idle);

  // A kept download stays where it is when nothing newer is offered.
  shared.kept_update_download = KeptDownload{"1.0.6", "bytes"};
  offer("1.0.5", server.base_url() + "/release.tar.gz", "sig");
  EXPECT_EQ(install_update(install_inputs()).error(), (CommandError{ErrorCode::NotFound, "No update is available."}));
  auto unconfigured = install_inputs();
  unconfigured.check.values.endpoints = {"http://127.0.0.1/latest.json"};
  // The check gives no update for an unconfigured endpoint, and the install turns that into
  // NotFound, the same code as when nothing newer is offered.
  EXPECT_EQ(install_update(unconfigured).error().code, ErrorCode::NotFound);
  ASSERT_TRUE(shared.kept_update_download.has_value());
  // Neither refusal got as far as using the kept bytes, so they must still be there unchanged.
  EXPECT_EQ(shared.kept_update_download->bytes, "bytes");
  auto no_state = install_inputs();
  no_state.check.state.reset();
  EXPECT_EQ(install_update(no_state).error(), CommandError::internal("state not ready"));
  EXPECT_EQ(requests_to("/release.tar.gz"), 0u);
}

TEST_F(UpdateFlow, ADownloadFinishedDuringASessionIsKeptAndInstalledAfterEnd) {
  const auto archive = make_archive(version_tree("1.0.6"));
  offer("1.0.6", server.base_url() + "/release.tar.gz", signer.sign(archive, "version:1.0.6"));
  auto held = ScriptedResponse::with_status(200, archive);
  // Holds the archive back long enough for the other thread to open a session while the install is
  // still downloading.
  held.delay = 1500ms;
  server.script("/release.tar.gz", {held});
  testing::LogCapture log;
  // A session starts while the server holds the download.
  std::thread starter([this] {
    // The first request is the manifest and the second the archive, so a count of two means that
    // the download has begun. If it never does, no session starts, and the expected refusal below
    // is missing.
    if (server.wait_for_requests(2, 30s)) testing::set_session_status(*state, core::SessionStatus::Live);
  });
  const auto first = install_update(install_inputs());
  starter.join();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), (CommandError{ErrorCode::SessionActive,
                                         "The update is downloaded. Press End to close Brelvano Presenter, then "
                                         "install it; Brelvano restarts to finish it."}));
  EXPECT_EQ(log.matching("update 1.0.6 downloaded during a session; kept").size(), 1u);
  ASSERT_TRUE(shared.kept_update_download.has_value());
  EXPECT_EQ(current(), "versions/1.0.5");
  // The install was turned away after its download, so it must not leave the flag taken; otherwise
  // the open session could not be followed by another.
  EXPECT_FALSE(state->session_starting.load());

  // End, then install: one more manifest request, no download.
  testing::set_session_status(*state, core::SessionStatus::Idle);
  const auto manifests = requests_to("/latest.json");
  const auto downloads = requests_to("/release.tar.gz");
  ASSERT_TRUE(install_update(install_inputs()).has_value());
  // The manifest is read again to learn what is offered now. It still says 1.0.6, the version that
  // was kept, so the kept bytes replace a second download.
  EXPECT_EQ(requests_to("/latest.json"), manifests + 1);
  EXPECT_EQ(requests_to("/release.tar.gz"), downloads);
  EXPECT_EQ(current(), "versions/1.0.6");
  // Once installed, the bytes are of no more use and are let go.
  EXPECT_FALSE(shared.kept_update_download.has_value());
}

TEST_F(UpdateFlow, ADownloadIsKeptWithTheSessionLockFree) {
  const auto archive = make_archive(version_tree("1.0.6"));
  offer("1.0.6", server.base_url() + "/release.tar.gz", signer.sign(archive, "version:1.0.6"));
  auto held = ScriptedResponse::with_status(200, archive);
  held.delay = 1500ms;
  server.script("/release.tar.gz", {held});
  testing::LogCapture log;
  // A session start under way when the download is in: the install keeps the bytes.
  state->session_starting.store(true);
  // Once the download was asked for, the kept download's lock is held here, so that the
  // install waits for it at the keeping; then the session lock must be free.
  std::optional<bool> session_lock_free;
  std::thread holder([&] {
    // Leaves the result empty, which the assertion after the join reports as a download that was
    // never asked for.
    if (!server.wait_for_requests(2, 30s)) return;
    std::unique_lock keep(shared.kept_lock);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The log line shows that the install has reached the point of keeping its bytes, where it
    // needs the lock held here. The deadline ends the loop if the line never comes, so the test
    // fails instead of hanging.
    while (log.matching("update 1.0.6 downloaded during a session; kept").empty() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    // Tried from this thread while the install waits for the kept download's lock. If the install
    // still held the session lock, the attempt would fail. Holding both would let one slow holder
    // of the kept lock block everything that needs the session.
    if (state->session->lock.try_lock()) {
      state->session->lock.unlock();
      session_lock_free = true;
    } else {
      session_lock_free = false;
    }
  });
  const auto installed = install_update(install_inputs());
  holder.join();
  // The test took this flag itself to imitate a session start, so the test also gives it back.
  state->session_starting.store(false);
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().message,
            "The update is downloaded. Press End to close Brelvano Presenter, then install it; Brelvano restarts to "
            "finish it.");
  ASSERT_TRUE(session_lock_free.has_value()) << "the download was never asked for";
  EXPECT_TRUE(*session_lock_free) << "the kept download's lock was awaited inside the session lock";
  ASSERT_TRUE(shared.kept_update_download.has_value());
  EXPECT_EQ(shared.kept_update_download->version, "1.0.6");
  EXPECT_EQ(current(), "versions/1.0.5");
}

TEST_F(UpdateFlow, AKeptDownloadIsVerifiedAgainAndReplacedByANewerRelease) {
  // Kept bytes that no longer match the signature are refused at the install.
  serve_release();
  // The version equals the offered one, so these bytes are chosen over a download; the zero
  // archive requests below prove it. Being kept does not exempt them from the signature check.
  shared.kept_update_download = KeptDownload{"1.0.6", "tampered"};
  const auto refused = install_update(install_inputs());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "The update didn't pass its signature check, so it was not installed. Try again later.");
  EXPECT_EQ(requests_to("/release.tar.gz"), 0u);
  EXPECT_FALSE(shared.kept_update_download.has_value()) << "a failed install drops the bytes";

  // Kept 1.0.6 while the server now offers 1.0.7: 1.0.7 is downloaded and installed.
  shared.kept_update_download = KeptDownload{"1.0.6", make_archive(version_tree("1.0.6"))};
  serve_release("1.0.7");
  ASSERT_TRUE(install_update(install_inputs()).has_value());
  EXPECT_EQ(current(), "versions/1.0.7");
  // The refused install made no archive request, so the single one counted here is for 1.0.7.
  EXPECT_EQ(requests_to("/release.tar.gz"), 1u);
}

TEST_F(UpdateFlow, OfTwoInstallsAtOnceOneInstallsAndTheOtherKeepsItsDownload) {
  const auto archive = make_archive(version_tree("1.0.6"));
  offer("1.0.6", server.base_url() + "/release.tar.gz", signer.sign(archive, "version:1.0.6"));
  auto held = ScriptedResponse::with_status(200, archive);
  // The delay gives both installs time to ask for the archive before either of them switches the
  // tree.
  held.delay = 500ms;
  server.script("/release.tar.gz", {held});
  // Each task gets its own copy of the inputs, made on this thread, but both copies point at the
  // same state and shared data. That shared state is where the two installs meet.
  auto one = std::async(std::launch::async, [this, inputs = install_inputs()] { return install_update(inputs); });
  auto two = std::async(std::launch::async, [this, inputs = install_inputs()] { return install_update(inputs); });
  const auto a = one.get();
  const auto b = two.get();
  // Exactly one succeeded: the values differ only if one install holds a result and the other an
  // error.
  EXPECT_NE(a.has_value(), b.has_value());
  const auto& refused = a.has_value() ? b : a;
  ASSERT_FALSE(refused.has_value());
  // The winner holds the session-starting flag, so the loser is answered as if a session were
  // open, and it keeps its finished download for later.
  EXPECT_EQ(refused.error().code, ErrorCode::SessionActive);
  EXPECT_TRUE(refused.error().message.starts_with("The update is downloaded.")) << refused.error().message;
  EXPECT_TRUE(shared.kept_update_download.has_value());
  EXPECT_EQ(current(), "versions/1.0.6");
  // Both downloaded in full, which shows that the choice between them is made after the download
  // and not before it.
  EXPECT_EQ(requests_to("/release.tar.gz"), 2u);
}

}  // namespace
}  // namespace brelvano::app::updater
