# SPDX-License-Identifier: MIT
# What cpack makes of a build, included at the end of the top-level
# CMakeLists.txt: the zip on Windows, the Debian package elsewhere.

# `cpack -G ZIP` in a Windows build makes amxconverter-VERSION-win64.zip:
# amxconverter.exe with what it needs beside it (app/CMakeLists.txt),
# amxconvert.exe, the README with every document and picture it leads to
# (so that no link in the zip is dead) and the license, in one folder.
# Where makensis is found (Debian's nsis), `cpack -G NSIS` makes the
# installer of the same files, amxconverter-VERSION-win64.exe, from
# installer/NSIS.template.in; `cpack` alone (or `cpack --preset windows`)
# makes both.
if(WIN32)
    install(FILES README.md CHANGELOG.md HACKING.md LICENSE DESTINATION .)
    file(GLOB AMX_DOCUMENTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md
         ${PROJECT_SOURCE_DIR}/docs/*.png)
    install(FILES ${AMX_DOCUMENTS} DESTINATION docs)
    set(CPACK_PACKAGE_NAME amxconverter)
    set(CPACK_PACKAGE_VENDOR "the amxconverter authors")
    set(CPACK_PACKAGE_FILE_NAME "amxconverter-${PROJECT_VERSION}-win64")
    set(CPACK_GENERATOR ZIP)
    set(CPACK_STRIP_FILES ON)
    find_program(AMX_MAKENSIS makensis)
    if(AMX_MAKENSIS)
        list(APPEND CPACK_GENERATOR NSIS)
    endif()
    set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/installer)
    set(CPACK_NSIS_EXECUTABLE makensis)
    if(AMX_MAKENSIS)
        set(CPACK_NSIS_EXECUTABLE ${AMX_MAKENSIS})
    endif()
    set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
    set(CPACK_NSIS_MUI_ICON "${AMX_WINDOWS_ICON}")
    set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
    set(CPACK_NSIS_AMX_FILE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
    set(CPACK_NSIS_AMX_COPYRIGHT "${AMX_COPYRIGHT_LINE}. MIT license.")
    # Built into the installer and the uninstaller, not installed.
    set(CPACK_NSIS_AMX_PATHENTRY ${CMAKE_BINARY_DIR}/pathentry.exe)
    include(CPack)
    if(BUILD_TESTING AND TARGET amxconverter)
        add_test(NAME install.windows-zip
                 COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/check-windows-zip.sh ${CMAKE_BINARY_DIR}
                         ${CMAKE_OBJDUMP})
        set_tests_properties(install.windows-zip PROPERTIES LABELS install TIMEOUT 120)
    endif()
    # The installer under Wine (cmake/check-windows-installer.sh): made once,
    # then each case in a fresh Wine prefix; skipped without Wine or makensis.
    if(BUILD_TESTING AND TARGET amxconverter AND TARGET windowsprobe AND CMAKE_CROSSCOMPILING)
        include(${PROJECT_SOURCE_DIR}/cmake/WindowsQt.cmake)
        set(script ${PROJECT_SOURCE_DIR}/cmake/check-windows-installer.sh)
        add_test(NAME install.windows-installer.make COMMAND sh ${script} make ${CMAKE_BINARY_DIR})
        set_tests_properties(install.windows-installer.make PROPERTIES
            LABELS install TIMEOUT 300 SKIP_RETURN_CODE 77 FIXTURES_SETUP windows-installer)
        string(REPLACE ";" "\\;" winepath "${AMX_WINEPATH}")
        foreach(case machine user association upgrade open-files)
            add_test(NAME install.windows-installer.${case}
                     COMMAND sh ${script} ${case} ${CMAKE_BINARY_DIR} "${AMX_WINE}"
                             $<TARGET_FILE:windowsprobe>
                             ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}/platforms)
            set_tests_properties(install.windows-installer.${case} PROPERTIES
                LABELS install TIMEOUT 300 SKIP_RETURN_CODE 77
                FIXTURES_REQUIRED windows-installer ENVIRONMENT "WINEPATH=${winepath}")
        endforeach()
    endif()
    return()
endif()

# `cpack -G DEB` in a build folder makes the Debian package. Its maintainer
# is the cache variable AMX_PACKAGE_MAINTAINER (data/CMakeLists.txt, which
# also signs the package's changelog with it); its license, MIT, is named in
# usr/share/doc/amxconverter/copyright.
set(CPACK_PACKAGE_NAME amxconverter)
set(CPACK_PACKAGE_VENDOR "the amxconverter authors")
set(CPACK_PACKAGE_CONTACT "${AMX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${AMX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# CPack starts every line after the first with a space, as the control
# file's format wants.
set(CPACK_PACKAGE_DESCRIPTION "A window and a command-line tool that rewrite compiled AMX scripts
between the packed Windows header layout and the padded Linux one, in place
or into a new file, without ever losing a byte of the original. Released
under the MIT license.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own translations give the window's buttons and file dialogs the
# user's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_STRIP_FILES ON)
include(CPack)
