# Cross build for Windows with mingw-w64. KV_MINGW_ARCH picks the processor
# (i686 is the product; x86_64 only runs the tests where Wine cannot start
# 32-bit programs) and KV_MINGW_THREADS the thread model: the posix model's
# thread library imports functions Windows 2000 lacks, so shipped programs use
# the win32 model, while GoogleTest and the tests need the posix one.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT KV_MINGW_ARCH)
  set(KV_MINGW_ARCH i686)
endif()
if(NOT KV_MINGW_THREADS)
  set(KV_MINGW_THREADS posix)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${KV_MINGW_ARCH})
set(KV_MINGW ${KV_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${KV_MINGW}-gcc-${KV_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${KV_MINGW}-g++-${KV_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${KV_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KV_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
if(KV_MINGW_ARCH STREQUAL x86_64)
  # Debian's wine wrapper prefers the 32-bit loader whenever it is installed,
  # and that loader cannot start where the kernel runs no 32-bit programs.
  find_program(KV_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(KV_WINE NAMES wine64 wine)
else()
  find_program(KV_WINE wine)
endif()
if(KV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KV_WINE})
endif()
