#!/usr/bin/env bash
# Installs what is missing, builds Lumenote, prepares its runtime folder and starts it.
#   ./run.sh                      runtime folder: ./runtime (or $LUMENOTE_HOME)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$ROOT/tools/setup.sh" release

# A missing model is fetched first; without a network the fetcher says what is missing and the
# program starts all the same.
MODEL_DIR="${LUMENOTE_HOME:-$ROOT/runtime}/Model"
if [ ! -e "$MODEL_DIR/ggml-base.bin" ] || [ ! -e "$MODEL_DIR/flores200_sacrebleu_tokenizer_spm.model" ] ||
   [ ! -d "$MODEL_DIR/nllb-200-distilled-600M-int8" ]; then
  "$ROOT/tools/fetch-models.sh" --model-dir "$MODEL_DIR" || true
fi
exec "$ROOT/tools/start.sh" "$ROOT/build/release"
