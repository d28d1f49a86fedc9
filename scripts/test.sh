#!/usr/bin/env bash
# Sets up the machine, builds every preset and runs every test: native, the two
# sanitizer builds, and the 32-bit Windows build under Wine. Ends with ctest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

presets=(native clang-asan clang-tsan mingw-i686)
[ $# -gt 0 ] && presets=("$@")
for preset in "${presets[@]}"; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j 2
  ctest --preset "$preset" -j 2
done
