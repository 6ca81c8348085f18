// Raw deflate decoding of one entry, held to the size its central record
// promises, so a lying size fails instead of growing memory or output.

#include "imaging/zip/zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace qor {
namespace {

// Capacity of both buffers and the upper bound on each read and each inflate call. It fits in
// uInt, so the narrowing casts below lose nothing.
constexpr std::size_t kStep = 262144;

// Owns one zlib stream. The destructor calls inflateEnd only if initialisation succeeded, so every
// return in inflate_raw_chunked releases the state. Copying is deleted because two copies would
// end the same zlib state.
struct InflateStream {
  z_stream z{};
  bool live = false;
  // Negative window bits select raw deflate with a 32 KB window: zlib expects no header and
  // verifies no checksum.
  InflateStream() { live = inflateInit2(&z, -15) == Z_OK; }
  ~InflateStream() {
    if (live) inflateEnd(&z);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
};

bool inflate_fail(std::string& error, const char* text) {
  error = text;
  return false;
}

}  // namespace

bool inflate_raw_chunked(const ZipChunkReader& read, std::uint64_t input_size, std::uint64_t expected_size,
                         const ZipChunkWriter& write, std::string& error) {
  // Only an entry empty on both sides skips decoding. An empty file stored as a short deflate
  // stream still goes through the loop.
  if (expected_size == 0 && input_size == 0) return true;
  InflateStream stream;
  if (!stream.live) return inflate_fail(error, "inflateInit2 failed");
  std::vector<std::uint8_t> in(kStep);
  std::vector<std::uint8_t> out(kStep);
  z_stream& z = stream.z;
  std::uint64_t fed = 0;
  std::uint64_t produced = 0;
  for (;;) {
    // Refill only once zlib has used the whole buffer, since next_in still points into it while
    // input remains.
    if (z.avail_in == 0 && fed < input_size) {
      const std::size_t got = read(in.data(), static_cast<std::size_t>(std::min<std::uint64_t>(kStep, input_size - fed)), error);
      // A zero-length read means failure, and the message is whatever the reader put in error.
      if (got == 0) return false;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(got);
      fed += got;
    }
    // Room for one byte past the promise, so output that does not fit shows.
    z.next_out = out.data();
    // With 10 bytes promised and 10 produced, the room is 1. The subtraction cannot wrap, because
    // the loop returns as soon as produced exceeds expected_size.
    z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(kStep, expected_size - produced + 1));
    const uInt room = z.avail_out;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t n = room - z.avail_out;
    produced += n;
    // This comes before the write, so the writer is never handed a byte beyond the promised size.
    if (produced > expected_size)
      return inflate_fail(error, expected_size == 0 ? "inflate output size mismatch" : "inflate failed");
    if (n > 0 && !write(out.data(), n, error)) return false;
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR here means the input ended before the stream did.
    if (rc != Z_OK) return inflate_fail(error, "inflate failed");
  }
  if (produced != expected_size) return inflate_fail(error, "inflate output size mismatch");
  if (z.total_in != input_size) return inflate_fail(error, "inflate input was not fully consumed");
  return true;
}

bool inflate_raw(const std::uint8_t* input, std::size_t input_size, std::size_t expected_size,
                 std::vector<std::uint8_t>& output, std::string& error) {
  output.clear();
  constexpr std::size_t kMaxUInt = std::numeric_limits<uInt>::max();
  if (input_size > kMaxUInt || expected_size > kMaxUInt) return inflate_fail(error, "inflate failed");
  // The decoder delivers at most expected_size bytes, so the inserts below never reallocate.
  output.reserve(expected_size);
  std::size_t taken = 0;
  const ZipChunkReader read = [&](std::uint8_t* into, std::size_t capacity, std::string&) {
    const std::size_t n = std::min(capacity, input_size - taken);
    std::memcpy(into, input + taken, n);
    taken += n;
    return n;
  };
  const ZipChunkWriter write = [&](const std::uint8_t* data, std::size_t size, std::string&) {
    output.insert(output.end(), data, data + size);
    return true;
  };
  if (!inflate_raw_chunked(read, input_size, expected_size, write, error)) {
    // Chunks written before the failure are dropped, so a false return leaves no partial data.
    output.clear();
    return false;
  }
  return true;
}

}  // namespace qor
