#!/usr/bin/env bash
# The real simulator over real TLS on 127.0.0.1, with a certificate and credentials made here, checked with curl.
# usage: sim_test.sh SIMULATOR DATA_DIR
set -uo pipefail

SIM=$1
DATA=$2
for tool in curl openssl jq; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done

WORK=$(mktemp -d)
SIM_PID=
cleanup() {
  if [ -n "$SIM_PID" ] && kill -0 "$SIM_PID" 2>/dev/null; then kill -KILL "$SIM_PID"; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

FAILURES=0
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }
check() { # description, then a command that must succeed
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>"$WORK/openssl.log" || { cat "$WORK/openssl.log"; exit 1; }
API_KEY=$(openssl rand -hex 16)
TAK=$(openssl rand -hex 12)
(umask 077 && echo "$API_KEY" >"$WORK/api-key" && echo "$TAK" >"$WORK/tak")
RECORD=$WORK/record
CASE_MSG="Case sizes are being rebuilt"

# --- start-up refusals: each ends the simulator at once, non-zero, with a message
# refused DESCRIPTION MESSAGE ARGS...: the simulator started with ARGS exits 1 or 2 and says MESSAGE on stderr
refused() {
  local what=$1 message=$2; shift 2
  timeout 20 "$SIM" --port 0 --cert "$WORK/cert.pem" --key "$WORK/key.pem" --record "$WORK/refused" "$@" \
    >"$WORK/refused.out" 2>"$WORK/refused.err" </dev/null
  local rc=$?
  if { [ "$rc" -eq 1 ] || [ "$rc" -eq 2 ]; } && grep -qF -- "$message" "$WORK/refused.err"; then
    echo "ok: $what"
  else
    fail "$what (exit $rc): $(cat "$WORK/refused.err")"
  fi
}
refused "the keys on the command line are not taken" "unknown option --api-key" \
  --data "$DATA" --api-key "$API_KEY" --tak "$TAK"
refused "a key file that cannot be read" "--tak-file: cannot read $WORK/nowhere" \
  --data "$DATA" --api-key-file "$WORK/api-key" --tak-file "$WORK/nowhere"
: >"$WORK/empty"
refused "an empty key file" "--api-key-file: $WORK/empty holds no value" \
  --data "$DATA" --api-key-file "$WORK/empty" --tak-file "$WORK/tak"
refused "both keys from standard input" "standard input is already read" \
  --data "$DATA" --api-key-file - --tak-file -
# A data document nested 100,000 deep would end the simulator at its first request: it is refused at load.
mkdir -p "$WORK/deep"
cp "$DATA"/*.json "$WORK/deep/"
{ printf '{"status":1,"sites":'; head -c 100000 /dev/zero | tr '\0' '['; head -c 100000 /dev/zero | tr '\0' ']'; printf '}'; } \
  >"$WORK/deep/SiteList.json"
refused "a data document nested 100,000 deep" "SiteList.json is nested more than 64 levels deep" \
  --data "$WORK/deep" --api-key-file "$WORK/api-key" --tak-file "$WORK/tak"

"$SIM" --port 0 --cert "$WORK/cert.pem" --key "$WORK/key.pem" --data "$DATA" --record "$RECORD" \
  --api-key-file "$WORK/api-key" --tak-file "$WORK/tak" --fault "stock/CaseList#1=status0:$CASE_MSG" \
  >"$WORK/sim.out" 2>"$WORK/sim.err" &
SIM_PID=$!

PORT=
for _ in $(seq 1 200); do
  PORT=$(sed -n 's|^listening on https://127.0.0.1:\([0-9]*\)$|\1|p' "$WORK/sim.out")
  [ -n "$PORT" ] && break
  kill -0 "$SIM_PID" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$PORT" ]; then
  echo "the simulator did not start"; cat "$WORK/sim.out" "$WORK/sim.err"; exit 1
fi
BASE=https://127.0.0.1:$PORT
check "neither key stands on the simulator's command line (ps shows it)" \
  test "$(tr '\0' ' ' <"/proc/$SIM_PID/cmdline" | grep -cF -e "$API_KEY" -e "$TAK")" = 0
DEVICE=$(printf 'handheld-1' | md5sum | cut -c1-32)

# call METHOD PATH QUERY [BODY [KEY [TAK [DEVICE]]]]: the body goes to $WORK/resp, headers to $WORK/head;
# prints the HTTP status (000 when there was no answer) and leaves curl's exit status in $WORK/rc.
call() {
  local method=$1 path=$2 query=$3 body=${4-} key=${5-$API_KEY} tak=${6-$TAK} device=${7-$DEVICE}
  local url="$BASE/$path?TAK=$tak"
  [ -n "$query" ] && url="$url&$query"
  local args=(-sS --cacert "$WORK/cert.pem" --max-time 30 -o "$WORK/resp" -D "$WORK/head" -w '%{http_code}'
    -X "$method" -H "X-API-KEY: $key" -H "ZEL-DEVICE-ID: $device"
    -H 'Content-Type: application/json' -H 'Accept: application/json')
  [ "$method" = POST ] && args+=(--data-binary "$body")
  : >"$WORK/resp"; : >"$WORK/head"
  curl "${args[@]}" "$url" 2>"$WORK/curl.err"
  echo $? >"$WORK/rc"
}
control() { curl -sS --cacert "$WORK/cert.pem" --max-time 30 -o "$WORK/ctl" -w '%{http_code}' -X POST \
  --data-binary "$1" "$BASE/_sim/$2"; }
resp() { jq -r "$1" "$WORK/resp" 2>/dev/null; }
contentType() { tr -d '\r' <"$WORK/head" | sed -n 's/^[Cc]ontent-[Tt]ype: //p'; }

# --- downloads, with the one-shot fault from the command line on the case sizes first
code=$(call GET stock/CaseList "site=1")
check "command-line fault answers once: status 0 with its msg" \
  test "$code|$(resp .status)|$(resp .msg)" = "200|0|$CASE_MSG"
for entry in stock/OrderList:OrderList.json:postedOrders stock/SupplierList:SupplierList.json:supplierList \
  stock/CaseList:CaseList.json:caseList products/nonPLU:NonPLU.json:nonPLU sites/sitesList:SiteList.json:sites; do
  IFS=: read -r path file key <<<"$entry"
  code=$(call GET "$path" "site=0")
  check "$path: status 1 and the $key of $file" \
    test "$code|$(resp .status)|$(resp ".$key")" = "200|1|$(jq -r ".$key" "$DATA/$file")"
done
code=$(call GET products/PLUList2 "site=1&requestedFields=plu,randomcode,name")
check "products: status 1, every product" test "$code|$(resp .status)|$(resp '.products | length')" = \
  "200|1|$(jq '.products | length' "$DATA/PLUs.json")"
check "products: only the requested fields" test "$(resp '[.products[] | keys[]] | unique | join(",")')" = "name,plu,randomcode"
check "products: the barcodes of the document" test "$(resp '[.products[].randomcode] | join(",")')" = \
  "$(jq -r '[.products[].randomcode] | join(",")' "$DATA/PLUs.json")"
code=$(call GET products/PLUList2 "site=1")
check "products without requestedFields: the whole records" test "$(resp '.products')" = "$(jq -r .products "$DATA/PLUs.json")"

# --- stock look-up
PLU=$(jq '.products[2].plu' "$DATA/PLUs.json")
code=$(call POST stock/FindStock "site=1" "{\"plu\":$PLU}")
check "FindStock: status 1 and one record per site" test "$code|$(resp .status)|$(resp '.stockList | length')" = \
  "200|1|$(jq '.sites | length' "$DATA/SiteList.json")"
check "FindStock: the sites' names" test "$(resp '[.stockList[].siteName] | join(",")')" = \
  "$(jq -r '[.sites[].site_name] | join(",")' "$DATA/SiteList.json")"
check "FindStock: stock figures are numbers" test "$(resp '[.stockList[].stock | type] | unique | join(",")')" = number
UNKNOWN=$(jq '[.products[].plu | tonumber] | max + 1000' "$DATA/PLUs.json")
code=$(call POST stock/FindStock "site=1" "{\"plu\":$UNKNOWN}")
check "FindStock of an unknown product: status 0 with a msg" test "$(resp .status)|$(resp '.msg | length > 0')" = "0|true"

# --- uploads, each recorded
for kind in StockTake ProductCheck Delivery Order Wastage; do
  body="{\"jobType\":\"$kind\",\"lines\":[{\"plu\":$PLU,\"cases\":1,\"units\":2}],\"note\":\"quote \\\" here\"}"
  before=$(ls "$RECORD" | wc -l)
  code=$(call POST "stock/$kind" "site=2" "$body")
  check "upload $kind: status 1" test "$code|$(resp .status)" = "200|1"
  rec=$(ls "$RECORD"/*-stock_"$kind".json 2>/dev/null | tail -n 1)
  check "upload $kind: one more record" test "$(ls "$RECORD" | wc -l)" -eq $((before + 1))
  if [ -n "$rec" ]; then
    check "upload $kind: the record holds path, query, headers and the body as sent" test \
      "$(jq -r '.path, .query.site, .headers["ZEL-DEVICE-ID"], .headers["Content-Type"]' "$rec" | paste -sd'|')|$(jq -j .body "$rec")" = \
      "/stock/$kind|2|$DEVICE|application/json|$body"
    check "upload $kind: no TAK in the query, no API key header" test \
      "$(jq -r '[.query | keys[] | ascii_upcase | select(. == "TAK")] + [.headers | keys[] | ascii_upcase | select(. == "X-API-KEY")] | length' "$rec")" = 0
  else
    fail "upload $kind: no record file"
  fi
done
code=$(call POST stock/StockTake "site=2" "this is not a job")
check "an upload that is not JSON: status 0 with a msg" test "$(resp .status)|$(resp '.msg | length > 0')" = "0|true"
{ printf '{"plu":'; head -c 100000 /dev/zero | tr '\0' '['; head -c 100000 /dev/zero | tr '\0' ']'; printf '}'; } \
  >"$WORK/deep.json"
code=$(call POST stock/FindStock "site=1" "@$WORK/deep.json")
check "a body nested 100,000 deep: status 0 with a msg" test "$code|$(resp .status)|$(resp '.msg | length > 0')" = "200|0|true"
code=$(call POST stock/FindStock "site=1" "{\"plu\":$PLU}")
check "and the simulator still answers" test "$code|$(resp .status)" = "200|1"

# --- device authorisation
code=$(call POST auth/enable_device "" '{"DeviceName":"Till \"2\""}')
check "enable_device first time: 1" test "$code|$(resp .status)" = "200|1"
code=$(call POST auth/enable_device "" '{"DeviceName":"Till \"2\""}')
check "enable_device again: 2" test "$code|$(resp .status)" = "200|2"
OTHER=$(printf 'handheld-2' | md5sum | cut -c1-32)
code=$(call POST auth/enable_device "" '{"DeviceName":"Back room"}' "$API_KEY" "$TAK" "$OTHER")
check "enable_device for another device: 1" test "$code|$(resp .status)" = "200|1"

# --- credentials
WRONG_KEY=$(openssl rand -hex 16)
WRONG_TAK=$(openssl rand -hex 12)
code=$(call GET sites/sitesList "" "" "$WRONG_KEY")
check "wrong API key: status 0 with a msg, no data" test "$(resp .status)|$(resp '.msg | length > 0')|$(resp 'has("sites")')" = "0|true|false"
code=$(call GET sites/sitesList "" "" "$API_KEY" "$WRONG_TAK")
check "wrong TAK: status 0 with a msg, no data" test "$(resp .status)|$(resp '.msg | length > 0')|$(resp 'has("sites")')" = "0|true|false"
code=$(call POST auth/enable_device "" '{"DeviceName":"x"}' "$API_KEY" "$WRONG_TAK" "$(printf new | md5sum | cut -c1-32)")
check "wrong TAK on enable_device: status 0" test "$(resp .status)" = 0
code=$(call POST stock/Wastage "site=1" '{}' "" )
check "upload without an API key: status 0" test "$(resp .status)" = 0

# --- faults from the control endpoint
check "fault set: status0" test "$(control 'products/nonPLU=status0:Formats are offline' fault)" = 200
code=$(call GET products/nonPLU "site=0")
check "status0 fault: HTTP 200, status 0 and the msg" test "$code|$(resp .status)|$(resp .msg)" = "200|0|Formats are offline"

control 'stock/OrderList=http:503:json:Back office busy' fault >/dev/null
code=$(call GET stock/OrderList "site=1")
check "http 503 json: the status, exact content type, status 0 and msg" test \
  "$code|$(contentType)|$(resp .status)|$(resp .msg)" = "503|application/json|0|Back office busy"

control 'stock/OrderList=http:500:json-charset' fault >/dev/null
code=$(call GET stock/OrderList "site=1")
check "http 500 json with a charset: the parameter is there, the body JSON" test \
  "$code|$(contentType)|$(resp .status)" = "500|application/json; charset=utf-8|0"

control 'stock/SupplierList=http:500:plain:Internal trouble' fault >/dev/null
code=$(call GET stock/SupplierList "site=1")
check "http 500 plain: text/plain and the text" test "$code|$(contentType)|$(cat "$WORK/resp")" = \
  "500|text/plain|Internal trouble"

control 'sites/sitesList=notjson' fault >/dev/null
code=$(call GET sites/sitesList "")
check "notjson: HTTP 200 with a body jq cannot read" test "$code|$(jq . "$WORK/resp" >/dev/null 2>&1 && echo json || echo notjson)" = "200|notjson"

control 'stock/CaseList=delay:1500' fault >/dev/null
start=$(date +%s%N)
code=$(call GET stock/CaseList "site=1")
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
check "delay: the normal answer" test "$code|$(resp .status)|$(resp .caseList)" = "200|1|$(jq -r .caseList "$DATA/CaseList.json")"
check "delay: not before the delay ($elapsed ms)" test "$elapsed" -ge 1500

control 'stock/StockTake=drop' fault >/dev/null
code=$(call POST stock/StockTake "site=1" '{"lines":[]}')
rc=$(cat "$WORK/rc")
check "drop: no HTTP answer at all (curl $rc, status $code)" test "$code|$([ "$rc" -ne 0 ] && echo failed)" = "000|failed"
check "drop: the dropped request is still recorded" test "$(jq -r '.answer.dropped' "$(ls "$RECORD"/*-stock_StockTake.json | tail -n 1)")" = true

control 'stock/OrderList#1=status:true' fault >/dev/null
code=$(call GET stock/OrderList "site=1")
check "status: the status value as given" test "$code|$(jq -c .status "$WORK/resp")|$(resp .msg)" = "200|true|Odd status"
control 'stock/OrderList#1=status:4294967297' fault >/dev/null
code=$(call GET stock/OrderList "site=1")
check "status: a number as written" test "$(grep -c '"status":4294967297,' "$WORK/resp")" = 1
control 'stock/OrderList#1=nested:1000' fault >/dev/null
code=$(call GET stock/OrderList "site=1")
check "nested: N [ and nothing else" test "$code|$(tr -d '[' <"$WORK/resp" | wc -c)|$(wc -c <"$WORK/resp")" = "200|0|1000"
control 'stock/OrderList#1=huge:300000' fault >/dev/null
code=$(call GET stock/OrderList "site=1")
check "huge: a refusal of that size" test "$code|$(wc -c <"$WORK/resp")|$(resp .status)" = "200|300000|0"
call GET stock/OrderList "site=1" >/dev/null
cp "$WORK/resp" "$WORK/whole"
control 'stock/OrderList#1=cut:100' fault >/dev/null
code=$(call GET stock/OrderList "site=1")
rc=$(cat "$WORK/rc")
check "cut: the normal answer's first 100 bytes, then the connection closed (curl $rc)" test \
  "$(wc -c <"$WORK/resp")|$(cmp -n 100 "$WORK/resp" "$WORK/whole" && echo same)|$rc" = "100|same|18"
control 'sites/sitesList#1=drip:2' fault >/dev/null
start=$(date +%s%N)
code=$(call GET sites/sitesList "")
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
check "drip: the normal answer, byte by byte ($elapsed ms)" test \
  "$code|$(resp .sites | jq -c .)|$([ "$elapsed" -ge $(( $(jq -c . "$DATA/SiteList.json" | wc -c) )) ] && echo slow)" = \
  "200|$(jq -c .sites "$DATA/SiteList.json")|slow"
check "faults the simulator cannot read: 400" test \
  "$(control 'stock/OrderList=status:tru' fault)|$(control 'stock/OrderList=drip:0' fault)|$(control 'stock/OrderList=nested:x' fault)" = "400|400|400"

control 'stock/OrderList=none' fault >/dev/null
code=$(call GET stock/OrderList "site=1")
check "a fault set to none is cleared" test "$code|$(resp .status)" = "200|1"

control '*=status0:Down for maintenance' fault >/dev/null
code=$(call GET stock/OrderList "site=1")
check "* applies to endpoints without their own fault" test "$(resp .status)|$(resp .msg)" = "0|Down for maintenance"
code=$(call POST stock/StockTake "site=1" '{"lines":[]}')
check "an endpoint's own fault goes before *" test "$code" = 000
check "clear answers 200" test "$(control '' clear)" = 200
code=$(call GET products/nonPLU "site=0")
check "after clear, no fault is left" test "$code|$(resp .status)" = "200|1"
check "a fault the simulator cannot read: 400" test "$(control 'stock/Nowhere=drop' fault)|$(control 'stock/OrderList=http:99' fault)" = "400|400"

# --- record names come from the simulator, never from the request
code=$(call GET "stock/..%2F..%2Fevil" "")
check "an unknown path: 404 with status 0" test "$code|$(resp .status)" = "404|0"
check "record names are a counter and an endpoint" test \
  "$(ls "$RECORD" | grep -cvE '^[0-9]{6}-(unknown|[a-z]+_[A-Za-z0-9_]+)\.json$')" = 0
check "the unknown path was recorded as unknown" test "$(ls "$RECORD" | grep -c -- '-unknown\.json$')" = 1

# --- the secrets appear in no record and nowhere on the console
check "records hold some requests" test "$(ls "$RECORD" | wc -l)" -gt 10
check "no record holds the API key or the TAK" test "$(grep -rlF -e "$API_KEY" -e "$TAK" "$RECORD" | wc -l)" = 0
check "the console holds neither" test "$(grep -cF -e "$API_KEY" -e "$TAK" "$WORK/sim.out" "$WORK/sim.err" | awk -F: '{s += $2} END {print s}')" = 0

kill -TERM "$SIM_PID"
for _ in $(seq 1 100); do kill -0 "$SIM_PID" 2>/dev/null || break; sleep 0.05; done
wait "$SIM_PID" 2>/dev/null
check "SIGTERM stops the simulator" test "$(kill -0 "$SIM_PID" 2>/dev/null && echo running || echo stopped)" = stopped

# --- a key from standard input (a here-string is no process of its own, so ps never shows it), and records added
# to the folder of the run before, numbered on from its last
before_names=$(ls "$RECORD")
before_sums=$(cd "$RECORD" && md5sum -- *)
last=$(ls "$RECORD" | sed -n 's/^\([0-9]*\)-.*/\1/p' | sort -n | tail -n 1)
"$SIM" --port 0 --cert "$WORK/cert.pem" --key "$WORK/key.pem" --data "$DATA" --record "$RECORD" \
  --api-key-file - --tak-file "$WORK/tak" >"$WORK/sim.out" 2>"$WORK/sim.err" <<<"$API_KEY" &
SIM_PID=$!
PORT=
for _ in $(seq 1 200); do
  PORT=$(sed -n 's|^listening on https://127.0.0.1:\([0-9]*\)$|\1|p' "$WORK/sim.out")
  [ -n "$PORT" ] && break
  kill -0 "$SIM_PID" 2>/dev/null || break
  sleep 0.05
done
BASE=https://127.0.0.1:$PORT
code=$(call GET sites/sitesList "")
check "the API key read from standard input is the one required" test "$code|$(resp .status)" = "200|1"
code=$(call GET sites/sitesList "" "" "$WRONG_KEY")
check "and another key is still refused" test "$(resp .status)" = 0
kill -TERM "$SIM_PID"; wait "$SIM_PID" 2>/dev/null
# shellcheck disable=SC2086 # the names, one a word
check "a second run keeps the first run's records as they were" test \
  "$(cd "$RECORD" && md5sum -- $before_names)" = "$before_sums"
check "and numbers its own on from the last" test "$(ls "$RECORD" | grep -vxF "$before_names" | tr '\n' ' ')" = \
  "$(printf '%06d-sites_sitesList.json %06d-sites_sitesList.json ' $((10#$last + 1)) $((10#$last + 2)))"

# --- --from-memory: the answers made once at start and sent as kept, the same bytes of JSON as made per request;
# faults still answer for themselves, a delay still holds the kept answer back
"$SIM" --port 0 --cert "$WORK/cert.pem" --key "$WORK/key.pem" --data "$DATA" --record "$WORK/record-memory" \
  --api-key-file "$WORK/api-key" --tak-file "$WORK/tak" --from-memory --fault "stock/CaseList#1=status0:$CASE_MSG" \
  --fault "sites/sitesList#1=delay:1000" >"$WORK/sim.out" 2>"$WORK/sim.err" &
SIM_PID=$!
PORT=
for _ in $(seq 1 200); do
  PORT=$(sed -n 's|^listening on https://127.0.0.1:\([0-9]*\)$|\1|p' "$WORK/sim.out")
  [ -n "$PORT" ] && break
  kill -0 "$SIM_PID" 2>/dev/null || break
  sleep 0.05
done
BASE=https://127.0.0.1:$PORT
code=$(call GET stock/CaseList "site=1")
check "from memory: a fault still answers once" test "$code|$(resp .status)|$(resp .msg)" = "200|0|$CASE_MSG"
for entry in stock/OrderList:OrderList.json stock/CaseList:CaseList.json products/nonPLU:NonPLU.json; do
  IFS=: read -r path file <<<"$entry"
  code=$(call GET "$path" "site=0")
  check "from memory: $path is $file as served per request" test "$code|$(jq -cS . "$WORK/resp")" = \
    "200|$(jq -cS . "$DATA/$file")"
done
for round in first second; do
  code=$(call GET products/PLUList2 "site=1&requestedFields=plu,randomcode,name")
  check "from memory, $round time: only the requested fields of every product" \
    test "$code|$(resp '[.products[] | keys[]] | unique | join(",")')|$(resp '.products | length')" = \
    "200|name,plu,randomcode|$(jq '.products | length' "$DATA/PLUs.json")"
done
code=$(call GET products/PLUList2 "site=1")
check "from memory: without requestedFields, the whole records" test "$(resp '.products')" = \
  "$(jq -r .products "$DATA/PLUs.json")"
start=$(date +%s%N)
code=$(call GET sites/sitesList "")
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
check "from memory: a delay holds the answer back ($elapsed ms)" \
  test "$code|$(resp .status)|$((elapsed >= 1000))" = "200|1|1"
check "from memory: the record holds the answer's status" \
  test "$(jq -r .answer.status "$(ls "$WORK"/record-memory/*products_PLUList2.json | tail -n 1)")" = 1
kill -TERM "$SIM_PID"; wait "$SIM_PID" 2>/dev/null

if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES check(s) failed; simulator console:"; cat "$WORK/sim.out" "$WORK/sim.err"
  exit 1
fi
echo "all checks passed"
