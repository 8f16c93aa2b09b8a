#!/usr/bin/env bash
# The fuzz pass: builds everything with clang, libFuzzer coverage and the
# sanitizers into build-fuzz/, then runs every fuzz target at the same time
# for FUZZ_SECONDS (default 60) each, starting from a scratch copy of its
# seeds. A crash, sanitizer report, leak, out-of-memory or time-out fails
# the pass; the input that caused it stays in build-fuzz/fuzz/findings/<target>/.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
CMAKE_ARGS="${CMAKE_ARGS:-} -DORVAN_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"
source "$ROOT/scripts/sanitizers.sh"
source "$ROOT/scripts/setup.sh"

seconds=${FUZZ_SECONDS:-60}
fuzz_dir="$BUILD_DIR/fuzz"
cd "$fuzz_dir"
mapfile -t targets < fuzz_targets.txt
if [ ${#targets[@]} -eq 0 ]; then
    echo "No fuzz targets were built in $fuzz_dir" >&2
    exit 1
fi

# The XML readers are fed inputs large enough to nest far past the depth at
# which they refuse a document (their seeds hold one 100,000 levels deep,
# about 700 KB); the other targets keep libFuzzer's own choice.
xml_max_len=1048576
declare -A max_len=(
    [config_fuzzer]=$xml_max_len
    [localpackagehub_fuzzer]=$xml_max_len
    [maintenanceconfig_fuzzer]=$xml_max_len
    [operationxml_fuzzer]=$xml_max_len
    [updatesinfo_fuzzer]=$xml_max_len
)

export QT_QPA_PLATFORM=offscreen
declare -A pids
for target in "${targets[@]}"; do
    name=${target%_fuzzer}
    corpus="corpus/$name"
    findings="findings/$target"
    rm -rf "$corpus" "$findings"
    mkdir -p "$corpus" "$findings"
    if [ -d "${name}_seeds" ]; then
        cp -r "${name}_seeds/." "$corpus/"
    fi
    # libFuzzer enforces the limits itself; the outer time-out only catches
    # a target that never gets as far as fuzzing.
    extra=()
    if [ -n "${max_len[$target]:-}" ]; then
        extra+=("-max_len=${max_len[$target]}")
    fi
    timeout --kill-after=10 $((seconds + 180)) "./$target" "${extra[@]}" \
        -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" \
        > "$target.log" 2>&1 &
    pids[$target]=$!
done

failed=()
for target in "${targets[@]}"; do
    if wait "${pids[$target]}"; then
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$target.log" | grep -o '[0-9]*$' || true)
        echo "$target: passed (${runs:-?} runs, $(find "corpus/${target%_fuzzer}" -type f | wc -l) inputs in the corpus)"
    else
        failed+=("$target")
    fi
done

for target in "${failed[@]}"; do
    echo "==== $target FAILED; its log ($fuzz_dir/$target.log) ends:" >&2
    tail -n 60 "$target.log" >&2
    echo "Reproducer(s), run as ./$target <file> in $fuzz_dir:" >&2
    find "findings/$target" -type f -printf '  %p\n' >&2
done
[ ${#failed[@]} -eq 0 ]
