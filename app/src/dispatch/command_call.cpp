/*
 * Carries one command call from its arguments to its answer. The first failure is kept and sent by
 * `finish`, unless the call was answered before. A call that ends with neither an answer nor a
 * failure is rejected as internal, so its caller is not left waiting.
 */
#include "brelvano/app/command_call.hpp"

#include <fmt/format.h>

namespace brelvano::app {

CommandCall::CommandCall(DispatchHost& host, std::string_view name, Invoke& invoke)
    : host_(host), invoke_(invoke), args_(name, invoke.payload), context_{host, nullptr, name, host.app_handle()} {}

// Does nothing after an earlier failure, and a failure here leaves the context's state null.
void CommandCall::need_state() {
  if (failed()) return;
  if (!host_.app_state_ready()) {
    rejection_ = json_string(fmt::format(
        "state not managed for parameter `state` on command `{}`: set-up has not finished", name()));
    return;
  }
  context_.state = host_.app_state();
}

// Null when the payload is JSON.
RawBody* CommandCall::raw_body() { return std::get_if<RawBody>(&invoke_.payload); }

void CommandCall::fail(CommandError error) {
  // A later failure does not replace the first.
  if (!failed()) rejection_ = serialize_command_error(error);
}

void CommandCall::finish() {
  if (invoke_.reply.answered()) return;
  if (rejection_) {
    invoke_.reply.reject(*rejection_);
  } else {
    invoke_.reply.reject(serialize_command_error(CommandError::internal(fmt::format("{} was not answered", name()))));
  }
}

void CommandCall::reply(CommandReply reply) {
  if (reply) {
    invoke_.reply.resolve(std::move(*reply));
  } else {
    invoke_.reply.reject(serialize_command_error(reply.error()));
  }
}

}  // namespace brelvano::app
