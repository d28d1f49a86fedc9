#!/usr/bin/env bash
# Checks that every program of a 32-bit Windows build is a PE32 i386 file that needs no
# DLL beyond those every Windows has (the mingw runtime is linked in).
set -euo pipefail
dir=$1
allowed='^(KERNEL32|msvcrt|WS2_32|bcrypt|CRYPT32|USER32|GDI32|COMCTL32|COMDLG32|ADVAPI32|SHELL32|ole32)\.dll$'
status=0
for exe in "$dir"/*.exe "$dir"/tests/*.exe; do
  [ -f "$exe" ] || continue
  if ! i686-w64-mingw32-objdump -f "$exe" | grep -q 'file format pei-i386'; then
    echo "FAIL $exe is not a 32-bit Windows program"; status=1; continue
  fi
  bad=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | grep -viE "$allowed" || true)
  if [ -n "$bad" ]; then
    echo "FAIL $exe needs $bad"; status=1
  elif [ "$(basename "$exe")" = vorstal.exe ] &&
       ! grep -qE '^Subsystem\s.*\(Windows GUI\)' <<<"$(i686-w64-mingw32-objdump -p "$exe")"; then
    echo "FAIL $exe is not a GUI program"; status=1
  else
    echo "ok   $exe: PE32 i386, system DLLs only"
  fi
done
exit $status
