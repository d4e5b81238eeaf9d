#pragma once

// An HTTPS server for tests, in process, on 127.0.0.1 and a port of the system's
// choosing. Each path answers from a script (status, body, delay, a stall that
// never answers, a cut mid-body); every request is recorded. It stops by itself
// after its lifetime, so a test that forgets it cannot hang.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brelvano::testing {

struct ScriptedResponse {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
  bool stall = false;  // read the request, then never answer
  bool cut = false;    // announce a longer body, send part of it, close
                       // (with `stall`: send that part, then hold the connection open)
  std::vector<std::pair<std::string, std::string>> headers;  // sent after Content-Length

  static ScriptedResponse with_status(int status, std::string body = {}) {
    ScriptedResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static ScriptedResponse delayed(int status, std::chrono::milliseconds delay) {
    ScriptedResponse r = with_status(status);
    r.delay = delay;
    return r;
  }
  static ScriptedResponse redirect(int status, std::string location) {
    ScriptedResponse r = with_status(status);
    r.headers.emplace_back("Location", std::move(location));
    return r;
  }
  static ScriptedResponse stalled() {
    ScriptedResponse r;
    r.stall = true;
    return r;
  }
  // Headers announcing more than `part`, then `part`, then nothing until the stalls are let go.
  static ScriptedResponse stalled_after(std::string part) {
    ScriptedResponse r = with_status(200, std::move(part));
    r.cut = true;
    r.stall = true;
    return r;
  }
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, names lower-cased
  std::string body;
  std::chrono::steady_clock::time_point at;
  [[nodiscard]] std::string header(std::string_view name) const;
};

class HttpsTestServer {
 public:
  HttpsTestServer(const std::filesystem::path& cert_chain, const std::filesystem::path& key,
                  std::chrono::seconds lifetime = std::chrono::seconds(60));
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;
  ~HttpsTestServer();

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string base_url() const;  // "https://127.0.0.1:<port>"

  // The answers of one path in turn; the last one repeats. Unscripted paths answer 404.
  void script(const std::string& path, std::vector<ScriptedResponse> responses);

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::size_t request_count() const;
  // TCP connections accepted, also those that never got as far as a request.
  [[nodiscard]] std::size_t connection_count() const;
  // Waits until at least `n` requests arrived; false at the time-out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
  // Lets stalled connections go (they close without an answer).
  void release_stalls();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

// The certificates the CTest fixture made (see tests/net/make_test_certs.sh).
struct TestCerts {
  std::filesystem::path dir;
  [[nodiscard]] std::filesystem::path ca() const { return dir / "ca.pem"; }
  [[nodiscard]] std::filesystem::path leaf() const { return dir / "leaf.pem"; }
  [[nodiscard]] std::filesystem::path leaf_key() const { return dir / "leaf.key"; }
  [[nodiscard]] std::filesystem::path untrusted_leaf() const { return dir / "untrusted-leaf.pem"; }
  [[nodiscard]] std::filesystem::path untrusted_leaf_key() const { return dir / "untrusted-leaf.key"; }
  [[nodiscard]] std::filesystem::path wrong_san_leaf() const { return dir / "wrong-san-leaf.pem"; }
  [[nodiscard]] std::filesystem::path wrong_san_leaf_key() const { return dir / "wrong-san-leaf.key"; }
};
TestCerts test_certs();

// Unsets the proxy variables libcurl would honour, once per process.
void clear_proxy_environment();

}  // namespace brelvano::testing
