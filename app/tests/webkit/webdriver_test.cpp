// End to end through WebKitWebDriver: the driver starts the program's Studio host with
// automation allowed, takes the Studio view and runs a command from the page.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brelvano/image/image.hpp"

#include "webdriver_client.hpp"
#include "brelvano_test_paths.hpp"

namespace {

using namespace brelvano::testing::webdriver;

// The program itself when the build has it, else the Studio host alone.
class WebDriver : public ::testing::TestWithParam<const char*> {};

TEST_P(WebDriver, OpensStudioAndCallsACommandFromThePage) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // The driver hands its environment to the program: private settings, test patterns.
  char config[] = "/tmp/brelvano-wd-config-XXXXXX";
  char data[] = "/tmp/brelvano-wd-data-XXXXXX";
  ASSERT_NE(mkdtemp(config), nullptr);
  ASSERT_NE(mkdtemp(data), nullptr);
  setenv("XDG_CONFIG_HOME", config, 1);
  setenv("XDG_DATA_HOME", data, 1);
  setenv("BRELVANO_CAPTURE", "test", 1);
  Driver driver(free_port());
  ASSERT_TRUE(driver.started()) << "WebKitWebDriver is not installed";
  ASSERT_TRUE(driver.wait_ready()) << "WebKitWebDriver did not answer";

  nlohmann::json caps;
  caps["capabilities"]["alwaysMatch"]["webkitgtk:browserOptions"]["binary"] = GetParam();
  caps["capabilities"]["alwaysMatch"]["webkitgtk:browserOptions"]["args"] = nlohmann::json::array({"--automation"});
  const auto session = request("POST", driver.base() + "/session", caps.dump());
  ASSERT_EQ(session.status, 200) << session.body.dump();
  const std::string id = session.body["value"]["sessionId"].get<std::string>();
  const std::string at = driver.base() + "/session/" + id;

  // The driver got Studio's own view, already on Studio's page.
  std::string url;
  for (int i = 0; i < 100; ++i) {
    url = request("GET", at + "/url").body["value"].get<std::string>();
    if (url.starts_with("brelvano://localhost/")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(url, "brelvano://localhost/index.html");
  EXPECT_EQ(request("GET", at + "/title").body["value"], "Brelvano Studio");

  nlohmann::json script;
  script["script"] =
      "const done = arguments[arguments.length - 1];"
      "window.__BRELVANO_IPC__.invoke('get_session_state', {})"
      "  .then((s) => done(s.status + ' ' + s.canvas.width + 'x' + s.canvas.height),"
      "        (e) => done('rejected ' + JSON.stringify(e)));";
  script["args"] = nlohmann::json::array();
  const auto state = request("POST", at + "/execute/async", script.dump());
  // Idle, at the canvas of the host's settings (1440p by default in the program).
  const std::string expected = std::string_view(GetParam()) == BRELVANO_AUTOMATION_HOST ? "idle 1920x1080" : "idle 2560x1440";
  EXPECT_EQ(state.body["value"], expected) << state.body.dump();

  script["script"] =
      "const done = arguments[arguments.length - 1];"
      "window.__BRELVANO_IPC__.invoke('Pause', {}).then(() => done('resolved'), (e) => done(e));";
  EXPECT_EQ(request("POST", at + "/execute/async", script.dump()).body["value"], "Command Pause not found");

  // Navigating the driven view away from Studio is refused like any other navigation (the
  // driver then waits for a load that never comes, so it is given little time).
  request("POST", at + "/timeouts", R"({"pageLoad": 1500})");
  nlohmann::json go;
  go["url"] = "http://127.0.0.1:9/";
  const auto nav = request("POST", at + "/url", go.dump());
  EXPECT_NE(nav.status, 200);
  EXPECT_EQ(request("GET", at + "/url").body["value"], "brelvano://localhost/index.html");

  // Ending the session closes the Studio view it was given.
  EXPECT_EQ(request("DELETE", at).status, 200);
  std::filesystem::remove_all(config);
  std::filesystem::remove_all(data);
}

// What an attacker or a careless caller can hand the bridge: each gets a clear, settled
// answer, the program keeps running (same pid) and answers the next call.
TEST_P(WebDriver, HostileInvokesGetSettledAnswersAndTheProgramLives) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  char config[] = "/tmp/brelvano-wd-config-XXXXXX";
  char data[] = "/tmp/brelvano-wd-data-XXXXXX";
  ASSERT_NE(mkdtemp(config), nullptr);
  ASSERT_NE(mkdtemp(data), nullptr);
  setenv("XDG_CONFIG_HOME", config, 1);
  setenv("XDG_DATA_HOME", data, 1);
  setenv("BRELVANO_CAPTURE", "test", 1);
  Driver driver(free_port());
  ASSERT_TRUE(driver.started()) << "WebKitWebDriver is not installed";
  ASSERT_TRUE(driver.wait_ready()) << "WebKitWebDriver did not answer";
  nlohmann::json caps;
  caps["capabilities"]["alwaysMatch"]["webkitgtk:browserOptions"]["binary"] = GetParam();
  caps["capabilities"]["alwaysMatch"]["webkitgtk:browserOptions"]["args"] = nlohmann::json::array({"--automation"});
  const auto session = request("POST", driver.base() + "/session", caps.dump());
  ASSERT_EQ(session.status, 200) << session.body.dump();
  const std::string at = driver.base() + "/session/" + session.body["value"]["sessionId"].get<std::string>();
  for (int i = 0; i < 100; ++i) {
    if (request("GET", at + "/url").body["value"].get<std::string>().starts_with("brelvano://localhost/")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const pid_t program = program_pid(driver, GetParam());
  ASSERT_GT(program, 0);

  // Runs an invoke in the page; the answer is "ok <reply>" or "err <rejection>".
  const auto invoke = [&](const std::string& call) {
    nlohmann::json script;
    script["script"] = "const done = arguments[arguments.length - 1];"
                       "const text = (v) => typeof v === 'string' ? v : JSON.stringify(v);"
                       "window.__BRELVANO_IPC__.invoke(" + call + ")"
                       "  .then((v) => done('ok ' + text(v)), (e) => done('err ' + text(e)));";
    script["args"] = nlohmann::json::array();
    const auto answer = request("POST", at + "/execute/async", script.dump());
    return answer.body["value"].is_string() ? answer.body["value"].get<std::string>() : answer.body.dump();
  };
  const auto state_answers = [&](const char* after) {
    const auto state = invoke("'get_session_state', {}");
    EXPECT_TRUE(state.starts_with("ok {\"status\":\"idle\"")) << after << ": " << state;
    EXPECT_EQ(kill(program, 0), 0) << after << ": the program is gone";
    EXPECT_EQ(program_pid(driver, GetParam()), program) << after;
  };

  // 1. A Blob's bytes go as a typed array's would.
  const auto typed = invoke("'import_theme_image', new Uint8Array([137, 80, 78, 71]), {headers: {'Brelvano-Image-Kind': 'foo'}}");
  EXPECT_TRUE(typed.starts_with("err {\"code\":\"invalidArgument\"")) << typed;
  EXPECT_EQ(invoke("'import_theme_image', new Blob([new Uint8Array([137, 80, 78, 71])]), {headers: {'Brelvano-Image-Kind': 'foo'}}"),
            typed);
  EXPECT_TRUE(invoke("'get_session_state', new Blob(['{}'])").starts_with("ok {\"status\":\"idle\""));
  state_answers("a Blob");
  // 2. What JSON cannot carry is refused at once, naming the command.
  for (const char* args : {"Symbol()", "() => 1", "window", "document.body", "new WeakMap()", "{f() {}}"}) {
    const auto answer = invoke(std::string("'get_session_state', ") + args);
    EXPECT_TRUE(answer.starts_with("err invalid args for command `get_session_state`: ")) << args << ": " << answer;
  }
  state_answers("unsendable arguments");
  // 3. A lone surrogate is a malformed invoke.
  EXPECT_TRUE(invoke("'get_session_\\uD800state', {}").starts_with("err Malformed invoke of get_session_"));
  EXPECT_EQ(invoke("'set_layout', {layout: '\\uDC00'}"),
            "err Malformed invoke of set_layout: the arguments are not well-formed JSON (text with a lone UTF-16 surrogate?)");
  state_answers("lone surrogates");
  // 4. A 10 MB name comes back as a short prefix.
  EXPECT_EQ(invoke("'x'.repeat(10485760), {}"), "err Command " + std::string(64, 'x') + "\u2026 (10485760 bytes) not found");
  state_answers("a 10 MB name");
  // 7. A form posted to the command channel neither runs it nor replaces Studio.
  nlohmann::json form;
  form["script"] = "const f = document.createElement('form'); f.method = 'POST';"
                   "f.action = 'brelvano://localhost/__ipc/get_session_state'; document.body.append(f); f.submit();"
                   "return 'submitted';";
  form["args"] = nlohmann::json::array();
  EXPECT_EQ(request("POST", at + "/execute/sync", form.dump()).body["value"], "submitted");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(request("GET", at + "/url").body["value"], "brelvano://localhost/index.html");
  EXPECT_EQ(request("GET", at + "/title").body["value"], "Brelvano Studio");
  state_answers("a form post");

  EXPECT_EQ(request("DELETE", at).status, 200);
  std::filesystem::remove_all(config);
  std::filesystem::remove_all(data);
}

#ifdef BRELVANO_EXECUTABLE
INSTANTIATE_TEST_SUITE_P(Hosts, WebDriver, ::testing::Values(BRELVANO_AUTOMATION_HOST, BRELVANO_EXECUTABLE));

std::vector<std::uint8_t> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return out;
}

// The share of a thumbnail's pixels near a colour.
double share_of(const std::string& data_url, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const auto comma = data_url.find(',');
  auto jpeg = brelvano::image::decode_jpeg(decode_base64(data_url.substr(comma + 1)),
                                           brelvano::image::PixelFormat::Rgb, {});
  if (!jpeg) return 0;
  std::size_t near = 0;
  for (std::size_t i = 0; i + 2 < jpeg->pixels.size(); i += 3) {
    near += std::abs(jpeg->pixels[i] - r) < 60 && std::abs(jpeg->pixels[i + 1] - g) < 60 &&
            std::abs(jpeg->pixels[i + 2] - b) < 60;
  }
  return static_cast<double>(near) / static_cast<double>(jpeg->pixels.size() / 3);
}

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Studio's picker on the real desktop: two xterms, the red one half covered by the blue one.
// The driver keeps every connection a client closes; a soak's hour of requests must not
// leave it one descriptor each.
TEST(WebDriverClient, ManyRequestsHoldTheDriverToOneConnection) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Driver driver(free_port());
  ASSERT_TRUE(driver.started());
  ASSERT_TRUE(driver.wait_ready());
  const auto open_files = [&] {
    std::error_code error;
    const std::filesystem::directory_iterator fds("/proc/" + std::to_string(driver.pid()) + "/fd", error);
    return std::distance(begin(fds), end(fds));
  };
  const auto before = open_files();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(request("GET", driver.base() + "/status").status, 200) << "request " << i;
  EXPECT_LE(open_files() - before, 2) << "the driver holds a descriptor for each closed connection";
}

TEST(WebDriverLibrary, ListsTheDesktopWindowsAndSendsEachItsOwnThumbnail) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  char config[] = "/tmp/brelvano-wd-config-XXXXXX";
  char data[] = "/tmp/brelvano-wd-data-XXXXXX";
  ASSERT_NE(mkdtemp(config), nullptr);
  ASSERT_NE(mkdtemp(data), nullptr);
  setenv("XDG_CONFIG_HOME", config, 1);
  setenv("XDG_DATA_HOME", data, 1);
  unsetenv("BRELVANO_CAPTURE");
  const std::string fifo = std::string(data) + "/to-red";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t red = spawn({"xterm", "-bg", "red", "-geometry", "80x24+0+0", "-T", "Red terminal", "-e", "sh", "-c",
                           "while read line; do printf '\\033]11;green\\007'; done < " + fifo});
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const pid_t blue = spawn({"xterm", "-bg", "blue", "-geometry", "80x24+200+100", "-T", "Blue terminal"});
  ASSERT_GT(red, 0);
  ASSERT_GT(blue, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  Driver driver(free_port());
  ASSERT_TRUE(driver.started()) << "WebKitWebDriver is not installed";
  ASSERT_TRUE(driver.wait_ready()) << "WebKitWebDriver did not answer";
  nlohmann::json caps;
  caps["capabilities"]["alwaysMatch"]["webkitgtk:browserOptions"]["binary"] = BRELVANO_EXECUTABLE;
  caps["capabilities"]["alwaysMatch"]["webkitgtk:browserOptions"]["args"] = nlohmann::json::array({"--automation"});
  const auto session = request("POST", driver.base() + "/session", caps.dump());
  ASSERT_EQ(session.status, 200) << session.body.dump();
  const std::string at = driver.base() + "/session/" + session.body["value"]["sessionId"].get<std::string>();
  request("POST", at + "/timeouts", R"({"script": 20000})");
  auto run = [&](const std::string& body) {
    nlohmann::json script;
    script["script"] = "const done = arguments[arguments.length - 1];" + body;
    script["args"] = nlohmann::json::array();
    return request("POST", at + "/execute/async", script.dump()).body["value"];
  };

  const auto windows = run("window.__BRELVANO_IPC__.invoke('list_windows', {}).then(done, (e) => done(e));");
  ASSERT_TRUE(windows.is_array()) << windows.dump();
  std::vector<std::string> titles;
  std::uint64_t red_id = 0, blue_id = 0;
  for (const auto& w : windows) {
    titles.push_back(w["title"]);
    EXPECT_NE(w["title"], "Brelvano Studio");
    EXPECT_NE(w["title"], "Brelvano Presenter");
    EXPECT_TRUE(w.contains("hidden") && w.contains("workApp") && w.contains("windowHidden")) << w.dump();
    if (w["title"] == "Red terminal") red_id = w["id"];
    if (w["title"] == "Blue terminal") blue_id = w["id"];
  }
  ASSERT_NE(red_id, 0u) << windows.dump();
  ASSERT_NE(blue_id, 0u) << windows.dump();
  // Front to back: the blue one was opened last and lies on top.
  EXPECT_LT(std::find(titles.begin(), titles.end(), "Blue terminal") - titles.begin(),
            std::find(titles.begin(), titles.end(), "Red terminal") - titles.begin());

  // Both subscribed: each soon gets a picture of its own colour (the pace itself is the
  // thumbnail benchmark's to measure; a busy machine stretches it).
  const std::string ids = "[" + std::to_string(std::min(red_id, blue_id)) + "," +
                          std::to_string(std::max(red_id, blue_id)) + "]";
  const auto pictures = run(
      "const got = {}; const start = Date.now();"
      "window.__BRELVANO_IPC__.listen('thumbnail_updated', (t) => {"
      "  got[t.window] = got[t.window] || {url: t.dataUrl, ms: Date.now() - start};"
      "  if (Object.keys(got).length == 2) done(got); });"
      "window.__BRELVANO_IPC__.invoke('subscribe_thumbnails', {windows: " + ids + ", includeHidden: true});"
      "setTimeout(() => done(got), 15000);");
  ASSERT_TRUE(pictures.is_object()) << pictures.dump().substr(0, 200);
  ASSERT_TRUE(pictures.contains(std::to_string(red_id)));
  ASSERT_TRUE(pictures.contains(std::to_string(blue_id)));
  EXPECT_LT(pictures[std::to_string(red_id)]["ms"].get<int>(), 8000) << "from the first rounds";
  EXPECT_LT(pictures[std::to_string(blue_id)]["ms"].get<int>(), 8000) << "from the first rounds";
  EXPECT_GT(share_of(pictures[std::to_string(red_id)]["url"], 255, 0, 0), 0.6) << "the covered one too";
  EXPECT_GT(share_of(pictures[std::to_string(blue_id)]["url"], 0, 0, 255), 0.6);

  // The covered one turns green in the rounds after it changes.
  const int fd = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "go\n", 3), 3);
  const auto green = run(
      "const start = Date.now();"
      "window.__BRELVANO_IPC__.listen('thumbnail_updated', (t) => {"
      "  if (t.window == " + std::to_string(red_id) + ") {"
      "    const img = new Image(); img.onload = () => {"
      "      const c = document.createElement('canvas'); c.width = img.width; c.height = img.height;"
      "      const g = c.getContext('2d'); g.drawImage(img, 0, 0);"
      "      const p = g.getImageData(img.width - 5, img.height - 5, 1, 1).data;"
      "      if (p[1] > 100 && p[0] < 80) done(Date.now() - start); };"
      "    img.src = t.dataUrl; } });"
      "setTimeout(() => done(-1), 15000);");
  ::close(fd);
  EXPECT_GE(green.get<int>(), 0) << "never green";
  EXPECT_LT(green.get<int>(), 8000) << "from the rounds after the change";

  // A minimised window gets no picture. It is counted once the window manager has it
  // minimised (a loaded machine can take longer than the pause below to get there, and a
  // search that an X error cuts short minimises nothing) and the pictures already on their
  // way have come.
  const auto minimised = [] {
    return std::system("xprop -name 'Blue terminal' WM_STATE 2>/dev/null | grep -q Iconic") == 0;
  };
  for (int attempt = 0; attempt < 10 && !minimised(); ++attempt) {
    const pid_t minimise = spawn({"timeout", "10", "xdotool", "search", "--name", "Blue terminal", "windowminimize", "--sync"});
    if (minimise > 0) waitpid(minimise, nullptr, 0);
  }
  ASSERT_TRUE(minimised()) << "the blue xterm was not minimised";
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const auto after = run(
      "let blue = 0;"
      "window.__BRELVANO_IPC__.listen('thumbnail_updated', (t) => { if (t.window == " + std::to_string(blue_id) +
      ") blue++; });"
      "setTimeout(() => done(blue), 1500);");
  EXPECT_EQ(after, 0);

  EXPECT_EQ(request("DELETE", at).status, 200);
  kill(red, SIGTERM);
  kill(blue, SIGTERM);
  waitpid(red, nullptr, 0);
  waitpid(blue, nullptr, 0);
  std::filesystem::remove_all(config);
  std::filesystem::remove_all(data);
}
#else
INSTANTIATE_TEST_SUITE_P(Hosts, WebDriver, ::testing::Values(BRELVANO_AUTOMATION_HOST));
#endif

}  // namespace
