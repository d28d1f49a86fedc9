#!/usr/bin/env bash
# Runs a Windows test program under Wine: a project-owned prefix, no debug noise, and
# one long-lived wineserver so that each program does not pay for starting Wine again.
set -euo pipefail
export WINEPREFIX="${VORSTAL_WINEPREFIX:-$HOME/.cache/vorstal/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
wine=$(command -v wine || command -v wine-stable)
wineserver=$(command -v wineserver || command -v wineserver-stable)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  "$wine" wineboot -i >/dev/null 2>&1 || true
fi
"$wineserver" -p 600 >/dev/null 2>&1 || true
exec "$wine" "$@"
