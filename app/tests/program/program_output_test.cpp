// GLib's and GTK's complaints in the driven program's output fail the test that drove it: the
// guard every program test runs under, and the table of lines it counts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program/driven_program.hpp"

namespace brelvano::app {
namespace {

using testing::is_library_complaint;
using testing::library_complaints;

// Installed before any test runs: a driven program that ends with complaints in its output
// fails the test it ended in.
const bool kComplaintGuardInstalled = [] {
  testing::on_library_complaints() = [](const std::vector<std::string>& complaints) {
    std::string text;
    for (const auto& c : complaints) text += c + "\n";
    ADD_FAILURE() << "the program's output holds " << complaints.size()
                  << " complaint(s) of GLib or GTK (program_output.hpp lists the few allowed):\n"
                  << text;
  };
  return true;
}();

TEST(ProgramOutput, CountsGlibAndGtkCriticalsAndObjectWarnings) {
  EXPECT_TRUE(kComplaintGuardInstalled);
  struct Case {
    const char* line;
    bool counts;
  };
  const Case cases[] = {
      {"(brelvano:4242): Gtk-CRITICAL **: 21:00:00.123: gtk_widget_destroy: assertion 'GTK_IS_WIDGET (widget)' failed",
       true},
      {"(brelvano:4242): GLib-GObject-WARNING **: 21:00:00.123: invalid unclassed pointer in cast to 'GtkWidget'", true},
      {"(brelvano:4242): GLib-GObject-CRITICAL **: 21:00:00.123: g_object_unref: assertion 'G_IS_OBJECT (object)' failed",
       true},
      {"(brelvano:4242): GLib-CRITICAL **: 21:00:00.123: g_source_remove: assertion 'tag > 0' failed", true},
      {"(brelvano:4242): Gdk-CRITICAL **: 21:00:00.123: gdk_window_get_width: assertion 'GDK_IS_WINDOW (window)' failed",
       true},
      {"(WebKitWebProcess:77): GLib-GIO-CRITICAL **: 21:00:00.123: g_dbus_connection_call: assertion failed", true},
      {"GLib-GObject-WARNING **: 21:00:00.123: g_object_set_valist: object class 'GtkMenu' has no property", true},
      // Warnings of other domains, and messages, are no broken contract.
      {"(brelvano:4242): Gtk-WARNING **: 21:00:00.123: Theme parsing error: gtk.css:1:1: unknown", false},
      {"(brelvano:4242): GLib-GIO-WARNING **: 21:00:00.123: could not connect to the session bus", false},
      {"(brelvano:4242): Gtk-Message: 21:00:00.123: Failed to load module \"canberra-gtk-module\"", false},
      {"(brelvano:4242): dbind-WARNING **: 21:00:00.123: Couldn't connect to accessibility bus", false},
      // The program's own log lines and other libraries' levels that merely look alike.
      {"[2026-12-17 21:00:00.123] [brelvano_app_lib::startup] [info] Brelvano starting", false},
      {"(brelvano:4242): MyGtk-CRITICAL **: 21:00:00.123: not GTK's own", false},
      {"(brelvano:4242): Gtk-CRITICALITY is a word no library prints", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_library_complaint(c.line), c.counts) << c.line;
}

TEST(ProgramOutput, AComplaintComesWithTheLinesBeforeIt) {
  const std::string output =
      "one\n"
      "two\n"
      "three\n"
      "four\n"
      "(brelvano:1): Gtk-CRITICAL **: 00:00:00.000: gtk_widget_destroy: assertion 'GTK_IS_WIDGET (widget)' failed\n"
      "five\n"
      "(brelvano:1): GLib-GObject-WARNING **: 00:00:00.000: invalid unclassed pointer in cast to 'GtkWidget'";
  const auto found = library_complaints(output);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0],
            "    two\n    three\n    four\n"
            "  > (brelvano:1): Gtk-CRITICAL **: 00:00:00.000: gtk_widget_destroy: assertion 'GTK_IS_WIDGET (widget)' "
            "failed");
  EXPECT_TRUE(found[1].ends_with("invalid unclassed pointer in cast to 'GtkWidget'")) << found[1];
  EXPECT_TRUE(library_complaints("one\ntwo\n").empty());
}

}  // namespace
}  // namespace brelvano::app
