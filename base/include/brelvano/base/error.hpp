#pragma once

// base's one error type. Each kind has one text; the system's own explanation
// fills its "{}", inserted as text. Any thread may format it, and `fmt` and the
// log print the message.

#include <fmt/core.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace brelvano::base {

class BaseError {
 public:
  enum class Kind : std::uint8_t {
    StackRefused,   // "{}": the system's text for a stack size it would not set
    ThreadRefused,  // "{}": the system's text for a thread it would not create
  };

  static BaseError stack_refused(std::string text) { return {Kind::StackRefused, std::move(text)}; }
  static BaseError thread_refused(std::string text) { return {Kind::ThreadRefused, std::move(text)}; }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  std::string message() const;

  bool operator==(const BaseError&) const = default;

 private:
  BaseError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace brelvano::base

template <>
struct fmt::formatter<brelvano::base::BaseError> : fmt::formatter<std::string_view> {
  auto format(const brelvano::base::BaseError& error, fmt::format_context& context) const {
    return fmt::formatter<std::string_view>::format(error.message(), context);
  }
};
