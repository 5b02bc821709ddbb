#!/usr/bin/env bash
# Configures and builds everything (program, tests, benchmarks) into build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# ORLINTH_WERROR=ON (the test command sets it) turns every compiler warning into an error.
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORLINTH_WERROR="${ORLINTH_WERROR:-OFF}" >/dev/null
cmake --build "$root/build" --parallel "$(nproc)"
