#!/usr/bin/env bash
# Installs the official npm client (convex, pinned in tests/conformance/package-lock.json)
# into tests/conformance/node_modules, for the conformance test and the npm benchmark.
# Idempotent and non-interactive; the only step that uses the network.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=tests/conformance
pinned=1.45.0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "npm-convex: installing nodejs and npm"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q nodejs npm
fi
major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$major" -lt 20 ]; then
  echo "npm-convex: warning: node $(node --version) is older than the Node 20 the client is checked with" >&2
fi

lock_sum=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
stamp="$dir/node_modules/.zelm-lock-sha256"
installed=$(node -p "try { require('./$dir/node_modules/convex/package.json').version } catch { '' }")
if [ "$installed" = "$pinned" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$lock_sum" ]; then
  echo "npm-convex: convex $pinned already installed"
  exit 0
fi

echo "npm-convex: installing convex $pinned into $dir/node_modules"
# No install scripts: the client needs none (esbuild's binary is for the CLI).
(cd "$dir" && CI=true npm ci --ignore-scripts --no-audit --no-fund --loglevel=error </dev/null)
echo "$lock_sum" > "$stamp"
node -e "const v = require('./$dir/node_modules/convex/package.json').version; if (v !== '$pinned') { console.error('npm-convex: got convex ' + v); process.exit(1); }"
echo "npm-convex: done"
