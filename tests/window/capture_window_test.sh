#!/usr/bin/env bash
# A stock take in a real window on a virtual X server, as a person with a keyboard-wedge scanner does it: a click on
# Stock Take and on the sub-menu's start button, Escape to skip the reference, two codes typed with Return, a click
# on Done. The job file must hold the two lines. Exits 77 (skipped) when the X tools are not installed.
#
# usage: capture_window_test.sh BRINDLE_EXECUTABLE DEMO_DATA_DIR
set -uo pipefail

app=${1:?usage: capture_window_test.sh BRINDLE_EXECUTABLE DEMO_DATA_DIR}
data=${2:?usage: capture_window_test.sh BRINDLE_EXECUTABLE DEMO_DATA_DIR}

for tool in Xvfb xdotool import; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "capture_window_test: $tool is not installed (scripts/setup installs it); skipping" >&2
        exit 77
    fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/brindle-capture-window.XXXXXX")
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

fail() {
    echo "capture_window_test: FAILED: $*" >&2
    [ -s "$tmp/app.out" ] && { echo "--- the app's console (last lines) ---" >&2; tail -n 30 "$tmp/app.out" >&2; }
    [ -s "$tmp/app.err" ] && { echo "--- the app's standard error ---" >&2; tail -n 10 "$tmp/app.err" >&2; }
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
app_running() { kill -0 "$app_pid" 2>/dev/null; }
said() { grep -qF -- "$1" "$tmp/app.out"; }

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
cp "$data"/PLUs.json "$data"/CaseList.json "$tmp/docs/"
cat >"$tmp/b.json" <<'EOF'
{"productionHost":"p.test","apiKey":"0123456789abcdef0123456789abcdef","logPassword":1,"supportMailbox":"m@test"}
EOF

"$app" --documents "$tmp/docs" --config "$tmp/cfg" --build-settings "$tmp/b.json" >"$tmp/app.out" 2>"$tmp/app.err" &
app_pid=$!

wid=""
find_window() {
    wid=$(xdotool search --onlyvisible --name Brindle 2>/dev/null | head -n 1)
    [ -n "$wid" ] || ! app_running
}
wait_for 200 find_window
[ -n "$wid" ] || fail "no window named Brindle was mapped within 20 s"
wait_for 100 said "start-up complete" || fail "the app did not finish starting"
eval "$(xdotool getwindowgeometry --shell "$wid")"  # WIDTH, HEIGHT

# Content coordinates to window pixels through the letter-box; y is given from the top of the visible area.
click() {
    local px py
    read -r px py < <(awk -v w="$WIDTH" -v h="$HEIGHT" -v cx="$1" -v cy="$2" 'BEGIN {
        s = (w / 320 < h / 480) ? w / 320 : h / 480
        vw = w / s; vh = h / s; x0 = (320 - vw) / 2; y0 = (480 - vh) / 2
        printf "%d %d\n", (cx - x0) * s + 0.5, cy * s + 0.5 }')
    xdotool mousemove --window "$wid" "$px" "$py" click 1
}
# The first of seven stacked buttons sharing the visible height: its centre 2 + (H / 7 - 4) / 2 from the top.
first_button_y=$(awk -v w="$WIDTH" -v h="$HEIGHT" 'BEGIN { s = (w / 320 < h / 480) ? w / 320 : h / 480
    printf "%f\n", 2 + (h / s / 7 - 4) / 2 }')

xdotool mousemove --window "$wid" $((WIDTH / 2)) $((HEIGHT / 2))
timeout 5 xdotool windowfocus --sync "$wid" || fail "the window did not take the keyboard focus"

click 160 "$first_button_y"
wait_for 50 said "showing scene subMenu" || fail "Stock Take did not open its sub-menu"
click 160 "$first_button_y"
wait_for 50 said "showing scene doThing" || fail "the start button did not open the capture screen"
xdotool key Escape
wait_for 50 said "TEXT ENTRY WAS CANCELLED" || fail "Escape did not close the Reference prompt"
xdotool type --delay 1 5012345000107
xdotool key Return
wait_for 50 said "finding PLU for 5012345000107" || fail "the first code was not scanned"
xdotool type --delay 1 5012345000114
xdotool key Return
wait_for 50 said "finding PLU for 5012345000114" || fail "the second code was not scanned"
import -window "$wid" "$tmp/capture.png" 2>/dev/null
# Done: row 8 of the screen, 45 units a row, 35 high.
click 160 377.5
wait_for 50 said "queued ST" || fail "Done did not save the job"

job=$(ls "$tmp/docs"/ST*.json 2>/dev/null | head -n 1)
[ -n "$job" ] || fail "no job file was written"
lines=$(grep -o '"plu":' "$job" | wc -l)
[ "$lines" -eq 2 ] || fail "the job file holds $lines lines, not 2: $(cat "$job")"
grep -q '"plu":1001' "$job" && grep -q '"plu":1002' "$job" || fail "the job file lacks a product: $(cat "$job")"

kill -TERM "$app_pid"
wait_for 100 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the app did not end within 10 s of SIGTERM"
wait "$app_pid"
status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "the app's exit code after SIGTERM was $status"
echo "capture_window_test: passed (window ${WIDTH}x${HEIGHT}, job $(basename "$job"))"
