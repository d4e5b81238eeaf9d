// A GTK application window for the tests: another X client with its own pid, made the
// way ordinary desktop programs make theirs.
//
//   --title TEXT       the window title
//   --name NAME        the program name (WM_CLASS), which desktop entries are matched by
//   --icon RRGGBB      a 48 x 48 window icon of that colour (GTK writes _NET_WM_ICON)
//
// Prints "ready <window id>" once the window is mapped; ends on "quit" or end of input.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  if ((condition & (G_IO_HUP | G_IO_ERR)) != 0 ||
      g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return FALSE;
  }
  const bool quit = std::strncmp(line, "quit", 4) == 0;
  g_free(line);
  if (quit) gtk_main_quit();
  return !quit;
}

gboolean on_mapped(GtkWidget* widget, GdkEvent*, gpointer) {
  std::printf("ready %lu\n", gdk_x11_window_get_xid(gtk_widget_get_window(widget)));
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = "GTK test client";
  std::string name;
  std::string icon;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--title") title = argv[i + 1];
    else if (key == "--name") name = argv[i + 1];
    else if (key == "--icon") icon = argv[i + 1];
  }
  if (!name.empty()) g_set_prgname(name.c_str());
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
  if (!icon.empty()) {
    const auto rgb = static_cast<guint32>(std::strtoul(icon.c_str(), nullptr, 16));
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
    gdk_pixbuf_fill(pixbuf, (rgb << 8) | 0xFF);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
  }
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
