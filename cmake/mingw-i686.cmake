# Cross build for 32-bit Windows, the shipped program; tests run under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VORSTAL_MINGW_TRIPLE i686-w64-mingw32)
set(VORSTAL_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
