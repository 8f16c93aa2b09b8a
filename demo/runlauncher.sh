#!/usr/bin/env bash
# Starts the launcher against the demo web UI, all on loopback: the HTTPS
# peer (tests/peers/webui_server.py) serves version.json, the demo pages and
# the launcher's own version file; the SDK and Steam stand-ins answer from
# files written here; the launcher runs with its own HOME under Xvfb (no
# display needed) until it exits or --seconds pass.
#
#   demo/runlauncher.sh <build folder> [--seconds N]
#
# Prints the folder of the launcher's log files. Ends with the launcher's
# exit code (124 when --seconds ended it).
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
build=$(cd "${1:?usage: runlauncher.sh <build folder> [--seconds N]}" && pwd)
shift
seconds=0
while [ $# -gt 0 ]; do
    case $1 in
        --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
        *) echo "Unknown argument: $1" >&2; exit 2 ;;
    esac
done
launcher="$build/src/orvanlauncher"
[ -x "$launcher" ] || { echo "No launcher in $build" >&2; exit 1; }

work=${ORVAN_LAUNCHER_DEMO_DIR:-$build/launcher-demo}
rm -rf "$work"
mkdir -p "$work/home/.pki/nssdb" "$work/runtime" "$work/state"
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

# The peer makes the test CA; both TLS stacks of the launcher trust it.
python3 "$ROOT/tests/peers/webui_server.py" --certs "$work/certs" --make-certs || exit 1
certutil -N -d "sql:$HOME/.pki/nssdb" --empty-password >/dev/null 2>&1
certutil -A -d "sql:$HOME/.pki/nssdb" -n orvan-demo-ca -t C,, -i "$work/certs/ca.pem" || exit 1

coproc PEER { exec python3 "$ROOT/tests/peers/webui_server.py" --certs "$work/certs" --root "$HERE/webui" --state "$work/state"; }
pids+=("$PEER_PID")
read -r ports <&"${PEER[0]}" || { echo "The web UI peer did not start" >&2; exit 1; }
main=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["main"])' "$ports")
host="127.0.0.1:$main"
version=$(sed -n 's/.*buildNumber = \([0-9]*\);.*/\1/p' "$ROOT/src/core/constants.h")

echo '{"release": "5", "beta": "5", "dev": "5"}' > "$work/state/version.json"
echo "{\"version\": \"$version\"}" > "$work/state/orvanlauncher_win_release_zh.json"
echo '{"wsPort": 0}' > "$work/state/control.json"
cat > "$work/edition.json" <<JSON
{"launcherWebHost": "$host", "versionFilesBaseUrl": "https://$host/",
 "testCaFile": "$work/certs/ca.pem", "telemetryGatewayHost": "127.0.0.1:9",
 "exceptionReportDsn": "https://key@127.0.0.1:9/1"}
JSON
echo '{"loginUid": "demo-user", "ticket": "DEMO-TICKET", "deviceId": "DEMO-DEVICE"}' > "$work/zevkit.json"
echo '{"running": false}' > "$work/steam.json"
export ORVAN_EDITION_CONFIG="$work/edition.json"
export ORVAN_ZEVKIT_ANSWERS="$work/zevkit.json" ORVAN_ZEVKIT_LOG="$work/zevkit.log"
export ORVAN_STEAM_ANSWERS="$work/steam.json" ORVAN_STEAM_LOG="$work/steam.log"
export QT_QUICK_BACKEND=software QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu"
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

if [ -z "${DISPLAY:-}" ]; then
    exec {displayfd}<> <(:)
    Xvfb -displayfd "$displayfd" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pids+=("$!")
    read -r -t 20 display <&"$displayfd" || { echo "Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$display"
fi

echo "Web UI peer: https://$host/ (state in $work/state)"
echo "Launcher log folder: $XDG_DATA_HOME/Telvar/Orvan/Launcher"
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
