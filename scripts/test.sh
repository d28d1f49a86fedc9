#!/usr/bin/env bash
# Sets up the machine, builds every preset and runs every test: native, the two
# sanitizer builds, and the Windows builds under Wine. Ends with ctest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j 2
}

for preset in native clang-asan clang-tsan; do
  echo "=== $preset"
  build "$preset"
  ctest --preset "$preset" -j 2
done

# The shipped program is the 32-bit Windows build. Its tests run under 32-bit Wine where
# the kernel can start 32-bit programs; elsewhere the build is checked to be one static
# PE32 file, and the 64-bit Windows build below runs the same tests against the Windows API.
echo "=== mingw-i686"
build mingw-i686
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  ctest --preset mingw-i686 -j 2 --repeat until-pass:2
else
  echo "note: this kernel cannot run 32-bit programs, so 32-bit Wine cannot start; checking the build instead"
  bash scripts/check-windows-exe.sh build/mingw-i686
fi

# Wine 8's wineserver can abort under socket churn (see tests/CMakeLists.txt); a test
# program that loses its wineserver is run once more rather than failing the run on Wine's bug.
# The window console's tests need a display: a private Xvfb on a free display number.
echo "=== mingw-x64"
build mingw-x64
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" ctest --preset mingw-x64 -j 2 --repeat until-pass:2
