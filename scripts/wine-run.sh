#!/usr/bin/env bash
# Runs a Windows program under Wine: wine-run.sh win32|win64 PROGRAM [ARGS...].
# Each architecture gets a project-owned prefix, made on first use; debug noise is off.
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
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Another test may be making the prefix at the same moment: one does, the others wait.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$loader" wineboot -i >/dev/null 2>&1 || true
    # Wine has no "微软雅黑", the panel's font: Noto Sans CJK SC stands in and draws every
    # text, "℃" included. A UTF-16 .reg file keeps the Chinese value name whatever LANG is.
    reg=$(mktemp --suffix=.reg)
    { printf '\xff\xfe'
      printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n"微软雅黑"="Noto Sans CJK SC"\r\n' |
        iconv -f UTF-8 -t UTF-16LE; } >"$reg"
    "$loader" regedit /S "Z:${reg//\//\\}" >/dev/null 2>&1 || true
    rm -f "$reg"
  fi
  flock -u 9
fi
# Start the server ourselves, detached from our output: a server started by the program
# would inherit its pipes and hold the caller's reads open. It stays 10 s for the next test.
export WINESERVER=$server
"$server" -p10 </dev/null >/dev/null 2>&1 || true
exec "$loader" "$@"
