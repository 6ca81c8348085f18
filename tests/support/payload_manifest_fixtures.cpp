/*
 * Describes a folder as a JSON list of files with sizes and SHA-256 digests, signs it and stores
 * the result in that folder. The signature covers the canonical line text, not the JSON, so JSON
 * spacing and key order do not affect it. The folder must be complete before the manifest is
 * written, since a file changed later no longer matches its entry.
 */
#include "support/payload_manifest_fixtures.h"

#include "support/text_file.h"

#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qor::test {

namespace fs = std::filesystem;

namespace {

std::string sha256_of_file(const fs::path& path) {
  const std::string bytes = read_text(path);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char b : digest) hex += {kHex[b >> 4], kHex[b & 15]};
  return hex;
}

}  // namespace

nlohmann::json payload_manifest_for_folder(const std::string& root, const std::string& issuer) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so a link to a file would pass it; the second test keeps
    // links out of the list.
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    const std::string rel = fs::relative(entry.path(), root).generic_string();
    // The manifest cannot hold its own digest. Only the one directly in root is skipped; a file of
    // that name in a subfolder is listed.
    if (rel != "zelvo_payload_manifest.json") paths.push_back(rel);
  }
  // Directory iteration has no fixed order, and the canonical text numbers files by position, so
  // sorting makes it repeatable.
  std::sort(paths.begin(), paths.end());
  nlohmann::json files = nlohmann::json::array();
  for (const std::string& rel : paths) {
    const fs::path full = fs::path(root) / rel;
    files.push_back({{"path", rel}, {"sha256", sha256_of_file(full)}, {"size_bytes", fs::file_size(full)}});
  }
  return {{"version", 1}, {"issuer", issuer}, {"files", files}};
}

// Three header lines, then three per file numbered from 0, so two files give nine lines. They are
// joined by a line feed with none at the end; one extra byte would change the signature. A missing
// key throws.
std::string canonical_payload_manifest_text(const nlohmann::json& payload) {
  std::vector<std::string> lines = {"version=" + std::to_string(payload.at("version").get<long long>()),
                                    "issuer=" + payload.at("issuer").get<std::string>(),
                                    "file_count=" + std::to_string(payload.at("files").size())};
  std::size_t i = 0;
  for (const auto& file : payload.at("files")) {
    const std::string prefix = "file." + std::to_string(i++) + ".";
    lines.push_back(prefix + "path=" + file.at("path").get<std::string>());
    lines.push_back(prefix + "sha256=" + file.at("sha256").get<std::string>());
    lines.push_back(prefix + "size_bytes=" + std::to_string(file.at("size_bytes").get<unsigned long long>()));
  }
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

std::string signed_payload_manifest(const nlohmann::json& payload, const TestRsaSigner& signer,
                                    const std::string& key_id) {
  const nlohmann::json doc = {{"payload", payload},
                              {"signature",
                               {{"value", signer.sign_rs256_base64(canonical_payload_manifest_text(payload))},
                                {"algorithm", "RS256"},
                                {"key_id", key_id},
                                {"canonicalization", "zelvo-payload-files-v1"}}}};
  return doc.dump();
}

void write_signed_payload_manifest(const std::string& root, const TestRsaSigner& signer, const std::string& key_id) {
  const std::string text = signed_payload_manifest(payload_manifest_for_folder(root), signer, key_id);
  std::ofstream out(fs::path(root) / "zelvo_payload_manifest.json", std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("payload manifest fixture: cannot write");
}

}  // namespace qor::test
