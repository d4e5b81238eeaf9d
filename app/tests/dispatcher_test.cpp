/*
 * Sends commands through invoke_handler, or straight to run_command for a substituted row, and
 * compares the replies, mostly as exact JSON text. Each call's Reply writes into a CapturedReply
 * that the test shares; its mutex matters because asynchronous commands answer from a task.
 * Argument errors arrive as a JSON string and command errors as an object with code and message,
 * so the form of a reply shows how far a call got. Tests that need a particular session set
 * host.state before dispatching. The catalogue, the handler table and the error conversions are
 * checked directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>
#include <thread>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/command_catalogue.hpp"
#include "brelvano/core/settings.hpp"
#include "brelvano/app/dispatcher.hpp"
#include "fake_dispatch_host.hpp"

namespace brelvano::app {
namespace {

using testing::CapturedReply;
using testing::CapturingSink;
using testing::FakeDispatchHost;

// The outcome of one call. With matched false no reply was awaited, and ok and text keep their
// defaults; a call that times out has matched true with the same defaults.
struct DispatchAnswer {
  bool matched = false;
  bool ok = false;
  std::string text;
};

// Dispatches one call and waits for its answer, whether it comes inside the call or from a task.
// The wait is 500 rounds of 2 ms, so at least a second, before the test is marked as failed.
DispatchAnswer dispatch_call(FakeDispatchHost& host, const std::string& name, InvokePayload payload) {
  auto captured = std::make_shared<CapturedReply>();
  Invoke invoke{name, std::move(payload), Reply(name, std::make_unique<CapturingSink>(captured))};
  DispatchAnswer answer;
  answer.matched = invoke_handler(host, invoke);
  // A name that isn't matched gets no answer from the dispatcher, so waiting would only run into
  // the timeout.
  if (!answer.matched) return answer;
  for (int i = 0; i < 500; ++i) {
    {
      // The lock is held for one look at a time and released before the sleep, so an answering
      // task can get in.
      std::lock_guard lock(captured->mutex);
      if (captured->done) {
        answer.ok = captured->ok;
        answer.text = captured->text;
        // Checked at the moment the answer is seen; a second answer arriving later would not be
        // noticed here.
        EXPECT_EQ(captured->answers, 1);
        return answer;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ADD_FAILURE() << name << " was never answered";
  return answer;
}

// Takes the arguments as JSON text. Malformed text throws in parse, so a typing error in a test
// shows up as an exception and not as a command's answer.
DispatchAnswer dispatch_call(FakeDispatchHost& host, const std::string& name, const char* json) {
  return dispatch_call(host, name, InvokePayload(nlohmann::json::parse(json)));
}

// 52 synchronous and 29 asynchronous rows make 81, and the set holds 81 distinct names, so no name
// occurs twice. A new command has to change these counts.
TEST(CommandCatalogue, HoldsEightyOneCommandsWithTheirKinds) {
  const auto& all = command_catalogue();
  std::set<std::string_view> names;
  int sync = 0, async = 0, never = 0;
  for (const auto& c : all) {
    names.insert(c.name);
    (c.kind == CommandKind::Sync ? sync : async)++;
    // Counted on top of the kinds: these 8 commands are already included in the 52 or the 29.
    never += c.studio_never_calls ? 1 : 0;
    // Looking up each row by its own name must lead back to the same id.
    const auto found = find_command(c.name);
    ASSERT_TRUE(found.has_value()) << c.name;
    EXPECT_EQ(found->id, c.id);
  }
  EXPECT_EQ(names.size(), 81u);
  EXPECT_EQ(sync, 52);
  EXPECT_EQ(async, 29);
  EXPECT_EQ(never, 8);
  EXPECT_EQ(find_command("start_session")->kind, CommandKind::Async);
  EXPECT_EQ(find_command("get_session_state")->kind, CommandKind::Sync);
}

// Near misses in letter case, outer spaces and length must not match, and neither may a plugin's
// command name.
TEST(CommandCatalogue, MatchesOnlyTheExactName) {
  for (const char* name : {"Pause", "pause ", " pause", "PAUSE", "paus", "pauses", "", "plugin:event|listen"}) {
    EXPECT_FALSE(find_command(name).has_value()) << '"' << name << '"';
  }
  EXPECT_TRUE(find_command("pause").has_value());
}

TEST(Dispatcher, UnknownNameIsLeftToTheShellUntouched) {
  FakeDispatchHost host;
  auto captured = std::make_shared<CapturedReply>();
  Invoke invoke{"Pause", nlohmann::json::object(), Reply("Pause", std::make_unique<CapturingSink>(captured))};
  EXPECT_FALSE(invoke_handler(host, invoke));
  // These checks have to run while invoke is alive: a Reply destroyed unanswered rejects, as
  // DroppedReplyRejectsOnce shows, and would set done.
  EXPECT_FALSE(captured->done);
  EXPECT_FALSE(invoke.reply.answered());
  // The name is decided before the host is asked for its state.
  EXPECT_EQ(host.state_lookups, 0);
  EXPECT_EQ(command_not_found_text("Pause"), "Command Pause not found");
}

// Each case fails while an argument is being read and must produce the full sentence: the
// argument's key, the command, then the detail. For a fault inside a record, the key named is
// still the outer argument, such as `request` for a missing `windows`.
TEST(Dispatcher, ArgumentErrorsAreStringsAndStopTheCall) {
  FakeDispatchHost host;
  struct Case {
    const char* command;
    const char* args;
    const char* text;
  };
  // A missing key and an explicit null are worded differently, and an array payload counts as
  // lacking the key. Numbers are not converted: 3.0 is refused although it is whole, and
  // 4294967296 is one more than a u32 can hold. A value of the wrong type reads "invalid type",
  // one of the right type but out of range "invalid value". A list of two choices is written with
  // "or", a longer one with "one of".
  const Case cases[] = {
      {"remove_blur_region", "{}",
       "invalid args `region` for command `remove_blur_region`: command remove_blur_region missing required key region"},
      {"remove_blur_region", R"({"region":null})",
       "invalid args `region` for command `remove_blur_region`: invalid type: null, expected u32"},
      {"remove_blur_region", R"({"region":3.0})",
       "invalid args `region` for command `remove_blur_region`: invalid type: floating point `3.0`, expected u32"},
      {"remove_blur_region", R"({"region":"3"})",
       "invalid args `region` for command `remove_blur_region`: invalid type: string \"3\", expected u32"},
      {"remove_blur_region", R"({"region":-2})",
       "invalid args `region` for command `remove_blur_region`: invalid value: integer `-2`, expected u32"},
      {"remove_blur_region", R"({"region":4294967296})",
       "invalid args `region` for command `remove_blur_region`: invalid value: integer `4294967296`, expected u32"},
      {"reorder_sources", R"({"order":[1,-2]})",
       "invalid args `order` for command `reorder_sources`: invalid value: integer `-2`, expected u32"},
      {"set_layout", R"({"layout":"grid"})",
       "invalid args `layout` for command `set_layout`: unknown variant `grid`, expected one of `autoGrid`, "
       "`focusFilmstrip`, `followActive`, `freeform`"},
      {"focus_source", R"({"source":2,"toggle":1})",
       "invalid args `toggle` for command `focus_source`: invalid type: integer `1`, expected a boolean"},
      {"set_sharing", "[]", "invalid args `sharing` for command `set_sharing`: command set_sharing missing required key sharing"},
      {"start_session", R"({"request":{"windows":[12],"present":null}})",
       "invalid args `request` for command `start_session`: invalid type: null, expected a boolean"},
      {"start_session", R"({"request":{}})",
       "invalid args `request` for command `start_session`: missing field `windows`"},
      {"save_combo", R"({"name":7})", "invalid args `name` for command `save_combo`: invalid type: integer `7`, expected a string"},
      {"set_preview_chrome", R"({"chrome":{"light":"yes"}})",
       "invalid args `chrome` for command `set_preview_chrome`: invalid type: string \"yes\", expected a boolean"},
      // Records are read by core's record reader, in its words.
      {"set_freeform_rect", R"({"source":1,"rect":{"x":1,"y":2,"w":3}})",
       "invalid args `rect` for command `set_freeform_rect`: missing field `h`"},
      {"set_freeform_rect", R"({"source":1,"rect":"wide"})",
       "invalid args `rect` for command `set_freeform_rect`: invalid type: string \"wide\", expected struct Rect"},
      {"ink_points", R"({"stroke":1,"points":[{"x":0.5,"y":0.5,"pressure":1,"t":0},7]})",
       "invalid args `points` for command `ink_points`: invalid type: integer `7`, expected struct InkPoint"},
      {"set_tool_state", R"({"state":{"tool":"brush","color":"red","fading":true,"blurStyle":"blur"}})",
       "invalid args `state` for command `set_tool_state`: unknown variant `brush`, expected one of `move`, `pen`, "
       "`highlighter`, `arrow`, `laser`, `blur`"},
      {"add_blur_region", R"({"source":1,"rect":[0,0,1,1],"style":"smudge"})",
       "invalid args `style` for command `add_blur_region`: unknown variant `smudge`, expected `blur` or `solidFill`"},
      {"start_session", R"({"request":{"windows":[12],"layout":"grid"}})",
       "invalid args `request` for command `start_session`: unknown variant `grid`, expected one of `autoGrid`, "
       "`focusFilmstrip`, `followActive`, `freeform`"},
  };
  for (const auto& c : cases) {
    const auto answer = dispatch_call(host, c.command, c.args);
    ASSERT_TRUE(answer.matched) << c.command;
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
    // The table holds the plain sentence; dump() adds the outer quotes and escapes inner ones, so
    // "3" is sent as \"3\".
    EXPECT_EQ(answer.text, nlohmann::json(c.text).dump()) << c.command << " " << c.args;
  }
}

// A huge value from the page comes back as a short prefix with its length, never whole.
TEST(Dispatcher, ArgumentErrorsQuoteOnlyTheStartOfAHugeValue) {
  FakeDispatchHost host;
  // 10 * 1024 * 1024 bytes, of which an error may repeat the first 64.
  const std::string huge(10485760, 'x');
  const std::string prefix(64, 'x');
  const auto variant = dispatch_call(host, "set_layout", InvokePayload(nlohmann::json{{"layout", huge}}));
  // For an unknown variant the ellipsis and the length stand inside the backticks, as part of the
  // quoted name.
  EXPECT_EQ(variant.text, nlohmann::json("invalid args `layout` for command `set_layout`: unknown variant `" + prefix +
                                         "\u2026 (10485760 bytes)`, expected one of `autoGrid`, `focusFilmstrip`, "
                                         "`followActive`, `freeform`")
                              .dump());
  // For a wrong type the closing quote comes right after the prefix, and the length follows
  // outside it.
  const auto type = dispatch_call(host, "remove_blur_region", InvokePayload(nlohmann::json{{"region", huge}}));
  EXPECT_EQ(type.text, nlohmann::json("invalid args `region` for command `remove_blur_region`: invalid type: string \"" +
                                      prefix + "\"\u2026 (10485760 bytes), expected u32")
                           .dump());
  RawBody body{"png", {{"brelvano-image-kind", huge}}};
  // The same shortening applies to a header value. This error comes from the command and is an
  // object, so the message is taken out of it before comparing.
  const auto header = dispatch_call(host, "import_theme_image", InvokePayload(std::move(body)));
  EXPECT_EQ(nlohmann::json::parse(header.text)["message"],
            "brelvano-image-kind must be background or overlay, got Some(\"" + prefix + "\u2026 (10485760 bytes)\")");
}

// Counts the rows for each id. Reading rows[command.id] inserts a zero for a command without a
// row, so a gap fails the comparison with 1, and a duplicate gives 2. The size check afterwards
// catches a row whose id belongs to no catalogue command.
TEST(CommandTables, OneRowPerCatalogueCommand) {
  std::map<CommandId, int> rows;
  for (const auto& row : command_handlers()) {
    ++rows[row.id];
    EXPECT_NE(row.run, nullptr);
  }
  for (const auto& command : command_catalogue()) EXPECT_EQ(rows[command.id], 1) << command.name;
  EXPECT_EQ(rows.size(), kCommandCount);
}

// What the recording row's body was handed, call by call.
std::mutex g_focus_mutex;
// Holds the source as it was read and the toggle after its default, so an absent toggle and a
// false one look the same here.
std::vector<std::pair<std::optional<std::uint32_t>, bool>> g_focus_seen;

// focus_source's row with a body that records its arguments instead of answering
// "notImplemented".
constexpr CommandHandler kRecordingFocusSource{CommandId::focus_source, [](CommandCall& call) {
                                                 // The state is asked for first, then the arguments,
                                                 // and the recording happens inside answer(), after
                                                 // both reads.
                                                 call.need_state();
                                                 const auto source = call.arg<std::optional<std::uint32_t>>("source");
                                                 const auto toggle = call.arg<std::optional<bool>>("toggle");
                                                 // The body refers to source and toggle by reference,
                                                 // so it has to finish before this handler returns.
                                                 // That holds for a synchronous command; a body run
                                                 // later would need copies.
                                                 call.answer([&](CommandContext&) -> CommandReply {
                                                   const std::scoped_lock lock(g_focus_mutex);
                                                   g_focus_seen.emplace_back(source, toggle.value_or(false));
                                                   return std::string("null");
                                                 });
                                               }};

// Runs the given row without looking its name up in the catalogue, which lets a test replace a
// command's body. It doesn't wait: the answer must be there when run_command returns, so this
// suits synchronous rows only.
DispatchAnswer call_row(FakeDispatchHost& host, const CommandHandler& row, const std::string& name, const char* json) {
  auto captured = std::make_shared<CapturedReply>();
  Invoke invoke{name, InvokePayload(nlohmann::json::parse(json)), Reply(name, std::make_unique<CapturingSink>(captured))};
  EXPECT_TRUE(run_command(host, row, invoke));
  std::lock_guard lock(captured->mutex);
  EXPECT_TRUE(captured->done) << name << " is synchronous";
  return {true, captured->ok, captured->text};
}

// Declared early for the next test; the definition stands further down.
std::shared_ptr<AppState> make_state();

TEST(Dispatcher, AbsentNullAndFalseOptionalsReachTheBodyAlike) {
  FakeDispatchHost host;
  {
    const std::scoped_lock lock(g_focus_mutex);
    // The list is global, so entries from an earlier run in the same process would spoil the count
    // below.
    g_focus_seen.clear();
  }
  // The toggle is absent, null, false, and absent again beside an unknown member that must be
  // ignored.
  for (const char* args : {R"({"source":2})", R"({"source":2,"toggle":null})", R"({"source":2,"toggle":false})",
                           R"({"source":2,"foo":1})"}) {
    const auto answer = call_row(host, kRecordingFocusSource, "focus_source", args);
    EXPECT_TRUE(answer.ok) << args << " " << answer.text;
  }
  {
    const std::scoped_lock lock(g_focus_mutex);
    const std::pair<std::optional<std::uint32_t>, bool> alike{2u, false};
    // Four calls must leave four equal entries, each with source 2 and toggle false.
    EXPECT_EQ(g_focus_seen, (std::vector<std::pair<std::optional<std::uint32_t>, bool>>(4, alike)));
  }
  // The real row reads the same way and reaches its body, which finds no session.
  host.state = make_state();
  for (const char* args : {R"({"source":2})", R"({"source":2,"toggle":null})", R"({"source":2,"toggle":false})",
                           R"({"source":2,"foo":1})"}) {
    const auto answer = dispatch_call(host, "focus_source", args);
    EXPECT_FALSE(answer.ok);
    // An argument error would be a JSON string; this error object shows that all four forms got
    // through the reader.
    EXPECT_EQ(answer.text, serialize_command_error(CommandError::no_session())) << args;
  }
  // Extra members are ignored and defaults apply inside records: a start presents unless
  // told otherwise, so seven windows meet the source limit, not the draft rule.
  const auto start = dispatch_call(host, "start_session", R"({"request":{"windows":[1,2,3,4,5,6,7],"foo":1}})");
  EXPECT_EQ(start.text,
            serialize_command_error(CommandError::invalid_argument("you can share at most 6 windows at once")));
  const auto draft_refused = serialize_command_error(CommandError::invalid_argument("pick a window to start a draft"));
  // All four ask for a draft without windows. In the array form the position replaces the name:
  // windows, layout, present, then one more list. So [[],null,false] reads like the first object,
  // with a null layout allowed and present false.
  for (const char* args : {R"({"request":{"windows":[],"present":false,"layout":null}})",
                           R"({"request":{"windows":[],"present":false}})", R"({"request":[[],null,false]})",
                           R"({"request":[[],"autoGrid",false,[]]})"}) {
    EXPECT_EQ(dispatch_call(host, "start_session", args).text, draft_refused) << args;
  }
  // The array form takes one to four elements; the object form needs its windows.
  const auto long_form = dispatch_call(host, "start_session", R"({"request":[[],null,false,[],1]})");
  // Only the beginning is compared, up to the length that was found, which leaves the rest of the
  // sentence open.
  EXPECT_TRUE(long_form.text.starts_with(R"("invalid args `request` for command `start_session`: invalid length 5)"))
      << long_form.text;
  const auto missing = dispatch_call(host, "start_session", R"({"request":{"present":false}})");
  EXPECT_EQ(missing.text,
            nlohmann::json("invalid args `request` for command `start_session`: missing field `windows`").dump());
  // Records come in object and array form, enumerations as a name or a one-member object:
  // each call gets past its reader to its body.
  for (const auto& [command, args] : std::vector<std::pair<const char*, const char*>>{
           {"set_freeform_rect", R"({"source":1,"rect":[0,0,0.5,0.5]})"},
           {"set_layout", R"({"layout":{"freeform":null}})"},
       }) {
    const auto reply = dispatch_call(host, command, args).text;
    // What the body answers is left open; the reply just must not begin like an argument error,
    // whose opening quote belongs to the JSON string.
    EXPECT_FALSE(reply.starts_with("\"invalid args")) << command << " " << args << " " << reply;
  }
  // Built bodies past the same readers: an idle session refuses ink, a placement is stored.
  host.state = make_state();
  // An argument error would make the parsed reply a string, and asking a string for a member
  // throws, so this also proves that the point was read from its array form.
  EXPECT_EQ(nlohmann::json::parse(dispatch_call(host, "ink_begin", R"({"point":[0.5,0.5,1,0],"persistent":false})").text)["code"],
            "noSession");
  EXPECT_EQ(dispatch_call(host, "set_preview_placement",
                 R"({"placement":{"rect":{"x":0,"y":0,"w":640,"h":360},"clip":null,"dpr":2,"visible":true,"viewportHeight":null}})")
                .text,
            "false");
}

TEST(Dispatcher, BytesPayloadFailsEveryKeyedRead) {
  FakeDispatchHost host;
  // The hex escape ends at P, which is no hex digit, so the body is one byte 0x89 followed by PNG.
  // A raw body has no keys, and the error says so instead of calling the key missing.
  const auto answer = dispatch_call(host, "remove_blur_region", InvokePayload(RawBody{"\x89PNG", {}}));
  EXPECT_EQ(answer.text, nlohmann::json("invalid args `region` for command `remove_blur_region`: command "
                                        "remove_blur_region expected a value for key region but the IPC call used "
                                        "a bytes payload")
                             .dump());
}

// The comparison is on the raw text, so it fixes the order of the two members and the absence of
// spaces as well as their values.
TEST(Dispatcher, BodyErrorIsTheTwoMemberObjectCodeFirst) {
  FakeDispatchHost host;
  host.state = make_state();
  const auto answer = dispatch_call(host, "set_sharing", R"({"sharing":true})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, R"({"code":"noSession","message":"Brelvano Presenter isn't open"})");
  EXPECT_EQ(serialize_command_error(CommandError::no_session()),
            R"({"code":"noSession","message":"Brelvano Presenter isn't open"})");
  // This text form uses the code's own name, UpdateUnavailable, and not the lower-case-first
  // spelling that replies use, as in noSession.
  EXPECT_EQ(command_error_text({ErrorCode::UpdateUnavailable, "Couldn't reach the update server. Try again later."}),
            "UpdateUnavailable: Couldn't reach the update server. Try again later.");
}

TEST(Dispatcher, ImportThemeImageNeedsRawBytesAndAKind) {
  FakeDispatchHost host;
  // Builds the complete reply text expected for an invalid argument with this message.
  const auto refused = [](const char* message) {
    return serialize_command_error(CommandError::invalid_argument(message));
  };
  // A JSON call carries no headers: the kind is missing before the body's form is looked at.
  EXPECT_EQ(dispatch_call(host, "import_theme_image", "{}").text,
            refused("brelvano-image-kind must be background or overlay, got None"));
  // A kind given as a JSON member doesn't count; it is taken from the headers.
  EXPECT_EQ(dispatch_call(host, "import_theme_image", R"({"kind":"background","bytes":[137,80,78,71]})").text,
            refused("brelvano-image-kind must be background or overlay, got None"));
  struct Case {
    const char* header;  // none: no header at all
    const char* value;
    const char* message;
  };
  // The header's name is matched in any case, but its value is not: Background is refused and
  // quoted back. A value with the control byte 0x01 is reported as None, as if there were no
  // header.
  const Case cases[] = {
      {nullptr, nullptr, "brelvano-image-kind must be background or overlay, got None"},
      {"Brelvano-Image-Kind", "foo", "brelvano-image-kind must be background or overlay, got Some(\"foo\")"},
      {"brelvano-image-kind", "Background", "brelvano-image-kind must be background or overlay, got Some(\"Background\")"},
      {"BRELVANO-IMAGE-KIND", "over\x01lay", "brelvano-image-kind must be background or overlay, got None"},
  };
  for (const auto& c : cases) {
    RawBody body{"png", {}};
    // A null name stands for a raw body without any header, which is different from a header with
    // a bad value.
    if (c.header != nullptr) body.headers.emplace_back(c.header, c.value);
    EXPECT_EQ(dispatch_call(host, "import_theme_image", InvokePayload(std::move(body))).text, refused(c.message));
  }
  // A tab is printable here, shown as \t.
  RawBody tabbed{"png", {{"brelvano-image-kind", "back\tground"}}};
  // The message itself contains a backslash and a t, and serializing it as JSON doubles that
  // backslash.
  EXPECT_EQ(dispatch_call(host, "import_theme_image", InvokePayload(std::move(tabbed))).text,
            refused("brelvano-image-kind must be background or overlay, got Some(\"back\\tground\")"));
  // A valid kind reaches the body, matched without regard to the header name's case; a body
  // that is no picture is refused there.
  host.state = std::make_shared<AppState>(nullptr, std::vector<capture::WindowInfo>{}, "/nonexistent",
                                          std::make_shared<SettingsCell>(core::default_settings()),
                                          core::new_session(1920, 1080), std::chrono::steady_clock::now());
  RawBody valid{"png", {{"bReLvAnO-iMaGe-KiNd", "overlay"}}};
  const auto reached = dispatch_call(host, "import_theme_image", InvokePayload(std::move(valid)));
  EXPECT_EQ(reached.text, refused("That file isn't a PNG or JPEG image."));
}

// Holds the task back to show two things: the call returns while its answer is still pending, and
// the missing `source` is discovered in the task and not when the command is dispatched.
TEST(Dispatcher, AsyncCommandsAnswerFromTheirTaskAndReadArgumentsThere) {
  FakeDispatchHost host;
  // Atomic because the task polls it while the test thread sets it.
  std::atomic<bool> release{false};
  host.before_task = [&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  auto captured = std::make_shared<CapturedReply>();
  Invoke invoke{"remove_source", nlohmann::json::object(),
                Reply("remove_source", std::make_unique<CapturingSink>(captured))};
  ASSERT_TRUE(invoke_handler(host, invoke));
  // The call counts as matched and its task is started even though its arguments are bad.
  EXPECT_EQ(host.spawned, 1);
  // Still pending while its task waits; a synchronous command answers meanwhile.
  EXPECT_FALSE(captured->answered());
  // This command must not go through before_task: waiting there for release, which is still false,
  // it would run into the timeout.
  const auto now = dispatch_call(host, "get_session_state", "{}");
  EXPECT_TRUE(now.ok);
  EXPECT_FALSE(captured->answered());
  // Lets the task go on to read its arguments; the loop below gives it at least a second to
  // answer.
  release = true;
  for (int i = 0; i < 500 && !captured->answered(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::lock_guard lock(captured->mutex);
  EXPECT_TRUE(captured->done);
  EXPECT_EQ(captured->text, nlohmann::json("invalid args `source` for command `remove_source`: command remove_source "
                                           "missing required key source")
                                .dump());
}

TEST(Dispatcher, StateNotReadyRejectsBeforeTheBody) {
  FakeDispatchHost host;
  host.ready = false;
  const auto answer = dispatch_call(host, "get_session_state", "{}");
  EXPECT_FALSE(answer.ok);
  // The rejection is a JSON string like an argument error, not an object with a code; get would
  // throw on an object. Only the key and the command name are looked for, so the wording around
  // them may change.
  const auto text = nlohmann::json::parse(answer.text).get<std::string>();
  EXPECT_NE(text.find("`state`"), std::string::npos);
  EXPECT_NE(text.find("get_session_state"), std::string::npos);
}

// The whole reply is compared as text, so adding, renaming or reordering a member fails here, as
// does writing the width as 4 instead of 4.0.
TEST(Dispatcher, IdleSessionStateAndX11PermissionAnswers) {
  FakeDispatchHost host;
  EXPECT_EQ(dispatch_call(host, "get_session_state", "{}").text,
            R"({"status":"idle","canvas":{"width":1920,"height":1080},"sources":[],"layout":"autoGrid","focus":null,)"
            R"("boost":null,"inkTool":{"tool":"pen","color":"red","width":4.0,"fading":true},"freeform":[],)"
            R"("placements":[],"badge":null,"hasShared":false})");
  EXPECT_EQ(dispatch_call(host, "get_accessibility_permission", "{}").text, "\"granted\"");
  EXPECT_EQ(dispatch_call(host, "get_permission_state", "{}").text, "\"notRequired\"");
}

TEST(CommandErrorConversion, SessionErrorsMapToTheirCodes) {
  using core::SessionError;
  // An unknown source or blur region becomes NotFound, but an unknown stroke is an
  // InvalidArgument, so the code can't be derived from the word "unknown".
  const std::pair<SessionError, ErrorCode> cases[] = {
      {SessionError::unknown_source(3), ErrorCode::NotFound},
      {SessionError::unknown_blur_region(4), ErrorCode::NotFound},
      {SessionError::too_many_sources(6), ErrorCode::InvalidArgument},
      {SessionError::already_source(42), ErrorCode::InvalidArgument},
      {SessionError::not_a_permutation(), ErrorCode::InvalidArgument},
      {SessionError::unknown_stroke(5), ErrorCode::InvalidArgument},
      {SessionError::invalid_rect(), ErrorCode::InvalidArgument},
      {SessionError::too_many_blur_regions(16), ErrorCode::InvalidArgument},
  };
  for (const auto& [error, code] : cases) {
    const auto converted = command_error_from(error);
    EXPECT_EQ(converted.code, code) << error.message();
    // The session error's message is passed on unchanged; the conversion adds nothing but the
    // code.
    EXPECT_EQ(converted.message, error.message());
  }
  // Even a denied permission is reported as Internal; the system's error gets no code of its own.
  EXPECT_EQ(command_error_from_io(std::make_error_code(std::errc::permission_denied)).code, ErrorCode::Internal);
}

// Gives a test its own state with an idle 1280x720 session, default settings and no windows. Each
// call builds new objects, so a change made by one test can't reach another.
std::shared_ptr<AppState> make_state() {
  auto settings = std::make_shared<SettingsCell>(core::default_settings());
  return std::make_shared<AppState>(nullptr, std::vector<capture::WindowInfo>{}, std::filesystem::temp_directory_path(),
                                    settings, core::new_session(1280, 720), std::chrono::steady_clock::now());
}

TEST(DispatcherWithState, GetSessionStateCopiesTheSessionAsItStands) {
  FakeDispatchHost host;
  host.state = make_state();
  {
    // The block releases the lock before the command is dispatched; a command that takes the same
    // lock would otherwise wait for this thread.
    std::lock_guard lock(host.state->session->lock);
    host.state->session->value.status = core::SessionStatus::Draft;
    host.state->session->value.hasShared = true;
  }
  const auto reply = nlohmann::json::parse(dispatch_call(host, "get_session_state", "{}").text);
  EXPECT_EQ(reply["status"], "draft");
  // The width comes from make_state(), which shows that the reply was taken from host.state; the
  // idle reply tested above has 1920.
  EXPECT_EQ(reply["canvas"]["width"], 1280);
  EXPECT_EQ(reply["hasShared"], true);
}

// The first call empties the windows and raises the generation from 0 to 1. The second finds
// nothing to remove and leaves it at 1, so repeated unsubscribes don't look like changes.
// include_hidden keeps its value throughout.
TEST(DispatcherWithState, TwoUnsubscribesRaiseTheGenerationOnce) {
  FakeDispatchHost host;
  host.state = make_state();
  {
    std::lock_guard lock(host.state->thumbnail_subscription->lock);
    host.state->thumbnail_subscription->value.windows = {12, 13};
    host.state->thumbnail_subscription->value.include_hidden = true;
  }
  EXPECT_EQ(dispatch_call(host, "unsubscribe_thumbnails", "{}").text, "null");
  EXPECT_EQ(dispatch_call(host, "unsubscribe_thumbnails", "{}").text, "null");
  std::lock_guard lock(host.state->thumbnail_subscription->lock);
  EXPECT_TRUE(host.state->thumbnail_subscription->value.windows.empty());
  EXPECT_EQ(host.state->thumbnail_subscription->value.generation, 1u);
  EXPECT_TRUE(host.state->thumbnail_subscription->value.include_hidden);
}

TEST(Reply, DroppedReplyRejectsOnce) {
  auto captured = std::make_shared<CapturedReply>();
  { Reply reply("list_windows", std::make_unique<CapturingSink>(captured)); }
  // The closing brace above destroyed the reply on this thread, so its rejection is already in
  // place and can be read without waiting or locking.
  EXPECT_TRUE(captured->done);
  EXPECT_FALSE(captured->ok);
  EXPECT_EQ(captured->answers, 1);
  EXPECT_EQ(nlohmann::json::parse(captured->text)["code"], "internal");
}

}  // namespace
}  // namespace brelvano::app
