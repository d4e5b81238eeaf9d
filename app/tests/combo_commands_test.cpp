// The combo store's commands on a temporary settings folder with a frozen clock: what a save
// records of the running session, the id, name and order rules with their texts, and what
// each change leaves in combos.json.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <thread>

#include "command_test_support.hpp"
#include "commands/combos.hpp"
#include "commands/library.hpp"
#include "runtime/analytics/usage_queue.hpp"
#include "runtime/combos/combo_hotkeys.hpp"
#include "support/log_capture.hpp"
#include "support/temp_folder.hpp"

namespace brelvano::app {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::TempFolder;

// Milliseconds, and also the number that appears in the ids made for new combos.
constexpr std::int64_t kNow = 1765432109876;

// Two saves within one test fall in the same millisecond, which forces the id clash that real use
// seldom shows.
class FrozenClock final : public analytics::WallClock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(kNow));
  }
};

// One stored combo in the file's own form, with `sources` windows of app "org.example.App".
json stored_combo(const std::string& id, const std::string& name, std::optional<std::string> hotkey = std::nullopt) {
  // The combo has exactly one source. Its title and pattern fit together: the part before " - " is
  // replaced by a star.
  json source = {{"app", {{"appName", "App"}, {"bundleId", "org.example.App"}, {"exePath", nullptr}}},
                 {"blurRegions", json::array()},
                 {"freeformRect", nullptr},
                 {"title", "notes - App"},
                 {"titlePattern", "* - App"},
                 {"wholeWindowBlur", nullptr}};
  return {{"focusIndex", nullptr},
          {"hotkey", hotkey ? json(*hotkey) : json(nullptr)},
          {"id", id},
          {"layout", "autoGrid"},
          {"name", name},
          {"sources", json::array({source})},
          {"version", 2}};
}

class ComboCommands : public ::testing::Test {
 protected:
  // The state gets the temporary folder as its settings folder, so combos.json is read and written
  // there. The host shares the same state, so save and call act on one session and one file.
  void SetUp() override {
    state = std::make_shared<AppState>(nullptr, std::vector<capture::WindowInfo>{}, folder.path(),
                                       std::make_shared<SettingsCell>(core::default_settings()),
                                       core::new_session(1280, 720), std::chrono::steady_clock::now());
    host.state = state;
  }
  // The installed function is process-wide and a test's version refers to that test's local
  // variables, so it must not stay behind.
  void TearDown() override { install_reregister_combo_hotkeys(nullptr); }

  // Calls the command directly because this is the way to pass the frozen clock. The context has
  // no arguments; name and id go in as parameters.
  CommandReply save(const std::string& name, std::optional<std::string> id = std::nullopt) {
    CommandContext ctx{host, state, "save_combo", nullptr};
    return commands::save_combo(ctx, name, std::move(id), clock);
  }
  // Goes through the dispatcher by command name, so the arguments and the error codes are tested
  // in the form a caller sees.
  Answer call(const std::string& name, json args) { return testing::call(host, name, std::move(args)); }

  // A live session of windows 100, 101, ... titled "notes - App", "logs - App", ...
  void live_session(std::vector<std::string> titles) {
    std::lock_guard lock(state->session->lock);
    auto& session = state->session->value;
    // Saving is refused without a running session, so the status has to be set before any save.
    session.status = core::SessionStatus::Live;
    for (std::size_t i = 0; i < titles.size(); ++i) {
      // The window ids start at 100, while the session numbers its sources from 1. Later steps use
      // the source numbers. A failed assertion leaves just this helper, not the test that called
      // it.
      ASSERT_TRUE(core::add_session_source(session, 100 + i, "App", titles[i], {}, std::nullopt));
    }
  }
  void listed(capture::WindowId id, std::optional<std::string> app_id) {
    capture::WindowInfo info;
    info.id = id;
    info.app_name = "App";
    info.app_id = std::move(app_id);
    std::lock_guard lock(state->runtime.lock);
    // A save looks here for the application id of a window. A source whose window was not listed
    // is saved without one.
    state->runtime.value.last_windows[id] = info;
  }
  json file() const { return json::parse(folder.read("combos.json")); }
  void write_file(const json& value) const { folder.write("combos.json", value.dump()); }

  // Declared before the state so that it is destroyed after the fixture's own hold on it.
  TempFolder folder;
  FrozenClock clock;
  testing::FakeDispatchHost host;
  std::shared_ptr<AppState> state;
};

TEST_F(ComboCommands, SavesInOneMillisecondCountUpAndEachQueuesComboSaved) {
  // The queue is shared by the whole process, so old events are cleared first, and at the end it
  // is emptied and switched off again.
  auto& queue = analytics::usage_queue();
  queue.sending = true;
  {
    std::lock_guard lock(queue.queue_lock);
    queue.events.clear();
  }
  live_session({"notes - App"});
  const auto t = std::to_string(kNow);
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    {
      std::lock_guard lock(queue.features_lock);
      queue.features_seen.clear();  // each save may queue its event again
    }
    const auto reply = save("Work");
    ASSERT_TRUE(reply) << reply.error().message;
    ids.push_back(json::parse(*reply)["id"]);
  }
  // The first id is built from the time alone. The next save finds it taken and adds -1, the third
  // finds both taken and adds -2.
  EXPECT_EQ(ids, (std::vector<std::string>{"combo-" + t, "combo-" + t + "-1", "combo-" + t + "-2"}));
  const auto stored = file();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[2]["id"], "combo-" + t + "-2");
  EXPECT_EQ(stored[2]["hotkey"], nullptr);
  int saved_events = 0;
  {
    std::lock_guard lock(queue.queue_lock);
    for (const auto& e : queue.events) {
      // The queue can hold other kinds of event, so the kind is tested before the feature is read.
      // The comparison adds 1 or 0.
      if (const auto* used = std::get_if<analytics::FeatureUsed>(&e.event)) {
        saved_events += used->feature == analytics::FeatureName::ComboSaved;
      }
    }
    queue.events.clear();
  }
  queue.sending = false;
  EXPECT_EQ(saved_events, 3);
}

TEST_F(ComboCommands, ASaveOverAnIdKeepsItsPlaceAndHotKeyAndANewIdGoesLast) {
  // The first combo has a hot key and one source, so the save over it can show what is kept and
  // what is replaced.
  write_file(json::array({stored_combo("first", "First", "Ctrl+Alt+7"), stored_combo("second", "Second")}));
  live_session({"draft - Editor", "build - Term"});
  // No hot key is passed, so the one in the reply can come only from the stored combo. The sources
  // are replaced as a whole: one before, two after.
  auto over = save("Renewed", "first");
  ASSERT_TRUE(over) << over.error().message;
  const auto reply = json::parse(*over);
  EXPECT_EQ(reply["hotkey"], "Ctrl+Alt+7");
  EXPECT_EQ(reply["name"], "Renewed");
  EXPECT_EQ(reply["sources"].size(), 2u);
  // An id may be given for a combo that does not exist yet. It is used as it stands and the combo
  // is added at the end.
  auto fresh = save("Fresh", "my_combo-2");
  ASSERT_TRUE(fresh);
  const auto stored = file();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0]["id"], "first");
  EXPECT_EQ(stored[0]["name"], "Renewed");
  EXPECT_EQ(stored[0]["hotkey"], "Ctrl+Alt+7");
  EXPECT_EQ(stored[0]["sources"][1]["title"], "build - Term");
  // Only the part after the separator is kept, so "build - Term" matches later windows of the same
  // application with other titles.
  EXPECT_EQ(stored[0]["sources"][1]["titlePattern"], "* - Term");
  EXPECT_EQ(stored[1]["id"], "second");
  EXPECT_EQ(stored[2]["id"], "my_combo-2");
  EXPECT_EQ(stored[2]["hotkey"], nullptr);
}

TEST_F(ComboCommands, ABoostedSessionSavesThePreBoostArrangementAndEachWindowsIdentity) {
  // These become sources 1, 2 and 3 at positions 0, 1 and 2. The second title has no " - " in it,
  // which leaves its pattern null below.
  live_session({"notes - Editor", "logs", "build - Term"});
  // Windows 100 and 101 are listed with a path and a plain id. Window 102 is left out on purpose,
  // for the case where neither is known.
  listed(100, "/usr/bin/xterm");
  listed(101, "org.example.Editor");
  {
    std::lock_guard lock(state->session->lock);
    auto& session = state->session->value;
    session.layout = core::LayoutKind::FocusFilmstrip;
    session.focus = 2;
    ASSERT_TRUE(core::set_session_freeform_rect(session, 1, {0.1f, 0.2f, 0.5f, 0.5f}));
    ASSERT_TRUE(core::add_session_blur_region(session, 3, {0.25f, 0.25f, 0.5f, 0.5f}, core::BlurStyle::SolidFill));
    session.sources[2].wholeBlur = core::BlurStyle::Blur;
    // Boosting has to remember layout, focus and freeform cells as they are now, so the steps
    // above must come first and the changes below must not reach the saved combo.
    ASSERT_TRUE(core::boost_source(session, 3));
    // What the boost shows is not what is saved.
    session.layout = core::LayoutKind::AutoGrid;
    session.focus = 3;
    session.freeform.clear();
  }
  auto saved = save("Boosted");
  ASSERT_TRUE(saved) << saved.error().message;
  const auto reply = json::parse(*saved);
  EXPECT_EQ(reply["layout"], "focusFilmstrip");
  // Focus is held as source number 2 but saved as a position counted from zero, so it becomes 1.
  EXPECT_EQ(reply["focusIndex"], 1);
  const auto& sources = reply["sources"];
  // The first is the one with a freeform cell; 0.1 reads 0.1 in the reply, members in
  // declaration order.
  EXPECT_NE(saved->find(R"("freeformRect":{"x":0.1,"y":0.2,"w":0.5,"h":0.5})"), std::string::npos) << *saved;
  EXPECT_EQ(sources[1]["freeformRect"], nullptr);
  // A path goes to exePath, any other id to bundleId, a window no longer listed to neither.
  EXPECT_NE(saved->find(R"({"app":{"bundleId":null,"exePath":"/usr/bin/xterm","appName":"App"},)"), std::string::npos);
  // Compared as parsed values, where member order plays no part. The checks on the raw text are
  // the ones that pin the order.
  EXPECT_EQ(sources[1]["app"], (json{{"bundleId", "org.example.Editor"}, {"exePath", nullptr}, {"appName", "App"}}));
  EXPECT_EQ(sources[2]["app"], (json{{"bundleId", nullptr}, {"exePath", nullptr}, {"appName", "App"}}));
  EXPECT_EQ(sources[1]["titlePattern"], nullptr);
  EXPECT_NE(saved->find(R"("blurRegions":[{"rectNormalized":{"x":0.25,"y":0.25,"w":0.5,"h":0.5},"style":"solidFill"}])"),
            std::string::npos);
  // Source 3 has both a blur region and a blur of the whole window, and the two are saved side by
  // side.
  EXPECT_EQ(sources[2]["wholeWindowBlur"], "blur");
  // The file keeps the 32-bit value widened.
  const auto text = folder.read("combos.json");
  // The nearest 32-bit float to 0.1 prints this way as a double. The reply shortens it, the file
  // does not. Values such as 0.25 are exact and look alike in both.
  EXPECT_NE(text.find(R"("x": 0.10000000149011612)"), std::string::npos) << text;
}

TEST_F(ComboCommands, NamesAndIdsFollowTheirRulesWithTheirTexts) {
  const std::string empty = "combo name must not be empty";
  const std::string too_long = "combo name must be at most 100 characters, without control characters";
  const std::string bad_id = "combo id must be 1-64 characters of [A-Za-z0-9_-]";
  // Each of these letters takes two bytes in UTF-8, so 100 of them are 200 bytes. The name is
  // accepted because the limit counts characters.
  std::string accented;
  for (int i = 0; i < 100; ++i) accented += "\xC3\xA9";
  struct Case {
    std::string name;
    std::optional<std::string> id;
    std::string refusal;  // empty: saved, under `stored` when given
    std::string stored = {};
  };
  // Outer white space is trimmed before the checks, so a tab at the end passes while one inside is
  // refused. U+0085 and U+007F count as control characters, and U+3000 as white space, so a name
  // made of it is empty. The literal is split before "b", which would otherwise be read as another
  // hex digit. An id that is given but empty is refused and not treated as absent.
  const std::vector<Case> cases = {
      {"  Work \t", std::nullopt, "", "Work"},
      {std::string(100, 'n'), std::nullopt, ""},
      {std::string(101, 'n'), std::nullopt, too_long},
      {accented, std::nullopt, ""},
      {"a\tb", std::nullopt, too_long},
      {"a\xC2\x85" "b", std::nullopt, too_long},
      {"a\x7F", std::nullopt, too_long},
      {" \xE3\x80\x80 ", std::nullopt, empty},
      {"", std::nullopt, empty},
      {"Named", std::string(64, 'a'), ""},
      {"Named", "", bad_id},
      {"Named", std::string(65, 'a'), bad_id},
      {"Named", "a.b", bad_id},
      {"Named", "caf\xC3\xA9", bad_id},
  };
  // Without a session nothing is checked further.
  EXPECT_EQ(save("Work").error(), CommandError::no_session());
  live_session({"notes - App"});
  for (const auto& c : cases) {
    const auto reply = save(c.name, c.id);
    if (c.refusal.empty()) {
      ASSERT_TRUE(reply) << c.name << ": " << reply.error().message;
      EXPECT_EQ(json::parse(*reply)["name"], c.stored.empty() ? c.name : c.stored);
    } else {
      ASSERT_FALSE(reply) << c.name;
      // Compares the whole error, so the kind has to match as well as the text.
      EXPECT_EQ(reply.error(), CommandError::invalid_argument(c.refusal)) << c.name;
    }
  }
  // rename_combo shares the name rule and checks it before it looks for the combo.
  EXPECT_EQ(call("rename_combo", {{"id", "nowhere"}, {"name", "  "}}).message(), empty);
  // Uses the 64-letter id that one of the accepted cases has just saved. The new name is trimmed
  // as in a save.
  const auto renamed = call("rename_combo", {{"id", std::string(64, 'a')}, {"name", "  Better  "}});
  ASSERT_TRUE(renamed.ok) << renamed.text;
  EXPECT_EQ(json::parse(renamed.text)["name"], "Better");
}

TEST_F(ComboCommands, ReorderRefusesAnythingButAPermutationOfTheReadableIds) {
  // The middle entry has an id and nothing else, so it cannot be read as a combo, but it must
  // survive in the file.
  write_file(json::array({stored_combo("a", "A"), json{{"id", "ghost"}}, stored_combo("b", "B")}));
  const std::string refusal = "order must list every combo id exactly once";
  // In turn: a repeated id with the right count, an unknown id too many, one missing, an unknown
  // id with the right count, and the id of the unreadable entry. Comparing lengths alone would let
  // the first and the fourth through.
  for (const json& order : {json::array({"a", "a"}), json::array({"a", "b", "c"}), json::array({"a"}),
                            json::array({"a", "c"}), json::array({"a", "b", "ghost"})}) {
    const auto answer = call("reorder_combos", {{"order", order}});
    EXPECT_EQ(answer.code(), "invalidArgument") << order.dump();
    EXPECT_EQ(answer.message(), refusal) << order.dump();
  }
  // Refusals leave the file as it was (the unreadable entry still second).
  EXPECT_EQ(file()[1], (json{{"id", "ghost"}}));
  const auto done = call("reorder_combos", {{"order", json::array({"b", "a"})}});
  ASSERT_TRUE(done.ok) << done.text;
  const auto reply = json::parse(done.text);
  // The reply holds the two readable combos, while the file still has three entries. The
  // unreadable one moves behind the ordered ones.
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(reply[0]["id"], "b");
  const auto stored = file();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0]["id"], "b");
  EXPECT_EQ(stored[1]["id"], "a");
  EXPECT_EQ(stored[2], (json{{"id", "ghost"}}));
}

TEST_F(ComboCommands, RenameAndDeleteOfAnIdOnlyAnUnreadableEntryHasAreNotFound) {
  // The first entry has an id and a name but not the other members, so a search through the raw
  // file would find it. The commands search the readable combos.
  write_file(json::array({json{{"id", "ghost"}, {"name", "Ghost"}}, stored_combo("a", "A")}));
  for (const char* command : {"rename_combo", "delete_combo"}) {
    json args = {{"id", "ghost"}};
    // Compared through string_view because two char pointers would be compared by address, not by
    // their letters.
    if (std::string_view(command) == "rename_combo") args["name"] = "Found";
    const auto answer = call(command, args);
    EXPECT_EQ(answer.code(), "notFound") << command;
    EXPECT_EQ(answer.message(), "combo ghost not found") << command;
  }
  // Nothing was written: the unreadable entry is still first.
  EXPECT_EQ(file()[0]["id"], "ghost");
  // Ids compare exactly.
  EXPECT_EQ(call("delete_combo", {{"id", "A"}}).message(), "combo A not found");
}

TEST_F(ComboCommands, DeletingTheLastComboWritesAnEmptyArrayAndWithdrawsItsShortcut) {
  write_file(json::array({stored_combo("keyed", "Keyed", "Ctrl+Alt+7"), stored_combo("plain", "Plain")}));
  std::vector<std::pair<std::string, std::optional<std::string>>> withdrawn;
  // Atomic because it is written on the helper thread and read on the test's own.
  std::atomic<bool> lock_was_held{false};
  install_reregister_combo_hotkeys(
      [&](const AppHandle&, const std::string& id,
          const std::optional<std::string>& accelerator) -> std::expected<void, CommandError> {
        withdrawn.emplace_back(id, accelerator);
        // The rebuild lock is held around the whole delete: another thread cannot take it.
        std::thread([&] {
          // A thread that may already own the lock cannot test it with try_lock, so a second
          // thread asks. If it does get the lock it gives it back at once, or the delete would be
          // left waiting.
          const bool free = hotkey_rebuild_lock().try_lock();
          if (free) hotkey_rebuild_lock().unlock();
          lock_was_held = !free;
        }).join();
        // Withdrawing fails on purpose: the delete must still succeed and just log the reason.
        return std::unexpected(CommandError::invalid_argument("no such shortcut"));
      });
  // Opened at debug level to catch the message about the failed withdrawal.
  testing::LogCapture logs("debug");
  const auto keyed = call("delete_combo", {{"id", "keyed"}});
  EXPECT_TRUE(keyed.ok) << keyed.text;
  EXPECT_EQ(keyed.text, "null");
  // An empty accelerator next to the id is how a shortcut is withdrawn.
  EXPECT_EQ(withdrawn, (std::vector<std::pair<std::string, std::optional<std::string>>>{{"keyed", std::nullopt}}));
  EXPECT_TRUE(lock_was_held);
  EXPECT_EQ(logs.matching("unregister combo hotkey: no such shortcut").size(), 1u);
  // A combo without a shortcut touches no registration.
  EXPECT_TRUE(call("delete_combo", {{"id", "plain"}}).ok);
  EXPECT_EQ(withdrawn.size(), 1u);
  // The file is kept as an empty array and not removed, even though the last combo is gone.
  EXPECT_EQ(folder.read("combos.json"), "[]");
}

TEST_F(ComboCommands, AnObjectFileListsAsNothingAndTheNextSaveMovesItAside) {
  // Valid JSON, but an object where an array is needed, so parsing alone does not reveal the
  // problem.
  const std::string object = R"({"combos": [1, 2]})";
  folder.write("combos.json", object);
  const auto listed = call("list_combos", json::object());
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(listed.text, "[]");
  // Listing must not touch the file. Setting it aside is left to the first command that writes.
  EXPECT_EQ(folder.read("combos.json"), object);
  live_session({"notes - App"});
  testing::LogCapture logs;
  ASSERT_TRUE(save("After"));
  EXPECT_EQ(logs.matching("combos.json is not a JSON array; backing it up to combos.json.corrupt").size(), 1u);
  // The old content is kept byte for byte, and the new file starts with the saved combo alone.
  EXPECT_EQ(folder.read("combos.json.corrupt"), object);
  const auto stored = file();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["name"], "After");
  // The readable combos come back in file order, in the reply's member order.
  const auto again = call("list_combos", json::object());
  // In the file's alphabetical order focusIndex would come first. Here version and id lead, and
  // the id ends in the time, so just the start of the text is compared.
  EXPECT_TRUE(again.text.starts_with(R"([{"version":2,"id":"combo-)")) << again.text;
}

}  // namespace
}  // namespace brelvano::app
