#!/usr/bin/env bash
# Installs the stroke-icon artwork (@hugeicons/core-free-icons, pinned in
# src/design/icons/npm/package-lock.json) into src/design/icons/npm/node_modules.
# The build reads it to generate the icon catalog; nothing of it ships as is.
# Idempotent and non-interactive; uses the network only when the pin changed.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=src/design/icons/npm
package=@hugeicons/core-free-icons
pinned=4.4.0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "npm-hugeicons: installing nodejs and npm"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q nodejs npm
fi

lock_sum=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
stamp="$dir/node_modules/.zelm-lock-sha256"
installed=$(node -p "try { require('./$dir/node_modules/$package/package.json').version } catch { '' }")
if [ "$installed" = "$pinned" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$lock_sum" ]; then
  echo "npm-hugeicons: $package $pinned already installed"
  exit 0
fi

echo "npm-hugeicons: installing $package $pinned into $dir/node_modules"
# Data only: the package has no install scripts and none are run.
(cd "$dir" && CI=true npm ci --ignore-scripts --no-audit --no-fund --loglevel=error </dev/null)
echo "$lock_sum" > "$stamp"
node -e "const v = require('./$dir/node_modules/$package/package.json').version; if (v !== '$pinned') { console.error('npm-hugeicons: got ' + v); process.exit(1); }"
echo "npm-hugeicons: done"
