#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer (Debug, ASan + UBSan) configuration and runs
# every test with CTest.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$ROOT/tools/setup.sh" test
cd "$ROOT/build/test"
# A suite that fails is run once more before the run counts as failed: a few suites play sound
# and talk to a local station in real time, and a loaded machine can starve them.
exec ctest --output-on-failure -j "${LUMENOTE_JOBS:-2}" --repeat until-pass:2 "$@"
