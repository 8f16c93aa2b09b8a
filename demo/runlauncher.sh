#!/usr/bin/env bash
# The launcher's main job end to end, all on loopback and from the build:
#   - the content server (tests/peers/content_server.py, over HTTPS) serves
#     the demo content made at build time (<build>/demo/launcher/content):
#     the server list, build information, binary indices, files, bundles and
#     binary patches of two client builds;
#   - the web UI peer (tests/peers/webui_server.py) serves version.json and
#     the demo page of demo/webui;
#   - the telemetry gateway peer (tests/peers/gatewaypeer) receives the
#     launcher's events, the sink (tests/peers/http_sink.py) its exception
#     reports;
#   - the launcher runs with its own HOME and registry, as if just
#     installed there, under Xvfb (no display needed) or on the platform
#     that QT_QPA_PLATFORM names ("offscreen" needs no X server at all).
# On the page: select Solvane, watch its build download into the shared
# cache, press Play to start the demo client; Ambrel is one build ahead
# and is updated with patches over what Solvane left in the cache.
#
#   demo/runlauncher.sh <build folder> [--seconds N] [--keep]
#
# Without --seconds the launcher runs until it is closed. Ends with the
# launcher's exit code (124 when --seconds ended it). The work folder is
# $ORVAN_LAUNCHER_DEMO_DIR (default <build>/launcher-demo); the page opens
# the launcher's local WebSocket on $ORVAN_LAUNCHER_DEMO_WS_PORT when set.
# --keep starts the launcher again over the home folder (shared cache,
# logs) and registry an earlier run left; the rest is made anew.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
build=$(cd "${1:?usage: runlauncher.sh <build folder> [--seconds N]}" && pwd)
shift
seconds=0
keep=0
while [ $# -gt 0 ]; do
    case $1 in
        --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
        --keep) keep=1; shift ;;
        *) echo "Unknown argument: $1" >&2; exit 2 ;;
    esac
done
launcher="$build/src/orvanlauncher"
content="$build/demo/launcher/content"
gateway="$build/tests/peers/gatewaypeer"
[ -x "$launcher" ] || { echo "No launcher in $build" >&2; exit 1; }
[ -f "$content/servers.json" ] || { echo "No demo content in $content (build the target launcherdemo)" >&2; exit 1; }

work=${ORVAN_LAUNCHER_DEMO_DIR:-$build/launcher-demo}
if [ "$keep" -eq 1 ] && [ -d "$work/home" ] && [ -d "$work/registry" ]; then
    rm -rf "$work/content" "$work/state" "$work/peers" "$work/runtime" "$work/certs" "$work/home/.pki"
else
    keep=0
    rm -rf "$work"
fi
mkdir -p "$work/home/.pki/nssdb" "$work/runtime" "$work/state" "$work/peers" "$work/registry"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export ORVAN_REGISTRY_ROOT="$work/registry"

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# The peers end when their standard input closes: they read from a FIFO
# whose only writer is this script.
mkfifo "$work/peers/stdin"
exec {keepalive}<>"$work/peers/stdin"

# start <name> <command...>: runs a peer with its output in peers/<name>.out.
start() {
    local name=$1
    shift
    "$@" <"$work/peers/stdin" >"$work/peers/$name.out" 2>"$work/peers/$name.err" &
    pids+=("$!")
}
# first_line <name>: the peer's first line of output, once it is there.
first_line() {
    local file="$work/peers/$1.out" line="" i
    for ((i = 0; i < 300; ++i)); do
        if IFS= read -r line <"$file" 2>/dev/null && [ -n "$line" ]; then
            echo "$line"
            return 0
        fi
        sleep 0.1
    done
    echo "The peer $1 did not start: $(cat "$work/peers/$1.err" 2>/dev/null)" >&2
    return 1
}

# One test CA for every peer; both TLS stacks of the launcher trust it.
certs="$work/certs"
python3 "$ROOT/tests/peers/webui_server.py" --certs "$certs" --make-certs || exit 1
certutil -N -d "sql:$HOME/.pki/nssdb" --empty-password >/dev/null 2>&1
certutil -A -d "sql:$HOME/.pki/nssdb" -n orvan-demo-ca -t C,, -i "$certs/ca.pem" || exit 1
tls=(--cert "$certs/server.pem" --key "$certs/server.key")

version=$(sed -n 's/.*buildNumber = \([0-9]*\);.*/\1/p' "$ROOT/src/core/constants.h")
cp -r "$content" "$work/content"
echo "{\"version\": \"$version\"}" > "$work/content/orvanlauncher_win_release_zh.json"
echo '{"release": "5", "beta": "5", "dev": "5"}' > "$work/state/version.json"
echo "{\"wsPort\": ${ORVAN_LAUNCHER_DEMO_WS_PORT:-0}, \"demo\": true}" > "$work/state/control.json"

start content python3 "$ROOT/tests/peers/content_server.py" --root "$work/content" --log "$work/content-requests.log" "${tls[@]}"
start webui python3 "$ROOT/tests/peers/webui_server.py" --certs "$certs" --root "$HERE/webui" --state "$work/state"
start sink python3 "$ROOT/tests/peers/http_sink.py" --record "$work/exception-reports.jsonl" "${tls[@]}"
if [ -x "$gateway" ]; then
    start gateway "$gateway" "${tls[@]}"
fi

content_port=$(first_line content) || exit 1
webui_port=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["main"])' "$(first_line webui)") || exit 1
sink_port=$(first_line sink | sed -n 's/^PORT //p')
[ -n "$sink_port" ] || exit 1
gateway_port=1
if [ -x "$gateway" ]; then
    gateway_port=$(first_line gateway | sed -n 's/^PORT //p')
    [ -n "$gateway_port" ] || exit 1
else
    echo "No telemetry gateway peer in $build (tests not built): telemetry goes nowhere" >&2
fi

host="127.0.0.1:$webui_port"
cat > "$work/edition.json" <<JSON
{"launcherWebHost": "$host", "connectionCheckPort": $webui_port, "testCaFile": "$certs/ca.pem",
 "contentHost": "127.0.0.1:$content_port", "indexHost": "127.0.0.1:$content_port",
 "versionFilesBaseUrl": "https://127.0.0.1:$content_port/", "serverList": "$work/content/servers.json",
 "telemetryGatewayHost": "127.0.0.1:$gateway_port",
 "exceptionReportDsn": "https://demo@127.0.0.1:$sink_port/1"}
JSON

# As the installer leaves it: the shared cache folder recorded for the
# launcher. The cache counts as verified today, so that no automatic
# verification of servers the page has not selected yet opens its dialog.
# The offscreen screen (800 x 600) is smaller than the window: there the
# launcher starts as it does after it has turned high DPI scaling off for
# such a screen, without the box that says so.
cache="$HOME/Orvan/SharedCache"
[ "$keep" -eq 1 ] || python3 - "$work/registry/HKEY_CURRENT_USER.json" "$cache" "${QT_QPA_PLATFORM:-}" <<'PY'
import datetime, json, sys
path, cache, platform = sys.argv[1:]
now = datetime.datetime.now().replace(microsecond=0).isoformat()
launcher = [{"name": "LauncherLastVerifyTime", "type": "REG_SZ", "data": now}]
if platform == "offscreen":
    launcher.append({"name": "LauncherEnableHighDpiScaling", "type": "REG_SZ", "data": "false"})
json.dump({"format": "orvan-registry", "version": 1, "hive": "HKEY_CURRENT_USER", "keys": [
    {"path": "Software\\Telvar\\ORVANONLINE",
     "values": [{"name": "CACHEFOLDER", "type": "REG_SZ", "data": cache}]},
    {"path": "Software\\Telvar\\Orvan", "values": launcher}]},
    open(path, "w"), indent=1)
PY

echo '{"loginUid": "demo-user", "ticket": "DEMO-TICKET", "deviceId": "DEMO-DEVICE"}' > "$work/zevkit.json"
echo '{"running": false}' > "$work/steam.json"
export ORVAN_EDITION_CONFIG="$work/edition.json"
export ORVAN_ZEVKIT_ANSWERS="$work/zevkit.json" ORVAN_ZEVKIT_LOG="$work/zevkit.log"
export ORVAN_STEAM_ANSWERS="$work/steam.json" ORVAN_STEAM_LOG="$work/steam.log"
export ORVAN_CLIENT_RECORD="$work/client-arguments.json"
export QT_QUICK_BACKEND=software QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu"
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

if [ -z "${DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
    exec {displayfd}<> <(:)
    Xvfb -displayfd "$displayfd" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pids+=("$!")
    read -r -t 20 display <&"$displayfd" || { echo "Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$display"
fi

echo "Content server: https://127.0.0.1:$content_port/ (requests in $work/content-requests.log)"
echo "Web UI peer: https://$host/ (the page's calls in $work/state/record.jsonl)"
echo "Telemetry gateway: 127.0.0.1:$gateway_port; exception reports: $work/exception-reports.jsonl"
echo "Shared cache: $cache"
echo "Launcher log folder: $XDG_DATA_HOME/Telvar/Orvan/Launcher"
echo "Demo client's arguments: $ORVAN_CLIENT_RECORD"
"$launcher" &
launcher_pid=$!
pids+=("$launcher_pid")
if [ "$seconds" -gt 0 ]; then
    ( sleep "$seconds"; kill "$launcher_pid" 2>/dev/null ) &
    pids+=("$!")
fi
wait "$launcher_pid"
code=$?
[ "$code" -eq 143 ] && [ "$seconds" -gt 0 ] && code=124
exit "$code"
