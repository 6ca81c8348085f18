#pragma once

// Everything the program trusts about its update service: the origins, the
// download hosts, the issuer and signing key of the signed answer, and the TLS
// authority. The defaults are compiled in; only "update_trust.json" beside the
// running executable can replace them (never per-user settings or the
// environment), so a test or a new service needs no rebuild and a user cannot
// redirect the update path.

#include <string>
#include <sys/types.h>
#include <vector>

namespace qor::net {

struct UpdateTrust {
  std::vector<std::string> trusted_origins;  // one or two, primary first
  std::vector<std::string> allowed_download_hosts;
  std::string issuer;
  std::string signing_key_id;
  std::string signing_public_key_spki_base64;  // DER SubjectPublicKeyInfo, RSA >= 2048 bits
  std::string tls_ca_file;                     // empty: the system store
  std::string configured_base_url;             // empty when not set
};

// The compiled-in record. Its hosts are never reachable and its key has no
// private half, so without a trust file the update check reports
// "unavailable".
UpdateTrust builtin_update_trust();

struct UpdateTrustLoad {
  UpdateTrust trust;       // the file's record, or the built-ins
  bool from_file = false;  // the file was read and accepted
  std::string error;       // why the file was refused; empty when accepted or absent
};

// Reads a trust file whose owner must be `expected_owner` or root. A missing
// file gives the built-ins silently; a refused file gives the built-ins and one
// ERROR line "UpdateTrust: ignoring '<path>': <reason>". A relative
// `tls_ca_file` is taken relative to the trust file's folder.
UpdateTrustLoad load_update_trust_file(const std::string& path, uid_t expected_owner);

// The process-wide record: "update_trust.json" in the folder of
// /proc/self/exe, read once, owner checked against the executable's owner.
const UpdateTrust& process_update_trust();

// True when the text is the strict Base64 (core/base64.h) of the DER
// SubjectPublicKeyInfo of an RSA key of at least 2048 bits.
bool is_acceptable_rsa_spki_base64(const std::string& spki_base64);

const std::string& service_identity(const UpdateTrust& trust = process_update_trust());
const std::string& update_signing_key_id(const UpdateTrust& trust = process_update_trust());
const std::string& update_signing_public_key_spki_base64(const UpdateTrust& trust = process_update_trust());
// The CA file the transport verifies against; empty means the system store.
const std::string& update_tls_ca_file(const UpdateTrust& trust = process_update_trust());

}  // namespace qor::net
