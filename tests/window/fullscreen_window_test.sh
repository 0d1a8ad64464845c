#!/usr/bin/env bash
# --fullscreen on a virtual X server of 800 x 600: the window covers the whole screen, the content is letter-boxed in
# it (a click where Stock Take is through the letter-box opens its sub-menu).
# Exits 77 (skipped) when the X tools are not installed.
#
# usage: fullscreen_window_test.sh BRINDLE_EXECUTABLE
set -uo pipefail

app=${1:?usage: fullscreen_window_test.sh BRINDLE_EXECUTABLE}

name=fullscreen_window_test
tools="import convert"
# shellcheck source=xvfb-lib.sh
. "$(dirname "$0")/xvfb-lib.sh"

start_xvfb 800x600
start_app --platform Linux --fullscreen
find_window
wait_for 100 said "start-up complete" || fail "the app did not complete its start-up"
full() {
    # Going full screen may map the window anew: the id is looked up each time.
    wid=$(xdotool search --onlyvisible --name Brindle 2>/dev/null | tail -n 1)
    [ -n "$wid" ] || return 1
    eval "$(xdotool getwindowgeometry --shell "$wid" 2>/dev/null)"
    [ "$WIDTH" = 800 ] && [ "$HEIGHT" = 600 ]
}
wait_for 50 full || fail "the window is ${WIDTH}x$HEIGHT, not the screen's 800x600"
wait_first_frame
# The first menu button's middle: its top is 2 and its height 480 / 7 - 4.
click_at 160 34
wait_for 50 said "showing scene subMenu" || fail "a click on Stock Take through the letter-box opened nothing"
stop_app
echo "$name: ok"
