/*
 * Checks the PNG and JPEG encoders and decoders, Base64 and the header readers by making small
 * pictures in memory, running them through the library and comparing pixels, error kinds and
 * messages. Helpers supply the inputs: gradients, hand-built PNG chunks and JPEGs made directly
 * with TurboJPEG or libjpeg. Hostile sizes come from patching header bytes of a real file, for PNG
 * followed by a new CRC so that the size is what gets judged. Several tests read resident memory
 * before and after a refused decode to show that no pixel buffer was filled.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <jpeglib.h>
#include <turbojpeg.h>

#include "brelvano/image/image.hpp"
#include "support/scan_jpeg.hpp"

namespace brelvano::image {
namespace {

// A picture whose every pixel differs, in `format`, with `pad` spare bytes per row.
struct Picture {
  // Owns the memory that `view` points into. Moving a Picture keeps that pointer valid, but the
  // view of a copy would still point at the original's bytes, so the original has to outlive it.
  std::vector<std::uint8_t> bytes;
  ImageView view;
};

Picture gradient(std::uint32_t w, std::uint32_t h, PixelFormat format, std::uint32_t pad = 0) {
  const std::uint32_t bpp = bytes_per_pixel(format);
  Picture p;
  const std::uint32_t stride = w * bpp + pad;
  // Padding keeps the 0xEE fill, so an encoder that ignores the stride would mix it into the
  // pixels and fail the comparison.
  p.bytes.assign(std::size_t{stride} * h, 0xEE);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.bytes.data() + std::size_t{y} * stride + x * bpp;
      px[0] = static_cast<std::uint8_t>(x * 7);
      px[1] = static_cast<std::uint8_t>(y * 5);
      px[2] = static_cast<std::uint8_t>(x + y);
      // Alpha changes with the column and is mostly below 255, which makes a codec that drops,
      // fixes or multiplies it show up in a round trip.
      if (bpp == 4) px[3] = static_cast<std::uint8_t>(255 - x);
    }
  }
  p.view = ImageView{p.bytes.data(), p.bytes.size(), w, h, stride, format};
  return p;
}

// The pointer is borrowed from `image` and is unchecked: x and y must lie inside the picture, and
// the image must outlive it.
const std::uint8_t* pixel(const Image& image, std::uint32_t x, std::uint32_t y) {
  return image.pixels.data() + std::size_t{y} * image.stride() + x * bytes_per_pixel(image.format);
}

// The CRC-32 that PNG chunks carry, worked bit by bit with the reflected polynomial. The mask is
// all ones when the low bit is set and zero otherwise, so the polynomial is applied without a
// branch. No table is needed for inputs of a few bytes.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// PNG stores its integers high byte first. Shifting gives that order on every host; the caller
// must provide four writable bytes at `at`.
void put_be32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

// Resident memory in KiB, from /proc.
long resident_kib() {
  // The number follows the six characters of the label; stol skips the blanks before it and stops
  // at the unit. Without such a line the result is 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

TEST(Base64, PadsToWholeQuads) {
  struct Case {
    std::string in, out;
  };
  // The inputs leave one, two or no bytes over after whole groups of three, which gives two, one
  // or no padding signs. The last one passes its length explicitly, because a plain C string would
  // end at its zero byte; FF FE FD gives \"//79\" and the lone zero gives \"AA==\".
  const Case cases[] = {{"", ""},         {"M", "TQ=="},         {"Ma", "TWE="},
                        {"Man", "TWFu"},  {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\xfd\x00", 4), "//79AA=="}};
  for (const Case& c : cases) {
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.in.data()),
                                        c.in.size());
    EXPECT_EQ(encode_base64(bytes), c.out) << c.in;
  }
}

TEST(Png, RoundTripsEveryFormatAndStride) {
  // With 12 spare bytes, a row of 37 pixels takes 160 bytes in the four-channel formats and 123 in
  // Rgb, so stride and row length differ in each pass.
  for (PixelFormat format : {PixelFormat::Bgra, PixelFormat::Rgba, PixelFormat::Rgb}) {
    const Picture p = gradient(37, 11, format, 12);
    auto png = encode_png(p.view);
    ASSERT_TRUE(png) << png.error().message();
    // Guards the read of byte 25: 8 signature bytes, 8 for chunk length and type, 8 for width and
    // height, then bit depth at 24 and colour type at 25.
    ASSERT_GT(png->size(), 26u);
    EXPECT_EQ(std::memcmp(png->data(), "\x89PNG\r\n\x1a\n", 8), 0);
    // IHDR's colour type: 2 (RGB) without alpha, 6 (RGBA) with it.
    EXPECT_EQ((*png)[25], format == PixelFormat::Rgb ? 2 : 6);

    auto size = png_size(*png);
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, (ImageSize{37, 11}));
    auto back = decode_png(*png, format, {});
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(back->width, 37u);
    ASSERT_EQ(back->height, 11u);
    const std::uint32_t bpp = bytes_per_pixel(format);
    for (std::uint32_t y = 0; y < 11; ++y) {
      // Rows are compared one at a time because the source has padding between them that the
      // decoded image need not share.
      ASSERT_EQ(std::memcmp(pixel(*back, 0, y), p.bytes.data() + std::size_t{y} * p.view.stride,
                            std::size_t{37} * bpp),
                0)
          << "row " << y;
    }
  }
}

TEST(Png, DecodesIntoAnotherChannelOrder) {
  const Picture p = gradient(5, 3, PixelFormat::Bgra);
  auto png = encode_png(p.view);
  ASSERT_TRUE(png);
  auto rgba = decode_png(*png, PixelFormat::Rgba, {});
  ASSERT_TRUE(rgba);
  // The last pixel, x 4 and y 2, holds 28, 10, 6, 251 in BGRA order. The four values differ, so
  // any mistaken swap is caught.
  const std::uint8_t* src = p.bytes.data() + 4 * 4 + 2 * p.view.stride;
  const std::uint8_t* dst = pixel(*rgba, 4, 2);
  EXPECT_EQ(dst[0], src[2]);
  EXPECT_EQ(dst[1], src[1]);
  EXPECT_EQ(dst[2], src[0]);
  EXPECT_EQ(dst[3], src[3]);
}

TEST(Codec, RefusesBuffersShorterThanTheyClaim) {
  Picture p = gradient(8, 8, PixelFormat::Bgra);
  struct Case {
    const char* what;
    ImageView view;
  };
  // Each view breaks a single rule and leaves the rest intact, so a refusal can be tied to that
  // rule. Here 255 bytes are claimed where 8 x 8 x 4 needs 256.
  ImageView short_buffer = p.view;
  short_buffer.size -= 1;
  ImageView narrow_stride = p.view;
  // One byte less than a row of pixels needs, so rows would overlap.
  narrow_stride.stride = 8 * 4 - 1;
  ImageView no_width = p.view;
  no_width.width = 0;
  ImageView no_data = p.view;
  no_data.data = nullptr;
  for (const Case& c : {Case{"short", short_buffer}, Case{"stride", narrow_stride},
                        Case{"width", no_width}, Case{"data", no_data}}) {
    auto png = encode_png(c.view);
    ASSERT_FALSE(png) << c.what;
    EXPECT_EQ(png.error().message(), "bad buffer") << c.what;
    auto jpeg = encode_jpeg(c.view, 72);
    ASSERT_FALSE(jpeg) << c.what;
    EXPECT_EQ(jpeg.error().message(), "bad buffer") << c.what;
    // The 4 x 4 target is valid, so the refusal must come from the source view.
    EXPECT_FALSE(resize_area(c.view, 4, 4, Alpha::Premultiplied)) << c.what;
  }
}

TEST(Png, HugeHeaderFailsBeforeAllocating) {
  // A real 1x1 file whose IHDR then claims 100000 x 100000 (with a matching CRC).
  const std::array<std::uint8_t, 4> one{10, 20, 30, 255};
  auto png = encode_png(ImageView{one.data(), one.size(), 1, 1, 4, PixelFormat::Rgba});
  ASSERT_TRUE(png);
  std::vector<std::uint8_t> file = *png;
  // IHDR's data starts at byte 16 with the width, then the height at 20. Its CRC sits at 29 and
  // covers 17 bytes from 12: the four of the type and the 13 of data. All three must be rewritten
  // together, or the file could be refused for its checksum instead of its size.
  put_be32(file.data() + 16, 100000);
  put_be32(file.data() + 20, 100000);
  put_be32(file.data() + 29, crc32(file.data() + 12, 17));

  const long before = resident_kib();
  auto decoded = decode_png(file, PixelFormat::Rgba, {});
  const long grown = resident_kib() - before;
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().kind, ImageError::Kind::TooLarge);
  EXPECT_EQ(decoded.error().message(), "image is 100000x100000, larger than 8192x8192");
  // At four bytes a pixel the claim is 40 GB; the 4 MiB margin leaves room for the decoder's own
  // working memory.
  EXPECT_LT(grown, 4 * 1024);

  // Inside the sides but over the pixel count.
  put_be32(file.data() + 16, 9000);
  put_be32(file.data() + 20, 2);
  put_be32(file.data() + 29, crc32(file.data() + 12, 17));
  // Both sides are under 10000, yet 9000 x 2 is 18000 pixels against a limit of 1000.
  auto wide = decode_png(file, PixelFormat::Rgba, DecodeLimits{10000, 10000, 1000});
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().kind, ImageError::Kind::TooLarge);
}

// A PNG chunk: length, type, data and the CRC of type and data.
void append_chunk(std::vector<std::uint8_t>& file, const char* type, const std::vector<std::uint8_t>& data) {
  // Kept as an index, not a pointer, since the vector may move its storage as it grows below.
  const std::size_t at = file.size();
  file.resize(at + 8);
  // The length counts the data alone, not the type or the CRC.
  put_be32(file.data() + at, static_cast<std::uint32_t>(data.size()));
  file.insert(file.end(), data.begin(), data.end());
  std::memcpy(file.data() + at + 4, type, 4);
  // The CRC needs the type already in place, and it has to be computed before the last four bytes
  // are added.
  const std::uint32_t crc = crc32(file.data() + at + 4, data.size() + 4);
  file.resize(file.size() + 4);
  put_be32(file.data() + file.size() - 4, crc);
}

// 69 bytes that claim 8192 x 8192 RGBA: the header, then one IDAT of a 12-byte zlib stream
// (a stored block of one filter byte) and IEND.
std::vector<std::uint8_t> tiny_png_claiming_8192() {
  std::vector<std::uint8_t> file{137, 80, 78, 71, 13, 10, 26, 10};
  // The three bytes left at zero after the colour type are the compression method, filter method
  // and interlace method.
  std::vector<std::uint8_t> ihdr(13, 0);
  put_be32(ihdr.data(), 8192);
  put_be32(ihdr.data() + 4, 8192);
  ihdr[8] = 8;  // bits
  ihdr[9] = 6;  // RGBA
  append_chunk(file, "IHDR", ihdr);
  append_chunk(file, "IDAT", {0x78, 0x01, 0x01, 0x01, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x01});
  append_chunk(file, "IEND", {});
  return file;
}

TEST(Png, ImageDataTooShortForItsRowsFailsBeforeAllocating) {
  const auto file = tiny_png_claiming_8192();
  ASSERT_EQ(file.size(), 69u);
  ASSERT_EQ(png_size(file), (ImageSize{8192, 8192}));
  const long before = resident_kib();
  for (const PixelFormat format : {PixelFormat::Rgba, PixelFormat::Rgb, PixelFormat::Bgra}) {
    // 8192 a side is within the default limits, so the error is Decode and not TooLarge. Deflate
    // expands about 1032 times at most, so 12 bytes give some 12 KB at best, while RGBA rows would
    // need 8192 x 32769 bytes.
    auto decoded = decode_png(file, format, {});
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind, ImageError::Kind::Decode);
    EXPECT_EQ(decoded.error().message(), "PNG: the image data is too short for the rows it claims");
  }
  EXPECT_LT(resident_kib() - before, 4 * 1024);

  // The bound is deflate's own: a picture of one colour, which compresses about as far as
  // deflate goes, still decodes.
  const std::uint32_t side = 2048;
  const std::vector<std::uint8_t> black(std::size_t{side} * side * 3, 0);
  auto flat = encode_png(ImageView{black.data(), black.size(), side, side, side * 3, PixelFormat::Rgb});
  ASSERT_TRUE(flat);
  // Confirms that the file really comes near deflate's limit: 12582912 bytes of pixels must shrink
  // to 13965 or fewer. Otherwise the decode below would not show that the length check lets
  // extreme but honest files through.
  EXPECT_GT(black.size() / flat->size(), 900u) << flat->size();
  auto decoded = decode_png(*flat, PixelFormat::Rgb, {});
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->pixels, black);
}

TEST(Png, DamagedFilesFailAsDecodeErrors) {
  const Picture p = gradient(64, 64, PixelFormat::Rgba);
  auto png = encode_png(p.view);
  ASSERT_TRUE(png);
  // Half a file keeps its header and loses the end of its data; the other two inputs fail before
  // any header can be read. All must report the same kind.
  std::vector<std::uint8_t> truncated(png->begin(), png->begin() + png->size() / 2);
  const std::vector<std::uint8_t> garbage{1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (const auto& file : {truncated, garbage, std::vector<std::uint8_t>{}}) {
    auto decoded = decode_png(file, PixelFormat::Rgba, {});
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind, ImageError::Kind::Decode) << decoded.error().message();
  }
}

TEST(Jpeg, EncodesSolidColoursThatDecodeBack) {
  // BGRA red, green, blue halves of one picture.
  const std::uint32_t w = 64, h = 32;
  std::vector<std::uint8_t> bgra(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = bgra.data() + (std::size_t{y} * w + x) * 4;
      const bool left = x < w / 2;
      // Blue is byte 0 and red byte 2 in BGRA, so the left half is red and the right half blue.
      px[0] = left ? 0 : 255;
      px[1] = 0;
      px[2] = left ? 255 : 0;
      px[3] = 0;  // X11 delivers depth-24 windows with a zero alpha byte
    }
  }
  auto jpeg = encode_jpeg(ImageView{bgra.data(), bgra.size(), w, h, w * 4, PixelFormat::Bgra}, 72);
  ASSERT_TRUE(jpeg) << jpeg.error().message();
  // FF D8 is the start-of-image marker that opens every JPEG.
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
  auto size = jpeg_size(*jpeg);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (ImageSize{w, h}));
  auto rgb = decode_jpeg(*jpeg, PixelFormat::Rgb, {});
  ASSERT_TRUE(rgb) << rgb.error().message();
  // The samples lie deep inside each half, 24 pixels from the edge at x = 32, where compression
  // may blend the colours. The margins of 25 allow for quality 72. Full red from pixels with alpha
  // 0 also shows that the encoder does not multiply by alpha.
  const std::uint8_t* red = pixel(*rgb, 8, 16);
  const std::uint8_t* blue = pixel(*rgb, 56, 16);
  EXPECT_GT(red[0], 230);
  EXPECT_LT(red[2], 25);
  EXPECT_GT(blue[2], 230);
  EXPECT_LT(blue[0], 25);
}

TEST(Jpeg, TruncatedAndOversizedFilesFailWithoutGrowing) {
  const Picture p = gradient(256, 256, PixelFormat::Rgb);
  auto jpeg = encode_jpeg(p.view, 90);
  ASSERT_TRUE(jpeg);

  std::vector<std::uint8_t> truncated(jpeg->begin(), jpeg->begin() + jpeg->size() / 2);
  // This reading serves both decodes below. The cut file's full picture would take 256 KiB as
  // RGBA, well inside the 4 MiB margin.
  const long before = resident_kib();
  auto cut = decode_jpeg(truncated, PixelFormat::Rgba, {});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, ImageError::Kind::Decode) << cut.error().message();

  // The baseline frame header (FFC0) carries height then width after its length and
  // precision bytes; claim 60000 x 60000.
  std::vector<std::uint8_t> huge = *jpeg;
  // Zero can stand for \"not found\" because the search starts at 2, after the start-of-image
  // marker. The bound i + 9 keeps the four size bytes inside the file.
  std::size_t sof = 0;
  for (std::size_t i = 2; i + 9 < huge.size(); ++i) {
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      sof = i;
      break;
    }
  }
  ASSERT_NE(sof, 0u);
  // EA 60 is 60000, high byte first. The height is at offset 5, after two marker bytes, two of
  // length and one of precision; the width follows at 7.
  huge[sof + 5] = 0xEA;
  huge[sof + 6] = 0x60;
  huge[sof + 7] = 0xEA;
  huge[sof + 8] = 0x60;
  auto big = decode_jpeg(huge, PixelFormat::Rgba, {});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, ImageError::Kind::TooLarge);
  EXPECT_EQ(big.error().message(), "image is 60000x60000, larger than 8192x8192");
  EXPECT_LT(resident_kib() - before, 4 * 1024);

  // A bare signature with no frame header behind it.
  auto garbage = decode_jpeg(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF}, PixelFormat::Rgba, {});
  EXPECT_FALSE(garbage);
}


// A four-channel ink picture as a JPEG, through TurboJPEG's own CMYK path (it writes a
// YCCK file with Adobe's APP14 marker); the ink bytes are stored as given.
std::vector<std::uint8_t> cmyk_jpeg(std::uint8_t c, std::uint8_t m, std::uint8_t y, std::uint8_t k) {
  const int w = 16, h = 16;
  std::vector<std::uint8_t> ink(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < ink.size(); i += 4) {
    ink[i] = c;
    ink[i + 1] = m;
    ink[i + 2] = y;
    ink[i + 3] = k;
  }
  tjhandle handle = tjInitCompress();
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Full chroma resolution and quality 100 keep the decoded ink close enough for the tolerance of
  // 3 used by the test.
  EXPECT_EQ(tjCompress2(handle, ink.data(), w, w * 4, h, TJPF_CMYK, &buffer, &size, TJSAMP_444, 100, 0), 0);
  // TurboJPEG allocated the buffer, so the bytes are copied out before tjFree releases it.
  std::vector<std::uint8_t> out(buffer, buffer + size);
  tjFree(buffer);
  tjDestroy(handle);
  return out;
}

// Plain CMYK (no YCCK transform) without Adobe's marker, through libjpeg itself: the ink
// bytes are amounts of ink, 255 full.
std::vector<std::uint8_t> plain_cmyk_jpeg(std::uint8_t c, std::uint8_t m, std::uint8_t y, std::uint8_t k) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  // The error manager has to be set before the compressor is created, since creation can already
  // report errors. The standard handler ends the process on a fatal one.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output with malloc and stores its address and size when compression
  // finishes, so both are read after jpeg_finish_compress and the buffer is released with free.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = 16;
  cinfo.image_height = 16;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  // The defaults depend on the input colour space, which must be set first.
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_CMYK);
  // Must follow jpeg_set_colorspace, which turns the Adobe marker on for CMYK.
  cinfo.write_Adobe_marker = FALSE;
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(16 * 4);
  for (std::size_t i = 0; i < row.size(); i += 4) {
    row[i] = c;
    row[i + 1] = m;
    row[i + 2] = y;
    row[i + 3] = k;
  }
  // jpeg_write_scanlines advances next_scanline, which ends the loop after 16 copies of the same
  // row.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&cinfo);
  return out;
}

TEST(Jpeg, CmykFilesBecomeRgbInvertedAsTheAdobeMarkerSays) {
  // Stored inverted (Adobe's way, 255 = no ink): C' 255, M' 155, Y' 105, K' 255 is
  // red 255, green 155, blue 105.
  const auto adobe = cmyk_jpeg(255, 155, 105, 255);
  for (PixelFormat format : {PixelFormat::Rgb, PixelFormat::Rgba, PixelFormat::Bgra}) {
    auto decoded = decode_jpeg(adobe, format, {});
    ASSERT_TRUE(decoded) << decoded.error().message();
    ASSERT_EQ(decoded->pixels.size(), std::size_t{16} * 16 * bytes_per_pixel(format));
    const std::uint8_t* px = pixel(*decoded, 5, 7);
    // Red and blue trade places in Bgra, while green is byte 1 in all three formats.
    const int r = format == PixelFormat::Bgra ? px[2] : px[0];
    const int b = format == PixelFormat::Bgra ? px[0] : px[2];
    EXPECT_NEAR(r, 255, 3);
    EXPECT_NEAR(px[1], 155, 3);
    EXPECT_NEAR(b, 105, 3);
    // CMYK has no alpha, so the decoder must fill the fourth byte as opaque.
    if (format != PixelFormat::Rgb) {
      EXPECT_EQ(px[3], 255);
    }
  }
  // Without the marker the bytes are plain ink amounts: the same bytes read as
  // 255 - v, and full black ink (K 255) leaves no light.
  auto plain = decode_jpeg(plain_cmyk_jpeg(0, 100, 150, 0), PixelFormat::Rgb, {});
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_NEAR(plain->pixels[0], 255, 3);
  EXPECT_NEAR(plain->pixels[1], 155, 3);
  EXPECT_NEAR(plain->pixels[2], 105, 3);
  auto black = decode_jpeg(plain_cmyk_jpeg(0, 0, 0, 255), PixelFormat::Rgb, {});
  ASSERT_TRUE(black);
  EXPECT_LT(black->pixels[0], 4);
  // Damaged CMYK files fail as any other, and spoil nothing for the next file.
  auto cut = adobe;
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(decode_jpeg(cut, PixelFormat::Rgb, {}));
  // Starts like a JPEG and continues with bytes that form no valid file.
  std::vector<std::uint8_t> noise(512, 0x5A);
  noise[0] = 0xFF;
  noise[1] = 0xD8;
  noise[2] = 0xFF;
  EXPECT_FALSE(decode_jpeg(noise, PixelFormat::Rgb, {}));
  // The good file is decoded again after the two failures, so state left behind by an error would
  // show here.
  EXPECT_TRUE(decode_jpeg(adobe, PixelFormat::Rgb, {}));
  EXPECT_TRUE(jpeg_size(adobe));
}

TEST(Jpeg, SidesBeyondTheLibrarysOwnLimitAreTooLarge) {
  // libjpeg refuses more than 65500 a side as damage; the frame header says more.
  const Picture p = gradient(32, 32, PixelFormat::Rgb);
  auto jpeg = encode_jpeg(p.view, 90);
  ASSERT_TRUE(jpeg);
  std::size_t sof = 0;
  for (std::size_t i = 2; i + 9 < jpeg->size(); ++i) {
    if ((*jpeg)[i] == 0xFF && (*jpeg)[i + 1] == 0xC0) {
      sof = i;
      break;
    }
  }
  ASSERT_NE(sof, 0u);
  // Sets height and width to 65535. The decoder has to report TooLarge here, though the library
  // itself would call the file damaged.
  for (std::size_t i = 5; i < 9; ++i) (*jpeg)[sof + i] = 0xFF;
  auto big = decode_jpeg(*jpeg, PixelFormat::Rgb, {});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, ImageError::Kind::TooLarge) << big.error().message();
}

std::size_t start_of_scan_markers(const std::vector<std::uint8_t>& jpeg) {
  std::size_t count = 0;
  // Inside scan data an FF byte is followed by a zero or a restart marker, so FF DA does not arise
  // there by chance. The true or false result is added as 1 or 0.
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) count += jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA;
  return count;
}

TEST(Jpeg, MoreScansThanTheLimitAreRefusedBeforeAnyPixelMemory) {
  // One file at the limit and one just past it; the counts are asserted first so that the test
  // does not depend on the generator being right.
  const auto most = test_support::progressive_jpeg_of_scans(500);
  const auto over = test_support::progressive_jpeg_of_scans(501);
  ASSERT_EQ(start_of_scan_markers(most), 500u);
  ASSERT_EQ(start_of_scan_markers(over), 501u);
  auto read = decode_jpeg(most, PixelFormat::Rgb, {});
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->width, 16u);

  // The same scans under a frame that claims 8192 x 8192: refused before the 256 MiB of
  // pixels are reserved.
  const auto claimed = test_support::with_declared_sides(over, 0xC2, 8192, 8192);
  ASSERT_FALSE(claimed.empty());
  const long before = resident_kib();
  for (const auto* file : {&over, &claimed}) {
    auto refused = decode_jpeg(*file, PixelFormat::Rgba, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ImageError::Kind::Decode);
    EXPECT_EQ(refused.error().message(), "JPEG: more than 500 scans");
  }
  EXPECT_LT(resident_kib() - before, 4 * 1024);
}

TEST(Jpeg, AProgressiveFilesCoefficientsCountInTheBudget) {
  const Picture p = gradient(64, 64, PixelFormat::Rgb);
  // Both files hold the same pixels at the same quality and differ only in `flags`. 4:4:4 sampling
  // keeps all three components at full size, on which the coefficient count below relies.
  const auto compress = [&](int flags) {
    tjhandle handle = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(handle, p.bytes.data(), 64, 64 * 3, 64, TJPF_RGB, &buffer, &size, TJSAMP_444, 90, flags), 0);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    tjFree(buffer);
    tjDestroy(handle);
    return out;
  };
  const auto baseline = compress(0);
  const auto progressive = compress(TJFLAG_PROGRESSIVE);
  // 64 x 64 RGB pixels are 12288 bytes; the progressive file's three full-size components
  // hold 64 blocks each of 64 two-byte coefficients besides.
  const std::uint64_t pixels = 64 * 64 * 3;
  const std::uint64_t coefficients = 3 * 64 * 64 * 2;
  struct Case {
    const char* what;
    // A reference, so the vectors above must outlive the cases.
    const std::vector<std::uint8_t>& file;
    std::uint64_t budget;
    bool fits;
  };
  // Each budget is tried at the exact need and one byte below: 12288 for the baseline file, and
  // 12288 + 24576 = 36864 for the progressive one.
  for (const Case& c : {Case{"baseline", baseline, pixels, true}, Case{"baseline", baseline, pixels - 1, false},
                        Case{"progressive", progressive, pixels + coefficients, true},
                        Case{"progressive", progressive, pixels + coefficients - 1, false}}) {
    DecodeLimits limits;
    limits.max_bytes = c.budget;
    auto decoded = decode_jpeg(c.file, PixelFormat::Rgb, limits);
    EXPECT_EQ(decoded.has_value(), c.fits) << c.what << " in " << c.budget;
    if (!c.fits && !decoded) {
      EXPECT_EQ(decoded.error().kind, ImageError::Kind::TooLarge) << c.what;
    }
  }
}

TEST(Png, TheFastModeWritesTheSamePixels) {
  const Picture p = gradient(300, 200, PixelFormat::Rgba);
  // The encoded bytes may differ between the two modes, so the comparison is made on the decoded
  // pixels. At 300 columns the gradient's byte values also wrap past 255.
  auto normal = encode_png(p.view);
  auto fast = encode_png(p.view, PngSpeed::Fast);
  ASSERT_TRUE(normal);
  ASSERT_TRUE(fast);
  auto a = decode_png(*normal, PixelFormat::Rgba, {});
  auto b = decode_png(*fast, PixelFormat::Rgba, {});
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->pixels, b->pixels);
  EXPECT_EQ((*fast)[24], 8);  // 8 bits a channel
  EXPECT_EQ((*fast)[28], 0);  // not interlaced
}

TEST(Png, TheHeaderTellsWhetherTheFileHasAlpha) {
  const Picture rgba = gradient(4, 3, PixelFormat::Rgba);
  const Picture rgb = gradient(4, 3, PixelFormat::Rgb);
  EXPECT_EQ(png_header(*encode_png(rgba.view)), (PngHeader{4, 3, true}));
  EXPECT_EQ(png_header(*encode_png(rgb.view)), (PngHeader{4, 3, false}));
  // Three bytes are too few for a signature, so no header comes back.
  EXPECT_FALSE(png_header(std::vector<std::uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace brelvano::image
