// The update check's rules that need no server: the configuration gate, the manifest's
// release and target lookup, the reply's JSON and the mapping of failures to user errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/updater/release_manifest.hpp"
#include "runtime/updater/self_updater.hpp"
#include "runtime/updater/update_check.hpp"
#include "runtime/updater/update_gate.hpp"
#include "support/log_capture.hpp"

namespace brelvano::app::updater {
namespace {

// The key text the gate accepts as it stands. Most refused rows keep it and spoil one other thing,
// so a refusal points to a single rule.
constexpr const char* kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQUJDRApSV1FBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB";

// An empty result means that the update check is not configured. The JSON is passed by pointer
// because the section may be missing altogether, which the null case below covers.
std::optional<std::vector<std::string>> gate(const nlohmann::json& updater) {
  return configured_update_endpoints(updater_values_from(&updater));
}

TEST(UpdateGate, RefusesEverythingButAKeyFileAndHttpsEndpoints) {
  // In nlohmann::json a brace list with one string makes an array of one element, the list form
  // the gate expects for endpoints.
  const nlohmann::json good_endpoints = {"https://127.0.0.1:8443/latest.json"};
  struct Case {
    const char* what;
    nlohmann::json updater;
  };
  const Case refused[] = {
      {"the shipped empty values", {{"pubkey", ""}, {"endpoints", nlohmann::json::array()}}},
      {"an empty key", {{"pubkey", ""}, {"endpoints", good_endpoints}}},
      {"TODO anywhere", {{"pubkey", std::string(kKey) + "TODO"}, {"endpoints", good_endpoints}}},
      {"a key under 24 bytes", {{"pubkey", "dW50cnVzdGVkIGNvbW1lbnQ"}, {"endpoints", good_endpoints}}},
      {"a wrong prefix", {{"pubkey", std::string("X") + kKey}, {"endpoints", good_endpoints}}},
      {"a key that is not a text", {{"pubkey", 5}, {"endpoints", good_endpoints}}},
      {"no endpoints", {{"pubkey", kKey}}},
      {"empty endpoints", {{"pubkey", kKey}, {"endpoints", nlohmann::json::array()}}},
      {"endpoints that are not a list", {{"pubkey", kKey}, {"endpoints", "https://127.0.0.1/latest.json"}}},
      {"the scheme alone", {{"pubkey", kKey}, {"endpoints", {"https://"}}}},
      {"a slash as the ninth byte", {{"pubkey", kKey}, {"endpoints", {"https:///latest.json"}}}},
      {"capital letters", {{"pubkey", kKey}, {"endpoints", {"HTTPS://127.0.0.1/latest.json"}}}},
      {"plain http", {{"pubkey", kKey}, {"endpoints", {"http://127.0.0.1/latest.json"}}}},
      {"one bad among good", {{"pubkey", kKey}, {"endpoints", {"https://127.0.0.1/a.json", "http://127.0.0.1/b"}}}},
      {"an unparsable URL", {{"pubkey", kKey}, {"endpoints", {"https://exa mple.com/latest.json"}}}},
      {"an unparsable port", {{"pubkey", kKey}, {"endpoints", {"https://127.0.0.1:99999999/latest.json"}}}},
  };
  for (const auto& c : refused) EXPECT_FALSE(gate(c.updater).has_value()) << c.what;
  EXPECT_FALSE(configured_update_endpoints(updater_values_from(nullptr)).has_value());

  // White space around the key and the endpoint is trimmed. The number 5 is skipped as not being a
  // text, unlike a bad URL, which would refuse everything.
  const auto one = gate({{"pubkey", std::string("  ") + kKey + "\n"},
                         {"endpoints", {5, " https://127.0.0.1:8443/latest.json "}}});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, std::vector<std::string>{"https://127.0.0.1:8443/latest.json"});
}

// The first name is the one looked up first, and the second is the fallback.
const TargetNames kTargets{"linux-x86_64-tree", "linux-x86_64"};

TEST(UpdateManifest, TargetsAreLookedUpInOrderThenTheTopLevelEntry) {
  // Each place has its own URL and signature, so the value that comes back tells which entry was
  // chosen. The darwin entry is there to show that another platform's release is never taken.
  const nlohmann::json both = {{"version", "1.0.6"},
                               {"platforms",
                                {{"linux-x86_64-tree", {{"url", "https://h/tree"}, {"signature", "s1"}}},
                                 {"linux-x86_64", {{"url", "https://h/plain"}, {"signature", "s2"}}},
                                 {"darwin-x86_64-app", {{"url", "https://h/mac"}, {"signature", "s3"}}}}},
                               {"url", "https://h/top"},
                               {"signature", "s4"}};
  EXPECT_EQ(read_release(both.dump(), kTargets)->url, "https://h/tree");
  // The copies lose one entry at a time, so each lookup must move on to the next place: the first
  // target, the second, then the top level.
  auto fallback = both;
  fallback["platforms"].erase("linux-x86_64-tree");
  EXPECT_EQ(read_release(fallback.dump(), kTargets)->signature, "s2");
  auto top = fallback;
  top["platforms"].erase("linux-x86_64");
  EXPECT_EQ(read_release(top.dump(), kTargets)->url, "https://h/top");
  auto none = top;
  // Only the darwin entry is left, and it matches neither target. The result is an error about the
  // missing platform, not that entry.
  none.erase("url");
  none.erase("signature");
  const auto missing = read_release(none.dump(), kTargets);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), UpdaterErrorKind::no_platform_entry);
  // Only the system part is checked, as the rest of the name can differ between builds.
  EXPECT_EQ(build_target_names()->primary.substr(0, 6), "linux-");
}

TEST(UpdateManifest, ReleaseMembers) {
  // A manifest without a platforms member is enough when the URL and signature stand at the top
  // level.
  const auto full = read_release(
      R"({"version":"1.0.6","notes":"Faster.","pub_date":"2026-12-01T23:30:00-05:00","url":"https://h/a","signature":"s"})",
      kTargets);
  ASSERT_TRUE(full.has_value()) << full.error().message();
  EXPECT_EQ(full->version_text, "1.0.6");
  EXPECT_EQ(full->notes, std::optional<std::string>("Faster."));
  // 23:30 at -05:00 is 04:30 on 2 December in UTC, so converting the time first would give the
  // wrong day here.
  EXPECT_EQ(full->released_at, "2026-12-01");  // in the offset it states
  const auto bare = read_release(R"({"version":"1.0.6","url":"https://h/a","signature":"s"})", kTargets);
  ASSERT_TRUE(bare.has_value());
  // A missing date becomes an empty text, while missing notes stay absent; the status reply keeps
  // the same difference.
  EXPECT_EQ(bare->released_at, "");
  EXPECT_FALSE(bare->notes.has_value());

  struct Case {
    const char* body;
    UpdaterErrorKind kind;
  };
  // A version that is present but is not three plain numbers, such as "1.0" or "v1.0.6", is
  // bad_version; a missing one is bad_release. A URL without a signature is also bad_release and
  // not a missing platform entry, since an entry was found but is incomplete.
  const Case bad[] = {
      {"not json", UpdaterErrorKind::bad_release},
      {"[]", UpdaterErrorKind::bad_release},
      {R"({"url":"https://h/a","signature":"s"})", UpdaterErrorKind::bad_release},
      {R"({"version":"1.0","url":"https://h/a","signature":"s"})", UpdaterErrorKind::bad_version},
      {R"({"version":"v1.0.6","url":"https://h/a","signature":"s"})", UpdaterErrorKind::bad_version},
      {R"({"version":"1.0.6","pub_date":"yesterday","url":"https://h/a","signature":"s"})",
       UpdaterErrorKind::bad_release},
      {R"({"version":"1.0.6","notes":5,"url":"https://h/a","signature":"s"})", UpdaterErrorKind::bad_release},
      {R"({"version":"1.0.6","url":"https://h/a"})", UpdaterErrorKind::bad_release},
  };
  for (const auto& c : bad) {
    const auto read = read_release(c.body, kTargets);
    ASSERT_FALSE(read.has_value()) << c.body;
    EXPECT_EQ(read.error().kind(), c.kind) << c.body;
  }
  // Lower-case t and z, fractions of a second and a space between date and time are all accepted,
  // and only the day is kept.
  for (const char* date : {"2026-12-01T10:00:00Z", "2026-12-01t10:00:00.123z", "2026-12-01 10:00:00+01:00"}) {
    EXPECT_EQ(release_date(date), std::optional<std::string>("2026-12-01")) << date;
  }
  // Refused in turn: a date without a time, month 13, a time without an offset, and an offset cut
  // short.
  for (const char* date : {"2026-12-01", "2026-13-01T10:00:00Z", "2026-12-01T10:00:00", "2026-12-01T10:00:00+1"}) {
    EXPECT_FALSE(release_date(date).has_value()) << date;
  }
  // Only days the month has: 29 February in a leap year alone.
  struct Day {
    const char* date;
    bool real;
  };
  // 2028 is a leap year, 2100 is not because it divides by 100 but not by 400, and 2000 is because
  // it divides by 400. Second 60 is allowed as a leap second, and day 0 is refused.
  for (const Day d : {Day{"2026-02-28T10:00:00Z", true}, Day{"2026-02-29T10:00:00Z", false},
                      Day{"2026-02-31T10:00:00Z", false}, Day{"2028-02-29T10:00:00Z", true},
                      Day{"2100-02-29T10:00:00Z", false}, Day{"2000-02-29T10:00:00Z", true},
                      Day{"2026-04-30T10:00:00Z", true}, Day{"2026-04-31T10:00:00Z", false},
                      Day{"2026-12-31T23:59:60Z", true}, Day{"2026-12-00T10:00:00Z", false}}) {
    EXPECT_EQ(release_date(d.date).has_value(), d.real) << d.date;
  }
  // As the manifest's publication time, an impossible day makes the release malformed.
  const auto impossible =
      read_release(R"({"version":"1.0.6","pub_date":"2026-02-31T10:00:00Z","url":"https://h/a","signature":"s"})",
                   kTargets);
  // The bad date is not treated like a missing one, which would have given a release with an empty
  // date.
  ASSERT_FALSE(impossible.has_value());
  EXPECT_EQ(impossible.error().kind(), UpdaterErrorKind::bad_release);
}

TEST(UpdateReplies, StatusJsonKeepsItsMemberOrder) {
  // Compares the exact text, because a plain nlohmann::json object sorts its keys and would put
  // "available" before "currentVersion".
  EXPECT_EQ(update_status_json({"1.0.5", std::nullopt}), R"({"currentVersion":"1.0.5","available":null})");
  EXPECT_EQ(update_status_json({"1.0.5", AvailableUpdate{"1.0.6", "", std::nullopt}}),
            R"({"currentVersion":"1.0.5","available":{"version":"1.0.6","releasedAt":"","notes":null}})");
  // Markup in the notes goes into the reply unchanged, as ordinary text.
  EXPECT_EQ(update_status_json({"1.0.5", AvailableUpdate{"1.0.6", "2026-12-01", "<b>x</b>"}}),
            R"({"currentVersion":"1.0.5","available":{"version":"1.0.6","releasedAt":"2026-12-01","notes":"<b>x</b>"}})");
  EXPECT_EQ(status_with_reason(404), "404 Not Found");
  EXPECT_EQ(status_with_reason(503), "503 Service Unavailable");
  // A code without a known reason gives the number alone, with no space after it.
  EXPECT_EQ(status_with_reason(599), "599");
}

TEST(UpdateReplies, FailuresMapToTheirSentencesPerStage) {
  using K = UpdaterErrorKind;
  // S, R and D are the three fixed sentences shown to the user, for signature, unreachable and
  // download failures. F, used in the table for an empty value, is an Internal error that carries
  // the failure's own message.
  const CommandError S{ErrorCode::UpdateUnavailable, std::string(kSignatureMessage)};
  const CommandError R{ErrorCode::UpdateUnavailable, std::string(kUnreachableMessage)};
  const CommandError D{ErrorCode::UpdateUnavailable, std::string(kDownloadMessage)};
  struct Case {
    K kind;
    std::optional<CommandError> check;     // none: F
    std::optional<CommandError> download;  // none: F
  };
  // Signature failures read the same in both stages. Transport failures say unreachable during the
  // check but name the download later. The five release and URL kinds have a sentence only in the
  // check, and the remaining kinds have none in either stage.
  const Case cases[] = {
      {K::signature_invalid, S, S},    {K::signature_other_version, S, S}, {K::signature_no_version, S, S},
      {K::io, R, D},                   {K::http, R, D},                    {K::http_status, R, D},
      {K::bad_version, R, {}},         {K::bad_release, R, {}},            {K::no_valid_release, R, {}},
      {K::bad_url, R, {}},             {K::no_platform_entry, R, {}},      {K::no_endpoints, {}, {}},
      {K::insecure_url, {}, {}},       {K::unsupported_platform, {}, {}},  {K::archive, {}, {}},
      {K::temporary_folder, {}, {}},   {K::install, {}, {}},               {K::not_installed_tree, {}, {}},
      {K::not_writable, {}, {}},
  };
  // Must exist before the loop, as the counts at the end cover the lines logged by each mapping in
  // this test.
  testing::LogCapture log;
  for (const auto& c : cases) {
    const UpdaterError failure(c.kind, "detail");
    for (const auto stage : {UpdateStage::Check, UpdateStage::Download}) {
      const auto& expected = stage == UpdateStage::Check ? c.check : c.download;
      const auto got = update_command_error(failure, stage);
      if (expected) {
        EXPECT_EQ(got, *expected) << static_cast<int>(c.kind);
      } else {
        EXPECT_EQ(got.code, ErrorCode::Internal) << static_cast<int>(c.kind);
        // The prefix names the stage, and the rest is the failure's full message, including the
        // "detail" given above.
        EXPECT_EQ(got.message, (stage == UpdateStage::Check ? "Update check failed: " : "Update install failed: ") +
                                   failure.message());
      }
    }
  }
  // Runs after the loop and adds one more Download line to the log, which the counts below
  // include.
  EXPECT_EQ(update_command_error(UpdaterError(K::http_status, "Download request failed with status: 404 Not Found"),
                                 UpdateStage::Download),
            D);
  EXPECT_EQ(log.matching("update Download failed: Download request failed with status: 404 Not Found").size(), 1u);
  // Three signature kinds, three transport kinds and five release kinds have a check sentence, so
  // 11 lines are logged.
  EXPECT_EQ(log.matching("update Check failed: ").size(), 3u + 3u + 5u);
  // The release kinds have no sentence in this stage. That leaves 3 + 3 lines from the loop and
  // the single 404 call above, 7 in all.
  EXPECT_EQ(log.matching("update Download failed: ").size(), 3u + 3u + 1u);
  EXPECT_EQ(log.matching("update Check failed: the signature does not verify: detail").size(), 1u);
  EXPECT_EQ(log.matching("failed: Update").size(), 0u) << "F is not logged by the mapping";
}

}  // namespace
}  // namespace brelvano::app::updater
