#include "brelvano/core/json.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace brelvano::core {

namespace {

// An input iterator over the text that publishes how many bytes the lexer
// has consumed, so that errors raised from the SAX events (depth, duplicate
// member) carry a position too. nlohmann's lexer reads one byte at a time and
// keeps at most one byte of look-ahead, so the count is the read position.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, const char* begin, std::size_t* consumed)
      : at_(at), begin_(begin), consumed_(consumed) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    if (consumed_ != nullptr) {
      *consumed_ = static_cast<std::size_t>(at_ - begin_);
    }
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
    return a.at_ == b.at_;
  }

 private:
  const char* at_;
  const char* begin_;
  std::size_t* consumed_;
};

// 1-based line and column of the byte at `offset` (clamped to the text).
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset) {
  if (offset > text.size()) {
    offset = text.size();
  }
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, offset - line_start + 1};
}

// nlohmann's texts start with "[json.exception.kind.N] " and, for syntax
// errors, "parse error at line L, column C: ". Keep only what went wrong.
std::string reason_from(const std::string& what) {
  std::string_view rest = what;
  if (rest.starts_with('[')) {
    if (auto end = rest.find("] "); end != std::string_view::npos) {
      rest.remove_prefix(end + 2);
    }
  }
  if (rest.starts_with("parse error")) {
    if (auto colon = rest.find(": "); colon != std::string_view::npos) {
      rest.remove_prefix(colon + 2);
    }
  }
  return std::string(rest);
}

class DomBuilder {
 public:
  DomBuilder(Json& root, std::string_view text, const std::size_t* consumed, bool refuse_duplicates)
      : root_(root), text_(text), consumed_(consumed), refuse_duplicates_(refuse_duplicates) {}

  bool null() { return put(Json(nullptr)) != nullptr; }
  bool boolean(bool value) { return put(Json(value)) != nullptr; }
  bool number_integer(std::int64_t value) {
    // Non-negative literals always arrive as unsigned, so an integer zero can
    // only be "-0", which reads as the float -0.0.
    if (value == 0) {
      return put(Json(-0.0)) != nullptr;
    }
    return put(Json(value)) != nullptr;
  }
  bool number_unsigned(std::uint64_t value) { return put(Json(value)) != nullptr; }
  bool number_float(double value, const std::string& /*text*/) {
    return put(Json(value)) != nullptr;
  }
  bool string(std::string& value) { return put(Json(std::move(value))) != nullptr; }
  bool binary(Json::binary_t& value) { return put(Json(std::move(value))) != nullptr; }

  bool start_object(std::size_t /*elements*/) { return open(Json::object()); }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t /*elements*/) { return open(Json::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool key(std::string& name) {
    Json& object = *stack_.back();
    auto& members = object.get_ref<Json::object_t&>();
    auto [it, inserted] = members.try_emplace(name, nullptr);
    if (!inserted) {
      if (refuse_duplicates_) {
        return fail(fmt::format("duplicate member \"{}\"", name));
      }
      it->second = nullptr;  // the later value wins
    }
    pending_member_ = &it->second;
    return true;
  }

  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) {
    // nlohmann counts the offending byte as read; point at it.
    set_error(reason_from(ex.what()), position == 0 ? 0 : position - 1);
    return false;
  }

  [[nodiscard]] const std::optional<JsonParseError>& error() const { return error_; }

 private:
  bool open(Json container) {
    if (stack_.size() >= kJsonMaxDepth) {
      return fail(fmt::format("document nested deeper than {} levels", kJsonMaxDepth));
    }
    Json* slot = put(std::move(container));
    stack_.push_back(slot);
    return true;
  }

  Json* put(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      auto& elements = parent.get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *pending_member_ = std::move(value);
    return pending_member_;
  }

  bool fail(std::string reason) {
    // The lexer has read the whole token that raised the event; point at its
    // last byte.
    std::size_t at = *consumed_;
    set_error(std::move(reason), at == 0 ? 0 : at - 1);
    return false;
  }

  void set_error(std::string reason, std::size_t offset) {
    if (error_) {
      return;
    }
    auto [line, column] = line_and_column(text_, offset);
    error_ = JsonParseError{std::move(reason), line, column};
  }

  Json& root_;
  std::string_view text_;
  const std::size_t* consumed_;
  bool refuse_duplicates_;
  std::vector<Json*> stack_;
  Json* pending_member_ = nullptr;
  std::optional<JsonParseError> error_;
};

}  // namespace

std::string JsonParseError::message() const {
  return fmt::format("{} at line {}, column {}", reason, line, column);
}

std::expected<Json, JsonParseError> parse_json(std::string_view text, JsonParseOptions options) {
  Json root;
  std::size_t consumed = 0;
  DomBuilder builder(root, text, &consumed, options.refuse_duplicates);
  const char* begin = text.data();
  const char* end = begin + text.size();
  bool ok = false;
  try {
    ok = Json::sax_parse(CountingIterator(begin, begin, &consumed),
                         CountingIterator(end, begin, nullptr), &builder,
                         Json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false);
  } catch (const std::exception& ex) {
    // The SAX path reports through parse_error; this is only a safety net.
    return std::unexpected(JsonParseError{reason_from(ex.what()), 1, 1});
  }
  if (!ok || builder.error()) {
    if (builder.error()) {
      return std::unexpected(*builder.error());
    }
    return std::unexpected(JsonParseError{"malformed JSON", 1, 1});
  }
  return root;
}

}  // namespace brelvano::core
