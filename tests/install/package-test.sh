#!/usr/bin/env bash
# The Debian package of the build (what `make package` makes, here made from the build as it is, without building
# again): its control fields, lintian without an error, and the program unpacked with dpkg-deb -x into a root of its
# own, working from there. Exits 77 (skipped) when the Debian packaging tools are not installed.
# usage: package-test.sh BUILD_DIR VERSION TESTDATA
set -uo pipefail
build=${1:?usage: package-test.sh BUILD_DIR VERSION TESTDATA}
version=${2:?} testdata=${3:?}
build=$(cd "$build" && pwd) || exit 1
name=package
for tool in cpack dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || { echo "$name: $tool is not installed (Debian: cmake, dpkg-dev; scripts/setup installs them); skipping"; exit 77; }
done
# shellcheck source=installed-lib.sh
. "$(dirname "$0")/installed-lib.sh"

(cd "$tmp" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out") >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log"; exit 1; }
deb=$(ls "$tmp"/out/brindle_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "FAILED: no package was made"; cat "$tmp/cpack.log"; exit 1; }
ok "package $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = brindle ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not the project's $version"
[ -n "$(field Maintainer)" ] && [ -n "$(field Section)" ] && [ -n "$(field Description)" ] ||
    fail "Maintainer, Section or Description is missing"
for dep in libsdl2 libcurl libcairo2 libsodium gstreamer1.0-plugins-good gstreamer1.0-plugins-base; do
    grep -qF "$dep" <<<"$(field Depends)" || fail "Depends does not name $dep: $(field Depends)"
done

if command -v lintian >/dev/null; then
    # Errors fail; the warnings and notes are shown for whoever reads the log.
    lintian --fail-on error --tag-display-limit 0 "$deb" >"$tmp/lintian.log" 2>&1 && ok "lintian: no error" ||
        fail "lintian: $(cat "$tmp/lintian.log")"
    sed 's/^/  lintian: /' "$tmp/lintian.log"
else
    skip_part "lintian is not installed (scripts/setup installs it)"
fi

dpkg-deb -x "$deb" "$tmp/root" || { echo "FAILED: dpkg-deb -x"; exit 1; }
run_installed "$tmp/root/usr"

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
