# The same Windows build for 64-bit Windows: where a kernel cannot run 32-bit programs,
# 64-bit Wine still runs the Windows tests against the real Windows API.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VORSTAL_MINGW_TRIPLE x86_64-w64-mingw32)
set(VORSTAL_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
