# What the install and package tests share: sourced, never run. Set `name` before sourcing. Gives $tmp (removed at
# the end), fail, ok, skip_part and run_installed PREFIX: the installed program's --version, decode of a label
# photograph, a headless script, and where it reads its build settings from.

tmp=$(mktemp -d "${TMPDIR:-/tmp}/brindle-$name.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
skip_part() { echo "skipped: $*"; }

# png_size FILE: the width and height in a PNG's header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d\n", $3 * 256 + $4, $7 * 256 + $8 }'; }

# run_installed PREFIX: the program installed in PREFIX, run from there in folders of its own.
run_installed() {
    local prefix=$1 app=$1/bin/brindle run=$tmp/run
    rm -rf "$run"
    mkdir -p "$run/home" "$run/docs" "$run/xdg/brindle"
    local out
    out=$("$app" --version 2>&1)
    [ "$out" = "Brindle $version" ] && ok "--version" || fail "--version printed: $out"

    # The decoder comes from PREFIX/libexec/brindle.
    local photo=$testdata/barcodes/ean8-1/1.png
    if [ -f "$photo" ]; then
        out=$("$app" decode "$photo" 2>&1)
        grep -qF "\"code\":\"$(tr -d '\n' <"${photo%.png}.txt")\"" <<<"$out" && ok "decode of a photograph" ||
            fail "decode of $photo: $out"
    else
        skip_part "decode: the photographs of $testdata/barcodes are absent"
    fi

    # A headless script with the build settings of the user's config folder ($XDG_CONFIG_HOME/brindle), found
    # without being named; the images come from PREFIX/share/brindle.
    printf '%s' '{"productionHost":"p.test","apiKey":"0123456789abcdef0123456789abcdef","logPassword":1,"supportMailbox":"m@test"}' \
        >"$run/xdg/brindle/build-settings.json"
    chmod 0644 "$run/xdg/brindle/build-settings.json"
    printf '%s\n' 'expect-text "Stock Take"' 'screenshot menu.png' 'expect-log-count 0 "cannot load image"' \
        "expect-log-count 1 \"installed in $prefix\"" \
        "expect-log-count 1 \"build settings: $run/xdg/brindle/build-settings.json (the user's config folder)\"" \
        'expect-log-count 1 "every user of this machine can read them (mode 0644)"' >"$run/menu.script"
    if env HOME="$run/home" XDG_CONFIG_HOME="$run/xdg" XDG_DATA_HOME="$run/data" \
        "$app" --headless --documents "$run/docs" --script "$run/menu.script" --screenshots "$run/shots" \
        >"$run/out" 2>&1 && [ -s "$run/shots/menu.png" ]; then
        ok "a headless script with the user's build settings"
    else
        fail "the headless script: $(tail -n 15 "$run/out")"
    fi
    grep -qF 0123456789abcdef "$run/out" && fail "the API key reached the console"

    # With none anywhere, the places looked in are named.
    if [ -e /etc/brindle/build-settings.json ]; then
        skip_part "no build settings: this machine has /etc/brindle/build-settings.json"
    else
        rm -f "$run/xdg/brindle/build-settings.json"
        printf '%s\n' 'expect-text "Stock Take"' >"$run/none.script"
        env HOME="$run/home" XDG_CONFIG_HOME="$run/xdg" XDG_DATA_HOME="$run/data" \
            "$app" --headless --documents "$run/docs" --script "$run/none.script" >"$run/out" 2>&1
        grep -qF "$run/xdg/brindle/build-settings.json (the user's config folder), then /etc/brindle/build-settings.json (the system's settings folder), then $prefix/bin/build-settings.json (beside the program)" "$run/out" &&
            ok "no build settings: every place is named" || fail "no build settings: $(grep -F 'build settings' "$run/out")"
    fi
}
