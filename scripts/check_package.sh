#!/usr/bin/env bash
# Checks the Debian package that `cpack -G DEB` made in a build folder:
#   scripts/check_package.sh <build folder>
# Its control fields and contents (the programs, their manual pages, the
# documents, the package's installation marker, nothing under a logs folder),
# the hardening of its programs, and lintian with no error.
set -euo pipefail
build=${1:?usage: check_package.sh <build folder>}
shopt -s nullglob
debs=("$build"/zelvo-rip_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "check_package: expected one zelvo-rip_*.deb in $build, found ${#debs[@]}" >&2; exit 1; }
deb=${debs[0]}
fail() { echo "check_package: $deb: $*" >&2; exit 1; }

info=$(dpkg-deb --info "$deb")
for field in Package Version Architecture Maintainer Depends Recommends Description; do
  grep -q "^ $field: " <<<"$info" || fail "no $field field"
done
grep -q "^ Maintainer: .* <.*@.*>" <<<"$info" || fail "the maintainer has no address"
grep -q "^ Recommends: .*xdg-utils" <<<"$info" || fail "xdg-utils is not recommended"
# The long description is the text after the summary line.
[ "$(sed -n '/^ Description:/,$p' <<<"$info" | wc -l)" -gt 3 ] || fail "no long description"
if dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -Eq '(^|/)(triggers|shlibs)$'; then
  fail "ldconfig triggers or a shlibs file for private libraries"
fi

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for path in ./usr/lib/zelvo/zelvo_gui ./usr/lib/zelvo/zelvo_nest_bench ./usr/lib/zelvo/zelvo_updater \
    ./usr/lib/zelvo/zelvo_validate_print_file ./usr/lib/zelvo/libpdfium.so ./usr/lib/zelvo/zelvo_installation.json \
    ./usr/share/doc/zelvo-rip/copyright ./usr/share/doc/zelvo-rip/changelog.gz \
    ./usr/share/man/man1/zelvo_gui.1.gz ./usr/share/applications/zelvo_gui.desktop; do
  grep -qxF "$path" <<<"$contents" || fail "missing $path"
done
! grep -q '/logs/' <<<"$contents" || fail "ships a logs folder"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work"
grep -q '"installed_by": "dpkg"' "$work/usr/lib/zelvo/zelvo_installation.json" || fail "its marker does not name dpkg"
for elf in "$work"/usr/lib/zelvo/zelvo_* "$work"/usr/lib/zelvo/*.so; do
  [ -f "$elf" ] && [ ! -L "$elf" ] || continue
  file -b "$elf" | grep -q '^ELF' || continue
  file -b "$elf" | grep -q 'not stripped' && fail "$(basename "$elf") is not stripped"
  readelf -lW "$elf" | grep -q GNU_RELRO || fail "$(basename "$elf") has no read-only relocations"
  readelf -dW "$elf" | grep -Eq 'BIND_NOW|Flags: NOW' || fail "$(basename "$elf") is not bound at load time"
done

# Errors fail the check; what lintian still warns about is printed.
lintian --fail-on error "$deb"
echo "check_package: $(basename "$deb") passed"
