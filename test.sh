#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer (Debug, ASan + UBSan) configuration and runs
# every test with CTest.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$ROOT/tools/setup.sh" test
cd "$ROOT/build/test"
exec ctest --output-on-failure -j "${LUMENOTE_JOBS:-2}" "$@"
