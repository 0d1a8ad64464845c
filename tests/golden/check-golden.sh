#!/usr/bin/env bash
# The golden dumps: the real program, headless on its manual clock, runs screens.script over the fixture of
# documents/ and dumps the display tree of each main screen (dump NAME.json); each dump must equal its checked-in
# NAME.jsonl here, and a difference is printed as a unified diff. With BRINDLE_UPDATE_GOLDEN=1 the dumps are
# written here instead, for a change of layout made on purpose (the diff then shows in review).
#
# A golden dump is the tree one display object a line (its members without its children, as JSON), indented by its
# depth, so that each line of a diff names the object that changed. It is made stable first, so that it does not
# depend on the machine: the version of the build is written @BRINDLE_VERSION@, and every bound is rounded to a
# whole content unit, so that the last fraction of a text's measured size never decides. Nothing else in a dump
# depends on the date (the clock is the manual one), the folder or the machine; the fixture's settings name the
# device.
# usage: check-golden.sh BRINDLE_EXECUTABLE
set -uo pipefail
app=${1:?usage: check-golden.sh BRINDLE_EXECUTABLE}
here=$(cd "$(dirname "$0")" && pwd)
command -v jq >/dev/null || { echo "jq is not installed (scripts/setup installs it)" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/brindle-golden.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/docs" "$tmp/out"
cp "$here"/documents/*.json "$tmp/docs/"
printf '%s' '{"productionHost":"p.test","apiKey":"0123456789abcdef0123456789abcdef","logPassword":1,"supportMailbox":"m@test"}' \
    >"$tmp/build.json"

if ! "$app" --headless --platform Win --documents "$tmp/docs" --config "$tmp/cfg" --build-settings "$tmp/build.json" \
    --script "$here/screens.script" --screenshots "$tmp/out" >"$tmp/console" 2>"$tmp/err"; then
    echo "FAILED: screens.script did not run to its end" >&2
    cat "$tmp/err" >&2
    exit 1
fi
version=$("$app" --version | awk '{print $NF}')
[ -n "$version" ] || { echo "brindle --version printed no version" >&2; exit 1; }

stable() {
    jq -r --arg v "$version" '
        def lines(depth): ([range(depth) | "  "] | add // "") + (del(.children) | tojson),
                          (.children // [] | .[] | lines(depth + 1));
        walk(if type == "string" then split($v) | join("@BRINDLE_VERSION@")
             elif type == "object" and has("bounds") then .bounds |= map_values(round)
             else . end) | lines(0)' "$1"
}

failed=0
made=0
for dump in "$tmp"/out/*.json; do
    [ -e "$dump" ] || break
    name=$(basename "$dump" .json).jsonl
    made=$((made + 1))
    stable "$dump" >"$tmp/$name.stable" || { echo "FAILED: $(basename "$dump") is not JSON" >&2; failed=1; continue; }
    if [ "${BRINDLE_UPDATE_GOLDEN:-}" = 1 ]; then
        cmp -s "$tmp/$name.stable" "$here/$name" || echo "updated: $name"
        cp "$tmp/$name.stable" "$here/$name"
    elif [ ! -f "$here/$name" ]; then
        echo "FAILED: $name has no golden dump in tests/golden (BRINDLE_UPDATE_GOLDEN=1 writes it)" >&2
        failed=1
    elif ! diff -u --label "tests/golden/$name" --label "$name as the app now dumps it" "$here/$name" \
        "$tmp/$name.stable"; then
        echo "FAILED: $name differs from its golden dump (BRINDLE_UPDATE_GOLDEN=1 takes the new one)" >&2
        failed=1
    fi
done
[ "$made" -gt 0 ] || { echo "FAILED: screens.script made no dump" >&2; exit 1; }
# A golden dump that the script no longer makes would never be compared again.
for golden in "$here"/*.jsonl; do
    [ -e "$golden" ] || break
    name=$(basename "$golden")
    [ -f "$tmp/out/${name%.jsonl}.json" ] && continue
    if [ "${BRINDLE_UPDATE_GOLDEN:-}" = 1 ]; then
        rm "$golden"
        echo "removed: $name (screens.script no longer dumps it)"
    else
        echo "FAILED: screens.script no longer dumps $name" >&2
        failed=1
    fi
done
if [ "$failed" -eq 0 ]; then
    if [ "${BRINDLE_UPDATE_GOLDEN:-}" = 1 ]; then echo "$made golden dumps written"; else echo "$made golden dumps match"; fi
fi
exit "$failed"
