// ZIP probe and managed-cache extraction of a 200 MiB archive of 400 deflated
// entries, beside the floors in the same run: reading the file once (for the
// probe) and inflating the same entries in memory with plain zlib (for the
// extraction). Files go to a private folder under $TMPDIR, removed afterwards.
#include "imaging/import/managed_import_cache.h"
#include "imaging/zip/zip_archive.h"
#include "support/zip_fixtures.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "../support/smoke.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const int kEntries = qor::bench::full_or_smoke<int>(400, 8);
constexpr std::size_t kEntryBytes = 880u << 10;  // 4 bits of noise a byte: the archive comes to about 200 MiB

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct TempFolder {
  fs::path path;
  TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelvo_zip_bench_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("bench: mkdtemp failed");
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);  // holds no links
  }
};

struct Built {
  std::vector<std::uint64_t> data_offsets;  // where each entry's deflate data starts
  std::vector<std::uint32_t> packed_sizes;
};

Built write_archive(const std::string& path) {
  qor::test::ZipFixture f;
  Built built;
  std::mt19937 rng(7);
  std::uint64_t offset = 0;
  for (int i = 0; i < kEntries; ++i) {
    qor::test::ZipBytes data(kEntryBytes);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng() & 0x0F);
    qor::test::ZipFixtureEntry e;
    e.name = qor::test::zip_bytes("art/" + std::to_string(i) + ".png");
    e.payload = qor::test::deflate_raw_bytes(data, 1);
    e.crc = qor::test::zip_crc32(data);
    e.uncompressed_size = static_cast<std::uint32_t>(data.size());
    built.data_offsets.push_back(offset + 30 + e.name.size());
    built.packed_sizes.push_back(static_cast<std::uint32_t>(e.payload->size()));
    offset += 30 + e.name.size() + e.payload->size();
    f.entries.push_back(std::move(e));
  }
  qor::test::write_zip_fixture(path, f);
  return built;
}

std::vector<std::uint8_t> read_once(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw std::runtime_error("bench: cannot read the archive");
  return bytes;
}

// The floor of extraction: each entry inflated once into a buffer of its size.
std::uint64_t plain_inflate(const std::vector<std::uint8_t>& file, const Built& built) {
  std::vector<std::uint8_t> out(kEntryBytes);
  std::uint64_t total = 0;
  for (int i = 0; i < kEntries; ++i) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(file.data() + built.data_offsets[i]);
    z.avail_in = built.packed_sizes[i];
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("bench: plain inflate failed");
    total += z.total_out;
    inflateEnd(&z);
  }
  return total;
}

}  // namespace

int main() {
  TempFolder folder;
  ::setenv("ZELVO_CONFIG_HOME", (folder.path / "config").c_str(), 1);
  const std::string archive = (folder.path / "art.zip").string();
  const Built built = write_archive(archive);
  const std::uint64_t archive_bytes = fs::file_size(archive);

  // The file is in the page cache now; every figure below reads it from there.
  auto t0 = Clock::now();
  const std::vector<std::uint8_t> file = read_once(archive);
  const double read_s = seconds_since(t0);

  t0 = Clock::now();
  const qor::ZipProbeResult probe = qor::probe_zip_archive(archive);
  const double probe_s = seconds_since(t0);
  if (probe.status != 0) {
    std::fprintf(stderr, "bench: probe failed: %s\n", probe.message.c_str());
    return 1;
  }

  t0 = Clock::now();
  const std::uint64_t inflated = plain_inflate(file, built);
  const double inflate_s = seconds_since(t0);

  t0 = Clock::now();
  const qor::ManagedZipImportResult result = qor::extract_zip_to_managed_cache(archive, "bench");
  const double extract_s = seconds_since(t0);
  if (!result.ok || result.images.size() != static_cast<std::size_t>(kEntries)) {
    std::fprintf(stderr, "bench: extraction failed: %s\n", result.error.c_str());
    return 1;
  }

  std::printf("archive_bytes %llu bytes\n", static_cast<unsigned long long>(archive_bytes));
  std::printf("entry_bytes_total %llu bytes\n", static_cast<unsigned long long>(inflated));
  std::printf("read_once %.3f s\n", read_s);
  std::printf("probe %.3f s\n", probe_s);
  std::printf("plain_inflate %.3f s\n", inflate_s);
  std::printf("extract_to_cache %.3f s\n", extract_s);
  std::printf("probe_vs_read_once %.2f x\n", probe_s / read_s);
  std::printf("extract_vs_plain_inflate %.2f x\n", extract_s / inflate_s);
  return 0;
}
