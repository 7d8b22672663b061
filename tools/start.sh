#!/usr/bin/env bash
# Prepares the runtime folder beside the build (Data/, Model/, Recordings/, Clips/, bin/) without
# touching what a user changed, tells which models are missing, and starts the program with bin/
# as its working directory so that its "../Data/" paths hold.
#   tools/start.sh <build dir>
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:?usage: tools/start.sh <build dir>}" && pwd)"
HOME_DIR="${LUMENOTE_HOME:-$ROOT/runtime}"

mkdir -p "$HOME_DIR"/{Data,Model,Recordings,Clips,bin}
"$BUILD/tools/lumenote-runtime" "$HOME_DIR"
ln -sfn "$BUILD/app/lumenote" "$HOME_DIR/bin/lumenote"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: starting on Qt's offscreen platform (set DISPLAY to see the window)." >&2
  export QT_QPA_PLATFORM=offscreen
fi
cd "$HOME_DIR/bin"
exec ./lumenote
