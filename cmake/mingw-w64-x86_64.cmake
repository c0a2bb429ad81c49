# Cross build for 64-bit Windows with Debian's mingw-w64 toolchain, posix thread model
# (std::mutex and std::thread need it). The libraries built for the target (SQLite, PCRE2,
# GoogleTest) live under TOLLAVEN_WIN_DEPS, which scripts/windows/build-deps.sh fills.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOLLAVEN_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOLLAVEN_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLLAVEN_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLLAVEN_MINGW}-windres)
set(TOLLAVEN_MC_COMPILER ${TOLLAVEN_MINGW}-windmc)

# Kept for the try_compile runs, which read the toolchain file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLLAVEN_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${TOLLAVEN_MINGW})
if(TOLLAVEN_WIN_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${TOLLAVEN_WIN_DEPS})
  set(ENV{PKG_CONFIG_LIBDIR} ${TOLLAVEN_WIN_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One executable that needs no DLL beyond the system's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
