# What every real-window test shares: sourced, never run. Before sourcing, set `name` (for messages) and `tools`
# (the commands the test needs besides Xvfb and xdotool); after it, call start_xvfb, then start_app ARGS... and
# find_window. Gives: $tmp (a folder of its own, removed at the end, with docs/ and cfg/ and b.json, a build-settings
# file), $app_pid, $wid, $WIDTH and $HEIGHT, and wait_for, fail, app_running, said (the app's console holds a text)
# and stop_app (SIGTERM, a clean end within 10 s). Exits 77 (skipped) when an X tool is missing.

for tool in Xvfb xdotool ${tools:-}; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$name: $tool is not installed (scripts/setup installs it); skipping" >&2
        exit 77
    fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/brindle-$name.XXXXXX")
xvfb_pid=""
app_pid=""
cleanup() {
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then kill -KILL "$app_pid" 2>/dev/null; fi
    if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
        kill -TERM "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
    echo "$name: FAILED: $*" >&2
    [ -s "$tmp/app.out" ] && { echo "--- the app's console (last lines) ---" >&2; tail -n 30 "$tmp/app.out" >&2; }
    [ -s "$tmp/app.err" ] && { echo "--- the app's standard error ---" >&2; tail -n 10 "$tmp/app.err" >&2; }
    exit 1
}

# Waits up to $1 tenths of a second for the command in the remaining arguments to succeed.
wait_for() {
    local tenths=$1
    shift
    for ((i = 0; i < tenths; i++)); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    return 1
}

app_running() { [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; }
said() { grep -qF -- "$1" "$tmp/app.out"; }

mkdir -p "$tmp/docs" "$tmp/cfg"
cat >"$tmp/b.json" <<'JSON'
{"productionHost":"p.test","apiKey":"0123456789abcdef0123456789abcdef","logPassword":1,"supportMailbox":"m@test"}
JSON

# start_xvfb [WxH]: a virtual X server on a display number it picks itself.
start_xvfb() {
    : >"$tmp/display"
    Xvfb -displayfd 3 -screen 0 "${1:-1024x768}x24" -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.err" &
    xvfb_pid=$!
    wait_for 100 test -s "$tmp/display" || fail "Xvfb did not start: $(tail -n 3 "$tmp/xvfb.err")"
    export DISPLAY=":$(head -n 1 "$tmp/display")"
    unset WAYLAND_DISPLAY
    export SDL_VIDEODRIVER=x11
    export XDG_RUNTIME_DIR="$tmp/run"
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
}

# start_app ARGS...: the app in a window, with the documents, config and build settings of $tmp.
start_app() {
    "$app" --documents "$tmp/docs" --config "$tmp/cfg" --build-settings "$tmp/b.json" "$@" \
        >"$tmp/app.out" 2>"$tmp/app.err" &
    app_pid=$!
}

# find_window: waits for the window named Brindle; sets $wid, $WIDTH and $HEIGHT, or fails.
find_window() {
    wid=""
    local look
    look() {
        wid=$(xdotool search --onlyvisible --name Brindle 2>/dev/null | head -n 1)
        [ -n "$wid" ] || ! app_running
    }
    wait_for 200 look
    if [ -z "$wid" ]; then
        if app_running; then fail "no window named Brindle was mapped within 20 s"; fi
        wait "$app_pid"
        local status=$?
        app_pid=""
        fail "the app ended (exit code $status) without mapping a window named Brindle"
    fi
    eval "$(xdotool getwindowgeometry --shell "$wid")"  # WIDTH, HEIGHT
    [ "${WIDTH:-0}" -gt 0 ] && [ "${HEIGHT:-0}" -gt 0 ] || fail "cannot read the window's size"
}

# stop_app: SIGTERM, and the app ends cleanly within 10 s.
# Waits until the window shows its first frame (more than one flat colour). A click sent before that, while the
# window is mapped but has drawn nothing, can be lost on a server without a window manager.
wait_first_frame() {
    local shot="$tmp/first-frame.png"
    drawn() { import -window "$wid" "$shot" 2>/dev/null &&
        [ "$(convert "$shot" -format '%k' info: 2>/dev/null || echo 0)" -gt 1 ]; }
    wait_for 100 drawn || fail "the window never showed more than one flat colour"
}

# A click at content coordinates (CX, CY), y from the top of the visible area, through the letter-box of a window
# whose content fills its height.
click_at() {
    local px py
    read -r px py < <(awk -v w="$WIDTH" -v h="$HEIGHT" -v cx="$1" -v cy="$2" 'BEGIN {
        s = (w / 320 < h / 480) ? w / 320 : h / 480
        vw = w / s; x0 = (320 - vw) / 2
        printf "%d %d\n", (cx - x0) * s + 0.5, cy * s + 0.5 }')
    xdotool mousemove --window "$wid" "$px" "$py" click 1
}

stop_app() {
    app_running || fail "the app ended before it was asked to"
    kill -TERM "$app_pid"
    wait_for 100 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the app did not end within 10 s of SIGTERM"
    wait "$app_pid"
    local status=$?
    app_pid=""
    [ "$status" -eq 0 ] || fail "the app's exit code after SIGTERM was $status"
}
