#pragma once

// Throw-away keys and certificates made in code at test time (none is ever
// committed).

#include <openssl/types.h>

#include <memory>
#include <string>

namespace qor::test {

// A certificate with its key, kept as OpenSSL objects (never written out).
struct TestCertificate {
  std::shared_ptr<X509> cert;
  std::shared_ptr<EVP_PKEY> key;
  std::string cert_pem() const;
};

// A throw-away certificate authority with a fresh RSA-2048 key.
class TestCa {
 public:
  explicit TestCa(const std::string& common_name);
  const std::string& pem() const { return pem_; }
  // A server certificate for the given subjectAltName text, for example
  // "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2".
  TestCertificate issue_server_certificate(const std::string& subject_alt_names) const;

 private:
  TestCertificate self_;
  std::string pem_;
};

// A throw-away RSA-2048 signing key.
class TestRsaSigner {
 public:
  TestRsaSigner();
  // The Base64 DER SubjectPublicKeyInfo.
  std::string spki_base64() const;
  // RSASSA-PKCS1-v1_5 with SHA-256, standard Base64.
  std::string sign_rs256_base64(const std::string& text) const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

// One signing key for the whole test process, made on first use and never
// destroyed (fixtures may still sign during teardown).
const TestRsaSigner& shared_test_signer();

// The names the loopback server answers for.
inline constexpr const char* kLoopbackSubjectAltNames = "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2";

// A CA, a server certificate for the loopback names and the CA's PEM in a
// file below the private test root; made once per process.
struct LoopbackPki {
  TestCa ca{"Loopback Test CA"};
  TestCertificate server = ca.issue_server_certificate(kLoopbackSubjectAltNames);
  std::string ca_file;
};
const LoopbackPki& loopback_pki();

// A self-signed CA certificate (PEM) with a fresh RSA-2048 key.
std::string make_self_signed_ca_pem(const std::string& common_name);

// The Base64 DER SubjectPublicKeyInfo of a fresh RSA key of `bits` bits.
std::string make_rsa_spki_base64(int bits);

// The Base64 DER SubjectPublicKeyInfo of a fresh P-256 key.
std::string make_ec_spki_base64();

}  // namespace qor::test
