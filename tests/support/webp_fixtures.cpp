#include "support/webp_fixtures.h"

#include <webp/encode.h>

#include <fstream>
#include <stdexcept>

namespace qor::test {

void write_webp_fixture(const std::string& path, std::uint32_t width, std::uint32_t height,
                        const std::vector<std::uint8_t>& rgba, bool lossless) {
  if (rgba.size() != std::size_t{width} * height * 4) throw std::runtime_error("webp fixture: pixel buffer size mismatch");
  WebPConfig config;
  WebPPicture pic;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&pic)) throw std::runtime_error("webp fixture: libwebp init failed");
  config.lossless = lossless ? 1 : 0;
  config.exact = 1;
  config.quality = lossless ? 50 : 95;
  config.method = 0;  // fastest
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

}  // namespace qor::test
