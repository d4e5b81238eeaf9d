// The menu-bar menu and Studio's window in the real program, on a desktop that openbox
// manages. Xvfb has no panel to show the status item, so the menu is read and clicked as a
// panel does it, over the test's own session bus; Studio is closed as a window manager closes
// it (a close request), reopened from the menu and by a second launch, and its focus sends an
// idle Presenter to the back.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "brelvano/core/brand.hpp"
#include "brelvano/image/image.hpp"
#include "program/desktop.hpp"
#include "support/dbus_menu.hpp"
#include "support/temp_folder.hpp"

namespace brelvano::app {
namespace {

using namespace testing;
using nlohmann::json;
using platform::testing::DbusMenuNode;

// Checks the tray menu and Studio's window from outside the program, through the menu tree on the
// bus, the X server's window properties and the program's log and replies. Menu checks turn the
// tree into Row values and compare the whole list with expected_menu, so a changed label, order or
// enabled flag fails them. Clicks go through choose, window actions through shell tools or
// activate. The program answers these later, so the tests poll with eventually or wait_log before
// relying on a result. The helpers keep nothing between calls: each one reads the menu or opens an
// X connection anew, and so sees the present state.
constexpr const char* kBusName = "com.tivrelund.brelvano";
constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/brelvano/Menu";

std::optional<DbusMenuNode> tray_menu() { return platform::testing::read_dbus_menu(kBusName, kMenuPath); }

// One row of the menu as a panel shows it: "-" for a separator, the label otherwise, and
// whether it can be chosen.
struct Row {
  std::string label;
  bool enabled = true;
  std::vector<Row> children;
  // Compares the children too, in order and at every depth, so one comparison of two lists covers
  // the submenu as well.
  bool operator==(const Row&) const = default;
};
// Lets a failed comparison print readable rows. A row that can't be chosen stands in parentheses
// and a submenu in brackets, for example "(Bring to front) [(No shared windows); ]".
std::ostream& operator<<(std::ostream& out, const Row& row) {
  out << (row.enabled ? "" : "(") << row.label << (row.enabled ? "" : ")");
  if (!row.children.empty()) {
    out << " [";
    for (const auto& child : row.children) out << child << "; ";
    out << "]";
  }
  return out;
}
// Keeps the order in which the node shows its children and calls itself for a child marked as a
// submenu. Any other child gets an empty list, which is what the expected rows hold for plain
// items.
std::vector<Row> rows_of(const DbusMenuNode& node) {
  std::vector<Row> rows;
  for (const auto* child : node.shown()) {
    Row row{child->type == "separator" ? "-" : child->label, child->enabled, {}};
    if (child->children_display == "submenu") row.children = rows_of(*child);
    rows.push_back(std::move(row));
  }
  return rows;
}
// A menu that can't be read gives an empty list. That never equals the eleven rows of
// expected_menu, so a polling caller just tries again.
std::vector<Row> tray_rows() {
  const auto menu = tray_menu();
  return menu ? rows_of(*menu) : std::vector<Row>{};
}

// The menu in the state given, with the Bring-to-front submenu `front`.
std::vector<Row> expected_menu(const std::string& sharing, bool sharing_on, bool remote_on, std::vector<Row> front) {
  // Taken before the placeholder goes in, because front is not empty afterwards. With no sources
  // the submenu is disabled and holds one disabled row; with two it is enabled and holds those
  // two.
  const bool listed = !front.empty();
  if (!listed) front = {{"No shared windows", false, {}}};
  // Only the sharing row, the remote row and the submenu depend on the arguments. The call row and
  // both screenshot rows are expected disabled in every comparison.
  return {{"Open Brelvano Studio", true, {}},
          {"-", true, {}},
          {"No call detected", false, {}},
          {sharing, sharing_on, {}},
          {"Show remote", remote_on, {}},
          {"Bring to front", listed, front},
          {"-", true, {}},
          {"Visible in screenshots", false, {}},
          {"Allow screenshots for 5 minutes", false, {}},
          {"-", true, {}},
          {"Quit Brelvano", true, {}}};
}

// Chooses the item labelled `label` (in the submenu too), as a panel does; whether it was there.
bool choose(const std::string& label) {
  // The menu is read again for each choice, so the id that is clicked comes from the menu as it is
  // now and not from an earlier comparison.
  const auto menu = tray_menu();
  if (!menu) return false;
  // A std::function, because the lambda calls itself by name. The last return spells out its type
  // so that all the returns agree on one.
  std::function<std::optional<std::int32_t>(const DbusMenuNode&)> find = [&](const DbusMenuNode& node) {
    for (const auto* child : node.shown()) {
      // The search goes depth first in the order shown, and an item is tested before its submenu
      // is entered, so of two equal labels the first one found is clicked. Whether the item is
      // enabled is not looked at here.
      if (child->label == label) return std::optional(child->id);
      if (auto inner = find(*child)) return inner;
    }
    return std::optional<std::int32_t>();
  };
  const auto id = find(*menu);
  // An unknown label ends the expression before the id is read, and nothing is clicked.
  return id && platform::testing::click_dbus_menu(kBusName, kMenuPath, *id);
}

// A root or window property of 32-bit words, on a connection of the test's own.
std::vector<std::uint32_t> words(std::optional<unsigned long> window, const char* name, xcb_atom_t type) {
  std::vector<std::uint32_t> out;
  // xcb_connect returns an object even when it fails, so the error is asked for separately, and
  // the disconnect at the end is needed on both paths.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) == 0) {
    // Without a window the property is read from the root of the first screen, where the window
    // manager keeps the active window and the stacking list.
    const xcb_window_t target = window ? static_cast<xcb_window_t>(*window)
                                       : xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // The 1 asks only for an existing atom: a name nobody has used yet gives none, and the result
    // stays empty instead of the test creating the atom.
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::strlen(name), name), nullptr);
    if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
      // The length counts 32-bit units, so at most 4096 words are read. A missing property or one
      // of another type brings no values, and the caller gets an empty list.
      auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, target, atom->atom, type, 0, 4096), nullptr);
      if (reply != nullptr && reply->format == 32) {
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        // The length is in bytes: 8 bytes are 2 words. The words are copied out here because they
        // lie inside the reply, which is freed next.
        out.assign(v, v + xcb_get_property_value_length(reply) / 4);
      }
      std::free(reply);
    }
    std::free(atom);
  }
  xcb_disconnect(c);
  return out;
}
// Empty only when the property has no value. A window manager that reports no active window with a
// 0 yields 0, which equals no real window.
std::optional<std::uint32_t> tray_active_window() {
  const auto active = words(std::nullopt, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
  return active.empty() ? std::nullopt : std::optional(active.front());
}
// Bottom to top.
std::vector<std::uint32_t> tray_stacking() { return words(std::nullopt, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW); }
// True only when both windows are in the list and a comes first: with the order {presenter,
// xterm}, below(presenter, xterm) holds. A window missing from the list makes it false, so a false
// result does not mean that a is above b.
bool below(unsigned long a, unsigned long b) {
  const auto order = tray_stacking();
  const auto at_a = std::ranges::find(order, a);
  const auto at_b = std::ranges::find(order, b);
  return at_a != order.end() && at_b != order.end() && at_a < at_b;
}

// Gone is also the answer when the X server can't be reached. Unmapped includes a window that is
// mapped itself but has an unmapped ancestor, since only the viewable state counts as Viewable.
enum class MapState { Gone, Unmapped, Viewable };
MapState map_state(unsigned long window) {
  MapState state = MapState::Gone;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) == 0) {
    auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    // For a destroyed window the server sends an error instead of a reply, the pointer is null and
    // the state stays Gone.
    if (reply != nullptr) state = reply->map_state == XCB_MAP_STATE_VIEWABLE ? MapState::Viewable : MapState::Unmapped;
    std::free(reply);
  }
  xcb_disconnect(c);
  return state;
}
// ICCCM's WM_STATE: 1 normal, 3 iconic; none while withdrawn.
std::optional<std::uint32_t> wm_state(unsigned long window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  std::optional<std::uint32_t> state;
  if (xcb_connection_has_error(c) == 0) {
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 8, "WM_STATE"), nullptr);
    if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
      // The same atom names the property and its type. The property holds two words, the state and
      // an icon window, and only the first is used.
      auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom->atom, atom->atom, 0, 2), nullptr);
      // At least one whole word must be there before it is read. A property that is absent has
      // format 0 and leaves the state empty.
      if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        state = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      }
      std::free(reply);
    }
    std::free(atom);
  }
  xcb_disconnect(c);
  return state;
}

// A process that has exited but has not been waited for still has its /proc entry and still
// accepts signal 0, so the state letter is read and Z counts as ended. In "412 (brelvano) Z 400"
// the letter is two places after the last parenthesis; the last one is sought because the name may
// contain others.
bool ended(pid_t pid) {
  const auto stat = brelvano::testing::webdriver::read_text_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat[close + 2] == 'Z');
}

// Another launch of the program, as a user starts it again; its exit status.
std::optional<int> launch_again() {
  char* argv[] = {const_cast<char*>(BRELVANO_EXECUTABLE), nullptr};
  pid_t pid = 0;
  // The child gets the test's own environment, including the display.
  if (posix_spawn(&pid, BRELVANO_EXECUTABLE, nullptr, nullptr, argv, environ) != 0) return std::nullopt;
  int status = 0;
  // WNOHANG keeps the wait from blocking, so eventually can set the time limit. The call that
  // returns the pid also collects the child, and polling stops there.
  const bool done = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!done) {
    // A launch that hangs is killed and then waited for without a limit, so that it neither runs
    // on into the next step nor stays as a zombie.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
  }
  // Death by a signal gives no status. Comparing the result with 0 therefore fails alike for a
  // failed start, a hang, a crash and a nonzero exit.
  return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
}

// Builds the submenu's rows from the session state: appName "XTerm" and title "log" become "XTerm:
// log". The submenu has to list the sources in the state's order. The state must have a sources
// entry, because indexing a const json by a missing key is undefined.
std::vector<Row> front_rows(const json& state) {
  std::vector<Row> rows;
  for (const auto& s : state["sources"]) {
    rows.push_back({s.value("appName", "") + ": " + s.value("title", ""), true, {}});
  }
  return rows;
}

class TrayProgram : public OnOpenbox {};

// One program goes through idle, draft, live, paused, live again and quit. Each step starts from
// the state the one before it left, so the order can't be changed freely.
TEST_F(TrayProgram, TheMenuOnTheBusFollowsTheSessionAndItsItemsGoLivePauseAndQuit) {
  // The status item's icon goes to the user's runtime folder, for the user alone whatever
  // the umask would give.
  brelvano::app::testing::TempFolder runtime;
  const auto icon = runtime.path() / "brelvano-tray.png";
  // The XDG specification requires the runtime folder to belong to the user alone, with mode 0700.
  std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
  // The program inherits the umask when it starts. With 0 no bits are masked off, so the 0600
  // checked below has to come from the program itself. The test's own value is put back once the
  // program has been started.
  const mode_t umask_before = ::umask(0);
  // The remote stays away unless asked for, so that the menu's remote item keeps its text.
  DrivenProgram program({.settings = {{"showFloatingRemote", false}},
                         .test_capture = true,
                         .environment = {{"XDG_RUNTIME_DIR", runtime.path().string()}},
                         .record_exit_status = true});
  ::umask(umask_before);
  ASSERT_TRUE(program.ok()) << program.log();
  std::vector<Row> rows;
  // The assignment inside the condition keeps the last rows read, so a failure prints what the
  // menu really showed.
  EXPECT_TRUE(eventually([&] { return (rows = tray_rows()) == expected_menu("Go Live", false, false, {}); }))
      << ::testing::PrintToString(rows);

  struct stat icon_stat {};
  // lstat does not follow links, so a symbolic link in the icon's place would fail the
  // regular-file check.
  ASSERT_EQ(::lstat(icon.c_str(), &icon_stat), 0) << icon;
  EXPECT_TRUE(S_ISREG(icon_stat.st_mode));
  EXPECT_EQ(icon_stat.st_mode & 07777, 0600u);
  std::ifstream icon_file(icon, std::ios::binary);
  const std::vector<std::uint8_t> png{std::istreambuf_iterator<char>(icon_file), std::istreambuf_iterator<char>()};
  const auto decoded = image::decode_png(png, image::PixelFormat::Rgba, image::DecodeLimits{});
  ASSERT_TRUE(decoded.has_value()) << "not a PNG: " << png.size() << " bytes";
  EXPECT_EQ(decoded->width, static_cast<std::uint32_t>(core::kTrayIconSide));
  EXPECT_EQ(decoded->height, static_cast<std::uint32_t>(core::kTrayIconSide));
  // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not both pixel
  // buffers.
  EXPECT_TRUE(decoded->pixels == core::render_panel_tray_icon()) << "the drawn mark, pixel for pixel";
  std::vector<std::string> leftovers;
  for (const auto& entry : std::filesystem::directory_iterator(runtime.path())) {
    // The dot at the end of the prefix leaves the icon itself out and catches names that continue
    // after it.
    if (entry.path().filename().string().starts_with("brelvano-tray.png.")) leftovers.push_back(entry.path());
  }
  EXPECT_TRUE(leftovers.empty()) << "no temporary file stays: " << ::testing::PrintToString(leftovers);

  // Whatever the capture mode, the menu never says the windows are hidden.
  for (const char* mode : {"always", "never", "automatic"}) {
    // The whole settings object is read, changed in one field and sent back, so the other settings
    // keep their values.
    auto settings = program.call("get_settings");
    settings["captureMode"] = mode;
    ASSERT_TRUE(program.reply("set_settings", {{"settings", settings}}).value("ok", false)) << mode;
    // The menu expected next is the one already shown, so it can't prove that the new mode
    // arrived; this reply does.
    ASSERT_EQ(program.call("get_capture_state")["captureMode"], mode);
    EXPECT_TRUE(eventually([&] { return (rows = tray_rows()) == expected_menu("Go Live", false, false, {}); }))
        << mode << ": " << ::testing::PrintToString(rows);
  }

  // A draft of two test patterns: Go Live can be chosen, the remote not yet.
  const auto listing = program.value("list_windows", "{includeTestPatterns: true}");
  ASSERT_TRUE(listing.is_array() && listing.size() >= 2) << listing.dump();
  // With present false the session stops at a draft and no Presenter opens yet.
  ASSERT_TRUE(program.invoke("start_session", "{request: {windows: [" + listing[0]["id"].dump() + "," +
                                                  listing[1]["id"].dump() + "], present: false}}")
                  .starts_with("ok "))
      << program.log();
  ASSERT_TRUE(eventually([&] { return program.session_state()["status"] == "draft"; }));
  // Taken once from the draft and used for the live and paused menus too, so those comparisons
  // also require the submenu to stay the same.
  const auto front = front_rows(program.session_state());
  ASSERT_EQ(front.size(), 2u);
  EXPECT_TRUE(eventually([&] { return (rows = tray_rows()) == expected_menu("Go Live", true, false, front); }))
      << ::testing::PrintToString(rows);

  // Go Live from the menu opens the Presenter on the draft.
  ASSERT_TRUE(choose("Go Live"));
  EXPECT_TRUE(eventually([&] { return program.session_state()["status"] == "live"; })) << program.log();
  EXPECT_TRUE(eventually([] { return presenter_window().has_value(); }));
  EXPECT_TRUE(eventually([&] { return (rows = tray_rows()) == expected_menu("Pause", true, true, front); }))
      << ::testing::PrintToString(rows);

  ASSERT_TRUE(choose("Pause"));
  EXPECT_TRUE(eventually([&] { return program.call("get_session_state")["status"] == "paused"; }));
  // A paused session offers Go Live again, as a draft does, but the remote can still be chosen; in
  // the draft it could not.
  EXPECT_TRUE(eventually([&] { return (rows = tray_rows()) == expected_menu("Go Live", true, true, front); }))
      << ::testing::PrintToString(rows);
  ASSERT_TRUE(choose("Go Live"));
  EXPECT_TRUE(eventually([&] { return program.call("get_session_state")["status"] == "live"; }));

  // The floating remote (which never shows by itself here) comes when asked for and goes
  // again; the item names what it will do.
  ASSERT_TRUE(choose("Show remote"));
  EXPECT_TRUE(program.wait_log("floating remote toggled: shown")) << program.log();
  EXPECT_TRUE(eventually([] { return find_window_by_name("^Brelvano Remote$").has_value(); }));
  // The label changes only once the menu has been updated. Until then choose finds nothing and
  // returns false, so polling it waits for the new label and clicks it.
  ASSERT_TRUE(eventually([] { return choose("Hide remote"); }));
  EXPECT_TRUE(program.wait_log("floating remote toggled: hidden")) << program.log();

  ASSERT_TRUE(choose("Quit Brelvano"));
  EXPECT_TRUE(program.wait_log("Brelvano quitting")) << program.log();
  EXPECT_TRUE(eventually([&] { return ended(program.pid()); }));
  // Polled separately from the process's end, because the recorded status may arrive a little
  // later.
  EXPECT_TRUE(eventually([&] { return program.exit_status().has_value(); }));
  EXPECT_EQ(program.exit_status(), 0);
  // One copy of the log, so that the position found for the first line can be used to search for
  // the second after it.
  const auto log = program.log();
  const auto quit = log.find("Quit Brelvano (menu bar)");
  ASSERT_NE(quit, std::string::npos) << log;
  EXPECT_NE(log.find("Brelvano quitting", quit), std::string::npos) << "the exit comes after the menu's line";
  EXPECT_FALSE(presenter_window().has_value());
}

TEST_F(TrayProgram, ClosingStudioKeepsItInTheMenuBarAndItComesBackFromTheMenuAndASecondLaunch) {
  DrivenProgram program({});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto studio = find_window_by_name("^Brelvano Studio$");
  ASSERT_TRUE(studio.has_value());
  // The value lives in the page's window object. A reload or a new page would lose it, and the
  // later read would give 'gone'.
  ASSERT_EQ(program.studio().run("window.__kept = 'still here'; done(window.__kept);"), "still here");

  // A close request, as the window manager's close button sends it.
  run_command("wmctrl -c 'Brelvano Studio'");
  EXPECT_TRUE(program.wait_log("Brelvano Studio closed: running in the menu bar")) << program.log();
  EXPECT_TRUE(eventually([&] { return map_state(*studio) == MapState::Unmapped; }));
  // Signal 0 delivers nothing; the call only reports whether the pid exists.
  EXPECT_EQ(::kill(program.pid(), 0), 0) << "the program runs on";

  ASSERT_TRUE(eventually([] { return choose("Open Brelvano Studio"); }));
  EXPECT_TRUE(eventually([&] { return map_state(*studio) == MapState::Viewable; }));
  // Both sides are optionals, and studio is known to hold a window, so finding none fails here as
  // well.
  EXPECT_EQ(find_window_by_name("^Brelvano Studio$"), studio) << "the same window, not a new one";
  EXPECT_EQ(program.studio().run("done(window.__kept ?? 'gone');"), "still here") << "the same page";
  EXPECT_TRUE(eventually([&] { return tray_active_window() == *studio; }));

  // Hidden, then launched again: the running program shows it.
  run_command("wmctrl -c 'Brelvano Studio'");
  // Studio must be seen hidden before the launch; otherwise the check for Viewable could pass on a
  // window that had not been hidden yet.
  ASSERT_TRUE(eventually([&] { return map_state(*studio) == MapState::Unmapped; }));
  EXPECT_EQ(launch_again(), 0);
  EXPECT_TRUE(eventually([&] { return map_state(*studio) == MapState::Viewable && wm_state(*studio) == 1u; }));
  EXPECT_TRUE(eventually([&] { return tray_active_window() == *studio; })) << "_NET_ACTIVE_WINDOW names Studio";

  // Iconified, the same.
  run_command("xdotool windowminimize --sync " + std::to_string(*studio) + " 2>/dev/null");
  // As with the hidden window, the iconic state has to be reached first, or the normal state
  // expected after the launch would prove nothing.
  ASSERT_TRUE(eventually([&] { return wm_state(*studio) == 3u; }));
  EXPECT_EQ(launch_again(), 0);
  // Both are asked in one condition, so they have to hold in the same attempt and not merely one
  // after the other.
  EXPECT_TRUE(eventually([&] { return wm_state(*studio) == 1u && tray_active_window() == *studio; }));
  EXPECT_EQ(::kill(program.pid(), 0), 0);
}

TEST_F(TrayProgram, WithoutATrayHostItSaysSoOnceAtStartAndTellsHowToComeBackOnceWhenStudioCloses) {
  // The test's session bus has no StatusNotifier watcher and Xvfb no XEmbed tray.
  DrivenProgram program({});
  ASSERT_TRUE(program.ok()) << program.log();
  // Waiting for the line comes first, because a count taken too early could be 0.
  ASSERT_TRUE(program.wait_log("no system tray: the menu-bar icon is not shown")) << program.log();
  EXPECT_EQ(program.log_count("no system tray:"), 1u) << program.log();
  // Studio is open at this point, so this holds only if the lookup takes the whole title
  // "Brelvano" and not a part of it.
  EXPECT_TRUE(windows_named("Brelvano").empty());

  run_command("wmctrl -c 'Brelvano Studio'");
  EXPECT_TRUE(program.wait_log("Brelvano Studio closed without a system tray: There is no system tray here for its "
                               "icon. Start Brelvano again to open Studio."))
      << program.log();
  EXPECT_TRUE(eventually([] { return windows_named("Brelvano").size() == 1u; })) << "the note, in a window of its own";

  // Back by a second launch, as the note says, and closed again: it is not said twice.
  EXPECT_EQ(launch_again(), 0);
  const auto studio = find_window_by_name("^Brelvano Studio$");
  ASSERT_TRUE(studio.has_value());
  ASSERT_TRUE(eventually([&] { return map_state(*studio) == MapState::Viewable; }));
  run_command("wmctrl -c 'Brelvano Studio'");
  // This line is written at both closes, while the note about the missing tray comes only with the
  // first. Waiting for the second one means the counts below are taken after the second close was
  // handled.
  ASSERT_TRUE(eventually([&] { return program.log_count("Brelvano Studio closed: running in the menu bar") == 2u; }))
      << program.log();
  EXPECT_TRUE(eventually([&] { return map_state(*studio) == MapState::Unmapped; }));
  EXPECT_EQ(program.log_count("without a system tray"), 1u) << program.log();
  // Still the one note window from the first close; a second note would make it 2.
  EXPECT_EQ(windows_named("Brelvano").size(), 1u);
  EXPECT_EQ(program.log_count("no system tray:"), 1u);
}

TEST_F(TrayProgram, ClosingStudioWithTheSettingOffQuitsAndClosesThePresenter) {
  DrivenProgram program({.settings = {{"keepRunningInMenuBar", false}}, .test_capture = true,
                         .record_exit_status = true});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto listing = program.value("list_windows", "{includeTestPatterns: true}");
  ASSERT_TRUE(listing.is_array() && !listing.empty());
  ASSERT_EQ(program.go_live("[" + listing[0]["id"].dump() + "]"), "ok null") << program.log();
  // The Presenter must be there first, or its absence after the exit would say nothing about
  // closing it.
  ASSERT_TRUE(eventually([] { return presenter_window().has_value(); }));

  run_command("wmctrl -c 'Brelvano Studio'");
  EXPECT_TRUE(program.wait_log("Brelvano quitting")) << program.log();
  EXPECT_TRUE(eventually([&] { return ended(program.pid()); }));
  EXPECT_TRUE(eventually([&] { return program.exit_status().has_value(); }));
  EXPECT_EQ(program.exit_status(), 0);
  EXPECT_FALSE(presenter_window().has_value());
  const auto log = program.log();
  const auto closed = log.find("Brelvano Studio closed: quitting");
  ASSERT_NE(closed, std::string::npos) << log;
  // Searching from the first line's position proves the order: Studio's close is logged before the
  // program quits.
  EXPECT_NE(log.find("Brelvano quitting", closed), std::string::npos);
}

TEST_F(TrayProgram, FocusingStudioSendsAnIdlePresenterBelowOtherWindowsButNotALiveOne) {
  Xterm other("blue", "brelvano-other", 300, 1300);
  ASSERT_TRUE(other.ok());
  DrivenProgram program({.test_capture = true});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto studio = find_window_by_name("^Brelvano Studio$");
  ASSERT_TRUE(studio.has_value());
  const auto listing = program.value("list_windows", "{includeTestPatterns: true}");
  ASSERT_TRUE(listing.is_array() && !listing.empty());
  const std::string pattern = "[" + listing[0]["id"].dump() + "]";

  // Live: the Presenter stays above the xterm when Studio takes the focus.
  ASSERT_EQ(program.go_live(pattern), "ok null") << program.log();
  ASSERT_TRUE(eventually([] { return presenter_window().has_value(); }));
  const auto presenter = *presenter_window();
  // Raising the xterm and then the Presenter gives a known order, so a later change can only come
  // from what follows.
  activate(other.window());
  activate(presenter);
  ASSERT_TRUE(eventually([&] { return below(other.window(), presenter); }));
  activate(*studio);
  ASSERT_TRUE(eventually([&] { return tray_active_window() == *studio; }));
  // The order to be kept already holds, so polling would pass at once. The pause gives an unwanted
  // move time to happen before the check.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(below(other.window(), presenter)) << "a live Presenter is not moved";

  // Ended: the kept, idle Presenter goes to the bottom once Studio has the focus.
  ASSERT_EQ(program.invoke("stop_session"), "ok null");
  ASSERT_TRUE(eventually([&] { return program.session_state()["status"] == "idle"; }));
  // Compared by window id, so a Presenter closed and opened again would fail.
  ASSERT_EQ(presenter_window(), presenter) << "the Presenter stays open";
  activate(presenter);
  // The Presenter is above the xterm again before Studio gets the focus, so finding it below
  // afterwards is a real change.
  ASSERT_TRUE(eventually([&] { return below(other.window(), presenter); }));
  activate(*studio);
  EXPECT_TRUE(eventually([&] { return below(presenter, other.window()); })) << "below the xterm";
  // The list runs from bottom to top, so its first entry is the lowest window. This is stricter
  // than the check above, which only compares two windows.
  EXPECT_EQ(tray_stacking().front(), presenter) << "at the bottom of the stacking";
}


TEST_F(TrayProgram, ABringToFrontItemBringsItsXtermForward) {
  // Both xterms get the same position, and the one started second is meant to cover the first.
  Xterm covered("red", "brelvano-covered", 200, 300);
  Xterm cover("blue", "brelvano-cover", 200, 300);
  ASSERT_TRUE(covered.ok() && cover.ok());
  DrivenProgram program({.settings = {{"outputResolution", "720p"}}});
  ASSERT_TRUE(program.ok()) << program.log();
  // 0 stands for a window the program does not list, and the assertion below stops the test on it.
  const auto a = program.listed_window(covered.title()).value_or(0);
  const auto b = program.listed_window(cover.title()).value_or(0);
  ASSERT_TRUE(a && b) << program.log();
  ASSERT_TRUE(program.invoke("start_session", "{request: {windows: [" + std::to_string(a) + "," + std::to_string(b) +
                                                  "], present: false}}")
                  .starts_with("ok "))
      << program.log();
  ASSERT_TRUE(eventually([&] { return program.session_state()["status"] == "draft"; })) << program.log();
  const auto state = program.session_state();
  const auto front = front_rows(state);
  ASSERT_EQ(front.size(), 2u) << state.dump();
  std::string covered_label, cover_label;
  for (const auto& s : state["sources"]) {
    const std::string label = s.value("appName", "") + ": " + s.value("title", "");
    // Labels are matched by window id, so the test does not depend on the order of the sources. A
    // window without a source leaves its label empty, and the comparison below fails.
    if (s["window"] == a) covered_label = label;
    if (s["window"] == b) cover_label = label;
  }
  EXPECT_EQ(covered_label, "XTerm: " + covered.title());
  EXPECT_EQ(cover_label, "XTerm: " + cover.title());
  std::vector<Row> rows;
  // The submenu must show both labels before one is chosen, since choose makes a single attempt.
  ASSERT_TRUE(eventually([&] { return (rows = tray_rows()) == expected_menu("Go Live", true, false, front); }))
      << ::testing::PrintToString(rows);

  activate(cover.window());
  // The other xterm has to be active and on top first, or the covered one might already be where
  // the menu item should bring it.
  ASSERT_TRUE(eventually([&] { return tray_active_window() == cover.window() && below(covered.window(), cover.window()); }));
  ASSERT_TRUE(choose(covered_label));
  EXPECT_TRUE(eventually([&] { return tray_active_window() == covered.window(); })) << program.log();
  // The last entry of the list is the topmost window.
  EXPECT_TRUE(eventually([&] { return tray_stacking().back() == covered.window(); })) << "on top of the stacking";
  EXPECT_TRUE(program.wait_log("bring to front: source")) << program.log();

  // And back to the other one, from the same submenu.
  ASSERT_TRUE(choose(cover_label));
  EXPECT_TRUE(eventually([&] { return tray_active_window() == cover.window() && tray_stacking().back() == cover.window(); }));
  EXPECT_TRUE(program.call("get_session_state")["status"] == "draft") << "the menu's jobs leave the session alone";
  EXPECT_EQ(program.log().find("Can't bring"), std::string::npos) << program.log();
}

}  // namespace
}  // namespace brelvano::app
