#!/usr/bin/env bash
# Installs what is missing, builds the program alone (in build/run/), and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" build
"$root/scripts/build.sh" run
exec "$root/build/run/src/app/orlinth" "$@"
