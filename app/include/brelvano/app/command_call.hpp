#pragma once
// The glue between a catalogue command and its body. Each command file holds one table of
// `CommandHandler` rows, one per command of its area; a row's function reads the call's
// arguments in the command's order and hands them to the body:
//
//   {CommandId::add_source, [](CommandCall& call) {
//      call.need_state();
//      const auto window = call.arg<std::uint64_t>("window");
//      const auto hidden = call.arg<std::optional<bool>>("hidden");
//      call.answer([&](CommandContext& ctx) { return add_source(ctx, window, hidden.value_or(false)); });
//    }},
//
// The first read that fails becomes the call's answer and every later read is skipped (it
// yields an empty value), so a row reads straight down and ends with `answer`, which runs the
// body only when every read succeeded. Bodies take typed values, never the call's JSON.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brelvano/app/command_args.hpp"
#include "brelvano/app/command_catalogue.hpp"
#include "brelvano/app/command_context.hpp"
#include "brelvano/app/invoke.hpp"

namespace brelvano::app {

class CommandCall {
 public:
  CommandCall(DispatchHost& host, std::string_view name, Invoke& invoke);

  // The shared state, looked up at this point of the reading order; before the set-up step
  // has finished the call fails with the state text.
  void need_state();

  // A plain argument (see ArgReader::get): u32, u64, bool, string, a list of one of these,
  // or an optional one.
  template <typename T>
  T arg(std::string_view key) {
    if (failed()) return T{};
    return keep(args_.get<T>(key));
  }
  // An enumeration whose values are 0..N-1 in the order of `names`; std::optional<E> for an
  // optional one.
  template <typename T, std::size_t N>
  T enumeration(std::string_view key, const std::array<std::string_view, N>& names) {
    if (failed()) return T{};
    return keep(args_.enumeration<T>(key, names));
  }
  // A record read by `read` (a function Json -> core::JsonReadResult<T>, such as a reader
  // built on core::RecordReader); std::optional<T> for an optional one.
  template <typename T, typename Read>
  T record(std::string_view key, Read read) {
    if (failed()) return T{};
    return keep(args_.read<T>(key, read));
  }

  // The raw bytes of a call that carried them (an image upload); none for a JSON call.
  [[nodiscard]] RawBody* raw_body();
  // Ends the call with a body error before the body runs.
  void fail(CommandError error);
  [[nodiscard]] bool failed() const { return rejection_.has_value(); }

  // Runs `body(context)` unless a read failed, and answers with its reply or the failure.
  template <typename Body>
  void answer(Body&& body) {
    if (failed()) return finish();
    reply(std::forward<Body>(body)(context_));
  }
  // Answers a call that failed; does nothing once the call was answered.
  void finish();

  [[nodiscard]] std::string_view name() const { return context_.command; }

 private:
  template <typename T>
  T keep(ArgResult<T> read) {
    if (read) return std::move(*read);
    rejection_ = json_string(read.error().message());
    return T{};
  }
  void reply(CommandReply reply);

  DispatchHost& host_;
  Invoke& invoke_;
  ArgReader args_;
  CommandContext context_;
  std::optional<std::string> rejection_;  // the answer of a failed read, as JSON text
};

// One row of an area's handler table.
struct CommandHandler {
  CommandId id;
  void (*run)(CommandCall& call);
};

}  // namespace brelvano::app
