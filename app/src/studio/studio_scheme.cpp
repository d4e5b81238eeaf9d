// brelvano://localhost/: Studio's files out of the asset table, and the raw-bytes invokes
// POSTed to /__ipc/<command>.
#include <fmt/format.h>
#include <libsoup/soup.h>
#include <spdlog/spdlog.h>

#include "brelvano/app/logging.hpp"

#include "brelvano/app/command_error.hpp"
#include "brelvano/app/dispatcher.hpp"
#include "brelvano/app/studio_config.hpp"
#include "brelvano/core/text.hpp"
#include "runtime/canvas/theme_image_codec.hpp"
#include "studio_host_impl.hpp"

namespace brelvano::app {
namespace {

// Only theme images come as raw bodies. Studio refuses larger files itself; the program does
// not trust the page to, and reads no more than that.
constexpr std::size_t kMaxRequestBody = kMaxThemeImageImportBytes;

// Completes a request with a body, status and headers. The bytes are copied, so the body need not
// outlive the call, and the response holds the stream after the local references are dropped.
void finish(WebKitURISchemeRequest* request, std::string body, std::string_view mime, int status,
            const std::string& policy) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  // The response's content type takes the bare type while the header keeps the parameters:
  // "text/html; charset=utf-8" becomes "text/html" here. With no semicolon, the whole string is
  // used.
  const std::string type(mime.substr(0, mime.find(';')));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(mime).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// {"ok":<reply>} or {"error":<rejection>}, the forms Studio's bridge reads back.
std::string envelope(bool ok, const std::string& json_text) {
  // The text is inserted as it stands and must already be valid JSON: a rejection passed as "no",
  // quotes included, becomes {"error":"no"}.
  return ok ? "{\"ok\":" + json_text + "}" : "{\"error\":" + json_text + "}";
}

// Answers a raw-bytes invoke through the view's queue, in order with events and replies.
class SchemeReplySink final : public ReplySink {
 public:
  // Takes its own reference to the request, which keeps it alive while a command runs beyond the
  // scheme callback.
  SchemeReplySink(std::shared_ptr<StudioOutbox> outbox, WebKitURISchemeRequest* request, std::string policy)
      : outbox_(std::move(outbox)), request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), policy_(std::move(policy)) {}
  // A sink destroyed unanswered rejects the call, so the page's request does not hang. The message
  // carries inner quotes because it has to be JSON.
  ~SchemeReplySink() override {
    if (request_ != nullptr) answer(false, "\"the call was dropped\"");
  }
  void resolve(std::string json_text) override { answer(true, std::move(json_text)); }
  void reject(std::string json_text) override { answer(false, std::move(json_text)); }

 private:
  void answer(bool ok, std::string text) {
    // Emptying request_ makes the first answer the one that counts. Later calls, and the
    // destructor, find null and do nothing.
    WebKitURISchemeRequest* request = std::exchange(request_, nullptr);
    if (request == nullptr) return;
    // The queued delivery now owns the reference taken in the constructor. It ignores the view,
    // because the request must be finished and released even after the outbox is closed.
    outbox_->push([request, body = envelope(ok, text), policy = policy_](WebKitWebView*) mutable {
      // Rejections also go out with status 200; the envelope tells the page which of the two it
      // got.
      finish(request, std::move(body), "application/json", 200, policy);
      g_object_unref(request);
    });
  }
  std::shared_ptr<StudioOutbox> outbox_;
  WebKitURISchemeRequest* request_;
  std::string policy_;
};

// Nothing returned means that reading failed. When too_large is set, the result is just the part
// read so far, so callers must check the flag before using it.
std::optional<std::string> read_body(WebKitURISchemeRequest* request, bool& too_large) {
  too_large = false;
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  // A request without a body is not a failure: it yields an empty string.
  if (stream == nullptr) return body;
  char buffer[65536];
  for (;;) {
    GError* error = nullptr;
    const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error);
    if (n < 0) {
      log_target("brelvano_app_lib::studio")->warn("studio: reading a request body failed: {}", error != nullptr ? error->message : "unknown error");
      if (error != nullptr) g_error_free(error);
      g_object_unref(stream);
      return std::nullopt;
    }
    if (n == 0) break;
    // Checked before appending, so the body never grows past the limit, while one of exactly
    // kMaxRequestBody bytes is accepted. Reading stops at the first chunk that would exceed it.
    if (body.size() + static_cast<std::size_t>(n) > kMaxRequestBody) {
      too_large = true;
      break;
    }
    body.append(buffer, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

// Works in a fixed order: decode the name, check who is calling, check the name, read the body,
// then dispatch. The path must begin with kStudioIpcPrefix, which the caller has checked.
void handle_ipc(StudioHost::Impl& impl, WebKitURISchemeRequest* request, std::string_view path) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* view_uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;

  gchar* unescaped = g_uri_unescape_string(std::string(path.substr(kStudioIpcPrefix.size())).c_str(), nullptr);
  // A name with broken escapes becomes empty and is refused as malformed further down, once the
  // caller has been accepted.
  const std::string command = unescaped != nullptr ? unescaped : "";
  g_free(unescaped);
  const std::string shown = core::quote_prefix(command);
  const char* token =
      headers != nullptr ? soup_message_headers_get_one(headers, std::string(kStudioIpcTokenHeader).c_str()) : nullptr;

  // Only Studio's own bridge, in Studio's view showing Studio's page, may post to the command
  // channel: it alone knows the run's token, and sends it in a header that no form, link or
  // navigation can carry. The body is not touched before that (WebKit cannot hand over some
  // bodies at all). WebKit sends no Origin on a same-origin request of a custom scheme; one
  // that comes must be ours.
  if (method == nullptr || std::string_view(method) != "POST" || view == nullptr || view != impl.view ||
      view_uri == nullptr || !is_studio_uri(view_uri) || (origin != nullptr && kStudioOrigin != origin) ||
      token == nullptr || impl.token != token) {
    ++impl.refused_invokes;
    log_target("brelvano_app_lib::studio")->warn("studio: refused a posted invoke of {} that did not come from Studio's page", shown);
    // Answered directly, not through the outbox, because this refusal also covers the time when no
    // view, and so no outbox, exists.
    finish(request, envelope(false, json_string(fmt::format("Command {} not allowed by ACL", shown))),
           "application/json", 403, impl.options.content_security_policy);
    return;
  }
  if (command.empty() || !core::is_valid_utf8(command)) {
    ++impl.malformed_invokes;
    log_target("brelvano_app_lib::studio")->warn("studio: refused a malformed posted invoke of {}: it names no valid command", shown);
    finish(request, envelope(false, json_string(fmt::format("Malformed invoke of {}: it names no valid command", shown))),
           "application/json", 400, impl.options.content_security_policy);
    return;
  }

  bool too_large = false;
  auto bytes = read_body(request, too_large);
  // The checks above matched the request's view with impl.view, and ensure_view creates the outbox
  // along with the view, so it is present here. From this point the reply owns the answer, and
  // each early return goes through it.
  Reply reply(command, std::make_unique<SchemeReplySink>(impl.outbox, request, impl.options.content_security_policy));
  // Must come before the uses of the bytes below, since a failed read leaves no value to move.
  if (!bytes) return reply.reject(serialize_command_error(CommandError::internal("The request body could not be read.")));
  if (too_large) {
    const ThemeImageError too_large_file{ThemeImageError::Kind::FileTooLarge, {}};
    return reply.reject(serialize_command_error(CommandError::invalid_argument(too_large_file.text())));
  }
  RawBody body{std::move(*bytes), {}};
  if (headers != nullptr) {
    // The C callback can capture nothing, so the body being filled travels through its data
    // pointer.
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer out) {
          static_cast<RawBody*>(out)->headers.emplace_back(name, value);
        },
        &body);
  }
  // The body and reply are moved away here, so any later answer has to go through invoke.reply.
  Invoke invoke{command, std::move(body), std::move(reply), std::string(kStudioWindowLabel)};
  // A false result is answered as an unknown command, so the page gets a rejection that names it.
  if (!invoke_handler(impl.dispatch, invoke)) invoke.reply.reject(json_string(command_not_found_text(command)));
}

}  // namespace

// WebKit sends requests for the whole scheme here, including those for other hosts, so the address
// is checked before the path is used.
void handle_studio_scheme_request(StudioHost::Impl& impl, WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_studio_uri(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not one of Brelvano's pages");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string path = raw_path != nullptr ? raw_path : "/";
  // Taken before the asset lookup, so a file name in the table cannot shadow a command.
  if (path.starts_with(kStudioIpcPrefix)) return handle_ipc(impl, request, path);

  auto asset = resolve_asset(impl.assets, path);
  // A path that is merely unknown falls back to the index page and still succeeds; this branch is
  // for when nothing can be served at all.
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Studio's files are missing");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  if (asset->fell_back) log_target("brelvano_app_lib::studio")->info("studio: {} is not among Studio's files; serving /index.html", path);
  // The type comes from the resolved asset's path rather than the requested one, so a fallback
  // page is not labelled by the extension that was asked for.
  finish(request, std::move(asset->bytes), mime_type_for(asset->path), 200, impl.options.content_security_policy);
}

}  // namespace brelvano::app
