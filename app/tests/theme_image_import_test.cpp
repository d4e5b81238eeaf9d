/*
 * Checks how a theme picture travels from raw bytes to a stored PNG: size and format tests,
 * decoding to 8-bit RGB or RGBA, storing under the digest of the stored bytes, and building a
 * data-URL preview. Pictures come from small generators whose headers and samples can be set
 * freely, so damaged or lying files are made by patching good ones. Allocation counters check that
 * refusals come before large buffers are reserved. The later tests go through the command replies,
 * which turn the same errors into codes and messages. The failed-image cache and the rename hook
 * outlive a single test, so the tests that touch them put them back at the end.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "brelvano/app/storage.hpp"
#include "brelvano/test_support/alloc_counter.hpp"
#include "commands/theme_images.hpp"
#include "runtime/canvas/theme_image_import.hpp"
#include "runtime/canvas/theme_image_preview.hpp"
#include "runtime/canvas/theme_images.hpp"
#include "support/png_fixtures.hpp"
#include "support/scan_jpeg.hpp"
#include "support/temp_folder.hpp"

namespace brelvano::app {
namespace {

using ErrorKind = ThemeImageError::Kind;
using testing::PngFixture;
using testing::make_png;


// A file that can't be opened reads as an empty vector, not as an error.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Depth, colour type and interlace method from a stored file's IHDR.
struct StoredForm {
  int depth, color_type, interlace;
  bool operator==(const StoredForm&) const = default;
};
// A PNG starts with an 8-byte signature, then IHDR's 4-byte length and 4-byte type. Width fills
// bytes 16 to 19 and height 20 to 23, which puts depth at 24, colour type at 25 and interlace at
// 28. `at` throws on a file too short to hold them.
StoredForm stored_form(const std::vector<std::uint8_t>& png) { return {png.at(24), png.at(25), png.at(28)}; }

// The names in a folder.
std::set<std::string> theme_folder_names(const std::filesystem::path& folder) {
  // Iterating a missing folder throws, so callers use this only where the folder exists. Comparing
  // the whole set also catches leftovers under unexpected names.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

std::vector<std::uint8_t> jpeg_of(std::uint32_t w, std::uint32_t h) {
  // Widening `w` first keeps the product out of 32-bit arithmetic. Every sample is 120, so the
  // picture is one flat grey, and `value()` below throws if encoding fails.
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3, 120);
  auto jpeg = image::encode_jpeg({rgb.data(), rgb.size(), w, h, w * 3, image::PixelFormat::Rgb}, 90);
  return jpeg.value();
}

class ThemeImageImportTest : public ::testing::Test {
 protected:
  // This only names the folder. A successful import creates it, so its absence proves that a
  // refused import stored nothing.
  std::filesystem::path themes() const { return folder.path() / "themes"; }
  std::expected<ImportedThemeImage, ThemeImageError> import(const std::vector<std::uint8_t>& bytes,
                                                            ThemeImageKind kind = ThemeImageKind::Background) {
    return import_theme_image_bytes(bytes, themes(), kind);
  }
  testing::TempFolder folder;
};

TEST_F(ThemeImageImportTest, OversizedHeadersAreRefusedWithoutPixelMemory) {
  // Sides libpng itself would refuse as a read error (above a million) get the same answer
  // as any side above 8192, and nothing near a picture's size is ever reserved.
  struct Case {
    std::uint32_t w, h;
  };
  // The sides of 8193 sit one past the limit, once as width and once as height, so a check on one
  // side alone would fail here.
  for (const Case c : {Case{100000, 100000}, Case{2000000, 1}, Case{1, 2000000}, Case{8193, 1}, Case{1, 8193}}) {
    const auto file = testing::png_header_only(c.w, c.h);
    // The counter starts right before the import, and its result is read before the assertions, so
    // the strings they build don't count towards the largest allocation.
    test_support::AllocationCounter counter;
    const auto refused = import(file);
    const std::size_t largest = counter.largest();
    ASSERT_FALSE(refused.has_value()) << c.w << "x" << c.h;
    EXPECT_EQ(refused.error().kind, ErrorKind::TooManyPixels) << c.w << "x" << c.h;
    EXPECT_EQ(refused.error().text(), "That image is larger than 8192 pixels on a side.");
    // The bound is 1 MiB. Even one byte per pixel for 100000 x 100000 would take about 10 GB.
    EXPECT_LT(largest, 1u << 20) << c.w << "x" << c.h;
  }
  // All five refusals came before the folder was made.
  EXPECT_FALSE(std::filesystem::exists(themes()));
  // A real file one pixel too wide, decoded by libpng all the way to its header.
  const auto wide = import(make_png({.width = 8193, .height = 1, .color_type = PNG_COLOR_TYPE_GRAY}));
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error().kind, ErrorKind::TooManyPixels);
}

TEST_F(ThemeImageImportTest, TheLargestPictureIsAccepted) {
  // Both sides are at the limit, which makes 67,108,864 pixels, or 192 MiB once grey is widened to
  // RGB. The sides and the memory budget must both let this through.
  const auto imported = import(make_png({.width = 8192, .height = 8192, .color_type = PNG_COLOR_TYPE_GRAY}));
  ASSERT_TRUE(imported.has_value()) << imported.error().text();
  EXPECT_EQ(imported->width, 8192u);
  EXPECT_EQ(imported->height, 8192u);
  EXPECT_FALSE(imported->has_alpha);
  EXPECT_TRUE(std::filesystem::is_regular_file(themes() / imported->file));
}

TEST_F(ThemeImageImportTest, TheSizeLimitIsOnTheBodyBeforeAnyDecoding) {
  // A body of zeros has no picture signature, so the error kind tells which test stopped it: the
  // format test at the limit, the size test one byte above.
  std::vector<std::uint8_t> body(kMaxThemeImageImportBytes, 0);
  // Exactly 20 MiB passes the size test and fails later, on its format.
  EXPECT_EQ(import(body).error().kind, ErrorKind::NotPngOrJpeg);
  body.push_back(0);
  EXPECT_EQ(import(body).error().text(), "That file is larger than 20 MB.");
  // Also a real PNG's signature does not get past it.
  std::copy_n(std::begin({137, 80, 78, 71, 13, 10, 26, 10}), 8, body.begin());
  // The signature would satisfy the format test, so `FileTooLarge` shows that the size is judged
  // first.
  EXPECT_EQ(import(body).error().kind, ErrorKind::FileTooLarge);
}

TEST_F(ThemeImageImportTest, FormatsAndKinds) {
  const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                                         '!', 0xF9, 4, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};
  const std::vector<std::uint8_t> webp = {'R', 'I', 'F', 'F', 26, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L',
                                          13, 0, 0, 0, 0x2F, 0, 0, 0, 0x10, 7, 0x10, 0x11, 0x11, 0x88, 0x88, 0xFE, 7, 0};
  const std::string text = "just some words, not a picture\n";
  const std::vector<std::uint8_t> words(text.begin(), text.end());
  // Only half of the 8-byte PNG signature: too short to count as a PNG, and the comparison must
  // not read past its end.
  const std::vector<std::uint8_t> signature_cut = {137, 80, 78, 71};
  // Neither kind changes the answer for an unknown format; the overlay rule applies only after the
  // format is known.
  for (const auto* bytes : {&gif, &webp, &words, &signature_cut}) {
    for (const auto kind : {ThemeImageKind::Background, ThemeImageKind::Overlay}) {
      const auto refused = import(*bytes, kind);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().text(), "That file isn't a PNG or JPEG image.");
    }
  }
  const auto jpeg = jpeg_of(64, 48);
  // JPEG has no transparency, so the kind alone decides here: the same bytes are refused as an
  // overlay and accepted as a background.
  EXPECT_EQ(import(jpeg, ThemeImageKind::Overlay).error().text(), "An overlay has to be a PNG (with transparency).");
  const auto background = import(jpeg, ThemeImageKind::Background);
  ASSERT_TRUE(background.has_value()) << background.error().text();
  EXPECT_FALSE(background->has_alpha);
  // The source was a JPEG, yet the stored file has a PNG header: an import writes the decoded
  // pixels out again and doesn't copy the upload.
  EXPECT_EQ(stored_form(read_bytes(themes() / background->file)), (StoredForm{8, PNG_COLOR_TYPE_RGB, 0}));
  // An overlay without transparency is accepted; Studio warns about it.
  const auto opaque_overlay = import(make_png({.width = 4, .height = 4}), ThemeImageKind::Overlay);
  ASSERT_TRUE(opaque_overlay.has_value());
  EXPECT_FALSE(opaque_overlay->has_alpha);
  // The stored files alone: no temporary file is left behind.
  EXPECT_EQ(theme_folder_names(themes()), (std::set<std::string>{background->file, opaque_overlay->file}));
}

TEST_F(ThemeImageImportTest, StoredFormAndTransparencyFollowTheFile) {
  // Only the last pixel of the last row, x = 4 and y = 2, gets the given alpha. A scan for
  // transparency that skips the final row or column would call the picture opaque.
  const auto rgba_with = [](std::uint8_t last_alpha) {
    return make_png({.width = 5, .height = 3, .color_type = PNG_COLOR_TYPE_RGBA, .fill = [=](std::uint32_t y, auto& row) {
                       for (std::size_t x = 0; x < 5; ++x) row[x * 4 + 3] = (y == 2 && x == 4) ? last_alpha : 255;
                     }});
  };
  // Rows are filled as native 16-bit values, four per pixel, so alpha is sample `x * 4 + 3`.
  const auto rgba16_with = [](std::uint16_t alpha) {
    return make_png({.width = 2, .height = 2, .color_type = PNG_COLOR_TYPE_RGBA, .depth = 16,
                     .fill = [=](std::uint32_t, auto& row) {
                       auto* samples = reinterpret_cast<std::uint16_t*>(row.data());
                       for (std::size_t x = 0; x < 2; ++x) {
                         samples[x * 4] = 40000;
                         samples[x * 4 + 1] = samples[x * 4 + 2] = 1000;
                         samples[x * 4 + 3] = alpha;
                       }
                     }});
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    // `stored` and `has_alpha` answer different questions: whether the stored file has an alpha
    // channel, and whether any pixel in it is below 255.
    StoredForm stored;
    bool has_alpha;
  };
  // An alpha channel or a tRNS chunk in the source gives a stored RGBA file, and the other sources
  // become RGB. The first case keeps the two answers apart: it stays RGBA although each pixel is
  // opaque. The palette cases differ in tRNS and in the index they use, and index 0 is the one
  // expected to be see-through. Each stored file has depth 8 and no interlacing, whatever the
  // source had.
  const Case cases[] = {
      {"opaque RGBA stays RGBA", rgba_with(255), {8, PNG_COLOR_TYPE_RGBA, 0}, false},
      {"one pixel at 254", rgba_with(254), {8, PNG_COLOR_TYPE_RGBA, 0}, true},
      {"16-bit grey", make_png({.width = 3, .height = 3, .color_type = PNG_COLOR_TYPE_GRAY, .depth = 16}),
       {8, PNG_COLOR_TYPE_RGB, 0}, false},
      {"2-bit grey", make_png({.width = 9, .height = 2, .color_type = PNG_COLOR_TYPE_GRAY, .depth = 2}),
       {8, PNG_COLOR_TYPE_RGB, 0}, false},
      {"grey with alpha", make_png({.width = 2, .height = 2, .color_type = PNG_COLOR_TYPE_GRAY_ALPHA}),
       {8, PNG_COLOR_TYPE_RGBA, 0}, true},
      {"palette", make_png({.width = 3, .height = 2, .color_type = PNG_COLOR_TYPE_PALETTE,
                            .fill = [](std::uint32_t, auto& row) { std::fill(row.begin(), row.end(), 1); }}),
       {8, PNG_COLOR_TYPE_RGB, 0}, false},
      {"palette with tRNS", make_png({.width = 3, .height = 2, .color_type = PNG_COLOR_TYPE_PALETTE, .trns = true,
                                      .fill = [](std::uint32_t, auto& row) { std::fill(row.begin(), row.end(), 0); }}),
       {8, PNG_COLOR_TYPE_RGBA, 0}, true},
      {"interlaced RGB", make_png({.width = 33, .height = 17, .interlaced = true}), {8, PNG_COLOR_TYPE_RGB, 0}, false},
      // 16-bit samples become 8-bit by rounding, v / 257: 65534 is 255 and opaque,
      // 65278 (254 × 257) is 254.
      {"16-bit alpha 65534", rgba16_with(65534), {8, PNG_COLOR_TYPE_RGBA, 0}, false},
      {"16-bit alpha 65278", rgba16_with(65278), {8, PNG_COLOR_TYPE_RGBA, 0}, true},
  };
  for (const Case& c : cases) {
    const auto imported = import(c.file);
    ASSERT_TRUE(imported.has_value()) << c.name << ": " << imported.error().text();
    EXPECT_EQ(stored_form(read_bytes(themes() / imported->file)), c.stored) << c.name;
    EXPECT_EQ(imported->has_alpha, c.has_alpha) << c.name;
  }
}

TEST_F(ThemeImageImportTest, SixteenBitGreyBecomesItsEightBitColour) {
  const auto file = make_png({.width = 2, .height = 1, .color_type = PNG_COLOR_TYPE_GRAY, .depth = 16,
                              .fill = [](std::uint32_t, auto& row) {
                                // The row buffer holds bytes, so the two 16-bit samples are
                                // written through a cast pointer.
                                auto* samples = reinterpret_cast<std::uint16_t*>(row.data());
                                samples[0] = 0x8080;  // 128 × 257
                                samples[1] = 0xFFFF;
                              }});
  // Decoding directly leaves out the store, so the exact samples can be compared.
  const auto decoded = decode_theme_image(file, ThemeImageFormat::Png);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->format, image::PixelFormat::Rgb);
  // 0x8080 is 32896 = 128 × 257 and becomes 128, 0xFFFF is 255 × 257 and becomes 255. Each grey is
  // repeated for red, green and blue, so two pixels give six bytes.
  EXPECT_EQ(decoded->pixels, (std::vector<std::uint8_t>{128, 128, 128, 255, 255, 255}));
}

TEST_F(ThemeImageImportTest, TheNameIsTheDigestOfTheStoredBytesAndTheAnswerKeepsItsOrder) {
  const auto imported = import(make_png({.width = 40, .height = 10}));
  ASSERT_TRUE(imported.has_value());
  EXPECT_TRUE(core::is_theme_image_name(imported->file));
  // Checked against the system's own tool, not the program's digest.
  const std::string command = "sha256sum " + (themes() / imported->file).string();
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // `sha256sum` prints the 64 hex digits first. The 65th byte stays zero and ends the string.
  char digest[65] = {};
  ASSERT_EQ(std::fread(digest, 1, 64, pipe), 64u);
  ::pclose(pipe);
  EXPECT_EQ(imported->file, std::string(digest) + ".png");

  // The text is compared as it stands, because parsing it would hide the order of the keys.
  const std::string json = imported_theme_image_json(*imported);
  EXPECT_TRUE(json.starts_with("{\"file\":\"" + imported->file + "\",\"width\":40,\"height\":10,\"hasAlpha\":false,"
                               "\"preview\":\"data:image/png;base64,"))
      << json.substr(0, 120);
}

TEST_F(ThemeImageImportTest, ASecondImportKeepsTheFileAndRenewsItsAge) {
  const auto file = make_png({.width = 8, .height = 8});
  const auto first = import(file);
  ASSERT_TRUE(first.has_value());
  const auto path = themes() / first->file;
  const auto bytes = read_bytes(path);
  // Access and modification time both go back to 1,000,000 seconds after the epoch, so a renewed
  // time can't be mistaken for the old one.
  const timespec old[2] = {{1'000'000, 0}, {1'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  const auto second = import(file);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->file, first->file);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // The same inode means the file was left in place; writing a new one and renaming it over the
  // old would have changed the number.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_bytes(path), bytes);
  // The new time must lie beyond 2,000,000 seconds, which the current clock meets and a small
  // shift of the old time doesn't.
  EXPECT_GT(after.st_mtim.tv_sec, before.st_mtim.tv_sec + 1'000'000);
  EXPECT_EQ(theme_folder_names(themes()), std::set<std::string>{first->file});
}

TEST_F(ThemeImageImportTest, SaveFailuresCarryTheSystemsText) {
  // `themes` is a regular file.
  folder.write("themes", "not a folder");
  // The picture itself is valid, so the error can only come from making the folder or writing into
  // it.
  const auto blocked = import(make_png({.width = 2, .height = 2}));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind, ErrorKind::FileFailed);
  EXPECT_TRUE(blocked.error().text().starts_with("The image can't be saved: ")) << blocked.error().text();
  // Something has to follow the prefix: the system's reason must not be empty.
  EXPECT_GT(blocked.error().text().size(), std::string("The image can't be saved: ").size());
}

TEST_F(ThemeImageImportTest, ALinkAtATemporaryNameIsNotFollowed) {
  const auto file = make_png({.width = 6, .height = 6});
  testing::TempFolder scratch;
  // The name depends on the stored bytes alone, so an import into a scratch folder tells in
  // advance which name the real one will use.
  const auto name = import_theme_image_bytes(file, scratch.path() / "themes", ThemeImageKind::Background).value().file;

  // A link planted at the name a temporary file once had is no write's file: each write
  // makes a new one of its own.
  std::filesystem::create_directories(themes());
  folder.write("victim", "keep me");
  std::filesystem::create_symlink(folder.path() / "victim", themes() / (name + ".tmp"));
  const auto stored = import(file);
  ASSERT_TRUE(stored.has_value()) << stored.error().text();
  // Had the write opened the link, the PNG's bytes would have replaced this text.
  EXPECT_EQ(folder.read("victim"), "keep me");
  EXPECT_EQ(read_bytes(themes() / name), read_bytes(scratch.path() / "themes" / name));
  EXPECT_TRUE(std::filesystem::is_symlink(themes() / (name + ".tmp")));
  // The planted link is neither used nor removed, and the write's own temporary file is gone.
  EXPECT_EQ(theme_folder_names(themes()), (std::set<std::string>{name, name + ".tmp"}));
}

// Holds every write of the concurrent-store test at its rename until all have written.
struct RenameGate {
  // Guards `temporaries` and `all_arrived`, which the writer threads change. `expected` is set
  // before the threads start.
  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t expected = 0;
  std::vector<std::filesystem::path> temporaries;
  // Turns false when a writer waits in vain, so the test can tell a real meeting of all writers
  // from a timeout.
  bool all_arrived = true;
};
// Global because the hook's two arguments are paths, which leaves no way to pass in a test's own
// state.
RenameGate g_rename_gate;

// Runs on each writer's thread after its temporary file is written and before it is renamed. The
// empty error code it returns lets the store go on.
std::error_code wait_for_every_writer(const std::filesystem::path& temporary, const std::filesystem::path&) {
  std::unique_lock lock(g_rename_gate.mutex);
  g_rename_gate.temporaries.push_back(temporary);
  g_rename_gate.arrived.notify_all();
  // Waiting releases the mutex, so the other writers can add their paths. The last one finds the
  // condition already true and passes at once, after its notification has woken the rest. The 30 s
  // limit keeps a writer that never arrives from hanging the test.
  if (!g_rename_gate.arrived.wait_for(lock, std::chrono::seconds(30),
                                      [] { return g_rename_gate.temporaries.size() >= g_rename_gate.expected; })) {
    g_rename_gate.all_arrived = false;
  }
  return {};
}

TEST_F(ThemeImageImportTest, StoresOfOneNewNameAtOnceEachRenameAWholeFile) {
  // Large enough that a write is no single system call, and every writer has written its
  // temporary file before any of them renames one.
  std::vector<std::uint8_t> bytes(3u << 20);
  // Multiplying by 31 alone would repeat every 256 bytes. Adding `i >> 11` moves the pattern on by
  // one every 2048 bytes (byte 0 is 0, byte 2048 is 1), so a missing or misplaced block shows up
  // in the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + (i >> 11));
  // These bytes are no picture: the store takes a finished name and bytes and doesn't decode them.
  const std::string name = theme_image_name_of(bytes);
  constexpr std::size_t kWriters = 4;
  g_rename_gate.expected = kWriters;
  detail::set_before_rename_hook_for_testing(&wait_for_every_writer);
  // Sized before the threads start, so each writer fills its own slot without a lock.
  std::vector<std::expected<void, ThemeImageError>> results(kWriters);
  {
    // The threads join when this block ends. Only then is it right to clear the hook and read
    // `results` and the gate without its mutex.
    std::vector<std::jthread> writers;
    for (std::size_t i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] { results[i] = store_theme_image(themes(), name, bytes); });
    }
  }
  detail::set_before_rename_hook_for_testing(nullptr);
  EXPECT_TRUE(g_rename_gate.all_arrived);
  for (const auto& result : results) EXPECT_TRUE(result.has_value()) << result.error().text();
  // Whichever rename came last, the name holds one complete copy, and the folder check below shows
  // that no temporary file remains.
  EXPECT_EQ(read_bytes(themes() / name), bytes);
  EXPECT_EQ(theme_folder_names(themes()), std::set<std::string>{name});
  // Each write had a file of its own, which the sweep knows as an import's.
  const std::set<std::filesystem::path> distinct(g_rename_gate.temporaries.begin(), g_rename_gate.temporaries.end());
  EXPECT_EQ(distinct.size(), kWriters);
  for (const auto& temporary : distinct) {
    const std::string base = temporary.filename().string();
    // The 21 extra characters are a dot, 16 characters that tell the writes apart, and the 4 of
    // ".tmp".
    EXPECT_TRUE(base.starts_with(name + ".") && base.ends_with(".tmp") && base.size() == name.size() + 21) << base;
  }
}

TEST_F(ThemeImageImportTest, AnImportDropsAFailedCacheEntryOfItsName) {
  // The cache is keyed by name and isn't tied to a folder. The name therefore comes from a scratch
  // import made before the failed entry is planted, since an import would drop that entry. The
  // entry put back later is taken out at the end so that no other test meets it.
  const auto file = make_png({.width = 3, .height = 3});
  testing::TempFolder scratch;
  const auto name = import_theme_image_bytes(file, scratch.path() / "themes", ThemeImageKind::Background).value().file;
  (void)put_theme_image_cache_entry(name, ThemeImageSlot::failed());
  ASSERT_EQ(theme_image_cache_state(name), ThemeImageSlot::State::Failed);
  ASSERT_TRUE(import(file).has_value());
  // No entry: the next frame that wants the name starts a loader again.
  EXPECT_EQ(theme_image_cache_state(name), std::nullopt);
  // A refused import touches no entry.
  (void)put_theme_image_cache_entry(name, ThemeImageSlot::failed());
  // A JPEG offered as an overlay is refused before anything is stored, so the failed entry has to
  // survive it.
  ASSERT_FALSE(import(jpeg_of(8, 8), ThemeImageKind::Overlay).has_value());
  EXPECT_EQ(theme_image_cache_state(name), ThemeImageSlot::State::Failed);
  (void)take_theme_image_cache_entry(name);
}

// ---- Decoding outside files

// The offset of the first SOF0 marker's segment (FF C0) in a baseline JPEG.
std::size_t sof_offset(const std::vector<std::uint8_t>& jpeg) {
  // The search starts after the 2-byte start marker. Stopping at `i + 9 < size` guarantees that
  // the precision byte at `i + 4` and the sides at `i + 5` to `i + 8` exist for the patches below.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return i;
  }
  // A non-fatal failure: the caller goes on with offset 0, but the test is already marked as
  // failed.
  ADD_FAILURE() << "no SOF0";
  return 0;
}

TEST(ThemeImageDecodeHostileTest, DamagedAndLyingFilesAreRefusedCleanly) {
  const auto good_png = make_png({.width = 64, .height = 64, .color_type = PNG_COLOR_TYPE_RGBA,
                                  .fill = [](std::uint32_t y, auto& row) {
                                    // Varied samples keep the compressed data from shrinking to
                                    // almost nothing, so the cuts and patches below have something
                                    // to damage.
                                    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i * 7 + y);
                                  }});
  const auto good_jpeg = jpeg_of(64, 64);
  // Works on its own copy, so one good file serves many cases. It overwrites and never grows the
  // vector: `at` plus the patch must fit inside.
  const auto patched = [](std::vector<std::uint8_t> bytes, std::size_t at, std::vector<std::uint8_t> with) {
    std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
  };
  const auto cut = [](std::vector<std::uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
  };
  const std::size_t sof = sof_offset(good_jpeg);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    ThemeImageFormat format;
    ErrorKind kind;
  };
  // PNG patches use fixed places: 8 is IHDR's length, 24 the depth, 25 the colour type, 29 its CRC
  // (16 + 13 bytes of header data), and 45 lies 12 bytes past the end of IHDR. JPEG patches count
  // from the SOF0 marker: precision at +4, height at +5, width at +7. So {0x00, 0x01, 0x20, 0x01}
  // means height 1 and width 0x2001 = 8193. A side of 0 counts as unreadable, a side that is too
  // large as `TooManyPixels`.
  const Case cases[] = {
      {"PNG signature only", cut(good_png, 8), ThemeImageFormat::Png, ErrorKind::Unreadable},
      {"PNG header, no data", testing::png_header_only(100, 100), ThemeImageFormat::Png, ErrorKind::Unreadable},
      {"PNG header of the largest sides, no data", testing::png_header_only(8192, 8192), ThemeImageFormat::Png,
       ErrorKind::Unreadable},
      {"PNG width 0", testing::png_header_only(0, 10), ThemeImageFormat::Png, ErrorKind::Unreadable},
      {"PNG sides of 2^32 - 1", testing::png_header_only(0xFFFFFFFF, 0xFFFFFFFF), ThemeImageFormat::Png,
       ErrorKind::TooManyPixels},
      {"PNG IHDR length 2^32 - 1", patched(good_png, 8, {0xFF, 0xFF, 0xFF, 0xFF}), ThemeImageFormat::Png,
       ErrorKind::Unreadable},
      {"PNG IHDR CRC wrong", patched(good_png, 29, {0, 0, 0, 0}), ThemeImageFormat::Png, ErrorKind::Unreadable},
      {"PNG bit depth 7", patched(good_png, 24, {7}), ThemeImageFormat::Png, ErrorKind::Unreadable},
      {"PNG colour type 5", patched(good_png, 25, {5}), ThemeImageFormat::Png, ErrorKind::Unreadable},
      {"PNG cut in its data", cut(good_png, good_png.size() / 2), ThemeImageFormat::Png, ErrorKind::Unreadable},
      {"PNG data scrambled", patched(good_png, 45, std::vector<std::uint8_t>(40, 0xA5)), ThemeImageFormat::Png,
       ErrorKind::Unreadable},
      {"a JPEG read as PNG", good_jpeg, ThemeImageFormat::Png, ErrorKind::Unreadable},
      {"JPEG start marker only", {0xFF, 0xD8, 0xFF}, ThemeImageFormat::Jpeg, ErrorKind::Unreadable},
      {"JPEG of noise", patched(std::vector<std::uint8_t>(4096, 0x5A), 0, {0xFF, 0xD8, 0xFF}), ThemeImageFormat::Jpeg,
       ErrorKind::Unreadable},
      {"JPEG cut in half", cut(good_jpeg, good_jpeg.size() / 2), ThemeImageFormat::Jpeg, ErrorKind::Unreadable},
      {"JPEG cut in its headers", cut(good_jpeg, sof + 6), ThemeImageFormat::Jpeg, ErrorKind::Unreadable},
      {"JPEG of 65535 x 65535", patched(good_jpeg, sof + 5, {0xFF, 0xFF, 0xFF, 0xFF}), ThemeImageFormat::Jpeg,
       ErrorKind::TooManyPixels},
      {"JPEG of 8193 x 1", patched(good_jpeg, sof + 5, {0x00, 0x01, 0x20, 0x01}), ThemeImageFormat::Jpeg,
       ErrorKind::TooManyPixels},
      {"JPEG of 0 x 0", patched(good_jpeg, sof + 5, {0, 0, 0, 0}), ThemeImageFormat::Jpeg, ErrorKind::Unreadable},
      {"12-bit JPEG", patched(good_jpeg, sof + 4, {12}), ThemeImageFormat::Jpeg, ErrorKind::Unreadable},
      {"a PNG read as JPEG", good_png, ThemeImageFormat::Jpeg, ErrorKind::Unreadable},
  };
  for (const Case& c : cases) {
    // A new counter for each case, so one case's buffers don't weigh on the next.
    test_support::AllocationCounter counter;
    const auto decoded = decode_theme_image(c.bytes, c.format);
    ASSERT_FALSE(decoded.has_value()) << c.what;
    EXPECT_EQ(decoded.error().kind, c.kind) << c.what << ": " << decoded.error().text();
    // A refusal for size must come before any buffer of 1 MiB. An unreadable file may have started
    // decoding, so there only a reason is asked for.
    if (c.kind == ErrorKind::TooManyPixels) {
      EXPECT_LT(counter.largest(), 1u << 20) << c.what;
    } else {
      EXPECT_GT(decoded.error().detail.size(), 0u) << c.what;
    }
  }
  // The undamaged files decode.
  EXPECT_TRUE(decode_theme_image(good_png, ThemeImageFormat::Png).has_value());
  // Without this check, a decoder that refused everything would pass the whole table.
  const auto jpeg_again = decode_theme_image(good_jpeg, ThemeImageFormat::Jpeg);
  EXPECT_TRUE(jpeg_again.has_value()) << jpeg_again.error().text();
}

TEST(ThemeImageDecodeHostileTest, FilesThatCostFarMoreThanTheyHoldAreRefusedBeforeTheirMemory) {
  // A PNG of 69 bytes claiming 8192 x 8192 pixels, a progressive JPEG of 501 tiny scans (also
  // under a frame that claims 8192 x 8192), and a full-colour progressive JPEG of 8192 x 8192
  // whose 384 MiB of coefficients with its pixels pass the budget.
  const auto tiny_png = testing::png_claiming_without_data(8192, 8192);
  // The size is pinned because the case names below quote it.
  ASSERT_EQ(tiny_png.size(), 69u);
  const auto scans = test_support::progressive_jpeg_of_scans(501);
  // 0xC2 marks a progressive frame header, the place where the declared sides are rewritten while
  // the scans stay as they are. An empty result would make the cases meaningless, hence the two
  // assertions below.
  const auto claimed_scans = test_support::with_declared_sides(scans, 0xC2, 8192, 8192);
  const auto colour = test_support::with_declared_sides(test_support::progressive_full_colour_jpeg(), 0xC2, 8192, 8192);
  ASSERT_FALSE(claimed_scans.empty());
  ASSERT_FALSE(colour.empty());
  struct Case {
    const char* what;
    // A reference, so the pictures above must outlive the table.
    const std::vector<std::uint8_t>& bytes;
    ThemeImageFormat format;
    ThemeImageLayout layout;
    std::string text;
  };
  const std::string short_data = "That image can't be read: PNG: the image data is too short for the rows it claims";
  const std::string too_many_scans = "That image can't be read: JPEG: more than 500 scans";
  // The last case has sides exactly at the limit, so it is refused for memory: 8192 × 8192 × 3
  // coefficients of 2 bytes are 384 MiB before any pixel is stored. It still gets the text for
  // oversized pictures. The scan count is reported even when the claimed sides are huge.
  const Case cases[] = {
      {"69-byte PNG", tiny_png, ThemeImageFormat::Png, ThemeImageLayout::AsFile, short_data},
      {"69-byte PNG for the canvas", tiny_png, ThemeImageFormat::Png, ThemeImageLayout::Rgba, short_data},
      {"501 scans", scans, ThemeImageFormat::Jpeg, ThemeImageLayout::AsFile, too_many_scans},
      {"501 scans claiming 8192 x 8192", claimed_scans, ThemeImageFormat::Jpeg, ThemeImageLayout::AsFile,
       too_many_scans},
      {"progressive 8192 x 8192 at full colour", colour, ThemeImageFormat::Jpeg, ThemeImageLayout::AsFile,
       "That image is larger than 8192 pixels on a side."},
  };
  for (const Case& c : cases) {
    test_support::AllocationCounter counter;
    const auto decoded = decode_theme_image(c.bytes, c.format, c.layout);
    const std::size_t largest = counter.largest();
    ASSERT_FALSE(decoded.has_value()) << c.what;
    EXPECT_EQ(decoded.error().text(), c.text) << c.what;
    // The point of the table: under 1 MiB is reserved even where the file claims 8192 x 8192.
    EXPECT_LT(largest, 1u << 20) << c.what;
  }
  // Through the import, the same answers, and nothing stored.
  testing::TempFolder folder;
  const auto png_import = import_theme_image_bytes(tiny_png, folder.path() / "themes", ThemeImageKind::Overlay);
  ASSERT_FALSE(png_import.has_value());
  EXPECT_EQ(png_import.error().text(), short_data);
  const auto jpeg_import = import_theme_image_bytes(scans, folder.path() / "themes", ThemeImageKind::Background);
  ASSERT_FALSE(jpeg_import.has_value());
  EXPECT_EQ(jpeg_import.error().text(), too_many_scans);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "themes"));
  // As many scans as libjpeg-turbo allows still read.
  const auto most = decode_theme_image(test_support::progressive_jpeg_of_scans(500), ThemeImageFormat::Jpeg);
  // 500 scans pass and 501 fail, so the limit itself is included.
  ASSERT_TRUE(most.has_value()) << most.error().text();
  EXPECT_EQ(most->width, 16u);
}

TEST(ThemeImageDecodeTest, ACmykJpegFromImageMagickKeepsItsColours) {
  testing::TempFolder folder;
  const auto path = folder.path() / "cmyk.jpg";
  // Needs ImageMagick's `convert` at this path; without it the assertion on the exit status fails.
  // The file comes from another program's encoder, so the test doesn't merely check this program's
  // decoder against its own writer.
  const std::string command = "/usr/bin/convert -size 16x16 'xc:rgb(200,100,50)' -colorspace CMYK -quality 95 '" +
                              path.string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto bytes = read_bytes(path);
  const auto decoded = decode_theme_image(bytes, ThemeImageFormat::Jpeg);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  EXPECT_EQ(decoded->format, image::PixelFormat::Rgb);
  ASSERT_EQ(decoded->pixels.size(), 16u * 16u * 3u);
  for (std::size_t i = 0; i < decoded->pixels.size(); i += 3) {
    // The way through CMYK and lossy compression shifts samples a little, which the margin of 6
    // allows. Ink values read the wrong way round would land far outside it: red would fall from
    // 200 to near 0.
    EXPECT_NEAR(decoded->pixels[i], 200, 6) << i;
    EXPECT_NEAR(decoded->pixels[i + 1], 100, 6) << i;
    EXPECT_NEAR(decoded->pixels[i + 2], 50, 6) << i;
  }
  // And through the import, as a background.
  const auto imported = import_theme_image_bytes(bytes, folder.path() / "themes", ThemeImageKind::Background);
  ASSERT_TRUE(imported.has_value()) << imported.error().text();
  EXPECT_FALSE(imported->has_alpha);
}

// ---- The preview

std::vector<std::uint8_t> decode_data_url(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : url.substr(prefix.size())) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    if (c >= '0' && c <= '9') v = c - '0' + 52;
    if (c == '+') v = 62;
    if (c == '/') v = 63;
    // Padding and other characters outside the alphabet are skipped.
    if (v < 0) continue;
    // Bits already emitted stay in the upper part and fall off the top in time; the cast to a byte
    // below cuts them away.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

TEST(ThemeImagePreviewTest, PreviewSizesKeepTheAspectWithinTheSquare) {
  struct Case {
    std::uint32_t w, h, pw, ph;
  };
  // The longer side becomes 320 and the other follows: 4000 x 1000 gives 1000 × 320 / 4000 = 80.
  // Small pictures are enlarged, as 100 x 50 becomes 320 x 160. For 1 x 8192 the short side would
  // be 0.04, so it is held at 1, because a picture can't have a side of 0.
  const Case cases[] = {{320, 320, 320, 320}, {4000, 1000, 320, 80},   {1, 8192, 1, 320}, {100, 50, 320, 160},
                        {900, 1600, 180, 320}, {1600, 900, 320, 180},  {8192, 1, 320, 1}, {1, 1, 320, 320}};
  for (const Case& c : cases) {
    EXPECT_EQ(theme_image_preview_size(c.w, c.h), (std::pair{c.pw, c.ph})) << c.w << "x" << c.h;
  }
}

TEST(ThemeImagePreviewTest, ThePreviewIsAnRgbaPngOfThatSize) {
  struct Case {
    std::uint32_t w, h, pw, ph;
    int color_type;
  };
  const Case cases[] = {{4000, 1000, 320, 80, PNG_COLOR_TYPE_RGB},
                        {100, 50, 320, 160, PNG_COLOR_TYPE_GRAY_ALPHA},
                        {1, 8192, 1, 320, PNG_COLOR_TYPE_GRAY}};
  for (const Case& c : cases) {
    // The generator's own fill is used here, and the checks on the first pixel below rely on its
    // samples of 200.
    const auto decoded = decode_theme_image(make_png({.width = c.w, .height = c.h, .color_type = c.color_type}),
                                            ThemeImageFormat::Png);
    ASSERT_TRUE(decoded.has_value());
    const auto png = decode_data_url(build_theme_image_preview(*decoded));
    const auto header = image::png_header(png);
    ASSERT_TRUE(header.has_value()) << c.w << "x" << c.h;
    EXPECT_EQ(header->width, c.pw);
    EXPECT_EQ(header->height, c.ph);
    // The preview is RGBA for grey and RGB sources too, so its form doesn't depend on the picture.
    EXPECT_EQ(stored_form(png), (StoredForm{8, PNG_COLOR_TYPE_RGBA, 0})) << c.w << "x" << c.h;
    // Colour and transparency survive the resize (straight alpha: 200 stays 200).
    const auto pixels = image::decode_png(png, image::PixelFormat::Rgba, {});
    ASSERT_TRUE(pixels.has_value());
    EXPECT_EQ(pixels->pixels[0], 200);
    // Only the grey-alpha source has an alpha of 200. Had colour been left multiplied by alpha,
    // the 200 checked above would read about 157.
    EXPECT_EQ(pixels->pixels[3], c.color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 200 : 255);
  }
}

class ThemeImageCommandTest : public ::testing::Test {
 protected:
  // Call this only on a failed reply: `error()` on one that holds a value is undefined.
  std::string code_of(const CommandReply& reply) { return serialize_command_error(reply.error()); }
  testing::TempFolder folder;
};

TEST_F(ThemeImageCommandTest, PreviewOfAStoredImage) {
  const auto bad = serialize_command_error(
      CommandError::invalid_argument("file must be a stored theme image name (<sha256>.png)"));
  // Each name breaks one rule: upper-case digits, no extension, one digit too few, one too many, a
  // path that climbs out, an upper-case extension, nothing at all. "../" plus 61 letters is again
  // 64 characters, so checking the length alone would let it through.
  for (const std::string& name : {std::string(64, 'A') + ".png", std::string(64, 'a'), std::string(63, 'a') + ".png",
                                  std::string(65, 'a') + ".png", std::string("../") + std::string(61, 'a') + ".png",
                                  std::string(64, 'a') + ".PNG", std::string()}) {
    const auto reply = commands::theme_image_preview_reply(folder.path(), name);
    ASSERT_FALSE(reply.has_value()) << name;
    EXPECT_EQ(code_of(reply), bad) << name;
  }
  // Well formed but never stored, so this gets past the name check and fails on the file.
  const std::string missing = std::string(64, 'c') + ".png";
  EXPECT_EQ(code_of(commands::theme_image_preview_reply(folder.path(), missing)),
            R"({"code":"notFound","message":"that theme image is gone"})");
  // A folder of that name cannot be read either.
  std::filesystem::create_directories(folder.path() / "themes" / missing);
  EXPECT_EQ(code_of(commands::theme_image_preview_reply(folder.path(), missing)),
            R"({"code":"notFound","message":"that theme image is gone"})");

  // Stored files are always PNG: a JPEG under a ".png" name cannot be read.
  const std::string jpeg_name = std::string(64, 'd') + ".png";
  // The command takes the parent folder and looks in its "themes" folder, so the planted file goes
  // there.
  const auto jpeg = jpeg_of(16, 16);
  std::ofstream(folder.path() / "themes" / jpeg_name, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  const auto unreadable = commands::theme_image_preview_reply(folder.path(), jpeg_name);
  ASSERT_FALSE(unreadable.has_value());
  // The fault lies in a stored file and not in the caller's argument, hence `Internal`. An upload
  // that can't be read has the same text but counts as an invalid argument.
  EXPECT_EQ(unreadable.error().code, ErrorCode::Internal);
  EXPECT_TRUE(unreadable.error().message.starts_with("That image can't be read: ")) << unreadable.error().message;

  const auto imported = import_theme_image_bytes(make_png({.width = 64, .height = 32}), folder.path() / "themes",
                                                 ThemeImageKind::Background);
  ASSERT_TRUE(imported.has_value());
  const auto preview = commands::theme_image_preview_reply(folder.path(), imported->file);
  ASSERT_TRUE(preview.has_value());
  // The reply is a JSON string, so it is parsed to remove the quoting. The preview built from the
  // stored file must equal the one the import handed back.
  EXPECT_EQ(nlohmann::json::parse(*preview).get<std::string>(), imported->preview);
}

TEST_F(ThemeImageCommandTest, ImportAnswersAndItsErrorCodes) {
  const auto png = make_png({.width = 10, .height = 20, .color_type = PNG_COLOR_TYPE_RGBA});
  // The command takes its body as a string of raw bytes, zero bytes included, so it is built from
  // iterators and not from a C string.
  const auto reply = commands::import_theme_image_reply(folder.path(), ThemeImageKind::Overlay,
                                                        std::string(png.begin(), png.end()));
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  const auto answer = nlohmann::json::parse(*reply);
  EXPECT_EQ(answer["width"], 10);
  EXPECT_EQ(answer["height"], 20);
  // True here says that the generator's RGBA picture has at least one pixel below full alpha.
  EXPECT_EQ(answer["hasAlpha"], true);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / "themes" / answer["file"].get<std::string>()));

  EXPECT_EQ(code_of(commands::import_theme_image_reply(folder.path(), ThemeImageKind::Background, "text")),
            R"({"code":"invalidArgument","message":"That file isn't a PNG or JPEG image."})");
  // A bare header is enough, since the sides are judged before any pixel data is needed.
  const auto header = testing::png_header_only(9000, 9000);
  EXPECT_EQ(code_of(commands::import_theme_image_reply(folder.path(), ThemeImageKind::Background,
                                                       std::string(header.begin(), header.end()))),
            R"({"code":"invalidArgument","message":"That image is larger than 8192 pixels on a side."})");
  auto truncated = png;
  // 60 bytes keep the signature and the whole IHDR chunk, which end at byte 33. The format test
  // passes and the failure comes from decoding.
  truncated.resize(60);
  const auto cut = commands::import_theme_image_reply(folder.path(), ThemeImageKind::Background,
                                                      std::string(truncated.begin(), truncated.end()));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().code, ErrorCode::InvalidArgument);
  EXPECT_TRUE(cut.error().message.starts_with("That image can't be read: ")) << cut.error().message;

  testing::TempFolder blocked;
  blocked.write("themes", "a file");
  const auto failed = commands::import_theme_image_reply(blocked.path(), ThemeImageKind::Overlay,
                                                         std::string(png.begin(), png.end()));
  ASSERT_FALSE(failed.has_value());
  // A save that fails isn't the caller's doing, so the code differs from the refusals above,
  // though the same picture was accepted before.
  EXPECT_EQ(failed.error().code, ErrorCode::Internal);
  EXPECT_TRUE(failed.error().message.starts_with("The image can't be saved: ")) << failed.error().message;
}

}  // namespace
}  // namespace brelvano::app
