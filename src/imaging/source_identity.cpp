/*
 * Measures source files on disk and judges whether a file is still the version a snapshot
 * recorded. A probe normalizes the path, queries size and time, signs the content and joins these
 * into one version key. The validity check compares that probe with the snapshot, and the
 * replacement check turns the resulting status into a decision and an invalidation flag. The
 * comparisons work on the passed values alone, so only probing and signing read the disk.
 */
#include "imaging/source_identity.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/cache_key.h"

namespace qor {
namespace {

// Limits the cost of a signature to two reads of this size, however large the file is. Bytes
// between the two windows do not enter the hash.
constexpr std::uint64_t kSignatureWindow = 65536;

std::string system_message(int err) { return std::generic_category().message(err); }

// The errno values that mean "there is nothing at this path" on Linux.
bool is_missing_errno(int err) { return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG; }

// Keeps an absent file apart from a query that failed, because the two lead to different validity
// statuses.
enum class Existence { exists, missing, error };

// Fills `st` only when the result is exists, and `error` only when it is error.
Existence stat_path(const std::string& path, struct stat& st, std::string& error) {
  if (::stat(path.c_str(), &st) == 0) return Existence::exists;
  // Saved at once, since a later library call may overwrite errno.
  const int err = errno;
  if (is_missing_errno(err)) return Existence::missing;
  error = system_message(err);
  return Existence::error;
}

// A directory exists but has no byte size of its own here; only regular files do.
std::uint64_t size_of(const struct stat& st) {
  return S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Fractions of a second are dropped and times before 1970 become 0, a value the validity check
// does not count as a recorded time.
std::int64_t mtime_seconds(const struct stat& st) {
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

// Owns one descriptor and closes it on every return path. A negative value from a failed open is
// accepted and not closed; copying is disabled because two owners would close the same descriptor
// twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to `want` bytes; returns the count delivered (short at end of file) or -1.
long long read_up_to(int fd, unsigned char* buf, std::size_t want) {
  std::size_t got = 0;
  // A single read may deliver fewer bytes than asked for, so the loop goes on until the buffer is
  // full or the file ends.
  while (got < want) {
    const ssize_t n = ::read(fd, buf + got, want - got);
    if (n < 0) {
      // A signal interrupted the call before it delivered data, so the same read is tried again.
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(got);
}

void set_error(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

std::string format_hex64(std::uint64_t value) { return cache_key_hex(value); }

std::string normalize_source_path(const std::string& path) {
  try {
    std::filesystem::path p(path);
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(p, ec);
    // Without an absolute form the path as given is still normalized. The normal form works on
    // text alone: "/a/b/../c.png" becomes "/a/c.png" without following symbolic links.
    if (ec) abs = p;
    return abs.lexically_normal().string();
  } catch (...) {
    return path;
  }
}

std::string lexically_normal_utf8(const std::string& path) { return normalize_source_path(path); }

std::string normalize_identity_path(const std::string& path) {
  return path.empty() ? std::string() : lexically_normal_utf8(path);
}

bool SourceIdentitySnapshot::same_source(const SourceIdentitySnapshot& other) const {
  if (!source_backed || !other.source_backed || kind != other.kind) return false;
  const std::string path = normalize_identity_path(normalized_path);
  // The empty check keeps two snapshots without a path from counting as the same source.
  if (!path.empty() && path == normalize_identity_path(other.normalized_path)) return true;
  if (!fingerprint.empty() && fingerprint == other.fingerprint) return true;
  // The signature covers only the ends of a large file, so size and time have to agree as well.
  return !content_signature.empty() && content_signature == other.content_signature &&
         size_bytes == other.size_bytes && last_write_unix_seconds == other.last_write_unix_seconds;
}

// The size comes from the caller; it enters the hash and also places the tail window, so it should
// be that of the file being signed. On failure the signature is left empty.
bool compute_content_signature(const std::string& platform_path, std::uint64_t size,
                               std::string& signature, std::string* error) {
  signature.clear();
  Fd fd(::open(platform_path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // A directory opens on Linux but holds no content to sign.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) {
    set_error(error, "Cannot open file for content signature.");
    return false;
  }
  // The signature uses the cache-key start value; the size goes in first, little-endian.
  CacheKeyFold h;
  // Shifting out single bytes gives the same order on every machine: size 258 is hashed as 2, 1
  // and six zeros.
  for (int i = 0; i < 8; ++i) {
    const std::uint8_t b = static_cast<std::uint8_t>((size >> (8 * i)) & 0xFF);
    h.add_bytes(&b, 1);
  }
  // An empty file gets an empty buffer, and its signature then rests on the size alone.
  std::vector<unsigned char> buf(static_cast<std::size_t>(std::min(size, kSignatureWindow)));
  const std::size_t head = buf.size();
  if (head > 0) {
    const long long got = read_up_to(fd.get(), buf.data(), head);
    if (got < 0) {
      set_error(error, "Content signature read failed.");
      return false;
    }
    // Hashes the count really read, which is lower than asked for if the file shrank after its
    // size was taken.
    h.add_bytes(buf.data(), static_cast<std::size_t>(got));
  }
  if (size > kSignatureWindow) {
    // The windows overlap for sizes below twice the window: at 100000 bytes the tail starts at
    // 34464, inside the head. The buffer has full window size on this branch, so the tail read
    // fits.
    const off_t at = static_cast<off_t>(size - kSignatureWindow);
    if (::lseek(fd.get(), at, SEEK_SET) != at) {
      set_error(error, "Content signature seek failed.");
      return false;
    }
    const long long got = read_up_to(fd.get(), buf.data(), static_cast<std::size_t>(kSignatureWindow));
    if (got < 0) {
      set_error(error, "Content signature tail read failed.");
      return false;
    }
    h.add_bytes(buf.data(), static_cast<std::size_t>(got));
  }
  signature = format_hex64(h.value());
  return true;
}

bool compute_path_content_signature(const std::string& path, std::string& signature,
                                    std::string* error) {
  signature.clear();
  try {
    const std::string normalized = normalize_source_path(path);
    if (normalized.empty()) {
      set_error(error, "Source path is empty.");
      return false;
    }
    struct stat st {};
    std::string status_error;
    switch (stat_path(normalized, st, status_error)) {
      case Existence::missing:
        set_error(error, "Source path does not exist.");
        return false;
      case Existence::error:
        set_error(error, status_error);
        return false;
      case Existence::exists:
        break;
    }
    return compute_content_signature(normalized, size_of(st), signature, error);
  } catch (const std::exception& e) {
    set_error(error, e.what());
  } catch (...) {
    set_error(error, "Unknown filesystem error.");
  }
  // Reached only after an exception; the other failures return from inside the try block.
  signature.clear();
  return false;
}

// Path "/a/b.png", size 1200 and time 1700000000 give "/a/b.png|1200|1700000000", with "|sig:" and
// the signature added when there is one. Stored fingerprints are compared as whole strings, so a
// change of layout makes older ones differ.
std::string make_source_version_key(const std::string& path, std::uint64_t size_bytes,
                                    std::int64_t last_write_unix_seconds,
                                    const std::string& signature) {
  // A 64-bit value needs at most 20 characters with its sign, so the conversions always fit.
  std::array<char, 32> num{};
  std::string key = path;
  key += '|';
  auto r = std::to_chars(num.data(), num.data() + num.size(), size_bytes);
  key.append(num.data(), r.ptr);
  key += '|';
  r = std::to_chars(num.data(), num.data() + num.size(), last_write_unix_seconds);
  key.append(num.data(), r.ptr);
  if (!signature.empty()) {
    key += "|sig:";
    key += signature;
  }
  return key;
}

SourceIdentityProbe probe_source_identity(const std::string& path) {
  SourceIdentityProbe probe;
  try {
    if (path.empty()) {
      probe.error = "Source path is empty.";
      return probe;
    }
    const std::string normalized = normalize_source_path(path);
    struct stat st {};
    std::string status_error;
    switch (stat_path(normalized, st, status_error)) {
      case Existence::missing:
        // A missing file is no error: exists stays false and the error text stays empty.
        return probe;
      case Existence::error:
        probe.error = status_error;
        return probe;
      case Existence::exists:
        break;
    }
    probe.exists = true;
    // stat gave size and time in one query; both come from the same answer here.
    probe.size_bytes = size_of(st);
    probe.last_write_unix_seconds = mtime_seconds(st);
    std::string signature;
    std::string signature_error;
    // A failed signature does not fail the probe. Its reason goes into a field of its own, and the
    // fingerprint is built without a signature.
    if (compute_content_signature(normalized, probe.size_bytes, signature, &signature_error)) {
      probe.content_signature_ok = true;
      probe.content_signature = signature;
    } else {
      probe.content_signature_error = signature_error;
    }
    probe.fingerprint = make_source_version_key(normalized, probe.size_bytes,
                                                probe.last_write_unix_seconds,
                                                probe.content_signature_ok ? probe.content_signature
                                                                           : std::string());
  } catch (const std::exception& e) {
    probe.error = e.what();
  } catch (...) {
    probe.error = "Unknown filesystem error.";
  }
  return probe;
}

SourceValidityResult evaluate_source_validity(const SourceIdentitySnapshot& snapshot,
                                              const SourceIdentityProbe& probe) {
  SourceValidityResult result;
  result.observed = probe;
  auto finish = [&](SourceValidityStatus status, std::string message) {
    result.status = static_cast<std::int32_t>(status);
    result.message = std::move(message);
    return result;
  };
  if (!snapshot.source_backed)
    return finish(SourceValidityStatus::not_applicable, "Source validity policy is not applicable.");
  // Tested before exists, because a failed probe can leave exists false too and would otherwise be
  // reported as a missing file.
  if (!probe.error.empty())
    return finish(SourceValidityStatus::probe_failed, "Source probe failed: " + probe.error);
  if (!probe.exists) return finish(SourceValidityStatus::missing, "Source path does not exist.");
  // Size 0 together with time 0 means that no metadata was recorded. An empty file with a real
  // time still counts as having some.
  const bool has_metadata = snapshot.size_bytes != 0 || snapshot.last_write_unix_seconds > 0;
  // Both values must match exactly, so a new modification time alone reports a change even when
  // the content is the same.
  if (has_metadata && (snapshot.size_bytes != probe.size_bytes ||
                       snapshot.last_write_unix_seconds != probe.last_write_unix_seconds)) {
    return finish(SourceValidityStatus::changed, "Source metadata changed (size or last_write_time).");
  }
  if (!snapshot.content_signature.empty()) {
    // Once a signature was recorded, matching metadata is not enough: an unreadable file gives
    // probe_failed instead of valid.
    if (!probe.content_signature_ok) {
      std::string message = "Required content signature unavailable.";
      if (!probe.content_signature_error.empty()) message += " " + probe.content_signature_error;
      return finish(SourceValidityStatus::probe_failed, std::move(message));
    }
    if (snapshot.content_signature != probe.content_signature)
      return finish(SourceValidityStatus::changed, "Source content signature changed.");
  }
  // The fingerprint decides only when the snapshot holds neither metadata nor a signature. It
  // contains the path as well, so the same content under another path differs.
  if (!snapshot.fingerprint.empty() && !has_metadata && snapshot.content_signature.empty() &&
      snapshot.fingerprint != probe.fingerprint) {
    return finish(SourceValidityStatus::changed, "Source fingerprint changed.");
  }
  return finish(SourceValidityStatus::valid, probe.content_signature_ok
                                                 ? "Source is valid (metadata + content signature)."
                                                 : "Source is valid (metadata fallback).");
}

// A source-backed snapshot with an empty path ends as probe_failed, not missing, because the probe
// reports an empty path as an error.
SourceValidityResult validate_source_identity(const SourceIdentitySnapshot& snapshot) {
  return evaluate_source_validity(snapshot, probe_source_identity(snapshot.normalized_path));
}

SourceReplacementVerdict evaluate_source_replacement(const SourceValidityResult& validity) {
  SourceReplacementVerdict v;
  auto set = [&](SourceReplacementDecision d, bool invalidates, std::string message) {
    v.decision = static_cast<std::int32_t>(d);
    v.invalidates = invalidates;
    v.message = std::move(message);
    return v;
  };
  // The labels are the numeric values of SourceValidityStatus and must change with it. The
  // decision enum is numbered differently, for example missing is 2 there and 1 here, so a plain
  // cast would not do.
  switch (validity.status) {
    case 0:
      return set(SourceReplacementDecision::still_matches, false,
                 "Source still matches queued/imported version.");
    case 1:
      return set(SourceReplacementDecision::not_applicable, false,
                 "Source replacement policy is not applicable.");
    case 2:
      return set(SourceReplacementDecision::missing, true, "Source path no longer exists.");
    case 3:
      return set(SourceReplacementDecision::content_changed, true,
                 "Source content changed at the same path.");
    case 4:
      return set(SourceReplacementDecision::invalidated, true,
                 validity.message.empty() ? std::string("Source probe failed.") : validity.message);
    default:
      // The status is a plain integer and can hold a value outside the enum; such a value
      // invalidates the source.
      return set(SourceReplacementDecision::invalidated, true,
                 "Unknown source state; treat as invalidated.");
  }
}

}  // namespace qor
