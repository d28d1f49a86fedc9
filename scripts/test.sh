#!/usr/bin/env bash
# Sets up the machine, builds every preset and runs every test: native (with the Debian
# package and the tarball made by cpack and checked, tests/package_test.sh), the two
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
  if [ "$preset" = clang-asan ]; then
    # The fuzz targets for a bounded time from their seed corpora (scripts/fuzz.sh runs longer).
    bash scripts/fuzz.sh 15
  fi
done

# The shipped program is the 32-bit Windows build. Its tests run under 32-bit Wine where
# the kernel can start 32-bit programs; elsewhere the build is checked to be one static
# PE32 file, and the 64-bit Windows build below runs the same tests against the Windows API.
# The window console's tests need a display: each Windows run gets a private Xvfb on a
# free display number.
wine_ctest() {
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" ctest --preset "$1" -j 2 --repeat until-pass:2
}

echo "=== mingw-i686"
build mingw-i686
bash scripts/check-windows-exe.sh build/mingw-i686
(cd build/mingw-i686 && cpack >/dev/null && cmake -E tar tf vorstal-1.0.0-win32.zip)
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  wine_ctest mingw-i686
else
  echo "note: this kernel cannot run 32-bit programs, so 32-bit Wine cannot start; the 64-bit build runs the tests"
fi

# Wine 8's wineserver can abort under socket churn (see tests/CMakeLists.txt); a test
# program that loses its wineserver is run once more rather than failing the run on Wine's bug.
echo "=== mingw-x64"
build mingw-x64
wine_ctest mingw-x64
