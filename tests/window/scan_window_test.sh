#!/usr/bin/env bash
# The answer to each scan in a real window on a virtual X server, as a person at the window sees and hears it: on
# the capture screen a code the catalogue holds flashes the barcode field green and one it lacks flashes it red;
# afterwards the name row says "Product not found" and row 7 shows the job so far, exactly as the headless run of the
# same steps draws them; and the tones reach the sound output (SDL's disk audio driver, writing to a file). The
# window is 640 x 960 pixels, twice the content area, so that its rows compare with the headless screenshot.
# Exits 77 (skipped) when the X tools are not installed.
#
# usage: scan_window_test.sh BRINDLE_EXECUTABLE DEMO_DATA_DIR
set -uo pipefail

app=${1:?usage: scan_window_test.sh BRINDLE_EXECUTABLE DEMO_DATA_DIR}
demo=${2:?usage: scan_window_test.sh BRINDLE_EXECUTABLE DEMO_DATA_DIR}

name=scan_window_test
tools="import convert compare od"
# shellcheck source=xvfb-lib.sh
. "$(dirname "$0")/xvfb-lib.sh"

found=5012345000107   # the demo's semi-skimmed milk
unknown=5012345000992 # a valid code of no product
for d in docs headless; do
    mkdir -p "$tmp/$d"
    cp "$demo/PLUs.json" "$demo/CaseList.json" "$tmp/$d/"
done

mkdir -p "$tmp/shots"
cat >"$tmp/steps.script" <<SCRIPT
tap "Stock Take"
tap "Stock Take"
key 27
type $found
key 13
wait 300
type $unknown
key 13
wait 300
expect-text "Product not found"
screenshot after.png
SCRIPT
SDL_AUDIODRIVER=dummy "$app" --headless --platform Linux --documents "$tmp/headless" --config "$tmp/hcfg" \
    --build-settings "$tmp/b.json" --script "$tmp/steps.script" --screenshots "$tmp/shots" >"$tmp/headless.out" 2>&1 ||
    fail "the headless run failed: $(tail -n 3 "$tmp/headless.out")"

start_xvfb 1280x1024
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$tmp/played.raw"
start_app --platform Linux --window 640x960
find_window
[ "$WIDTH" -eq 640 ] && [ "$HEIGHT" -eq 960 ] || fail "the window is ${WIDTH}x${HEIGHT}, not 640x960"
wait_first_frame

shot() { import -window "$wid" "$1" 2>/dev/null; }
crop() { convert "$1" -crop "$2" +repage "$3"; }
differing() { compare -metric AE -fuzz 10% "$1" "$2" null: 2>&1 | cut -d' ' -f1; }
# The barcode field's fill, left of its text: content (40, 50), in window pixels (80, 100).
fill() {
    import -window "$wid" -crop 1x1+80+100 +repage -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | head -n 1
}
white() { [ "$(fill)" = "#FFFFFF" ]; }
flashes() { # flashes RED|GREEN: the field shows that colour within a second
    local want=$1 seen
    for ((n = 0; n < 40; n++)); do
        seen=$(fill)
        case "$want:$seen" in
            GREEN:\#[0-3]?[A-F9][0-9A-F]??) return 0 ;;
            RED:\#[C-F]?[0-3]?[0-3]?) return 0 ;;
        esac
        sleep 0.025
    done
    echo "last seen $seen" >&2
    return 1
}

xdotool mousemove --window "$wid" 320 480
timeout 5 xdotool windowfocus --sync "$wid" || fail "the window did not take the keyboard focus"
first_button_y=$(awk -v w="$WIDTH" -v h="$HEIGHT" 'BEGIN { s = (w / 320 < h / 480) ? w / 320 : h / 480
    printf "%f\n", 2 + (h / s / 7 - 4) / 2 }')
click_at 160 "$first_button_y"
wait_for 50 said "showing scene subMenu" || fail "Stock Take did not open its sub-menu"
click_at 160 "$first_button_y"
wait_for 50 said "showing scene doThing" || fail "the start button did not open the capture screen"
xdotool key Escape
wait_for 50 said "TEXT ENTRY WAS CANCELLED" || fail "Escape did not close the Reference prompt"
wait_for 50 white || fail "the barcode field is $(fill) before any scan, not white"

xdotool type --delay 5 "$found"
xdotool key Return
flashes GREEN || fail "the barcode field did not flash green for a code of the catalogue"
wait_for 50 said "scan signal: good" || fail "the log does not say the good signal was given"
wait_for 20 white || fail "the green flash did not end"

xdotool type --delay 5 "$unknown"
xdotool key Return
flashes RED || fail "the barcode field did not flash red for a code of no product"
wait_for 50 said "scan signal: bad" || fail "the log does not say the bad signal was given"
wait_for 20 white || fail "the red flash did not end"

rows="640x70+0+180" # the product name field
row7="640x70+0+630" # the job so far
matches() {
    shot "$tmp/win.png" || return 1
    crop "$tmp/win.png" "$rows" "$tmp/win-name.png" && crop "$tmp/shots/after.png" "$rows" "$tmp/hl-name.png" &&
        crop "$tmp/win.png" "$row7" "$tmp/win-row7.png" && crop "$tmp/shots/after.png" "$row7" "$tmp/hl-row7.png" &&
        [ "$(differing "$tmp/win-name.png" "$tmp/hl-name.png")" -lt 200 ] &&
        [ "$(differing "$tmp/win-row7.png" "$tmp/hl-row7.png")" -lt 200 ]
}
wait_for 50 matches || fail "the name row and row 7 do not show what the headless run shows (name: $(differing \
    "$tmp/win-name.png" "$tmp/hl-name.png") pixels differ, row 7: $(differing "$tmp/win-row7.png" "$tmp/hl-row7.png"))"
# The comparison can fail: row 7 of the first frame (no capture screen) is far from it.
crop "$tmp/first-frame.png" "$row7" "$tmp/first-row7.png"
[ "$(differing "$tmp/win-row7.png" "$tmp/first-row7.png")" -ge 200 ] || fail "row 7 looks the same on the main menu"

stop_app
grep -qF "sound: scan tones play through disk" "$tmp/docs/brindledebuglog.txt" || fail "the tones did not reach SDL"
# Something other than silence was written: a sample of more than 1000 in size.
loud=$(od -An -v -t d2 -w2 "$tmp/played.raw" | awk '$1 > 1000 || $1 < -1000 { n++ } END { print n + 0 }')
[ "$loud" -gt 1000 ] || fail "the sound output received no tone ($loud loud samples)"
echo "$name: passed (name row: $(differing "$tmp/win-name.png" "$tmp/hl-name.png") pixels differ from the headless run," \
    "$loud loud samples played)"
