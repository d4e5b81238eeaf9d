#pragma once
// The Studio window "main" and its WebKitGTK view: serves the embedded Studio files under
// brelvano://localhost/, carries the bridge between the page and the dispatcher, and keeps
// the view on the program's own pages. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brelvano/app/asset_table.hpp"
#include "brelvano/app/command_context.hpp"
#include "brelvano/app/studio_config.hpp"
#include "brelvano/app/window_definition.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace brelvano::app {

// The window "main" and the content security policy of build_compiled_config().
WindowDefinition compiled_studio_window();
std::string compiled_content_security_policy();

struct StudioOptions {
  // Lets WebKitWebDriver drive Studio (started with --automation or BRELVANO_AUTOMATION=1).
  bool automation = false;
  // Keeps no website data on disk (tests); otherwise local storage lives in `data_dir`.
  bool ephemeral = false;
  std::string data_dir;
  // The web inspector; off in release builds.
  bool developer_extras = false;
  // The window "main" and the policy sent with every page served, as the compiled
  // configuration has them (the running program passes its shell's).
  WindowDefinition window = compiled_studio_window();
  std::string content_security_policy = compiled_content_security_policy();
  // Main thread: the page was left (a load starts, its web process ended, or the view went
  // with its window), so whatever it had asked for for its own lifetime ends here.
  std::function<void()> page_gone;
};

// Whether the program was asked to allow automation: the --automation argument or
// BRELVANO_AUTOMATION=1.
bool automation_requested(int argc, char** argv);
bool automation_requested(const std::vector<std::string>& arguments);

// Whether a URI is one of the program's own pages: scheme brelvano, host localhost, no port,
// no user part.
bool is_studio_uri(std::string_view uri);
// Whether it addresses the command channel under /__ipc/ (which is never shown in the view).
bool is_studio_ipc_uri(std::string_view uri);

class StudioHost {
 public:
  StudioHost(DispatchHost& dispatch, AssetTable assets, StudioOptions options);
  ~StudioHost();
  StudioHost(const StudioHost&) = delete;
  StudioHost& operator=(const StudioHost&) = delete;

  // Creates the window "main" (1320 by 820, at least 960 by 600, "Brelvano Studio") with its
  // view and starts loading Studio. A second call returns the same window.
  GtkWindow* create_main_window();
  GtkWindow* main_window() const;
  // The current view; a new one after the window was destroyed and opened again.
  WebKitWebView* view() const;
  WebKitWebContext* context() const;

  // Navigations and new windows refused since start (diagnostics and tests).
  std::uint64_t refused_navigations() const;
  // Invokes refused because they did not come from Studio's own page.
  std::uint64_t refused_invokes() const;
  std::uint64_t malformed_invokes() const;
  // The per-run secret that the bridge script attaches to its invokes.
  const std::string& bridge_token() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace brelvano::app
