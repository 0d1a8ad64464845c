#!/usr/bin/env bash
# `brindle check` against the back-office simulator over HTTPS on 127.0.0.1: every step ok on a device set up right,
# and each fault that breaks a step reported at that step with the exit status 1: no build settings, no terminal
# access key, a refused connection, a CA that did not sign the server's certificate, an answer with status 0.
# usage: check-test.sh BRINDLE_EXECUTABLE SIMULATOR DATA
set -uo pipefail
app=${1:?usage: check-test.sh BRINDLE_EXECUTABLE SIMULATOR DATA}
sim=${2:?} data=${3:?}
command -v openssl >/dev/null || { echo "check-test: openssl is not installed; skipping"; exit 77; }
command -v curl >/dev/null || { echo "check-test: curl is not installed; skipping"; exit 77; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/brindle-check.XXXXXX")
sim_pid=""
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
failures=0

cert() {
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
        -keyout "$tmp/$1-key.pem" -out "$tmp/$1.pem" >/dev/null 2>&1
}
(umask 077 && cert server && cert other && openssl rand -hex 16 >"$tmp/api-key" && openssl rand -hex 12 >"$tmp/tak") ||
    { echo "FAILED: cannot make the certificates and keys"; exit 1; }
"$sim" --port 0 --cert "$tmp/server.pem" --key "$tmp/server-key.pem" --data "$data" --record "$tmp/record" \
    --api-key-file "$tmp/api-key" --tak-file "$tmp/tak" >"$tmp/sim.out" 2>"$tmp/sim.err" </dev/null &
sim_pid=$!
port=""
for _ in $(seq 200); do
    port=$(sed -n 's|^listening on https://127\.0\.0\.1:\([0-9][0-9]*\)$|\1|p' "$tmp/sim.out")
    [ -n "$port" ] && break
    sleep 0.05
done
[ -n "$port" ] || { echo "FAILED: the simulator did not start"; cat "$tmp/sim.err"; exit 1; }
key=$(tr -d '\n' <"$tmp/api-key")
tak=$(tr -d '\n' <"$tmp/tak")
settings() { # settings FILE HOST CA
    printf '{"productionHost":"p.test","host":"%s","apiKey":"%s","logPassword":1,"supportMailbox":"m@test","caFile":"%s"}' \
        "$2" "$key" "$3" >"$1"
    chmod 0600 "$1"
}
settings "$tmp/good.json" "127.0.0.1:$port" "$tmp/server.pem"
settings "$tmp/wrong-ca.json" "127.0.0.1:$port" "$tmp/other.pem"
# Port 1 of loopback: nothing listens there, so the connection is refused.
settings "$tmp/refused.json" "127.0.0.1:1" "$tmp/server.pem"
"$app" store-tak --config "$tmp/cfg" <"$tmp/tak" 2>/dev/null || { echo "FAILED: store-tak"; exit 1; }
mkdir -p "$tmp/empty-cfg"

# check NAME STATUS ARGS... -- LINE...: brindle check ARGS ends with STATUS and prints every LINE (a fixed text each).
check() {
    local name=$1 status=$2
    shift 2
    local args=()
    while [ "$1" != -- ]; do args+=("$1"); shift; done
    shift
    local out rc line bad=""
    out=$("$app" check "${args[@]}" 2>&1)
    rc=$?
    [ "$rc" -eq "$status" ] || bad="status $rc, not $status"
    for line in "$@"; do grep -qF -- "$line" <<<"$out" || bad="$bad; no line \"$line\""; done
    if grep -qF -e "$key" -e "$tak" <<<"$out"; then bad="$bad; a key was printed"; fi
    [ -n "${SHOW:-}" ] && echo "$out"
    if [ -n "$bad" ]; then
        echo "FAILED: $name: ${bad#; }"
        echo "$out" | sed 's/^/  /'
        failures=$((failures + 1))
    else
        echo "ok: $name"
    fi
}

check "every step passes" 0 --build-settings "$tmp/good.json" --config "$tmp/cfg" -- \
    "build settings: ok ($tmp/good.json, named by --build-settings; back office 127.0.0.1:$port)" \
    "terminal access key: ok" "host 127.0.0.1: ok (127.0.0.1)" "TCP connection to port $port: ok" \
    "TLS: ok (certificate verified with the CA file $tmp/server.pem)" "request sites/sitesList: ok (status 1)"
n=$(ls "$tmp/record" | grep -c 'sites_sitesList')
[ "$n" -eq 1 ] || { echo "FAILED: $n requests for the sites list, not 1"; failures=$((failures + 1)); }
grep -qF '"credentials": "ok"' "$tmp"/record/*sites_sitesList.json 2>/dev/null ||
    grep -qF '"credentials":"ok"' "$tmp"/record/*sites_sitesList.json ||
    { echo "FAILED: the request was not authenticated"; failures=$((failures + 1)); }

check "no build settings" 1 --build-settings "$tmp/missing.json" --config "$tmp/cfg" -- \
    "build settings: FAILED: build settings $tmp/missing.json cannot be read" "host: FAILED" \
    "request sites/sitesList: not tried"
check "no terminal access key" 1 --build-settings "$tmp/good.json" --config "$tmp/empty-cfg" -- \
    "terminal access key: FAILED: none is stored in $tmp/empty-cfg/credentials.sealed" "TLS: ok" \
    "request sites/sitesList: not tried (no terminal access key)"
check "a refused connection" 1 --build-settings "$tmp/refused.json" --config "$tmp/cfg" -- \
    "host 127.0.0.1: ok" "TCP connection to port 1: FAILED: 127.0.0.1 port 1: Connection refused" \
    "TLS: not tried (no TCP connection)" "request sites/sitesList: not tried (the back office was not reached)"
check "the wrong CA" 1 --build-settings "$tmp/wrong-ca.json" --config "$tmp/cfg" -- \
    "TCP connection to port $port: ok" "TLS: FAILED: " "request sites/sitesList: not tried"
# Build settings that someone other than root or the user could have changed name the host the key goes to: refused,
# whatever their place, and nothing is sent. The intended set-ups pass: a 0640 file in a 0755 folder, the user's own
# 0600 file in the config folder.
before=$(ls "$tmp/record" | grep -c 'sites_sitesList')
mkdir -p "$tmp/set/shared" "$tmp/set/open" "$tmp/set/sticky" "$tmp/set/cfg"
cp -a "$tmp/cfg/." "$tmp/set/cfg/"
for d in shared open sticky cfg; do settings "$tmp/set/$d/build-settings.json" "127.0.0.1:$port" "$tmp/server.pem"; done
chmod 0755 "$tmp/set/shared" && chmod 0777 "$tmp/set/open" && chmod 1777 "$tmp/set/sticky" && chmod 0700 "$tmp/set/cfg"
f=$tmp/set/shared/build-settings.json
chmod 0640 "$f"
check "a 0640 file in a 0755 folder" 0 --build-settings "$f" --config "$tmp/cfg" -- "build settings: ok ($f"
check "the user's own file in the config folder" 0 --config "$tmp/set/cfg" -- \
    "build settings: ok ($tmp/set/cfg/build-settings.json, the user's config folder;" "request sites/sitesList: ok"
for mode in 0666 0602 0622; do
    chmod "$mode" "$f"
    check "a file of mode $mode" 1 --build-settings "$f" --config "$tmp/cfg" -- \
        "build settings: FAILED: build settings $f is refused: users other than its owner can write $f" "(mode $mode)" \
        "request sites/sitesList: not tried"
done
chmod 0600 "$f"
others="which users other than its owner can write"
for d in open:0777 sticky:1777; do
    g=$tmp/set/${d%:*}
    check "a file in a folder of mode ${d#*:}" 1 --build-settings "$g/build-settings.json" --config "$tmp/cfg" -- \
        "build settings: FAILED: build settings $g/build-settings.json is refused: it lies in the folder $g, $others" \
        "(mode ${d#*:})"
done
chmod 0777 "$tmp/set/cfg"
check "the user's config folder others can write" 1 --config "$tmp/set/cfg" -- \
    "build settings: FAILED: build settings $tmp/set/cfg/build-settings.json is refused: it lies in the folder" \
    "$tmp/set/cfg, $others (mode 0777); the later places (/etc/brindle/build-settings.json," \
    "$(cd "$(dirname "$app")" && pwd -P)/build-settings.json) were not tried"
chmod 0700 "$tmp/set/cfg"
# A syntax error is placed by its byte (the first is byte 1) and line, the text never shown.
printf '{\n  "productionHost": "p.test",\n  "apiKey": "%s" oops\n}' "$key" >"$tmp/set/cfg/build-settings.json"
check "a syntax error" 1 --config "$tmp/set/cfg" -- "build settings: FAILED: build settings" \
    "build-settings.json is not a JSON object: a syntax error at byte 80 (line 3)"
# Another user's file, or one in another user's folder: only root can give them away.
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then
    nobody=$(id -u nobody)
    chown nobody "$f"
    check "a file of another user" 1 --build-settings "$f" --config "$tmp/cfg" -- \
        "build settings: FAILED: build settings $f is refused: $f is owned by nobody (uid $nobody)," \
        "neither root nor the user running Brindle"
    chown root "$f" && chown nobody "$tmp/set/shared"
    check "a file in another user's folder" 1 --build-settings "$f" --config "$tmp/cfg" -- \
        "build settings: FAILED: build settings $f is refused: it lies in the folder $tmp/set/shared," \
        "which is owned by nobody (uid $nobody), neither root nor the user running Brindle"
else
    echo "check-test: not root, so no file can be given to another user; those cases are skipped"
fi
after=$(ls "$tmp/record" | grep -c 'sites_sitesList')
[ "$after" -eq $((before + 2)) ] ||
    { echo "FAILED: $((after - before)) requests for the sites list, not 2"; failures=$((failures + 1)); }

curl -s --cacert "$tmp/server.pem" --data-binary 'sites/sitesList=status0:Not for this device' \
    "https://127.0.0.1:$port/_sim/fault" >/dev/null || { echo "FAILED: the fault was not set"; exit 1; }
check "an answer with status 0" 1 --build-settings "$tmp/good.json" --config "$tmp/cfg" -- \
    "TLS: ok" "request sites/sitesList: FAILED: the back office answered status 0: Not for this device"
# A status that is no whole number is said as the answer put it (cut to 40 characters), never as -1.
long='"0123456789012345678901234567890123456789xyz"'
for status in '"1"' true 1.5 4294967297 "$long"; do
    curl -s --cacert "$tmp/server.pem" --data-binary "sites/sitesList=status:$status" \
        "https://127.0.0.1:$port/_sim/fault" >/dev/null || { echo "FAILED: the fault was not set"; exit 1; }
    shown=$status
    [ "$status" = "$long" ] && shown='"012345678901234567890123456789012345678...'
    check "an answer with status $status" 1 --build-settings "$tmp/good.json" --config "$tmp/cfg" -- \
        "request sites/sitesList: FAILED: the answer's status is not 1 but $shown: Odd status"
    "$app" check --build-settings "$tmp/good.json" --config "$tmp/cfg" 2>&1 | grep -qF -- "status -1" &&
        { echo "FAILED: status $status reported as -1"; failures=$((failures + 1)); }
done
curl -s --cacert "$tmp/server.pem" --data-binary 'sites/sitesList=none' "https://127.0.0.1:$port/_sim/fault" >/dev/null
# libcurl takes a proxy from the environment: the TCP and TLS lines name it, without its password.
https_proxy=http://someone:proxy-secret@127.0.0.1:1 check "a proxy" 1 --build-settings "$tmp/good.json" \
    --config "$tmp/cfg" -- \
    "TCP connection to port $port: ok (127.0.0.1; the requests go through the proxy http://127.0.0.1:1 named by" \
    "TLS: FAILED: " ", through the proxy http://127.0.0.1:1 named by https_proxy"
https_proxy=http://someone:proxy-secret@127.0.0.1:1 "$app" check --build-settings "$tmp/good.json" --config "$tmp/cfg" \
    2>&1 | grep -qF proxy-secret && { echo "FAILED: the proxy's password was printed"; failures=$((failures + 1)); }

check "wrong arguments" 2 --nonsense -- "usage: brindle check"

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
