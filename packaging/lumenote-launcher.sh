#!/bin/sh
# Starts the installed Lumenote: prepares its runtime folder (Data/, Model/, Recordings/, Clips/,
# bin/) under $LUMENOTE_HOME or ~/.local/share/lumenote without touching what the user changed,
# and starts the program with bin/ as its working directory, where its "../Data/" paths hold.
# From a terminal, missing models are fetched first (tools/fetch-models.sh).
set -eu
HERE="$(dirname "$(readlink -f "$0")")"
LIBEXEC="$HERE/@LUMENOTE_LIBEXEC_FROM_BIN@"
HOME_DIR="${LUMENOTE_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/lumenote}"

mkdir -p "$HOME_DIR/bin"
"$LIBEXEC/lumenote-runtime" "$HOME_DIR" >&2
MODEL_DIR="$HOME_DIR/Model"
if [ -t 2 ] && { [ ! -e "$MODEL_DIR/ggml-base.bin" ] ||
   [ ! -e "$MODEL_DIR/flores200_sacrebleu_tokenizer_spm.model" ] ||
   [ ! -d "$MODEL_DIR/nllb-200-distilled-600M-int8" ]; }; then
  "$LIBEXEC/fetch-models.sh" --model-dir "$MODEL_DIR" || true
fi
ln -sfn "$LIBEXEC/lumenote" "$HOME_DIR/bin/lumenote"
cd "$HOME_DIR/bin"
exec ./lumenote "$@"
