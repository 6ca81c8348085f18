// file_sha256_hex of a large file beside one SHA-256 of the same bytes held in
// memory: what reading the file in 64 KiB blocks costs on top of the hash.
// The file is a 64 MiB block written repeatedly, so the in-memory side hashes
// that block as often and needs no copy of the whole file. Prints
// "name value unit". Usage: file_sha256_bench [MiB]   (default 1024)
#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"
#include "update/file_checks.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  using namespace qor;
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  constexpr std::size_t kBlock = 64u << 20;
  const std::uint64_t blocks = (mib << 20) / kBlock;
  if (blocks == 0) return EXIT_FAILURE;
  std::string block(kBlock, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);

  const std::string folder = bench::make_bench_folder("file_sha256_bench");
  const std::string path = folder + "/package.bin";
  {
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t i = 0; i < blocks; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    if (!out) return EXIT_FAILURE;
  }

  std::string file_digest;
  const double file_s = bench::best_seconds(3, [&] {
    if (!update::file_sha256_hex(path, file_digest)) std::abort();
  });
  std::string memory_digest;
  const double memory_s = bench::best_seconds(3, [&] {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) std::abort();
    for (std::uint64_t i = 0; i < blocks; ++i) EVP_DigestUpdate(ctx, block.data(), block.size());
    EVP_DigestFinal_ex(ctx, value, &length);
    EVP_MD_CTX_free(ctx);
    memory_digest.clear();
    for (unsigned int i = 0; i < length; ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", value[i]);
      memory_digest += hex;
    }
  });
  std::filesystem::remove_all(folder);
  if (file_digest != memory_digest) {
    std::fprintf(stderr, "file_sha256_bench: digests differ\n");
    return EXIT_FAILURE;
  }
  const double bytes = static_cast<double>(blocks * kBlock);
  bench::print_metric("file_sha256_size", static_cast<double>(blocks * 64), "MiB");
  bench::print_metric("file_sha256_hex", bytes / 1e6 / file_s, "MB/s");
  bench::print_metric("sha256_in_memory", bytes / 1e6 / memory_s, "MB/s");
  bench::print_metric("file_over_memory", memory_s / file_s, "ratio");
  return EXIT_SUCCESS;
}
