// A stand-in for the program that WebKitWebDriver starts in end-to-end tests: the real
// Studio window and view, with automation allowed when asked for (--automation or
// BRELVANO_AUTOMATION=1), over a dispatcher whose bodies are the program's own.
#include <gtk/gtk.h>

#include "brelvano/app/asset_table.hpp"
#include "brelvano/app/studio_host.hpp"
#include "fake_dispatch_host.hpp"

int main(int argc, char** argv) {
  using namespace brelvano::app;
  const bool automation = automation_requested(argc, argv);
  gtk_init(&argc, &argv);
  testing::FakeDispatchHost dispatch;
  StudioOptions options;
  options.ephemeral = true;
  options.automation = automation;
  StudioHost studio(dispatch, AssetTable::embedded(), options);
  GtkWindow* window = studio.create_main_window();
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}
