// Raw deflate decoding of one entry into a buffer of the size its central
// record promises, so a lying size fails instead of growing memory.

#include "imaging/zip/zip_archive.h"

#include <zlib.h>

#include <limits>

namespace qor {
namespace {

constexpr std::size_t kProbeStep = 262144;

struct InflateStream {
  z_stream z{};
  bool live = false;
  InflateStream() { live = inflateInit2(&z, -15) == Z_OK; }
  ~InflateStream() {
    if (live) inflateEnd(&z);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
};

}  // namespace

bool inflate_raw(const std::uint8_t* input, std::size_t input_size, std::size_t expected_size,
                 std::vector<std::uint8_t>& output, std::string& error) {
  output.clear();
  if (expected_size == 0 && input_size == 0) return true;
  InflateStream stream;
  if (!stream.live) {
    error = "inflateInit2 failed";
    return false;
  }
  constexpr std::size_t kMaxUInt = std::numeric_limits<uInt>::max();
  if (input_size > kMaxUInt || expected_size > kMaxUInt) {
    error = "inflate failed";
    return false;
  }
  z_stream& z = stream.z;
  z.next_in = const_cast<Bytef*>(input);  // zlib's API is not const-correct; it never writes input
  z.avail_in = static_cast<uInt>(input_size);
  if (expected_size > 0) {
    output.resize(expected_size);
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(expected_size);
    // Output that would not fit the promised size ends as Z_OK or Z_BUF_ERROR.
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) {
      output.clear();
      error = "inflate failed";
      return false;
    }
    output.resize(z.total_out);
  } else {
    // Nothing is promised: decode in small steps and stop at the first byte.
    std::vector<std::uint8_t> step(kProbeStep);
    for (;;) {
      z.next_out = step.data();
      z.avail_out = static_cast<uInt>(step.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) {
        error = "inflate failed";
        return false;
      }
      if (z.avail_out != step.size()) {
        error = "inflate output size mismatch";
        return false;
      }
      if (rc == Z_STREAM_END) break;
    }
  }
  if (z.total_out != expected_size) {
    error = "inflate output size mismatch";
    return false;
  }
  if (z.total_in != input_size) {
    error = "inflate input was not fully consumed";
    return false;
  }
  return true;
}

}  // namespace qor
