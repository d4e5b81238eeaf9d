#pragma once
// BRELVANO_TRY(expr): the value of `expr`, a std::expected, or an early return of its error
// from the enclosing function (as std::unexpected), so that a function whose steps can each
// fail reads straight down:
//
//   std::expected<Config, ConfigError> load(const Path& path) {
//     auto text = BRELVANO_TRY(read_file(path));
//     return BRELVANO_TRY(parse_config(text));
//   }
//
// The enclosing function must return a std::expected whose error type the expression's
// error converts to. A statement expression (GCC and Clang), so it can stand in any
// expression position; `expr` is evaluated once.
#include <expected>
#include <utility>

#define BRELVANO_TRY(expr)                                          \
  ({                                                                \
    auto&& brelvano_try_result_ = (expr);                           \
    if (!brelvano_try_result_) {                                    \
      return std::unexpected(std::move(brelvano_try_result_).error()); \
    }                                                               \
    std::move(brelvano_try_result_).value();                        \
  })
