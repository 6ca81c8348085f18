/*
 * Computes the SHA-256 of a file with OpenSSL and compares it with an expected digest.
 * verify_file_sha256 relies on file_sha256_hex, which reads block by block, so memory use does not
 * grow with the file. Failures pass through check_failed, which fills the optional error text and
 * returns false. The signature functions give fixed answers without opening the file.
 */
#include "update/file_checks.h"

#include "core/ascii_text.h"

#include <openssl/evp.h>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace qor::update {

namespace {

constexpr std::size_t kReadBlock = 65536;

bool check_failed(std::string* error, const char* message) {
  if (error != nullptr) *error = message;
  return false;
}

// Closes the descriptor on every return path of the hash function. It must not be copied, because
// both copies would close the same descriptor.
struct ReadFd {
  int fd;
  ~ReadFd() {
    if (fd >= 0) ::close(fd);
  }
};

struct MdFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

bool file_sha256_hex(const std::string& path, std::string& digest, std::string* error) {
  digest.clear();
  const ReadFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return check_failed(error, "Cannot open file for SHA-256.");
  const std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return check_failed(error, "CryptAcquireContext failed.");
  if (EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return check_failed(error, "CryptCreateHash failed.");
  const std::unique_ptr<unsigned char[]> block(new unsigned char[kReadBlock]);
  for (;;) {
    const ssize_t n = ::read(file.fd, block.get(), kReadBlock);
    // A signal interrupted the read before any data came; the same block is asked for again.
    if (n < 0 && errno == EINTR) continue;
    // A failed read is never the end of the file: a prefix's digest would
    // pass for the whole file's.
    if (n < 0) return check_failed(error, "Cannot read file for SHA-256.");
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), block.get(), static_cast<std::size_t>(n)) != 1) {
      return check_failed(error, "CryptHashData failed.");
    }
  }
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-256 yields 32 bytes, so the loop below appends exactly the 64 characters reserved for it.
  if (EVP_DigestFinal_ex(ctx.get(), value, &length) != 1 || length != 32) {
    return check_failed(error, "CryptGetHashParam failed.");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  digest.reserve(64);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half comes first: byte 0xA7 gives 'a' and then '7'.
    digest += kHex[value[i] >> 4];
    digest += kHex[value[i] & 0x0F];
  }
  return true;
}

bool verify_file_sha256(const std::string& path, const std::string& expected_sha256, std::string* error) {
  std::string actual;
  if (!file_sha256_hex(path, actual, error)) return false;
  if (to_lower_ascii(trim_ascii_whitespace(expected_sha256)) == to_lower_ascii(trim_ascii_whitespace(actual))) {
    return true;
  }
  return check_failed(error, "Downloaded package checksum mismatch.");
}

std::string read_signer_display_name(const std::u16string&) { return {}; }

UpdatePayloadBinarySignatureResult verify_authenticode_signature(const std::string& path) {
  UpdatePayloadBinarySignatureResult result;
  result.status = 3;
  result.detail = path.empty() ? "path conversion failed" : "Authenticode verification is not supported on this platform";
  return result;
}

}  // namespace qor::update
