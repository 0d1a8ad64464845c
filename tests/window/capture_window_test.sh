#!/usr/bin/env bash
# A stock take in a real window on a virtual X server, as a person with a keyboard-wedge scanner does it: a click on
# Stock Take and on the sub-menu's start button, Escape to skip the reference, two codes typed with Return 5 ms a
# key (repeated digits included), a click on Done. The job file must hold the two lines.
# Exits 77 (skipped) when the X tools are not installed.
#
# usage: capture_window_test.sh BRINDLE_EXECUTABLE DEMO_DATA_DIR
set -uo pipefail

app=${1:?usage: capture_window_test.sh BRINDLE_EXECUTABLE DEMO_DATA_DIR}
data=${2:?usage: capture_window_test.sh BRINDLE_EXECUTABLE DEMO_DATA_DIR}
name=capture_window_test
tools="import convert"
# shellcheck source=xvfb-lib.sh
. "$(dirname "$0")/xvfb-lib.sh"

start_xvfb
cp "$data"/PLUs.json "$data"/CaseList.json "$tmp/docs/"
start_app
find_window
wait_for 100 said "start-up complete" || fail "the app did not finish starting"
wait_first_frame

# The first of seven stacked buttons sharing the visible height: its centre 2 + (H / 7 - 4) / 2 from the top.
first_button_y=$(awk -v w="$WIDTH" -v h="$HEIGHT" 'BEGIN { s = (w / 320 < h / 480) ? w / 320 : h / 480
    printf "%f\n", 2 + (h / s / 7 - 4) / 2 }')

xdotool mousemove --window "$wid" $((WIDTH / 2)) $((HEIGHT / 2))
timeout 5 xdotool windowfocus --sync "$wid" || fail "the window did not take the keyboard focus"

click_at 160 "$first_button_y"
wait_for 50 said "showing scene subMenu" || fail "Stock Take did not open its sub-menu"
click_at 160 "$first_button_y"
wait_for 50 said "showing scene doThing" || fail "the start button did not open the capture screen"
xdotool key Escape
wait_for 50 said "TEXT ENTRY WAS CANCELLED" || fail "Escape did not close the Reference prompt"
xdotool type --delay 5 5012345000107
xdotool key Return
wait_for 50 said "finding PLU for 5012345000107" || fail "the first code was not scanned whole"
xdotool type --delay 5 5012345000114
xdotool key Return
wait_for 50 said "finding PLU for 5012345000114" || fail "the second code was not scanned whole"
# Done: row 8 of the screen, 45 units a row, 35 high.
click_at 160 377.5
wait_for 50 said "queued ST" || fail "Done did not save the job"

job=$(ls "$tmp/docs"/ST*.json 2>/dev/null | head -n 1)
[ -n "$job" ] || fail "no job file was written"
lines=$(grep -o '"plu":' "$job" | wc -l)
[ "$lines" -eq 2 ] || fail "the job file holds $lines lines, not 2: $(cat "$job")"
grep -q '"plu":1001' "$job" && grep -q '"plu":1002' "$job" || fail "the job file lacks a product: $(cat "$job")"

stop_app
echo "$name: passed (window ${WIDTH}x${HEIGHT}, job $(basename "$job"))"
