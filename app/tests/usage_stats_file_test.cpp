/*
 * Checks how the install ID is read from, checked in and saved to usage_stats.json in a temporary
 * folder. The first tests take the JSON writer, the reader and the ID check on their own; the
 * fixture tests then run get_install_id over all three, with a storage, a queue and an entropy
 * source they control. An ID is handed out only if the file already holds a valid one or a new one
 * could be saved, so the failure tests look at both the return value and the folder.
 */
#include <gtest/gtest.h>

#include "../runtime/analytics/install_id.hpp"
#include "support/log_capture.hpp"
#include "support/temp_folder.hpp"
#include "brelvano/core/json.hpp"

namespace brelvano::app::analytics {
namespace {

// Fills the buffer with one fixed byte so that a generated ID is predictable. A failing call is
// still counted, so calls tells whether entropy was asked for at all.
class CountingEntropy final : public EntropySource {
 public:
  bool fail = false;
  int calls = 0;
  bool fill(std::span<std::uint8_t> out) override {
    ++calls;
    if (fail) return false;
    for (auto& b : out) b = 0xAB;
    return true;
  }
};

// The ID made from sixteen 0xAB bytes. The version nibble is forced to 4, so the third group reads
// 4bab, while the variant bits of 0xAB are already 10 and leave the fourth group as abab.
constexpr const char* kFreshId = "abababab-abab-4bab-abab-abababababab";

TEST(UsageStatsFileForm, WriterIsCompactInDeclaredOrder) {
  EXPECT_EQ(usage_stats_file_json({"x", std::nullopt}), R"({"installId":"x","lastVersion":null})");
  EXPECT_EQ(usage_stats_file_json({"", "1.0.5"}), R"({"installId":"","lastVersion":"1.0.5"})");
}

TEST(UsageStatsFileForm, Reader) {
  struct Case {
    const char* text;
    std::optional<UsageStatsFile> file;
  };
  // A missing installId reads as an empty string and a missing lastVersion as nullopt, and unknown
  // keys are skipped. A repeated key, a value of the wrong type or text after the object rejects
  // the whole file.
  const Case cases[] = {
      {R"( {"installId":"a","lastVersion":"1.0"} )", UsageStatsFile{"a", "1.0"}},
      {R"({"installId":"a"})", UsageStatsFile{"a", std::nullopt}},
      {R"({"lastVersion":"1.0","other":[1]})", UsageStatsFile{"", "1.0"}},
      {R"({})", UsageStatsFile{}},
      {R"({"installId":"a","installId":"b"})", std::nullopt},
      {R"({"installId":"a"} x)", std::nullopt},
      {R"({"installId":5})", std::nullopt},
      {R"({"lastVersion":false})", std::nullopt},
      {R"([1])", std::nullopt},
      {R"({"installId":)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_usage_stats_file(c.text), c.file) << c.text;
}

TEST(UsageStatsFileForm, InstallIdValidity) {
  EXPECT_TRUE(valid_install_id("01234567-89ab-4cde-8f01-23456789abcd"));
  EXPECT_TRUE(valid_install_id("01234567-89ab-4cde-bf01-23456789abcd"));
  // In order: empty, upper-case hex, version 1, variant digit c, one digit short, the right length
  // with misplaced hyphens, and an underscore as separator.
  const char* invalid[] = {"", "01234567-89AB-4cde-8f01-23456789abcd", "01234567-89ab-1cde-8f01-23456789abcd",
                           "01234567-89ab-4cde-cf01-23456789abcd", "01234567-89ab-4cde-8f01-23456789abc",
                           "0123456789ab-4cde-8f01-23456789abcd-", "01234567_89ab-4cde-8f01-23456789abcd"};
  for (const char* id : invalid) EXPECT_FALSE(valid_install_id(id)) << id;
}

struct InstallIdFixture : ::testing::Test {
  testing::TempFolder folder;
  // Built from folder's path, so folder has to stay declared above it.
  Storage storage{folder.path()};
  UsageQueue queue;
  CountingEntropy entropy;
  InstallIdFixture() { queue.sending = true; }
};

TEST_F(InstallIdFixture, AValidIdIsReusedWithoutAWrite) {
  folder.write("usage_stats.json", R"({"installId":"01234567-89ab-4cde-8f01-23456789abcd","lastVersion":"1.0.4"})");
  const auto before = std::filesystem::last_write_time(folder.path() / "usage_stats.json");
  EXPECT_EQ(get_install_id(storage, queue, entropy), "01234567-89ab-4cde-8f01-23456789abcd");
  EXPECT_EQ(entropy.calls, 0);
  EXPECT_EQ(std::filesystem::last_write_time(folder.path() / "usage_stats.json"), before);
}

TEST_F(InstallIdFixture, InvalidIdsAreReplacedKeepingLastVersion) {
  for (const char* id : {"", "01234567-89AB-4CDE-8F01-23456789ABCD", "01234567-89ab-1cde-8f01-23456789abcd"}) {
    folder.write("usage_stats.json", usage_stats_file_json({id, "1.0.4"}));
    EXPECT_EQ(get_install_id(storage, queue, entropy), kFreshId);
    EXPECT_EQ(folder.read("usage_stats.json"), usage_stats_file_json({kFreshId, "1.0.4"}));
  }
  // Text after the object makes the file unreadable, so nothing is carried over and lastVersion is
  // written as null.
  folder.write("usage_stats.json", R"({"installId":"x"} trailing)");
  EXPECT_EQ(get_install_id(storage, queue, entropy), kFreshId);
  EXPECT_EQ(folder.read("usage_stats.json"), usage_stats_file_json({kFreshId, std::nullopt}));
}

TEST_F(InstallIdFixture, NoEntropyNoIdNoLine) {
  testing::LogCapture log;
  entropy.fail = true;
  EXPECT_EQ(get_install_id(storage, queue, entropy), std::nullopt);
  EXPECT_FALSE(folder.exists("usage_stats.json"));
  EXPECT_TRUE(log.matching("usage stats").empty());
}

TEST_F(InstallIdFixture, NothingIsSavedOnceSendingIsOff) {
  queue.sending = false;
  EXPECT_EQ(get_install_id(storage, queue, entropy), std::nullopt);
  EXPECT_FALSE(folder.exists("usage_stats.json"));
}

std::error_code refuse_stats_rename(const std::filesystem::path&, const std::filesystem::path&) {
  return std::make_error_code(std::errc::read_only_file_system);
}

TEST_F(InstallIdFixture, ASaveFailureMeansNoId) {
  testing::LogCapture log;
  detail::set_before_rename_hook_for_testing(&refuse_stats_rename);
  const auto id = get_install_id(storage, queue, entropy);
  // The hook outlives this test unless it is cleared, and it is cleared before the ASSERT below,
  // which can return early.
  detail::set_before_rename_hook_for_testing(nullptr);
  EXPECT_EQ(id, std::nullopt);
  ASSERT_EQ(log.matching("cannot save the install ID").size(), 1u);
  EXPECT_NE(log.matching("cannot save the install ID")[0].find("); not sending"), std::string::npos);
}

TEST_F(InstallIdFixture, DeleteTreatsMissingAsSuccess) {
  EXPECT_TRUE(delete_usage_stats_file(storage));
  folder.write("usage_stats.json", "{}");
  EXPECT_TRUE(delete_usage_stats_file(storage));
  EXPECT_FALSE(folder.exists("usage_stats.json"));
}

}  // namespace
}  // namespace brelvano::app::analytics
