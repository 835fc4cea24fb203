# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix): the posix
# thread model, which std::thread and std::mutex need.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELMIO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELMIO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMIO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMIO_MINGW_PREFIX}-windres)

# Headers and libraries come from the mingw-w64 tree only, never from this machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${VELMIO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
