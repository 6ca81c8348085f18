#include "rip/stream/internal/sequential_file_appender.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kStage = SequentialFileAppender::kStageBytes;

// Bytes that differ from piece to piece and from place to place, made a word
// at a time (this runs under the thread sanitizer too, where every store in
// test code is checked).
Bytes pattern(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint32_t> words((n + 3) / 4);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& w : words) {
    x = x * 1103515245u + 12345u;
    w = x ^ (x >> 13);
  }
  Bytes out(n);
  if (n != 0) std::memcpy(out.data(), words.data(), n);
  return out;
}

Bytes read_appended_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  Bytes out(static_cast<std::size_t>(fs::file_size(p)));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

// Appends the pieces to a fresh file in dir and returns what ended up on disk.
Bytes write_pieces(const fs::path& dir, const std::vector<std::size_t>& sizes, bool try_direct, Bytes& expected,
                   bool* was_direct = nullptr) {
  const fs::path path = dir / (std::string("f") + (try_direct ? "d" : "b") + std::to_string(sizes.size()));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  SequentialFileAppender out;
  out.start(fd, path.c_str(), try_direct);
  if (was_direct) *was_direct = out.direct();
  expected.clear();
  std::uint32_t seed = 1;
  for (std::size_t n : sizes) {
    const Bytes piece = pattern(n, seed++);
    out.append(piece.data(), piece.size(), "piece");
    expected.insert(expected.end(), piece.begin(), piece.end());
    EXPECT_EQ(out.size(), expected.size());
  }
  out.finish("piece");
  out.reset();
  EXPECT_EQ(::fsync(fd), 0);
  ::close(fd);
  return read_appended_bytes(path);
}

TEST(SequentialFileAppender, BytesOnDiskAreThoseAppendedWhateverTheWay) {
  // A header of odd size, pieces that cross the staging block, exact blocks,
  // and a file that never fills one.
  const std::vector<std::vector<std::size_t>> cases = {
      {60},
      {1, 4095, 4096, 4097},
      {60, kStage - 60, 17},
      {123, 2 * kStage + 5, 3 * 4096, kStage - 3},
      {kStage},
      {0, 7, 0},
  };
  std::vector<fs::path> folders = {test::make_temp_dir("appender")};
  // tmpfs may refuse direct writes: the ordinary way then writes the same bytes.
  if (fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0) {
    char name[] = "/dev/shm/zelvo_appender_XXXXXX";
    if (::mkdtemp(name) != nullptr) folders.emplace_back(name);
  }
  for (const fs::path& dir : folders) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      for (bool direct : {true, false}) {
        const fs::path sub = dir / ("c" + std::to_string(i) + (direct ? "d" : "b"));
        fs::create_directory(sub);
        Bytes expected;
        bool was_direct = true;
        const Bytes got = write_pieces(sub, cases[i], direct, expected, &was_direct);
        EXPECT_EQ(got.size(), expected.size()) << dir << " case " << i << " direct " << direct;
        EXPECT_TRUE(got == expected) << dir << " case " << i << " direct " << direct;
        if (!direct) {
          EXPECT_FALSE(was_direct);
        }
      }
    }
  }
  if (folders.size() > 1) fs::remove_all(folders.back());
}

TEST(SequentialFileAppender, AppendsWithoutADescriptorOrBytesAreRefused) {
  SequentialFileAppender out;
  const std::uint8_t byte = 1;
  EXPECT_THROW(out.append(&byte, 1, "piece"), std::runtime_error);
  out.append(nullptr, 0, "piece");  // nothing to write is not an error
  EXPECT_EQ(out.size(), 0u);
}

TEST(SequentialFileAppender, AFullOrClosedFileIsAnErrorNotASilentGap) {
  // /dev/full takes the open and refuses every write with ENOSPC.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (bool direct : {true, false}) {
    SequentialFileAppender out;
    out.start(fd, "/dev/full", direct);
    const Bytes piece = pattern(kStage + 10, 3);
    try {
      out.append(piece.data(), piece.size(), "strip row cycles");
      out.finish("strip row cycles");
      ADD_FAILURE() << "a refused write passed, direct " << direct;
    } catch (const std::runtime_error& e) {
      // Which file, and the system's own words for why.
      EXPECT_STREQ(e.what(), "write_dropmaps: failed to write strip row cycles: /dev/full: No space left on device");
    }
  }
  ::close(fd);
}

}  // namespace
}  // namespace qor
