#pragma once

// The program's HTTPS client: libcurl with certificates verified against the system
// trust store, https only, no redirects unless a request asks for them (then https
// only), a total time-out per exchange, and no headers beyond the ones a request
// names. One easy handle per exchange, used on the calling thread.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brelvano::app {

// Whom the client trusts. The program always uses the system store; only tests build one
// with a CA file of their own. No setting or environment variable reaches it.
class TrustConfig {
 public:
  static TrustConfig system_store() { return TrustConfig(); }
  static TrustConfig from_ca_file(std::filesystem::path file) {
    TrustConfig config;
    config.ca_file_ = std::move(file);
    return config;
  }
  [[nodiscard]] const std::optional<std::filesystem::path>& ca_file() const { return ca_file_; }

 private:
  TrustConfig() = default;
  std::optional<std::filesystem::path> ca_file_;
};

struct HttpRequest {
  enum class Method { Get, Post };
  Method method = Method::Get;
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // POST only
  std::chrono::seconds timeout{10};  // the whole exchange
  // Ends an exchange that moved no byte for this long; zero: no such limit.
  std::chrono::seconds stall_limit{0};
  bool read_body = false;            // otherwise the response body is discarded
  std::size_t max_body_bytes = 1024 * 1024;
  int max_redirects = 0;             // 0: a redirect is answered as it is
};

struct HttpResponse {
  long status = 0;
  std::string body;  // empty unless asked for
};

// No response: a refused or failed connection, a certificate that does not verify, a
// time-out, a body over its cap. `message` is libcurl's text.
struct HttpError {
  enum class Kind { Setup, Transfer, TooLarge };
  Kind kind = Kind::Transfer;
  std::string message;
};

class HttpsClient {
 public:
  explicit HttpsClient(TrustConfig trust = TrustConfig::system_store()) : trust_(std::move(trust)) {}
  [[nodiscard]] std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;

 private:
  TrustConfig trust_;
};

// curl_global_init, once, from main before any thread starts. Never cleaned up: threads
// cut off at exit may still hold handles.
void init_http_once();

}  // namespace brelvano::app
