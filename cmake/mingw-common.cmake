# Shared part of the mingw-w64 toolchain files: posix-threads compilers for the target
# triple VORSTAL_MINGW_TRIPLE, libraries and headers only from the mingw root, and the
# Windows tests run under Wine of the architecture VORSTAL_WINE_ARCH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${VORSTAL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORSTAL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VORSTAL_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VORSTAL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh;${VORSTAL_WINE_ARCH})
