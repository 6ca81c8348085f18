/*
 * Makes source identity snapshots in two ways: from saved JSON, as the session restore does for
 * its managed rows, or by probing the file at a path. Both fill the same record, in which a usable
 * source is marked as source backed and has a path.
 */
#include "gui/runtime/workspace/source_identity_records.h"

namespace qor::gui::runtime {

bool read_source_identity_json(const nlohmann::json& value, SourceIdentitySnapshot& snapshot) {
  if (!value.is_object()) return false;
  // Read into a fresh record first, so a type error leaves the caller's as it was.
  SourceIdentitySnapshot read;
  read.source_backed = value.value("source_backed", false);
  // Any other text, or no kind at all, gives 0.
  read.kind = value.value("kind", std::string()) == "zip_archive" ? 1 : 0;
  read.normalized_path = value.value("normalized_path", std::string());
  read.size_bytes = value.value("size_bytes", std::uint64_t{0});
  read.last_write_unix_seconds = value.value("last_write_unix_seconds", std::int64_t{0});
  read.fingerprint = value.value("fingerprint", std::string());
  read.content_signature = value.value("content_signature", std::string());
  snapshot = std::move(read);
  // The caller's snapshot has been replaced even when this answers false, as for an empty object.
  return snapshot.source_backed && !snapshot.normalized_path.empty();
}

SourceIdentitySnapshot source_identity_for_path(const std::string& path) {
  SourceIdentitySnapshot snapshot;
  if (path.empty()) return snapshot;
  snapshot.source_backed = true;
  snapshot.kind = 0;
  snapshot.normalized_path = lexically_normal_utf8(path);
  const SourceIdentityProbe probe = probe_source_identity(snapshot.normalized_path);
  snapshot.size_bytes = probe.size_bytes;
  snapshot.last_write_unix_seconds = probe.last_write_unix_seconds;
  snapshot.fingerprint = probe.fingerprint;
  // Without a good content signature the field stays at its default, while the other probed values
  // are kept.
  if (probe.content_signature_ok) snapshot.content_signature = probe.content_signature;
  return snapshot;
}

}  // namespace qor::gui::runtime
