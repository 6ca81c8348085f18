#pragma once

// The recorded identity of a source file (size, modification time, a cheap
// content signature) and the policies that decide whether a file on disk is
// still the version that was queued or imported.

#include <cstdint>
#include <string>

namespace qor {

struct SourceIdentitySnapshot {
  bool source_backed = false;
  std::int32_t kind = 0;  // 0 plain source file ("image_file"), 1 ZIP archive ("zip_archive")
  std::string normalized_path;
  std::uint64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
  std::string fingerprint;
  std::string content_signature;

  // Both source backed and of one kind, and then the same path, or the same
  // non-empty fingerprint, or the same non-empty content signature with equal
  // size and time. A file replaced in place is still the same source; a file
  // moved elsewhere is too when its fingerprint or its content says so.
  bool same_source(const SourceIdentitySnapshot& other) const;
};

// Absolute and lexically normal, through the UTF-8 bytes (no wide form).
std::string lexically_normal_utf8(const std::string& path);

// The comparison form of a path: lexically_normal_utf8 itself. File names
// here are case-sensitive and "\" is a name byte, so "A.png" and "a.png" are
// two sources and no separator is rewritten. Empty stays empty.
std::string normalize_identity_path(const std::string& path);

struct SourceIdentityProbe {
  bool exists = false;
  std::uint64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
  std::string fingerprint;
  bool content_signature_ok = false;
  std::string content_signature;
  std::string content_signature_error;
  std::string error;
};

enum class SourceValidityStatus : std::int32_t {
  valid = 0,
  not_applicable = 1,
  missing = 2,
  changed = 3,
  probe_failed = 4,
};

struct SourceValidityResult {
  std::int32_t status = static_cast<std::int32_t>(SourceValidityStatus::not_applicable);
  SourceIdentityProbe observed;
  std::string message;
};

enum class SourceReplacementDecision : std::int32_t {
  still_matches = 0,
  missing = 1,
  content_changed = 2,
  invalidated = 3,
  not_applicable = 4,
};

struct SourceReplacementVerdict {
  std::int32_t decision = static_cast<std::int32_t>(SourceReplacementDecision::not_applicable);
  bool invalidates = false;
  std::string message;
};

// Absolute, lexically normal form of a path; the input unchanged on failure.
std::string normalize_source_path(const std::string& path);

// FNV-1a variant over the size and the first and last 64 KiB of a file.
bool compute_path_content_signature(const std::string& path, std::string& signature,
                                    std::string* error = nullptr);
bool compute_content_signature(const std::string& platform_path, std::uint64_t size,
                               std::string& signature, std::string* error = nullptr);

SourceIdentityProbe probe_source_identity(const std::string& path);

std::string make_source_version_key(const std::string& path, std::uint64_t size_bytes,
                                    std::int64_t last_write_unix_seconds,
                                    const std::string& signature);

SourceValidityResult evaluate_source_validity(const SourceIdentitySnapshot& snapshot,
                                              const SourceIdentityProbe& probe);
SourceValidityResult validate_source_identity(const SourceIdentitySnapshot& snapshot);
SourceReplacementVerdict evaluate_source_replacement(const SourceValidityResult& validity);

std::string format_hex64(std::uint64_t value);

}  // namespace qor
