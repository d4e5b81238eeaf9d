/*
 * Takes a call by its command name to the matching handler and turns an exception from it into a
 * rejected call. The name gives the catalogue's id, the id gives the handler's row, and the
 * command's kind decides whether it runs at once or is spawned on the host. A false result means
 * that the name is unknown: the call is then neither answered nor moved, and the caller has to
 * deal with it.
 */
#include "brelvano/app/dispatcher.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>

#include "brelvano/app/command_call.hpp"
#include "brelvano/app/command_catalogue.hpp"
#include "brelvano/app/logging.hpp"
#include "brelvano/core/text.hpp"
#include "commands/blur.hpp"
#include "commands/ink.hpp"
#include "commands/library.hpp"
#include "commands/preview.hpp"
#include "commands/session.hpp"
#include "commands/system.hpp"
#include "commands/usage_stats.hpp"
#include "commands/window_size.hpp"

namespace brelvano::app {

CommandError not_built_yet(std::string_view command) {
  return CommandError::not_implemented(
      fmt::format("The {} command isn't available in this version of Brelvano yet.", command));
}

// A name from the page may be anything, up to megabytes: only its start is quoted.
std::string command_not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", core::quote_prefix(command));
}

// Joins the tables in this order. If two rows had the same id, the later one would win in the
// index below.
std::vector<CommandHandler> command_handlers() {
  std::vector<CommandHandler> all;
  for (const auto table : {commands::session_handlers(), commands::ink_handlers(), commands::blur_handlers(),
                           commands::preview_handlers(), commands::library_handlers(),
                           commands::window_size_handlers(), commands::system_handlers(),
                           commands::usage_stats_handlers()}) {
    all.insert(all.end(), table.begin(), table.end());
  }
  return all;
}

namespace {

constexpr LogTarget kCommandsLog{"brelvano_app_lib::commands"};

// Every catalogue command's row, by id; the tables' completeness is a test's.
const std::array<const CommandHandler*, kCommandCount>& handler_index() {
  // Static because the index keeps pointers into this vector, which must not be changed or
  // destroyed while they are used. It has to be initialized before the index is.
  static const std::vector<CommandHandler> all = command_handlers();
  static const auto index = [] {
    // Starts with all pointers null, so a command without a row stays null and `invoke_handler`
    // can tell.
    std::array<const CommandHandler*, kCommandCount> rows{};
    for (const auto& row : all) rows[static_cast<std::size_t>(row.id)] = &row;
    return rows;
  }();
  return index;
}

// A handler that throws must not take the program down: its call fails with "internal".
void run_guarded(DispatchHost& host, const CommandHandler& handler, std::string_view name, Invoke& invoke) {
  try {
    // Built inside the try, so a throw from its constructor is caught as well. A throw from the
    // handler skips `finish`, and the catch blocks reject the call instead.
    CommandCall call(host, name, invoke);
    handler.run(call);
    call.finish();
  } catch (const std::exception& e) {
    kCommandsLog.error("commands: {} failed: {}", name, e.what());
    invoke.reply.reject(serialize_command_error(CommandError::internal(fmt::format("{} failed: {}", name, e.what()))));
  } catch (...) {
    kCommandsLog.error("commands: {} failed", name);
    invoke.reply.reject(serialize_command_error(CommandError::internal(fmt::format("{} failed", name))));
  }
}

}  // namespace

// After a true result the caller must not use `invoke` again, since a spawned command has moved it
// away.
bool run_command(DispatchHost& host, const CommandHandler& handler, Invoke& invoke) {
  const auto info = find_command(invoke.command);
  if (!info) return false;
  if (info->kind == CommandKind::Sync) {
    run_guarded(host, handler, info->name, invoke);
    return true;
  }
  // The host and the handler are captured by reference, so both must outlive the task; rows from
  // `handler_index` do. The name is taken from the catalogue, not from `invoke.command`, whose
  // text moves away with the call.
  host.spawn([&host, &handler, name = info->name, call = std::move(invoke)]() mutable {
    run_guarded(host, handler, name, call);
  });
  return true;
}

bool invoke_handler(DispatchHost& host, Invoke& invoke) {
  const auto info = find_command(invoke.command);
  if (!info) return false;
  const CommandHandler* handler = handler_index()[static_cast<std::size_t>(info->id)];
  // True although nothing ran: the command is known and its call has been answered with the
  // rejection.
  if (handler == nullptr) {
    invoke.reply.reject(serialize_command_error(CommandError::internal("The command has no handler.")));
    return true;
  }
  return run_command(host, *handler, invoke);
}

}  // namespace brelvano::app
