#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds with warnings as errors, and runs the whole
# test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test
"$root/scripts/check-format.sh"
"$root/scripts/check-extension.sh"
ORLINTH_WERROR=ON "$root/scripts/build.sh"
cd "$root/build"
ctest --output-on-failure --timeout 600 "$@"
