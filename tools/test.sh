#!/bin/bash
# Installs what the build and the tests need (only what is missing), then configures,
# builds and runs every test with the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ gcc clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
          libeigen3-dev python3 python3-numpy python3-scipy python3-mpmath python3-erfa liberfa-dev
          rtklib librtklib-dev geographiclib-tools libgeographiclib-dev gpsd-clients
          zlib1g-dev octave matio-tools python3-crcmod)
tools/install_packages.sh "${packages[@]}"

preset="${1:-dev}"

# The reference files of the tests must still be what their scripts make.
if [ "$preset" = "dev" ]; then
    tools/check_references.sh
fi

# The fuzz targets are built with clang and replay their seed corpus (output kept in a log;
# a failure stops here with the log printed).
if [ "$preset" = "dev" ] && [ -x tools/fuzz.sh ]; then
    mkdir -p build
    if tools/fuzz.sh replay > build/fuzz-replay.log 2>&1; then
        echo "fuzz corpus replay: OK"
    else
        cat build/fuzz-replay.log
        echo "fuzz corpus replay: FAILED"
        exit 1
    fi
fi

cmake --workflow --preset "$preset"
