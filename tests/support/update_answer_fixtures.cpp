/*
 * Builds update and component payloads, flattens them to "key=value" lines and signs that text
 * into a complete answer. A test can change a payload before it is signed, and the signature then
 * covers the changed values. Signatures are made over the flattened text and not over the JSON, so
 * key order, separators and the spelling of null or booleans must match the verifier's text byte
 * for byte.
 */
#include "support/update_answer_fixtures.h"

#include <vector>

namespace qor::test {
namespace {

// Strings go in without JSON quotes, and numbers as dumped: 4096 becomes "4096". An empty string
// stays empty, so it differs from null: "published_at=" against "published_at=-".
std::string value_text(const nlohmann::json& v) {
  if (v.is_null()) return "-";
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

void add(std::vector<std::string>& lines, const std::string& key, const nlohmann::json& v) {
  lines.push_back(key + "=" + value_text(v));
}

// The newline stands between lines only; one after the last line would change the signed bytes. No
// lines give an empty string.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

}  // namespace

nlohmann::json valid_update_payload(const std::string& nonce, const std::string& issued_at) {
  return {{"version", 1},
          {"endpoint", "/v1/update/check"},
          {"client_nonce", nonce},
          {"issuer", "zelvo-update-service"},
          {"issued_at", issued_at},
          {"update_available", true},
          {"mandatory", false},
          {"latest_version", "2.0.0"},
          {"latest_build_id", "200"},
          {"minimum_supported_version", "1.0.0"},
          {"download_url", "https://download.zelvo.invalid/zelvo-2.0.0.zip"},
          {"fallback_download_url", "https://mirror.zelvo.invalid/zelvo-2.0.0.zip"},
          {"sha256", std::string(64, 'a')},
          {"size_bytes", 4096},
          {"release_notes", "Line one\nLine two"},
          {"published_at", ""},
          {"channel", "stable"},
          {"platform", "linux"},
          {"arch", "x64"}};
}

// The id also forms the folder and the URL: "a" gives "components/a". The extra brace level in
// "files" makes it an array holding one object; without it the JSON library would build a plain
// object.
nlohmann::json valid_component(const std::string& id) {
  return {{"id", id},
          {"version", "1.0"},
          {"display_name", "Component"},
          {"install_dir", "components/" + id},
          {"download_url", "https://cdn.zelvo.invalid/" + id + ".zip"},
          {"sha256", std::string(64, 'b')},
          {"size_bytes", 100},
          {"required", false},
          {"files", {{{"path", "models/a.onnx"}, {"sha256", std::string(64, 'c')}, {"size_bytes", 10}}}}};
}

// The order comes from this key list, not from the JSON object, so the way a payload was put
// together does not affect the text.
std::string canonical_update_text(const nlohmann::json& p) {
  std::vector<std::string> lines;
  for (const char* key : {"version", "endpoint", "client_nonce", "issuer", "issued_at", "update_available", "mandatory",
                          "latest_version", "latest_build_id", "minimum_supported_version", "download_url",
                          "fallback_download_url", "sha256", "size_bytes", "release_notes", "published_at",
                          "channel", "platform", "arch"}) {
    // These keys always give a line: a missing key is written as "-", just like a null one.
    add(lines, key, p.contains(key) ? p[key] : nlohmann::json());
  }
  // These keys give a line only when present, so a payload without them has the same text as if
  // they did not exist. A key present with null still gives "-".
  for (const char* key : {"artifact_kind", "portable_supported", "migration_required", "distribution_mode"}) {
    if (p.contains(key)) add(lines, key, p[key]);
  }
  // Two files "x" and "y" give required_file_count=2, required_file.0=x and required_file.1=y. An
  // empty array still gives the count line, with 0.
  if (p.contains("required_files")) {
    add(lines, "required_file_count", p["required_files"].size());
    for (std::size_t i = 0; i < p["required_files"].size(); ++i) {
      add(lines, "required_file." + std::to_string(i), p["required_files"][i]);
    }
  }
  return join(lines);
}

// The keys read here must be present, apart from fallback_download_url: operator[] on a const JSON
// object neither inserts a missing key nor reports it.
std::string canonical_component_text(const nlohmann::json& p) {
  std::vector<std::string> lines;
  for (const char* key : {"version", "endpoint", "client_nonce", "issuer", "issued_at"}) add(lines, key, p[key]);
  const nlohmann::json& list = p["components"];
  add(lines, "component_count", list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const nlohmann::json& c = list[i];
    const std::string k = "component." + std::to_string(i) + ".";
    for (const char* key : {"id", "version", "display_name", "install_dir", "download_url"}) add(lines, k + key, c[key]);
    // Missing, null and empty all end up as "-" here, whereas an empty string in another field
    // keeps its empty value.
    const bool no_fallback = !c.contains("fallback_download_url") || c["fallback_download_url"].is_null() ||
                             c["fallback_download_url"] == "";
    add(lines, k + "fallback_download_url", no_fallback ? nlohmann::json() : c["fallback_download_url"]);
    for (const char* key : {"sha256", "size_bytes", "required"}) add(lines, k + key, c[key]);
    add(lines, k + "file_count", c["files"].size());
    // File keys carry both indexes; the first file of the first component starts with
    // component.0.file.0.path.
    for (std::size_t j = 0; j < c["files"].size(); ++j) {
      const std::string f = k + "file." + std::to_string(j) + ".";
      for (const char* key : {"path", "sha256", "size_bytes"}) add(lines, f + key, c["files"][j][key]);
    }
  }
  return join(lines);
}

std::string signed_update_answer(const nlohmann::json& payload, const TestRsaSigner& signer, const std::string& key_id,
                                 const nlohmann::json& components) {
  nlohmann::json doc = {{"payload", payload},
                        {"signature",
                         {{"value", signer.sign_rs256_base64(canonical_update_text(payload))},
                          {"algorithm", "RS256"},
                          {"key_id", key_id},
                          {"canonicalization", "qor-update-manifest-v1"}}}};
  // The default null leaves out both component fields. When present, the components get a
  // signature of their own over their own text, with the same signer and key id.
  if (components.is_object()) {
    doc["component_payload"] = components;
    doc["component_signature"] = {{"value", signer.sign_rs256_base64(canonical_component_text(components))},
                                  {"algorithm", "RS256"},
                                  {"key_id", key_id},
                                  {"canonicalization", "qor-update-components-v1"}};
  }
  return doc.dump();
}

}  // namespace qor::test
