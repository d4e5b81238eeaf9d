/*
 * Looks up request headers without regard to letter case, and answers a command through a sink
 * that is moved out on first use, so a later resolve, reject or destruction finds nothing left to
 * answer.
 */
#include "brelvano/app/invoke.hpp"

#include <algorithm>
#include <cctype>

#include "brelvano/app/command_error.hpp"

namespace brelvano::app {

std::optional<std::string_view> RawBody::header(std::string_view name) const {
  const auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
             return std::tolower(x) == std::tolower(y);
           });
  };
  // When a name is repeated, the first entry wins.
  for (const auto& [key, value] : headers) {
    if (same(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The reply being overwritten is answered with an error first, while command_ still holds the
    // name that goes into the message.
    drop_unanswered();
    command_ = std::move(other.command_);
    sink_ = std::move(other.sink_);
  }
  return *this;
}

Reply::~Reply() { drop_unanswered(); }

void Reply::drop_unanswered() {
  if (sink_) {
    auto sink = std::move(sink_);
    sink->reject(serialize_command_error(
        CommandError::internal("The command " + command_ + " ended without an answer.")));
  }
}

void Reply::resolve(std::string json_text) {
  if (auto sink = std::move(sink_)) sink->resolve(std::move(json_text));
}

void Reply::reject(std::string json_text) {
  if (auto sink = std::move(sink_)) sink->reject(std::move(json_text));
}

}  // namespace brelvano::app
