#!/bin/bash
# Builds the libFuzzer targets (preset "fuzz", clang) and runs them.
#   tools/fuzz.sh replay        every fuzzer once over its seed corpus (tests/fuzz/corpus/<name>/)
#   tools/fuzz.sh run SECONDS   every fuzzer for SECONDS seconds, new inputs in build/fuzz/corpus/<name>/
#                               (seeded from the repository corpus); crashes in build/fuzz/crashes/
# A fuzzer's own libFuzzer options, one per line, sit in tests/fuzz/<name>_fuzz.flags.
set -euo pipefail
cd "$(dirname "$0")/.."

mode="${1:-}"
case "$mode" in
    replay) ;;
    run)
        seconds="${2:-}"
        if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
            echo "usage: tools/fuzz.sh run SECONDS" >&2
            exit 2
        fi
        ;;
    *)
        echo "usage: tools/fuzz.sh replay | run SECONDS" >&2
        exit 2
        ;;
esac

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${FUZZ_JOBS:-3}"

bindir=build/fuzz/tests/fuzz
shopt -s nullglob
fuzzers=("$bindir"/*_fuzz)
if [ ${#fuzzers[@]} -eq 0 ]; then
    echo "no fuzz targets built" >&2
    exit 1
fi

status=0
for fuzzer in "${fuzzers[@]}"; do
    name="$(basename "$fuzzer" _fuzz)"
    seeds="tests/fuzz/corpus/$name"
    if [ ! -d "$seeds" ]; then
        echo "$name: no seed corpus in $seeds" >&2
        status=1
        continue
    fi
    # Options of one fuzzer (e.g. a larger -max_len), one per line in tests/fuzz/<name>_fuzz.flags.
    flags=()
    if [ -f "tests/fuzz/${name}_fuzz.flags" ]; then
        mapfile -t flags < "tests/fuzz/${name}_fuzz.flags"
    fi
    if [ "$mode" = "replay" ]; then
        echo "replaying $name over $seeds"
        "$fuzzer" "${flags[@]}" -runs=0 "$seeds" || status=1
    else
        work="build/fuzz/corpus/$name"
        crashes="build/fuzz/crashes/$name"
        mkdir -p "$work" "$crashes"
        echo "fuzzing $name for $seconds s (corpus $work, crashes $crashes)"
        "$fuzzer" "${flags[@]}" -max_total_time="$seconds" -close_fd_mask=3 -artifact_prefix="$crashes/" "$work" "$seeds" ||
            status=1
    fi
done
exit $status
