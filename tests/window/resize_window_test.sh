#!/usr/bin/env bash
# Resizing a real window on a virtual X server: the app opens at 360 x 640 pixels, the window is resized to 700 x 400
# with xdotool, and the main menu is laid out again for the new visible area: a click where Stock Take now is opens
# the Stock Take sub-menu (with the layout of 360 x 640 the same point is Product Check), and after going back and a
# resize to 360 x 640 the same holds for that layout.
# Exits 77 (skipped) when the X tools are not installed.
#
# usage: resize_window_test.sh BRINDLE_EXECUTABLE
set -uo pipefail

app=${1:?usage: resize_window_test.sh BRINDLE_EXECUTABLE}

name=resize_window_test
tools="import convert"
# shellcheck source=xvfb-lib.sh
. "$(dirname "$0")/xvfb-lib.sh"

start_xvfb 1280x1024
start_app --platform Linux --window 360x640
find_window
wait_for 100 said "start-up complete" || fail "the app did not complete its start-up"
wait_first_frame

# count_said TEXT: how many console lines hold TEXT.
count_said() { grep -cF -- "$1" "$tmp/app.out"; }

# resize W H TEXT: resizes the window and waits for the app to report its visible area as TEXT.
resize() {
    xdotool windowsize --sync "$wid" "$1" "$2" 2>/dev/null || xdotool windowsize "$wid" "$1" "$2"
    wait_for 100 said "visible area now $3" || fail "no new visible area ($3) was reported after resizing to $1x$2"
}

# click_content X Y W H: a click at content coordinates (X, Y) of a window of W x H pixels.
click_content() {
    read -r px py < <(awk -v x="$1" -v y="$2" -v w="$3" -v h="$4" 'BEGIN {
        s = (w / 320 < h / 480) ? w / 320 : h / 480
        vw = w / s; vh = h / s; if (vw < 320) vw = 320; if (vh < 480) vh = 480
        x0 = (320 - vw) / 2; y0 = (480 - vh) / 2
        printf "%d %d\n", (x - x0) * s + 0.5, (y - y0) * s + 0.5 }')
    xdotool mousemove --window "$wid" "$px" "$py" click 1
}

# The first menu button's middle, in content units, for a visible area from y0 of height vh (no site button):
# its top is y0 + 2 and its height vh / 7 - 4.
first_button_y() { awk -v y0="$1" -v vh="$2" 'BEGIN { printf "%.1f\n", y0 + 2 + (vh / 7 - 4) / 2 }'; }

resize 700 400 "840 x 480"
before=$(count_said "showing scene subMenu")
# Just below the first button's middle: with the menu still laid out for 360 x 640 this is Product Check.
click_content 160 "$(first_button_y 0 480 | awk '{ print $1 + 15 }')" 700 400
wait_for 50 bash -c "[ \$(grep -cF 'showing scene subMenu' '$tmp/app.out') -gt $before ]" ||
    fail "a click on Stock Take at 700x400 did not open its sub-menu (the menu was not laid out again)"
said "showing scene productCheck" && fail "the click at 700x400 reached Product Check: the old layout"

# Back on the main menu at 360 x 640: its first button again where that layout puts it.
resize 360 640 "320 x 568"
timeout 5 xdotool windowfocus --sync "$wid" >/dev/null 2>&1 || true
xdotool key --window "$wid" Escape
wait_for 50 bash -c "[ \$(grep -cF 'showing scene mainMenu' '$tmp/app.out') -ge 2 ]" || fail "Escape did not go back to the main menu"
before=$(count_said "showing scene subMenu")
click_content 160 "$(first_button_y -44.444 568.889)" 360 640
wait_for 50 bash -c "[ \$(grep -cF 'showing scene subMenu' '$tmp/app.out') -gt $before ]" ||
    fail "a click on Stock Take at 360x640 after the resizes did not open its sub-menu"
said "showing scene productCheck" && fail "a click at 360x640 reached Product Check"

stop_app
echo "$name: passed"
