#pragma once
// One call from Studio as the dispatcher receives it, and its one-shot reply.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace brelvano::app {

// A request whose payload is raw bytes (an image file) with the request's headers.
struct RawBody {
  std::string bytes;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
};

using InvokePayload = std::variant<nlohmann::json, RawBody>;

// The transport end of a reply: a script-message reply or a scheme request. Implementations
// may be called from any thread and hand the answer to the main thread themselves.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(std::string json_text) = 0;
};

// Answers exactly once. A reply dropped without an answer rejects the call, so Studio's
// promise never hangs because a body forgot to answer.
class Reply {
 public:
  Reply() = default;
  Reply(std::string command, std::unique_ptr<ReplySink> sink) : command_(std::move(command)), sink_(std::move(sink)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void resolve(std::string json_text);
  void reject(std::string json_text);
  bool answered() const { return sink_ == nullptr; }

 private:
  void drop_unanswered();
  std::string command_;
  std::unique_ptr<ReplySink> sink_;
};

struct Invoke {
  std::string command;
  InvokePayload payload;
  Reply reply;
  std::string window_label = "main";  // the label of the calling view's window
};

}  // namespace brelvano::app
