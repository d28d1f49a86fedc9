#!/usr/bin/env bash
# Makes the Wine prefix $WINEPREFIX for the Windows programs, or brings one made by an older
# set-up up to date: wine-prefix.sh LOADER (WINEARCH and the rest exported by wine-run.sh, the
# one caller, for the tests and scripts/run.sh alike). The window console's texts are Chinese;
# with these settings they draw in any locale, LANG=C and an unset LANG included.
set -euo pipefail
loader=$1

# Wine has no "微软雅黑", the panel's font: Noto Sans CJK SC stands in and draws every text,
# "℃" included. Nor has it "SimSun", which Wine links to its menu, message box and dialog
# fonts for the characters they lack; without it, in a locale that is not Chinese, the system
# menu's items (变送器列表, 测试计划…), message boxes and the lists' headings show empty boxes.
# Wine rewrites its own font links when the locale changes, never these replacements. A
# UTF-16 .reg file keeps the Chinese value name whatever LANG is.
settings='Windows Registry Editor Version 5.00\r\n\r\n'
settings+='[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
settings+='"微软雅黑"="Noto Sans CJK SC"\r\n"SimSun"="Noto Sans CJK SC"\r\n'

# What the prefix was last given, kept in it: a prefix whose copy differs gets the settings
# again, so a change here reaches prefixes made before it.
applied=$WINEPREFIX/vorstal-settings.reg
want=$(mktemp --suffix=.reg)
trap 'rm -f "$want"' EXIT
{ printf '\xff\xfe'; printf "$settings" | iconv -f UTF-8 -t UTF-16LE; } >"$want"
if [ -f "$WINEPREFIX/system.reg" ] && cmp -s "$want" "$applied"; then
  exit 0
fi

mkdir -p "$WINEPREFIX"
# Another test may be setting up the prefix at the same moment: one does, the others wait.
exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$loader" wineboot -i >/dev/null 2>&1 || true
fi
if ! cmp -s "$want" "$applied"; then
  if ! "$loader" regedit /S "Z:${want//\//\\}" >/dev/null 2>&1; then
    echo "wine-prefix.sh: the font settings could not be stored in $WINEPREFIX" >&2
    exit 2
  fi
  cp "$want" "$applied.new"
  mv "$applied.new" "$applied"
fi
