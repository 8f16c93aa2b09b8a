#!/usr/bin/env bash
# Installs what the build needs (when missing), then configures and builds.
# Sourced by run.sh and test.sh; BUILD_DIR may be set by the caller.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}

PACKAGES=(
    cmake ninja-build g++ git
    qtbase5-dev qtbase5-private-dev qtbase5-dev-tools qtdeclarative5-dev qttools5-dev
    qttools5-dev-tools qtwebengine5-dev libqt5webchannel5-dev libqt5websockets5-dev
    qttranslations5-l10n libprotobuf-dev protobuf-compiler libgrpc++-dev
    protobuf-compiler-grpc libarchive-dev 7zip libssl-dev zlib1g-dev pkg-config ccache
    python3 openssl xvfb xauth libarchive-tools libxcb1-dev liblzma-dev imagemagick libnss3-tools
    clang libclang-rt-dev libcurl4-openssl-dev
    # The launcher picks Chinese where the locale names no language: without
    # a CJK font its texts are drawn as empty boxes.
    fonts-wqy-microhei
)
# Callers may name more (scripts/bench.sh adds the benchmarks' peer tools).
read -r -a extra <<<"${EXTRA_PACKAGES:-}"
PACKAGES+=("${extra[@]}")

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${missing[@]}"
    else
        echo "Missing packages. Run as root:" >&2
        echo "  apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
    # A fresh clone in another folder still hits the cache.
    export CCACHE_BASEDIR="$ROOT"
    export CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# CI builds treat every warning as an error; a local build only shows them.
werror=OFF
if [ "${CI:-}" = true ]; then
    werror=ON
fi

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja "${launcher[@]}" -DORVAN_WERROR=$werror ${CMAKE_ARGS:-}
JOBS=${JOBS:-$(nproc)}
cmake --build "$BUILD_DIR" -j "$JOBS"
