/*
 * Turns the service's JSON update answer into an UpdateCheckResult, refusing at the first check
 * that fails. The exported verify function resets the result and runs verify_steps inside a try
 * block. There the read functions fill plain structs, the structs are compared with the caller's
 * expectations, and a canonical text rebuilt from them is checked against the signature. An
 * optional component block then takes the same route with its own signature. Reading has to come
 * first, because the canonical text is built from the parsed fields, and copying into the result
 * comes last, so a refused check leaves no half-filled answer.
 */
#include "update/signed_manifest.h"

#include "core/ascii_text.h"
#include "platform/json_file_io.h"
#include "update/net/http_url.h"
#include "update/net/service_origins.h"

#include <ctime>
#include <exception>
#include <set>
#include <nlohmann/json.hpp>

namespace qor::update {
namespace {

// 256 KiB for the whole JSON body, handed to the parser together with the body.
constexpr std::size_t kMaxBodyBytes = 262144;
// 1 GiB, applied separately to the package, to a component and to a single component file; the
// sizes are not added up.
constexpr std::uint64_t kMaxPackageBytes = 1073741824;
// Upper bound only: an empty components array is accepted.
constexpr std::size_t kMaxComponents = 64;
// Per component, and here zero files is refused as well.
constexpr std::size_t kMaxComponentFiles = 512;

// Returns false in all cases, so a caller can report and refuse in one return statement. A null
// error drops the message but not the refusal.
bool signature_failed(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

// Points at the field instead of copying it, so the struct being checked must outlive the list.
// The callers build the list inside the call expression, which keeps that true.
struct Limit {
  const std::string* value;
  std::size_t max;
  const char* label;
};

// Goes through the list in order and stops at the first field refused, so the list order decides
// which field is reported when several are too long.
bool check_limits(std::initializer_list<Limit> limits, std::string* error) {
  for (const Limit& l : limits) {
    if (!check_field_length(*l.value, l.max, l.label, error)) return false;
  }
  return true;
}

// The canonical texts write values raw, one per line, so a line break inside
// a value could make two different documents share one canonical text. No
// genuine answer carries one (the release notes are the free text and stay
// allowed).
bool refuse_line_breaks(std::initializer_list<std::pair<const std::string*, std::string>> fields, std::string* error) {
  // Labels are std::string here, not const char* as in Limit, because read_component_file passes a
  // label it builds at run time.
  for (const auto& [value, label] : fields) {
    // Either character alone is enough to refuse. A channel of "a\nplatform=b" would otherwise add
    // what looks like a separate platform line to the canonical text.
    if (value->find_first_of("\r\n") != std::string::npos) {
      return signature_failed(error, "Signed update manifest field contains a line break: " + label);
    }
  }
  return true;
}

// Compares ASCII ranges directly, so the outcome does not depend on the locale as it could with
// isalnum.
bool is_component_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// Both ends count as valid: 1 and 1073741824 pass, 0 and 1073741825 do not.
bool in_package_range(std::uint64_t size) { return size >= 1 && size <= kMaxPackageBytes; }

// Serves both signature objects. The prefix goes into the length labels alone, giving for example
// "component_signature.key_id". The values themselves are compared later, in verify_steps, which
// knows what each of the two signatures must say.
bool read_signature_fields(const nlohmann::json& object, ManifestSignature& s, const std::string& prefix,
                           std::string* error) {
  if (!read_required_string(object, "value", s.value, error) ||
      !read_required_string(object, "algorithm", s.algorithm, error) ||
      !read_required_string(object, "key_id", s.key_id, error) ||
      !read_required_string(object, "canonicalization", s.canonicalization, error)) {
    return false;
  }
  return check_field_length(s.value, 8192, prefix + ".value", error) &&
         check_field_length(s.algorithm, 32, prefix + ".algorithm", error) &&
         check_field_length(s.key_id, 128, prefix + ".key_id", error) &&
         check_field_length(s.canonicalization, 128, prefix + ".canonicalization", error);
}

bool system_now(std::int64_t& now) {
  const std::time_t t = std::time(nullptr);
  // std::time reports failure as -1. Passing that on as a time would put the window around 1970,
  // so it becomes a refusal in verify_time instead.
  if (t == static_cast<std::time_t>(-1)) return false;
  now = static_cast<std::int64_t>(t);
  return true;
}

// The main and the component check share one time rule and differ in wording alone, so the texts
// are passed in.
struct TimeMessages {
  const char* format;
  const char* stale;
  const char* future;
};

// Accepts an issue time from now minus max_age_seconds to now plus max_future_skew_seconds, both
// ends included. With the defaults of 600 and 300 and a clock at 10000, 9400 to 10300 pass, 9399
// is stale and 10301 lies too far ahead.
bool verify_time(const std::string& issued_at, const SignedManifestExpectations& expect, const TimeMessages& m,
                 std::string* error) {
  std::int64_t issued = 0;
  if (!parse_utc_timestamp(issued_at, issued)) return signature_failed(error, m.format);
  std::int64_t now = 0;
  // An empty std::function converts to false, which selects the system clock. A supplied clock
  // that fails is a refusal; there is no fallback to the system clock.
  const bool have_now = expect.clock ? expect.clock(now) : system_now(now);
  if (!have_now) return signature_failed(error, "Cannot read local system time");
  if (issued < now - static_cast<std::int64_t>(expect.max_age_seconds)) return signature_failed(error, m.stale);
  if (issued > now + static_cast<std::int64_t>(expect.max_future_skew_seconds)) return signature_failed(error, m.future);
  return true;
}

// The component block carries its own issued_at, so it is measured separately, against the same
// window as the main payload.
bool verify_component_manifest_time(const std::string& issued_at, const SignedManifestExpectations& expect,
                                    std::string* error) {
  return verify_time(issued_at, expect,
                     {"Invalid component issued_at format", "Signed component manifest is stale",
                      "Signed component manifest is outside future clock-skew window"},
                     error);
}

// Form first, then host. The && stops after a failed form check, so the message left in error
// comes from the check that refused.
bool check_download_url(const std::string& url, const std::string& label, const SignedManifestExpectations& expect,
                        const net::UpdateTrust& trust, std::string* error) {
  return require_https_url(url, label, error) &&
         net::validate_update_download_url(url, expect.allowed_download_hosts, error, trust);
}

// The override receives the canonical text and the signature but not the trust record. The checks
// on key id, issuer and algorithm in verify_steps still run when an override is given.
bool run_signature(const std::string& text, const ManifestSignature& signature, const SignatureVerifier& override_fn,
                   const net::UpdateTrust& trust, const char* fallback_message, std::string* error) {
  // Collected locally so that a passing check leaves the caller's error alone, and so that a
  // verifier that fails without a message can be given the fallback text.
  std::string message;
  const bool ok = override_fn ? override_fn(text, signature, &message)
                              : verify_rs256_signature(text, signature, &message, trust);
  if (ok) return true;
  return signature_failed(error, message.empty() ? fallback_message : message);
}

// Works through the checks in a fixed order: expectations, shape, binding to the request, time,
// signature, then the contents. The result is written after the last of them, so new checks belong
// above the copying at the end.
bool verify_steps(const std::string& body, const SignedManifestExpectations& expect, UpdateCheckResult& result,
                  std::string* error, const SignatureVerifier& override_fn) {
  // Held by reference, not copied, so a record given by the caller must stay alive for the whole
  // call.
  const net::UpdateTrust& trust = expect.trust != nullptr ? *expect.trust : net::process_update_trust();
  // With an empty expectation, an answer with an empty endpoint or nonce would compare equal below
  // and the binding to the request would mean nothing. Hence the refusal before anything is
  // parsed.
  if (expect.endpoint.empty() || expect.client_nonce.empty()) {
    return signature_failed(error, "Signed update manifest expectations are incomplete");
  }
  nlohmann::json root;
  if (!parse_json_object_body(body, kMaxBodyBytes, root, error)) return false;
  const auto payload_it = root.find("payload");
  if (payload_it == root.end()) return signature_failed(error, "Missing payload in signed update manifest");
  SignedUpdatePayload payload;
  if (!read_update_payload(*payload_it, payload, error)) return false;
  ManifestSignature signature;
  if (!read_manifest_signature(root, signature, error)) return false;
  // The algorithm is fixed by the code and not chosen by the document; the field merely has to
  // agree with it.
  if (signature.algorithm != "RS256") return signature_failed(error, "Unexpected signature algorithm");
  // Names the text layout that update_manifest_canonical_text writes. A changed layout needs a
  // changed name, or both sides would sign different texts under the same one.
  if (signature.canonicalization != "qor-update-manifest-v1") return signature_failed(error, "Unexpected signature canonicalization");
  if (signature.key_id != net::update_signing_key_id(trust)) return signature_failed(error, "Unexpected signing key id");
  if (payload.version != 1) return signature_failed(error, "Unsupported signed update manifest version");
  if (payload.issuer != net::service_identity(trust)) return signature_failed(error, "Signed update manifest issuer mismatch");
  if (payload.endpoint != expect.endpoint) return signature_failed(error, "Signed update manifest endpoint mismatch");
  // The nonce ties the answer to one request. An answer signed for an earlier request with another
  // nonce is refused here even though its signature is still valid.
  if (payload.client_nonce != expect.client_nonce) return signature_failed(error, "Signed update manifest nonce mismatch");
  // An empty expected platform or architecture skips its comparison, unlike endpoint and nonce,
  // which must be given.
  if (!expect.platform.empty() && payload.platform != expect.platform) {
    return signature_failed(error, "Signed update manifest platform mismatch");
  }
  if (!expect.arch.empty() && payload.arch != expect.arch) return signature_failed(error, "Signed update manifest arch mismatch");
  if (!verify_time(payload.issued_at, expect,
                   {"Invalid issued_at format", "Signed update manifest is stale",
                    "Signed update manifest is outside future clock-skew window"},
                   error)) {
    return false;
  }
  // The signature covers the text rebuilt from the parsed struct, not the received bytes, so
  // whitespace and key order in the JSON do not matter. A field that gets used should therefore
  // also appear in the canonical text.
  if (!run_signature(update_manifest_canonical_text(payload), signature, override_fn, trust,
                     "Signature verification failed", error)) {
    return false;
  }
  // When an update is offered, the URL is checked even if it is empty. Without an update an empty
  // URL is fine, but one that is present must still pass.
  if ((payload.update_available || !payload.download_url.empty()) &&
      !check_download_url(payload.download_url, "payload.download_url", expect, trust, error)) {
    return false;
  }
  // An empty fallback means there is none, which is accepted even when an update is offered.
  if (!payload.fallback_download_url.empty() &&
      !check_download_url(payload.fallback_download_url, "payload.fallback_download_url", expect, trust, error)) {
    return false;
  }
  // Digest and size matter only when there is something to download. An answer without an update
  // may carry an empty sha256 and size 0.
  if (payload.update_available) {
    if (!is_sha256_hex(payload.sha256)) return signature_failed(error, "Invalid sha256");
    if (!in_package_range(payload.size_bytes)) return signature_failed(error, "Invalid size_bytes");
  }
  // Only the shape is tested. This date describes the release, so it is not held against the clock
  // as issued_at is.
  if (!payload.published_at.empty() && !has_utc_timestamp_shape(payload.published_at)) {
    return signature_failed(error, "Invalid published_at");
  }

  // A key holding JSON null counts as absent, so a service may send null in place of leaving the
  // key out.
  const auto present = [&root](const char* key) {
    const auto it = root.find(key);
    return it != root.end() && !it->is_null();
  };
  const bool has_components = present("component_payload");
  // Both or neither: a payload without its signature is refused, and so is a signature without its
  // payload.
  if (has_components != present("component_signature")) {
    return signature_failed(error, "Component manifest payload/signature mismatch");
  }
  // Declared outside the block so that an answer without components copies an empty list into the
  // result.
  SignedComponentPayload components;
  if (has_components) {
    if (!read_component_payload(root["component_payload"], components, error)) return false;
    ManifestSignature component_signature;
    if (!read_component_signature(root, component_signature, error)) return false;
    if (component_signature.algorithm != "RS256") return signature_failed(error, "Unexpected component signature algorithm");
    // Differs from the name used for the main payload because component_manifest_canonical_text
    // writes a different layout.
    if (component_signature.canonicalization != "qor-update-components-v1") {
      return signature_failed(error, "Unexpected component signature canonicalization");
    }
    if (component_signature.key_id != net::update_signing_key_id(trust)) {
      return signature_failed(error, "Unexpected component signing key id");
    }
    if (components.version != 1) return signature_failed(error, "Unsupported signed component manifest version");
    if (components.issuer != net::service_identity(trust)) {
      return signature_failed(error, "Signed component manifest issuer mismatch");
    }
    // The block is signed on its own, so it has to repeat the binding to the request. A validly
    // signed block taken from another answer would fail on its nonce here.
    if (components.endpoint != expect.endpoint) return signature_failed(error, "Signed component manifest endpoint mismatch");
    if (components.client_nonce != expect.client_nonce) return signature_failed(error, "Signed component manifest nonce mismatch");
    if (!verify_component_manifest_time(components.issued_at, expect, error)) return false;
    // The HTTPS form was already checked while the component was read, so the host check is all
    // that remains.
    for (const UpdateComponentInfo& c : components.components) {
      if (!net::validate_update_download_url(c.download_url, expect.allowed_download_hosts, error, trust)) return false;
      if (!c.fallback_download_url.empty() &&
          !net::validate_update_download_url(c.fallback_download_url, expect.allowed_download_hosts, error, trust)) {
        return false;
      }
    }
    if (!run_signature(component_manifest_canonical_text(components), component_signature, override_fn, trust,
                       "Component signature verification failed", error)) {
      return false;
    }
  }

  // No check can refuse from here on. signature_verified is set after the copies, so it does not
  // become true before the fields it vouches for are in place.
  result.update_available = payload.update_available;
  result.mandatory = payload.mandatory;
  result.latest_version = payload.latest_version;
  result.latest_build_id = payload.latest_build_id;
  result.minimum_supported_version = payload.minimum_supported_version;
  result.download_url = payload.download_url;
  result.fallback_download_url = payload.fallback_download_url;
  result.sha256 = payload.sha256;
  result.size_bytes = payload.size_bytes;
  result.release_notes = payload.release_notes;
  result.published_at = payload.published_at;
  result.channel = payload.channel;
  result.platform = payload.platform;
  result.arch = payload.arch;
  // Defaults go into the result and not into the payload, which keeps the has_ flags as the record
  // of what the service actually sent.
  result.artifact_kind = payload.has_artifact_kind ? payload.artifact_kind : "installer_update_package";
  result.distribution_mode = payload.has_distribution_mode ? payload.distribution_mode : "installer";
  // An absent flag and a flag sent as false give the same result here; in the canonical text the
  // two stay different.
  result.portable_supported = payload.has_portable_supported && payload.portable_supported;
  result.migration_required = payload.has_migration_required && payload.migration_required;
  result.required_files = payload.has_required_files ? payload.required_files : std::vector<std::string>{};
  result.components = std::move(components.components);
  result.signature_verified = true;
  return true;
}

}  // namespace

// Parses a trimmed copy; the caller's string keeps its own form.
bool require_https_url(const std::string& url, const std::string& label, std::string* error) {
  const net::ParsedUrl parsed = net::parse_and_validate_url(trim_ascii_whitespace(url), true);
  if (parsed.ok) return true;
  return signature_failed(error, "Invalid HTTPS URL in " + label + ": " + parsed.error);
}

// Checks in stages: presence and type, then lengths, then known values, file names and line
// breaks. A refusal can leave p partly filled, so it must not be used after false. URL form,
// digest and size range are left to verify_steps, because they depend on whether an update is
// offered.
bool read_update_payload(const nlohmann::json& value, SignedUpdatePayload& p, std::string* error) {
  if (!value.is_object()) return signature_failed(error, "Missing payload object");
  // The || chain stops at the first field that cannot be read. Nullable fields also record whether
  // they were null, and optional ones whether they were present, because the canonical text writes
  // those cases differently.
  if (!read_required_int32(value, "version", p.version, error) ||
      !read_required_string(value, "endpoint", p.endpoint, error) ||
      !read_required_string(value, "client_nonce", p.client_nonce, error) ||
      !read_required_string(value, "issuer", p.issuer, error) ||
      !read_required_string(value, "issued_at", p.issued_at, error) ||
      !read_required_bool(value, "update_available", p.update_available, error) ||
      !read_required_bool(value, "mandatory", p.mandatory, error) ||
      !read_required_string(value, "latest_version", p.latest_version, error) ||
      !read_nullable_string(value, "latest_build_id", p.latest_build_id, p.latest_build_id_null, error) ||
      !read_required_string(value, "minimum_supported_version", p.minimum_supported_version, error) ||
      !read_required_string(value, "download_url", p.download_url, error) ||
      !read_nullable_string(value, "fallback_download_url", p.fallback_download_url, p.fallback_download_url_null,
                            error) ||
      !read_required_string(value, "sha256", p.sha256, error) ||
      !read_non_negative_int64(value, "size_bytes", p.size_bytes, error) ||
      !read_nullable_string(value, "release_notes", p.release_notes, p.release_notes_null, error) ||
      !read_required_string(value, "published_at", p.published_at, error) ||
      !read_required_string(value, "channel", p.channel, error) ||
      !read_required_string(value, "platform", p.platform, error) ||
      !read_required_string(value, "arch", p.arch, error) ||
      !read_optional_string(value, "artifact_kind", p.artifact_kind, p.has_artifact_kind, error) ||
      !read_optional_bool(value, "portable_supported", p.portable_supported, p.has_portable_supported, error) ||
      !read_optional_bool(value, "migration_required", p.migration_required, p.has_migration_required, error) ||
      !read_optional_string(value, "distribution_mode", p.distribution_mode, p.has_distribution_mode, error) ||
      !read_optional_string_array(value, "required_files", p.required_files, p.has_required_files, error)) {
    return false;
  }
  if (!check_limits({{&p.endpoint, 64, "payload.endpoint"},
                     {&p.client_nonce, 128, "payload.client_nonce"},
                     {&p.issuer, 128, "payload.issuer"},
                     {&p.issued_at, 64, "payload.issued_at"},
                     {&p.latest_version, 64, "payload.latest_version"},
                     {&p.latest_build_id, 128, "payload.latest_build_id"},
                     {&p.minimum_supported_version, 64, "payload.minimum_supported_version"},
                     {&p.download_url, 2048, "payload.download_url"},
                     {&p.fallback_download_url, 2048, "payload.fallback_download_url"},
                     {&p.sha256, 64, "payload.sha256"},
                     {&p.release_notes, 65536, "payload.release_notes"},
                     {&p.published_at, 64, "payload.published_at"},
                     {&p.channel, 64, "payload.channel"},
                     {&p.platform, 64, "payload.platform"},
                     {&p.arch, 64, "payload.arch"}},
                    error)) {
    return false;
  }
  // Skipped when the key is absent; verify_steps then supplies the default. A value that is
  // present but unknown refuses the whole answer.
  if (p.has_artifact_kind) {
    if (!check_field_length(p.artifact_kind, 64, "payload.artifact_kind", error)) return false;
    if (!is_known_artifact_kind(p.artifact_kind)) return signature_failed(error, "Unknown update artifact_kind");
  }
  if (p.has_distribution_mode) {
    if (!check_field_length(p.distribution_mode, 64, "payload.distribution_mode", error)) return false;
    if (!is_known_distribution_mode(p.distribution_mode)) return signature_failed(error, "Unknown update distribution_mode");
  }
  // Duplicates are found on lowercased names, so "App.bin" and "app.bin" collide. The list itself
  // keeps the spelling it came with, which the canonical text has to reproduce.
  std::set<std::string> seen;
  for (const std::string& name : p.required_files) {
    if (!is_safe_required_file_name(name)) return signature_failed(error, "Unsafe update required_files entry");
    if (!seen.insert(to_lower_ascii(name)).second) return signature_failed(error, "Duplicate update required_files entry");
  }
  return refuse_line_breaks({{&p.endpoint, "payload.endpoint"},
                             {&p.client_nonce, "payload.client_nonce"},
                             {&p.issuer, "payload.issuer"},
                             {&p.issued_at, "payload.issued_at"},
                             {&p.latest_version, "payload.latest_version"},
                             {&p.latest_build_id, "payload.latest_build_id"},
                             {&p.minimum_supported_version, "payload.minimum_supported_version"},
                             {&p.download_url, "payload.download_url"},
                             {&p.fallback_download_url, "payload.fallback_download_url"},
                             {&p.sha256, "payload.sha256"},
                             {&p.published_at, "payload.published_at"},
                             {&p.channel, "payload.channel"},
                             {&p.platform, "payload.platform"},
                             {&p.arch, "payload.arch"}},
                            error);
}

// Required in each answer, unlike the component signature, which is read only when a component
// block is present.
bool read_manifest_signature(const nlohmann::json& root, ManifestSignature& signature, std::string* error) {
  const auto it = root.find("signature");
  if (it == root.end() || !it->is_object()) return signature_failed(error, "Missing signature object");
  return read_signature_fields(*it, signature, "signature", error);
}

// verify_steps calls this once the key is known to be present and not null, so the refusal here
// mostly concerns a value of another type.
bool read_component_signature(const nlohmann::json& root, ManifestSignature& signature, std::string* error) {
  const auto it = root.find("component_signature");
  if (it == root.end() || !it->is_object()) return signature_failed(error, "Missing component_signature object");
  return read_signature_fields(*it, signature, "component_signature", error);
}

// Reads the header fields, then the components in document order. That order must be kept, because
// the canonical text numbers components by position.
bool read_component_payload(const nlohmann::json& value, SignedComponentPayload& p, std::string* error) {
  if (!value.is_object()) return signature_failed(error, "Missing component_payload object");
  if (!read_required_int32(value, "version", p.version, error) ||
      !read_required_string(value, "endpoint", p.endpoint, error) ||
      !read_required_string(value, "client_nonce", p.client_nonce, error) ||
      !read_required_string(value, "issuer", p.issuer, error) ||
      !read_required_string(value, "issued_at", p.issued_at, error)) {
    return false;
  }
  if (!check_limits({{&p.endpoint, 64, "component_payload.endpoint"},
                     {&p.client_nonce, 128, "component_payload.client_nonce"},
                     {&p.issuer, 128, "component_payload.issuer"},
                     {&p.issued_at, 64, "component_payload.issued_at"}},
                    error) ||
      !refuse_line_breaks({{&p.endpoint, "component_payload.endpoint"},
                           {&p.client_nonce, "component_payload.client_nonce"},
                           {&p.issuer, "component_payload.issuer"},
                           {&p.issued_at, "component_payload.issued_at"}},
                          error)) {
    return false;
  }
  const auto it = value.find("components");
  if (it == value.end() || !it->is_array()) return signature_failed(error, "Missing component_payload.components");
  // Tested before any entry is read, so an oversized list costs no further work.
  if (it->size() > kMaxComponents) return signature_failed(error, "Too many update components");
  // Drops entries from an earlier read, which would otherwise shift the numbering in the canonical
  // text.
  p.components.clear();
  for (std::size_t i = 0; i < it->size(); ++i) {
    UpdateComponentInfo component;
    if (!read_update_component((*it)[i], component, i, error)) return false;
    p.components.push_back(std::move(component));
  }
  return true;
}

// The index is used for the labels of the component's files; messages about the component itself
// do not contain it. The id is checked before install_dir because the expected directory is
// derived from it.
bool read_update_component(const nlohmann::json& value, UpdateComponentInfo& c, std::size_t index,
                           std::string* error) {
  if (!value.is_object()) return signature_failed(error, "Missing component object");
  if (!read_required_string(value, "id", c.id, error) || !read_required_string(value, "version", c.version, error) ||
      !read_required_string(value, "display_name", c.display_name, error) ||
      !read_required_string(value, "install_dir", c.install_dir, error) ||
      !read_required_string(value, "download_url", c.download_url, error) ||
      !read_optional_nullable_string(value, "fallback_download_url", c.fallback_download_url, error) ||
      !read_required_string(value, "sha256", c.sha256, error) ||
      !read_non_negative_int64(value, "size_bytes", c.size_bytes, error) ||
      !read_required_bool(value, "required", c.required, error)) {
    return false;
  }
  // Length and characters are gathered into one flag, so an empty id, one of 97 characters and one
  // with a space all give the same message.
  bool id_ok = !c.id.empty() && c.id.size() <= 96;
  for (const char ch : c.id) id_ok = id_ok && is_component_id_char(ch);
  if (!id_ok) return signature_failed(error, "Unsafe component id");
  // The directory follows entirely from the id: "abc" allows exactly "components/abc". Neither
  // field therefore needs an entry in the length and line-break lists below.
  if (c.install_dir != "components/" + c.id) return signature_failed(error, "Component install_dir must be components/<id>");
  if (!check_limits({{&c.version, 64, "component.version"},
                     {&c.display_name, 64, "component.display_name"},
                     {&c.download_url, 2048, "component.download_url"},
                     {&c.fallback_download_url, 2048, "component.fallback_download_url"}},
                    error) ||
      !refuse_line_breaks({{&c.version, "component.version"},
                           {&c.display_name, "component.display_name"},
                           {&c.download_url, "component.download_url"},
                           {&c.fallback_download_url, "component.fallback_download_url"}},
                          error)) {
    return false;
  }
  // Only the form is checked here. The allowed hosts and the trust record are known to
  // verify_steps, which checks the host afterwards.
  if (!require_https_url(c.download_url, "component.download_url", error)) return false;
  if (!c.fallback_download_url.empty() &&
      !require_https_url(c.fallback_download_url, "component.fallback_download_url", error)) {
    return false;
  }
  if (!is_sha256_hex(c.sha256)) return signature_failed(error, "Invalid component sha256");
  // Not conditional, unlike the size of the main package: a listed component needs a valid digest
  // and size even when update_available is false.
  if (!in_package_range(c.size_bytes)) return signature_failed(error, "Invalid component size_bytes");
  const auto files = value.find("files");
  if (files == value.end() || !files->is_array()) return signature_failed(error, "Missing component files");
  if (files->empty() || files->size() > kMaxComponentFiles) return signature_failed(error, "Invalid component file count");
  c.files.clear();
  for (std::size_t j = 0; j < files->size(); ++j) {
    UpdateComponentFile file;
    // Matches the key prefix in the canonical text, for example "component.0.file.2", so a message
    // can be traced to the line it concerns.
    const std::string label = "component." + std::to_string(index) + ".file." + std::to_string(j);
    if (!read_component_file((*files)[j], file, label, error)) return false;
    c.files.push_back(std::move(file));
  }
  return true;
}

bool read_component_file(const nlohmann::json& value, UpdateComponentFile& f, const std::string& label,
                         std::string* error) {
  if (!value.is_object()) return signature_failed(error, "Missing component file object: " + label);
  if (!read_required_string(value, "path", f.path, error) || !read_required_string(value, "sha256", f.sha256, error) ||
      !read_non_negative_int64(value, "size_bytes", f.size_bytes, error)) {
    return false;
  }
  // The empty test must come first, since front() on an empty string is undefined. Paths are
  // relative with "/" as separator: "bin/tool" passes, while "/bin/tool", "C:tool", "bin\tool" and
  // "../tool" are refused. The search for ".." looks at the whole text, so "a..b" is refused too.
  if (f.path.empty() || f.path.size() > 260 || f.path.front() == '/' || f.path.front() == '\\' ||
      f.path.find_first_of(":\\") != std::string::npos || f.path.find("..") != std::string::npos) {
    return signature_failed(error, "Unsafe component file path: " + label);
  }
  if (!refuse_line_breaks({{&f.path, label}}, error)) return false;
  if (!is_sha256_hex(f.sha256)) return signature_failed(error, "Invalid component file sha256: " + label);
  // The lower bound of 1 applies to files as well, so an entry for an empty file refuses the
  // manifest.
  if (!in_package_range(f.size_bytes)) return signature_failed(error, "Invalid component file size_bytes: " + label);
  return true;
}

// Keeps null and empty apart in the signed text: a null latest_build_id gives "latest_build_id=-",
// an empty one "latest_build_id=".
std::string canonical_nullable_value(const std::string& text, bool is_null) { return is_null ? "-" : text; }

// Key names, their order and the number format are part of what is signed. Reordering, renaming or
// adding a line here makes existing signatures fail unless the signing side changes with it.
std::string update_manifest_canonical_text(const SignedUpdatePayload& p) {
  std::string out;
  // The line feed goes before each line except the first, so the text starts with
  // "version=1\nendpoint=" and ends without a trailing line feed.
  const auto line = [&out](const std::string& key, const std::string& value) {
    if (!out.empty()) out += '\n';
    out += key;
    out += '=';
    out += value;
  };
  const auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
  line("version", std::to_string(p.version));
  line("endpoint", p.endpoint);
  line("client_nonce", p.client_nonce);
  line("issuer", p.issuer);
  line("issued_at", p.issued_at);
  line("update_available", flag(p.update_available));
  line("mandatory", flag(p.mandatory));
  line("latest_version", p.latest_version);
  line("latest_build_id", canonical_nullable_value(p.latest_build_id, p.latest_build_id_null));
  line("minimum_supported_version", p.minimum_supported_version);
  line("download_url", p.download_url);
  line("fallback_download_url", canonical_nullable_value(p.fallback_download_url, p.fallback_download_url_null));
  line("sha256", p.sha256);
  line("size_bytes", std::to_string(p.size_bytes));
  line("release_notes", canonical_nullable_value(p.release_notes, p.release_notes_null));
  line("published_at", p.published_at);
  line("channel", p.channel);
  line("platform", p.platform);
  line("arch", p.arch);
  // Optional keys get a line only when they were sent. A portable_supported of false gives
  // "portable_supported=0", while a missing one gives no line, so answers without these keys keep
  // the shorter text.
  if (p.has_artifact_kind) line("artifact_kind", p.artifact_kind);
  if (p.has_portable_supported) line("portable_supported", flag(p.portable_supported));
  if (p.has_migration_required) line("migration_required", flag(p.migration_required));
  if (p.has_distribution_mode) line("distribution_mode", p.distribution_mode);
  // An empty list that was sent still writes "required_file_count=0"; a missing list writes
  // nothing. Names follow as "required_file.0", "required_file.1" and so on.
  if (p.has_required_files) {
    line("required_file_count", std::to_string(static_cast<std::uint64_t>(p.required_files.size())));
    for (std::size_t i = 0; i < p.required_files.size(); ++i) {
      line("required_file." + std::to_string(i), p.required_files[i]);
    }
  }
  return out;
}

// Uses the same line format as the update text, with nested numbering from zero: the second file
// of the first component starts its lines with "component.0.file.1.". The order and naming are
// just as binding here.
std::string component_manifest_canonical_text(const SignedComponentPayload& p) {
  std::string out;
  const auto line = [&out](const std::string& key, const std::string& value) {
    if (!out.empty()) out += '\n';
    out += key;
    out += '=';
    out += value;
  };
  line("version", std::to_string(p.version));
  line("endpoint", p.endpoint);
  line("client_nonce", p.client_nonce);
  line("issuer", p.issuer);
  line("issued_at", p.issued_at);
  // The counts, here and per component, fix how many numbered groups follow, so the signature also
  // covers the length of each list.
  line("component_count", std::to_string(static_cast<std::uint64_t>(p.components.size())));
  for (std::size_t i = 0; i < p.components.size(); ++i) {
    const UpdateComponentInfo& c = p.components[i];
    const std::string k = "component." + std::to_string(i) + ".";
    line(k + "id", c.id);
    line(k + "version", c.version);
    line(k + "display_name", c.display_name);
    line(k + "install_dir", c.install_dir);
    line(k + "download_url", c.download_url);
    // No null flag is kept for this field, so an empty string stands for "no fallback" and is
    // written as "-".
    line(k + "fallback_download_url", c.fallback_download_url.empty() ? "-" : c.fallback_download_url);
    line(k + "sha256", c.sha256);
    line(k + "size_bytes", std::to_string(c.size_bytes));
    line(k + "required", c.required ? "1" : "0");
    line(k + "file_count", std::to_string(static_cast<std::uint64_t>(c.files.size())));
    for (std::size_t j = 0; j < c.files.size(); ++j) {
      const std::string f = k + "file." + std::to_string(j) + ".";
      line(f + "path", c.files[j].path);
      line(f + "sha256", c.files[j].sha256);
      line(f + "size_bytes", std::to_string(c.files[j].size_bytes));
    }
  }
  return out;
}

// Turns exceptions from the steps, such as a type error from the JSON library or a failed
// allocation, into an ordinary refusal that carries the exception's text.
bool verify_signed_update_manifest(const std::string& body, const SignedManifestExpectations& expectations,
                                   UpdateCheckResult& result, std::string* error,
                                   const SignatureVerifier& signature_verifier_override) {
  // Cleared before the first check, so that a result object reused from an earlier accepted answer
  // does not keep its verified flag or lists after a refusal.
  result.signature_verified = false;
  result.required_files.clear();
  result.components.clear();
  try {
    return verify_steps(body, expectations, result, error, signature_verifier_override);
  } catch (const std::exception& e) {
    // An exception can interrupt verify_steps at any point, including the copies at its end, so
    // the state is reset again without relying on how far the steps got.
    result.signature_verified = false;
    result.required_files.clear();
    result.components.clear();
    return signature_failed(error, e.what());
  }
}

}  // namespace qor::update
