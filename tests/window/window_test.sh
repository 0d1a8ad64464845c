#!/usr/bin/env bash
# The app in a real window on a virtual X server: real key presses and a real click through X, then a clean end
# by SIGTERM. Checks what the app logged (the keys it handled, the screen it went to) and that the window showed
# more than one flat colour. Exits 77 (skipped) when the X tools are not installed.
#
# usage: window_test.sh BRINDLE_EXECUTABLE
set -uo pipefail

app=${1:?usage: window_test.sh BRINDLE_EXECUTABLE}

for tool in Xvfb xdotool import convert; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "window_test: $tool is not installed (scripts/setup installs it); skipping" >&2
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

fail() {
    echo "window_test: FAILED: $*" >&2
    if [ -s "$tmp/app.err" ]; then
        echo "--- the app's standard error (last lines) ---" >&2
        tail -n 20 "$tmp/app.err" >&2
    fi
    exit 1
}

# Waits up to $1 tenths of a second for the command in the remaining arguments to succeed.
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

# The server picks a free display number itself and writes it to the descriptor it is given.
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
if [ -z "$wid" ]; then
    if app_running; then fail "no window named Brindle was mapped within 20 s"; fi
    wait "$app_pid"
    status=$?
    app_pid=""
    fail "the app ended (exit code $status) without mapping a window named Brindle"
fi

eval "$(xdotool getwindowgeometry --shell "$wid")"  # WIDTH, HEIGHT
[ "${WIDTH:-0}" -gt 0 ] && [ "${HEIGHT:-0}" -gt 0 ] || fail "cannot read the window's size"

shot() { import -window "$wid" "$1" 2>/dev/null; }
colours() { convert "$1" -format '%k' info: 2>/dev/null || echo 0; }
pixels_digest() { convert "$1" rgb:- 2>/dev/null | md5sum | cut -d' ' -f1; }
drawn() { shot "$tmp/first.png" && [ "$(colours "$tmp/first.png")" -gt 1 ]; }

# The first frame: the main menu is up once the window shows more than its background.
wait_for 100 drawn || fail "the window never showed more than one flat colour"

# Keys go to the focused window; with no window manager the pointer's window has it once asked for.
xdotool mousemove --window "$wid" $((WIDTH / 2)) $((HEIGHT / 2))
timeout 5 xdotool windowfocus --sync "$wid" || fail "the window did not take the keyboard focus"
xdotool key --delay 50 5 0 1 2 Return

# "Stock Take" is the first of the main menu's seven stacked full-width buttons, which share the visible area's
# height. Its centre in content units is (160, y0 + H / 14); in window pixels, through the letter-box
# (s = min(W/320, H/480), corner x0 = (320 - W/s) / 2, y0 = (480 - H/s) / 2), pixel = (content - corner) * s.
read -r click_x click_y < <(awk -v w="$WIDTH" -v h="$HEIGHT" 'BEGIN {
    s = (w / 320 < h / 480) ? w / 320 : h / 480
    vw = w / s; vh = h / s; x0 = (320 - vw) / 2; y0 = (480 - vh) / 2
    cx = 160; cy = y0 + vh / 14
    printf "%d %d\n", (cx - x0) * s + 0.5, (cy - y0) * s + 0.5 }')
shot "$tmp/before-click.png" || fail "cannot take a screenshot of the window"
before=$(pixels_digest "$tmp/before-click.png")
xdotool mousemove --window "$wid" "$click_x" "$click_y" click 1

# The screen it goes to looks different; waiting for that also means the keys, sent earlier, were taken.
changed() { shot "$tmp/after.png" && [ "$(pixels_digest "$tmp/after.png")" != "$before" ]; }
screen_changed=yes
wait_for 100 changed || screen_changed=no

shot "$tmp/final.png" || fail "cannot take a screenshot of the window"
final_colours=$(colours "$tmp/final.png")

app_running || fail "the app ended before it was asked to"
kill -TERM "$app_pid"
wait_for 100 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the app did not end within 10 s of SIGTERM"
wait "$app_pid"
app_status=$?
app_pid=""

failures=()
[ "$app_status" -eq 0 ] || failures+=("the app's exit code after SIGTERM was $app_status")
[ "$final_colours" -gt 1 ] || failures+=("the final screenshot is one flat colour")
[ "$screen_changed" = yes ] || failures+=("the window did not change after the click at ($click_x, $click_y)")

log="$tmp/docs/brindledebuglog.txt"
if [ -f "$log" ]; then
    for expected in "handling key 5" "handling key 0" "handling key 1" "handling key 2" "subMenu"; do
        grep -qF -- "$expected" "$log" || failures+=("the log has no line with \"$expected\"")
    done
else
    failures+=("the app wrote no log at $log")
fi

if [ ${#failures[@]} -gt 0 ]; then
    for f in "${failures[@]}"; do echo "window_test: $f" >&2; done
    if [ -f "$log" ]; then
        echo "--- the log (last lines) ---" >&2
        tail -n 30 "$log" >&2
    fi
    fail "${#failures[@]} expectation(s) not met (window ${WIDTH}x${HEIGHT}, clicked at $click_x,$click_y)"
fi
echo "window_test: passed (window ${WIDTH}x${HEIGHT}, $final_colours colours, clicked at $click_x,$click_y)"
