#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds everything with warnings as errors (in
# build/test/), and runs the whole test suite, the house rules' checks (label "check") included.
# Arguments go to ctest: scripts/test.sh -L unit runs the fast loop only (tests/README.md).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test
"$root/scripts/check-format.sh"
# The Chrome helper's lint and formatting check.
"$root/scripts/check-extension.sh"
"$root/scripts/build.sh" test
cd "$root"
# Tests that share the helper's port take turns by their resource lock; the rest run side by side.
ctest --preset test --parallel "$(nproc)" "$@"
