#include "brelvano/app/shell.hpp"

#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/logging.hpp"
#include "brelvano/base/threads.hpp"
#include "brelvano/platform/main_thread.hpp"

#include <cxxabi.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>

namespace brelvano::app {

std::string demangled_type_name(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string text = status == 0 && name != nullptr ? name : type.name();
  std::free(name);
  return text;
}

Shell::Shell(GeneratedContext context)
    : context_(std::make_unique<const GeneratedContext>(std::move(context))) {}

const GeneratedContext& Shell::context() const { return *context_; }
const CompiledConfig& Shell::config() const { return context_->config; }

// Managed values and plug-ins own windows and views whose teardown reaches back into the
// shell (its event hub, its window labels), so they go first, while all of it still stands,
// and from maps already emptied so that a lookup made meanwhile finds nothing.
Shell::~Shell() {
  auto managed = std::move(managed_);
  managed_.clear();
  managed.clear();
  auto plugins = std::move(plugins_);
  plugins_.clear();
  plugins.clear();
}

void Shell::add_plugin(std::unique_ptr<ShellPlugin> plugin) { plugins_.push_back(std::move(plugin)); }

std::vector<std::string> Shell::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& plugin : plugins_) names.emplace_back(plugin->name());
  return names;
}

void Shell::setup_plugins() {
  for (const auto& plugin : plugins_) plugin->setup(*this);
}

void Shell::set_window(std::string label, GtkWindow* window) {
  if (window == nullptr) {
    windows_.erase(label);
  } else {
    windows_[std::move(label)] = window;
  }
}

GtkWindow* Shell::window(std::string_view label) const {
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

void Shell::dispatch_run_event(RunEvent event) {
  if (!run_event_handler_) return;
  auto self = shared_from_this();
  base::run_guarded("run event", [&] { run_event_handler_(self, event); });
}

void Shell::exit(int code) {
  exit_code_.store(code);
  if (application_ == nullptr) return;
  // Always through the loop: a quit asked for before the loop runs (during
  // set-up, say) must still end it once it does.
  platform::post_to_main([application = application_] { g_application_quit(G_APPLICATION(application)); },
                         {.always_defer = true, .priority = platform::PostOptions::Priority::high});
}

void Shell::request_restart(std::string program) {
  {
    const std::scoped_lock lock(restart_lock_);
    restart_program_ = std::move(program);
  }
  restart_requested_.store(true);
  exit(0);
}

std::string Shell::restart_program() const {
  const std::scoped_lock lock(restart_lock_);
  return restart_program_;
}

}  // namespace brelvano::app
