#include "brelvano/platform/error.hpp"

#include <type_traits>

namespace brelvano::platform {

std::string platform_error_text(const PlatformError& error) {
  return std::visit(
      [](const auto& kind) -> std::string {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, MainThreadUnavailable>) {
          return "The desktop didn't answer in time.";
        }
      },
      error.kind);
}

}  // namespace brelvano::platform
