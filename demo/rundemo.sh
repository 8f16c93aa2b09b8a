#!/usr/bin/env bash
# Installs the demo unattended from an assembled demo folder (a copy of
# setuphost and its "installer.dat"), under $HOME/OrvanDemo. An existing demo
# installation is first removed with its own maintenance tool.
#
#   demo/rundemo.sh <demo folder> [--gui]
#
# --gui shows the real wizard when a display is present; otherwise the run is
# offscreen. The output of each run is kept in $ORVAN_DEMO_LOG_DIR (default:
# <demo folder>/logs). Ends with the installer's exit code.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
demo=${1:?usage: rundemo.sh <demo folder> [--gui]}
shift
demo=$(cd "$demo" && pwd)
gui=no
for argument in "$@"; do
    case $argument in
        --gui) gui=yes ;;
        *) echo "Unknown argument: $argument (only --gui is known)" >&2; exit 2 ;;
    esac
done

installer="$demo/setuphost"
if [ ! -x "$installer" ] || [ ! -f "$demo/installer.dat" ]; then
    echo "No assembled demo installer in $demo." >&2
    exit 1
fi
logs=${ORVAN_DEMO_LOG_DIR:-$demo/logs}
mkdir -p "$logs"

target="$HOME/OrvanDemo"
# The introduction page puts the product into its own folder below the target.
installation="$target/ORVAN"
tool="$installation/maintenancetool.exe"

if [ "$gui" = yes ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
    platform=()
else
    [ "$gui" = yes ] && echo "No display found: running offscreen."
    platform=(env QT_QPA_PLATFORM=offscreen)
fi

if [ -x "$tool" ]; then
    echo "Removing the earlier demo installation with $tool"
    "${platform[@]}" "$tool" --verbose --script "$HERE/control/uninstall.qs" \
        >"$logs/uninstall.log" 2>&1
    code=$?
    if [ $code -ne 0 ]; then
        echo "The uninstall ended with exit code $code; see $logs/uninstall.log" >&2
        exit $code
    fi
    echo "Removed (log: $logs/uninstall.log)."
fi

echo "Installing the demo into $target"
"${platform[@]}" "$installer" --verbose --script "$HERE/control/install.qs" \
    "TargetDir=$target" 2>&1 | tee "$logs/install.log"
code=${PIPESTATUS[0]}

if [ $code -eq 0 ]; then
    echo
    echo "The demo is installed in $installation"
    echo "Maintenance tool: $tool"
    echo "Uninstall it with:"
    echo "    QT_QPA_PLATFORM=offscreen '$tool' --script '$HERE/control/uninstall.qs'"
else
    echo "The installer ended with exit code $code; see $logs/install.log" >&2
fi
exit $code
