# Cross-building the Windows program (64-bit) on Linux with Debian's MinGW-w64 toolchain, in its
# POSIX thread model (std::thread and std::mutex come from winpthreads). The runtime is linked
# statically, so ambrelle.exe depends on no DLL but the system's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(AMBRELLE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${AMBRELLE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${AMBRELLE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${AMBRELLE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${AMBRELLE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Windows 10 is the oldest system the program runs on: its interfaces are declared.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
# The test programs run under Wine straight from the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
