/*
 * Remembers for the life of the process which PDF files failed, the first cause given for each,
 * and which warnings and announcements were already made. pdf_failure_key joins the path with file
 * size and modification time, so a changed file gets a new key and may be tried again. The other
 * functions take such a key and work on the one shared record under its mutex.
 */
#include "imaging/pdf/internal/pdf_render_failure_memory.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

namespace qor {
namespace {

struct PdfRenderFailureMemory {
  std::mutex mu;
  std::set<std::string> failed;
  std::map<std::string, std::string> causes;
  std::set<std::string> announced;
  std::set<std::string> warned;
};

PdfRenderFailureMemory& memory() {
  static PdfRenderFailureMemory m;
  return m;
}

}  // namespace

std::string pdf_failure_key(const std::string& path) {
  try {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path chosen = fs::weakly_canonical(path, ec);
    if (ec) {
      ec.clear();
      chosen = fs::absolute(path, ec);
      if (ec) chosen = path;
    }
    // Both stay 0 when stat fails, so a missing file still gets a key.
    std::uint64_t size = 0;
    std::int64_t time = 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) size = static_cast<std::uint64_t>(st.st_size);
      time = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return chosen.string() + "|" + std::to_string(size) + "|" + std::to_string(time);
  } catch (...) {
    return path;
  }
}

bool pdf_failure_unseen(const std::string& key) {
  auto& m = memory();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.failed.find(key) == m.failed.end();
}

// The first cause for a key is kept; later ones are ignored. True comes back only on a key's first
// call, which lets the caller warn once.
bool remember_pdf_failure(const std::string& key, const std::string& cause) {
  auto& m = memory();
  std::lock_guard<std::mutex> lock(m.mu);
  m.failed.insert(key);
  if (!cause.empty()) m.causes.try_emplace(key, cause);
  return m.warned.insert(key).second;
}

std::string remembered_pdf_failure_cause(const std::string& key) {
  auto& m = memory();
  std::lock_guard<std::mutex> lock(m.mu);
  const auto it = m.causes.find(key);
  return it == m.causes.end() ? std::string() : it->second;
}

bool announce_pdf_backend_once(const std::string& key, const std::string& operation, const std::string& backend) {
  auto& m = memory();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.announced.insert(operation + "|" + backend + "|" + key).second;
}

}  // namespace qor
