#!/usr/bin/env bash
# Sets up the machine, builds and starts a console with the defaults (port 8800, device
# dev001, the password from vorstal.ini).
#   run.sh [ARGS...]           the terminal console; ARGS go to it (--help lists them)
#   run.sh --window            the window console under Wine, on the current X display, in
#                              a prefix set up as the tests' are (wine-run.sh, wine-prefix.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

if [ "${1:-}" = --window ]; then
  if [ -z "${DISPLAY:-}" ]; then
    echo "run.sh --window: the window console needs an X display, and DISPLAY is not set." >&2
    echo "Run it from a desktop session, or on a virtual one: xvfb-run -a bash scripts/run.sh --window" >&2
    exit 2
  fi
  # The shipped program is the 32-bit one; where this kernel cannot start 32-bit
  # programs, the 64-bit build of the same source runs instead.
  preset=mingw-i686 arch=win32
  if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "run.sh: this kernel cannot start 32-bit programs; running the 64-bit build" >&2
    preset=mingw-x64 arch=win64
  fi
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j 2 --target vorstal >/dev/null
  exec bash scripts/wine-run.sh "$arch" "build/$preset/vorstal.exe"
fi

cmake --preset native >/dev/null
cmake --build --preset native -j 2 --target vorstal-cli gateway-sim >/dev/null
exec build/native/vorstal-cli "$@"
