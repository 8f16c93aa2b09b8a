#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs the installer program.
# Arguments are passed to setuphost (default: --help).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")" && pwd)
source "$ROOT/scripts/setup.sh"
prog="$BUILD_DIR/installer/app/setuphost"
if [ -x "$prog" ]; then
    if [ $# -eq 0 ]; then set -- --help; fi
    exec "$prog" "$@"
fi
echo "Built in $BUILD_DIR; the setuphost program is not part of this build yet."
