#!/usr/bin/env bash
# Keys as a desktop keyboard types them, in a real window on a virtual X server: a stock take whose reference is
# typed with capitals (Shift let go before the letter's key) and signs, a barcode typed into the number pad with a
# wrong last digit taken back by BackSpace, and Done, whose confirmation the log shows. The job file must hold the
# reference as typed and the one line. Exits 77 (skipped) when the X tools are not installed.
#
# usage: keys_window_test.sh BRINDLE_EXECUTABLE DEMO_DATA_DIR
set -uo pipefail

app=${1:?usage: keys_window_test.sh BRINDLE_EXECUTABLE DEMO_DATA_DIR}
data=${2:?usage: keys_window_test.sh BRINDLE_EXECUTABLE DEMO_DATA_DIR}
name=keys_window_test
tools="import convert"
# shellcheck source=xvfb-lib.sh
. "$(dirname "$0")/xvfb-lib.sh"

start_xvfb
cp "$data"/PLUs.json "$data"/CaseList.json "$tmp/docs/"
start_app
find_window
wait_for 100 said "start-up complete" || fail "the app did not finish starting"
wait_first_frame

first_button_y=$(awk -v w="$WIDTH" -v h="$HEIGHT" 'BEGIN { s = (w / 320 < h / 480) ? w / 320 : h / 480
    printf "%f\n", 2 + (h / s / 7 - 4) / 2 }')

xdotool mousemove --window "$wid" $((WIDTH / 2)) $((HEIGHT / 2))
timeout 5 xdotool windowfocus --sync "$wid" || fail "the window did not take the keyboard focus"

click_at 160 "$first_button_y"
wait_for 50 said "showing scene subMenu" || fail "Stock Take did not open its sub-menu"
click_at 160 "$first_button_y"
wait_for 50 said "showing scene doThing" || fail "the start button did not open the capture screen"
wait_for 50 said "Done Keyboard..." || fail "the Reference prompt did not open"
# A capital typed quickly: Shift goes up before the letter's key does.
xdotool keydown --delay 30 shift keydown a keyup shift keyup a
xdotool type --delay 30 "isle 3 DN-77"
xdotool key Return
wait_for 50 said "Input of data complete..." || fail "Return did not complete the Reference prompt"

# The barcode field, row 1 of the screen (45 units down, 35 high): its number pad takes BackSpace.
click_at 160 62.5
wait_for 50 said "GetNumber" || fail "the barcode field did not open the number pad"
xdotool type --delay 30 50123450001079
xdotool key BackSpace Return
wait_for 50 said "finding PLU for 5012345000107" || fail "BackSpace did not take the last digit back"
# Done: row 8 of the screen.
click_at 160 377.5
wait_for 50 said "queued ST" || fail "Done did not save the job"
wait_for 50 said "confirmation: Saved 1 line. 1 job waits to be sent." || fail "Done confirmed nothing"

job=$(ls "$tmp/docs"/ST*.json 2>/dev/null | head -n 1)
[ -n "$job" ] || fail "no job file was written"
grep -qF '"reference":"Aisle 3 DN-77"' "$job" || fail "the reference is not as typed: $(cat "$job")"
lines=$(grep -o '"plu":' "$job" | wc -l)
[ "$lines" -eq 1 ] || fail "the job file holds $lines lines, not 1: $(cat "$job")"

stop_app
echo "$name: passed (window ${WIDTH}x${HEIGHT}, job $(basename "$job"))"
