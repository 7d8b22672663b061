#!/usr/bin/env bash
# Builds the threaded suites with ThreadSanitizer (Debug, no AddressSanitizer) into build/tsan and
# runs them with CTest. A data race fails its suite; tests/tsan.supp names the few reports that
# come from outside libraries' own code.
#
# usage: tools/tsan.sh [ctest arguments ...]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SUITES=(player_tests converter_tests media_fftools_tests speech_tests translate_translator_tests
        translate_nllb_tests)
"$ROOT/tools/setup.sh" tsan "${SUITES[@]}"
cd "$ROOT/build/tsan"
pattern="^($(IFS='|'; echo "${SUITES[*]}"))\$"
exec ctest --output-on-failure -j "${LUMENOTE_JOBS:-2}" -R "$pattern" "$@"
