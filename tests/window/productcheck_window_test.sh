#!/usr/bin/env bash
# The product check screen in a real window on a virtual X server: a real click opens it from the main menu, a code
# typed on the keyboard and ended with Return shows the product's name and price. The window is 640 x 960 pixels,
# twice the content area, so its name and price rows can be compared with the headless run's screenshot of the same
# steps (drawn at twice the size too): they must match it and differ from the screen before Return.
# Exits 77 (skipped) when the X tools are not installed.
#
# usage: productcheck_window_test.sh BRINDLE_EXECUTABLE DEMO_DATA_DIR
set -uo pipefail

app=${1:?usage: productcheck_window_test.sh BRINDLE_EXECUTABLE DEMO_DATA_DIR}
demo=${2:?usage: productcheck_window_test.sh BRINDLE_EXECUTABLE DEMO_DATA_DIR}

name=productcheck_window_test
tools="import convert compare"
# shellcheck source=xvfb-lib.sh
. "$(dirname "$0")/xvfb-lib.sh"

code=5012345000107 # the demo's semi-skimmed milk, 1.45
for d in docs headless; do
    mkdir -p "$tmp/$d"
    cp "$demo/PLUs.json" "$demo/NonPLU.json" "$tmp/$d/"
done

# The same steps headless: the screenshots the window is held to.
mkdir -p "$tmp/shots"
cat >"$tmp/steps.script" <<SCRIPT
tap "Product Check"
type $code
screenshot before.png
key 13
expect-text "Semi-skimmed milk 2L"
expect-text "1.45"
screenshot after.png
SCRIPT
"$app" --headless --platform Linux --documents "$tmp/headless" --config "$tmp/hcfg" --build-settings "$tmp/b.json" \
    --script "$tmp/steps.script" --screenshots "$tmp/shots" >"$tmp/headless.out" 2>&1 ||
    fail "the headless run failed: $(tail -n 3 "$tmp/headless.out")"

start_xvfb 1280x1024
start_app --platform Linux --window 640x960
find_window
[ "$WIDTH" -eq 640 ] && [ "$HEIGHT" -eq 960 ] || fail "the window is ${WIDTH}x${HEIGHT}, not 640x960"

shot() { import -window "$wid" "$1" 2>/dev/null; }
drawn() { shot "$tmp/first.png" && [ "$(convert "$tmp/first.png" -format '%k' info: 2>/dev/null || echo 0)" -gt 1 ]; }
wait_for 100 drawn || fail "the window never showed more than one flat colour"

# "Product Check" is the main menu's second button: its centre in content units is (160, 102.86), twice that in pixels.
xdotool mousemove --window "$wid" 320 206 click 1
xdotool mousemove --window "$wid" 320 900
timeout 5 xdotool windowfocus --sync "$wid" || fail "the window did not take the keyboard focus"
# Rows of the content area, in window pixels: the barcode field (row 1), the name (row 2), the price field (row 3).
crop() { convert "$1" -crop "$2" +repage "$3"; }
differing() { compare -metric AE -fuzz 10% "$1" "$2" null: 2>&1 | cut -d' ' -f1; }
rows="640x70+0+180"   # the product name field
price="150x70+490+270" # the price field
matches_after() {
    shot "$tmp/win.png" || return 1
    crop "$tmp/win.png" "$rows" "$tmp/win-name.png" && crop "$tmp/shots/after.png" "$rows" "$tmp/hl-name.png" &&
        crop "$tmp/win.png" "$price" "$tmp/win-price.png" && crop "$tmp/shots/after.png" "$price" "$tmp/hl-price.png" &&
        [ "$(differing "$tmp/win-name.png" "$tmp/hl-name.png")" -lt 200 ] &&
        [ "$(differing "$tmp/win-price.png" "$tmp/hl-price.png")" -lt 100 ]
}
# The screen is open once its title line looks as the headless run's does.
opened() {
    shot "$tmp/open.png" && crop "$tmp/open.png" 640x90+0+0 "$tmp/win-title.png" &&
        crop "$tmp/shots/before.png" 640x90+0+0 "$tmp/hl-title.png" &&
        [ "$(differing "$tmp/win-title.png" "$tmp/hl-title.png")" -lt 100 ]
}
wait_for 100 opened || fail "the product check screen did not open after the click on Product Check"
xdotool type --delay 40 "$code"
xdotool key Return
wait_for 100 matches_after ||
    fail "the window's name and price rows do not show what the headless run shows (name: $(differing "$tmp/win-name.png" "$tmp/hl-name.png") pixels differ, price: $(differing "$tmp/win-price.png" "$tmp/hl-price.png"))"

# The check can fail: the same rows before Return (no product yet) are far from it.
crop "$tmp/shots/before.png" "$rows" "$tmp/hl-name-before.png"
[ "$(differing "$tmp/win-name.png" "$tmp/hl-name-before.png")" -ge 200 ] ||
    fail "the name row looks the same with and without the product"

stop_app
for expected in "DID show product check" "finding PLU for $code" "handling key 5"; do
    grep -qF -- "$expected" "$tmp/docs/brindledebuglog.txt" || fail "the log has no line with \"$expected\""
done
! grep -qF "PLU not found" "$tmp/docs/brindledebuglog.txt" || fail "the code was not found"
echo "productcheck_window_test: passed (name row: $(differing "$tmp/win-name.png" "$tmp/hl-name.png") pixels differ from the headless run, $(differing "$tmp/win-name.png" "$tmp/hl-name-before.png") from the screen before Return)"
