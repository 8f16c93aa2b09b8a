#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless.
#   ./test.sh [--sanitize] [ctest arguments...]
# --sanitize builds into build-sanitize/ with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the same suite there.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = "--sanitize" ]; then
    shift
    BUILD_DIR=${SANITIZE_BUILD_DIR:-$ROOT/build-sanitize}
    CMAKE_ARGS="${CMAKE_ARGS:-} -DORVAN_SANITIZE=ON"
    source "$ROOT/scripts/sanitizers.sh"
    # Whole allocation stacks, so that the leak suppressions can name the
    # library frame a leak comes from (Qt itself keeps no frame pointers).
    export ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0"
fi
source "$ROOT/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen
export GRPC_VERBOSITY=ERROR
cd "$BUILD_DIR"
ctest --output-on-failure -j "$JOBS" "$@"
