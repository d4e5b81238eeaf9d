#pragma once

// The error types of the program's areas share one shape: a kind, which picks
// the one text the user and the log see, and a detail that fills that text's
// "{}". Each area declares its kinds and their texts beside the calls that
// fail with them, as an enum and an `error_text` overload found by lookup:
//
//   enum class FolderErrorKind : std::uint8_t { no_home };
//   constexpr std::string_view error_text(FolderErrorKind) { return "..."; }
//   using FolderError = AppError<FolderErrorKind>;
//
// Any thread may format them; `fmt` and the log print the message.

#include <fmt/core.h>

#include <string>
#include <string_view>
#include <utility>

namespace brelvano::app {

template <typename Kind>
class AppError {
 public:
  explicit AppError(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  std::string message() const { return fmt::format(fmt::runtime(error_text(kind_)), detail_); }

  bool operator==(const AppError&) const = default;

 private:
  Kind kind_;
  std::string detail_;
};

}  // namespace brelvano::app

template <typename Kind>
struct fmt::formatter<brelvano::app::AppError<Kind>> : fmt::formatter<std::string_view> {
  auto format(const brelvano::app::AppError<Kind>& error, fmt::format_context& context) const {
    return fmt::formatter<std::string_view>::format(error.message(), context);
  }
};
