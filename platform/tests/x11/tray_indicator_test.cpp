/*
 * Checks the tray indicator from three sides: the GtkMenu it builds, the icon file it writes, and
 * the menu as another program reads it over the session bus. The tests create an indicator through
 * the fixture's make, change it with its setters by entry id, and read the result back with
 * items_of or read_dbus_menu. Clicks, whether activated in GTK or sent over the bus, end up in
 * clicks_. The bus calls run on a second thread, because this one has to keep the GTK loop going
 * to answer them.
 */
#include "brelvano/platform/tray_indicator.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/dbus_menu.hpp"
#include "support/gtk_fixture.hpp"

namespace brelvano::platform {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// What a GtkMenu holds, read back from its widgets.
struct ShownItem {
  std::string label;  // "-" for a separator
  bool enabled = true;
  // Both pointers are borrowed from the menu and hold no reference of their own, so they are valid
  // as long as the menu keeps the widgets.
  GtkWidget* widget = nullptr;
  // Null for a separator and for an item that opens nothing.
  GtkWidget* submenu = nullptr;
};
// Takes a snapshot: labels and flags are copied, so a test reads the menu again after a setter.
// GTK hands over a new list of children, of which just the list is freed, since the widgets stay
// the menu's.
std::vector<ShownItem> items_of(GtkWidget* menu) {
  std::vector<ShownItem> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* at = children; at != nullptr; at = at->next) {
    auto* child = GTK_WIDGET(at->data);
    ShownItem item;
    item.widget = child;
    // This is the item's own flag, so an entry of a disabled submenu still reads as it was set
    // itself.
    item.enabled = gtk_widget_get_sensitive(child) != FALSE;
    // A separator is a kind of GtkMenuItem too, so it has to be told apart before the label is
    // asked for.
    if (GTK_IS_SEPARATOR_MENU_ITEM(child)) {
      item.label = "-";
    } else {
      item.label = gtk_menu_item_get_label(GTK_MENU_ITEM(child));
      item.submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(child));
    }
    out.push_back(item);
  }
  g_list_free(children);
  return out;
}

class TrayIndicatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_gtk();
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder_ = fs::temp_directory_path() / ("brelvano-tray-test-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // The indicator goes first: its icon lies in the folder removed below, and its callback writes
    // to clicks_, which must still exist.
    indicator_.reset();
    pump_for(std::chrono::milliseconds(20));
    fs::remove_all(folder_);
  }

  // Hands back the Result unopened, so a test can look at the error as well as at the indicator.
  // On success the test moves it into indicator_, which TearDown resets.
  Result<std::unique_ptr<TrayIndicator>> make(const std::vector<TrayMenuEntry>& entries, const std::string& id) {
    TrayIndicatorOptions options;
    options.id = id;
    options.title = "Brelvano";
    // Eight bytes, which is the file size the icon test expects.
    options.icon_png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    options.icon_name = "brelvano-tray";
    options.icon_folder = folder_;
    return create_tray_indicator(options, entries, [this](const std::string& clicked) { clicks_.push_back(clicked); });
  }

  // The tests find these entries by position: 0 open, 1 the separator, 2 status, 3 front with its
  // submenu, 4 quit. A change in the order or the number has to be carried through to them.
  static std::vector<TrayMenuEntry> sample() {
    return {TrayMenuEntry::item("open", "Open", true), TrayMenuEntry::separator(),
            TrayMenuEntry::item("status", "No call detected", false),
            TrayMenuEntry::submenu("front", "Bring to front", false,
                                   {TrayMenuEntry::item("front:none", "No shared windows", false)}),
            TrayMenuEntry::item("quit", "Quit", true)};
  }

  fs::path folder_;
  std::unique_ptr<TrayIndicator> indicator_;
  std::vector<std::string> clicks_;
};

TEST_F(TrayIndicatorTest, TheMenuHoldsTheEntriesInOrderAndTheSettersChangeOnlyTheirItem) {
  auto made = make(sample(), "brelvano-platform-test");
  ASSERT_TRUE(made.has_value()) << made.error().message();
  indicator_ = std::move(*made);
  GtkWidget* menu = indicator_->menu_widget();
  ASSERT_NE(menu, nullptr);
  auto items = items_of(menu);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].label, "Open");
  EXPECT_EQ(items[1].label, "-");
  EXPECT_EQ(items[2].label, "No call detected");
  EXPECT_FALSE(items[2].enabled);
  EXPECT_EQ(items[3].label, "Bring to front");
  EXPECT_FALSE(items[3].enabled);
  ASSERT_NE(items[3].submenu, nullptr);
  auto inner = items_of(items[3].submenu);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0].label, "No shared windows");
  EXPECT_FALSE(inner[0].enabled);

  ASSERT_TRUE(indicator_->set_text("status", "On a call"));
  ASSERT_TRUE(indicator_->set_enabled("front", true));
  // The earlier snapshot still holds the old labels, but its widget pointers serve to show that
  // the item was changed in place and not rebuilt.
  auto after = items_of(menu);
  EXPECT_EQ(after[2].label, "On a call");
  EXPECT_EQ(after[2].widget, items[2].widget) << "the item keeps its identity";
  EXPECT_TRUE(after[3].enabled);
  EXPECT_EQ(after[0].label, "Open");

  const std::vector<TrayMenuEntry> sources{TrayMenuEntry::item("front:3", "xterm: a", true),
                                           TrayMenuEntry::item("front:4", "xterm: b", true)};
  ASSERT_TRUE(indicator_->set_submenu_entries("front", sources));
  // Read through the submenu pointer taken before the call: the submenu widget stays and its
  // children are replaced.
  inner = items_of(items[3].submenu);
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner[0].label, "xterm: a");
  EXPECT_EQ(inner[1].label, "xterm: b");
  // The old entry's id went with it; the new ones answer the setters.
  EXPECT_EQ(indicator_->set_text("front:none", "x").error().kind(), PlatformError::Kind::NotFound);
  EXPECT_TRUE(indicator_->set_text("front:4", "xterm: c"));

  EXPECT_EQ(indicator_->set_text("nothing", "x").error().message(), "not found: tray item nothing");
  EXPECT_EQ(indicator_->set_enabled("nothing", true).error().kind(), PlatformError::Kind::NotFound);
  // The id "open" exists but belongs to a plain item, and that counts as not found when a submenu
  // is asked for.
  EXPECT_EQ(indicator_->set_submenu_entries("open", sources).error().kind(), PlatformError::Kind::NotFound);
}

TEST_F(TrayIndicatorTest, AClickReportsTheItemsIdAndOpeningTheSubmenuReportsNothing) {
  auto made = make(sample(), "brelvano-platform-click");
  ASSERT_TRUE(made.has_value()) << made.error().message();
  indicator_ = std::move(*made);
  ASSERT_TRUE(indicator_->set_submenu_entries("front", std::vector{TrayMenuEntry::item("front:7", "seven", true)}));
  auto items = items_of(indicator_->menu_widget());
  // Activating the widget sends the signal that a click would, without the menu having to be open.
  gtk_menu_item_activate(GTK_MENU_ITEM(items[0].widget));
  gtk_menu_item_activate(GTK_MENU_ITEM(items[3].widget));  // the submenu's own item
  gtk_menu_item_activate(GTK_MENU_ITEM(items_of(items[3].submenu)[0].widget));
  gtk_menu_item_activate(GTK_MENU_ITEM(items[4].widget));
  // Four activations give three ids in the order they were made; "front" is absent because its
  // item just opens the submenu.
  EXPECT_EQ(clicks_, (std::vector<std::string>{"open", "front:7", "quit"}));
}

TEST_F(TrayIndicatorTest, EntriesWithoutAnIdOrWithTheSameIdAreRefused) {
  auto nameless = make({TrayMenuEntry::item("", "x", true)}, "brelvano-platform-bad");
  ASSERT_FALSE(nameless.has_value());
  EXPECT_EQ(nameless.error().kind(), PlatformError::Kind::InvalidArgument);
  // Ids have to be unique across the whole menu and not just within a level: one "a" is at the top
  // and the other inside the submenu "s".
  auto twice = make({TrayMenuEntry::item("a", "x", true),
                     TrayMenuEntry::submenu("s", "s", true, {TrayMenuEntry::item("a", "y", true)})},
                    "brelvano-platform-bad");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message(), "invalid argument: two tray items a");
}

TEST_F(TrayIndicatorTest, TheIconIsWrittenForTheUserAloneAndReplacedWhole) {
  ::umask(022);
  // With a mask of 022, a file created with the usual 0666 would end up as 0644. The 0600 checked
  // below therefore has to come from the writer and not from the process's settings.
  auto made = make(sample(), "brelvano-platform-icon");
  ASSERT_TRUE(made.has_value()) << made.error().message();
  indicator_ = std::move(*made);
  const auto icon = folder_ / "brelvano-tray.png";
  struct stat info{};
  ASSERT_EQ(::stat(icon.c_str(), &info), 0);
  // The mask cuts off the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 8);

  // An existing file is replaced by a new one: a reader holding the old one keeps it whole.
  std::ifstream old(icon, std::ios::binary);
  // A length other than 8 lets the size alone tell the new file from the old one.
  const std::vector<std::uint8_t> other(100, 7);
  ASSERT_TRUE(write_private_file(folder_, "brelvano-tray.png", other));
  ASSERT_EQ(::stat(icon.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 100);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The stream was opened before the replacement and still reads the first file. Had that file
  // been rewritten in place, the reader could have met the 100 new bytes instead of the 8.
  std::string old_bytes((std::istreambuf_iterator<char>(old)), {});
  EXPECT_EQ(old_bytes.size(), 8u);
  std::size_t left = 0;
  for (const auto& entry : fs::directory_iterator(folder_)) left += entry.path().extension() == ".tmp" ? 1 : 0;
  EXPECT_EQ(left, 0u) << "no temporary file stays behind";

  // A link planted where the temporary file goes is not followed.
  const auto target = folder_ / "elsewhere";
  std::ofstream(target) << "mine";
  // Uses the writer's own pattern for temporary names: file name, process id, then .tmp. If that
  // pattern changes, this link no longer lies in the way and the check proves nothing.
  fs::create_symlink(target, folder_ / ("x.png." + std::to_string(::getpid()) + ".tmp"));
  ASSERT_TRUE(write_private_file(folder_, "x.png", other));
  std::ifstream kept(target);
  std::string text((std::istreambuf_iterator<char>(kept)), {});
  // Had the link been followed, the 100 bytes would have replaced this text.
  EXPECT_EQ(text, "mine");

  // The writer does not create a missing folder; the failure comes back as an Os error.
  EXPECT_EQ(write_private_file(folder_ / "missing", "x.png", other).error().kind(), PlatformError::Kind::Os);
}

// The bus a panel would read: the menu's items with their labels and enabled flags, kept up
// to date, and a click sent over the bus reaching the click callback.
TEST_F(TrayIndicatorTest, TheMenuIsExportedOnTheSessionBusAsAPanelReadsIt) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus";
  auto made = make(sample(), "brelvano-platform-bus");
  ASSERT_TRUE(made.has_value()) << made.error().message();
  indicator_ = std::move(*made);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(bus, nullptr);
  const std::string name = g_dbus_connection_get_unique_name(bus);
  // The object path carries the indicator's id with underscores for its dashes:
  // brelvano-platform-bus becomes brelvano_platform_bus. The two have to be changed together.
  const std::string path = "/org/ayatana/NotificationItem/brelvano_platform_bus/Menu";

  // Read on a thread of its own while this one runs the loop that answers.
  auto read = [&] {
    // The reader sets done after it has stored the result, and root is returned only after the
    // join, so the two threads do not touch it at the same moment.
    std::optional<DbusMenuNode> root;
    std::atomic<bool> done{false};
    std::thread reader([&] {
      root = read_dbus_menu(name, path);
      done = true;
    });
    pump_until([&] { return done.load(); });
    reader.join();
    return root;
  };
  std::optional<DbusMenuNode> root;
  // The menu may reach the bus some time after the indicator is made, so whole reads are repeated
  // until all five entries are there. The last one stays in root for the checks below.
  ASSERT_TRUE(pump_until([&] { return (root = read()) && root->shown().size() == 5; })) << "no menu on the bus";
  auto shown = root->shown();
  EXPECT_EQ(shown[0]->label, "Open");
  EXPECT_EQ(shown[1]->type, "separator");
  EXPECT_EQ(shown[2]->label, "No call detected");
  EXPECT_FALSE(shown[2]->enabled);
  EXPECT_EQ(shown[3]->label, "Bring to front");
  EXPECT_EQ(shown[3]->children_display, "submenu");
  ASSERT_EQ(shown[3]->shown().size(), 1u);
  EXPECT_EQ(shown[3]->shown()[0]->label, "No shared windows");

  ASSERT_TRUE(indicator_->set_text("status", "On a call"));
  ASSERT_TRUE(indicator_->set_enabled("status", true));
  // Each round fetches the menu anew, since a layout already read does not follow the setters. The
  // size is checked before entry 2 is used, in case a read comes back incomplete.
  EXPECT_TRUE(pump_until([&] {
    root = read();
    return root && root->shown().size() == 5 && root->shown()[2]->label == "On a call" && root->shown()[2]->enabled;
  }));

  // The click needs the id the menu has on the bus, taken from the latest read; the callback then
  // reports the entry's own id, "quit".
  const auto quit = root->shown()[4]->id;
  std::atomic<bool> sent{false};
  // Sent from a second thread for the same reason as the reads: the loop on this one has to run
  // for the click to be delivered.
  std::thread clicker([&] { sent = click_dbus_menu(name, path, quit); });
  EXPECT_TRUE(pump_until([&] { return !clicks_.empty(); }));
  // The join comes before sent is read, as the callback can run before the sender has its answer.
  clicker.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(clicks_, std::vector<std::string>{"quit"});
  // Gives back the reference from g_bus_get_sync; the connection itself is shared within the
  // process.
  g_object_unref(bus);
}

}  // namespace
}  // namespace brelvano::platform
