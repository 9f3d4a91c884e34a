#!/usr/bin/env bash
# Writes tests/engine/data/osr_reference.txt: the OSRs of the fixed converter runs as the engine of
# the checked-out source forms them. Run it only when a change of results is intended, from a clean
# tree, and commit the file with the change.
# Usage: tests/engine/tools/make_osr_reference.sh [preset]   (default preset: release)
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
preset="${1:-release}"
cd "$root"
[ -d "build/$preset" ] || cmake --preset "$preset"
cmake --build --preset "$preset" --target osr_reference_dump
revision="$(git rev-parse --short HEAD)"
if ! git diff --quiet HEAD -- src; then revision="$revision+changes"; fi
"build/$preset/tests/engine/osr_reference_dump" tests/engine/data/osr_reference.txt "$revision"
