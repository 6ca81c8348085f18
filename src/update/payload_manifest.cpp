/*
 * Checks the files of an update payload against a signed JSON manifest. verify_payload_manifest
 * parses the body, compares its header fields with the trust record, and checks the RS256
 * signature over a canonical text rebuilt from the parsed fields rather than over the JSON bytes.
 * make_payload_manifest_verifier does this once for the manifest in the payload root and returns a
 * callable that compares each requested file's size and SHA-256 with its entry. Copies of that
 * callable share one read-only manifest, so later changes to the manifest on disk are not noticed.
 */
#include "update/payload_manifest.h"

#include "core/ascii_text.h"
#include "update/signed_manifest.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor::update {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxPathBytes = 260;
constexpr std::uint64_t kMaxFileBytes = 1073741824;

// Returns false so that a check can store its message and leave in one statement; error may be
// null.
bool manifest_failed(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

// Line breaks separate the fields of the canonical text. An issuer holding "a", a line break and
// "file_count=0" would read there as two fields, so different manifests could share one signed
// text.
bool has_line_break(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// Accepts relative paths with forward slashes only. The ".." test is a plain substring search, so
// a name such as "a..b" is refused as well, and the length limit counts bytes, not characters.
bool is_safe_payload_path(const std::string& path) {
  return !path.empty() && path.size() <= kMaxPathBytes && path.front() != '/' &&
         path.find_first_of(":\\") == std::string::npos && path.find("..") == std::string::npos;
}

// Labels use the zero-based array index, the same numbering as the "file.N." keys of the canonical
// text. A size of exactly 1073741824 is still accepted.
bool read_file_entry(const nlohmann::json& value, std::size_t index, PayloadManifestFile& file, std::string* error) {
  const std::string label = "file." + std::to_string(index);
  if (!value.is_object()) return manifest_failed(error, "Missing payload file object: " + label);
  if (!read_required_string(value, "path", file.path, error) ||
      !read_required_string(value, "sha256", file.sha256, error) ||
      !read_non_negative_int64(value, "size_bytes", file.size_bytes, error)) {
    return false;
  }
  if (has_line_break(file.path)) return manifest_failed(error, "Payload manifest field contains a line break: " + label + ".path");
  if (!is_safe_payload_path(file.path)) return manifest_failed(error, "Unsafe payload file path: " + label);
  if (!is_sha256_hex(file.sha256)) return manifest_failed(error, "Invalid payload file sha256: " + label);
  if (file.size_bytes > kMaxFileBytes) return manifest_failed(error, "Invalid payload file size_bytes: " + label);
  return true;
}

// The verifier reports a missing manifest with status 1 and a refused one with status 2, so the
// two must stay distinct.
enum class ManifestFileState { missing, refused, accepted };

struct LoadedManifest {
  ManifestFileState state = ManifestFileState::missing;
  std::string refusal;
  std::string issuer;
  std::map<std::string, PayloadManifestFile> files;
};

// Closes the descriptor on every return path of load_manifest. It must not be copied, or the same
// number would be closed twice.
struct FdClose {
  int fd;
  ~FdClose() {
    if (fd >= 0) ::close(fd);
  }
};

LoadedManifest load_manifest(const fs::path& root, const net::UpdateTrust& trust) {
  LoadedManifest loaded;
  const fs::path path = root / kPayloadManifestFileName;
  // A link is not followed: the manifest is a file of the payload itself.
  const FdClose file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  // Only a file that does not exist counts as missing. Other open errors, such as the one for a
  // symbolic link, fall through to a refusal. errno must be read before any other call can change
  // it.
  if (file.fd < 0 && errno == ENOENT) return loaded;
  // Set in advance, so each early return below reports a refusal; only a verified manifest changes
  // it.
  loaded.state = ManifestFileState::refused;
  struct stat st{};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    loaded.refusal = std::string("Cannot read ") + kPayloadManifestFileName;
    return loaded;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPayloadManifestBytes) {
    loaded.refusal = "Payload manifest exceeds maximum allowed size";
    return loaded;
  }
  // One spare byte reveals a file that grew past the limit after fstat. With a file at the maximum
  // size, the buffer holds one byte more, and filling it trips the check after the loop. An
  // unchanged file of 100 bytes fills 100 of 101, and the next read returns 0.
  std::string body(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t have = 0;
  while (have < body.size()) {
    const ssize_t n = ::read(file.fd, body.data() + have, body.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      loaded.refusal = std::string("Cannot read ") + kPayloadManifestFileName;
      return loaded;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > kMaxPayloadManifestBytes) {
    loaded.refusal = "Payload manifest exceeds maximum allowed size";
    return loaded;
  }
  body.resize(have);
  PayloadManifest manifest;
  if (!verify_payload_manifest(body, manifest, &loaded.refusal, trust)) return loaded;
  loaded.state = ManifestFileState::accepted;
  loaded.issuer = manifest.issuer;
  // The key is copied before the entry is moved, since a pair builds its first member first.
  // Duplicate paths were refused during parsing, so no entry is dropped here.
  for (PayloadManifestFile& f : manifest.files) loaded.files.emplace(f.path, std::move(f));
  return loaded;
}

// Statuses used below: 0 for a match, 1 for no manifest or no entry, 2 for a refused manifest or a
// mismatch, 3 when the digest could not be computed.
UpdatePayloadBinarySignatureResult verdict(std::int32_t status, std::string detail) {
  UpdatePayloadBinarySignatureResult result;
  result.status = status;
  result.detail = std::move(detail);
  return result;
}

}  // namespace

// Builds the exact bytes the signature covers, so order, spelling and the absent final line break
// are all fixed. Version 1, issuer "a" and one 5-byte file "x" give the lines version=1, issuer=a,
// file_count=1, file.0.path=x, file.0.sha256=<digest>, file.0.size_bytes=5. A new manifest field
// is signed only if it is added here.
std::string payload_manifest_canonical_text(const PayloadManifest& m) {
  std::string out = "version=" + std::to_string(m.version) + "\nissuer=" + m.issuer +
                    "\nfile_count=" + std::to_string(m.files.size());
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    const std::string key = "\nfile." + std::to_string(i) + ".";
    out += key + "path=" + m.files[i].path;
    out += key + "sha256=" + m.files[i].sha256;
    out += key + "size_bytes=" + std::to_string(m.files[i].size_bytes);
  }
  return out;
}

// Checks form, not authenticity. On failure m may be partly filled and must not be used.
bool read_payload_manifest(const std::string& body, PayloadManifest& m, std::string* error) {
  m = PayloadManifest{};
  if (body.size() > kMaxPayloadManifestBytes) return manifest_failed(error, "Payload manifest exceeds maximum allowed size");
  // With exceptions switched off, a syntax error yields a discarded value instead of a throw.
  const nlohmann::json root = nlohmann::json::parse(body, nullptr, false);
  if (root.is_discarded()) return manifest_failed(error, "Payload manifest is not valid JSON");
  if (!root.is_object()) return manifest_failed(error, "JSON root must be an object");
  const auto payload = root.find("payload");
  if (payload == root.end() || !payload->is_object()) return manifest_failed(error, "Missing payload object");
  if (!read_required_int32(*payload, "version", m.version, error) ||
      !read_required_string(*payload, "issuer", m.issuer, error) ||
      !read_manifest_signature(root, m.signature, error)) {
    return false;
  }
  const std::pair<const std::string*, const char*> texts[] = {
      {&m.issuer, "issuer"},
      {&m.signature.value, "signature.value"},
      {&m.signature.algorithm, "signature.algorithm"},
      {&m.signature.key_id, "signature.key_id"},
      {&m.signature.canonicalization, "signature.canonicalization"},
  };
  for (const auto& [text, label] : texts) {
    if (has_line_break(*text)) return manifest_failed(error, std::string("Payload manifest field contains a line break: ") + label);
  }
  const auto files = payload->find("files");
  if (files == payload->end() || !files->is_array()) return manifest_failed(error, "Missing payload files");
  if (files->empty() || files->size() > kMaxPayloadManifestFiles) return manifest_failed(error, "Invalid payload file count");
  // Paths are compared byte by byte. Two entries for one path would leave it unclear which digest
  // applies, so the whole manifest is refused.
  std::set<std::string> seen;
  m.files.reserve(files->size());
  for (std::size_t i = 0; i < files->size(); ++i) {
    PayloadManifestFile file;
    if (!read_file_entry((*files)[i], i, file, error)) return false;
    if (!seen.insert(file.path).second) return manifest_failed(error, "Duplicate payload file path: " + file.path);
    m.files.push_back(std::move(file));
  }
  return true;
}

// The cheap comparisons run before the signature check. The contents of m may be relied on only
// when this returns true.
bool verify_payload_manifest(const std::string& body, PayloadManifest& m, std::string* error,
                             const net::UpdateTrust& trust) {
  if (!read_payload_manifest(body, m, error)) return false;
  if (m.signature.algorithm != "RS256") return manifest_failed(error, "Unexpected signature algorithm");
  if (m.signature.canonicalization != kPayloadManifestCanonicalization) {
    return manifest_failed(error, "Unexpected signature canonicalization");
  }
  // The key id in the body merely has to equal the configured one; it does not select a key here.
  if (m.signature.key_id != net::update_signing_key_id(trust)) return manifest_failed(error, "Unexpected signing key id");
  if (m.version != 1) return manifest_failed(error, "Unsupported payload manifest version");
  if (m.issuer != net::service_identity(trust)) return manifest_failed(error, "Payload manifest issuer mismatch");
  return verify_rs256_signature(payload_manifest_canonical_text(m), m.signature, error, trust);
}

// The trust record is used only during this call and is not captured, so it need not outlive the
// returned callable.
PayloadBinaryVerifier make_payload_manifest_verifier(const std::string& payload_root, const net::UpdateTrust& trust) {
  const fs::path root = fs::path(payload_root).lexically_normal();
  auto loaded = std::make_shared<const LoadedManifest>(load_manifest(root, trust));
  return [root, loaded](const std::string& path) {
    if (loaded->state == ManifestFileState::missing) {
      return verdict(1, std::string(kPayloadManifestFileName) + " is missing");
    }
    if (loaded->state == ManifestFileState::refused) return verdict(2, "manifest refused: " + loaded->refusal);
    fs::path file = fs::path(path);
    // Relative paths are taken from the payload root, not from the working directory.
    if (file.is_relative()) file = root / file;
    // Works on the text of the path alone and resolves no links. With root "/p", "/p/bin/../a.so"
    // becomes "a.so", while "/q/x" becomes "../q/x".
    const fs::path relative = file.lexically_normal().lexically_relative(root);
    const std::string key = relative.generic_string();
    // An empty key, the root itself and anything leading out of the root are treated as not
    // listed, without a lookup.
    const auto it = key.empty() || key == "." || key.rfind("..", 0) == 0 ? loaded->files.end() : loaded->files.find(key);
    if (it == loaded->files.end()) return verdict(1, std::string("not listed in ") + kPayloadManifestFileName);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    // A wrong size saves hashing the file. A failed size query is not final: the digest step then
    // decides, giving status 3 if the file cannot be read.
    if (!ec && size != it->second.size_bytes) return verdict(2, "size mismatch");
    std::string digest;
    std::string error;
    if (!file_sha256_hex(file.string(), digest, &error)) return verdict(3, error);
    if (digest != to_lower_ascii(it->second.sha256)) return verdict(2, "sha256 mismatch");
    UpdatePayloadBinarySignatureResult ok = verdict(0, "valid");
    ok.signer_display_name = loaded->issuer;
    return ok;
  };
}

}  // namespace qor::update
