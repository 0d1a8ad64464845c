#!/usr/bin/env bash
# Runs every *.script here through the real program, headless, each in a fresh documents folder. A script's
# leading comment lines may set up the run:
#   # platform: NAME      the platform name the app goes by (default Win)
#   # settings: {JSON}    written as configOptions.json before the start
#   # file NAME: TEXT     written into the documents folder before the start
#   # send-tcp PORT: TEXT a line sent to 127.0.0.1:PORT as soon as the app listens there (a network scanner)
#   # backoffice: TAK     the back-office simulator (beside the executable) on 127.0.0.1 with the demo data,
#                         accepting TAK; the build settings point the app at it
# Mail always goes to outbox/ of the documents folder. The log password of the build settings is 1.
# usage: run-scripts.sh BRINDLE_EXECUTABLE [SCRIPT...]
set -uo pipefail
app=${1:?usage: run-scripts.sh BRINDLE_EXECUTABLE [SCRIPT...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
sim=$(dirname "$app")/brindle-backoffice-sim
scripts=("$@")
[ ${#scripts[@]} -gt 0 ] || scripts=("$here"/*.script)
api_key=0123456789abcdef0123456789abcdef
certs=""
trap '[ -z "$certs" ] || rm -rf "$certs"' EXIT

# make_certs: a certificate for 127.0.0.1 and its key, made once for the whole run.
make_certs() {
    [ -z "$certs" ] || return 0
    certs=$(mktemp -d "${TMPDIR:-/tmp}/brindle-script-certs.XXXXXX")
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
        -keyout "$certs/key.pem" -out "$certs/cert.pem" >/dev/null 2>&1
}

# start_sim DIR TAK: starts the simulator, waits until it listens and prints its port; its pid goes in DIR/sim.pid.
start_sim() {
    local dir=$1 tak=$2
    "$sim" --port 0 --cert "$certs/cert.pem" --key "$certs/key.pem" --data "$here/../../demo/backoffice" \
        --record "$dir/record" --api-key "$api_key" --tak "$tak" >"$dir/sim.out" 2>&1 &
    echo $! >"$dir/sim.pid"
    for _ in $(seq 100); do
        port=$(sed -n 's|.*listening on https://127.0.0.1:\([0-9]*\).*|\1|p' "$dir/sim.out")
        if [ -n "$port" ]; then echo "$port"; return 0; fi
        sleep 0.1
    done
    return 1
}

passed=0
failed=0
for script in "${scripts[@]}"; do
    tmp=$(mktemp -d "${TMPDIR:-/tmp}/brindle-script.XXXXXX")
    mkdir -p "$tmp/docs" "$tmp/shots"
    printf '%s' '{"productionHost":"p.test","apiKey":"'$api_key'","logPassword":1,"supportMailbox":"m@test"}' >"$tmp/build.json"
    platform=Win
    sender=""
    while IFS= read -r line; do
        case "$line" in
            "# platform: "*) platform=${line#\# platform: } ;;
            "# backoffice: "*)
                if ! make_certs || ! port=$(start_sim "$tmp" "${line#\# backoffice: }"); then
                    echo "FAILED: $(basename "$script"): the back-office simulator did not start"
                    cat "$tmp/sim.out" 2>/dev/null
                    failed=$((failed + 1))
                    [ -f "$tmp/sim.pid" ] && kill "$(cat "$tmp/sim.pid")" 2>/dev/null
                    rm -rf "$tmp"
                    continue 2
                fi
                printf '%s' '{"productionHost":"p.test","host":"127.0.0.1:'"$port"'","caFile":"'"$certs/cert.pem"'","apiKey":"'$api_key'","logPassword":1,"supportMailbox":"m@test"}' >"$tmp/build.json"
                ;;
            "# settings: "*) printf '%s' "${line#\# settings: }" >"$tmp/docs/configOptions.json" ;;
            "# file "*)
                rest=${line#\# file }
                name=${rest%%: *}
                printf '%s' "${rest#*: }" >"$tmp/docs/$name"
                ;;
            "# send-tcp "*)
                rest=${line#\# send-tcp }
                port=${rest%%: *}
                text=${rest#*: }
                # Bash's own /dev/tcp: the scanner connects, sends its line and closes. Bounded: 10 s at most.
                (for _ in $(seq 100); do
                    if printf '%s\n' "$text" 2>/dev/null >"/dev/tcp/127.0.0.1/$port"; then exit 0; fi
                    sleep 0.1
                done; exit 1) &
                sender=$!
                ;;
            "#"*) ;;
            *) break ;;
        esac
    done <"$script"
    if "$app" --headless --mail-outbox --platform "$platform" --documents "$tmp/docs" --config "$tmp/cfg" \
        --build-settings "$tmp/build.json" --script "$script" --screenshots "$tmp/shots" >"$tmp/out" 2>"$tmp/err"; then
        passed=$((passed + 1))
        echo "ok: $(basename "$script")"
    else
        failed=$((failed + 1))
        echo "FAILED: $(basename "$script")"
        cat "$tmp/err"
    fi
    if [ -n "$sender" ]; then kill "$sender" 2>/dev/null; wait "$sender" 2>/dev/null; fi
    if [ -f "$tmp/sim.pid" ]; then kill "$(cat "$tmp/sim.pid")" 2>/dev/null; wait "$(cat "$tmp/sim.pid")" 2>/dev/null; fi
    rm -rf "$tmp"
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
