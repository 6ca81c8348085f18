#!/usr/bin/env bash
# Makes the committed signed-answer vector once: a payload, its canonical text
# written out by hand from the line table, an RS256 signature over it in
# standard and URL-safe Base64, and the public key. The private key is a
# throw-away made in a temporary folder and deleted on exit.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat > "$here/payload.json" <<'JSON'
{
  "version": 1,
  "endpoint": "/v1/update/check",
  "client_nonce": "0123456789abcdef0123456789abcdef",
  "issuer": "zelvo-update-service",
  "issued_at": "2026-03-01T12:00:00Z",
  "update_available": true,
  "mandatory": false,
  "latest_version": "1.4.0",
  "latest_build_id": null,
  "minimum_supported_version": "1.0.0",
  "download_url": "https://download.zelvo.invalid/zelvo-1.4.0.zip",
  "fallback_download_url": "",
  "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
  "size_bytes": 1048576,
  "release_notes": "Faster \u00fcberall",
  "published_at": "2026-03-01T11:00:00.5Z",
  "channel": "stable",
  "platform": "linux",
  "arch": "x64",
  "artifact_kind": "installer_update_package",
  "portable_supported": false,
  "required_files": ["zelvo_gui", "libpdfium.so"]
}
JSON

printf '%s\n' \
  "version=1" \
  "endpoint=/v1/update/check" \
  "client_nonce=0123456789abcdef0123456789abcdef" \
  "issuer=zelvo-update-service" \
  "issued_at=2026-03-01T12:00:00Z" \
  "update_available=1" \
  "mandatory=0" \
  "latest_version=1.4.0" \
  "latest_build_id=-" \
  "minimum_supported_version=1.0.0" \
  "download_url=https://download.zelvo.invalid/zelvo-1.4.0.zip" \
  "fallback_download_url=" \
  "sha256=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08" \
  "size_bytes=1048576" \
  "release_notes=Faster überall" \
  "published_at=2026-03-01T11:00:00.5Z" \
  "channel=stable" \
  "platform=linux" \
  "arch=x64" \
  "artifact_kind=installer_update_package" \
  "portable_supported=0" \
  "required_file_count=2" \
  "required_file.0=zelvo_gui" \
  "required_file.1=libpdfium.so" | head -c -1 > "$here/canonical.txt"

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/key.pem" 2>/dev/null
openssl dgst -sha256 -sign "$work/key.pem" -out "$work/sig.bin" "$here/canonical.txt"
openssl pkey -in "$work/key.pem" -pubout -out "$here/public.pem"
openssl pkey -in "$work/key.pem" -pubout -outform DER | base64 -w0 > "$here/spki.txt"
base64 -w0 "$work/sig.bin" > "$here/signature.txt"
tr '+/' '-_' < "$here/signature.txt" | tr -d '=' > "$here/signature_url.txt"
openssl dgst -sha256 -verify "$here/public.pem" -signature "$work/sig.bin" "$here/canonical.txt"
