#!/usr/bin/env bash
# Installs what is missing and builds everything (scripts/setup.sh), then
# installs the demo package unattended under ~/OrvanDemo with the freshly
# assembled installer in build/demo/ (demo/rundemo.sh), removing an earlier
# demo installation first. --gui shows the wizard when a display is present.
# Ends with the installer's exit code. "./run.sh launcher" starts the
# launcher against the demo web UI instead (demo/runlauncher.sh).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")" && pwd)
source "$ROOT/scripts/setup.sh"
# "./run.sh launcher [--seconds N]": the launcher against the demo web UI.
if [ "${1:-}" = launcher ]; then
    shift
    exec bash "$ROOT/demo/runlauncher.sh" "$BUILD_DIR" "$@"
fi
if [ ! -f "$BUILD_DIR/demo/installer.dat" ]; then
    echo "Built in $BUILD_DIR; the demo installer is not part of this build." >&2
    exit 1
fi
exec bash "$ROOT/demo/rundemo.sh" "$BUILD_DIR/demo" "$@"
