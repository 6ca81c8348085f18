/*
 * Turns a source identity snapshot into a JSON object, with the kind written as a name instead of
 * its number.
 */
#include "imaging/source_identity_json.h"

#include <nlohmann/json.hpp>

namespace qor {

nlohmann::json write_source_identity_json(const SourceIdentitySnapshot& snapshot) {
  // The library builds an object from this list only while every entry is a pair led by a string.
  return nlohmann::json{{"source_backed", snapshot.source_backed},
                        {"kind", snapshot.kind == 1 ? "zip_archive" : "image_file"},
                        {"normalized_path", snapshot.normalized_path},
                        {"size_bytes", snapshot.size_bytes},
                        {"last_write_unix_seconds", snapshot.last_write_unix_seconds},
                        {"fingerprint", snapshot.fingerprint},
                        {"content_signature", snapshot.content_signature}};
}

}  // namespace qor
