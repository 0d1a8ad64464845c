#!/usr/bin/env bash
# Runs every *.script here through the real program, headless, each in a fresh documents folder. A script's
# leading comment lines may set up the run:
#   # platform: NAME      the platform name the app goes by (default Win)
#   # settings: {JSON}    written as configOptions.json before the start
#   # file NAME: TEXT     written into the documents folder before the start
#   # send-tcp PORT: TEXT a line sent to 127.0.0.1:PORT as soon as the app listens there (a network scanner)
# usage: run-scripts.sh BRINDLE_EXECUTABLE [SCRIPT...]
set -uo pipefail
app=${1:?usage: run-scripts.sh BRINDLE_EXECUTABLE [SCRIPT...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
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
            "#"*) ;;
            *) break ;;
        esac
    done <"$script"
    if "$app" --headless --platform "$platform" --documents "$tmp/docs" --config "$tmp/cfg" \
        --build-settings "$tmp/build.json" --script "$script" --screenshots "$tmp/shots" >"$tmp/out" 2>"$tmp/err"; then
        passed=$((passed + 1))
        echo "ok: $(basename "$script")"
    else
        failed=$((failed + 1))
        echo "FAILED: $(basename "$script")"
        cat "$tmp/err"
    fi
    if [ -n "$sender" ]; then kill "$sender" 2>/dev/null; wait "$sender" 2>/dev/null; fi
    rm -rf "$tmp"
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
