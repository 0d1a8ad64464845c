#!/usr/bin/env bash
# The command line of the real program: what each way of calling it prints and the status it ends with.
# usage: command-line-test.sh BRINDLE_EXECUTABLE RUN_SCRIPTS
set -uo pipefail
app=${1:?usage: command-line-test.sh BRINDLE_EXECUTABLE RUN_SCRIPTS}
runscripts=${2:?usage: command-line-test.sh BRINDLE_EXECUTABLE RUN_SCRIPTS}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/brindle-cli.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
printf '%s' '{"productionHost":"p.test","apiKey":"0123456789abcdef0123456789abcdef","logPassword":1,"supportMailbox":"m@test"}' >"$tmp/build.json"

# check NAME STATUS TEXT -- COMMAND...: COMMAND ends with STATUS and its output (both streams) holds TEXT.
check() {
    local name=$1 status=$2 text=$3
    shift 4
    local out rc
    out=$("$@" 2>&1 </dev/null)
    rc=$?
    if [ "$rc" -ne "$status" ] || ! grep -qF -- "$text" <<<"$out"; then
        echo "FAILED: $name: status $rc (wanted $status), output without \"$text\":"
        echo "$out" | head -20
        failures=$((failures + 1))
    else
        echo "ok: $name"
    fi
}
docs=(--documents "$tmp/docs" --config "$tmp/cfg" --build-settings "$tmp/build.json")
mkdir -p "$tmp/docs"

# The version of the build, as CMake's project version gives it.
version=${BRINDLE_VERSION:?BRINDLE_VERSION: the version of the build (CTest sets it from the CMake project version)}
check "--version" 0 "Brindle $version" -- "$app" --version
for word in resolve store-tak decode check --window --fullscreen --headless --script --screenshots --until-stopped \
    --version '$BRINDLE_BUILD_SETTINGS' '$XDG_CONFIG_HOME/brindle/build-settings.json' /etc/brindle/build-settings.json \
    'build-settings.json beside the program'; do
    check "--help names $word" 0 "$word" -- "$app" --help
done
check "--help lists the script commands" 0 'expect-log-count N "TEXT"' -- "$app" --help
check "resolve --help" 0 "usage: brindle resolve" -- "$app" resolve --help
check "resolve with an unknown option" 2 "unknown option --nonsense" -- "$app" resolve "${docs[@]}" --nonsense 123
check "resolve without a product list" 2 "no product list is loaded" -- "$app" resolve "${docs[@]}" 123
echo '[{"plu": 1' >"$tmp/docs/PLUs.json"
check "resolve with a damaged product list" 2 "PLUs.json cannot be read" -- "$app" resolve "${docs[@]}" 123
echo '[]' >"$tmp/docs/PLUs.json"
chmod 000 "$tmp/docs/PLUs.json"
if [ "$(id -u)" -ne 0 ]; then
    check "resolve with an unreadable product list" 2 "PLUs.json cannot be read" -- "$app" resolve "${docs[@]}" 123
fi
rm -f "$tmp/docs/PLUs.json"
check "store-tak --help" 0 "usage: brindle store-tak" -- "$app" store-tak --help
check "decode --help" 0 "usage: brindle decode" -- "$app" decode --help
check "--window too small" 2 "at least 100x100" -- "$app" --window 10x10
check "--headless without --script" 2 "--headless needs --script FILE" -- "$app" --headless "${docs[@]}"
check "--until-stopped with a window" 2 "--until-stopped goes with --headless" -- "$app" --until-stopped

echo 0123456789abcdef01234567 >"$tmp/tak"
check "store-tak, a new store" 0 "the key is stored in $tmp/newcfg/credentials.sealed" -- \
    bash -c '"$0" store-tak --config "$1" <"$2"' "$app" "$tmp/newcfg" "$tmp/tak"
check "store-tak, replacing a key" 0 "replacing the key that store held" -- \
    bash -c '"$0" store-tak --config "$1" <"$2"' "$app" "$tmp/newcfg" "$tmp/tak"
# An endless input, or a line far longer than a key, is refused at once and the stored key stays.
cp "$tmp/newcfg/credentials.sealed" "$tmp/sealed-before"
check "store-tak, an endless input" 2 "the key is longer than 1024 characters; nothing was stored" -- \
    timeout 20 bash -c '"$0" store-tak --config "$1" </dev/zero' "$app" "$tmp/newcfg"
check "store-tak, a line too long" 2 "the key is longer than 1024 characters; nothing was stored" -- \
    bash -c 'head -c 100000 /dev/zero | tr "\0" k | "$0" store-tak --config "$1"' "$app" "$tmp/newcfg"
check "store-tak, a key of 1024 characters ending its line with CR LF" 0 "the key is stored in $tmp/cr/" -- \
    bash -c 'printf "%s\r\n" "$(head -c 1024 /dev/zero | tr "\0" k)" | "$0" store-tak --config "$1"' "$app" "$tmp/cr"
check "store-tak, a key of 1025 characters" 2 "the key is longer than 1024 characters" -- \
    bash -c 'printf "%s\n" "$(head -c 1025 /dev/zero | tr "\0" k)" | "$0" store-tak --config "$1"' "$app" "$tmp/cr"
cmp -s "$tmp/newcfg/credentials.sealed" "$tmp/sealed-before" ||
    { echo "FAILED: a refused key changed the store"; failures=$((failures + 1)); }

# The screenshots folder of a script is made when it is missing.
printf 'expect-text "Stock Take"\nscreenshot menu.png\n' >"$tmp/shot.script"
check "--screenshots makes its folder" 0 "" -- "$app" --headless "${docs[@]}" --script "$tmp/shot.script" \
    --screenshots "$tmp/new/shots"
[ -s "$tmp/new/shots/menu.png" ] || { echo "FAILED: no screenshot in the folder made for it"; failures=$((failures + 1)); }

# Build settings in a folder that others can write are refused, on the console and in the log, and the app starts
# without them.
mkdir -p "$tmp/open" && chmod 0777 "$tmp/open" && cp "$tmp/build.json" "$tmp/open/build.json"
printf 'expect-text "Stock Take"\n' >"$tmp/menu.script"
"$app" --headless --documents "$tmp/docs" --config "$tmp/cfg" --build-settings "$tmp/open/build.json" \
    --script "$tmp/menu.script" >"$tmp/open.out" 2>"$tmp/open.err" </dev/null
rc=$?
why="build settings $tmp/open/build.json is refused: it lies in the folder $tmp/open, which users other than its"
why="$why owner can write (mode 0777)"
if [ "$rc" -ne 0 ] || ! grep -qF "brindle: ERROR: $why" "$tmp/open.err" || ! grep -qF "ERROR: $why" "$tmp/open.out" ||
    grep -qF "0123456789abcdef" "$tmp/open.out" "$tmp/open.err"; then
    echo "FAILED: build settings in a folder others can write: status $rc, console and log:"
    cat "$tmp/open.err" "$tmp/open.out" | head -20
    failures=$((failures + 1))
else
    echo "ok: build settings in a folder others can write are refused"
fi

# The live colours only for the production back office: with no build settings, or none naming a host, nothing live
# is in use and the main menu looks as a test build's does.
printf '%s' '{"productionHost":"p.test","host":"t.test","apiKey":"0123456789abcdef0123456789abcdef","logPassword":1,
    "supportMailbox":"m@test"}' >"$tmp/test-host.json"
printf '%s' '{"apiKey":"0123456789abcdef0123456789abcdef","logPassword":1,
    "supportMailbox":"m@test"}' >"$tmp/no-host.json"
printf 'expect-text "Stock Take"\nscreenshot menu.png\n' >"$tmp/colours.script"
for run in build test-host no-host missing; do
    "$app" --headless --documents "$tmp/docs" --config "$tmp/cfg" --build-settings "$tmp/$run.json" \
        --script "$tmp/colours.script" --screenshots "$tmp/colours-$run" >/dev/null 2>&1 </dev/null
done
if ! cmp -s "$tmp/colours-test-host/menu.png" "$tmp/colours-missing/menu.png" ||
    ! cmp -s "$tmp/colours-test-host/menu.png" "$tmp/colours-no-host/menu.png" ||
    cmp -s "$tmp/colours-test-host/menu.png" "$tmp/colours-build/menu.png"; then
    echo "FAILED: with no back office the main menu is not in the test colours (or the live build is)"
    failures=$((failures + 1))
else
    echo "ok: the test colours with no back office, the live ones with the production host"
fi

# run-scripts.sh keeps a failed run's folder and says where.
printf 'screenshot before.png\nexpect-text "Nothing shows this"\n' >"$tmp/fails.script"
out=$("$runscripts" "$app" "$tmp/fails.script" 2>&1)
kept=$(sed -n 's/^kept: \([^ ]*\) .*/\1/p' <<<"$out")
if [ -z "$kept" ] || [ ! -s "$kept/shots/before.png" ] || ! grep -q "Nothing shows this" "$kept/err"; then
    echo "FAILED: run-scripts.sh did not keep the failed run's output and screenshot:"
    echo "$out"
    failures=$((failures + 1))
else
    echo "ok: run-scripts.sh keeps $kept"
fi
[ -n "$kept" ] && case "$kept" in "${TMPDIR:-/tmp}"/brindle-script.*) rm -rf "$kept" ;; esac

# The build settings hold the API key: the copy the build puts beside the program is its owner's alone, and so is
# one the copy step makes from a source that others may read.
checkMode() {
    local name=$1 file=$2 mode
    mode=$(stat -c %a "$file" 2>/dev/null)
    if [ "$mode" != 600 ]; then
        echo "FAILED: $name: $file has mode ${mode:-(none)}, not 600"
        failures=$((failures + 1))
    else
        echo "ok: $name"
    fi
}
checkMode "the build's build settings" "$(dirname "$app")/build-settings.json"
src=$(cd "$(dirname "$0")/../.." && pwd)
cp "$src/config/build-settings.example.json" "$tmp/shared.json" && chmod 664 "$tmp/shared.json"
cmake -DSRC="$tmp/shared.json" -DDST="$tmp/copied/build-settings.json" -P "$src/config/copy-if-absent.cmake"
checkMode "build settings copied from a file others may read" "$tmp/copied/build-settings.json"
chmod 664 "$tmp/copied/build-settings.json"
cmake -DSRC="$tmp/shared.json" -DDST="$tmp/copied/build-settings.json" -P "$src/config/copy-if-absent.cmake"
checkMode "build settings left readable by others by an earlier build" "$tmp/copied/build-settings.json"

echo "$failures failed"
[ "$failures" -eq 0 ]
