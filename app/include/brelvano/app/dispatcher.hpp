#pragma once
// The native end of the Studio command protocol.
#include <vector>

#include "brelvano/app/command_call.hpp"
#include "brelvano/app/command_context.hpp"
#include "brelvano/app/invoke.hpp"

namespace brelvano::app {

// Matches the invoke's command name against the catalogue. An unknown name returns false at
// once and leaves the invoke (and its reply) with the caller, which answers
// "Command {} not found". A known name returns true: a synchronous command has been answered
// before the return, an asynchronous one will be answered by its task on the command pool.
bool invoke_handler(DispatchHost& host, Invoke& invoke);

// The same through a given row (tests put a recording row in the real one's place).
bool run_command(DispatchHost& host, const CommandHandler& handler, Invoke& invoke);

// Every row of every area's table, in table order.
std::vector<CommandHandler> command_handlers();

// The shell's text for a name the dispatcher does not know.
std::string command_not_found_text(std::string_view command);

}  // namespace brelvano::app
