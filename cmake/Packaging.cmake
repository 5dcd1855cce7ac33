# SPDX-License-Identifier: MIT
# What cpack makes of a build, included at the end of the top-level
# CMakeLists.txt: the zip on Windows, the Debian package elsewhere.

# `cpack -G ZIP` in a Windows build makes amxconverter-VERSION-win64.zip:
# amxconverter.exe with what it needs beside it (app/CMakeLists.txt),
# amxconvert.exe, the README and the license, in one folder.
if(WIN32)
    install(FILES README.md LICENSE DESTINATION .)
    set(CPACK_PACKAGE_NAME amxconverter)
    set(CPACK_PACKAGE_VENDOR "the amxconverter authors")
    set(CPACK_PACKAGE_FILE_NAME "amxconverter-${PROJECT_VERSION}-win64")
    set(CPACK_GENERATOR ZIP)
    set(CPACK_STRIP_FILES ON)
    include(CPack)
    if(BUILD_TESTING AND TARGET amxconverter)
        add_test(NAME install.windows-zip
                 COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/check-windows-zip.sh ${CMAKE_BINARY_DIR}
                         ${CMAKE_OBJDUMP})
        set_tests_properties(install.windows-zip PROPERTIES LABELS install TIMEOUT 120)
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
