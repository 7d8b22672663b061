#!/usr/bin/env bash
# Installs what is missing, builds Lumenote, prepares its runtime folder and starts it.
#   ./run.sh                      runtime folder: ./runtime (or $LUMENOTE_HOME)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$ROOT/tools/setup.sh" release
exec "$ROOT/tools/start.sh" "$ROOT/build/release"
