#!/usr/bin/env bash
# Installs the benchmarks' peer tools that setup.sh does not (when missing,
# as setup.sh installs its own), builds as setup.sh does, and runs the named
# benchmarks.
#   scripts/bench.sh [bench_name[:arg,arg...]...]
# With no name every benchmark runs with its defaults; arguments after a
# colon are comma-separated, an empty one meaning the default
# (e.g. bench_downloads:a,,3).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
EXTRA_PACKAGES="nginx aria2 bsdiff time curl"
source "$ROOT/scripts/setup.sh"

benches=("$@")
if [ ${#benches[@]} -eq 0 ]; then
    benches=(bench_index bench_calculators bench_patch bench_playcopy bench_verify bench_downloads
             bench_downloadarchivesjob bench_metadatajob bench_installerrun bench_unattendedinstall bench_lib7z)
fi
for spec in "${benches[@]}"; do
    name=${spec%%:*}
    args=()
    if [ "$spec" != "$name" ]; then
        IFS=, read -r -a args <<<"${spec#*:}"
    fi
    echo "== $name ${args[*]:-}"
    "$BUILD_DIR/bench/$name" "${args[@]}"
done
