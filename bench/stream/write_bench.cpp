// Print-file writing throughput: a 22 x 40 inch sheet at 720 x 1800 dpi with
// five ink slots written strip by strip from ready drop maps, beside writing
// the same bytes with plain write() calls (the physical floor) in the same run.
// Files go to a private folder under $TMPDIR that is removed afterwards.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "color/drop_map.h"
#include "rip/stream/internal/hoson_writer.h"
#include "rip/stream/internal/pack_row_2bpp.h"

#include "../support/smoke.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Five maps, one per ink slot, with one byte per dot holding a drop code from 0 to 3. The size is
// set before allocate() because the fill loop covers only the bytes present by then. The fixed
// seed gives every run the same dots.
std::vector<qor::DropMap> make_strip(std::uint32_t width, std::uint32_t rows, unsigned seed) {
  std::vector<qor::DropMap> maps(5);
  std::mt19937 rng(seed);
  for (auto& m : maps) {
    m.width = width;
    m.height = rows;
    m.allocate();
    for (auto& b : m.bytes) b = static_cast<std::uint8_t>(rng() & 3u);
  }
  return maps;
}

struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both fall back to /tmp. mkdtemp overwrites the six X characters
    // in place, so it needs the string's own writable buffer, which then holds the real path.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelvo_write_bench_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("bench: mkdtemp failed");
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    // The entries go first because remove() deletes a directory only once it is empty. This suits
    // the flat folder used here; a filled subfolder would stay behind.
    for (const auto& e : std::filesystem::directory_iterator(path, ec)) std::filesystem::remove(e.path(), ec);
    std::filesystem::remove(path, ec);
  }
};

// Each write starts at the front of buf, so buf must hold the largest of the three sizes. O_EXCL
// refuses an existing file, which is why main removes the raw file before measuring again. The
// fsync is part of the time.
double raw_write(const std::string& path, std::uint64_t header, std::uint64_t strip_bytes,
                 std::uint64_t last_bytes, std::uint32_t strips, const std::vector<std::uint8_t>& buf) {
  const auto t0 = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("bench: cannot create " + path);
  auto put = [&](std::uint64_t n) {
    std::uint64_t done = 0;
    // write() may accept fewer bytes than asked for, so the loop continues from the count already
    // written.
    while (done < n) {
      const ssize_t w = ::write(fd, buf.data() + done, n - done);
      if (w <= 0) throw std::runtime_error("bench: write failed");
      done += static_cast<std::uint64_t>(w);
    }
  };
  put(header);
  for (std::uint32_t s = 0; s + 1 < strips; ++s) put(strip_bytes);
  put(last_bytes);
  ::fsync(fd);
  ::close(fd);
  return seconds_since(t0);
}

}  // namespace

int main() {
  const std::uint32_t kWidth = qor::bench::full_or_smoke(22u, 1u) * 720;    // 15840 dots
  const std::uint32_t kHeight = qor::bench::full_or_smoke(40u, 1u) * 1800;  // 72000 rows
  constexpr std::uint32_t kStrip = 1024;
  // An exact multiple of 1024 would leave remainder 0, so the last strip is then a full one. At
  // 72000 rows there are 71 strips: 70 full ones (71680 rows) and one of 320.
  const std::uint32_t last_rows = kHeight % kStrip == 0 ? kStrip : kHeight % kStrip;
  const std::uint32_t strips = (kHeight + kStrip - 1) / kStrip;

  // Two prepared strips stand in for the whole sheet: the full one is written again and again,
  // which keeps about 81 MB of dots in memory at full width and dot generation out of the timing.
  const auto full = make_strip(kWidth, kStrip, 1);
  const auto last = make_strip(kWidth, last_rows, 2);
  TempFolder folder;

  qor::HosonWriter writer;  // Hoson i3200, default K C M Y W map: five slots
  writer.channel_map = qor::effective_output_channel_map(writer.target, writer.channel_map);
  writer.explicit_channel_map = true;
  writer.set_profiling(true);
  const std::string target = (folder.path / "sheet.prt").string();

  // Each slot's row is padded to whole groups of 16 dots, 4 bytes a group at 2 bits a dot. For
  // 15840 dots that is 990 groups or 3960 bytes, 19800 for five slots and 20275200 for a strip.
  const std::uint64_t strip_bytes = static_cast<std::uint64_t>(kStrip) * 5 * ((kWidth + 15) / 16 * 4);
  // Dividing first loses nothing, as strip_bytes is a multiple of kStrip; 320 rows give 6336000
  // bytes.
  const std::uint64_t last_bytes = strip_bytes / kStrip * last_rows;
  std::vector<std::uint8_t> buf(strip_bytes, 0x5A);
  const std::string raw_path = (folder.path / "raw.bin").string();
  // The floor is measured before and after the writer; the faster run counts.
  double raw_s = raw_write(raw_path, 48, strip_bytes, last_bytes, strips, buf);
  std::filesystem::remove(raw_path);

  const auto t0 = Clock::now();
  writer.begin_stream_write(target, kWidth, kHeight);
  std::int64_t y_end = kHeight;  // strips go bottom first
  for (std::uint32_t s = 0; s < strips; ++s) {
    // The short strip belongs to the bottom of the sheet and so goes first, starting at row 71680.
    // The full strips follow at 70656, 69632 and so on up to row 0.
    const auto& maps = (s == 0) ? last : full;
    const std::uint32_t rows = maps[0].height;
    writer.write_dropmaps_strip(maps, static_cast<std::uint32_t>(y_end - rows));
    y_end -= rows;
  }
  writer.end_stream_write();
  const double writer_s = seconds_since(t0);
  const auto st = writer.stats();
  const std::uint64_t file_bytes = std::filesystem::file_size(target);
  const std::uint32_t threads = writer.last_pack_threads();
  std::filesystem::remove(target);

  // The comparison with the raw writes holds only if both use the same strip size, so a mismatch
  // ends the run before any figure is printed.
  if (strip_bytes != static_cast<std::uint64_t>(kStrip) * writer.cycle_len()) {
    std::fprintf(stderr, "bench: unexpected strip size\n");
    return 1;
  }
  raw_s = std::min(raw_s, raw_write(raw_path, 48, strip_bytes, last_bytes, strips, buf));
  std::filesystem::remove(raw_path);

  // Packing alone, one thread, against the plain per-dot reference loop.
  std::vector<std::uint8_t> block(writer.stride());
  const std::uint32_t pack_rows = 4096;
  auto t1 = Clock::now();
  // The map changes with every row and the row index wraps at 1024: r = 1024 reads row 0 of map 4.
  // As 5 and 1024 share no factor, the 4096 passes read 4096 different rows. The reference loop
  // below reads the same ones.
  for (std::uint32_t r = 0; r < pack_rows; ++r)
    qor::pack_row_2bpp(full[r % 5].bytes.data() + static_cast<std::size_t>(r % kStrip) * kWidth, block.data(),
                       kWidth, writer.stride());
  const double fast_s = seconds_since(t1);
  // Reading the packed block into a volatile gives the result a visible use, so the compiler
  // cannot drop the loop as dead work.
  volatile std::uint8_t sink = block[7];
  t1 = Clock::now();
  for (std::uint32_t r = 0; r < pack_rows; ++r)
    qor::pack_row_2bpp_reference(full[r % 5].bytes.data() + static_cast<std::size_t>(r % kStrip) * kWidth,
                                 block.data(), kWidth, writer.stride());
  const double ref_s = seconds_since(t1);
  sink = static_cast<std::uint8_t>(sink + block[7]);
  (void)sink;

  // Both GB/s figures divide by this size, taken from the writer's file, so the raw rate relies on
  // the raw file being equally long.
  const double gb = static_cast<double>(file_bytes) / 1e9;
  const double dots = static_cast<double>(pack_rows) * kWidth;
  std::printf("print_file_bytes %llu bytes\n", static_cast<unsigned long long>(file_bytes));
  std::printf("writer_total %.3f s\n", writer_s);
  std::printf("writer_throughput %.3f GB/s\n", gb / writer_s);
  std::printf("writer_pack_threads %u threads\n", threads);
  std::printf("writer_pack_cpu %.3f s\n", static_cast<double>(st.pack_ns) / 1e9);
  std::printf("writer_write_calls %.3f s\n", static_cast<double>(st.write_ns) / 1e9);
  std::printf("raw_write_total %.3f s\n", raw_s);
  std::printf("raw_write_throughput %.3f GB/s\n", gb / raw_s);
  std::printf("writer_vs_raw_write %.2f x\n", writer_s / raw_s);
  std::printf("pack_single_thread %.3f Gdots/s\n", dots / fast_s / 1e9);
  std::printf("pack_reference_loop %.3f Gdots/s\n", dots / ref_s / 1e9);
  return 0;
}
