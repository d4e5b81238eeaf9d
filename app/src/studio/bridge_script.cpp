#include "bridge_script.hpp"

namespace brelvano::app {
namespace {

// invoke(cmd, args) resolves with the parsed reply; it rejects with the parsed rejection:
// a {code, message} object when a command body failed, a string otherwise. Raw bytes
// (an ArrayBuffer, typed array or Blob as `args`) go as a POST to the scheme, with
// options.headers. listen(name, handler) calls the handler with the payload alone and
// returns the function that unsubscribes. __emit is how the program delivers events.
constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  if (window.__BRELVANO_IPC__ !== undefined) return;
  const token = "@TOKEN@";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brelvanoInvoke;
  const handlers = new Map();
  const parseRejection = (text) => {
    try { return JSON.parse(text); } catch (_) { return String(text); }
  };
  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value) ||
    (typeof Blob !== "undefined" && value instanceof Blob);
  const invokeBytes = async (cmd, body, options) => {
    const headers = Object.assign({}, options && options.headers);
    let response;
    try {
      response = await fetch("brelvano://localhost/__ipc/" + encodeURIComponent(cmd),
                             { method: "POST", body, headers, cache: "no-store" });
    } catch (error) {
      throw String(error && error.message ? error.message : error);
    }
    const envelope = await response.json();
    if (envelope && "ok" in envelope) return envelope.ok;
    throw envelope && "error" in envelope ? envelope.error : "the command channel gave no answer";
  };
  const invoke = (cmd, args, options) => {
    if (typeof cmd !== "string") return Promise.reject("a command name must be a string");
    if (isBytes(args)) return invokeBytes(cmd, args, options);
    if (!channel) return Promise.reject("the command channel is not available");
    let sent;
    try {
      sent = channel.postMessage({ token, cmd, args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    return sent.then((text) => JSON.parse(text),
                     (error) => { throw parseRejection(error && error.message !== undefined ? error.message : error); });
  };
  const listen = (name, handler) => {
    if (typeof name !== "string" || typeof handler !== "function") throw new TypeError("listen(name, handler)");
    let set = handlers.get(name);
    if (!set) { set = new Set(); handlers.set(name, set); }
    const entry = { handler };
    set.add(entry);
    return () => { set.delete(entry); };
  };
  const emit = (name, payloadText) => {
    const set = handlers.get(name);
    if (!set || set.size === 0) return;
    const payload = JSON.parse(payloadText);
    for (const entry of Array.from(set)) {
      try { entry.handler(payload); } catch (error) { setTimeout(() => { throw error; }); }
    }
  };
  Object.defineProperty(window, "__BRELVANO_IPC__", {
    value: Object.freeze({ invoke, listen, __emit: emit }),
    writable: false, enumerable: false, configurable: false,
  });
})();)JS";

}  // namespace

std::string bridge_script_source(std::string_view token) {
  std::string source(kScript);
  const auto at = source.find("@TOKEN@");
  source.replace(at, 7, token);
  return source;
}

}  // namespace brelvano::app
