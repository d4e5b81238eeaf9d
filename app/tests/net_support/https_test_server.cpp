/*
 * Runs a scripted TLS server inside the test process. The constructor loads the certificate, binds
 * a loopback port and starts an accept thread, which gives each connection it accepts a worker
 * thread of its own. A worker reads one request, records it, picks the next scripted answer for
 * its path, sends it and closes. Test code and these threads share the scripts, counters and
 * recordings under one mutex, while two atomic flags end the waits. Threads are joined in stop(),
 * which the destructor also calls.
 */
#include "https_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include "brelvano_test_paths.hpp"

namespace brelvano::testing {

// Compares names exactly, so the caller must pass a lower-case name such as "content-type". The
// first match wins, and a missing header looks the same as one with an empty value.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

// `lock` guards scripts, served, recorded, connections and workers. The fields ctx, listener and
// end_at are read without it: they are set before the accept thread starts, and stop() changes the
// listener only after the threads are joined.
struct HttpsTestServer::Impl {
  SSL_CTX* ctx = nullptr;
  int listener = -1;
  std::chrono::steady_clock::time_point end_at;
  std::atomic<bool> stopping{false};
  std::atomic<bool> stalls_released{false};
  mutable std::mutex lock;
  mutable std::condition_variable changed;
  std::map<std::string, std::vector<ScriptedResponse>> scripts;
  std::map<std::string, std::size_t> served;
  std::vector<RecordedRequest> recorded;
  std::size_t connections = 0;
  std::thread acceptor;
  std::vector<std::thread> workers;

  // The deadline is only polled, here and by the loops that call this. Passing it ends the accept
  // loop and the waits, but the threads still have to be joined by stop().
  bool should_stop() const { return stopping || std::chrono::steady_clock::now() >= end_at; }

  ScriptedResponse next_response(const std::string& path) {
    const std::lock_guard guard(lock);
    const auto found = scripts.find(path);
    if (found == scripts.end() || found->second.empty()) return ScriptedResponse::with_status(404, "not found");
    std::size_t& n = served[path];
    const auto& list = found->second;
    // The counter keeps growing while the index is capped: with two responses, requests 1, 2 and 3
    // see n = 0, 1, 2 and get entries 0, 1, 1. The empty list was ruled out above, so size() - 1
    // cannot wrap. Holding the lock gives simultaneous requests different turns.
    return list[std::min(n++, list.size() - 1)];
  }

  // Sleeps in small steps so that a stop ends it.
  void wait(std::chrono::milliseconds duration, bool for_stall) {
    const auto until = std::chrono::steady_clock::now() + duration;
    // For a stall the duration is ignored, and only a release, a stop or the end of the lifetime
    // leaves the loop. For a delay the release flag is ignored instead.
    while (!should_stop() && !(for_stall && stalls_released) &&
           (for_stall || std::chrono::steady_clock::now() < until)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Returns false when the peer closes or fails before the request is complete, or when the
  // request line lacks its two spaces; serve() then records nothing.
  static bool read_request(SSL* ssl, RecordedRequest& out) {
    std::string data;
    char buffer[4096];
    std::size_t header_end = std::string::npos;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
      const int got = SSL_read(ssl, buffer, sizeof buffer);
      if (got <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(got));
      if (data.size() > (1u << 20)) return false;
    }
    const std::string head = data.substr(0, header_end);
    // The read that completed the headers may already have brought the start of the body, so those
    // bytes must be kept. The 4 skips the blank line's "\r\n\r\n".
    std::string rest = data.substr(header_end + 4);
    const auto line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto sp1 = request_line.find(' ');
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from index
    // 4. With no space at all, npos + 1 wraps to 0 and this search fails as well.
    const auto sp2 = request_line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
    out.method = request_line.substr(0, sp1);
    out.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t content_length = 0;
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto next = head.find("\r\n", pos);
      // The last header line has no "\r\n" left in `head`, because the cut was made before the
      // blank line. It runs to the end, and pos then passes the size and ends the loop.
      if (next == std::string::npos) next = head.size();
      const std::string line = head.substr(pos, next - pos);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // Must come before the next line, which moves the value away. Without this header the
        // length stays 0 and the recorded body is empty.
        if (name == "content-length") content_length = std::strtoul(value.c_str(), nullptr, 10);
        out.headers.emplace_back(std::move(name), std::move(value));
      }
      pos = next + 2;
    }
    while (rest.size() < content_length) {
      const int got = SSL_read(ssl, buffer, sizeof buffer);
      if (got <= 0) return false;
      rest.append(buffer, static_cast<std::size_t>(got));
    }
    out.body = rest.substr(0, content_length);
    return true;
  }

  // A failed write ends the sending quietly, since a client that hangs up is a normal case in
  // these tests.
  static void write_all(SSL* ssl, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const int put = SSL_write(ssl, text.data() + done, static_cast<int>(text.size() - done));
      if (put <= 0) return;
      done += static_cast<std::size_t>(put);
    }
  }

  void serve(int fd) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    // A client that refuses our certificate ends the handshake; that is all.
    if (SSL_accept(ssl) == 1) {
      RecordedRequest request;
      if (read_request(ssl, request)) {
        request.at = std::chrono::steady_clock::now();
        // Copied because the request is moved into the list before the path is used to choose the
        // answer.
        const std::string path = request.path;
        {
          const std::lock_guard guard(lock);
          // Recorded before the answer is chosen or delayed, so wait_for_requests() also sees
          // requests that stall, and a client holding its answer can rely on its request being
          // listed.
          recorded.push_back(std::move(request));
        }
        changed.notify_all();
        const ScriptedResponse response = next_response(path);
        if (response.stall && !response.cut) {
          wait(std::chrono::milliseconds(0), true);
        } else {
          if (response.delay.count() > 0) wait(response.delay, false);
          std::string text = "HTTP/1.1 " + std::to_string(response.status) + " Scripted\r\n";
          // A cut body of 20 bytes is announced as 120, so the client is still waiting for 100
          // bytes when the connection ends.
          const std::size_t announced = response.cut ? response.body.size() + 100 : response.body.size();
          text += "Content-Length: " + std::to_string(announced) + "\r\n";
          for (const auto& [name, value] : response.headers) text += name + ": " + value + "\r\n";
          text += "Connection: close\r\n\r\n";
          text += response.body;
          write_all(ssl, text);
          // A cut that stalls keeps the connection open with nothing more to come.
          if (response.cut && response.stall) wait(std::chrono::milliseconds(0), true);
          // Without the TLS closing message the client sees the connection break off, which is
          // what a cut has to look like.
          if (!response.cut) SSL_shutdown(ssl);
        }
      }
    }
    // SSL_set_fd does not hand over ownership of the socket, so it needs its own close after this.
    SSL_free(ssl);
    ::close(fd);
  }

  void accept_loop() {
    while (!should_stop()) {
      pollfd poll_fd{listener, POLLIN, 0};
      // The 20 ms limit lets the loop look at the stop flag even when nobody connects. A time-out
      // and an error both simply go round again.
      if (::poll(&poll_fd, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        const std::lock_guard guard(lock);
        // Counted before the TLS handshake, so a client that rejects the certificate still shows
        // up here.
        ++connections;
      }
      changed.notify_all();
      const std::lock_guard guard(lock);
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }
};

HttpsTestServer::HttpsTestServer(const std::filesystem::path& cert_chain, const std::filesystem::path& key,
                                 std::chrono::seconds lifetime)
    : impl_(std::make_unique<Impl>()) {
  clear_proxy_environment();
  // A client that walks away mid-answer must not take the test process with it.
  std::signal(SIGPIPE, SIG_IGN);
  impl_->end_at = std::chrono::steady_clock::now() + lifetime;
  impl_->ctx = SSL_CTX_new(TLS_server_method());
  if (impl_->ctx == nullptr || SSL_CTX_use_certificate_chain_file(impl_->ctx, cert_chain.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(impl_->ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("test server: cannot load " + cert_chain.string());
  }
  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system for a free one, so servers running side by side do not collide. The
  // getsockname call below reads back the number for base_url().
  address.sin_port = 0;
  if (impl_->listener < 0 || ::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl_->listener, 64) != 0) {
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  }
  socklen_t length = sizeof address;
  ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, because the thread reads the context, listener and deadline without a lock.
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

// The workers create their sessions from ctx, so they must be joined before it is freed.
HttpsTestServer::~HttpsTestServer() {
  stop();
  if (impl_->ctx != nullptr) SSL_CTX_free(impl_->ctx);
}

// The order matters: once the accept thread is joined no new worker can appear, so the list taken
// afterwards is complete. A second call finds nothing to join or close, which lets the destructor
// follow an explicit stop.
void HttpsTestServer::stop() {
  impl_->stopping = true;
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::vector<std::thread> workers;
  {
    const std::lock_guard guard(impl_->lock);
    workers.swap(impl_->workers);
  }
  // Joined without the lock, because a worker takes it to record a request and pick its answer;
  // holding it here would deadlock.
  for (auto& worker : workers) worker.join();
  if (impl_->listener >= 0) {
    ::close(impl_->listener);
    impl_->listener = -1;
  }
}

std::string HttpsTestServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

// Replaces an earlier script for the path and resets its turn, so the next request gets the first
// entry of the new list.
void HttpsTestServer::script(const std::string& path, std::vector<ScriptedResponse> responses) {
  const std::lock_guard guard(impl_->lock);
  impl_->scripts[path] = std::move(responses);
  impl_->served[path] = 0;
}

std::vector<RecordedRequest> HttpsTestServer::requests() const {
  const std::lock_guard guard(impl_->lock);
  return impl_->recorded;
}

std::size_t HttpsTestServer::request_count() const {
  const std::lock_guard guard(impl_->lock);
  return impl_->recorded.size();
}

std::size_t HttpsTestServer::connection_count() const {
  const std::lock_guard guard(impl_->lock);
  return impl_->connections;
}

// `n` counts from the start of the server, not from this call, so a number already reached returns
// true at once.
bool HttpsTestServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(impl_->lock);
  return impl_->changed.wait_for(guard, timeout, [&] { return impl_->recorded.size() >= n; });
}

// The flag is never reset: requests that reach a stall after this call are let go at once too.
void HttpsTestServer::release_stalls() { impl_->stalls_released = true; }

TestCerts test_certs() {
#ifdef BRELVANO_TEST_CERT_DIR
  return TestCerts{BRELVANO_TEST_CERT_DIR};
#else
  return TestCerts{std::filesystem::temp_directory_path() / "brelvano-test-certs"};
#endif
}

void clear_proxy_environment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    ::unsetenv(name);
  }
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

}  // namespace brelvano::testing
