#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: the launcher, the program and its helpers, a desktop
# entry that desktop-file-validate accepts, and the icon; the installed program finds its libraries.
#   install_test.sh <build dir> <scratch dir>
set -uo pipefail
BUILD="$1"
PREFIX="$2/prefix"
FAILURES=0
PASSES=0
check() {
  local what="$1"; shift
  if "$@"; then PASSES=$((PASSES + 1)); else FAILURES=$((FAILURES + 1)); echo "FAILED: $what" >&2; fi
}

rm -rf "$2" && mkdir -p "$2"
check "cmake --install succeeds" cmake --install "$BUILD" --prefix "$PREFIX"
for program in bin/lumenote libexec/lumenote/lumenote libexec/lumenote/lumenote-runtime libexec/lumenote/fetch-models.sh; do
  check "$program is installed and executable" [ -x "$PREFIX/$program" ]
done
check "desktop entry installed" [ -f "$PREFIX/share/applications/lumenote.desktop" ]
check "desktop entry is valid" desktop-file-validate "$PREFIX/share/applications/lumenote.desktop"
check "desktop entry starts the launcher" grep -qx "Exec=lumenote" "$PREFIX/share/applications/lumenote.desktop"
check "icon installed" [ -s "$PREFIX/share/icons/hicolor/scalable/apps/lumenote.svg" ]
check "launcher finds the program" grep -q 'LIBEXEC="$HERE/../libexec/lumenote"' "$PREFIX/bin/lumenote"
check "installed program finds its libraries" bash -c "! ldd '$PREFIX/libexec/lumenote/lumenote' | grep -q 'not found'"

# The launcher's preparation step on its own: the runtime preparer fills a fresh home folder.
home="$2/home"
check "runtime preparer runs from the install" "$PREFIX/libexec/lumenote/lumenote-runtime" "$home" >/dev/null
prepared() { [ -f "$home/Data/config.json" ] && [ -d "$home/Model" ]; }
check "runtime folder prepared" prepared

echo "$PASSES passed, $FAILURES failed"
[ "$FAILURES" -eq 0 ]
