/*
 * Builds the trust record that the update code relies on: origins, download hosts, issuer, signing
 * key and CA file. process_update_trust loads it once from a JSON file beside the program, and
 * load_update_trust_file runs the ownership, mode and content checks before any value is accepted.
 * Members absent from the file keep their built-in values, but one bad member rejects the whole
 * file and the built-in record is used. parse_service_url supplies the canonical form of origins,
 * and OpenSSL checks the key and the CA file.
 */
#include "update/net/update_trust.h"

#include "core/base64.h"
#include "core/logger.h"
#include "platform/app_dirs.h"
#include "platform/json_file_io.h"
#include "update/net/service_origins.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

namespace qor::net {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kTrustFileCap = 65536;
// Counted in bytes, not characters. The messages in parse_trust spell out 128, so change them
// together with this value.
constexpr std::size_t kMaxIdentityBytes = 128;

// An RSA-2048 key made once for the built-in record; its private half was
// discarded, so nothing signed with it can ever verify.
constexpr const char* kBuiltinSpki =
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA5ftFOsiyIpoon8yU+rxElLOa6jcdOu/ylS6iq6cTzbOJz4xMmJCcctgrUtlMGCY0ZrAbw6r4cSyGybDFeehyGSmDTO/nyYwDV6s9UPLMETz6CBVdG7xjJrX/5u35bnwR/Sz3xDm45ZOwUv5FCvopqtDgSFfOvIKujACFqeTNDMby0F5kPfj9o2kdwjk6BeZFOba2hIxCs6Y017JhUe0RrnxdtUG9ASlmll5d1Z7YvKXTeZ/4U6GtFMXwRQlrzAb+VmYfMdqB7CmcJOw5pqQZZTQp7eHaO01hM61iJYHG36ToCJJTaNRBQe2J9O60KHX9dlNr5bWoFtsid/pnB6RaKQIDAQAB";

bool is_host_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Regular file, not group- or world-writable, owned by the given user or root.
bool check_file_safety(const std::string& path, uid_t owner, std::string& reason) {
  // stat follows symbolic links, so type, mode and owner are those of the link's target. A path
  // that cannot be examined is reported as "not a regular file" too.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = "not a regular file";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    reason = "group- or world-writable";
    return false;
  }
  if (st.st_uid != owner && st.st_uid != 0) {
    reason = "owned neither by the executable's owner nor by root";
    return false;
  }
  return true;
}

// Reads a single certificate, enough to tell whether the file holds PEM at all. The X509 belongs
// to this function and must be freed; fclose is not run when fopen returned null.
bool loads_as_pem_certificates(const std::string& path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return false;
  X509* cert = PEM_read_X509(file.get(), nullptr, nullptr, nullptr);
  if (cert == nullptr) return false;
  X509_free(cert);
  return true;
}

// An absent key counts as success and leaves out untouched, which is how built-in values survive a
// partial file. A key of the wrong type, null included, is a failure.
bool read_string(const nlohmann::json& doc, const char* key, std::string& out, std::string& reason) {
  const auto it = doc.find(key);
  if (it == doc.end()) return true;
  if (!it->is_string()) {
    reason = std::string("member '") + key + "' is not a string";
    return false;
  }
  out = it->get<std::string>();
  return true;
}

bool read_string_list(const nlohmann::json& doc, const char* key, std::vector<std::string>& out, std::string& reason) {
  const auto it = doc.find(key);
  if (it == doc.end()) return true;
  if (!it->is_array()) {
    reason = std::string("member '") + key + "' is not a list of strings";
    return false;
  }
  // Collected separately so that a bad item halfway through the list does not leave out half
  // replaced.
  std::vector<std::string> values;
  for (const auto& item : *it) {
    if (!item.is_string()) {
      reason = std::string("member '") + key + "' is not a list of strings";
      return false;
    }
    values.push_back(item.get<std::string>());
  }
  out = std::move(values);
  return true;
}

// Expects trust to hold the built-in values already and overwrites them member by member. On
// failure it may be partly changed, so the caller must discard it. The checks after reading cover
// inherited values as well as those from the file.
bool parse_trust(const nlohmann::json& doc, const fs::path& folder, uid_t owner, UpdateTrust& trust,
                 std::string& reason) {
  if (!doc.is_object()) {
    reason = "not a JSON object";
    return false;
  }
  if (!read_string_list(doc, "trusted_origins", trust.trusted_origins, reason) ||
      !read_string_list(doc, "allowed_download_hosts", trust.allowed_download_hosts, reason) ||
      !read_string(doc, "issuer", trust.issuer, reason) ||
      !read_string(doc, "signing_key_id", trust.signing_key_id, reason) ||
      !read_string(doc, "signing_public_key_spki_base64", trust.signing_public_key_spki_base64, reason) ||
      !read_string(doc, "tls_ca_file", trust.tls_ca_file, reason) ||
      !read_string(doc, "configured_base_url", trust.configured_base_url, reason)) {
    return false;
  }
  if (trust.trusted_origins.empty() || trust.trusted_origins.size() > 2) {
    reason = "trusted_origins must hold one or two origins";
    return false;
  }
  for (auto& origin : trust.trusted_origins) {
    const std::string parsed = parse_service_url(origin);
    if (parsed.empty()) {
      reason = "invalid trusted origin '" + origin + "'";
      return false;
    }
    origin = parsed;
  }
  if (trust.allowed_download_hosts.empty()) {
    reason = "allowed_download_hosts is empty";
    return false;
  }
  for (const auto& host : trust.allowed_download_hosts) {
    bool ok = !host.empty();
    for (const char c : host) ok = ok && is_host_name_char(c);
    if (!ok) {
      reason = "invalid download host '" + host + "'";
      return false;
    }
  }
  // Comparing field with the address of issuer tells which of the two failed, so each gets its own
  // message.
  for (const auto* field : {&trust.issuer, &trust.signing_key_id}) {
    if (field->empty() || field->size() > kMaxIdentityBytes) {
      reason = field == &trust.issuer ? "issuer must hold 1 to 128 bytes" : "signing_key_id must hold 1 to 128 bytes";
      return false;
    }
  }
  // The decoded bytes are not used further; this pass exists to name the exact Base64 fault, since
  // is_acceptable_rsa_spki_base64 decodes again but answers only yes or no.
  std::vector<std::uint8_t> key_bytes;
  const Base64Fault key_fault = decode_base64(trust.signing_public_key_spki_base64, Base64Rules::strict, key_bytes);
  if (key_fault != Base64Fault::none) {
    reason = std::string("signing_public_key_spki_base64 is not strict Base64: ") + base64_fault_text(key_fault);
    return false;
  }
  if (!is_acceptable_rsa_spki_base64(trust.signing_public_key_spki_base64)) {
    reason = "signing key is not an RSA key of at least 2048 bits";
    return false;
  }
  if (!trust.tls_ca_file.empty()) {
    fs::path ca = trust.tls_ca_file;
    // A relative path is taken from the trust file's folder, not from the working directory. The
    // joined path is what gets checked and stored, so users of the record open the same path.
    if (ca.is_relative()) ca = folder / ca;
    std::string why;
    if (!check_file_safety(ca.string(), owner, why)) {
      reason = "tls_ca_file '" + ca.string() + "': " + why;
      return false;
    }
    if (!loads_as_pem_certificates(ca.string())) {
      reason = "tls_ca_file '" + ca.string() + "' does not load as PEM";
      return false;
    }
    trust.tls_ca_file = ca.string();
  }
  return true;
}

}  // namespace

// All the hosts lie under the reserved "invalid" domain, for which is_reserved_invalid_host
// returns true. A trust file that leaves out its origins or download hosts inherits these. No CA
// file or configured base URL is set here.
UpdateTrust builtin_update_trust() {
  UpdateTrust t;
  t.trusted_origins = {"https://update.zelvo.invalid", "https://mirror.zelvo.invalid"};
  t.allowed_download_hosts = {"download.zelvo.invalid", "update.zelvo.invalid", "cdn.zelvo.invalid",
                              "mirror.zelvo.invalid"};
  t.issuer = "zelvo-update-service";
  t.signing_key_id = "zelvo-update-rs256-k01";
  t.signing_public_key_spki_base64 = kBuiltinSpki;
  return t;
}

// Accepts only a complete public key structure of type RSA with at least 2048 bits; a key of
// another type fails whatever its size.
bool is_acceptable_rsa_spki_base64(const std::string& spki_base64) {
  if (spki_base64.empty() || spki_base64.size() > 8192) return false;
  // The rules of the signature check itself: a key it could not read is no key.
  std::vector<std::uint8_t> der;
  if (decode_base64(spki_base64, Base64Rules::strict, der) != Base64Fault::none) return false;
  const auto* p = der.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  if (key == nullptr) return false;
  // d2i_PUBKEY moves p past the bytes it consumed, so p at the end of the buffer proves that
  // nothing follows the key. The result is computed before the key is freed.
  const bool ok = EVP_PKEY_base_id(key) == EVP_PKEY_RSA && EVP_PKEY_bits(key) >= 2048 && p == der.data() + der.size();
  EVP_PKEY_free(key);
  return ok;
}

UpdateTrustLoad load_update_trust_file(const std::string& path, uid_t expected_owner) {
  UpdateTrustLoad result;
  result.trust = builtin_update_trust();
  struct stat st {};
  // lstat does not follow links, so a symbolic link at this path fails the regular-file test below
  // instead of being judged by its target.
  if (::lstat(path.c_str(), &st) != 0) return result;  // absent: the built-ins, silently
  std::string reason;
  nlohmann::json doc;
  // Parsed into a separate record because parse_trust can fail after changing some members;
  // result.trust stays purely built-in until everything has passed.
  UpdateTrust candidate = builtin_update_trust();
  if (!S_ISREG(st.st_mode)) {
    reason = "not a regular file";
  } else if (check_file_safety(path, expected_owner, reason)) {
    std::string error;
    if (!read_json_file(path, kTrustFileCap, doc, &error)) {
      reason = error.empty() ? "cannot be read" : error;
    } else if (parse_trust(doc, fs::path(path).parent_path(), expected_owner, candidate, reason)) {
      result.trust = std::move(candidate);
      result.from_file = true;
      return result;
    }
  }
  // Reached by every rejection. The caller still gets a usable built-in record, with the reason in
  // error and in the log.
  result.error = reason;
  Logger::error("UpdateTrust: ignoring '", path, "': ", reason);
  return result;
}

// The static is initialised once, on first use and thread-safely, so later edits to the file need
// a restart to take effect. The returned reference stays valid until static objects are destroyed
// at exit.
const UpdateTrust& process_update_trust() {
  static const UpdateTrust trust = [] {
    const AppDirResult dir = program_dir();
    struct stat exe {};
    // stat on /proc/self/exe reaches the running executable, whose owner is the one user besides
    // root who may own the trust file. If the folder or the owner cannot be found, the file is not
    // looked at.
    if (dir.path.empty() || ::stat("/proc/self/exe", &exe) != 0) return builtin_update_trust();
    return load_update_trust_file((fs::path(dir.path) / "update_trust.json").string(), exe.st_uid).trust;
  }();
  return trust;
}

// This and the next three functions return references into the record passed in, so a result must
// not outlive that record; a temporary record would leave it dangling.
const std::string& service_identity(const UpdateTrust& trust) { return trust.issuer; }
const std::string& update_signing_key_id(const UpdateTrust& trust) { return trust.signing_key_id; }
const std::string& update_signing_public_key_spki_base64(const UpdateTrust& trust) {
  return trust.signing_public_key_spki_base64;
}
const std::string& update_tls_ca_file(const UpdateTrust& trust) { return trust.tls_ca_file; }

}  // namespace qor::net
