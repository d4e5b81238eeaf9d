#include "bridge_script.hpp"

namespace brelvano::app {
namespace {

// invoke(cmd, args, options) resolves with the parsed reply; it rejects with the parsed
// rejection: a {code, message} object when a command body failed, a string otherwise.
// Arguments are turned into JSON text here, before anything is posted: a value JSON
// cannot carry (a function, a symbol, a DOM node, a cycle…) is refused at once, where
// posting it would never be answered. Raw bytes (an ArrayBuffer, typed array, Blob or
// File as `args`) go as a POST to the scheme with options.headers and the run's token
// header; a Blob is read into bytes first. Every invoke settles, at the latest when
// options.timeoutMs (two minutes by default) has passed. listen(name, handler) calls the
// handler with the payload alone and returns the function that unsubscribes. __emit is
// how the program delivers events.
constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  if (window.__BRELVANO_IPC__ !== undefined) return;
  const token = "@TOKEN@";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brelvanoInvoke;
  const handlers = new Map();
  const DEADLINE_MS = 120000;
  const parseRejection = (text) => {
    try { return JSON.parse(text); } catch (_) { return String(text); }
  };
  const describe = (error) => String(error && error.message !== undefined ? error.message : error);
  // At most a short prefix of outside text goes into an error, with its length.
  const quote = (text) => text.length <= 64 ? text : text.slice(0, 64) + "\u2026 (" + text.length + " characters)";
  const isBlob = (value) => typeof Blob !== "undefined" && value instanceof Blob;
  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value) || isBlob(value);
  const plainPrototypes = [Object.prototype, null];
  // What JSON cannot carry, or would silently turn into something else: the first one
  // found, with where it is, or null when the whole value can be sent.
  const unsendable = (value, path, seen) => {
    switch (typeof value) {
      case "string": case "boolean": case "undefined": return null;
      case "number": return null;
      case "function": return "a function at " + path;
      case "symbol": return "a symbol at " + path;
      case "bigint": return "a BigInt at " + path;
    }
    if (value === null) return null;
    if (seen.has(value)) return "a cycle at " + path;
    if (typeof value.toJSON === "function") return null;
    const array = Array.isArray(value);
    if (!array && !plainPrototypes.includes(Object.getPrototypeOf(value))) {
      const name = value.constructor && typeof value.constructor.name === "string" ? value.constructor.name : "";
      return "a " + (name || "non-plain") + " object at " + path;
    }
    seen.add(value);
    for (const key of Object.keys(value)) {
      const found = unsendable(value[key], array ? path + "[" + key + "]" : path + "." + key, seen);
      if (found) return found;
    }
    for (const key of Object.getOwnPropertySymbols(value)) {
      if (Object.prototype.propertyIsEnumerable.call(value, key)) return "a symbol key at " + path;
    }
    seen.delete(value);
    return null;
  };
  const toJsonText = (cmd, args) => {
    let problem;
    try { problem = unsendable(args, "args", new Set()); } catch (error) { problem = describe(error); }
    if (problem === null) {
      try { return JSON.stringify(args === undefined ? {} : args); } catch (error) { problem = describe(error); }
    }
    throw "invalid args for command `" + quote(cmd) + "`: " + problem + " cannot be sent as JSON";
  };
  const withDeadline = (cmd, promise, options) => {
    const ms = options && Number.isFinite(options.timeoutMs) && options.timeoutMs > 0 ? options.timeoutMs : DEADLINE_MS;
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => reject("Command " + quote(cmd) + " was not answered within " + ms + " ms"), ms);
    });
    return Promise.race([promise, late]).finally(() => clearTimeout(timer));
  };
  const invokeBytes = async (cmd, bytes, options) => {
    const headers = Object.assign({}, options && options.headers, { "Brelvano-Ipc-Token": token });
    // WebKit cannot hand a Blob-backed request body to the program: send its bytes.
    const body = isBlob(bytes) ? new Uint8Array(await bytes.arrayBuffer()) : bytes;
    let response;
    try {
      response = await fetch("brelvano://localhost/__ipc/" + encodeURIComponent(cmd),
                             { method: "POST", body, headers, cache: "no-store" });
    } catch (error) {
      throw describe(error);
    }
    let envelope;
    try { envelope = await response.json(); } catch (_) { envelope = null; }
    if (envelope && "ok" in envelope) return envelope.ok;
    throw envelope && "error" in envelope ? envelope.error : "the command channel gave no answer";
  };
  const invokeJson = (cmd, args) => {
    if (!channel) return Promise.reject("the command channel is not available");
    let json;
    try { json = toJsonText(cmd, args); } catch (problem) { return Promise.reject(problem); }
    let sent;
    try {
      sent = channel.postMessage({ token, cmd, json });
    } catch (error) {
      return Promise.reject(describe(error));
    }
    return Promise.resolve(sent).then((text) => JSON.parse(text), (error) => {
      throw parseRejection(error && error.message !== undefined ? error.message : error);
    });
  };
  const invoke = (cmd, args, options) => {
    if (typeof cmd !== "string") return Promise.reject("a command name must be a string");
    if (cmd === "") return Promise.reject("a command name must not be empty");
    const call = isBytes(args) ? invokeBytes(cmd, args, options) : invokeJson(cmd, args);
    return withDeadline(cmd, call, options);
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
