#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")" && pwd)
source "$ROOT/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen
export GRPC_VERBOSITY=ERROR
cd "$BUILD_DIR"
ctest --output-on-failure -j "$JOBS" "$@"
