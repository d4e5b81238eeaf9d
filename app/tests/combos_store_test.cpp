/*
 * Checks how saved combos are loaded from combos.json and written back, above all that content the
 * loader cannot use is not lost. Changes go through `save_one_more`, which loads, prepares the
 * file, appends and saves in that order, handing the entries kept by the load on to the save. A
 * file that is not an array is moved aside first, an unreadable entry inside an array is carried
 * along, and a path that cannot be read stops the change. Loading by itself leaves the file as it
 * was.
 */
#include "brelvano/app/combos_store.hpp"

#include "brelvano/core/template_json.hpp"
#include "support/log_capture.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brelvano::app {
namespace {

using testing::LogCapture;
using testing::TempFolder;

// Text of one saved combo with a single source. `extra` goes in before the closing brace and has
// to start with a comma; an empty one gives an entry without a version. The id is inserted as it
// is, without escaping, which lets a test place invalid bytes in it.
std::string entry(const std::string& id, const std::string& extra = R"(, "version": 2)") {
  return R"({"id": ")" + id +
         R"(", "name": "Work", "layout": "autoGrid", "sources": [{"app": {"bundleId": "org.acme.Editor", "appName": "Editor"}, "title": "Plan - Editor"}])" +
         extra + "}";
}

// Goes through the real reader, so the combo has the same form as one loaded from the file. The
// entry has to parse, because the result is dereferenced either way.
core::SessionTemplate new_combo(const std::string& id) {
  auto parsed = core::read_combo_entry(*core::parse_json(entry(id)));
  EXPECT_TRUE(parsed);
  return *parsed;
}

// What a combo-changing command does: load, make the file writable, save.
std::expected<void, IoError> save_one_more(const std::filesystem::path& folder, const core::SessionTemplate& combo) {
  auto file = load_combos(folder);
  // Has to come before the save, which would otherwise write over content that was not moved
  // aside. On failure the function returns here and nothing is written.
  if (auto ready = prepare_combos_write(folder, file); !ready) return ready;
  file.templates.push_back(combo);
  // Leaving out the kept entries would drop them from the file with this save.
  return save_combos(folder, file.templates, file.kept_entries);
}

TEST(Combos, NoFileListsNothingAndTheFirstSaveCreatesIt) {
  TempFolder folder;
  LogCapture log;
  const auto file = load_combos(folder.path());
  EXPECT_TRUE(file.templates.empty());
  // A missing file is not the same as a damaged one: there is nothing to move aside and nothing to
  // warn about.
  EXPECT_FALSE(file.not_an_array);
  EXPECT_TRUE(log.messages().empty());
  ASSERT_TRUE(save_one_more(folder.path(), new_combo("c1")));
  const auto again = load_combos(folder.path());
  ASSERT_EQ(again.templates.size(), 1u);
  EXPECT_EQ(again.templates[0].id, "c1");
}

// One content that is not a JSON array. The name becomes part of the test's name, so it may hold
// only letters, digits and underscores.
struct NotArrayCase {
  const char* name;
  std::string content;
};

class CombosNotAnArray : public ::testing::TestWithParam<NotArrayCase> {};

// Listing leaves the file alone; the next change moves it aside byte for byte
// and writes a new array holding only the new combo.
TEST_P(CombosNotAnArray, MovedAsideBeforeTheFirstChange) {
  const auto& c = GetParam();
  TempFolder folder;
  folder.write("combos.json", c.content);
  LogCapture log;
  Storage storage(folder.path());
  EXPECT_TRUE(list_saved_combos(storage).empty());
  EXPECT_TRUE(load_combos(folder.path()).not_an_array);
  EXPECT_EQ(folder.read("combos.json"), c.content);
  EXPECT_TRUE(log.messages().empty()) << log.messages().front();

  ASSERT_TRUE(save_one_more(folder.path(), new_combo("fresh")));
  // One warning for the whole change. The listing and the load before it logged nothing, so the
  // message belongs to the move.
  EXPECT_EQ(log.matching("combos.json").size(), 1u);
  EXPECT_EQ(log.matching("combos.json").at(0), "combos.json is not a JSON array; backing it up to combos.json.corrupt");
  EXPECT_EQ(folder.read("combos.json.corrupt"), c.content);
  const auto after = load_combos(folder.path());
  ASSERT_EQ(after.templates.size(), 1u);
  EXPECT_EQ(after.templates[0].id, "fresh");
  EXPECT_TRUE(after.kept_entries.empty());
}

// "[] []" begins with a valid array but has text after it. The truncated case keeps 30 characters
// of the entry and so ends at the opening quote of "layout". In the last case the single byte 0xE9
// is followed by a quote, which is not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(Table, CombosNotAnArray,
                         ::testing::Values(NotArrayCase{"object", R"({"id": "c1"})"},
                                           NotArrayCase{"empty", ""},
                                           NotArrayCase{"trailing_text", "[] []"},
                                           NotArrayCase{"truncated", "[" + entry("c1").substr(0, 30)},
                                           NotArrayCase{"not_utf8", "[" + entry("caf\xe9") + "]"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Combos, UnreadableEntriesAreKeptAndWrittenBackUnchanged) {
  TempFolder folder;
  const std::string newer = R"({"id": "v3", "name": "Later", "version": 3, "futureMember": [1, 2]})";
  // The newer entry stands between the two readable ones, so the write at the end has to move it:
  // a, v3, b becomes a, b, v3.
  folder.write("combos.json", "[" + entry("a") + ",\n" + newer + ",\n" + entry("b") + "]");
  LogCapture log;
  auto file = load_combos(folder.path());
  ASSERT_EQ(file.templates.size(), 2u);
  EXPECT_EQ(file.templates[0].id, "a");
  EXPECT_EQ(file.templates[1].id, "b");
  ASSERT_EQ(file.kept_entries.size(), 1u);
  EXPECT_EQ(log.matching("combos.json"),
            std::vector<std::string>{"combos.json: keeping unreadable entry untouched (combo schema version 3 is "
                                     "newer than this app supports (2))"});

  ASSERT_TRUE(prepare_combos_write(folder.path(), file));
  ASSERT_TRUE(save_combos(folder.path(), file.templates, file.kept_entries));
  const auto written = core::parse_json(folder.read("combos.json"));
  ASSERT_TRUE(written && written->is_array());
  ASSERT_EQ(written->size(), 3u);
  EXPECT_EQ((*written)[0]["id"], "a");
  EXPECT_EQ((*written)[1]["id"], "b");
  EXPECT_EQ((*written)[2], *core::parse_json(newer)) << "the untouched entry comes last";
}

TEST(Combos, OlderEntriesMigrateInMemoryOnly) {
  TempFolder folder;
  // The first entry has no version and gets migrated. The other two are already at version 2 and
  // differ in whether their focus index fits their single source.
  const std::string file_text = "[" + entry("old", "") + ", " + entry("two", R"(, "version": 2, "focusIndex": 2)") +
                                ", " + entry("one", R"(, "version": 2, "focusIndex": 0)") + "]";
  folder.write("combos.json", file_text);
  const auto file = load_combos(folder.path());
  ASSERT_EQ(file.templates.size(), 3u);
  EXPECT_EQ(file.templates[0].version, 2u);
  EXPECT_EQ(file.templates[0].sources.at(0).titlePattern, core::derive_title_pattern("Plan - Editor"));
  EXPECT_FALSE(file.templates[1].focusIndex) << "index 2 of one source is dropped";
  EXPECT_EQ(file.templates[2].focusIndex, 0u);
  EXPECT_FALSE(file.templates[2].sources.at(0).titlePattern) << "version 2 keeps no pattern";
  EXPECT_EQ(folder.read("combos.json"), file_text) << "loading writes nothing back";
}

TEST(Combos, AnEntryWithoutItsIdIsKeptWithTheReadersMessage) {
  TempFolder folder;
  folder.write("combos.json", R"([{"name": "No id", "layout": "autoGrid", "sources": [], "version": 2}])");
  LogCapture log;
  const auto file = load_combos(folder.path());
  EXPECT_TRUE(file.templates.empty());
  ASSERT_EQ(file.kept_entries.size(), 1u);
  // Matches only the start of the warning, since the reader's own message follows the colon.
  const auto warnings = log.matching("combos.json: keeping unreadable entry untouched (invalid combo JSON: ");
  EXPECT_EQ(warnings.size(), 1u);
}

TEST(Combos, AFileThatCannotBeReadIsNeverReplaced) {
  TempFolder folder;
  // A folder under the file's name cannot be read as a file, whatever the user's rights are.
  std::filesystem::create_directory(folder.path() / "combos.json");
  folder.write("combos.json/inside", "x");
  auto file = load_combos(folder.path());
  ASSERT_TRUE(file.unreadable);
  // The two flags lead to different outcomes: content that is not an array is moved aside and
  // replaced, while an unreadable path makes the change fail.
  EXPECT_FALSE(file.not_an_array);
  auto saved = save_one_more(folder.path(), new_combo("c1"));
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message.find("it was not changed"), std::string::npos);
  EXPECT_EQ(folder.read("combos.json/inside"), "x");
}

// A FIFO would make the open wait for a writer: it is a file that cannot be read,
// listed as nothing and never replaced.
TEST(Combos, AFifoIsNeverWaitedOnNorReplaced) {
  TempFolder folder;
  const auto path = folder.path() / "combos.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // The work runs in a child process, so a call that blocks ends the child and not the whole test
  // run.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // If the open waits for a writer, the alarm signal ends the child after five seconds.
    alarm(5);
    Storage storage(folder.path());
    // Each step has its own exit code, so the parent's check shows which one failed. `_exit` skips
    // destructors and exit handlers, which belong to the parent's copy of the test.
    if (!list_saved_combos(storage).empty()) _exit(1);
    if (!load_combos(folder.path()).unreadable) _exit(2);
    if (save_one_more(folder.path(), new_combo("c1"))) _exit(3);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Reads the type without opening the path, so the check cannot block on the FIFO either.
  EXPECT_EQ(std::filesystem::symlink_status(path).type(), std::filesystem::file_type::fifo);
}

TEST(Combos, AnEarlierCorruptFileIsKeptUnderANumber) {
  TempFolder folder;
  folder.write("combos.json", R"({"first": 1})");
  ASSERT_TRUE(save_one_more(folder.path(), new_combo("a")));
  folder.write("combos.json", R"({"second": 2})");
  ASSERT_TRUE(save_one_more(folder.path(), new_combo("b")));
  // The plain name holds the newest damaged file, and the earlier one ends up under number 1.
  EXPECT_EQ(folder.read("combos.json.corrupt"), R"({"second": 2})");
  EXPECT_EQ(folder.read("combos.json.corrupt.1"), R"({"first": 1})");
}

TEST(Combos, AFileAboveTheLimitIsMovedAsideUnread) {
  TempFolder folder;
  const auto path = folder.path() / "combos.json";
  folder.write("combos.json", "[]");
  // Grows the file with zero bytes to one byte above the limit, the smallest size that has to be
  // turned away.
  std::filesystem::resize_file(path, kStoredFileLimit + 1);
  EXPECT_TRUE(load_combos(folder.path()).not_an_array);
  ASSERT_TRUE(save_one_more(folder.path(), new_combo("c1")));
  // The full size shows that the file was moved as a whole and not cut down to the limit.
  EXPECT_EQ(std::filesystem::file_size(folder.path() / "combos.json.corrupt"), kStoredFileLimit + 1);
  EXPECT_EQ(load_combos(folder.path()).templates.size(), 1u);
}

TEST(Combos, AFailedMoveAsideStopsTheChange) {
  TempFolder folder;
  folder.write("combos.json", R"({"not": "an array"})");
  // A non-empty folder in the backup's place makes the rename fail.
  std::filesystem::create_directory(folder.path() / "combos.json.corrupt");
  folder.write("combos.json.corrupt/blocker", "x");
  auto saved = save_one_more(folder.path(), new_combo("c1"));
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message.find("could not be moved aside"), std::string::npos) << saved.error().message;
  EXPECT_EQ(folder.read("combos.json"), R"({"not": "an array"})") << "the only copy is kept";
}

}  // namespace
}  // namespace brelvano::app
