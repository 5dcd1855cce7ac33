# SPDX-License-Identifier: MIT
# What Windows shows of a program: amx_windows_resources(TARGET DESCRIPTION)
# gives the target's .exe the program's icon and a version resource (product,
# version, company, description, copyright), which Explorer's properties,
# its "Open with" list and the Task Manager read.
#
# The icon, AMX_WINDOWS_ICON, is made at configure time from the desktop's
# SVG icon by cmake/windows-icon.sh, with rsvg-convert (Debian's
# librsvg2-bin); the installer uses it too. Where either is missing (a build
# on Windows itself), the programs get the version resource alone. The
# copyright and the company are those of the LICENSE's copyright line.
# Included once, from the top level, before the programs' folders.
include_guard(GLOBAL)

file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE AMX_COPYRIGHT_LINE REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT AMX_COPYRIGHT_LINE MATCHES "^Copyright \\(c\\) [0-9]+ (.+)$")
    message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEAR HOLDER\"")
endif()
set(AMX_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")

set(AMX_WINDOWS_ICON "")
find_program(RSVG_CONVERT rsvg-convert)
find_program(AMX_SH sh)
set(svg ${PROJECT_SOURCE_DIR}/data/amxconverter.svg)
if(RSVG_CONVERT AND AMX_SH)
    set(AMX_WINDOWS_ICON ${CMAKE_BINARY_DIR}/amxconverter.ico)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${svg} ${CMAKE_CURRENT_LIST_DIR}/windows-icon.sh)
    if(NOT EXISTS ${AMX_WINDOWS_ICON} OR ${svg} IS_NEWER_THAN ${AMX_WINDOWS_ICON}
       OR ${CMAKE_CURRENT_LIST_DIR}/windows-icon.sh IS_NEWER_THAN ${AMX_WINDOWS_ICON})
        execute_process(COMMAND ${AMX_SH} ${CMAKE_CURRENT_LIST_DIR}/windows-icon.sh ${RSVG_CONVERT}
                                ${svg} ${AMX_WINDOWS_ICON}
                        COMMAND_ERROR_IS_FATAL ANY)
    endif()
elseif(CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "rsvg-convert (Debian's librsvg2-bin) makes the programs' Windows icon: "
                        "scripts/setup.sh test installs it")
else()
    message(STATUS "rsvg-convert not found: the Windows programs get no icon")
endif()

function(amx_windows_resources target description)
    set(AMX_RC_NAME ${target})
    set(AMX_RC_FILE ${target}.exe)
    set(AMX_RC_DESCRIPTION "${description}")
    set(AMX_RC_PRODUCT "AMX Converter")
    set(AMX_RC_COMPANY "${AMX_COPYRIGHT_HOLDER}")
    set(AMX_RC_COPYRIGHT "${AMX_COPYRIGHT_LINE}. MIT license.")
    set(AMX_RC_VERSION "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
    set(AMX_RC_ICON "")
    if(AMX_WINDOWS_ICON)
        set(AMX_RC_ICON "1 ICON \"${AMX_WINDOWS_ICON}\"")
    endif()
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    if(AMX_WINDOWS_ICON)
        set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${AMX_WINDOWS_ICON})
    endif()
endfunction()
