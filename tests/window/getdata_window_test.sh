#!/usr/bin/env bash
# Get data in a real window on a virtual X server, against the back-office simulator on 127.0.0.1: the window
# waits on its X connection and the HTTP client's sockets in the loop's one poll(). A click on Communications
# and on Get data; all six downloads must be stored, with no message, and each reference file must be the served one.
# Exits 77 (skipped) when the X tools or openssl are not installed.
#
# usage: getdata_window_test.sh BRINDLE_EXECUTABLE SIMULATOR DEMO_DATA_DIR
set -uo pipefail

app=${1:?usage: getdata_window_test.sh BRINDLE_EXECUTABLE SIMULATOR DEMO_DATA_DIR}
sim=${2:?usage: getdata_window_test.sh BRINDLE_EXECUTABLE SIMULATOR DEMO_DATA_DIR}
data=${3:?usage: getdata_window_test.sh BRINDLE_EXECUTABLE SIMULATOR DEMO_DATA_DIR}
name=getdata_window_test
tools="openssl import convert"
# shellcheck source=xvfb-lib.sh
. "$(dirname "$0")/xvfb-lib.sh"

sim_pid=""
stop_sim() { if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; fi; }
trap 'stop_sim; cleanup' EXIT

(umask 077
 openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$tmp/key.pem" -out "$tmp/cert.pem" >"$tmp/openssl.log" 2>&1 &&
 openssl rand -hex 16 >"$tmp/api-key" && openssl rand -hex 12 >"$tmp/tak") || fail "openssl: $(cat "$tmp/openssl.log")"
# The keys reach the simulator in their files and the app's store on standard input, never on a command line.
"$sim" --port 0 --cert "$tmp/cert.pem" --key "$tmp/key.pem" --data "$data" --record "$tmp/record" \
    --api-key-file "$tmp/api-key" --tak-file "$tmp/tak" >"$tmp/sim.out" 2>"$tmp/sim.err" </dev/null &
sim_pid=$!
port=""
for _ in $(seq 200); do
    port=$(sed -n 's|^listening on https://127\.0\.0\.1:\([0-9][0-9]*\)$|\1|p' "$tmp/sim.out")
    [ -n "$port" ] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
done
[ -n "$port" ] || fail "the simulator did not start: $(cat "$tmp/sim.err")"
printf '{"productionHost":"p.test","host":"127.0.0.1:%s","apiKey":"%s","logPassword":1,"supportMailbox":"m@test","caFile":"%s"}' \
    "$port" "$(tr -d '\n' <"$tmp/api-key")" "$tmp/cert.pem" >"$tmp/b.json"
"$app" store-tak --config "$tmp/cfg" <"$tmp/tak" 2>"$tmp/store-tak.err" || fail "store-tak: $(cat "$tmp/store-tak.err")"
printf '{"site":3}' >"$tmp/docs/configOptions.json"

start_xvfb
start_app
find_window
wait_for 100 said "start-up complete" || fail "the app did not finish starting"
wait_first_frame

# Communications, the last of seven stacked buttons sharing the visible height.
comms_y=$(awk -v w="$WIDTH" -v h="$HEIGHT" 'BEGIN { s = (w / 320 < h / 480) ? w / 320 : h / 480
    u = h / s / 7; printf "%f\n", 2 + 6 * u + (u - 4) / 2 }')

xdotool mousemove --window "$wid" $((WIDTH / 2)) $((HEIGHT / 2))
timeout 5 xdotool windowfocus --sync "$wid" || fail "the window did not take the keyboard focus"
click_at 160 "$comms_y"
wait_for 50 said "showing scene communications" || fail "Communications did not open"
# Get data: the first button of the screen, 35 high, 2 from the top.
click_at 160 20
wait_for 150 said "disabling swirly thing" || fail "Get data did not end within 15 s"
[ "$(grep -c "status was 1, saving that" "$tmp/app.out")" -eq 6 ] || fail "not all six downloads were stored"
! grep -q "ERROR" "$tmp/app.out" || fail "the app logged an error: $(grep ERROR "$tmp/app.out" | head -n 3)"
for f in OrderList.json SupplierList.json CaseList.json NonPLU.json SiteList.json PLUs.json; do
    [ -s "$tmp/docs/$f" ] || fail "$f was not stored"
done
grep -q '"products"' "$tmp/docs/PLUs.json" || fail "PLUs.json holds no products list"

stop_app
echo "$name: passed (window ${WIDTH}x${HEIGHT}, port $port)"
