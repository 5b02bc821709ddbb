#!/usr/bin/env bash
# Lints the Chrome helper (extension/) with ESLint and checks that it is formatted as .prettierrc says;
# either failing fails the script. The tools are the versions pinned in package-lock.json, installed into
# node_modules/ at the root (never inside extension/, which is shipped) when missing or out of date.
# To fix the formatting: npx prettier --write extension
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v npm >/dev/null; then
    echo "npm is missing (scripts/install-deps.sh test installs it)" >&2
    exit 1
fi
# The lock file's hash, kept beside the tools it installed: a lock file changed by a pull or a switch of
# branch installs them afresh.
stamp=node_modules/.orlinth-lock-sha256
wanted=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$wanted" ]]; then
    npm ci --no-audit --no-fund --loglevel=error
    echo "$wanted" >"$stamp"
fi

status=0
npx --no -- eslint extension eslint.config.js || status=1
if ! npx --no -- prettier --check --log-level=warn extension eslint.config.js; then
    echo "Not formatted as .prettierrc says (npx prettier --write extension fixes it)" >&2
    status=1
fi
exit $status
