#!/usr/bin/env bash
# Configures and builds one of the builds that CMakePresets.json names, each in its own folder:
#   run   the program alone, warnings left as warnings        build/run/
#   test  everything (tests, benchmarks), warnings as errors  build/test/   (the default)
# Running and testing thus never rebuild each other's objects.
# Usage: scripts/build.sh [run|test] [more arguments for cmake --build, e.g. --target tst_batch]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-test}
shift || true
cd "$root"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --parallel "$(nproc)" "$@"
