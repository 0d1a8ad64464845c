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

name=savedjobs_window_test
tools="jq import convert"
# shellcheck source=xvfb-lib.sh
. "$here/xvfb-lib.sh"
log="$tmp/docs/brindledebuglog.txt"

start_xvfb
cp "$here/../../demo/backoffice/PLUs.json" "$here/../../demo/backoffice/CaseList.json" "$fixture"/* "$tmp/docs/"
start_app
find_window
wait_first_frame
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

sleep 0.5
# The main menu's first button, then the sub-menu's second: seven and two stacked buttons of height H/7 - 4.
button_h=$(awk -v vh="$visible_height" 'BEGIN { printf "%.6f", vh / 7 - 4 }')
click 160 "$(awk -v h="$button_h" 'BEGIN { print 2 + h / 2 }')"
wait_for 50 said "subMenu" || fail "Stock Take did not open the sub-menu"
click 160 "$(awk -v h="$button_h" 'BEGIN { print h + 6 + h / 2 }')"
wait_for 50 said "pending uploads: 2" || fail "View List did not open the saved job list"
click 160 54   # the first job
wait_for 50 said "prefix: ST" || fail "the job did not open"
click 160 53   # its first line
click 278 197  # Units
xdotool key --delay 80 4 2 Return
sleep 0.4
click 80 287   # OK

items() { jq -c '.stockItems[0]' "$tmp/docs/ST1798000000.json" 2>/dev/null; }
saved() { [ "$(items)" = '{"plu":1001,"cases":1,"items":42,"total":48}' ]; }
wait_for 50 saved || fail "the job file's first line is $(items), not 42 units (cases of 6: total 48)"
wait_for 50 said "storing this stocktake to disk" || fail "the log does not say the job was stored"

stop_app
echo "savedjobs_window_test: ok"
