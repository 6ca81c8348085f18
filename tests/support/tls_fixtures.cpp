/*
 * Makes RSA and P-256 keys, X.509 certificates and RS256 signatures in memory through OpenSSL. A
 * certificate authority is a key plus a self-signed certificate over it, and the same pair later
 * signs the server certificates. Keys and certificates are held by shared_ptr with OpenSSL's own
 * free functions, so copies of a fixture share one object. The signer and the loopback set are
 * built on first use and stay allocated until the process ends.
 */
#include "support/tls_fixtures.h"

#include "support/temp_dir.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace qor::test {
namespace {

using KeyPtr = std::shared_ptr<EVP_PKEY>;

// `bits` counts only for RSA and the curve is fixed for EC, so an EC caller may pass 0. Size and
// curve must be set after keygen_init and before keygen, which reads them.
KeyPtr make_key(int type, int bits) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(type, nullptr),
                                                                   &EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0) throw std::runtime_error("test: keygen init failed");
  if (type == EVP_PKEY_RSA && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0) {
    throw std::runtime_error("test: key size refused");
  }
  if (type == EVP_PKEY_EC && EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), NID_X9_62_prime256v1) <= 0) {
    throw std::runtime_error("test: curve refused");
  }
  if (EVP_PKEY_keygen(ctx.get(), &key) <= 0) throw std::runtime_error("test: keygen failed");
  return KeyPtr(key, &EVP_PKEY_free);
}

// "hash" is computed from the public key of `cert`, and "keyid" is read from the subject key
// identifier of `issuer`. The key must therefore be set before this is called, and an issuer must
// already carry its identifier.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
  if (ext == nullptr) throw std::runtime_error("test: bad certificate extension " + value);
  // X509_add_ext appends a copy (-1 means at the end), so `ext` still belongs to this function and
  // is freed next.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Self-signed when `issuer` is null.
std::shared_ptr<X509> make_cert(const std::string& common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                                const std::string& basic_constraints, const std::string& subject_alt_names) {
  // Shared by all calls, so certificates of one process get different serial numbers, even when
  // made on several threads.
  static std::atomic<long> serial{1};
  std::shared_ptr<X509> cert(X509_new(), &X509_free);
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Valid from one hour ago until 30 days from now (86400 * 30 = 2592000 seconds); the early start
  // tolerates a clock that lags by less than an hour.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 30);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  // A self-signed certificate is its own signer. Its subject must be filled in before this point,
  // because the issuer name is copied from it.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_extension(cert.get(), signer, NID_basic_constraints, basic_constraints);
  if (issuer == nullptr) add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (!subject_alt_names.empty()) add_extension(cert.get(), signer, NID_subject_alt_name, subject_alt_names);
  // Signing comes last because the signature covers the names, dates, key and extensions; a change
  // after it would make the signature invalid. X509_sign returns the signature's size, hence the
  // test for <= 0.
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) <= 0) {
    throw std::runtime_error("test: X509_sign failed");
  }
  return cert;
}

std::string spki_base64(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(key, &der);
  if (len <= 0) throw std::runtime_error("test: i2d_PUBKEY failed");
  // Base64 writes 4 characters for each started group of 3 bytes: 91 bytes give (91 + 2) / 3 * 4 =
  // 124. EVP_EncodeBlock also writes a terminating zero, which lands on the string's own
  // terminator.
  std::string out(static_cast<std::size_t>((len + 2) / 3 * 4), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), der, len);
  OPENSSL_free(der);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::string TestCertificate::cert_pem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(bio.get(), cert.get());
  char* data = nullptr;
  // The memory still belongs to the BIO, so it is copied into the string before the BIO is freed
  // on return.
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

TestCa::TestCa(const std::string& common_name) {
  self_.key = make_key(EVP_PKEY_RSA, 2048);
  self_.cert = make_cert(common_name, self_.key.get(), nullptr, nullptr, "critical,CA:TRUE", "");
  pem_ = self_.cert_pem();
}

TestCertificate TestCa::issue_server_certificate(const std::string& subject_alt_names) const {
  TestCertificate out;
  out.key = make_key(EVP_PKEY_RSA, 2048);
  out.cert = make_cert("loopback server", out.key.get(), self_.cert.get(), self_.key.get(), "CA:FALSE",
                       subject_alt_names);
  return out;
}

std::string make_self_signed_ca_pem(const std::string& common_name) { return TestCa(common_name).pem(); }

// The temporary key pointer lives until the full expression ends, so the raw pointer stays valid
// during the call.
std::string make_rsa_spki_base64(int bits) { return spki_base64(make_key(EVP_PKEY_RSA, bits).get()); }

std::string make_ec_spki_base64() { return spki_base64(make_key(EVP_PKEY_EC, 0).get()); }

TestRsaSigner::TestRsaSigner() : key_(make_key(EVP_PKEY_RSA, 2048)) {}

const TestRsaSigner& shared_test_signer() {
  static const TestRsaSigner* s = new TestRsaSigner;
  return *s;
}

// The qualified name is needed: inside the class, the plain name finds this member, which takes no
// argument.
std::string TestRsaSigner::spki_base64() const { return qor::test::spki_base64(key_.get()); }

// Signs in two passes: with a null buffer EVP_DigestSign only reports the size needed, then the
// second call fills the buffer. A 2048-bit key gives 256 bytes, which become 344 Base64
// characters.
std::string TestRsaSigner::sign_rs256_base64(const std::string& text) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::size_t len = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1) {
    throw std::runtime_error("test: sign init failed");
  }
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1) {
    throw std::runtime_error("test: sign failed");
  }
  std::string out((len + 2) / 3 * 4, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(sig.data()), static_cast<int>(len));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

const LoopbackPki& loopback_pki() {
  static const LoopbackPki* pki = [] {
    auto* made = new LoopbackPki;
    made->ca_file = (make_temp_dir("ca") / "ca.pem").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a caller can get the path.
    std::ofstream(made->ca_file) << made->ca.pem();
    return made;
  }();
  return *pki;
}

}  // namespace qor::test
