#!/usr/bin/env bash
# A saved job in a real window on a virtual X server: real clicks open the stock take list, the job and its first
# line, real key presses type a new unit count into the number pad, and a click on OK writes it to the job file.
# Exits 77 (skipped) when the X tools are not installed.
#
# usage: savedjobs_window_test.sh BRINDLE_EXECUTABLE
set -uo pipefail

app=${1:?usage: savedjobs_window_test.sh BRINDLE_EXECUTABLE}
here=$(cd "$(dirname "$0")" && pwd)
fixture="$here/../scripts/documents/saved-jobs"

for tool in Xvfb xdotool jq; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "savedjobs_window_test: $tool is not installed (scripts/setup installs it); skipping" >&2
        exit 77
    fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/brindle-window.XXXXXX")
xvfb_pid=""
app_pid=""
cleanup() {
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then kill -KILL "$app_pid" 2>/dev/null; fi
    if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
        kill -TERM "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

log="$tmp/docs/brindledebuglog.txt"
fail() {
    echo "savedjobs_window_test: FAILED: $*" >&2
    [ -s "$tmp/app.err" ] && tail -n 20 "$tmp/app.err" >&2
    [ -s "$tmp/app.out" ] && tail -n 30 "$tmp/app.out" >&2
    exit 1
}

wait_for() {
    local tenths=$1
    shift
    for ((i = 0; i < tenths; i++)); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    return 1
}

: >"$tmp/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.err" &
xvfb_pid=$!
wait_for 100 test -s "$tmp/display" || fail "Xvfb did not start: $(tail -n 3 "$tmp/xvfb.err")"
export DISPLAY=":$(head -n 1 "$tmp/display")"
unset WAYLAND_DISPLAY
export SDL_VIDEODRIVER=x11
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

mkdir -p "$tmp/docs" "$tmp/cfg"
cp "$here/../../demo/backoffice/PLUs.json" "$here/../../demo/backoffice/CaseList.json" "$fixture"/* "$tmp/docs/"
cat >"$tmp/b.json" <<'EOF'
{"productionHost":"p.test","apiKey":"0123456789abcdef0123456789abcdef","logPassword":1,"supportMailbox":"m@test"}
EOF

"$app" --documents "$tmp/docs" --config "$tmp/cfg" --build-settings "$tmp/b.json" >"$tmp/app.out" 2>"$tmp/app.err" &
app_pid=$!

wid=""
find_window() {
    wid=$(xdotool search --onlyvisible --name Brindle 2>/dev/null | head -n 1)
    [ -n "$wid" ] || ! kill -0 "$app_pid" 2>/dev/null
}
wait_for 200 find_window
[ -n "$wid" ] || fail "no window named Brindle was mapped within 20 s"
eval "$(xdotool getwindowgeometry --shell "$wid")"  # WIDTH, HEIGHT
xdotool mousemove --window "$wid" $((WIDTH / 2)) $((HEIGHT / 2))
timeout 5 xdotool windowfocus --sync "$wid" || fail "the window did not take the keyboard focus"

# Content positions are given from the top-left corner of the visible area; through the letter-box a content unit
# is s pixels, s = min(W/320, H/480), and the visible area starts at the window's corner.
scale=$(awk -v w="$WIDTH" -v h="$HEIGHT" 'BEGIN { s = (w / 320 < h / 480) ? w / 320 : h / 480; printf "%.6f", s }')
visible_height=$(awk -v h="$HEIGHT" -v s="$scale" 'BEGIN { printf "%.6f", h / s }')
click() {
    local px py
    read -r px py < <(awk -v x="$1" -v y="$2" -v s="$scale" 'BEGIN { printf "%d %d\n", x * s + 0.5, y * s + 0.5 }')
    xdotool mousemove --window "$wid" "$px" "$py" click 1
    sleep 0.4
}
in_output() { grep -qF -- "$1" "$tmp/app.out"; }

sleep 0.5
# The main menu's first button, then the sub-menu's second: seven and two stacked buttons of height H/7 - 4.
button_h=$(awk -v vh="$visible_height" 'BEGIN { printf "%.6f", vh / 7 - 4 }')
click 160 "$(awk -v h="$button_h" 'BEGIN { print 2 + h / 2 }')"
wait_for 50 in_output "subMenu" || fail "Stock Take did not open the sub-menu"
click 160 "$(awk -v h="$button_h" 'BEGIN { print h + 6 + h / 2 }')"
wait_for 50 in_output "pending uploads: 2" || fail "View List did not open the saved job list"
click 160 54   # the first job
wait_for 50 in_output "prefix: ST" || fail "the job did not open"
click 160 53   # its first line
click 278 197  # Units
xdotool key --delay 80 4 2 Return
sleep 0.4
click 80 287   # OK

items() { jq -c '.stockItems[0]' "$tmp/docs/ST1798000000.json" 2>/dev/null; }
saved() { [ "$(items)" = '{"plu":1001,"cases":1,"items":42,"total":48}' ]; }
wait_for 50 saved || fail "the job file's first line is $(items), not 42 units (cases of 6: total 48)"
wait_for 50 in_output "storing this stocktake to disk" || fail "the log does not say the job was stored"

kill -TERM "$app_pid"
wait_for 100 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the app did not end within 10 s of SIGTERM"
wait "$app_pid"
status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "the app's exit code after SIGTERM was $status"
echo "savedjobs_window_test: ok"
