#!/usr/bin/env bash
# Runs a Windows program under Wine: wine-run.sh win32|win64 PROGRAM [ARGS...].
# Each architecture gets a project-owned prefix, made or brought up to date by wine-prefix.sh
# (the tests and run.sh --window alike); debug noise is off.
set -euo pipefail
arch=$1
shift
case "$arch" in
  win64) loader=/usr/lib/wine/wine64 server=/usr/lib/wine/wineserver64 ;;
  win32) loader=/usr/lib/wine/wine server=/usr/lib/wine/wineserver32 ;;
  *) echo "wine-run.sh: unknown architecture $arch" >&2; exit 2 ;;
esac
export WINEARCH=$arch
export WINELOADER=$loader
export WINEPREFIX="${VORSTAL_WINEPREFIX:-$HOME/.cache/vorstal/wine-$arch}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
bash "$(dirname "$0")/wine-prefix.sh" "$loader"
# Start the server ourselves, detached from our output: a server started by the program
# would inherit its pipes and hold the caller's reads open. It stays 10 s for the next test.
export WINESERVER=$server
"$server" -p10 </dev/null >/dev/null 2>&1 || true
exec "$loader" "$@"
