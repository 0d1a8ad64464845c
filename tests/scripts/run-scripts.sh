#!/usr/bin/env bash
# Runs every *.script here through the real program, headless, each in a fresh documents folder. A script's
# leading comment lines may set up the run:
#   # platform: NAME      the platform name the app goes by (default Win)
#   # settings: {JSON}    written as configOptions.json before the start
#   # file NAME: TEXT     written into the documents folder before the start
#   # send-tcp PORT: TEXT a line sent to 127.0.0.1:PORT as soon as the app listens there (a network scanner)
#                         (PORT below 32768: a connection tried on a free port of the ephemeral range can
#                         connect to itself and hold the port the app is about to listen on)
#   # backoffice: DIR     the back-office simulator on 127.0.0.1 serving DIR (relative to the repository), with a
#                         certificate, an API key and a TAK made for the run; the app is pointed at it and holds
#                         the TAK in its credential store
#   # backoffice-fault: RULE  a --fault RULE for that simulator (repeatable)
#   # documents: DIR      the files of DIR (relative to the repository) copied into the documents folder
# and, checked against the simulator's records once the app has ended well:
#   # records: ENDPOINT N         exactly N requests were made to ENDPOINT (for example stock/StockTake)
#   # record-body: ENDPOINT TEXT  the body of some request to ENDPOINT holds TEXT
#   # no-record-body: ENDPOINT TEXT  no request to ENDPOINT has a body holding TEXT
#   # expect-uploaded: ENDPOINT PREFIX  after the run, every file the script kept (keep-files PREFIX) was posted to
#                         the simulator's ENDPOINT with exactly its contents as the body
#   # needs: PATH         a path (relative to the script's folder) without which the script is skipped, saying so
#   # camera: SOURCE      the app's --camera option (@ROOT@ in it stands for the repository's folder)
# A script writes @BRINDLE_VERSION@ for the version of the build (BRINDLE_VERSION).
# usage: run-scripts.sh BRINDLE_EXECUTABLE [SCRIPT...]
# The simulator is BRINDLE_SIM, else brindle-backoffice-sim beside BRINDLE_EXECUTABLE. A failed script's run folder
# (its output, screenshots and documents) is kept, and its place printed on a "kept:" line.
# Mail always goes to outbox/ of the documents folder. The log password of the build settings is 1.
set -uo pipefail
app=${1:?usage: run-scripts.sh BRINDLE_EXECUTABLE [SCRIPT...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
sim=${BRINDLE_SIM:-$(dirname "$app")/brindle-backoffice-sim}

sim_pid=""
stop_sim() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
        sim_pid=""
    fi
}
trap stop_sim EXIT

# start_sim TMP DATA FAULT...: starts the simulator and writes TMP/build.json pointing at it; false when it cannot.
start_sim() {
    local tmp=$1 data=$2
    shift 2
    command -v openssl >/dev/null || { echo "openssl is not installed (scripts/setup installs it)" >&2; return 1; }
    [ -x "$sim" ] || { echo "the simulator $sim is missing" >&2; return 1; }
    [ -d "$data" ] || { echo "the back-office data folder $data is missing" >&2; return 1; }
    (umask 077
     openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
        -keyout "$tmp/key.pem" -out "$tmp/cert.pem" >"$tmp/openssl.log" 2>&1 &&
     openssl rand -hex 16 >"$tmp/api-key" && openssl rand -hex 12 >"$tmp/tak") ||
        { cat "$tmp/openssl.log" >&2; return 1; }
    local key port=""
    key=$(tr -d '\n' <"$tmp/api-key")
    # The keys reach the simulator in their files, never on its command line (where ps shows them).
    "$sim" --port 0 --cert "$tmp/cert.pem" --key "$tmp/key.pem" --data "$data" --record "$tmp/record" \
        --api-key-file "$tmp/api-key" --tak-file "$tmp/tak" "$@" >"$tmp/sim.out" 2>"$tmp/sim.err" </dev/null &
    sim_pid=$!
    for _ in $(seq 200); do # at most about 10 s
        port=$(sed -n 's|^listening on https://127\.0\.0\.1:\([0-9][0-9]*\)$|\1|p' "$tmp/sim.out")
        [ -n "$port" ] && break
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.05
    done
    [ -n "$port" ] || { cat "$tmp/sim.out" "$tmp/sim.err" >&2; return 1; }
    printf '{"productionHost":"p.test","host":"127.0.0.1:%s","apiKey":"%s","logPassword":1,"supportMailbox":"m@test","caFile":"%s"}' \
        "$port" "$key" "$tmp/cert.pem" >"$tmp/build.json"
    # The TAK reaches the credential store on standard input, never on a command line.
    "$app" store-tak --config "$tmp/cfg" <"$tmp/tak" 2>"$tmp/store-tak.err" || { cat "$tmp/store-tak.err" >&2; return 1; }
}
# check_records TMP CHECK...: the simulator's records of the run against each check; false (saying why) otherwise.
check_records() {
    local tmp=$1 check kind endpoint rest n bodies
    shift
    for check in "$@"; do
        kind=${check%%: *}
        rest=${check#*: }
        endpoint=${rest%% *}
        rest=${rest#* }
        local files=("$tmp"/record/*-"${endpoint//\//_}".json)
        [ -e "${files[0]}" ] || files=()
        case "$kind" in
            records)
                n=${#files[@]}
                [ "$n" -eq "$rest" ] || { echo "$endpoint: $n requests recorded, not $rest" >&2; return 1; }
                ;;
            record-body | no-record-body)
                bodies=""
                [ ${#files[@]} -gt 0 ] && bodies=$(jq -r .body "${files[@]}")
                if [ "$kind" = record-body ] && ! grep -qF -- "$rest" <<<"$bodies"; then
                    echo "$endpoint: no request body holds $rest" >&2
                    return 1
                fi
                if [ "$kind" = no-record-body ] && grep -qF -- "$rest" <<<"$bodies"; then
                    echo "$endpoint: a request body holds $rest" >&2
                    return 1
                fi
                ;;
        esac
    done
}

# check_uploads TMP "ENDPOINT PREFIX"...: each kept file TMP/shots/PREFIX* is the body of a request the simulator
# recorded for ENDPOINT, byte for byte.
check_uploads() {
    local tmp=$1 rule endpoint prefix file found
    shift
    for rule in "$@"; do
        endpoint=${rule%% *}
        prefix=${rule#* }
        found=0
        for file in "$tmp/shots/$prefix"*; do
            [ -f "$file" ] || continue
            found=1
            # Every record is looked at: with -e alone, jq's status would follow only the last file it read.
            if ! jq -n -e --arg ep "$endpoint" --rawfile body "$file" \
                'any(inputs; .endpoint == $ep and .body == $body)' "$tmp"/record/*.json >/dev/null 2>&1; then
                echo "expect-uploaded: no request to $endpoint had the body of $(basename "$file")" >&2
                return 1
            fi
        done
        [ "$found" -eq 1 ] || { echo "expect-uploaded: the script kept no file beginning with $prefix" >&2; return 1; }
    done
}
scripts=("$@")
[ ${#scripts[@]} -gt 0 ] || scripts=("$here"/*.script)

passed=0
failed=0
for script in "${scripts[@]}"; do
    tmp=$(mktemp -d "${TMPDIR:-/tmp}/brindle-script.XXXXXX")
    mkdir -p "$tmp/docs" "$tmp/shots"
    printf '%s' '{"productionHost":"p.test","apiKey":"0123456789abcdef0123456789abcdef","logPassword":1,"supportMailbox":"m@test"}' >"$tmp/build.json"
    platform=Win
    sender=""
    backoffice=""
    faults=()
    checks=()
    uploads=()
    needs=""
    camera=()
    kept=""
    while IFS= read -r line; do
        case "$line" in
            "# platform: "*) platform=${line#\# platform: } ;;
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
            "# backoffice: "*) backoffice=${line#\# backoffice: } ;;
            "# backoffice-fault: "*) faults+=(--fault "${line#\# backoffice-fault: }") ;;
            "# documents: "*) cp -R "$root/${line#\# documents: }/." "$tmp/docs/" ;;
            "# records: "* | "# record-body: "* | "# no-record-body: "*) checks+=("${line#\# }") ;;
            "# expect-uploaded: "*) uploads+=("${line#\# expect-uploaded: }") ;;
            "# needs: "*) needs=${line#\# needs: } ;;
            "# camera: "*)
                source=${line#\# camera: }
                camera=(--camera "${source//@ROOT@/$root}")
                ;;
            "#"*) ;;
            *) break ;;
        esac
    done <"$script"
    if [ -n "$needs" ] && [ ! -e "$(dirname "$script")/$needs" ]; then
        echo "skipped: $(basename "$script"): $needs is absent"
        rm -rf "$tmp"
        continue
    fi
    # A script writes @BRINDLE_VERSION@ where the app shows its version. It then runs from a copy in its run folder
    # with the version written in (BRINDLE_VERSION, which CTest sets from the CMake project version), so a relative
    # path in such a script is taken from the run folder.
    run=$script
    if grep -qF '@BRINDLE_VERSION@' "$script"; then
        if [ -z "${BRINDLE_VERSION:-}" ]; then
            failed=$((failed + 1))
            echo "FAILED: $(basename "$script"): it names @BRINDLE_VERSION@ and BRINDLE_VERSION is not set"
            rm -rf "$tmp"
            continue
        fi
        run=$tmp/$(basename "$script")
        sed "s/@BRINDLE_VERSION@/$BRINDLE_VERSION/g" "$script" >"$run"
    fi
    if [ -n "$backoffice" ] && ! start_sim "$tmp" "$root/$backoffice" "${faults[@]}" 2>"$tmp/err"; then
        failed=$((failed + 1))
        echo "FAILED: $(basename "$script"): the back-office simulator could not be started"
        cat "$tmp/err"
        stop_sim
        echo "kept: $tmp (the simulator's output)"
        continue
    fi
    if "$app" --headless --mail-outbox --platform "$platform" --documents "$tmp/docs" --config "$tmp/cfg" \
        --build-settings "$tmp/build.json" "${camera[@]}" --script "$run" --screenshots "$tmp/shots" >"$tmp/out" 2>"$tmp/err" &&
        check_records "$tmp" "${checks[@]}" 2>>"$tmp/err" && check_uploads "$tmp" "${uploads[@]}" 2>>"$tmp/err"; then
        passed=$((passed + 1))
        echo "ok: $(basename "$script")"
    else
        failed=$((failed + 1))
        echo "FAILED: $(basename "$script")"
        cat "$tmp/err"
        kept=$tmp
    fi
    if [ -n "$sender" ]; then kill "$sender" 2>/dev/null; wait "$sender" 2>/dev/null; fi
    stop_sim
    if [ -n "$kept" ]; then
        # A failed run keeps its folder: out and err (the app's console and log lines), shots/ (its screenshots and
        # dumps), docs/ (the documents folder as it was left) and record/ (what the simulator received).
        echo "kept: $kept (out, err, shots/, docs/)"
    else
        rm -rf "$tmp"
    fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
