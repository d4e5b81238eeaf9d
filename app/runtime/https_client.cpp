/*
 * Sends one HTTPS request through libcurl and returns the status and body, or an error whose kind
 * tells whether the set-up, the transfer or the size limit stopped it. Every call makes its own
 * handle, header list and buffers; only the global initialisation is shared. The body arrives
 * through a callback during the transfer. A status such as 404 still counts as a response, so
 * callers have to check it.
 */
#include "https_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace brelvano::app {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Reaches write_body through libcurl's user pointer; `out` points into the response being built,
// so both must outlive the transfer.
struct BodySink {
  bool keep = false;
  std::size_t cap = 0;
  std::string* out = nullptr;
  bool overflow = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t bytes = size * count;
  // Reporting all bytes as taken discards the body without making libcurl abort.
  if (!sink->keep) return bytes;
  // Checked before appending: with a cap of 100 and 90 bytes stored, a chunk of 10 is kept, while
  // one of 11 ends the transfer and adds nothing.
  if (sink->out->size() + bytes > sink->cap) {
    sink->overflow = true;
    return 0;  // aborts the transfer
  }
  sink->out->append(data, bytes);
  return bytes;
}

}  // namespace

void init_http_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::expected<HttpResponse, HttpError> HttpsClient::send(const HttpRequest& request) const {
  init_http_once();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(HttpError{HttpError::Kind::Setup, "cannot create a transfer"});
  CURL* curl = handle.get();

  HttpResponse response;
  BodySink sink{request.read_body, request.max_body_bytes, &response.body, false};
  char error_text[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&](const std::string& line) {
    // On failure the old list stays with its owner. On success the old nodes belong to the
    // returned list, so ownership is released before the reset, which would otherwise free them.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown != nullptr) {
      (void)headers.release();
      headers.reset(grown);
    }
    return grown != nullptr;
  };
  bool ok = true;
  for (const auto& line : request.headers) ok = ok && add_header(line);
  // libcurl would ask large POSTs to wait for "100 Continue"; nobody here wants that.
  if (request.method == HttpRequest::Method::Post) ok = ok && add_header("Expect:");
  if (!ok) return std::unexpected(HttpError{HttpError::Kind::Setup, "cannot build the request headers"});

  CURLcode set = CURLE_OK;
  // Remembers the first failure and skips the options after it, so one check at the end is enough.
  // The setter is variadic, so numbers must be passed in the exact type libcurl reads, hence the
  // casts.
  auto option = [&](CURLoption what, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(curl, what, value);
  };
  option(CURLOPT_URL, request.url.c_str());
  option(CURLOPT_PROTOCOLS_STR, "https");
  option(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  option(CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
  option(CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  option(CURLOPT_SSL_VERIFYPEER, 1L);
  option(CURLOPT_SSL_VERIFYHOST, 2L);
  if (trust_.ca_file()) option(CURLOPT_CAINFO, trust_.ca_file()->c_str());
  option(CURLOPT_NOSIGNAL, 1L);
  option(CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(request.timeout).count()));
  // Gives up when the speed stays below one byte per second for this many seconds; zero leaves the
  // check off.
  if (request.stall_limit.count() > 0) {
    option(CURLOPT_LOW_SPEED_LIMIT, 1L);
    option(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit.count()));
  }
  option(CURLOPT_ERRORBUFFER, error_text);
  option(CURLOPT_WRITEFUNCTION, &write_body);
  option(CURLOPT_WRITEDATA, &sink);
  option(CURLOPT_HTTPHEADER, headers.get());
  if (request.method == HttpRequest::Method::Post) {
    option(CURLOPT_POST, 1L);
    // libcurl does not copy this body, so it must stay unchanged until the transfer ends. The
    // explicit size allows zero bytes in it.
    option(CURLOPT_POSTFIELDS, request.body.data());
    option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    option(CURLOPT_HTTPGET, 1L);
  }
  if (set != CURLE_OK) return std::unexpected(HttpError{HttpError::Kind::Setup, curl_easy_strerror(set)});

  const CURLcode done = curl_easy_perform(curl);
  // Tested first, because an aborted write also makes the transfer fail, and the generic error
  // would hide the cause.
  if (sink.overflow) {
    return std::unexpected(HttpError{HttpError::Kind::TooLarge, "the response is larger than allowed"});
  }
  if (done != CURLE_OK) {
    // The buffer holds the more detailed text but can be empty, and then the general text for the
    // code is used.
    std::string message = error_text[0] != '\0' ? error_text : curl_easy_strerror(done);
    return std::unexpected(HttpError{HttpError::Kind::Transfer, std::move(message)});
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace brelvano::app
