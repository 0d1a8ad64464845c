#!/usr/bin/env bash
# `cmake --install` of the build into a prefix of its own: every file where a Linux desktop looks for it, the desktop
# entry and the AppStream data valid, and the installed program working from there, and again after the whole
# tree is moved elsewhere (it finds its data and its decoder from its own prefix).
# usage: install-test.sh BUILD_DIR APP_ID VERSION TESTDATA
set -uo pipefail
build=${1:?usage: install-test.sh BUILD_DIR APP_ID VERSION TESTDATA}
id=${2:?} version=${3:?} testdata=${4:?}
name=install
# shellcheck source=installed-lib.sh
. "$(dirname "$0")/installed-lib.sh"

cmake --install "$build" --prefix "$tmp/a/usr" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; exit 1; }
p=$tmp/a/usr
for f in bin/brindle libexec/brindle/brindle-decoder share/brindle/images/comms_icon.png \
    share/applications/$id.desktop share/metainfo/$id.metainfo.xml share/icons/hicolor/scalable/apps/$id.svg \
    share/man/man1/brindle.1.gz share/doc/brindle/README.md share/doc/brindle/copyright \
    share/doc/brindle/changelog.gz share/doc/brindle/examples/$id.desktop \
    share/doc/brindle/examples/build-settings.example.json; do
    [ -f "$p/$f" ] || fail "$f is not installed"
done
# The installed README's links, and those of the pages it links to, lead to installed files.
doc=$p/share/doc/brindle
links=0
for page in "$doc"/README.md "$doc"/CONTRIBUTING.md "$doc"/docs/*.md; do
    [ -f "$page" ] || { fail "${page#"$p"/} is not installed"; continue; }
    while IFS= read -r target; do
        # A target with a space is no link (code in backticks that reads like one).
        case $target in http://* | https://* | mailto:* | '#'* | '' | *' '*) continue ;; esac
        links=$((links + 1))
        [ -e "$(dirname "$page")/${target%%#*}" ] || fail "${page#"$p"/} links to $target, which is not installed"
    done < <(grep -o '](\([^)]*\))' "$page" | sed 's/^](\(.*\))$/\1/')
done
[ "$links" -gt 20 ] && ok "$links links of the installed documentation" || fail "only $links links were found"
for size in 48 128 256; do
    icon=$p/share/icons/hicolor/${size}x$size/apps/$id.png
    [ -f "$icon" ] && [ "$(png_size "$icon")" = "${size}x$size" ] || fail "no ${size}x$size icon $icon"
done
[ -x "$p/bin/brindle" ] && [ -x "$p/libexec/brindle/brindle-decoder" ] || fail "the programs are not executable"
[ -e "$p/bin/brindle-decoder" ] && fail "the decoder is installed in bin"
grep -qx "Icon=$id" "$p/share/applications/$id.desktop" || fail "the desktop entry does not name the icon $id"
grep -qx "Exec=brindle --fullscreen" "$p/share/doc/brindle/examples/$id.desktop" ||
    fail "the autostart example does not start it full screen"
zcat "$p/share/man/man1/brindle.1.gz" | grep -qF "/etc/brindle/build" || fail "the manual page does not name /etc/brindle"

if command -v desktop-file-validate >/dev/null; then
    out=$(desktop-file-validate "$p/share/applications/$id.desktop" "$p/share/doc/brindle/examples/$id.desktop" 2>&1)
    [ -z "$out" ] && ok "desktop-file-validate" || fail "desktop-file-validate: $out"
else
    skip_part "desktop-file-validate is not installed (Debian: desktop-file-utils; scripts/setup installs it)"
fi
if command -v appstreamcli >/dev/null; then
    out=$(appstreamcli validate --no-net "$p/share/metainfo/$id.metainfo.xml" 2>&1) && ok "appstreamcli validate" ||
        fail "appstreamcli validate: $out"
else
    skip_part "appstreamcli is not installed (Debian: appstream; scripts/setup installs it)"
fi

run_installed "$p"
# Relocatable: the same tree, moved, still finds everything under its new prefix.
mv "$tmp/a" "$tmp/moved"
run_installed "$tmp/moved/usr"

# An installed tree without its images and decoder looks for them only under its prefix, never in a folder above it
# nor in the tree it was built from, and says where it looked.
p=$tmp/moved/usr
rm -rf "$p/share/brindle/images" "$p/libexec/brindle/brindle-decoder"
cp -r "$(dirname "$0")/../../images" "$tmp/moved/images"
icon=$p/share/brindle/images/comms_icon.png
printf '%s\n' 'expect-text "Stock Take"' "expect-log-count 1 \"display: cannot load image $icon\"" \
    'expect-log-count 0 "display: cannot load image images/"' >"$tmp/no-images.script"
mkdir -p "$tmp/no-images/docs"
if "$p/bin/brindle" --headless --documents "$tmp/no-images/docs" --config "$tmp/no-images/cfg" \
    --build-settings "$tmp/no-images/missing.json" --script "$tmp/no-images.script" >"$tmp/no-images/out" 2>&1; then
    ok "missing images are looked for under the prefix only"
else
    fail "missing images: $(grep -E 'cannot load image|FAILED|line' "$tmp/no-images/out" | head -5)"
fi
out=$("$p/bin/brindle" decode "$tmp/moved/images/comms_icon.png" 2>&1)
grep -qF "it is looked for only in $p/libexec/brindle/brindle-decoder (the program is installed in $p)" <<<"$out" &&
    ok "a missing decoder names where it was looked for" || fail "a missing decoder: $out"

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
