// The PNG damage check against the decoder's own verdict: sound files of
// every layout pass, and each kind of damage (cut short anywhere, a flipped
// bit, corrupt compressed data, a missing end) is named in plain words
// exactly where a full decode fails.

#include "imaging/png/png_damage.h"
#include "imaging/png/png_io.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::PngColor;
using test::PngFixture;

// Binary mode keeps the bytes unchanged on platforms that translate line ends.
std::vector<char> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const std::string& path, const std::vector<char>& bytes) {
  // Truncation matters because the damage cases reuse one path with different lengths. The
  // temporary stream closes at the end of the statement, so the file is complete before it is read
  // back.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Turns the decoder's exception into a yes or no answer, the reference that the damage check is
// compared with.
bool decodes(const std::string& path) {
  try {
    (void)decode_png_rgba(path);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Offset of the first chunk of the type (its length field), or npos.
std::size_t chunk_at(const std::vector<char>& bytes, const char* type) {
  // Building the string from iterators keeps zero bytes, so the search covers the whole file.
  const std::string all(bytes.begin(), bytes.end());
  const std::size_t at = all.find(type);
  // A chunk starts with its four-byte length and the type follows, hence the step back by 4.
  return at == std::string::npos ? at : at - 4;
}

// PNG integers are big-endian. The cast to unsigned char comes first because a negative char would
// spread its sign bits over the higher bytes.
std::uint32_t read_u32(const std::vector<char>& b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

void write_u32(std::vector<char>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// The chunk's checksum made to match its (changed) data again.
void fix_crc(std::vector<char>& b, std::size_t chunk) {
  // A chunk is length, type, data and checksum. The checksum covers type and data but not the
  // length, so it runs over length + 4 bytes from offset 4 and is stored at offset 8 + length. The
  // length field must already be right when this is called.
  const std::uint32_t length = read_u32(b, chunk);
  const auto* p = reinterpret_cast<const Bytef*>(b.data() + chunk + 4);
  write_u32(b, chunk + 8 + length, static_cast<std::uint32_t>(crc32(0L, p, length + 4)));
}

class PngDamage : public ::testing::Test {
 protected:
  std::string sound(const std::string& name, PngFixture f) {
    const std::string path = (dir / name).string();
    test::write_png_fixture(path, f);
    return path;
  }
  static PngFixture noise(std::uint32_t w, std::uint32_t h, bool interlaced = false) {
    PngFixture f;
    f.width = w;
    f.height = h;
    f.color = PngColor::rgba;
    f.interlaced = interlaced;
    f.data = test::noise_rgba(w, h, 3);
    return f;
  }
  fs::path dir = test::make_temp_dir("png_damage");
};

TEST_F(PngDamage, SoundFilesOfEveryLayoutPass) {
  PngFixture palette;
  palette.width = 9;
  palette.height = 5;
  palette.color = PngColor::palette;
  palette.bit_depth = 1;
  // Two entries cover both values a 1-bit sample can take. At a width of 9 the pixels of a row
  // spill into a second byte and leave 7 bits unused.
  palette.palette = {{0, 0, 0}, {255, 255, 255}};
  palette.data.assign(test::png_fixture_row_bytes(palette) * palette.height, 0x5A);
  PngFixture gray16;
  gray16.width = 3;
  gray16.height = 7;
  gray16.color = PngColor::gray;
  gray16.bit_depth = 16;
  gray16.data.assign(test::png_fixture_row_bytes(gray16) * gray16.height, 0x33);
  // The 1 x 1 interlaced image has a pixel in the first Adam7 pass only, so the other six are
  // empty and must not be taken for missing data.
  for (const auto& [name, fixture] : std::vector<std::pair<std::string, PngFixture>>{
           {"rgba.png", noise(64, 40)},
           {"adam7.png", noise(13, 11, true)},
           {"adam7_tiny.png", noise(1, 1, true)},
           {"palette1.png", palette},
           {"gray16.png", gray16}}) {
    const std::string path = sound(name, fixture);
    EXPECT_TRUE(decodes(path)) << name;
    // An empty text is the answer for a sound file.
    EXPECT_EQ(png_damage_text(path), "") << name;
  }
}

TEST_F(PngDamage, EveryDamageIsNamedWhereTheDecoderFails) {
  const std::string original = sound("art.png", noise(200, 120));
  const std::vector<char> bytes = read_all(original);
  // Both offsets are taken from the undamaged bytes and captured by the cases, so they hold only
  // while a case starts from a fresh copy.
  const std::size_t idat = chunk_at(bytes, "IDAT");
  const std::size_t iend = chunk_at(bytes, "IEND");
  ASSERT_NE(idat, std::string::npos);
  ASSERT_NE(iend, std::string::npos);

  struct Case {
    const char* name;
    std::function<void(std::vector<char>&)> damage;
    const char* text;
  };
  // The cut at 33 bytes keeps the 8-byte signature and the whole 25-byte IHDR chunk (4 + 4 + 13 +
  // 4). The flipped bit lies in the chunk's data and the checksum is left alone, so the mismatch
  // is what gets reported.
  const std::vector<Case> cases{
      {"cut in the middle", [](std::vector<char>& b) { b.resize(b.size() / 2); }, "damaged PNG: the data ends early"},
      {"cut after the header", [](std::vector<char>& b) { b.resize(33); }, "damaged PNG: the data ends early"},
      {"without its end chunk", [&](std::vector<char>& b) { b.resize(iend); }, "damaged PNG: the data ends early"},
      {"one bit flipped in the image data", [&](std::vector<char>& b) { b[idat + 8 + 100] ^= 0x10; },
       "damaged PNG: a checksum does not match"},
      {"compressed data made corrupt, checksum matching",
       [&](std::vector<char>& b) {
         // Skips the chunk's 8-byte head and the 2-byte zlib header. The first deflate byte
         // becomes 0xFF, whose block type bits are 11, a reserved value that inflate rejects.
         for (std::size_t i = 8 + 2; i < 8 + 40; ++i) b[idat + i] = static_cast<char>(0xFF);
         // Without a matching checksum the case would report the checksum and never reach the
         // compressed data.
         fix_crc(b, idat);
       },
       "damaged PNG: the image data is corrupt"},
      {"image data cut short inside its chunk, checksum matching",
       [&](std::vector<char>& b) {
         // The chunk keeps a tenth of its data and the file goes on with IEND.
         const std::uint32_t length = read_u32(b, idat);
         const std::uint32_t kept = length / 10;
         std::vector<char> cut(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(idat + 8 + kept));
         // Makes room for the checksum, which fix_crc writes in place.
         cut.insert(cut.end(), 4, 0);
         // Has to come before fix_crc, which reads the length to find the data's end and the
         // checksum's place.
         write_u32(cut, idat, kept);
         fix_crc(cut, idat);
         // Copies IEND from b, which is still the uncut file here, so the chunk structure is
         // complete and only the compressed stream ends too soon.
         cut.insert(cut.end(), b.begin() + static_cast<std::ptrdiff_t>(iend), b.end());
         b = cut;
       },
       "damaged PNG: the data ends early"},
      {"not a PNG at all", [](std::vector<char>& b) { b.assign(20, 'x'); }, "not a PNG file"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that damage doesn't add up.
    std::vector<char> damaged = bytes;
    c.damage(damaged);
    const std::string path = (dir / "damaged.png").string();
    write_all(path, damaged);
    EXPECT_FALSE(decodes(path)) << c.name << ": the decoder must refuse it for the case to mean anything";
    EXPECT_EQ(png_damage_text(path), c.text) << c.name;
  }
  EXPECT_EQ(png_damage_text((dir / "missing.png").string()), "cannot open the file");
}

}  // namespace
}  // namespace qor
