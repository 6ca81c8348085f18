// One scan pass over a folder of 5,000 files of 64 KiB with a 20,000-entry
// journal, beside the raw floor measured in the same run: readdir + stat of
// every file plus the 256 content signatures (head-and-tail reads) one batch
// needs. The plain reads without the signature are printed as well. Each pass
// starts with a fresh memory, so every run does the same work (the batch of
// 256 is detected). Prints "name value unit" lines; aim: at most 1.5 x.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../support/best_seconds.h"
#include "../support/temp_folder.h"
#include "../support/smoke.h"
#include "hotfolder/hotfolder_scan.h"
#include "imaging/source_identity.h"

namespace {

namespace fs = std::filesystem;

// A smoke run has 50 files, fewer than kBatch, which is why the batch loops below also stop at the
// end of the list.
const int kFiles = qor::bench::full_or_smoke<int>(5000, 50);
constexpr std::size_t kFileBytes = 65536;
const int kJournalEntries = qor::bench::full_or_smoke<int>(20000, 200);
// The floor reads this many files, so it is comparable to a pass only while a pass detects the
// same number; events_per_pass prints that number for checking.
constexpr int kBatch = 256;

fs::path make_folder() {
  const fs::path dir(qor::bench::make_bench_folder("zelvo_hotfolder_bench"));
  std::string bytes(kFileBytes, 'x');
  for (int i = 0; i < kFiles; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "artwork_%05d.png", i);
    // Varies the first byte so that neighbouring files differ. The cast keeps the low 8 bits, so
    // the content repeats after 256 files: numbers 0 and 256 are equal except in name.
    bytes[0] = static_cast<char>(i);
    std::ofstream(dir / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  return dir;
}

// List and stat everything.
std::size_t raw_floor(const fs::path& dir, std::vector<std::string>& names) {
  // The byte total is returned so the caller can use it, which keeps the stat calls from being
  // pointless work. The list is emptied first, so repeated runs leave one pass of paths in it.
  std::size_t total = 0;
  names.clear();
  DIR* d = ::opendir(dir.c_str());
  if (!d) std::abort();
  while (const dirent* e = ::readdir(d)) {
    // Skips "." and ".." along with any hidden file.
    if (e->d_name[0] == '.') continue;
    const std::string path = dir.string() + "/" + e->d_name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      total += static_cast<std::size_t>(st.st_size);
      // Paths stay in directory order, so the batch functions take the first 256 that readdir
      // returned.
      names.push_back(path);
    }
  }
  ::closedir(d);
  return total;
}

// One read call per file is enough to fetch it whole, because the buffer has the size of a file.
// The buffer is static, so its allocation falls into the first run and the best time leaves it
// out.
std::size_t batch_reads(const std::vector<std::string>& names) {
  static std::vector<char> buf(kFileBytes);
  std::size_t total = 0;
  for (int i = 0; i < kBatch && i < static_cast<int>(names.size()); ++i) {
    const int fd = ::open(names[static_cast<std::size_t>(i)].c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    total += static_cast<std::size_t>(::read(fd, buf.data(), buf.size()));
    ::close(fd);
  }
  return total;
}

// Takes the same files as batch_reads, so the two times differ by the way the content is read and
// hashed, not by the choice of files.
std::size_t batch_signatures(const std::vector<std::string>& names) {
  std::size_t total = 0;
  std::string sig;
  for (int i = 0; i < kBatch && i < static_cast<int>(names.size()); ++i) {
    if (!qor::compute_path_content_signature(names[static_cast<std::size_t>(i)], sig)) std::abort();
    total += sig.size();
  }
  return total;
}

}  // namespace

int main() {
  const fs::path dir = make_folder();
  qor::HotFolderSettings settings;
  settings.enabled = true;
  settings.folder_path = dir.string();
  qor::HotFolderProcessedJournal journal;
  for (int i = 0; i < kJournalEntries; ++i) {
    // No file on disk has a "kept_" name, so the journal adds lookup size without marking any
    // artwork as already processed.
    journal.upsert(dir.string() + "/kept_" + std::to_string(i) + ".png", kFileBytes, 1'600'000'000 + i, "sig");
  }
  qor::HotFolderScanProbes probes;
  // A fixed clock gives each pass the same time, later than the journal's times, which end at
  // 1,600,019,999 in a full run.
  probes.clock = [] { return std::int64_t{1'700'000'000}; };

  std::size_t detected = 0;
  const double pass_s = qor::bench::best_seconds(7, [&] {
    qor::HotFolderScanState state;
    qor::HotFolderScanResult result;
    qor::scan_hotfolder_once(settings, journal, state, result, probes);
    detected = result.events.size();
  });
  std::vector<std::string> names;
  // Collects every floor result and decides the exit code, so the compiler cannot drop the
  // measured loops.
  std::size_t sink = 0;
  // Has to run before the next two measurements: it fills the list they read, and with an empty
  // list they would time nothing.
  const double list_s = qor::bench::best_seconds(7, [&] { sink += raw_floor(dir, names); });
  const double reads_s = qor::bench::best_seconds(7, [&] { sink += batch_reads(names); });
  const double sigs_s = qor::bench::best_seconds(7, [&] { sink += batch_signatures(names); });
  // The plain reads stay out of the floor, since the signatures already read the same files.
  const double floor_s = list_s + sigs_s;

  std::error_code ec;
  // The error_code overload does not throw on a failed removal, so the figures are still printed.
  fs::remove_all(dir, ec);
  std::printf("files %d count\n", kFiles);
  std::printf("journal_entries %d count\n", kJournalEntries);
  std::printf("events_per_pass %zu count\n", detected);
  std::printf("scan_pass %.3f ms\n", pass_s * 1e3);
  std::printf("readdir_stat %.3f ms\n", list_s * 1e3);
  std::printf("batch_plain_reads %.3f ms\n", reads_s * 1e3);
  std::printf("batch_signatures %.3f ms\n", sigs_s * 1e3);
  std::printf("readdir_stat_and_batch_signatures %.3f ms\n", floor_s * 1e3);
  // A pass of 30 ms over 12 ms of listing and 8 ms of signatures prints 1.50, just at the aim.
  std::printf("scan_vs_floor %.2f x\n", pass_s / floor_s);
  return sink == 0 ? 1 : 0;
}
