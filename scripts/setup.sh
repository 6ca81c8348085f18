#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the programs need
# (Clang and its libFuzzer runtime for the fuzz targets' Clang build only;
# localedef reads the locale sources of locales).
# Idempotent: when everything is present it prints nothing and touches nothing.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git ca-certificates lld
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  zlib1g-dev libpng-dev libtiff-dev liblcms2-dev nlohmann-json3-dev
  libtinyxml2-dev libpolyclipping-dev libjpeg62-turbo-dev libwebp-dev icc-profiles-free libgs-common
  libssl-dev libcurl4-openssl-dev time unzip file
  libfreetype-dev libfontconfig-dev fonts-dejavu-core fonts-liberation2 fonts-wqy-microhei
  libpoppler-glib-dev libcairo2-dev libboost-dev
  qt6-base-dev qt6-base-dev-tools libqt6test6 qt6-image-formats-plugins qt6-translations-l10n libxcb1-dev xdg-utils
  libx11-dev libxft-dev
  xvfb x11-apps x11-utils xauth xdotool locales locales-all
  # cpack -G DEB needs file; the test run checks the package with lintian.
  lintian
  clang libclang-rt-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# npm may come from another source than Debian's package; any npm will do.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -ne 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# ONNX Runtime for AI background removal: the CPU library of the npm package,
# pinned, into a folder git ignores. --ignore-scripts: its install script would
# download GPU binaries. The program only ever loads it from an AI pack.
ort_version=1.24.3
ort_dir="$(cd "$(dirname "$0")/.." && pwd)/third_party/onnxruntime-node"
ort_lib="$ort_dir/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1"
if [ ! -f "$ort_lib" ] || ! grep -q "\"version\": \"$ort_version\"" "$ort_dir/node_modules/onnxruntime-node/package.json" 2>/dev/null; then
  echo "setup: installing onnxruntime-node@$ort_version"
  mkdir -p "$ort_dir"
  # The build never needs the library and the tests that load it skip
  # without it: a failed download (no network) is a warning, not the end of
  # the set-up.
  if ! npm install --ignore-scripts --no-audit --no-fund --no-save --prefix "$ort_dir" \
      "onnxruntime-node@$ort_version" >/dev/null; then
    echo "setup: warning: onnxruntime-node@$ort_version could not be installed; AI background removal stays unavailable" >&2
  fi
fi
