/*
 * Turns RGBA pixel buffers into WebP files through libwebp's C API, as one still image or as an
 * animation. Both functions encode into memory that the library allocates, copy the result into a
 * std::string, release the library's memory, and only then throw or open the target file. A failed
 * encode therefore leaves an existing file at that path untouched.
 */
#include "support/webp_fixtures.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <fstream>
#include <stdexcept>

namespace qor::test {

void write_webp_fixture(const std::string& path, std::uint32_t width, std::uint32_t height,
                        const std::vector<std::uint8_t>& rgba, bool lossless) {
  // Widening width first keeps the product out of 32-bit arithmetic, where 65536 x 65536 would
  // wrap to 0. A 2 x 3 image needs exactly 24 bytes.
  if (rgba.size() != std::size_t{width} * height * 4) throw std::runtime_error("webp fixture: pixel buffer size mismatch");
  WebPConfig config;
  WebPPicture pic;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&pic)) throw std::runtime_error("webp fixture: libwebp init failed");
  config.lossless = lossless ? 1 : 0;
  config.exact = 1;
  // In lossless mode quality sets the compression effort, not the fidelity; only the lossy 95
  // affects how the pixels look.
  config.quality = lossless ? 50 : 95;
  config.method = 0;  // fastest
  // Must be set before the import: it decides whether the pixels are stored as ARGB, which
  // lossless coding needs, or converted to YUV.
  pic.use_argb = lossless ? 1 : 0;
  pic.width = static_cast<int>(width);
  pic.height = static_cast<int>(height);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  const bool ok = WebPPictureImportRGBA(&pic, rgba.data(), static_cast<int>(width * 4)) && WebPEncode(&config, &pic);
  WebPPictureFree(&pic);
  std::string bytes(reinterpret_cast<const char*>(writer.mem), writer.size);
  WebPMemoryWriterClear(&writer);
  if (!ok) throw std::runtime_error("webp fixture: encode failed");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("webp fixture: cannot write " + path);
}

void write_animated_webp_fixture(const std::string& path, std::uint32_t width, std::uint32_t height,
                                 const std::vector<std::vector<std::uint8_t>>& frames) {
  WebPAnimEncoderOptions options;
  WebPConfig config;
  if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config))
    throw std::runtime_error("webp fixture: libwebp init failed");
  config.lossless = 1;
  config.exact = 1;
  config.method = 0;
  WebPAnimEncoder* enc = WebPAnimEncoderNew(static_cast<int>(width), static_cast<int>(height), &options);
  if (enc == nullptr) throw std::runtime_error("webp fixture: cannot create the animation encoder");
  bool ok = true;
  int timestamp = 0;
  for (const auto& rgba : frames) {
    WebPPicture pic;
    // A wrong-sized frame leaves the loop before its picture holds any pixels, so the break has
    // nothing to free.
    ok = ok && rgba.size() == std::size_t{width} * height * 4 && WebPPictureInit(&pic);
    if (!ok) break;
    pic.use_argb = 1;
    pic.width = static_cast<int>(width);
    pic.height = static_cast<int>(height);
    ok = WebPPictureImportRGBA(&pic, rgba.data(), static_cast<int>(width * 4)) &&
         WebPAnimEncoderAdd(enc, &pic, timestamp, &config);
    WebPPictureFree(&pic);
    timestamp += 100;
  }
  WebPData data;
  WebPDataInit(&data);
  // The null frame closes the animation and gives the last picture its duration: three frames
  // start at 0, 100 and 200, and the end mark comes at 300.
  ok = ok && WebPAnimEncoderAdd(enc, nullptr, timestamp, nullptr) && WebPAnimEncoderAssemble(enc, &data);
  WebPAnimEncoderDelete(enc);
  std::string bytes(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  if (!ok) throw std::runtime_error("webp fixture: animation encode failed");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("webp fixture: cannot write " + path);
}

}  // namespace qor::test
