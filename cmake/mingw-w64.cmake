# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix:
# the posix thread model, which std::thread needs). Programs link their runtime
# statically, so that amxconvert.exe runs on a bare Windows without any DLL of
# the compiler's; those built on Qt share the runtime DLLs that Qt's DLLs use.
# The Qt is the one scripts/windows-qt.sh builds (or AMX_WINDOWS_QT names),
# with the build machine's Qt as its tools. Where Wine is installed (Debian's
# wine64), CTest runs the tests under it, in a Wine prefix of the build
# folder's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries and packages of the target only, never the build machine's (its
# Qt above all); programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Asked anew at every configure, so that a Qt built with other options (in a
# folder of its own) is taken up.
if(NOT AMX_WINDOWS_QT)
    execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-qt.sh prefix
                    OUTPUT_VARIABLE AMX_WINDOWS_QT OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES AMX_WINDOWS_QT)
if(EXISTS "${AMX_WINDOWS_QT}/lib/cmake/Qt6/Qt6Config.cmake")
    # As Qt's own qt.toolchain.cmake does: the root is Qt's prefix, the
    # packages are below it.
    list(PREPEND CMAKE_FIND_ROOT_PATH "${AMX_WINDOWS_QT}")
    list(PREPEND CMAKE_PREFIX_PATH "${AMX_WINDOWS_QT}/lib/cmake")
    set(QT_HOST_PATH /usr)
    execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH
                    OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${multiarch}/cmake)
endif()

find_program(AMX_WINE NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(AMX_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wine-prefix ${AMX_WINE})
endif()
