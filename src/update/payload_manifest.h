#pragma once

// The signed payload manifest: the list of every program file of an update
// payload with its size and SHA-256, signed with the update service's RS256
// key. It takes the place of embedded code signatures, which Linux
// executables do not carry: a payload file is trusted only when the manifest
// verifies against the trust record and lists the file with its exact size
// and digest.

#include "update/file_checks.h"
#include "update/manifest_fields.h"
#include "update/net/update_trust.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qor::update {

inline constexpr const char* kPayloadManifestFileName = "zelvo_payload_manifest.json";
inline constexpr const char* kPayloadManifestCanonicalization = "zelvo-payload-files-v1";
inline constexpr std::uint64_t kMaxPayloadManifestBytes = 4u << 20;
inline constexpr std::size_t kMaxPayloadManifestFiles = 4096;

struct PayloadManifestFile {
  std::string path;  // relative, "/" separators
  std::string sha256;
  std::uint64_t size_bytes = 0;
};

struct PayloadManifest {
  std::int32_t version = 0;
  std::string issuer;
  std::vector<PayloadManifestFile> files;
  ManifestSignature signature;
};

// "version=1", "issuer=…", "file_count=n", then "file.<i>.path=",
// "file.<i>.sha256=", "file.<i>.size_bytes=" per file; LF between lines.
std::string payload_manifest_canonical_text(const PayloadManifest& manifest);

// The document's shape and every field rule, without the signature check.
bool read_payload_manifest(const std::string& body, PayloadManifest& manifest, std::string* error = nullptr);

// read_payload_manifest, then the binding to the trust record (algorithm,
// canonicalization, key id, issuer, version) and the RS256 signature.
bool verify_payload_manifest(const std::string& body, PayloadManifest& manifest, std::string* error = nullptr,
                             const net::UpdateTrust& trust = net::process_update_trust());

// Reads and verifies "<payload root>/zelvo_payload_manifest.json" once; the
// returned check maps a file below the root to status 0 "valid" (signer = the
// issuer), 1 "unsigned" (no manifest, or the file not listed), 2 "invalid"
// (size or digest differ, or the manifest was refused) or 3 (the file could
// not be hashed).
PayloadBinaryVerifier make_payload_manifest_verifier(const std::string& payload_root,
                                                     const net::UpdateTrust& trust = net::process_update_trust());

}  // namespace qor::update
