/*
 * Checks an unpacked update before it is applied: each regular file must have an acceptable
 * relative path, and each binary among them must pass the supplied signature verifier. The walk
 * over the staged tree stops at the first problem and returns its text. Helpers decide what counts
 * as a binary, derive the path relative to the root and test its form.
 */
#include "apps/updater/internal/updater_payload_check.h"

#include "core/ascii_text.h"
#include "update/install_journal.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor::updater {

namespace fs = std::filesystem;

namespace {

// Always returns false, so a caller can store the message and fail in one statement.
bool payload_failed(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

// "libx.so.1", "libx.so.1.2.3": ".so." then digits and dots, a digit first.
bool has_versioned_so_suffix(const std::string& name) {
  // Later matches are tried when one fails: in "a.so.x.so.1" the first is followed by "x", the
  // second by "1", so the name counts. "libx.so.1-old" has no valid match.
  for (std::size_t at = name.find(".so."); at != std::string::npos; at = name.find(".so.", at + 1)) {
    const std::string rest = name.substr(at + 4);
    if (rest.empty() || !std::isdigit(static_cast<unsigned char>(rest.front()))) continue;
    bool ok = true;
    for (char c : rest) ok = ok && (std::isdigit(static_cast<unsigned char>(c)) || c == '.');
    if (ok) return true;
  }
  return false;
}

bool starts_with_elf_magic(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging if the path is a pipe without a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  unsigned char head[4] = {};
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  return n == 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

// Begins with the quote that closes the path written by the caller.
std::string error_code_tail(const std::error_code& ec) {
  return "' (code=" + std::to_string(ec.value()) + ", message='" + ec.message() + "').";
}

}  // namespace

// Any one sign is enough: the name, an execute bit or the ELF header. The file is opened only if
// the first two say no, so a library with an unusual name and no execute bit is still recognised.
bool is_payload_binary_file(const std::string& path) {
  const std::string name = to_lower_ascii(fs::path(path).filename().string());
  if (name.ends_with(".exe") || name.ends_with(".dll") || name.ends_with(".so") || has_versioned_so_suffix(name)) {
    return true;
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) return true;
  return starts_with_elf_magic(path);
}

bool is_safe_relative_path(const std::string& relative) {
  if (relative.empty() || relative.front() == '/') return false;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t end = relative.find('/', start);
    const std::string element = relative.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Also refuses doubled and trailing slashes, since "a//b" and "a/" both produce an empty
    // element.
    if (element.empty() || element == "." || element == "..") return false;
    // Unsigned, so the bytes of non-ASCII UTF-8 names are above 0x20 and not taken for control
    // characters.
    for (unsigned char c : element) {
      if (c < 0x20 || std::strchr("\"*:<>?|", static_cast<char>(c)) != nullptr) return false;
    }
    // Only the top level is compared, so a payload cannot bring a folder with the install
    // journal's name into the root; deeper folders may use it.
    if (first && update::is_install_journal_folder_name(element)) return false;
    first = false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// Works on the path text alone. With root "/s", "/s/bin/a" gives "bin/a", while "/x/a" gives
// "../x/a" and is refused as outside the root.
bool staged_relative_path(const std::string& root, const std::string& file, std::string& relative) {
  relative = fs::path(file).lexically_relative(fs::path(root)).generic_string();
  if (relative.empty() || relative == "." || relative == ".." || relative.rfind("../", 0) == 0) {
    relative.clear();
    return false;
  }
  return true;
}

const char* payload_signature_status_name(int status) {
  switch (status) {
    case 0: return "valid";
    case 1: return "unsigned";
    case 2: return "invalid";
    case 3: return "verification_error";
    default: return "unknown";
  }
}

// When signatures are not required it succeeds at once, without walking the tree, and the verified
// list is left empty.
bool validate_staged_payload_signatures(const std::string& payload_root, bool required,
                                        const update::PayloadBinaryVerifier& verifier,
                                        std::vector<std::string>* verified, std::string* error) {
  if (verified != nullptr) verified->clear();
  if (!required) return true;
  if (!verifier) return payload_failed(error, "Update payload binary signature verifier is not configured.");
  std::error_code ec;
  fs::recursive_directory_iterator it(payload_root, fs::directory_options::none, ec);
  if (ec) return payload_failed(error, "Update payload signature enumeration failed: " + ec.message());
  const auto enumeration_failure = [&](const std::error_code& e) {
    return payload_failed(error, "Cannot enumerate staged update tree for signature validation: '" + payload_root + error_code_tail(e));
  };
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return enumeration_failure(ec);
    // Looks at the entry itself, not at what a link points to, so symbolic links are not regular
    // files and are skipped.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return enumeration_failure(ec);
    if (!fs::is_regular_file(status)) continue;
    std::string relative;
    if (!staged_relative_path(payload_root, it->path().string(), relative)) {
      return payload_failed(error, "Cannot resolve staged relative path during signature validation for '" +
                             it->path().string() + "'.");
    }
    // Comes before the binary test so that the path rule covers plain data files as well.
    if (!is_safe_relative_path(relative)) {
      return payload_failed(error,
                  "Staged update contains an unsafe payload path during signature validation: '" + relative + "'.");
    }
    if (!is_payload_binary_file(it->path().string())) continue;
    // Added before the verifier runs, so after a signature failure the last entry is the file that
    // was refused.
    if (verified != nullptr) verified->push_back(relative);
    const update::UpdatePayloadBinarySignatureResult result = verifier(it->path().string());
    if (result.status != 0) {
      std::string text = "Staged update binary is not signed by a trusted publisher: '" + relative + "' (" +
                         payload_signature_status_name(result.status);
      if (!result.detail.empty()) text += ": " + result.detail;
      return payload_failed(error, text + ").");
    }
  }
  // A failed increment turns the iterator into the end iterator and leaves the loop, so without
  // this test a walk that broke off would pass as complete.
  if (ec) return enumeration_failure(ec);
  return true;
}

}  // namespace qor::updater
