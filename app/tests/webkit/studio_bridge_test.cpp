/*
 * Drives the page's JavaScript bridge in a real WebKit view and checks what comes back from the
 * C++ side. A test runs script in the page through js(), which goes through
 * window.__BRELVANO_IPC__, the raw message handler or the brelvano scheme, and compares the text
 * that the script returns. The fixture's dispatch_ stands behind the commands: its hub sends
 * events, its hooks run inside a command, and its state_lookups count shows whether a command was
 * reached. studio_ counts refused and malformed messages. Views and timers need the main loop, so
 * waits pump it instead of sleeping.
 */
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/studio_config.hpp"
#include "brelvano/core/settings.hpp"
#include "studio_harness.hpp"

namespace brelvano::app {
namespace {

using testing::StudioViewTest;

// The canvas size and the 4.0 are part of the expected bytes: the reply keeps the decimal, while
// the parsed number in the page prints as 4.
constexpr std::string_view kIdleState =
    R"({"status":"idle","canvas":{"width":1920,"height":1080},"sources":[],"layout":"autoGrid","focus":null,)"
    R"("boost":null,"inkTool":{"tool":"pen","color":"red","width":4.0,"fading":true},"freeform":[],)"
    R"("placements":[],"badge":null,"hasShared":false})";

TEST_F(StudioViewTest, GetSessionStateAnswersTheIdleStateByteForByte) {
  // The reply text as the page receives it, before the bridge parses it.
  const auto raw = js(fmt::format(
      R"(return await window.webkit.messageHandlers.brelvanoInvoke.postMessage({{token: "{}", cmd: "get_session_state", args: {{}}}});)",
      studio_->bridge_token()));
  // The handler replies with JSON text, not an object. Parsing is the bridge's work, so this
  // comparison also pins key order and number format, which the parsed record would hide.
  EXPECT_EQ(raw, kIdleState);
  // Through the bridge the page gets the parsed record.
  EXPECT_EQ(js(R"(const s = await window.__BRELVANO_IPC__.invoke("get_session_state", {});
                 return [s.status, s.canvas.width, s.inkTool.width, s.badge === null, Object.keys(s).length].join();)"),
            "idle,1920,4,true,11");
}

TEST_F(StudioViewTest, RejectionsKeepTheirTexts) {
  // Runs one invoke and returns its rejection as JSON. A plain string therefore comes back in
  // quotes and an error object with its keys in order, so the two kinds can be told apart.
  const auto rejection = [&](std::string_view call) {
    return js(fmt::format(R"(try {{ await window.__BRELVANO_IPC__.invoke({}); return "resolved"; }}
                             catch (e) {{ return JSON.stringify(e); }})",
                          call));
  };
  // Names are matched exactly, so a capital letter or a trailing space makes an unknown command,
  // and the name is quoted back unaltered.
  EXPECT_EQ(rejection(R"("Pause", {})"), R"("Command Pause not found")");
  EXPECT_EQ(rejection(R"("pause ", {})"), R"("Command pause  not found")");
  EXPECT_EQ(rejection(R"("remove_blur_region", {})"),
            R"("invalid args `region` for command `remove_blur_region`: command remove_blur_region missing required key region")");
  // A body's failure is the {code, message} object, code first.
  dispatch_.state = std::make_shared<AppState>(nullptr, std::vector<capture::WindowInfo>{}, "/nonexistent",
                                               std::make_shared<SettingsCell>(core::default_settings()),
                                               core::new_session(1920, 1080), std::chrono::steady_clock::now());
  EXPECT_EQ(rejection(R"("set_sharing", {sharing: true})"), R"({"code":"noSession","message":"Brelvano Presenter isn't open"})");
  // Asynchronous commands answer from their task the same way.
  EXPECT_EQ(rejection(R"("open_presenter", {live: true})"), R"({"code":"noSession","message":"Brelvano Presenter isn't open"})");
  // Stopping when no presenter is open succeeds, unlike the two commands above, which need a
  // session.
  EXPECT_EQ(rejection(R"("stop_session", {})"), "resolved");
  EXPECT_EQ(rejection(R"("plugin:window|close", {})"), R"("Command plugin:window|close not allowed by ACL")");
  // Listening is the plugin command the page may use, and it resolves to a positive number. The
  // window command above is refused by name even though it comes through the bridge.
  EXPECT_EQ(js(R"(return String(await window.__BRELVANO_IPC__.invoke("plugin:event|listen",
                 {event: "toast", target: {kind: "Any"}, handler: 1}) > 0);)"),
            "true");
}

TEST_F(StudioViewTest, SessionStateChangedArrivesBeforeTheReplyOfItsCommand) {
  // Where a body would publish: the state lookup runs inline on the main thread for a
  // synchronous command and on the task's thread for an asynchronous one.
  dispatch_.on_state_lookup = [&] { emit_session_state(dispatch_.hub, dispatch_.steps); };
  // Both outcomes push the same label, because only the order matters and not whether the command
  // succeeded. Each command looks up the state once and so emits one event; a reply that overtook
  // its event would swap two entries in the joined text.
  const auto order = js(R"(
    const seen = [];
    const stop = window.__BRELVANO_IPC__.listen("session_state_changed", (s) => seen.push("event:" + s.status));
    const settle = (p, label) => p.then(() => seen.push(label), () => seen.push(label));
    await settle(window.__BRELVANO_IPC__.invoke("set_layout", {layout: "freeform"}), "reply:set_layout");
    await settle(window.__BRELVANO_IPC__.invoke("stop_session", {}), "reply:stop_session");
    stop();
    return seen.join();)");
  EXPECT_EQ(order, "event:idle,reply:set_layout,event:idle,reply:stop_session");
}

TEST_F(StudioViewTest, EventsFromAnyThreadKeepTheirOrder) {
  ASSERT_EQ(js(R"(window.__got = []; window.__BRELVANO_IPC__.listen("toast", (t) => window.__got.push(t.message));
                 return "ok";)"),
            "ok");
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) (void)emit_toast(dispatch_.hub, {ToastLevel::Info, fmt::format("m{}", i)});
  });
  // Joining blocks the main thread while no events are pumped, so emit_toast must be able to queue
  // all 50 without waiting for the page. The loop below then lets them through.
  worker.join();
  std::string got;
  testing::pump_until(
      [&] {
        got = js("return String(window.__got.length);");
        return got == "50";
      },
      std::chrono::seconds(10));
  EXPECT_EQ(got, "50");
  // Builds m0,m1 and so on up to m49, so a lost, doubled or swapped event shows up as a different
  // string.
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += fmt::format("{}m{}", i > 0 ? "," : "", i);
  EXPECT_EQ(js("return window.__got.join();"), expected);
}

TEST_F(StudioViewTest, UntrustedTextInEventsStaysData) {
  ASSERT_EQ(js(R"(window.__t = null; window.__BRELVANO_IPC__.listen("toast", (t) => { window.__t = t.message; });
                 return "ok";)"),
            "ok");
  // The text holds a quote and bracket that would close a script call, a closing script tag,
  // markup with a handler, and U+2028, which older JavaScript treats as a line end inside a
  // string. It must arrive unchanged, and the assignment in it must not run.
  const std::string hostile = "\"); window.__pwned = 1; (\"</script><img src=x onerror=alert(1)>\u2028";
  ASSERT_TRUE(emit_toast(dispatch_.hub, {ToastLevel::Error, hostile}));
  std::string got;
  testing::pump_until([&] { return (got = js("return String(window.__t);")) != "null"; }, std::chrono::seconds(10));
  EXPECT_EQ(got, hostile);
  EXPECT_EQ(js("return String(window.__pwned);"), "undefined");
}

TEST_F(StudioViewTest, AnEventsPayloadIsLetGoOnceThePageHasIt) {
  // An event's payload is held only until the page has it: nothing delivered stays behind,
  // however many events a long session sends.
  ASSERT_EQ(js(R"(window.__sizes = []; window.__BRELVANO_IPC__.listen("toast", (t) => window.__sizes.push(t.message.length));
                 return "ok";)"),
            "ok");
  // Keeps one reference to each payload, so that use_count shows whether the delivery side holds
  // another one.
  std::vector<std::shared_ptr<const std::string>> payloads;
  for (int i = 0; i < 20; ++i) {
    // Each payload has its own length, from 4096 up to 4096 + 19 = 4115 characters, so the size
    // seen last in the page also shows which event it was.
    const auto payload = dispatch_.hub.deliver_to_views(
        "toast", fmt::format(R"({{"level":"info","message":"{}"}})", std::string(4096 + i, 'x')));
    ASSERT_TRUE(payload.has_value());
    payloads.push_back(*payload);
  }
  std::string got;
  testing::pump_until([&] { return (got = js("return String(window.__sizes.length);")) == "20"; },
                      std::chrono::seconds(20));
  ASSERT_EQ(got, "20");
  EXPECT_EQ(js("return String(window.__sizes[19]);"), "4115");
  const auto held = [&] {
    // The vector accounts for one reference, because the loop's own copy is gone by now. Any count
    // above one means that something else still keeps the payload.
    return std::count_if(payloads.begin(), payloads.end(), [](const auto& p) { return p.use_count() > 1; });
  };
  // The page can have the message before the sending side has dropped its reference, so the
  // release gets time of its own.
  testing::pump_until([&] { return held() == 0; }, std::chrono::seconds(10));
  EXPECT_EQ(held(), 0) << "payloads of delivered events are still held";
}

TEST_F(StudioViewTest, InvokesWithoutTheBridgeAreRefused) {
  // Taken first so that the comparison at the end shows that none of the refused posts got as far
  // as a command.
  const int lookups = dispatch_.state_lookups;
  // Straight to the handler, as any frame in the view could.
  EXPECT_EQ(js(R"(try { await window.webkit.messageHandlers.brelvanoInvoke.postMessage({cmd: "get_session_state", args: {}});
                   return "resolved"; } catch (e) { return e.message; })"),
            R"("Command get_session_state not allowed by ACL")");
  // Having a token is not enough: it must be this run's token. The reply is quoted because a
  // direct post skips the bridge, which would have parsed the JSON string.
  EXPECT_EQ(js(R"(try { await window.webkit.messageHandlers.brelvanoInvoke.postMessage({token: "0000", cmd: "restart_app"});
                   return "resolved"; } catch (e) { return e.message; })"),
            R"("Command restart_app not allowed by ACL")");
  // A frame inside the page gets no bridge and its own posts are refused alike.
  EXPECT_EQ(js(R"(const f = document.createElement("iframe");
                 document.body.append(f);
                 await new Promise((r) => setTimeout(r, 200));
                 const w = f.contentWindow;
                 const hasBridge = w.__BRELVANO_IPC__ !== undefined;
                 let answer;
                 try { await w.webkit.messageHandlers.brelvanoInvoke.postMessage({cmd: "get_settings", args: {}}); answer = "resolved"; }
                 catch (e) { answer = e.message; }
                 return hasBridge + "|" + answer;)"),
            R"(false|"Command get_settings not allowed by ACL")");
  EXPECT_EQ(dispatch_.state_lookups, lookups);
  EXPECT_GE(studio_->refused_invokes(), 3u);
}

TEST_F(StudioViewTest, OtherOriginsAndNewWindowsAreRefused) {
  // The count is compared with this starting value. Seven attempts follow, five addresses, a new
  // window and a frame, but only three have to be counted.
  const auto before = studio_->refused_navigations();
  for (const char* target : {"http://127.0.0.1:9/", "data:text/html,<p>x</p>", "brelvano://evil/index.html",
                             "brelvano://localhost:8080/index.html", "file:///etc/passwd"}) {
    js(fmt::format(R"(window.location.href = "{}"; return "ok";)", target));
    testing::pump_for(std::chrono::milliseconds(150));
    // Checked after each address, so a navigation that got through is reported with the target
    // that caused it. The list covers another host and another port under the page's own scheme as
    // well as foreign schemes.
    EXPECT_TRUE(is_studio_uri(webkit_web_view_get_uri(studio_->view()))) << target;
  }
  js(R"(window.open("https://example.com/"); return "ok";)");
  js(R"(const f = document.createElement("iframe"); f.src = "http://127.0.0.1:9/"; document.body.append(f); return "ok";)");
  testing::pump_for(std::chrono::milliseconds(200));
  // Some of these WebKit stops before asking (popup blocking, the frame policy).
  EXPECT_GE(studio_->refused_navigations(), before + 3);
  // Still our page, bridge intact.
  EXPECT_EQ(js(R"(return typeof window.__BRELVANO_IPC__.invoke;)"), "function");
}

TEST_F(StudioViewTest, RawImageBytesArePostedToTheScheme) {
  // The headers are passed as the source text of a JavaScript object. The braces around them are
  // doubled for fmt, while those inside the argument are left single.
  const auto call = [&](std::string_view headers) {
    return js(fmt::format(R"(try {{ await window.__BRELVANO_IPC__.invoke("import_theme_image", new Uint8Array([137, 80, 78, 71]),
                                                                     {{headers: {}}}); return "resolved"; }}
                             catch (e) {{ return JSON.stringify(e); }})",
                          headers));
  };
  // The kind header is checked before the bytes: without it the message shows None, and with a
  // wrong value it shows Some and the value in quotes. Only a valid kind gets as far as the
  // complaint about the picture.
  EXPECT_EQ(call("{}"),
            R"({"code":"invalidArgument","message":"brelvano-image-kind must be background or overlay, got None"})");
  // The text contains a bracket followed by a quote, which would end a plain raw string, hence the
  // j delimiter.
  EXPECT_EQ(call(R"({"Brelvano-Image-Kind": "foo"})"),
            R"j({"code":"invalidArgument","message":"brelvano-image-kind must be background or overlay, got Some(\"foo\")"})j");
  dispatch_.state = std::make_shared<AppState>(nullptr, std::vector<capture::WindowInfo>{}, "/nonexistent",
                                               std::make_shared<SettingsCell>(core::default_settings()),
                                               core::new_session(1920, 1080), std::chrono::steady_clock::now());
  EXPECT_EQ(call(R"({"Brelvano-Image-Kind": "overlay"})"),
            R"({"code":"invalidArgument","message":"That file isn't a PNG or JPEG image."})");
  // The program does not trust the page's own 20 MB check: 20 MiB reach the command, which
  // finds no picture in them, and one byte more is refused by the scheme.
  const auto sized = [&](std::size_t bytes) {
    return js(fmt::format(R"(try {{ await window.__BRELVANO_IPC__.invoke("import_theme_image", new Uint8Array({}),
                                                              {{headers: {{"Brelvano-Image-Kind": "background"}}}});
                   return "resolved"; }} catch (e) {{ return JSON.stringify(e); }})",
                          bytes));
  };
  // 20971520 is 20 * 1024 * 1024, the largest body let through. The array is all zeros, so the
  // command rejects it as no picture; the next size up gets the size message instead, which shows
  // that the limit itself is included.
  EXPECT_EQ(sized(20971520), R"({"code":"invalidArgument","message":"That file isn't a PNG or JPEG image."})");
  EXPECT_EQ(sized(20971521), R"({"code":"invalidArgument","message":"That file is larger than 20 MB."})");
  // A fetch that carries the run's token header reaches the command the same way, answered
  // in an envelope.
  const std::string token = fmt::format(R"("Brelvano-Ipc-Token": "{}")", studio_->bridge_token());
  // A failed command still answers with status 200. Success or failure is told by the key of the
  // envelope, error or ok, and the error value is the same object that the bridge would reject
  // with.
  EXPECT_EQ(js(fmt::format(R"(const r = await fetch("brelvano://localhost/__ipc/import_theme_image",
                                       {{method: "POST", body: new Uint8Array([1]), headers: {{"Brelvano-Image-Kind": "x", {}}}}});
                 return String(r.status) + " " + await r.text();)",
                           token)),
            R"j(200 {"error":{"code":"invalidArgument","message":"brelvano-image-kind must be background or overlay, got Some(\"x\")"}})j");
  EXPECT_EQ(js(fmt::format(R"(const r = await fetch("brelvano://localhost/__ipc/Pause", {{method: "POST", body: new Uint8Array([1]), headers: {{{}}}}});
                 return await r.text();)",
                           token)),
            R"({"error":"Command Pause not found"})");
  // The first 23 characters are the ok key, the opening of the record and the idle status with its
  // comma. That is enough to show a success envelope without repeating the whole state.
  EXPECT_EQ(js(fmt::format(R"(const r = await fetch("brelvano://localhost/__ipc/get_session_state", {{method: "POST", body: "{{}}", headers: {{{}}}}});
                 return (await r.text()).slice(0, 23);)",
                           token)),
            R"({"ok":{"status":"idle",)");
  // A JSON payload is refused by the command itself: it carries no kind header.
  EXPECT_EQ(js(R"(try { await window.__BRELVANO_IPC__.invoke("import_theme_image", {}); return "resolved"; }
                 catch (e) { return JSON.stringify(e); })"),
            R"({"code":"invalidArgument","message":"brelvano-image-kind must be background or overlay, got None"})");
}

// WebKit cannot hand a Blob-backed body to the scheme handler (it used to end the program):
// the bridge reads a Blob or File into bytes, which then arrive as a typed array's would.
TEST_F(StudioViewTest, BlobsAndFilesAreSentAsTheirBytes) {
  const auto call = [&](std::string_view body) {
    return js(fmt::format(R"(try {{ await window.__BRELVANO_IPC__.invoke("import_theme_image", {},
                                                                     {{headers: {{"Brelvano-Image-Kind": "foo"}}}});
                                   return "resolved"; }}
                             catch (e) {{ return JSON.stringify(e); }})",
                          body));
  };
  // The answer for a typed array is the yardstick. The kind foo makes the command answer with its
  // own message, so an equal text for the Blob and the File shows that they reached the command
  // the same way.
  const auto typed = call("new Uint8Array([137, 80, 78, 71])");
  EXPECT_TRUE(typed.starts_with(R"({"code":"invalidArgument")")) << typed;
  EXPECT_EQ(call("new Blob([new Uint8Array([137, 80, 78, 71])])"), typed);
  EXPECT_EQ(call(R"(new File([new Uint8Array([137, 80, 78, 71])], "x.png", {type: "image/png"}))"), typed);
  // A Blob also works for a command that takes JSON: its text, an empty object, serves as the
  // arguments.
  EXPECT_EQ(js(R"(const s = await window.__BRELVANO_IPC__.invoke("get_session_state", new Blob(["{}"]));
                 return s.status;)"),
            "idle");
  // The program is still there and answers.
  EXPECT_EQ(js(R"(return (await window.__BRELVANO_IPC__.invoke("get_session_state", {})).status;)"), "idle");
}

// Posting what JSON cannot carry used to leave the promise waiting for good.
TEST_F(StudioViewTest, ArgumentsJsonCannotCarryAreRefusedAtOnce) {
  const int lookups = dispatch_.state_lookups;
  // Plain JSON.stringify would throw on the cycle and the BigInt, and would quietly drop functions
  // or turn a Map into an empty object. The bridge has to refuse both sorts, at the top level and
  // nested.
  for (const char* args : {"Symbol()", "() => 1", "window", "document.body", "new WeakMap()",
                           "{layout: {f() { return 1; }}}", "(() => { const o = {}; o.self = o; return o; })()",
                           "{windows: [1n]}", "{a: new Map()}"}) {
    // An answer that takes a second or more gets the prefix "late ", which makes the starts_with
    // check below fail. So slowness counts as a failure even if the text is right.
    const auto answer = js(fmt::format(R"(const started = Date.now();
      try {{ await window.__BRELVANO_IPC__.invoke("set_layout", {}); return "resolved"; }}
      catch (e) {{ return (Date.now() - started < 1000 ? "" : "late ") + String(e); }})",
                                       args),
                           std::chrono::seconds(5));
    EXPECT_TRUE(answer.starts_with("invalid args for command `set_layout`: ")) << args << ": " << answer;
    EXPECT_TRUE(answer.ends_with(" cannot be sent as JSON")) << args << ": " << answer;
  }
  // The message names the kind of value and its path, starting from args, so a caller can find the
  // member at fault.
  EXPECT_EQ(js(R"(try { await window.__BRELVANO_IPC__.invoke("set_layout", {f() {}}); } catch (e) { return e; })"),
            "invalid args for command `set_layout`: a function at args.f cannot be sent as JSON");
  EXPECT_EQ(dispatch_.state_lookups, lookups) << "nothing reached a command";
  // What JSON carries as it is still goes: dates, undefined members, nested plain values.
  EXPECT_EQ(js(R"(const s = await window.__BRELVANO_IPC__.invoke("get_session_state",
                   {when: new Date(0), skipped: undefined, deep: [{a: null}]});
                 return s.status;)"),
            "idle");
}

TEST_F(StudioViewTest, AnInvokeWithoutAnAnswerSettlesAtItsDeadline) {
  // Shared between the test and the thread that runs the task, hence atomic. The hook holds the
  // task back until the flag is set, so no answer can come before the 300 ms are over.
  std::atomic<bool> release{false};
  dispatch_.before_task = [&] {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  const auto answer = js(R"(try { await window.__BRELVANO_IPC__.invoke("stop_session", {}, {timeoutMs: 300}); return "resolved"; }
                           catch (e) { return String(e); })");
  // Set before anything else is checked, because the waiting task refers to this local flag and
  // must be able to finish while it still exists.
  release.store(true);
  EXPECT_EQ(answer, "Command stop_session was not answered within 300 ms");
  testing::pump_for(std::chrono::milliseconds(100));  // the late answer goes nowhere
  EXPECT_EQ(js(R"(return (await window.__BRELVANO_IPC__.invoke("get_session_state", {})).status;)"), "idle");
}

// A lone surrogate is a malformed message from Studio's own page, not a foreign invoke.
TEST_F(StudioViewTest, LoneSurrogatesAreMalformedInvokesNotRefusedOrigins) {
  const auto refused = studio_->refused_invokes();
  const auto malformed = studio_->malformed_invokes();
  // Strings come back as they are and not in JSON quotes, so the prefix and suffix checks can look
  // at the message itself.
  const auto rejection = [&](std::string_view call) {
    return js(fmt::format(R"(try {{ await window.__BRELVANO_IPC__.invoke({}); return "resolved"; }}
                             catch (e) {{ return typeof e === "string" ? e : JSON.stringify(e); }})",
                          call));
  };
  const auto in_name = rejection(R"("get_session_\uD800state", {})");
  EXPECT_TRUE(in_name.starts_with("Malformed invoke of get_session_")) << in_name;
  EXPECT_TRUE(in_name.ends_with(": the command name is not valid text (a lone UTF-16 surrogate?)")) << in_name;
  // Cut at the surrogate the name would read as a real command: it must not run.
  const int lookups = dispatch_.state_lookups;
  const auto cut_short = rejection(R"("get_session_state\uD800", {})");
  EXPECT_TRUE(cut_short.starts_with("Malformed invoke of get_session_state")) << cut_short;
  EXPECT_EQ(dispatch_.state_lookups, lookups);
  // Here the name is fine and the arguments are at fault, so the message can name the whole
  // command. A surrogate in a key, tried next, is treated like one in a value.
  const auto in_args = rejection(R"("set_layout", {layout: "auto\uDC00Grid"})");
  EXPECT_EQ(in_args, "Malformed invoke of set_layout: the arguments are not well-formed JSON (text with a lone UTF-16 surrogate?)");
  const auto in_key = rejection(R"("set_layout", {["\uD83D"]: 1})");
  EXPECT_TRUE(in_key.starts_with("Malformed invoke of set_layout: ")) << in_key;
  EXPECT_EQ(studio_->refused_invokes(), refused);
  // Four malformed calls were made: two with a bad name, one with a bad value and one with a bad
  // key. None of them may raise the refused count, which is for messages without the right token.
  EXPECT_EQ(studio_->malformed_invokes(), malformed + 4);
  // A well-formed pair is text like any other.
  EXPECT_EQ(rejection(R"("\uD83D\uDE00", {})"), "Command \U0001F600 not found");
}

// Errors quote outside text as a short prefix with its length, never whole.
// Megabytes of text cross the page, JavaScriptCore and the bridge: a busy machine takes its time.
constexpr std::chrono::seconds kHugeInputWait{90};

TEST_F(StudioViewTest, HugeInputsAreQuotedAsAShortPrefix) {
  const auto answer = js(R"(try { await window.__BRELVANO_IPC__.invoke("x".repeat(10485760), {}); return "resolved"; }
                           catch (e) { return String(e); })", kHugeInputWait);
  // The quote is 64 characters, an ellipsis and the full length in bytes; 10485760 is 10 * 1024 *
  // 1024, and each x is one byte.
  EXPECT_EQ(answer, "Command " + std::string(64, 'x') + "\u2026 (10485760 bytes) not found");
  const auto posted = js(fmt::format(R"(const r = await fetch("brelvano://localhost/__ipc/" + "y".repeat(100000),
                                          {{method: "POST", body: new Uint8Array([1]), headers: {{"Brelvano-Ipc-Token": "{}"}}}});
                                        return await r.text();)",
                                     studio_->bridge_token()), kHugeInputWait);
  EXPECT_EQ(posted, R"({"error":"Command )" + std::string(64, 'y') + "\u2026 (100000 bytes) not found\"}");
  // This post carries no token, so the shortening has to hold for refusals as well as for unknown
  // commands.
  const auto refused = js(R"(try { await window.webkit.messageHandlers.brelvanoInvoke.postMessage({cmd: "z".repeat(1000000)}); }
                            catch (e) { return e.message; })", kHugeInputWait);
  EXPECT_EQ(refused, "\"Command " + std::string(64, 'z') + "\u2026 (1000000 bytes) not allowed by ACL\"");
}

// A form, a link, an address or a fetch without the token never runs a command, and Studio
// stays on screen.
TEST_F(StudioViewTest, TheCommandChannelIsNeverANavigation) {
  const int lookups = dispatch_.state_lookups;
  const auto navigations = studio_->refused_navigations();
  // Gives a navigation 300 ms to take effect, then checks both the address and the bridge object,
  // since a reloaded or replaced page could still have one of the two.
  const auto still_studio = [&](const char* what) {
    testing::pump_for(std::chrono::milliseconds(300));
    EXPECT_EQ(std::string(webkit_web_view_get_uri(studio_->view())), "brelvano://localhost/index.html") << what;
    EXPECT_EQ(js("return typeof window.__BRELVANO_IPC__;"), "object") << what;
  };
  js(R"(const f = document.createElement("form");
        f.method = "POST"; f.action = "brelvano://localhost/__ipc/get_session_state";
        const i = document.createElement("input"); i.name = "a"; i.value = "1"; f.append(i);
        document.body.append(f); f.submit(); return "ok";)");
  still_studio("form post");
  js(R"(const a = document.createElement("a"); a.href = "/__ipc/get_session_state"; document.body.append(a); a.click();
        return "ok";)");
  still_studio("link");
  js(R"(location.assign("brelvano://localhost/__ipc/get_session_state"); return "ok";)");
  still_studio("location.assign");
  // URL parsing removes the x/.. part but leaves %69, an escaped i, as it is. The path therefore
  // differs in its text from the plain command path and must be refused all the same.
  js(R"(location.href = "brelvano://localhost/x/../__%69pc/get_session_state"; return "ok";)");
  still_studio("an escaped address");
  EXPECT_GE(studio_->refused_navigations(), navigations + 4);
  EXPECT_EQ(js(R"(const r = await fetch("brelvano://localhost/__ipc/get_session_state", {method: "POST", body: "{}"});
                 return String(r.status) + " " + await r.text();)"),
            R"(403 {"error":"Command get_session_state not allowed by ACL"})");
  // A wrong token gets the same 403 as a missing one. This differs from a failed command, which
  // answers 200 with an error envelope.
  EXPECT_EQ(js(R"(const r = await fetch("brelvano://localhost/__ipc/get_session_state",
                                       {method: "POST", body: "{}", headers: {"Brelvano-Ipc-Token": "0123"}});
                 return String(r.status);)"),
            "403");
  // Compared before the last invoke, which is a real command sent through the bridge.
  EXPECT_EQ(dispatch_.state_lookups, lookups) << "no command ran";
  EXPECT_EQ(js(R"(return (await window.__BRELVANO_IPC__.invoke("get_session_state", {})).status;)"), "idle");
}

TEST_F(StudioViewTest, PolicyAllowsDataImagesAndBlocksOtherConnections) {
  EXPECT_EQ(js(R"(const img = new Image();
                 const loaded = new Promise((r) => { img.onload = () => r("loaded"); img.onerror = () => r("blocked"); });
                 img.src = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
                 return await loaded;)"),
            "loaded");
  EXPECT_EQ(js(R"(try { await fetch("http://127.0.0.1:9/"); return "connected"; } catch (e) { return "blocked"; })"),
            "blocked");
  // Even the page's own address is closed to fetch; of the scheme's paths, the tests above fetch
  // only those under __ipc.
  EXPECT_EQ(js(R"(try { await fetch("brelvano://localhost/index.html"); return "connected"; } catch (e) { return "blocked"; })"),
            "blocked");
  // An inline script that is allowed runs as soon as it is appended, so the variable can be read
  // at once without waiting.
  EXPECT_EQ(js(R"(const s = document.createElement("script"); s.textContent = "window.__inline = 1";
                 document.head.append(s); return String(window.__inline);)"),
            "undefined");
}

TEST_F(StudioViewTest, WindowMain) {
  GtkWindow* window = studio_->main_window();
  // Stops here on a missing window, since the GTK calls below need a real one.
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(gtk_window_get_title(window), "Brelvano Studio");
  int width = 0, height = 0;
  gtk_window_get_default_size(window, &width, &height);
  EXPECT_EQ(width, 1320);
  EXPECT_EQ(height, 820);
  EXPECT_TRUE(gtk_window_get_resizable(window));
  EXPECT_STREQ(static_cast<const char*>(g_object_get_data(G_OBJECT(window), "brelvano-window-label")), "main");
  // The minimum size reaches the window manager as WM_NORMAL_HINTS.
  testing::pump_for(std::chrono::milliseconds(300));
  int w = 0, h = 0;
  // This is the size the window really has after the wait, unlike the default size above. It may
  // differ from 1320 by 820 but must not fall below the minimum of 960 by 600.
  gtk_window_get_size(window, &w, &h);
  EXPECT_GE(w, 960);
  EXPECT_GE(h, 600);
}

}  // namespace
}  // namespace brelvano::app
