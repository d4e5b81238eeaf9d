/*
 * Checks how Studio's packed web assets are looked up and served, which shell commands a window
 * may call, and what the embedding generator accepts. The fixture tests work on a small table
 * compressed in memory, while the EmbeddedAssets test walks the table built into the program, so
 * its result depends on the assets of that build. The last test runs the generator as a separate
 * process on a temporary folder and judges it by its exit status and by the source text it writes.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "brelvano/app/asset_table.hpp"
#include "brelvano/app/command_acl.hpp"
#include "brelvano_test_paths.hpp"

namespace brelvano::app {
namespace {

// Compresses the text with Brotli in one call. size goes in as the room in out and comes back as
// the number of bytes written, so the resize afterwards cuts the buffer to the real stream.
std::vector<unsigned char> pack(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// Members are initialised in the order they are declared, so the packed vectors have to stand
// before the entries built from them, and the entries before the table.
class AssetTableTest : public ::testing::Test {
 protected:
  std::vector<unsigned char> index = pack("<!doctype html><title>Studio</title>");
  std::vector<unsigned char> script = pack("export const x = 1;");
  std::vector<unsigned char> guide = pack("<p>guide</p>");
  // A stream that lacks its last two bytes, so unpacking cannot reach the end. Its entry below
  // still gives the full size of 4004, the 4000 letters and "tail".
  std::vector<unsigned char> broken = [this] {
    auto b = pack(std::string(4000, 'a') + "tail");
    b.resize(b.size() - 2);
    return b;
  }();
  // The number is the size before packing: "<p>guide</p>" has 12 characters. A change to one of
  // the texts above needs its number changed too.
  std::vector<EmbeddedAsset> entries{
      {"/index.html", index, 36},
      {"/assets/app.js", script, 19},
      {"/guide/index.html", guide, 12},
      {"/broken.css", broken, 4004},
  };
  // One hash applies to the whole table. The entry page has an empty list of its own, the guide
  // has one hash, and the script has no list.
  AssetTable table{entries, {{CspHashKind::Script, "'sha256-global'"}},
                   {{"/index.html", {}}, {"/guide/index.html", {{CspHashKind::Script, "'sha256-page'"}}}}};
};

TEST_F(AssetTableTest, GetMatchesTheWholePathExactly) {
  EXPECT_EQ(table.get("/index.html"), "<!doctype html><title>Studio</title>");
  EXPECT_EQ(table.get("/assets/app.js"), "export const x = 1;");
  // Near misses: no leading slash, other case, a letter short, a trailing space, a folder and the
  // empty path. get() corrects none of them; that is left to resolve_asset.
  for (const char* path : {"index.html", "/INDEX.html", "/index.htm", "/index.html ", "/assets/", ""}) {
    EXPECT_FALSE(table.get(path).has_value()) << path;
  }
}

TEST_F(AssetTableTest, TruncatedEntryGivesNothing) { EXPECT_FALSE(table.get("/broken.css").has_value()); }

TEST_F(AssetTableTest, ResolutionTriesPathThenHtmlThenIndexThenFallsBack) {
  struct Case {
    const char* request;
    const char* path;
    bool fell_back;
  };
  // "/guide" is found at the third try, after "/guide" and "/guide.html". "/guide/" gains nothing
  // from the added endings and falls back. "index.html" only gets its slash, which is no fallback.
  // "/broken.css" is in the table but cannot be unpacked, so it counts as not held.
  const Case cases[] = {
      {"/index.html", "/index.html", false}, {"index.html", "/index.html", false}, {"", "/index.html", true},
      {"/index", "/index.html", false},      {"/guide", "/guide/index.html", false},
      {"/guide/", "/index.html", true},      {"/missing/page", "/index.html", true},
      {"/broken.css", "/index.html", true},
  };
  for (const auto& c : cases) {
    const auto resolved = resolve_asset(table, c.request);
    ASSERT_TRUE(resolved.has_value()) << c.request;
    EXPECT_EQ(resolved->path, c.path) << c.request;
    EXPECT_EQ(resolved->fell_back, c.fell_back) << c.request;
  }
  // "/" is not held, nor "/.html", nor "//index.html": the entry page answers.
  EXPECT_TRUE(resolve_asset(table, "/")->fell_back);
}

TEST_F(AssetTableTest, HashesArePageHashesThenGlobal) {
  ASSERT_EQ(table.hashes_for("/index.html").size(), 1u);
  EXPECT_EQ(table.hashes_for("/index.html")[0].text, "'sha256-global'");
  const auto guide_hashes = table.hashes_for("/guide/index.html");
  ASSERT_EQ(guide_hashes.size(), 2u);
  EXPECT_EQ(guide_hashes[0].text, "'sha256-page'");
  // A path without a list of its own still gets the global hash, just like the entry page with its
  // empty list.
  EXPECT_EQ(table.hashes_for("/assets/app.js").size(), 1u);
}

TEST(EmbeddedAssets, EveryFileRoundTripsAndTheEntryPageExists) {
  const auto table = AssetTable::embedded();
  ASSERT_FALSE(table.entries().empty());
  for (const auto& entry : table.entries()) {
    const auto bytes = table.get(entry.path);
    ASSERT_TRUE(bytes.has_value()) << entry.path;
    // The recorded size has to match what really comes out of unpacking, for each embedded file.
    EXPECT_EQ(bytes->size(), entry.original_size) << entry.path;
  }
  const auto index = table.get("/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_NE(index->find("<script"), std::string::npos);
  // The answer would include global hashes as well, so an empty one means the embedded table has
  // neither kind for this page.
  EXPECT_TRUE(table.hashes_for("/index.html").empty());
}

TEST(MimeTypes, ByExtension) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mime_type_for("/assets/index-DFGzkuqo.js"), "text/javascript; charset=utf-8");
  // The extension is matched without regard to case.
  EXPECT_EQ(mime_type_for("/assets/index.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(mime_type_for("/icon.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("/fonts/inter.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/LICENSE"), "application/octet-stream");
  // The dot belongs to a folder name, so the file has no extension and gets the general binary
  // type.
  EXPECT_EQ(mime_type_for("/dir.v2/file"), "application/octet-stream");
}

TEST(CommandAcl, GrantsNinetyTwoShellCommandsToStudioOnly) {
  const auto& keys = granted_plugin_commands();
  std::map<std::string, int> per_plugin;
  for (auto key : keys) {
    ASSERT_TRUE(key.starts_with("plugin:"));
    // "plugin:" is 7 characters long. In "plugin:event|listen" the bar is at 12, so 12 - 7 = 5
    // characters are taken: "event".
    per_plugin[std::string(key.substr(7, key.find('|') - 7))]++;
  }
  // The counts add up to 92. A command granted or withdrawn changes one of them, so this table has
  // to change with the list.
  const std::map<std::string, int> expected{{"app", 8},  {"event", 4}, {"image", 5},   {"menu", 22}, {"path", 8},
                                            {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}};
  EXPECT_EQ(per_plugin, expected);
  EXPECT_TRUE(plugin_command_allowed("plugin:event|listen", "main", true));
  EXPECT_TRUE(plugin_command_allowed("plugin:event|unlisten", "main", true));
  // The last four are close to granted keys: another case in the command or the plugin, one letter
  // too many, and no "plugin:" prefix.
  for (const char* refused : {"plugin:window|close", "plugin:window|set_size", "plugin:app|exit",
                              "plugin:global-shortcut|register", "plugin:autostart|enable", "plugin:updater|check",
                              "plugin:event|Listen", "plugin:eventt|listen", "plugin:Event|listen", "event|listen"}) {
    EXPECT_FALSE(plugin_command_allowed(refused, "main", true)) << refused;
  }
  // The command is one granted above; another window label, or false as the last argument, is
  // enough to refuse it.
  EXPECT_FALSE(plugin_command_allowed("plugin:event|listen", "remote", true));
  EXPECT_FALSE(plugin_command_allowed("plugin:event|listen", "main", false));
}

}  // namespace
}  // namespace brelvano::app

namespace brelvano::app {
namespace {

// The generator refuses pages with inline scripts, which Studio's policy would block.
TEST(EmbedAssetsTool, RefusesInlineScriptsAndEmbedsTheRest) {
  // The process id keeps test runs that go on at the same time out of each other's folder.
  const auto root = std::filesystem::temp_directory_path() / ("brelvano-embed-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "assets");
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(root / name, std::ios::binary) << text;
  };
  // The output file comes first and the site folder second. The tool's messages are dropped, since
  // its refusals are expected here; only the status counts.
  const auto run = [&]() {
    const std::string command = std::string(BRELVANO_EMBED_TOOL) + " " + (root / "out.cpp").string() + " " +
                                (root / "site").string() + " 2>/dev/null";
    return std::system(command.c_str());
  };
  std::filesystem::create_directories(root / "site" / "assets");
  write("site/index.html", "<script type=\"module\" src=\"/assets/app.js\"></script>");
  write("site/assets/app.js", "console.log(1)");
  EXPECT_EQ(run(), 0);
  std::ifstream generated(root / "out.cpp");
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function.
  const std::string text((std::istreambuf_iterator<char>(generated)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"/index.html\""), std::string::npos);
  EXPECT_NE(text.find("\"/assets/app.js\""), std::string::npos);
  // The third page has a src and a body as well; the src does not excuse the inline text.
  for (const char* page : {"<script>alert(1)</script>", "<SCRIPT>x()</SCRIPT>", "<script src=\"/a.js\">x()</script>"}) {
    write("site/index.html", page);
    EXPECT_NE(run(), 0) << page;
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace brelvano::app
