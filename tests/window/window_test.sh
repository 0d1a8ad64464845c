#!/usr/bin/env bash
# The app in a real window on a virtual X server: real key presses and a real click through X, then a clean end
# by SIGTERM. Checks what the app logged (the keys it handled, the screen it went to) and that the window showed
# more than one flat colour. Exits 77 (skipped) when the X tools are not installed.
#
# usage: window_test.sh BRINDLE_EXECUTABLE
set -uo pipefail

app=${1:?usage: window_test.sh BRINDLE_EXECUTABLE}

name=window_test
tools="import convert"
# shellcheck source=xvfb-lib.sh
. "$(dirname "$0")/xvfb-lib.sh"

start_xvfb
start_app
find_window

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

stop_app

failures=()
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
