# SPDX-License-Identifier: MIT
# What a program on Qt for Windows needs beside it, for the zip and for
# running it under Wine from the build folder:
#
#   AMX_WINDOWS_RUNTIME_DLLS  the compiler's runtime DLLs that Qt's DLLs use
#   AMX_WINEPATH              the folders of Qt's DLLs and of those, as
#                             Wine's WINEPATH wants them
#
# and amx_shared_runtime(), which makes the programs of the calling folder
# link that runtime as Qt's DLLs do, rather than carry a second, static copy
# of it (cmake/mingw-w64.cmake links every program statically).
include_guard(DIRECTORY)

set(AMX_WINDOWS_RUNTIME_DLLS "")
foreach(dll libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no ${dll}")
    endif()
    list(APPEND AMX_WINDOWS_RUNTIME_DLLS "${path}")
endforeach()

set(folders "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
foreach(path IN LISTS AMX_WINDOWS_RUNTIME_DLLS)
    get_filename_component(folder "${path}" DIRECTORY)
    list(APPEND folders "${folder}")
endforeach()
list(REMOVE_DUPLICATES folders)
list(TRANSFORM folders PREPEND "Z:")
string(REPLACE "/" "\\" AMX_WINEPATH "${folders}")

macro(amx_shared_runtime)
    string(REPLACE "-static -static-libgcc -static-libstdc++" "" CMAKE_EXE_LINKER_FLAGS
                   "${CMAKE_EXE_LINKER_FLAGS}")
endmacro()
