// A GTK application window for the tests: another X client with its own pid, made the
// way ordinary desktop programs make theirs.
//
//   --title TEXT       the window title
//   --name NAME        the program name (WM_CLASS), which desktop entries are matched by
//   --icon RRGGBB      a 48 x 48 window icon of that colour (GTK writes _NET_WM_ICON)
//   --size WxH         the window's size (320x240 when not given)
//
// Prints "ready <window id>" once the window is mapped; ends on "quit" or end of input.
// Commands on stdin, each answered on one line, open what an application opens over its
// window, placed in window coordinates:
//   menu X Y RRGGBB          a context menu of that colour (a GtkMenu attached to the
//                            window, popped up as a right click pops one up) -> "menu <id>"
//   popup X Y W H RRGGBB     a pop-up window of that colour (override-redirect, transient
//                            for the window, typed as a pop-up menu) -> "popup <id>"
//   popdown <id>             closes that menu or pop-up -> "ok"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

namespace {

GtkWidget* main_window = nullptr;
// What the commands opened, by X window id: the widget to destroy when it closes.
std::map<unsigned long, GtkWidget*> opened;
int made = 0;

unsigned long xid_of(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  return window != nullptr ? gdk_x11_window_get_xid(window) : 0;
}

void reply(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Every part of the widget named `name` in one flat colour, so that its pixels are told
// apart from the theme's.
void paint_flat(GtkWidget* widget, const std::string& name, const std::string& rgb) {
  gtk_widget_set_name(widget, name.c_str());
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "#" + name + ", #" + name + " * { background: #" + rgb + "; color: #" + rgb +
                           "; border-color: #" + rgb + "; box-shadow: none; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  g_object_unref(css);
}

std::string open_menu(int x, int y, const std::string& rgb) {
  GtkWidget* menu = gtk_menu_new();
  for (const char* label : {"Open", "Rename", "Delete"}) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    gtk_widget_set_size_request(item, 160, 40);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  paint_flat(menu, "test-menu-" + std::to_string(++made), rgb);
  gtk_menu_attach_to_widget(GTK_MENU(menu), main_window, nullptr);
  gtk_widget_show_all(menu);
  const GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(main_window), &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
  GtkWidget* top = gtk_widget_get_toplevel(menu);
  if (!gtk_widget_get_mapped(top)) {
    // A menu whose pointer grab fails does not open.
    gtk_widget_destroy(menu);
    return "menu failed";
  }
  gdk_display_sync(gdk_display_get_default());
  const unsigned long id = xid_of(top);
  opened[id] = menu;
  return "menu " + std::to_string(id);
}

std::string open_popup(int x, int y, int w, int h, const std::string& rgb) {
  GtkWidget* popup = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_type_hint(GTK_WINDOW(popup), GDK_WINDOW_TYPE_HINT_POPUP_MENU);
  gtk_window_set_transient_for(GTK_WINDOW(popup), GTK_WINDOW(main_window));
  gtk_window_set_default_size(GTK_WINDOW(popup), w, h);
  gtk_widget_set_size_request(popup, w, h);
  paint_flat(popup, "test-popup-" + std::to_string(++made), rgb);
  gint ox = 0;
  gint oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(main_window), &ox, &oy);
  gtk_window_move(GTK_WINDOW(popup), ox + x, oy + y);
  gtk_widget_show_all(popup);
  gdk_display_sync(gdk_display_get_default());
  const unsigned long id = xid_of(popup);
  opened[id] = popup;
  return "popup " + std::to_string(id);
}

std::string close_opened(unsigned long id) {
  const auto it = opened.find(id);
  if (it == opened.end()) return "unknown " + std::to_string(id);
  if (GTK_IS_MENU(it->second)) gtk_menu_popdown(GTK_MENU(it->second));
  gtk_widget_destroy(it->second);
  opened.erase(it);
  gdk_display_sync(gdk_display_get_default());
  return "ok";
}

std::string run(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "menu") {
    int x = 0;
    int y = 0;
    std::string rgb;
    if (in >> x >> y >> rgb) return open_menu(x, y, rgb);
  } else if (verb == "popup") {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    std::string rgb;
    if (in >> x >> y >> w >> h >> rgb && w > 0 && h > 0) return open_popup(x, y, w, h, rgb);
  } else if (verb == "popdown") {
    unsigned long id = 0;
    if (in >> id) return close_opened(id);
  }
  return "bad command: " + line;
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  if ((condition & (G_IO_HUP | G_IO_ERR)) != 0 ||
      g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return FALSE;
  }
  std::string text(line);
  g_free(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.starts_with("quit")) {
    gtk_main_quit();
    return FALSE;
  }
  if (!text.empty()) reply(run(text));
  return TRUE;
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
  int width = 320;
  int height = 240;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--title") title = argv[i + 1];
    else if (key == "--name") name = argv[i + 1];
    else if (key == "--icon") icon = argv[i + 1];
    else if (key == "--size") std::sscanf(argv[i + 1], "%dx%d", &width, &height);
  }
  if (!name.empty()) g_set_prgname(name.c_str());
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  main_window = window;
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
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
