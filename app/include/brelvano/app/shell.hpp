#pragma once

// The desktop shell: one GtkApplication ("com.tivrelund.brelvano", a single
// instance), the values it manages by type, its plug-ins, its windows by
// label and the in-process listeners of application events. Every command and
// worker reaches the program through a copy of the `AppHandle`.

#include "brelvano/app/event_hub.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;

namespace brelvano::app {

// Declared in compiled_config.hpp, which stays out of this header: nearly every
// file of the app includes the shell, and the configuration carries JSON values.
struct CompiledConfig;
struct GeneratedContext;

class Shell;
using AppHandle = std::shared_ptr<Shell>;

enum class RunEvent { reopen, exit };
using RunEventHandler = std::function<void(const AppHandle&, RunEvent)>;

// A plug-in of the shell, built before the set-up step runs.
class ShellPlugin {
 public:
  virtual ~ShellPlugin() = default;
  [[nodiscard]] virtual std::string_view name() const = 0;
  // Called once when the shell is built, before the set-up step.
  virtual void setup(Shell& /*shell*/) {}
};

std::string demangled_type_name(const std::type_info& type);

class Shell : public std::enable_shared_from_this<Shell> {
 public:
  explicit Shell(GeneratedContext context);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  [[nodiscard]] const GeneratedContext& context() const;
  [[nodiscard]] const CompiledConfig& config() const;
  [[nodiscard]] AppHandle handle() { return shared_from_this(); }

  // Managed state by type. `manage` reports whether the value was taken (a
  // type that is already managed keeps its first value).
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    const std::unique_lock lock(state_lock_);
    return managed_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <typename T>
  [[nodiscard]] std::shared_ptr<T> try_state() const {
    const std::shared_lock lock(state_lock_);
    const auto found = managed_.find(std::type_index(typeid(T)));
    if (found == managed_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }
  // The failing form: looking up a type that was never managed is a bug.
  template <typename T>
  [[nodiscard]] std::shared_ptr<T> state() const {
    auto value = try_state<T>();
    if (!value) {
      throw std::logic_error("state() called before manage() for " + demangled_type_name(typeid(T)));
    }
    return value;
  }

  // Plug-ins in the order they were registered.
  void add_plugin(std::unique_ptr<ShellPlugin> plugin);
  [[nodiscard]] std::vector<std::string> plugin_names() const;
  template <typename P>
  [[nodiscard]] P* plugin() const {
    for (const auto& entry : plugins_) {
      if (auto* typed = dynamic_cast<P*>(entry.get())) return typed;
    }
    return nullptr;
  }
  void setup_plugins();

  // Events to the Studio views and the in-process listeners, which are called
  // in registration order on the emitting thread with the event's JSON payload.
  [[nodiscard]] EventHub& events() const { return *events_; }
  using EventListener = EventHub::Listener;
  std::uint64_t listen(std::string event, EventListener listener) {
    return events_->listen(std::move(event), std::move(listener));
  }
  void unlisten(std::uint64_t id) { events_->unlisten(id); }

  // Windows by label ("main" is Studio). Main thread only.
  void set_window(std::string label, GtkWindow* window);
  [[nodiscard]] GtkWindow* window(std::string_view label) const;

  void set_gtk_application(GtkApplication* application) { application_ = application; }
  [[nodiscard]] GtkApplication* gtk_application() const { return application_; }

  void set_run_event_handler(RunEventHandler handler) { run_event_handler_ = std::move(handler); }
  void dispatch_run_event(RunEvent event);

  // Ends the event loop with `code`, from any thread.
  void exit(int code);
  // Ends the event loop and replaces the process image with `program` once it
  // has ended; from any thread. The run step carries it out after the exit
  // handling.
  void request_restart(std::string program = kRestartSelf);
  [[nodiscard]] int exit_code() const { return exit_code_.load(); }
  [[nodiscard]] bool restart_requested() const { return restart_requested_.load(); }
  // What the restart execs: this program's own file, or an update's launcher.
  [[nodiscard]] std::string restart_program() const;

  static constexpr const char* kRestartSelf = "/proc/self/exe";

 private:
  std::unique_ptr<const GeneratedContext> context_;
  mutable std::shared_mutex state_lock_;
  std::map<std::type_index, std::shared_ptr<void>> managed_;
  std::vector<std::unique_ptr<ShellPlugin>> plugins_;

  std::shared_ptr<EventHub> events_ = std::make_shared<EventHub>();

  std::map<std::string, GtkWindow*, std::less<>> windows_;
  GtkApplication* application_ = nullptr;
  RunEventHandler run_event_handler_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> restart_requested_{false};
  mutable std::mutex restart_lock_;
  std::string restart_program_ = kRestartSelf;
};

}  // namespace brelvano::app
